// Linux form of the platform layer: dlopen without loading, dlsym checked against the module.
#include "frame/platform.h"

#include <dlfcn.h>
#include <link.h>

#include <utility>

namespace frame {

LoadedModule LoadedModule::find(const char* moduleName) {
  if (moduleName == nullptr || *moduleName == '\0') {
    return {};
  }
  // RTLD_NOLOAD never loads; a bare name also matches the soname of a module loaded by path.
  return LoadedModule(dlopen(moduleName, RTLD_NOLOAD | RTLD_LAZY));
}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

LoadedModule::~LoadedModule() {
  release();
}

void LoadedModule::release() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

void* LoadedModule::resolve(const char* exportName) const {
  if (handle_ == nullptr || exportName == nullptr) {
    return nullptr;
  }
  void* address = dlsym(handle_, exportName);
  if (address == nullptr) {
    return nullptr;
  }
  // dlsym also searches the module's dependencies; only the module's own exports count.
  link_map* own = nullptr;
  link_map* owner = nullptr;
  Dl_info info{};
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &own) != 0 ||
      dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  return owner == own ? address : nullptr;
}

} // namespace frame

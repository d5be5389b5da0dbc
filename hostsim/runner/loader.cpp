// Loading host and plug-in libraries by path.
#include "hostsim/runner/loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

namespace hostsim {

// Returns the folder fixed at build time by the SYLVANE_HOSTSIM_DIR definition; nothing is looked
// up at run time.
std::string builtHostDirectory() {
  return SYLVANE_HOSTSIM_DIR;
}

// Variant "full" maps to the folder itself and any other name to its variants subfolder, e.g.
// ("SylvaneZL.exe", "lite") gives <dir>/variants/lite/SylvaneZL.exe.
std::string builtHostPath(const std::string& moduleName, const std::string& variant) {
  const std::string base = builtHostDirectory();
  return variant == "full" ? base + "/" + moduleName : base + "/variants/" + variant + "/" + moduleName;
}

Library::Library(const std::string& path, bool global) : path_(path) {
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at its
  // first call; global makes the library's symbols available to libraries loaded after it.
  handle_ = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : ("cannot load " + path);
  }
}

// The moved-from library is left with a null handle, so its destructor does not dlclose the same
// handle a second time.
Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

Library::~Library() {
  unload();
}

void Library::unload() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

// An unloaded or failed library answers null here instead of passing a null handle to dlsym.
void* Library::symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

// The module counts as loaded only when both the library and the entry export are found; otherwise
// control_ stays null, which loaded() reports, and error_ says which step failed.
HostModule::HostModule(const std::string& path) : library_(path) {
  if (!library_.loaded()) {
    error_ = library_.error();
    return;
  }
  const auto entry = reinterpret_cast<HostControlEntry>(library_.symbol(kHostControlSymbol));
  if (entry == nullptr) {
    error_ = path + " exports no " + kHostControlSymbol;
    return;
  }
  // The entry is called once and the returned pointer is kept as is; this class never deletes it.
  control_ = entry();
}

PluginModule::PluginModule(const std::string& path) : library_(path) {}

const char* PluginModule::text(const char* exportName) const {
  using TextExport = const char* (*)();
  // A missing export gives null and nothing is called.
  const auto function = reinterpret_cast<TextExport>(library_.symbol(exportName));
  return function != nullptr ? function() : nullptr;
}

PluginObject PluginModule::create() const {
  using CreateExport = void* (*)();
  const auto function = reinterpret_cast<CreateExport>(library_.symbol("createPlugin"));
  // A missing createPlugin export and a null result from it both yield an empty object.
  return PluginObject(function != nullptr ? function() : nullptr);
}

namespace {

// Virtual-table slots of the base class in the Itanium C++ ABI: the complete-object and the
// deleting destructor, then execute and initPlugin.
enum Slot { kDeletingDestructor = 1, kExecute = 2, kInitPlugin = 3 };

// Takes the object's first pointer as its virtual table and returns the entry at index, e.g.
// kExecute picks the third entry; the caller passes the object as the first argument in place of
// this.
template <typename Fn> Fn slot(void* object, Slot index) {
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(table[index]);
}

} // namespace

PluginObject::PluginObject(PluginObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

// The self-move check keeps the object from destroying the plug-in object it is about to keep.
PluginObject& PluginObject::operator=(PluginObject&& other) noexcept {
  if (this != &other) {
    destroy();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

bool PluginObject::execute() {
  // An empty object answers false without any call.
  return object_ != nullptr && slot<bool (*)(void*)>(object_, kExecute)(object_);
}

bool PluginObject::initPlugin() {
  return object_ != nullptr && slot<bool (*)(void*)>(object_, kInitPlugin)(object_);
}

void PluginObject::destroy() {
  if (object_ != nullptr) {
    // The pointer is cleared before the deleting destructor runs, so a later destroy() or the
    // destructor sees null and does not delete the object twice.
    slot<void (*)(void*)>(object_, kDeletingDestructor)(std::exchange(object_, nullptr));
  }
}

// The previous directory is taken first; if mkdtemp fails, path_ stays empty and the working
// directory is left unchanged.
ScopedTempWorkDir::ScopedTempWorkDir() {
  previous_ = std::filesystem::current_path().string();
  std::string pattern = (std::filesystem::temp_directory_path() / "sylvane-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then holds the created
  // folder's name.
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
}

// The old directory is restored before the removal so the process is not left inside a deleted
// folder; errors are ignored because a destructor must not throw.
ScopedTempWorkDir::~ScopedTempWorkDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  if (!path_.empty()) {
    std::filesystem::remove_all(path_, ignored);
  }
}

// Old parts are dropped object first, then plug-in, then host, so the object is deleted while the
// library holding its code is still loaded. On failure the parts loaded so far are kept.
bool PluginSession::load(const std::string& pluginPath, const std::string& hostPath, std::string& error) {
  object_.destroy();
  plugin_.reset();
  host_.reset();
  host_ = std::make_unique<HostModule>(hostPath);
  if (!host_->loaded()) {
    error = host_->error();
    return false;
  }
  plugin_ = std::make_unique<PluginModule>(pluginPath);
  if (!plugin_->loaded()) {
    error = plugin_->error();
    return false;
  }
  object_ = plugin_->create();
  if (!object_) {
    error = "createPlugin returned no object";
    return false;
  }
  return true;
}

// Needs a successful load, since control() dereferences the host.
bool PluginSession::apply(const std::vector<std::string>& words, std::string& error) const {
  return control().applySceneDirective(words, error);
}

} // namespace hostsim

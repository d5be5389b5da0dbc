// Platform layer of the host binding: find an already loaded module by name, resolve its exports.
#pragma once

namespace frame {

// A reference to a module that was already loaded when it was found. The reference is held only
// while this object lives (the binding's duration), so the host can still be unloaded afterwards.
class LoadedModule {
public:
  // Finds a loaded module by file name or soname without ever loading it; empty when none is.
  static LoadedModule find(const char* moduleName);

  LoadedModule() = default;
  LoadedModule(LoadedModule&& other) noexcept;
  LoadedModule& operator=(LoadedModule&& other) noexcept;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule();

  explicit operator bool() const { return handle_ != nullptr; }

  // The address of an export that this module defines itself; null when it does not, even when
  // one of its dependencies exports the name.
  void* resolve(const char* exportName) const;

private:
  explicit LoadedModule(void* handle) : handle_(handle) {}
  void release();

  void* handle_ = nullptr;
};

} // namespace frame

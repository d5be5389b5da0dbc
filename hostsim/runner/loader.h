// Loading the simulated host and plug-in libraries by path, for the runner and the tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostsim/control.h"

namespace hostsim {

// The file of a built host module: moduleName "Sylvane.exe" or "SylvaneZL.exe", variant "full"
// or the name of a variant folder (see hostsim/README.md).
std::string builtHostPath(const std::string& moduleName, const std::string& variant = "full");

// The folder the host modules were built into.
std::string builtHostDirectory();

// A dlopen'ed library; unloads on destruction. error() tells why loading failed.
class Library {
public:
  explicit Library(const std::string& path, bool global = false);
  Library(Library&& other) noexcept;
  Library& operator=(Library&&) = delete;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  void* symbol(const char* name) const;
  void* handle() const { return handle_; }
  // Unloads now; later symbol() calls return null.
  void unload();

private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

// A loaded host module and its control interface.
class HostModule {
public:
  explicit HostModule(const std::string& path);
  bool loaded() const { return control_ != nullptr; }
  const std::string& error() const { return error_; }
  HostControl& control() const { return *control_; }
  Library& library() { return library_; }

private:
  Library library_;
  HostControl* control_ = nullptr;
  std::string error_;
};

// A plug-in object driven as the host drives it: through the virtual-table slots of the base
// class (deleting destructor, execute, initPlugin), which both base-class names share. Deletes
// the object on destruction unless it was destroyed already.
class PluginObject {
public:
  explicit PluginObject(void* object = nullptr) : object_(object) {}
  PluginObject(PluginObject&& other) noexcept;
  PluginObject& operator=(PluginObject&& other) noexcept;
  PluginObject(const PluginObject&) = delete;
  PluginObject& operator=(const PluginObject&) = delete;
  ~PluginObject() { destroy(); }

  explicit operator bool() const { return object_ != nullptr; }
  void* get() const { return object_; }
  bool execute();
  bool initPlugin();
  void destroy();

private:
  void* object_;
};

// A loaded plug-in library, reached only through its plain exports.
class PluginModule {
public:
  explicit PluginModule(const std::string& path);
  bool loaded() const { return library_.loaded(); }
  const std::string& error() const { return library_.error(); }
  Library& library() { return library_; }

  // A description export's text; null when the library does not export the name.
  const char* text(const char* exportName) const;

  // createPlugin's result (empty when the allocation failed or the export is missing).
  PluginObject create() const;

private:
  Library library_;
};

// A host module, a plug-in library and one plug-in object, as the host process holds them; a
// new load drops the previous ones in the order the host would (object, plug-in, host).
class PluginSession {
public:
  bool load(const std::string& pluginPath, const std::string& hostPath, std::string& error);
  HostControl& control() const { return host_->control(); }
  PluginObject& object() { return object_; }
  PluginModule& plugin() { return *plugin_; }
  // One scene directive applied to the host.
  bool apply(const std::vector<std::string>& words, std::string& error) const;

private:
  std::unique_ptr<HostModule> host_;
  std::unique_ptr<PluginModule> plugin_;
  PluginObject object_;
};

// A fresh temporary folder made the working directory for the object's lifetime.
class ScopedTempWorkDir {
public:
  ScopedTempWorkDir();
  ~ScopedTempWorkDir();
  ScopedTempWorkDir(const ScopedTempWorkDir&) = delete;
  ScopedTempWorkDir& operator=(const ScopedTempWorkDir&) = delete;
  const std::string& path() const { return path_; }

private:
  std::string previous_;
  std::string path_;
};

} // namespace hostsim

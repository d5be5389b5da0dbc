// Plug-in base classes and the helpers that define a library's exported entry points.
#pragma once

#include <exception>
#include <new>

// Marks a class or function for export. Plug-ins compile with hidden visibility; the library's
// export list (frame/exports/<Library>.exports) then decides which marked names leave the module.
#define SY_EXPORT __attribute__((visibility("default")))
#define SY_EXPORT_C extern "C" SY_EXPORT

// The base class that the host drives; newer libraries use this name.
class SY_EXPORT SYPluginInterface {
public:
  SYPluginInterface();
  SYPluginInterface(const SYPluginInterface& other);
  virtual ~SYPluginInterface();
  SYPluginInterface& operator=(const SYPluginInterface& other);

  virtual bool execute() = 0;
  virtual bool initPlugin() = 0;
};

// The same class under the name the older libraries use.
class SY_EXPORT SYZLPluginInterface {
public:
  SYZLPluginInterface();
  SYZLPluginInterface(const SYZLPluginInterface& other);
  virtual ~SYZLPluginInterface();
  SYZLPluginInterface& operator=(const SYZLPluginInterface& other);

  virtual bool execute() = 0;
  virtual bool initPlugin() = 0;
};

namespace static_intf {

// A second copy that the two Granger libraries export; nothing derives from it.
class SY_EXPORT SYZLPluginInterface {
public:
  SYZLPluginInterface();
  SYZLPluginInterface(const SYZLPluginInterface& other);
  virtual ~SYZLPluginInterface();
  SYZLPluginInterface& operator=(const SYZLPluginInterface& other);

  virtual bool execute() = 0;
  virtual bool initPlugin() = 0;
};

} // namespace static_intf

namespace frame {

// Runs body at an export boundary: any exception becomes onFailure and a log line through the
// host when its log function is bound, so nothing propagates into the host.
bool logBoundaryFailure(const char* what) noexcept;

template <typename Body> bool callAtBoundary(Body&& body, bool onFailure = false) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    logBoundaryFailure(error.what());
  } catch (...) {
    logBoundaryFailure("unknown exception");
  }
  return onFailure;
}

// createPlugin's body: null when the allocation or the construction fails.
template <typename Base, typename Plugin> Base* createPluginObject() noexcept {
  try {
    return new (std::nothrow) Plugin();
  } catch (...) {
    return nullptr;
  }
}

} // namespace frame

// Defines createPlugin for a plug-in class.
#define SY_DEFINE_CREATE_PLUGIN(BaseClass, PluginClass)                                                      \
  SY_EXPORT_C BaseClass* createPlugin() {                                                                    \
    return frame::createPluginObject<BaseClass, PluginClass>();                                              \
  }

// Defines one of the description exports returning a constant text.
#define SY_DEFINE_TEXT_EXPORT(exportName, text)                                                              \
  SY_EXPORT_C const char* exportName() {                                                                     \
    return text;                                                                                             \
  }

// Out-of-line members of the plug-in base classes, so that every library exports them.
#include "frame/plugin.h"

#include <cstdio>

#include "frame/host_api.h"

SYPluginInterface::SYPluginInterface() = default;
SYPluginInterface::SYPluginInterface(const SYPluginInterface&) {}
SYPluginInterface::~SYPluginInterface() = default;
SYPluginInterface& SYPluginInterface::operator=(const SYPluginInterface&) {
  return *this;
}

SYZLPluginInterface::SYZLPluginInterface() = default;
SYZLPluginInterface::SYZLPluginInterface(const SYZLPluginInterface&) {}
SYZLPluginInterface::~SYZLPluginInterface() = default;
SYZLPluginInterface& SYZLPluginInterface::operator=(const SYZLPluginInterface&) {
  return *this;
}

namespace static_intf {

SYZLPluginInterface::SYZLPluginInterface() = default;
SYZLPluginInterface::SYZLPluginInterface(const SYZLPluginInterface&) {}
SYZLPluginInterface::~SYZLPluginInterface() = default;
SYZLPluginInterface& SYZLPluginInterface::operator=(const SYZLPluginInterface&) {
  return *this;
}

} // namespace static_intf

namespace frame {

bool logBoundaryFailure(const char* what) noexcept {
  // Only a table that the last binding filled points into a host that is still loaded.
  if (hostReady() && hostApi.zlLogText != nullptr) {
    // A fixed buffer, not a std::string: this runs after a failed allocation too, and must not throw.
    char line[512];
    std::snprintf(line, sizeof line, "Plugin error: %s", what != nullptr ? what : "");
    hostApi.zlLogText(line);
  }
  return false;
}

} // namespace frame

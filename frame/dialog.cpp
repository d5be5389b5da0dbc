// The dialog parameters a plug-in reads and writes through the host.
#include "frame/dialog.h"

#include "frame/host_api.h"
#include "frame/text.h"

namespace frame {

// The buffer starts zeroed and its last byte is forced to NUL, so the result ends within
// kHostTextSize bytes even when the host fills the whole buffer.
std::string stringParameter(const std::string& name) {
  HostText buffer = {};
  hostApi.zlGetStringParameter(name.c_str(), buffer);
  buffer[kHostTextSize - 1] = '\0';
  return buffer;
}

// Each getter and setter passes the name straight to the matching host function; nothing is
// checked or cached here.
int intParameter(const std::string& name) {
  return hostApi.zlGetIntParameter(name.c_str());
}

float floatParameter(const std::string& name) {
  return hostApi.zlGetFloatParameter(name.c_str());
}

void setParameter(const std::string& name, const std::string& value) {
  hostApi.zlSetStringParameter(name.c_str(), value.c_str());
}

void setParameter(const std::string& name, const char* value) {
  hostApi.zlSetStringParameter(name.c_str(), value);
}

void setParameter(const std::string& name, int value) {
  hostApi.zlSetIntParameter(name.c_str(), value);
}

void setParameter(const std::string& name, float value) {
  hostApi.zlSetFloatParameter(name.c_str(), value);
}

} // namespace frame

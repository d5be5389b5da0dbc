// Fuzz target of the settings reader: any bytes as "Leadlag.ini", in both plug-ins' variants.
#include <cstdint>
#include <sstream>
#include <string>

#include "plugins/leadlag/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (leadlag::GrangerVariant variant :
       {leadlag::GrangerVariant::Leadlag, leadlag::GrangerVariant::Cohortlag}) {
    std::istringstream in(text);
    std::ostringstream messages;
    leadlag::GrangerSettings settings(variant);
    leadlag::readSettingsFile(in, settings, messages);
  }
  return 0;
}

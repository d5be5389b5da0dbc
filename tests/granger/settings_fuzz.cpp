// Fuzz target of the settings reader: any bytes as "Leadlag.ini", in both plug-ins' variants.
#include <cstdint>
#include <sstream>
#include <string>

#include "granger/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (granger::GrangerVariant variant :
       {granger::GrangerVariant::Leadlag, granger::GrangerVariant::Cohortlag}) {
    std::istringstream in(text);
    std::ostringstream messages;
    granger::GrangerSettings settings(variant);
    granger::readSettingsFile(in, settings, messages);
  }
  return 0;
}

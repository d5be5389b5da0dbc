// Fuzz target of the settings reader: any bytes as "Leadlag.ini", under both plug-ins' profiles.
#include <cstdint>
#include <sstream>
#include <string>

#include "granger/settings.h"
#include "tests/granger/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const granger::GrangerProfile* profile :
       {&granger_test::kLeadlagProfile, &granger_test::kCohortlagProfile}) {
    std::istringstream in(text);
    std::ostringstream messages;
    granger::GrangerSettings settings(*profile);
    granger::readSettingsFile(in, settings, messages);
  }
  return 0;
}

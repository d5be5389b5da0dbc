// What the control interface shows of the current protocol: a copy, safe to keep after a reset.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

struct ProtocolConditionView {
  std::string name;
  std::vector<int> starts; // interval bounds in the protocol's unit
  std::vector<int> ends;
  int red = 0, green = 0, blue = 0;
};

// None after zlClearProtocol or a reset.
struct ProtocolView {
  static constexpr const char* kViewName = "protocol";
  std::string file; // the PRT it was loaded from, "" when built
  std::string experiment;
  int timeUnit = 1; // as Protocol_Record::TimeUnit: 1 volumes, 2 milliseconds, 3 microseconds
  std::vector<ProtocolConditionView> conditions;
};

} // namespace hostsim

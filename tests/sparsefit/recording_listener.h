// A listener that records every event of a run in order, for the tests.
#pragma once

#include <string>
#include <vector>

#include "plugins/sparsefit/listener.h"

namespace sparsefit {

class RecordingListener : public RunListener {
public:
  void log(const std::string& line) override { events.push_back("log:" + line); }
  void messageBox(const std::string& text) override { events.push_back("box:" + text); }
  void showBusyCursor() override {
    events.push_back("busy:show");
    ++busy;
  }
  void stopBusyCursor() override {
    events.push_back("busy:stop");
    --busy;
  }
  void criterionCurve(const CriterionCurve& curve) override {
    events.push_back("curve");
    curves.push_back(curve);
  }

  // Index of the first event equal to text, or -1.
  long find(const std::string& text) const {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i] == text)
        return static_cast<long>(i);
    }
    return -1;
  }
  long count(const std::string& text) const {
    long n = 0;
    for (const std::string& e : events)
      n += e == text;
    return n;
  }

  std::vector<std::string> events;
  std::vector<CriterionCurve> curves;
  int busy = 1; // the caller showed the cursor before the run
};

} // namespace sparsefit

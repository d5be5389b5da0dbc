// The runner's report: what the host recorded during each call, printed readably.
#include <iostream>

#include "hostsim/runner.h"

namespace hostsim {

namespace {

// Prints a possibly multi-line text with every line indented under its label.
void printBlock(const char* label, const std::string& text) {
  // Continuation lines get six spaces, two past the label's indent, so they sit under the text.
  std::cout << "    " << label << ": ";
  for (const char c : text) {
    std::cout << c;
    if (c == '\n') {
      std::cout << "      ";
    }
  }
  std::cout << '\n';
}

template <typename T, typename Print>
void printFrom(const std::vector<T>& items, std::size_t& seen, Print print) {
  // seen is the caller's counter and is advanced in place, so items printed by one report are
  // skipped by the next.
  for (; seen < items.size(); ++seen) {
    print(items[seen]);
  }
}

// Prints how often something happened since the last report, when it did.
void printCounter(const char* label, int total, int& seen) {
  // Only the increase since the last report is printed; seen is set to total even when total fell,
  // so later reports count from the new value.
  if (total > seen) {
    std::cout << "    " << label << ": " << total - seen << '\n';
  }
  seen = total;
}

}  // namespace

void Reporter::printNew() {
  // Each channel is printed in turn, so the order between channels, such as a log line before a
  // box, is not kept.
  printFrom(control_.logLines(), logSeen_, [](const std::string& line) { printBlock("log", line); });
  printFrom(control_.messageBoxes(), messagesSeen_,
            [](const std::string& text) { printBlock("message box", text); });
  printFrom(control_.promptsAsked(), promptsSeen_, [](const PromptRecord& prompt) {
    printBlock((std::string("prompt (") + answerKindName(prompt.kind) + ")").c_str(),
               prompt.text + " [" + prompt.detail + "] -> " + prompt.answer);
  });
  printFrom(control_.parametersWritten(), writesSeen_, [](const ParameterWrite& write) {
    printBlock("parameter written", write.type + " " + write.name + " = " + write.value);
  });
  const std::vector<PlotView> plots = control_.plots();
  plotCallsSeen_.resize(plots.size(), 0);
  for (std::size_t plot = 0; plot < plots.size(); ++plot) {
    const std::string label = "plot " + std::to_string(plot + 1);
    // Each plot's new calls are labelled with its one-based number in the order the host lists the
    // plots.
    printFrom(plots[plot].calls, plotCallsSeen_[plot],
              [&label](const std::string& call) { printBlock(label.c_str(), call); });
  }
  printCounter("busy cursor shown", control_.busyCursorShows(), busyShowsSeen_);
  printCounter("busy cursor stopped", control_.busyCursorStops(), busyStopsSeen_);
  printCounter("repaints", control_.repaints(), repaintsSeen_);
  printCounter("log tab shown", control_.logTabShows(), logTabsSeen_);
}

}  // namespace hostsim

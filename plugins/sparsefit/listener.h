// What a regression run tells its caller while it works: log lines, message boxes, busy cursor, plots.
#pragma once

#include <string>
#include <vector>

namespace sparsefit {

// The generalised cross-validation criterion of one fold and predictor, in grid order.
struct CriterionCurve {
  int fold = 0; // from 0
  int folds = 0;
  int predictor = 0; // from 0
  int predictors = 0;
  bool byStudy = false; // cross-validation method 2: labels say "Study"
  std::vector<double> lambdas;
  std::vector<double> criteria; // may hold infinities where the residual trace vanished
  int chosen = 0;               // index of the chosen lambda
};

// The shell forwards each call to the host (zlLogText, zlMessageBox, the busy cursor, zlPlotLine);
// the core calls them in the order the user is meant to see them. Every default does nothing.
class RunListener {
public:
  virtual ~RunListener() = default;
  virtual void log(const std::string& /*line*/) {}
  virtual void messageBox(const std::string& /*text*/) {}
  virtual void showBusyCursor() {}
  virtual void stopBusyCursor() {}
  virtual void criterionCurve(const CriterionCurve& /*curve*/) {}
};

// printf-style text for log lines and messages.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace sparsefit

// What a regression run tells its caller while it works: log lines, message boxes, busy cursor, plots.
#pragma once

#include <string>
#include <vector>

#include "frame/report.h"
#include "frame/text.h"

namespace sparsefit {

using frame::formatText;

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

// The frame's listener plus the criterion plots: the shell forwards each call to the host
// (zlLogText, zlMessageBox, the busy cursor, zlPlotLine); the core calls them in the order the user
// is meant to see them. Every default does nothing.
class RunListener : public frame::Listener {
public:
  virtual void criterionCurve(const CriterionCurve& /*curve*/) {}
};

} // namespace sparsefit

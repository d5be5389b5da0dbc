// The Sparsefit demo's verdict: the test correlations of every run, checked against the scene the
// data was made from, where only the pattern region carries the predictors. Reads the runner's
// transcript (call lines and log lines) on stdin; prints the table algorithm x fold x correlation
// and, last, the verdict; exits 0 when the pattern region predicts and the control region does not.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "plugins/sparsefit/demo/scene_files.h"

namespace {

// The pattern region must predict (mean test correlation at least this) in every run, the control
// region must not (mean at most this).
constexpr double kPatternMinimum = 0.8;
constexpr double kControlMaximum = 0.3;

struct RunTable {
  std::string method;
  std::string region;
  std::string unit;                       // "fold" or "study"
  std::vector<std::vector<double>> folds; // per fold, one correlation per predictor
  double mean() const {
    double sum = 0.0;
    int n = 0;
    for (const auto& fold : folds) {
      for (const double r : fold) {
        sum += r;
        ++n;
      }
    }
    return n > 0 ? sum / n : 0.0;
  }
};

// The text after marker up to the first of the stop characters.
bool after(const std::string& line, const std::string& marker, const std::string& stops, std::string& out) {
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) {
    return false;
  }
  const std::size_t start = at + marker.size();
  out = line.substr(start, line.find_first_of(stops, start) - start);
  return true;
}

std::vector<RunTable> readRuns(std::istream& in) {
  std::vector<RunTable> runs;
  std::string line;
  std::string text;
  while (std::getline(in, line)) {
    if (line.rfind("-- execute", 0) == 0) {
      runs.emplace_back();
      continue;
    }
    if (runs.empty()) {
      continue;
    }
    RunTable& run = runs.back();
    if (after(line, "Selected method: ", ".", text)) {
      run.method = text;
    } else if (after(line, "Selected VOI n. ", "(", text)) {
      const std::size_t colon = text.find(" : ");
      run.region = colon == std::string::npos ? text : text.substr(colon + 3);
      while (!run.region.empty() && run.region.back() == ' ') {
        run.region.pop_back();
      }
    } else if (after(line, "Crossvalidation/Testing (", " ", text)) {
      run.unit = text;
      run.folds.emplace_back();
    } else if (after(line, "Correlation = ", " ", text) && !run.folds.empty()) {
      run.folds.back().push_back(std::stod(text));
    }
  }
  std::vector<RunTable> tested;
  for (RunTable& run : runs) {
    if (!run.folds.empty()) {
      tested.push_back(std::move(run));
    }
  }
  return tested;
}

} // namespace

int main() {
  const std::vector<RunTable> runs = readRuns(std::cin);
  std::printf("  %-60s %-11s %s\n", "algorithm", "region",
              "test correlation per fold (one per predictor) | mean");
  int patternRuns = 0;
  int controlRuns = 0;
  bool pass = true;
  double patternLowest = 1.0;
  double controlHighest = -1.0;
  for (const RunTable& run : runs) {
    std::string cells;
    for (std::size_t f = 0; f < run.folds.size(); ++f) {
      cells += "  " + run.unit + " " + std::to_string(f + 1) + ":";
      for (const double r : run.folds[f]) {
        char cell[16];
        std::snprintf(cell, sizeof cell, " %.3f", r);
        cells += cell;
      }
    }
    std::printf("  %-60s %-11s%s | %.3f\n", run.method.c_str(), run.region.c_str(), cells.c_str(),
                run.mean());
    if (run.region == sparsefit::kPatternVoiName) {
      ++patternRuns;
      patternLowest = std::min(patternLowest, run.mean());
      pass = pass && run.mean() >= kPatternMinimum;
    } else if (run.region == sparsefit::kControlVoiName) {
      ++controlRuns;
      controlHighest = std::max(controlHighest, run.mean());
      pass = pass && run.mean() <= kControlMaximum;
    }
  }
  pass = pass && patternRuns > 0 && controlRuns > 0;
  std::printf(
      "Sparsefit verdict: %s: %d runs on the pattern region, lowest mean r %.3f (needs >= %.1f); %d on the "
      "control region, highest mean r %.3f (needs <= %.1f)\n",
      pass ? "PASS" : "FAIL", patternRuns, patternRuns > 0 ? patternLowest : 0.0, kPatternMinimum,
      controlRuns, controlRuns > 0 ? controlHighest : 0.0, kControlMaximum);
  return pass ? 0 : 1;
}

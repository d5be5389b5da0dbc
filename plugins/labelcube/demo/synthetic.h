// The perfusion demo's synthetic runs: a labelling run (control and label volumes alternating)
// made with a known flow per tissue under the pulsed or the continuous labelling model, and a
// calibration run with two more slices, one on each side. Tests, the demo and its verdict share it.
#pragma once

#include <string>
#include <vector>

namespace labelcube_demo {

// Grid, timing and tissue of the demo.
constexpr int kDimX = 8;
constexpr int kDimY = 8;
constexpr int kSlices = 4;
constexpr int kVolumes = 40;
constexpr int kCalSlices = 6;
constexpr int kCalVolumes = 4;
constexpr int kRunTr = 2500;        // the runs' header TR, milliseconds
constexpr double kGreyFlow = 60.0;  // ml/100g/min, brain voxels with x < 4
constexpr double kWhiteFlow = 20.0; // brain voxels with x >= 4
constexpr double kM0 = 1000.0;      // calibration signal in the brain
constexpr double kControl = 900.0;  // control signal of the labelling run in the brain
constexpr double kNoise = 0.3;      // standard deviation of the labelling run's noise

// The labelling model's parameters as the dialog gives them.
struct Model {
  bool casl;
  double tr, te, ti1, ti2, alpha, lambda, t1gm, t1a, t2s;
};
Model pulsedModel();
Model continuousModel();

// 0 outside the brain, else the tissue's flow.
double flowAt(int x, int y);

// The perfusion difference (control minus label) that the model gives for a flow in a slice.
double differenceFor(const Model& model, double flow, int slice);

// Volume after volume, each x fastest, then y, then slice; control at even volume positions.
std::vector<float> labellingRun(const Model& model);
std::vector<float> calibrationRun();

// The grid and volume count of a run.
struct RunShape {
  int dimX, dimY, slices, volumes;
};

// Writes a float run as an FMR header and its STC file, the prefix taken from the file name;
// false with a message on failure.
bool writeFloatRun(const std::string& path, const RunShape& shape, int tr, const std::vector<float>& samples,
                   std::string& error);

// Writes the runs as FMR/STC files into folder: asl_pasl.fmr, asl_casl.fmr and cal.fmr (with
// their .stc files); false with a message on failure.
bool writeDemoRuns(const std::string& folder, std::string& error);

} // namespace labelcube_demo

// Host-free arithmetic of the perfusion plug-ins: control/label pairing, up-sampling to twice the
// sampling rate, relative flow and the absolute-flow models of pulsed and continuous labelling.
#pragma once

#include <string>
#include <vector>

namespace labelcube {

// Linear and natural-spline up-sampling of a series of count samples into 2 * count - 1 values:
// the measured samples at even positions, the midpoints between them at odd positions.
void upsampleLinear(const float* times, const float* in, int count, float* out);
// The spline variant also writes the output times into xOut; count >= 2.
void upsampleSpline(const float* x, const float* y, int count, float* xOut, int steps, float* yOut);

// The length of the combined series of a run of the given volume count: 2 * (volumes / 2) - 2.
inline int combinedLength(int volumes) {
  return 2 * (volumes / 2) - 2;
}

// How a labelling run is paired and up-sampled.
struct PairingChoice {
  int volumes = 0;
  int tr = 0;         // milliseconds, as the run's header stores it
  int controlOdd = 1; // 1: control images at even positions (0, 2, ...), 0: at odd positions
  int intType = 1;    // 1 linear, 2 natural cubic spline
};

// Why a choice cannot be computed (empty when it can): too few volumes for a difference, an
// unknown pairing or interpolation, or equal spline knots.
std::string pairingRefusal(const PairingChoice& choice);

// One labelling run's per-voxel pairing, with its work arrays kept from voxel to voxel.
class Pairing {
public:
  explicit Pairing(const PairingChoice& choice); // the choice must pass pairingRefusal
  int length() const { return n_; }
  // The BOLD-weighted (control + label) and perfusion-weighted (control - label) series of one
  // voxel, n values each, from its volumes samples and their mean; returns the average difference
  // (the n - 2 computed differences summed and divided by n).
  double voxel(const float* samples, float mean, float* t2s, float* dm);

private:
  PairingChoice choice_;
  int half_;
  int n_;
  std::vector<float> times_, control_, label_, controlUp_, labelUp_, splineTimes_;
};

// The mean of count samples, summed in double precision.
float meanOf(const float* samples, int count);

// Relative flow: the average differences, or with percent scaling each as a percentage of the
// largest (never below 0). False, leaving flow unchanged, when scaling finds no positive maximum.
bool scaleRelativeFlow(std::vector<double>& flow, bool percent);

// Why the flow runs cannot carry the offset "FMRBias" (empty when they can): one beyond +-10000
// would swallow the flow values in single precision, and one that is not finite every value.
std::string biasRefusal(float bias);

// The largest of count values, never below 0.
float maxOfFloats(const float* values, long count);
double maxOfDoubles(const double* values, long count);

// The labelling model and its parameters (milliseconds, efficiency, partition coefficient).
struct FlowModel {
  double tr = 0, te = 0, ti1 = 0, ti2 = 0;
  double alpha = 0, lambdaGm = 0, t1Gm = 0, t1a = 0, t2sGm = 0;
  int pasl = 0;
  int casl = 0;
};

// Why the model cannot be computed (empty when it can): no sequence chosen, or a value the flow
// uses outside its range, named with the value (T1_gm, which it does not use, may be anything).
// Inside the ranges every factor of the flow stays within about 1e-17 to 1e26, so that a flow
// computed from finite data stays a finite, nonzero float.
std::string modelRefusal(const FlowModel& model);

// Inflow time (pulsed) and tag delay (continuous) of each of the labelling run's slices.
struct SliceTiming {
  std::vector<double> inflowTime;
  std::vector<double> tagDelay;
};
SliceTiming sliceTiming(const FlowModel& model, int slices);

// M0 of count voxels from nrOfVolumes calibration volumes, starting at voxel first of each volume;
// false (m0 untouched) without volumes.
bool calibrationMean(const float* const* volumes, int nrOfVolumes, long first, long count,
                     std::vector<double>& m0);

// Absolute flow in ml/100g/min of a voxel of the given slice from its average difference and M0;
// 0 where M0 is 100 or less, NaN where M0 is not finite. Continuous labelling wins when both
// sequences are chosen.
double absoluteFlow(const FlowModel& model, const SliceTiming& timing, int slice, double meanDifference,
                    double m0);

} // namespace labelcube

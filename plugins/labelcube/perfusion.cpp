// Pairing, up-sampling and flow arithmetic of the perfusion plug-ins.
#include "plugins/labelcube/perfusion.h"

#include <cmath>
#include <limits>

#include "frame/text.h"
#include "numerics/spline.h"

namespace labelcube {

namespace {

// Natural ends: the end derivatives passed to the spline set-up.
constexpr float kNaturalEnd = 1e30f;
// The largest offset of the flow runs: a float step at 10000 is about 0.001, so the flow values
// the runs carry on it keep three decimals.
constexpr double kLargestBias = 10000.0;
// The longest repetition, labelling and inversion time, ms: with T1 of blood from 500 ms the
// inflow factor exp(time / T1A) stays below exp(40).
constexpr double kLongestTime = 20000.0;

} // namespace

void upsampleLinear(const float* /*times*/, const float* in, int count, float* out) {
  for (int k = 0; k < count; ++k) {
    out[2 * k] = in[k];
    if (k < count - 1) {
      out[2 * k + 1] = (in[k] + in[k + 1]) * 0.5f;
    }
  }
}

void upsampleSpline(const float* x, const float* y, int count, float* xOut, int steps, float* yOut) {
  std::vector<float> y2(static_cast<std::size_t>(count));
  numerics::splineSecondDerivatives(x, y, count, kNaturalEnd, kNaturalEnd, y2.data());
  for (int i = 0; i < count - 1; ++i) {
    for (int j = 0; j < steps; ++j) {
      const float at = x[i] + (x[i + 1] - x[i]) * static_cast<float>(j) / static_cast<float>(steps);
      xOut[i * steps + j] = at;
      numerics::splineInterpolate(x, y, y2.data(), count, at, &yOut[i * steps + j]);
    }
  }
  xOut[(count - 1) * steps] = x[count - 1];
  yOut[(count - 1) * steps] = y[count - 1];
}

std::string pairingRefusal(const PairingChoice& choice) {
  if (choice.volumes < 6) {
    return "The ASL run has " + std::to_string(choice.volumes) +
           " volumes; at least 6 are needed to pair control and label images.";
  }
  if (choice.controlOdd != 0 && choice.controlOdd != 1) {
    return "ControlOdd must be 0 or 1.";
  }
  if (choice.intType != 1 && choice.intType != 2) {
    return "IntType must be 1 (linear) or 2 (spline).";
  }
  if (choice.intType == 2 && choice.tr <= 0) {
    return "The ASL run's TR must be positive for spline interpolation.";
  }
  return {};
}

Pairing::Pairing(const PairingChoice& choice)
    : choice_(choice), half_(choice.volumes / 2), n_(combinedLength(choice.volumes)) {
  const auto half = static_cast<std::size_t>(half_);
  times_.resize(half);
  control_.resize(half);
  label_.resize(half);
  controlUp_.resize(2 * half);
  labelUp_.resize(2 * half);
  splineTimes_.resize(2 * half);
  for (int k = 0; k < half_; ++k) {
    times_[static_cast<std::size_t>(k)] = static_cast<float>(2 * k * choice.tr);
  }
}

double Pairing::voxel(const float* samples, float mean, float* t2s, float* dm) {
  const int c = choice_.controlOdd;
  for (int k = 0; k < half_; ++k) {
    // Position u = 2k + parity: control images have parity 1 - c, labels parity c.
    control_[static_cast<std::size_t>(k)] = samples[2 * k + 1 - c] - mean;
    label_[static_cast<std::size_t>(k)] = samples[2 * k + c] - mean;
  }
  if (choice_.intType == 1) {
    upsampleLinear(times_.data(), control_.data(), half_, controlUp_.data());
    upsampleLinear(times_.data(), label_.data(), half_, labelUp_.data());
  } else {
    upsampleSpline(times_.data(), control_.data(), half_, splineTimes_.data(), 2, controlUp_.data());
    upsampleSpline(times_.data(), label_.data(), half_, splineTimes_.data(), 2, labelUp_.data());
  }
  // The label series starts one volume before the control series when c = 0, one after when c = 1.
  const int shift = c == 0 ? 1 : -1;
  double sum = 0.0;
  for (int j = 1; j <= n_ - 2; ++j) {
    const float cu = controlUp_[static_cast<std::size_t>(j)];
    const float lu = labelUp_[static_cast<std::size_t>(j + shift)];
    t2s[j] = cu + lu;
    dm[j] = cu - lu;
    sum += static_cast<double>(dm[j]);
  }
  t2s[0] = t2s[1];
  dm[0] = dm[1];
  t2s[n_ - 1] = t2s[n_ - 2];
  dm[n_ - 1] = dm[n_ - 2];
  return sum / n_;
}

float meanOf(const float* samples, int count) {
  double sum = 0.0;
  for (int t = 0; t < count; ++t) {
    sum += static_cast<double>(samples[t]);
  }
  return count > 0 ? static_cast<float>(sum / count) : 0.0f;
}

float maxOfFloats(const float* values, long count) {
  float largest = 0.0f;
  for (long i = 0; i < count; ++i) {
    if (values[i] > largest) {
      largest = values[i];
    }
  }
  return largest;
}

double maxOfDoubles(const double* values, long count) {
  double largest = 0.0;
  for (long i = 0; i < count; ++i) {
    if (values[i] > largest) {
      largest = values[i];
    }
  }
  return largest;
}

bool scaleRelativeFlow(std::vector<double>& flow, bool percent) {
  if (!percent) {
    return true;
  }
  const double largest = maxOfDoubles(flow.data(), static_cast<long>(flow.size()));
  if (!(largest > 0.0)) {
    return false;
  }
  for (double& value : flow) {
    value = value * 100.0 / largest;
  }
  return true;
}

std::string biasRefusal(float bias) {
  // A NaN fails the comparison and is refused with the rest.
  if (!(std::fabs(bias) <= kLargestBias)) {
    return frame::formatText("The parameter FMRBias is %g; it must lie in [-%g, %g].",
                             static_cast<double>(bias), kLargestBias, kLargestBias);
  }
  return {};
}

std::string modelRefusal(const FlowModel& m) {
  if (m.pasl == 0 && m.casl == 0) {
    return "Neither PASL nor CASL is selected.";
  }
  // Physical ranges, wide enough for every field strength and sequence in use; the echo time and a
  // continuous labelling's post-labelling delay may be 0. A NaN fails every comparison. T1_gm is
  // only recorded in the settings file: the flow does not use it, so it is not checked.
  const bool pulsedOnly = m.casl == 0;
  const struct {
    double value;
    const char* name;
    double low;
    bool lowIncluded;
    double high;
  } ranges[] = {{m.tr, "TR (repetition time, ms)", 0.0, false, kLongestTime},
                {m.te, "TE (echo time, ms)", 0.0, true, 200.0},
                {m.ti1, pulsedOnly ? "TI1 (labelled bolus duration, ms)" : "TI1 (labelling duration, ms)",
                 10.0, true, kLongestTime},
                {m.ti2, pulsedOnly ? "TI2 (inversion time, ms)" : "TI2 (post-labelling delay, ms)", 0.0,
                 !pulsedOnly, kLongestTime},
                {m.alpha, "alpha (labelling efficiency)", 0.1, true, 1.0},
                {m.lambdaGm, "lambda_gm (partition coefficient)", 0.1, true, 2.0},
                {m.t1a, "T1A (T1 of arterial blood, ms)", 500.0, true, 5000.0},
                {m.t2sGm, "T2s_gm (T2* of grey matter, ms)", 10.0, true, 1000.0}};
  for (const auto& r : ranges) {
    const bool above = r.lowIncluded ? r.value >= r.low : r.value > r.low;
    if (above && r.value <= r.high) {
      continue;
    }
    return frame::formatText("The parameter %s is %g; it must lie in %c%g, %g].", r.name, r.value,
                             r.lowIncluded ? '[' : '(', r.low, r.high);
  }
  return {};
}

SliceTiming sliceTiming(const FlowModel& m, int slices) {
  SliceTiming timing;
  for (int s = 0; s < slices; ++s) {
    timing.inflowTime.push_back(m.ti2 + s * (m.tr - m.ti2) / slices);
    timing.tagDelay.push_back(m.ti2 + (s + 1) * (m.tr - m.ti1 - m.ti2) / slices * 0.5);
  }
  return timing;
}

bool calibrationMean(const float* const* volumes, int nrOfVolumes, long first, long count,
                     std::vector<double>& m0) {
  if (nrOfVolumes < 1) {
    return false;
  }
  m0.assign(static_cast<std::size_t>(count), 0.0);
  for (int t = 0; t < nrOfVolumes; ++t) {
    for (long i = 0; i < count; ++i) {
      m0[static_cast<std::size_t>(i)] += static_cast<double>(volumes[t][first + i]);
    }
  }
  for (double& value : m0) {
    value /= nrOfVolumes;
  }
  return true;
}

double absoluteFlow(const FlowModel& m, const SliceTiming& timing, int slice, double meanDifference,
                    double m0) {
  // An infinite calibration value would pass as background below, or divide the flow to 0.
  if (!std::isfinite(m0)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (m0 <= 100.0) {
    return 0.0;
  }
  const double m0Corrected = m0 / (m.lambdaGm / std::exp(m.te / m.t2sGm));
  const auto s = static_cast<std::size_t>(slice);
  double q = 0.0;
  if (m.pasl != 0) {
    q = m.lambdaGm * meanDifference /
        (std::exp(-timing.inflowTime[s] / m.t1a) * m.alpha * 2.0 * m0Corrected * m.ti1);
  }
  if (m.casl != 0) {
    const double delay = timing.tagDelay[s];
    q = m.lambdaGm * meanDifference /
        ((std::exp(-delay / m.t1a) - std::exp(-(delay + m.ti1) / m.t1a)) * m.alpha * 2.0 * m0Corrected *
         m.t1a);
  }
  return q * 6000000.0;
}

} // namespace labelcube

// The perfusion demo's synthetic runs, made forward from the flow with the labelling models.
#include "plugins/labelcube/demo/synthetic.h"

#include <cmath>
#include <cstdint>

#include "formats/fmr.h"

namespace labelcube_demo {

namespace {

// True on a 6-by-6 square, x and y each from 1 to 6; every other pixel of the grid is background.
bool inBrain(int x, int y) {
  return x >= 1 && x <= 6 && y >= 1 && y <= 6;
}

// A small deterministic generator of zero-mean noise (a sum of uniforms, unit variance).
class Noise {
public:
  // Each call advances the state twelve times, so the sequence depends only on how many values
  // were drawn before.
  double next() {
    double sum = 0.0;
    for (int i = 0; i < 12; ++i) {
      state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
      // The top bits of the state, scaled so that each uniform lies in [0, 1).
      sum += static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }
    // Twelve uniforms of mean 0.5 sum to a mean of 6, so subtracting 6 centres the value on zero.
    return sum - 6.0;
  }

private:
  uint64_t state_ = 20261215;
};

} // namespace

Model pulsedModel() {
  return {false, 2500, 13, 700, 1400, 0.95, 0.98, 1249, 1664, 44.2};
}

// Labelling of 1500 ms, post-labelling delay 1200 ms.
Model continuousModel() {
  return {true, 4000, 13, 1500, 1200, 0.85, 0.98, 1249, 1664, 44.2};
}

double flowAt(int x, int y) {
  if (!inBrain(x, y)) {
    return 0.0;
  }
  // Columns 1 to 3 of the square get the grey flow, columns 4 to 6 the white.
  return x < 4 ? kGreyFlow : kWhiteFlow;
}

double differenceFor(const Model& m, double flow, int slice) {
  // Blood magnetisation of the calibration, corrected for T2* decay and the partition coefficient.
  const double m0Blood = kM0 * std::exp(m.te / m.t2s) / m.lambda;
  double decay = 0.0;
  if (m.casl) {
    // Continuous labelling reads slice z at the delay plus half of (z + 1) slice steps: slice 0
    // reads at ti2 + (tr - ti1 - ti2) / (2 * kSlices).
    const double delay = m.ti2 + (slice + 1) * (m.tr - m.ti1 - m.ti2) / kSlices * 0.5;
    decay = (std::exp(-delay / m.t1a) - std::exp(-(delay + m.ti1) / m.t1a)) * m.t1a;
  } else {
    // Pulsed labelling reads slice 0 at ti2, and each later slice one share (tr - ti2) / kSlices
    // later.
    const double inflow = m.ti2 + slice * (m.tr - m.ti2) / kSlices;
    decay = std::exp(-inflow / m.t1a) * m.ti1;
  }
  // Flow in ml/100g/min is 6,000,000 times the flow in ml/g/ms.
  return flow / 6000000.0 * 2.0 * m.alpha * m0Blood * decay / m.lambda;
}

std::vector<float> labellingRun(const Model& model) {
  std::vector<float> samples(static_cast<std::size_t>(kDimX * kDimY * kSlices * kVolumes));
  // A fresh generator per call, so the pulsed and continuous runs carry the same noise.
  Noise noise;
  std::size_t i = 0;
  for (int t = 0; t < kVolumes; ++t) {
    for (int z = 0; z < kSlices; ++z) {
      for (int y = 0; y < kDimY; ++y) {
        for (int x = 0; x < kDimX; ++x, ++i) {
          if (!inBrain(x, y)) {
            samples[i] = 20.0f;
            continue;
          }
          // Odd volumes are labelled and even ones are control, so pairs of volumes differ by the
          // label plus noise.
          const double label = t % 2 == 1 ? differenceFor(model, flowAt(x, y), z) : 0.0;
          samples[i] = static_cast<float>(kControl - label + kNoise * noise.next());
        }
      }
    }
  }
  return samples;
}

std::vector<float> calibrationRun() {
  std::vector<float> samples(static_cast<std::size_t>(kDimX * kDimY * kCalSlices * kCalVolumes));
  std::size_t i = 0;
  for (int t = 0; t < kCalVolumes; ++t) {
    for (int z = 0; z < kCalSlices; ++z) {
      for (int y = 0; y < kDimY; ++y) {
        for (int x = 0; x < kDimX; ++x, ++i) {
          // Calibration volumes carry no noise: kM0 in the square, 50 elsewhere.
          samples[i] = inBrain(x, y) ? static_cast<float>(kM0) : 50.0f;
        }
      }
    }
  }
  return samples;
}

bool writeFloatRun(const std::string& path, const RunShape& shape, int tr, const std::vector<float>& samples,
                   std::string& error) {
  formats::FmrHeader header;
  header.nrOfVolumes = shape.volumes;
  header.nrOfSlices = shape.slices;
  header.resolutionX = shape.dimX;
  header.resolutionY = shape.dimY;
  header.tr = tr;
  // Type 2 is the float storage that the calibration step in labelcube requires.
  header.dataType = 2;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  // The file name without its last four characters: ".../cal.fmr" gives the prefix "cal".
  header.prefix = name.substr(0, name.size() - 4);
  formats::FmrSamples data;
  data.floatSamples = samples;
  return formats::writeFmr(path, header, data, error);
}

bool writeDemoRuns(const std::string& folder, std::string& error) {
  const RunShape labelling{kDimX, kDimY, kSlices, kVolumes};
  // The && stops at the first failed write, leaving its reason in error; runs written before it
  // stay on disk.
  return writeFloatRun(folder + "/asl_pasl.fmr", labelling, kRunTr, labellingRun(pulsedModel()), error) &&
         writeFloatRun(folder + "/asl_casl.fmr", labelling, kRunTr, labellingRun(continuousModel()), error) &&
         writeFloatRun(folder + "/cal.fmr", {kDimX, kDimY, kCalSlices, kCalVolumes}, kRunTr, calibrationRun(),
                       error);
}

} // namespace labelcube_demo

// The synthetic in-scanner channels of the fixtures: gradient bursts at a known timing plus EEG,
// read with the true timing, and the channel spline fitted as the gradient step fits it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "plugins/gradscrub/spline.h"
#include "plugins/gradscrub/timing.h"
#include "tests/support/case_file.h"

namespace gradscrubtest {

// These are the parameters read from burst_cases.txt plus the samples y. fit() fills b, c and d
// from y. spline() hands out raw pointers into these vectors without copying, so a spline stays
// usable only while the channel lives and its vectors are unchanged.
struct BurstChannel {
  std::string name;
  double fs = 0, sliceDuration = 0, tr = 0, t0 = 0;
  int slices = 0, volumes = 0;
  std::vector<double> y, b, c, d;
  int fftExponent = 0;

  gradscrub::UniformSpline spline() const {
    return {y.data(), b.data(), c.data(), d.data(), static_cast<int64_t>(y.size())};
  }
  // Fits the spline and picks the transform that covers the channel.
  void fit() {
    // This picks the smallest exponent with 2^e ≥ sample count + 10. For example, 1000 samples
    // need at least 1010, so the exponent is 10 (1024).
    fftExponent = 0;
    while ((int64_t{1} << fftExponent) < static_cast<int64_t>(y.size()) + 10)
      ++fftExponent;
    // The coefficient vectors must match y in length, because fitUniformSpline writes through raw
    // pointers with the count passed.
    b.assign(y.size(), 0.0);
    c.assign(y.size(), 0.0);
    d.assign(y.size(), 0.0);
    gradscrub::fitUniformSpline(y.data(), b.data(), c.data(), d.data(), static_cast<int64_t>(y.size()));
  }
};

inline gradscrub::SequenceTiming timingOf(int volumes, int slices, double sliceDuration, double tr,
                                          double t0 = 0.0, bool continuous = false) {
  gradscrub::SequenceTiming t;
  t.volumeCount = volumes;
  t.slicesPerVolume = slices;
  t.sliceDuration = sliceDuration;
  t.volumeDuration = tr;
  t.firstTriggerTime = t0;
  t.continuous = continuous;
  return t;
}

// The floats are read in the machine's byte order. On a short file in.good() fails, but count
// values still come back, and the unread tail stays zero from the vector's initialisation.
inline std::vector<double> readFloat32(const std::string& file, std::size_t count) {
  std::vector<float> raw(count);
  std::ifstream in(testsupport::fixturePath(file), std::ios::binary);
  in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(count * sizeof(float)));
  EXPECT_TRUE(in.good()) << file;
  return std::vector<double>(raw.begin(), raw.end());
}

inline BurstChannel burstChannel(const std::string& name) {
  BurstChannel ch;
  // Every case is scanned. If two share the name, the last one wins. If none matches, y stays
  // empty, the expectation reports it, and fit() still runs on the empty channel.
  for (const testsupport::Case& c : testsupport::CaseFile("burst_cases.txt").cases()) {
    if (c.header.at(0) != name)
      continue;
    ch.name = name;
    ch.fs = c.at("fs").at(0);
    ch.sliceDuration = c.at("slice_duration").at(0);
    ch.tr = c.at("tr").at(0);
    ch.t0 = c.at("t0").at(0);
    ch.slices = static_cast<int>(c.at("slices").at(0));
    ch.volumes = static_cast<int>(c.at("volumes").at(0));
    ch.y = readFloat32("bursts_" + name + ".f32", static_cast<std::size_t>(c.at("samples").at(0)));
  }
  EXPECT_FALSE(ch.y.empty()) << "no burst case " << name;
  ch.fit();
  return ch;
}

} // namespace gradscrubtest

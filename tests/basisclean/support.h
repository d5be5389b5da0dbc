// What the Basisclean suites share: the removal cases of the fixtures, recordings read whole, file
// bytes, the host's double product stood in for by CBLAS, and a listener that keeps what it heard.
#pragma once

#include <cblas.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "plugins/basisclean/removal.h"
#include "tests/support/case_file.h"

namespace basiscleantest {

// One removal case of fixtures/removal_cases.txt (made by fixtures/make_fixtures.py).
struct RemovalCase {
  std::string name;
  int dataType = 0;
  int ordering = 0;
  float fs = 0.0f;
  int preSamples = 0;
  int postSamples = 0;
  int preMs = 0;
  int postMs = 0;
  int k = 0;
  int p = 0;
  std::vector<int> triggers;
  std::vector<double> tolerance; // per channel: 1e-4 of the smallest segment peak
  std::vector<int> nonFinite;    // per channel: epochs inside the recording holding a non-finite sample
  std::string input() const { return testsupport::fixturePath(name + ".ctc"); }
  std::string expected() const { return testsupport::fixturePath(name + "_expected.ctc"); }
};

inline std::vector<RemovalCase> removalCases() {
  std::vector<RemovalCase> cases;
  for (const testsupport::Case& c : testsupport::CaseFile("removal_cases.txt").cases()) {
    RemovalCase r;
    r.name = c.header.at(0);
    r.dataType = static_cast<int>(c.at("format").at(0));
    r.ordering = static_cast<int>(c.at("format").at(1));
    r.fs = static_cast<float>(c.at("format").at(2));
    const std::vector<double>& window = c.at("window");
    r.preSamples = static_cast<int>(window.at(0));
    r.postSamples = static_cast<int>(window.at(1));
    r.preMs = static_cast<int>(window.at(2));
    r.postMs = static_cast<int>(window.at(3));
    r.k = static_cast<int>(c.at("settings").at(0));
    r.p = static_cast<int>(c.at("settings").at(1));
    for (double t : c.at("triggers"))
      r.triggers.push_back(static_cast<int>(t));
    r.tolerance = c.at("tolerance");
    for (double n : c.at("nonfinite"))
      r.nonFinite.push_back(static_cast<int>(n));
    cases.push_back(r);
  }
  return cases;
}

inline void PrintTo(const RemovalCase& c, std::ostream* out) {
  *out << c.name;
}

// A file's bytes; empty for anything but a regular file.
inline std::vector<unsigned char> fileBytes(const std::string& path) {
  if (!std::filesystem::is_regular_file(path))
    return {};
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// A sample's bits, so that a NaN compares equal to the same NaN.
inline uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Every channel of a recording as physical values, channel after channel; empty when it does not open.
inline std::vector<std::vector<float>> readChannels(const std::string& path) {
  ctc::CtcFile file;
  std::vector<std::vector<float>> channels;
  if (ctc::openCtcFile(file, path, static_cast<uint32_t>(ctc::CtcAccessMode::InMemory)) != 1)
    return channels;
  for (uint32_t ch = 0; ch < file.NrOfChannels; ++ch) {
    std::vector<float> samples(file.NrOfSamples);
    ctc::readChannelSamples(samples.data(), file, ch, 0, file.NrOfSamples);
    channels.push_back(samples);
  }
  ctc::closeCtcFile(file);
  return channels;
}

// Samples that lie in the epoch of a trial inside the recording (the only ones the removal writes).
inline std::vector<bool> epochMask(const std::vector<int>& triggers, int pre, int post, uint32_t samples) {
  std::vector<bool> mask(samples, false);
  for (int t : triggers) {
    if (basisclean::epochInside(t, pre, post, samples)) {
      for (int s = t - pre; s <= t + post; ++s)
        mask[static_cast<std::size_t>(s)] = true;
    }
  }
  return mask;
}

// The host's double-precision product, row-major with the host's transpose flags.
inline void cblasProduct(const double* a, const double* b, double* c, int m, int n, int k, bool transA,
                         bool transB) {
  cblas_dgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k,
              1.0, a, transA ? m : k, b, transB ? k : n, 0.0, c, n);
}

class RecordingListener : public basisclean::RemovalListener {
public:
  void log(const std::string& line) override { lines.push_back(line); }
  void messageBox(const std::string& text) override { boxes.push_back(text); }
  void showBusyCursor() override { ++shows; }
  void stopBusyCursor() override { ++stops; }
  void updateActiveWindow() override { ++repaints; }
  std::vector<std::string> lines;
  std::vector<std::string> boxes;
  int shows = 0;
  int stops = 0;
  int repaints = 0;
};

} // namespace basiscleantest

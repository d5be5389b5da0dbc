// The Basisclean demo's verdict: the artifact's power inside the epochs before and after the run,
// measured against the recording without it, and whether any sample outside the epochs changed.
// Arguments: the demo's folder (recording.ctc, clean.ctc, artifacts.prt and the run's
// recording_OBS.ctc). Exits 0 when the artifact dropped by at least 30 dB and nothing else moved.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "formats/prt.h"
#include "plugins/basisclean/demo/synthetic.h"

namespace {

constexpr double kMinimumDrop = 30.0; // dB

bool readAll(const std::string& path, std::vector<std::vector<float>>& channels) {
  ctc::CtcFile file;
  if (ctc::openCtcFile(file, path, static_cast<uint32_t>(ctc::CtcAccessMode::InMemory)) != 1)
    return false;
  channels.assign(file.NrOfChannels, std::vector<float>(file.NrOfSamples));
  bool ok = true;
  for (uint32_t ch = 0; ch < file.NrOfChannels; ++ch)
    ok =
        ctc::readChannelSamples(channels[ch].data(), file, ch, 0, file.NrOfSamples) == file.NrOfSamples && ok;
  ctc::closeCtcFile(file);
  return ok;
}

} // namespace

int main(int argc, char** argv) {
  // The run's transcript comes on stdin; the verdict reads the files instead.
  for (std::string line; std::getline(std::cin, line);) {
  }
  if (argc != 2) {
    std::printf("Basisclean verdict: FAIL: usage: basisclean-demo-verdict <folder>\n");
    return 1;
  }
  const std::string folder = argv[1];
  std::vector<std::vector<float>> recorded, clean, cleaned;
  formats::PrtFile prt;
  std::string error;
  if (!readAll(folder + "/recording.ctc", recorded) || !readAll(folder + "/clean.ctc", clean) ||
      !readAll(folder + "/recording_OBS.ctc", cleaned) ||
      !formats::readPrt(folder + "/artifacts.prt", prt, error) || prt.conditions.empty() ||
      cleaned.size() != recorded.size()) {
    std::printf("Basisclean verdict: FAIL: the demo's files or the cleaned copy cannot be read %s\n",
                error.c_str());
    return 1;
  }
  const basisclean_demo::DemoRecording window;
  const std::size_t samples = recorded[0].size();
  std::vector<bool> inEpoch(samples, false);
  for (int64_t t : prt.conditions[0].starts) {
    for (int64_t s = t - window.preSamples; s <= t + window.postSamples; ++s) {
      if (s >= 0 && s < static_cast<int64_t>(samples))
        inEpoch[static_cast<std::size_t>(s)] = true;
    }
  }
  double before = 0.0;
  double after = 0.0;
  double changedOutside = 0.0;
  long epochSamples = 0;
  for (std::size_t ch = 0; ch < recorded.size(); ++ch) {
    for (std::size_t s = 0; s < samples; ++s) {
      if (inEpoch[s]) {
        before += std::pow(static_cast<double>(recorded[ch][s]) - clean[ch][s], 2);
        after += std::pow(static_cast<double>(cleaned[ch][s]) - clean[ch][s], 2);
        ++epochSamples;
      } else {
        changedOutside =
            std::fmax(changedOutside, std::fabs(static_cast<double>(cleaned[ch][s]) - recorded[ch][s]));
      }
    }
  }
  const double powerBefore = before / epochSamples;
  const double powerAfter = after / epochSamples;
  const double drop = 10.0 * std::log10(powerBefore / powerAfter);
  const bool pass = drop >= kMinimumDrop && changedOutside == 0.0;
  std::printf("Basisclean verdict: %s: artifact power inside %zu epochs %.1f uV^2 before, %.4f uV^2 after "
              "(%.1f dB less, needs %.0f); largest change outside the epochs %g (needs 0)\n",
              pass ? "PASS" : "FAIL", prt.conditions[0].starts.size(), powerBefore, powerAfter, drop,
              kMinimumDrop, changedOutside);
  return pass ? 0 : 1;
}

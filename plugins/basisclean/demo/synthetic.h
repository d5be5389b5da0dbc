// The synthetic recording of the Basisclean demo and tests: background activity plus an artifact of
// known low rank repeated at jittered trigger times, and the writer of float32 CTC recordings.
#pragma once

#include <string>
#include <vector>

namespace basisclean_demo {

using Channels = std::vector<std::vector<float>>; // channel after channel

struct DemoRecording {
  float fs = 1000.0f;
  int preSamples = 100; // the epoch window the demo asks for: 100 ms before, 400 ms after
  int postSamples = 400;
  std::vector<int> triggers; // sample positions, in order
  Channels clean;            // background activity alone
  Channels recorded;         // background plus the artifact
};

// 8 channels, two minutes at 1 kHz, a rank-3 artifact (zero mean over the window) at triggers
// about every second, jittered by up to 150 ms; the same every time.
DemoRecording makeDemoRecording();

// A float32 recording (DataType 1) of the given ordering (1 channel-major, 2 interleaved).
bool saveFloatRecording(const std::string& path, const Channels& channels, float fs, unsigned ordering);

} // namespace basisclean_demo

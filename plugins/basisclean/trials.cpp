// The run's arithmetic on names, times and samples, and the trial-list file.
#include "plugins/basisclean/trials.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "safefile/safefile.h"

namespace basisclean {

std::string outputPathFor(const std::string& input) {
  if (input.size() < 4)
    return {};
  std::string output = input.substr(0, input.size() - 4) + "_OBS.ctc";
  return output.size() > kMaxOutputPath ? std::string() : output;
}

bool windowSamples(int ms, float fs, int& samples) {
  const float value = static_cast<float>(ms) * fs / 1000.0f;
  // 2147483648 is the first float at or beyond int's range.
  if (!(value >= 0.0f) || !(value < 2147483648.0f))
    return false;
  samples = static_cast<int>(value);
  return true;
}

int triggerSample(int start, int timeUnit, float fs) {
  if (timeUnit == 1)
    return start;
  const double sample = std::floor((static_cast<double>(start) + 0.5) * static_cast<double>(fs) / 1e6);
  if (!(sample > static_cast<double>(INT_MIN)))
    return INT_MIN;
  if (!(sample < static_cast<double>(INT_MAX)))
    return INT_MAX;
  return static_cast<int>(sample);
}

std::string trialTimeText(int start, int timeUnit, float fs) {
  std::ostringstream text;
  if (timeUnit == 1) {
    text << static_cast<float>((static_cast<double>(start) - 1.0) * 1000000.0 / static_cast<double>(fs));
  } else {
    text << start;
  }
  return text.str();
}

std::string trialListPath(const std::string& outputPath, const std::string& conditionName) {
  std::string base = outputPath;
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".ctc") == 0)
    base.resize(base.size() - 4);
  std::string safe;
  for (const char c : conditionName) {
    const bool unsafe = c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32 ||
                        (c == '.' && !safe.empty() && safe.back() == '.');
    safe += unsafe ? '_' : c;
  }
  const std::size_t fixed = base.size() + 1 + 4;
  if (fixed >= kMaxOutputPath)
    safe.clear();
  else if (safe.size() > kMaxOutputPath - fixed)
    safe.resize(kMaxOutputPath - fixed);
  return base + "_" + safe + ".trl";
}

std::string trialListText(const int* starts, int count, int timeUnit, float fs, const std::string& name) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += trialTimeText(starts[i], timeUnit, fs) + " " + name + "\n";
  return text;
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& error) {
  return safefile::writeFile(path, text.data(), text.size(), error);
}

// Copies every byte of input to a new file beside output, renamed over it once complete.
bool copyFile(const std::string& input, const std::string& output, std::string& error) {
  std::FILE* in = std::fopen(input.c_str(), "rb");
  if (in == nullptr) {
    error = "cannot open '" + input + "'";
    return false;
  }
  safefile::PendingFile out;
  bool ok = out.create(output, error);
  std::vector<char> buffer(1 << 20);
  uint64_t offset = 0;
  while (ok) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n > 0 && !out.writeAt(offset, buffer.data(), n)) {
      error = "cannot write '" + out.temporaryPath() + "'";
      ok = false;
    }
    offset += n;
    if (n < buffer.size()) {
      if (std::ferror(in) != 0) {
        error = "cannot read '" + input + "'";
        ok = false;
      }
      break;
    }
  }
  std::fclose(in);
  return ok && out.commit(error);
}

} // namespace basisclean

// The run's arithmetic on names, times and samples, and the trial-list file.
#include "plugins/basisclean/trials.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "safefile/reading.h"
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

namespace {

// A start of a protocol that is not in samples, in microseconds (exact in double).
double microseconds(int start, int timeUnit) {
  return timeUnit == kTimeUnitMilliseconds ? static_cast<double>(start) * 1000.0 : static_cast<double>(start);
}

} // namespace

int triggerSample(int start, int timeUnit, float fs) {
  if (timeUnit == kTimeUnitSamples)
    return start;
  const double sample = std::floor((microseconds(start, timeUnit) + 0.5) * static_cast<double>(fs) / 1e6);
  if (!(sample > static_cast<double>(INT_MIN)))
    return INT_MIN;
  if (!(sample < static_cast<double>(INT_MAX)))
    return INT_MAX;
  return static_cast<int>(sample);
}

std::string trialTimeText(int start, int timeUnit, float fs) {
  std::ostringstream text;
  if (timeUnit == kTimeUnitSamples) {
    text << static_cast<float>((static_cast<double>(start) - 1.0) * 1000000.0 / static_cast<double>(fs));
  } else {
    text << static_cast<long long>(microseconds(start, timeUnit));
  }
  return text.str();
}

std::size_t fileNameLimit(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

std::string trialListPath(const std::string& outputPath, const std::string& conditionName,
                          std::size_t nameLimit) {
  std::string base = outputPath;
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".ctc") == 0)
    base.resize(base.size() - 4);
  std::string safe;
  for (const char c : conditionName) {
    const bool unsafe = c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32 ||
                        (c == '.' && !safe.empty() && safe.back() == '.');
    safe += unsafe ? '_' : c;
  }
  // The name is written through a temporary file whose name is longer by the save's suffix.
  const std::size_t slash = base.rfind('/');
  const std::size_t baseName = slash == std::string::npos ? base.size() : base.size() - slash - 1;
  const std::size_t fixedName = baseName + 1 + 4 + safefile::kTemporarySuffixLength;
  const std::size_t fixed = base.size() + 1 + 4;
  if (fixedName > nameLimit || fixed > kMaxOutputPath)
    return {};
  std::size_t room = std::min(nameLimit - fixedName, kMaxOutputPath - fixed);
  if (safe.size() > room) {
    // Never cut a character of UTF-8 in two: back off over its continuation bytes.
    while (room > 0 && (static_cast<unsigned char>(safe[room]) & 0xC0) == 0x80)
      --room;
    safe.resize(room);
  }
  return base + "_" + safe + ".trl";
}

std::string trialListText(const int* starts, int count, int timeUnit, float fs, const std::string& name) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += trialTimeText(starts[i], timeUnit, fs) + " " + name + "\n";
  return text;
}

bool copyFile(const std::string& input, const std::string& output, std::string& error) {
  safefile::PendingFile out;
  return copyToPending(input, output, out, error) && out.commit(error);
}

bool copyToPending(const std::string& input, const std::string& output, safefile::PendingFile& out,
                   std::string& error) {
  // A pipe at the name would hold the open, and a device would be copied without end.
  safefile::ReadStatus status = safefile::ReadStatus::Ok;
  std::FILE* in = safefile::openRegularFileStream(input, &status);
  if (in == nullptr) {
    error = status == safefile::ReadStatus::NotRegular ? "'" + input + "' is not a regular file"
                                                       : "cannot open '" + input + "'";
    return false;
  }
  // The file as it was when opened: a recording still being written would otherwise be copied
  // for as long as its writer goes on.
  struct stat opened {};
  if (::fstat(::fileno(in), &opened) != 0) {
    error = "cannot read '" + input + "'";
    std::fclose(in);
    return false;
  }
  const auto size = static_cast<uint64_t>(opened.st_size);
  bool ok = out.create(output, error);
  std::vector<char> buffer(1 << 20);
  uint64_t offset = 0;
  while (ok) {
    const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), size - offset));
    const std::size_t n = wanted == 0 ? 0 : std::fread(buffer.data(), 1, wanted, in);
    if (n > 0 && !out.writeAt(offset, buffer.data(), n)) {
      error = "cannot write '" + out.temporaryPath() + "'";
      ok = false;
    }
    offset += n;
    if (n < wanted || offset == size) {
      if (std::ferror(in) != 0) {
        error = "cannot read '" + input + "'";
        ok = false;
      }
      break;
    }
  }
  std::fclose(in);
  if (!ok)
    out.discard();
  return ok;
}

} // namespace basisclean

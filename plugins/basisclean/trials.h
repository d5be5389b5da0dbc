// The run's arithmetic on names, times and samples: the copy's name, the epoch window, the trigger
// samples of a condition's intervals and its trial list.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "safefile/safefile.h"

namespace basisclean {

// Longest output path the run builds (its buffer holds 512 bytes).
constexpr std::size_t kMaxOutputPath = 511;

// The input path without its last four characters, then "_OBS.ctc"; empty when the input has
// fewer than four characters or the result would exceed kMaxOutputPath.
std::string outputPathFor(const std::string& input);

// Samples of a window of ms milliseconds: float(ms) * fs / 1000 in single precision, truncated.
// False when the value is not a count of samples (negative, not finite, beyond int).
bool windowSamples(int ms, float fs, int& samples);

// Protocol time units as the host reports them.
constexpr int kTimeUnitSamples = 1;      // sample positions
constexpr int kTimeUnitMilliseconds = 2; // every other unit counts microseconds

// The sample a trial is anchored at. TimeUnit 1: the start is the sample. TimeUnit 2: the start is
// in milliseconds; any other: in microseconds. A time t in microseconds lands on
// (t + 0.5 us) * fs in double, rounded down, so that a start lying exactly on a sample never lands
// one early; values beyond int are clamped (their epochs lie outside).
int triggerSample(int start, int timeUnit, float fs);

// The time of a trial in the trial list, in microseconds from the first sample.
std::string trialTimeText(int start, int timeUnit, float fs);

// Longest file name (without its folder) that the file system at path's folder takes.
std::size_t fileNameLimit(const std::string& path);

// "<output path without .ctc>_<condition name made safe>.trl": separators, "..", control
// characters and ':' become '_', and the name is cut (at a character boundary of UTF-8) so that
// the file name, with the suffix of the temporary file it is written through, stays within
// nameLimit bytes and the whole path within kMaxOutputPath. Empty when even an empty name does not
// fit.
std::string trialListPath(const std::string& outputPath, const std::string& conditionName,
                          std::size_t nameLimit);

// The trial list's text: one line per interval, "<time> <name>".
std::string trialListText(const int* starts, int count, int timeUnit, float fs, const std::string& name);

// Copies every byte input held when it was opened to a new file beside output, renamed over it
// once complete; false with error (output then untouched) when the input cannot be read whole or
// the copy not written.
bool copyFile(const std::string& input, const std::string& output, std::string& error);

// Copies every byte input held when it was opened (what a writer appends later is left out) into
// a new temporary file beside output, which stays pending (the caller commits it over output, or
// it is removed); false with error, and nothing left, when the input is not a regular file, cannot
// be read whole or the copy not written.
bool copyToPending(const std::string& input, const std::string& output, safefile::PendingFile& copy,
                   std::string& error);

} // namespace basisclean

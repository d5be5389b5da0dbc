// The run's arithmetic on names, times and samples: the copy's name, the epoch window, the trigger
// samples of a condition's intervals and its trial list.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace basisclean {

// Longest output path the run builds (its buffer holds 512 bytes).
constexpr std::size_t kMaxOutputPath = 511;

// The input path without its last four characters, then "_OBS.ctc"; empty when the input has
// fewer than four characters or the result would exceed kMaxOutputPath.
std::string outputPathFor(const std::string& input);

// Samples of a window of ms milliseconds: float(ms) * fs / 1000 in single precision, truncated.
// False when the value is not a count of samples (negative, not finite, beyond int).
bool windowSamples(int ms, float fs, int& samples);

// The sample a trial is anchored at. TimeUnit 1: the start is the sample. Otherwise the start is
// in microseconds: (start + 0.5 us) * fs in double, rounded down, so that a start lying exactly on
// a sample never lands one early; values beyond int are clamped (their epochs lie outside).
int triggerSample(int start, int timeUnit, float fs);

// The time of a trial in the trial list, in microseconds from the first sample.
std::string trialTimeText(int start, int timeUnit, float fs);

// "<output path without .ctc>_<condition name made safe>.trl": separators, "..", control
// characters and ':' become '_', and the name is cut so the whole stays within kMaxOutputPath.
std::string trialListPath(const std::string& outputPath, const std::string& conditionName);

// The trial list's text: one line per interval, "<time> <name>".
std::string trialListText(const int* starts, int count, int timeUnit, float fs, const std::string& name);

// Copies every byte of input to a new file beside output, renamed over it once complete; false with
// error (output then untouched) when the input cannot be read whole or the copy not written.
bool copyFile(const std::string& input, const std::string& output, std::string& error);

// Writes text beside path and renames it over it; false with error when that fails.
bool writeTextFile(const std::string& path, const std::string& text, std::string& error);

} // namespace basisclean

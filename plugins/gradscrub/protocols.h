// Trigger protocols: the in-memory protocol of condition slots, the PRT reader and the PRT text
// that the converter writes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gradscrub {

enum ProtocolTimeUnit : int { kMicroseconds = 0, kMilliseconds = 1, kVolumes = 2 };

constexpr int kProtocolSlots = 256;
constexpr int kDefaultIntervalCapacity = 2048;
// Written condition names fit a 128-byte text with its NUL.
constexpr std::size_t kMaxWrittenNameLength = 127;

struct ProtocolCondition {
  std::string name;
  int16_t red = 0, green = 0, blue = 0;
  std::size_t capacity = 0;
  std::vector<double> starts; // microseconds from the first source sample once loaded
  std::vector<double> ends;
};

// Slot 0 is a placeholder with an empty name; real conditions occupy slots 1 .. slots - 1.
class TriggerProtocol {
public:
  TriggerProtocol(std::string suffix, int timeUnit) : suffix_(std::move(suffix)), timeUnit_(timeUnit) {}

  const std::string& suffix() const { return suffix_; }
  int timeUnit() const { return timeUnit_; }
  int conditionCount() const { return static_cast<int>(slots_.size()); }
  const ProtocolCondition& condition(int slot) const { return slots_[static_cast<std::size_t>(slot)]; }
  ProtocolCondition& condition(int slot) { return slots_[static_cast<std::size_t>(slot)]; }

  void resetConditions();
  // Makes the named condition current, inserting it in byte order of the names when new; with
  // all 256 slots in use there is no current condition. capacity -1 stands for 2048; a red of -1
  // leaves the colour unset.
  void addCondition(const std::string& name, int capacity, int red, int green, int blue);
  // Appends to the current condition; false (nothing stored) without one or when it is full.
  bool addInterval(double start, double end);

  // Reads the PRT text: the unit after "ResolutionOfTime", "NrOfConditions" and, per condition,
  // its name line, interval count, start and end pairs and three colour values, holding the
  // numbers as the file gives them. False with a one-line reason when a key, a number or a line
  // is missing, a number overflows, or the counts exceed the slots or what the text can hold.
  bool parse(const std::string& text, const std::string& suffix, std::string& error);
  // Brings the intervals of a millisecond or volume protocol to microseconds; volumes are sample
  // numbers at samplingRate.
  void convertToMicroseconds(double samplingRate);
  // Clips every interval to [start, end] microseconds and shifts it by -start; intervals that
  // end up empty, and conditions left without intervals, are removed.
  void clip(double start, double end);
  // The PRT text: CR LF line ends, an empty first line, no line break after the last line;
  // intervals converted from microseconds to the protocol's unit (volumes: samples at outputRate).
  std::string format(const std::string& experiment, double outputRate) const;

private:
  std::string suffix_;
  int timeUnit_;
  std::vector<ProtocolCondition> slots_;
  int current_ = -1;
};

// A condition name as written: "Code" kept, leading blanks of the rest dropped, blanks as "_",
// cut to kMaxWrittenNameLength characters.
std::string writtenConditionName(const std::string& name);

// The protocol base path: the path cut at its last "."; a path without one is taken whole.
std::string protocolBaseName(const std::string& path);

} // namespace gradscrub

// Trigger protocols and their PRT text.
#include "plugins/gradscrub/protocols.h"

#include <cstring>

#include "frame/text.h"

namespace gradscrub {

// Leaves only the placeholder slot 0 and no current condition, so addInterval fails until
// addCondition picks one.
void TriggerProtocol::resetConditions() {
  slots_.assign(1, ProtocolCondition{});
  current_ = -1;
}

void TriggerProtocol::addCondition(const std::string& name, int capacity, int red, int green, int blue) {
  // An existing name is only made current again; its capacity and colour stay as they were,
  // whatever is passed.
  for (int slot = 0; slot < conditionCount(); ++slot) {
    if (slots_[static_cast<std::size_t>(slot)].name == name) {
      current_ = slot;
      return;
    }
  }
  // The count includes the placeholder, so at most 255 real conditions fit.
  if (conditionCount() >= kProtocolSlots) {
    current_ = -1;
    return;
  }
  std::size_t place = slots_.size();
  // Walks back past greater names; slot 0's empty name never compares greater, so a new condition
  // lands at slot 1 or later. Example: with "A" and "C" in slots 1 and 2, "B" stops at place 2 and
  // is inserted there.
  while (place > 0 && slots_[place - 1].name.compare(name) > 0)
    --place;
  ProtocolCondition added;
  added.name = name;
  // Any negative capacity takes the default, not only -1.
  added.capacity = capacity < 0 ? kDefaultIntervalCapacity : static_cast<std::size_t>(capacity);
  // With red -1 the colour stays 0 0 0 and green and blue are ignored.
  if (red != -1) {
    added.red = static_cast<int16_t>(red);
    added.green = static_cast<int16_t>(green);
    added.blue = static_cast<int16_t>(blue);
  }
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(place), std::move(added));
  current_ = static_cast<int>(place);
}

bool TriggerProtocol::addInterval(double start, double end) {
  if (current_ < 0)
    return false;
  ProtocolCondition& c = slots_[static_cast<std::size_t>(current_)];
  // starts and ends grow together, so their common size is the count checked against capacity.
  if (c.starts.size() >= c.capacity)
    return false;
  c.starts.push_back(start);
  c.ends.push_back(end);
  return true;
}

namespace {

// The reading position over the text and its scans; every scan stops at the end of the text.
class Scanner {
public:
  explicit Scanner(const std::string& text) : text_(text) {}

  // Searches from the position and leaves it unchanged when the key is absent, so later searches
  // still start from there.
  bool find(const char* key) {
    const std::size_t at = text_.find(key, pos_);
    if (at == std::string::npos)
      return false;
    pos_ = at + std::strlen(key);
    return true;
  }
  void skipAny(const char* chars) {
    // strchr also matches the terminating NUL of chars, so a NUL character in the text is excluded
    // explicitly.
    while (pos_ < text_.size() && std::strchr(chars, text_[pos_]) != nullptr && text_[pos_] != '\0')
      ++pos_;
  }
  bool startsWith(const char* prefix, std::size_t n) const { return text_.compare(pos_, n, prefix, n) == 0; }
  // The next integer: everything up to a digit or sign skipped, an optional sign, the digits.
  bool integer(int64_t& value, std::string& error) {
    while (pos_ < text_.size() && !isDigit(text_[pos_]) && text_[pos_] != '+' && text_[pos_] != '-')
      ++pos_;
    if (pos_ == text_.size()) {
      error = "a number is missing";
      return false;
    }
    const bool negative = text_[pos_] == '-';
    // A sign is consumed; a sign with no digits after it reads as 0.
    if (!isDigit(text_[pos_]))
      ++pos_;
    int64_t v = 0;
    while (pos_ < text_.size() && isDigit(text_[pos_])) {
      // The magnitude is accumulated as a positive value, so a number whose magnitude exceeds
      // INT64_MAX fails even when negative.
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, text_[pos_] - '0', &v)) {
        error = "a number is too large";
        return false;
      }
      ++pos_;
    }
    value = negative ? -v : v;
    return true;
  }
  // The text up to the next CR or LF, after the line ends at the position.
  bool line(std::string& out) {
    // Skipping line ends first passes over blank lines; any text left on the current line after
    // the last number read is returned as the line.
    skipAny("\r\n");
    if (pos_ == text_.size())
      return false;
    const std::size_t end = text_.find_first_of("\r\n", pos_);
    const std::size_t stop = end == std::string::npos ? text_.size() : end;
    out = text_.substr(pos_, stop - pos_);
    pos_ = stop;
    return true;
  }
  std::size_t left() const { return text_.size() - pos_; }

private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  const std::string& text_;
  std::size_t pos_ = 0;
};

bool failParse(std::string& error, const std::string& why) {
  error = why;
  return false;
}

} // namespace

bool TriggerProtocol::parse(const std::string& text, const std::string& suffix, std::string& error) {
  Scanner s(text);
  // The unit stays microseconds when the key is absent or names none of the three units; only four
  // characters are compared, so "Volu" is enough for volumes.
  int unit = kMicroseconds;
  if (s.find("ResolutionOfTime")) {
    s.skipAny(": \t");
    if (s.startsWith("usec", 4))
      unit = kMicroseconds;
    else if (s.startsWith("msec", 4))
      unit = kMilliseconds;
    else if (s.startsWith("Volumes", 4))
      unit = kVolumes;
  }
  // When ResolutionOfTime was found, this search starts after it, so NrOfConditions must follow it
  // in the text.
  if (!s.find("NrOfConditions"))
    return failParse(error, "NrOfConditions is missing");
  int64_t conditions;
  if (!s.integer(conditions, error))
    return false;
  // Slot 0 is the placeholder, so up to 255 conditions are accepted.
  if (conditions < 0 || conditions >= kProtocolSlots)
    return failParse(error, "NrOfConditions is out of range");
  // Conditions are built in a local vector and the members change only at the end, so a failed
  // parse leaves the protocol as it was.
  std::vector<ProtocolCondition> slots(1);
  for (int64_t c = 1; c <= conditions; ++c) {
    ProtocolCondition condition;
    if (!s.line(condition.name))
      return failParse(error, "a condition name is missing");
    int64_t count;
    if (!s.integer(count, error))
      return false;
    // Each number takes at least one character and one separator.
    if (count < 0 || static_cast<uint64_t>(count) > s.left() / 4 + 1)
      return failParse(error, "an interval count is out of range");
    // Capacity equals the parsed count, so addInterval cannot append to a parsed condition.
    condition.capacity = static_cast<std::size_t>(count);
    condition.starts.reserve(condition.capacity);
    condition.ends.reserve(condition.capacity);
    for (int64_t j = 0; j < count; ++j) {
      int64_t start, end;
      if (!s.integer(start, error) || !s.integer(end, error))
        return false;
      // Values stay in the file's unit until convertToMicroseconds.
      condition.starts.push_back(static_cast<double>(start));
      condition.ends.push_back(static_cast<double>(end));
    }
    int64_t rgb[3];
    for (int64_t& v : rgb)
      if (!s.integer(v, error))
        return false;
    condition.red = static_cast<int16_t>(rgb[0]);
    condition.green = static_cast<int16_t>(rgb[1]);
    condition.blue = static_cast<int16_t>(rgb[2]);
    // Parsed conditions keep the file's order after the placeholder.
    slots.push_back(std::move(condition));
  }
  suffix_ = suffix;
  timeUnit_ = unit;
  slots_ = std::move(slots);
  current_ = -1;
  return true;
}

// timeUnit_ is left as it is, so format later converts back to the same unit.
void TriggerProtocol::convertToMicroseconds(double samplingRate) {
  // Example: volumes at 500 Hz give 2000 microseconds per sample number.
  double factor = 1.0;
  if (timeUnit_ == kMilliseconds)
    factor = 1000.0;
  else if (timeUnit_ == kVolumes)
    factor = 1e6 / samplingRate;
  if (factor == 1.0)
    return;
  for (ProtocolCondition& c : slots_) {
    for (double& v : c.starts)
      v *= factor;
    for (double& v : c.ends)
      v *= factor;
  }
}

void TriggerProtocol::clip(double start, double end) {
  // Starts at 1 to skip the placeholder; c advances only when the condition stays, since erasing
  // moves the next one into c.
  std::size_t c = 1;
  while (c < slots_.size()) {
    ProtocolCondition& condition = slots_[c];
    std::size_t kept = 0;
    for (std::size_t j = 0; j < condition.starts.size(); ++j) {
      // Example with start 1000 and end 5000: [500, 2000] becomes [0, 1000]; [6000, 7000] gives s
      // 5000 and e 4000 and is dropped; an interval of zero length is kept.
      double s = condition.starts[j] > start ? condition.starts[j] : start;
      double e = condition.ends[j] < end ? condition.ends[j] : end;
      s -= start;
      e -= start;
      if (s > e)
        continue;
      // Kept intervals are packed to the front in order, then both vectors are cut to kept.
      condition.starts[kept] = s;
      condition.ends[kept] = e;
      ++kept;
    }
    condition.starts.resize(kept);
    condition.ends.resize(kept);
    if (kept == 0)
      slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(c));
    else
      ++c;
  }
}

std::string writtenConditionName(const std::string& name) {
  std::string written;
  std::size_t from = 0;
  // Example: "Code 12 a" becomes "Code12_a" and "  x y" becomes "x_y".
  if (name.compare(0, 4, "Code") == 0) {
    written = "Code";
    from = 4;
  }
  while (from < name.size() && name[from] == ' ')
    ++from;
  for (std::size_t i = from; i < name.size(); ++i)
    written += name[i] == ' ' ? '_' : name[i];
  if (written.size() > kMaxWrittenNameLength)
    written.resize(kMaxWrittenNameLength);
  return written;
}

std::string TriggerProtocol::format(const std::string& experiment, double outputRate) const {
  static const char* const kUnits[] = {"usec", "msec", "Volumes"};
  // A unit outside the three is written as usec, and its factor stays 1.
  const char* unit = kUnits[timeUnit_ >= kMicroseconds && timeUnit_ <= kVolumes ? timeUnit_ : 0];
  // The factors invert convertToMicroseconds: at an output rate of 250 Hz, 4000 microseconds in a
  // volume protocol are written as 1.
  double factor = 1.0;
  if (timeUnit_ == kMilliseconds)
    factor = 0.001;
  else if (timeUnit_ == kVolumes)
    factor = outputRate * 1e-6;
  // The placeholder is not counted.
  const int written = conditionCount() > 0 ? conditionCount() - 1 : 0;
  std::string text;
  text += "\r\nFileVersion:        2\r\n\r\n";
  text += std::string("ResolutionOfTime:   ") + unit + "\r\n\r\n";
  text += "Experiment:         " + experiment + "\r\n\r\n";
  text += "BackgroundColor:    0 0 0\r\n"
          "TextColor:          255 255 255\r\n"
          "TimeCourseColor:    192 192 192\r\n"
          "TimeCourseThick:    2\r\n"
          "ReferenceFuncColor: 0 0 80\r\n"
          "ReferenceFuncThick: 2\r\n\r\n";
  text += frame::formatText("NrOfConditions:     %d", written);
  for (int c = 1; c < conditionCount(); ++c) {
    const ProtocolCondition& condition = slots_[static_cast<std::size_t>(c)];
    text += "\r\n\r\n" + writtenConditionName(condition.name) + "\r\n";
    text += frame::formatText("%d", static_cast<int>(condition.starts.size()));
    for (std::size_t j = 0; j < condition.starts.size(); ++j)
      text += frame::formatText("\r\n%10.0f%14.0f", condition.starts[j] * factor, condition.ends[j] * factor);
    text +=
        frame::formatText("\r\nColor:              %d %d %d", condition.red, condition.green, condition.blue);
  }
  return text;
}

std::string protocolBaseName(const std::string& path) {
  // Example: "run.prt" gives "run".
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

} // namespace gradscrub

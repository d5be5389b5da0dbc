// Stimulation protocol (PRT) text files.
#include "formats/prt.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "formats/bytes.h"

namespace formats {

namespace {

// Stores the message behind a "PRT: " prefix and returns false, so each failure path can end in a
// single return.
bool fail(std::string& error, const std::string& what) {
  error = "PRT: " + what;
  return false;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// A reading position over the whole text; every scan stops at its end.
class Scanner {
public:
  explicit Scanner(const std::string& text) : text_(text) {}

  // Searches from the current position, not from the start. On a match the position moves just
  // past the key; on a miss it stays put, so the next search begins where this one began.
  bool find(const std::string& key) {
    const size_t at = text_.find(key, pos_);
    if (at == std::string::npos)
      return false;
    pos_ = at + key.size();
    return true;
  }

  // The next signed decimal integer: characters that cannot start one are skipped.
  bool nextInteger(int64_t& value) {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // A sign counts only when a digit follows it. In "x- 5" the '-' is skipped and 5 is read,
      // while "a-5" gives -5.
      const bool sign = (c == '+' || c == '-') && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]);
      if (isDigit(c) || sign)
        break;
      ++pos_;
    }
    if (pos_ >= text_.size())
      return false;
    const bool negative = text_[pos_] == '-';
    if (text_[pos_] == '+' || text_[pos_] == '-')
      ++pos_;
    // Digits accumulate unsigned, and the read fails once the magnitude passes the int64 maximum;
    // the position is then left inside the digits.
    uint64_t magnitude = 0;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; pos_ < text_.size() && isDigit(text_[pos_]); ++pos_) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(text_[pos_] - '0');
      if (magnitude > limit)
        return false;
    }
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }

  // Reads a 64-bit integer and accepts it only within the int32 range, so "Color: 300 0 -70000"
  // fails at the third value.
  bool nextInt32(int32_t& value) {
    int64_t v = 0;
    if (!nextInteger(v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max()) {
      return false;
    }
    value = static_cast<int32_t>(v);
    return true;
  }

  // The next line that holds more than blanks, without its trailing blanks; the rest of the
  // current line counts as a line of its own.
  bool nextTextLine(std::string& line) {
    while (pos_ < text_.size()) {
      size_t end = pos_;
      while (end < text_.size() && !isLineEnd(text_[end]))
        ++end;
      size_t last = end;
      while (last > pos_ && isBlank(text_[last - 1]))
        --last;
      const size_t start = pos_;
      // The position moves past the line and every line end after it, so CR LF pairs and empty
      // lines are consumed here. A blank-only line is passed over and the loop tries the next one.
      // For example, after the count is read from "NrOfConditions: 2\r\n\r\nRest\r\n", the empty
      // remainder is skipped and "Rest" is returned.
      pos_ = end;
      while (pos_ < text_.size() && isLineEnd(text_[pos_]))
        ++pos_;
      if (last > start) {
        line = text_.substr(start, last - start);
        return true;
      }
    }
    return false;
  }

  // The rest of the line after blanks and the given separators.
  std::string restOfLine() {
    // Skipping ':' as well gives just "msec" whether or not the key that was searched for included
    // its colon. The position stops at the line end, not after it.
    while (pos_ < text_.size() && (isBlank(text_[pos_]) || text_[pos_] == ':'))
      ++pos_;
    size_t end = pos_;
    while (end < text_.size() && !isLineEnd(text_[end]))
      ++end;
    size_t last = end;
    while (last > pos_ && isBlank(text_[last - 1]))
      --last;
    std::string value = text_.substr(pos_, last - pos_);
    pos_ = end;
    return value;
  }

  void rewind() { pos_ = 0; }

private:
  // A reference, so the Scanner must not outlive the string it was built on.
  const std::string& text_;
  size_t pos_ = 0;
};

// Only the first four characters decide, so "Volumes" and "Volu" both give Volumes; any other
// word, an empty one included, falls back to Microseconds.
PrtTimeUnit unitOf(const std::string& word) {
  const struct {
    const char* prefix;
    PrtTimeUnit unit;
  } units[] = {{"usec", PrtTimeUnit::Microseconds},
               {"msec", PrtTimeUnit::Milliseconds},
               {"Volu", PrtTimeUnit::Volumes}};
  for (const auto& u : units) {
    if (word.compare(0, 4, u.prefix) == 0)
      return u.unit;
  }
  return PrtTimeUnit::Microseconds;
}

// These are the words formatPrt writes, and unitOf maps each one back to the same unit.
const char* unitName(PrtTimeUnit unit) {
  switch (unit) {
  case PrtTimeUnit::Milliseconds:
    return "msec";
  case PrtTimeUnit::Volumes:
    return "Volumes";
  default:
    return "usec";
  }
}

// Reads through the same Scanner, so each field is taken from wherever the previous one stopped;
// bounds and colour need not sit on particular lines. Each interval adds one element to both
// starts and ends, so their sizes stay equal.
bool readCondition(Scanner& in, PrtCondition& c, size_t index, std::string& error) {
  // index is 0-based, but messages number conditions from 1, e.g. "condition 1: missing name".
  const std::string where = "condition " + std::to_string(index + 1) + ": ";
  int64_t count = 0;
  if (!in.nextTextLine(c.name))
    return fail(error, where + "missing name");
  if (!in.nextInteger(count) || count < 0)
    return fail(error, where + "missing or negative interval count");
  for (int64_t i = 0; i < count; ++i) {
    int64_t start = 0, end = 0;
    if (!in.nextInteger(start) || !in.nextInteger(end))
      return fail(error, where + "missing interval bound");
    c.starts.push_back(start);
    c.ends.push_back(end);
  }
  // Words such as "Color:" before the numbers are skipped by nextInteger.
  if (!in.nextInt32(c.red) || !in.nextInt32(c.green) || !in.nextInt32(c.blue)) {
    return fail(error, where + "missing colour");
  }
  return true;
}

bool hasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

} // namespace

// Builds into a local PrtFile and assigns out only on success, so a failed parse leaves out
// untouched.
bool parsePrt(const std::string& text, PrtFile& out, std::string& error) {
  PrtFile prt;
  Scanner in(text);
  if (in.find("Experiment:"))
    prt.experiment = in.restOfLine();
  // Rewinding lets the time unit be found whether it comes before or after the experiment line.
  in.rewind();
  if (in.find("ResolutionOfTime"))
    prt.timeUnit = unitOf(in.restOfLine());
  // This search continues from the end of the ResolutionOfTime line, or from the start when that
  // key is missing.
  if (!in.find("NrOfConditions"))
    return fail(error, "no NrOfConditions key");
  int64_t count = 0;
  if (!in.nextInteger(count))
    return fail(error, "no condition count");
  for (int64_t c = 0; c < count; ++c) {
    PrtCondition condition;
    if (!readCondition(in, condition, static_cast<size_t>(c), error))
      return false;
    prt.conditions.push_back(std::move(condition));
  }
  out = std::move(prt);
  return true;
}

bool readPrt(const std::string& path, PrtFile& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes, error))
    return false;
  // Errors from readWholeFile pass through as they are; only parse errors gain the quoted path.
  if (!parsePrt(std::string(bytes.begin(), bytes.end()), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

bool formatPrt(const PrtFile& prt, std::string& text, std::string& error) {
  // restOfLine stops at the first line end, so an experiment name holding a line break would not
  // read back whole.
  if (hasLineBreak(prt.experiment))
    return fail(error, "experiment name holds a line break");
  std::string t;
  char line[128];
  t += "\r\nFileVersion:        2\r\n\r\n";
  t += std::string("ResolutionOfTime:   ") + unitName(prt.timeUnit) + "\r\n\r\n";
  t += "Experiment:         " + prt.experiment + "\r\n\r\n";
  t += "BackgroundColor:    0 0 0\r\n";
  t += "TextColor:          255 255 255\r\n";
  t += "TimeCourseColor:    192 192 192\r\n";
  t += "TimeCourseThick:    2\r\n";
  t += "ReferenceFuncColor: 0 0 80\r\n";
  t += "ReferenceFuncThick: 2\r\n\r\n";
  // The count line gets no ending here, because each condition opens with "\r\n\r\n".
  std::snprintf(line, sizeof line, "NrOfConditions:     %zu", prt.conditions.size());
  t += line;
  for (const auto& c : prt.conditions) {
    // nextTextLine passes over blank-only lines, so an empty name would shift every later field
    // when the file is read back.
    if (hasLineBreak(c.name) || c.name.find_first_not_of(" \t") == std::string::npos) {
      return fail(error, "condition name is empty or holds a line break");
    }
    if (c.starts.size() != c.ends.size())
      return fail(error, "condition '" + c.name + "' has unpaired bounds");
    t += "\r\n\r\n" + c.name + "\r\n" + std::to_string(c.starts.size());
    for (size_t i = 0; i < c.starts.size(); ++i) {
      // The widths 10 and 14 right-align the bounds. An int64 takes at most 20 characters, so the
      // line always fits in 128 bytes.
      std::snprintf(line, sizeof line, "\r\n%10" PRId64 "%14" PRId64, c.starts[i], c.ends[i]);
      t += line;
    }
    std::snprintf(line, sizeof line, "\r\nColor:              %d %d %d", c.red, c.green, c.blue);
    t += line;
  }
  text = std::move(t);
  return true;
}

// Formatting errors gain the path; errors from writeWholeFile are returned as it gives them.
bool writePrt(const std::string& path, const PrtFile& prt, std::string& error) {
  std::string text;
  if (!formatPrt(prt, text, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return writeWholeFile(path, text, error);
}

} // namespace formats

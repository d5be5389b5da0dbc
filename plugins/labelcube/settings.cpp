// The settings file's text format, its writer and its key-by-key reader.
#include "plugins/labelcube/settings.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "formats/bytes.h"
#include "frame/text.h"

namespace labelcube {

namespace {

// A settings file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kLargestFile = 1 << 20;
// The sequence word is compared, never stored whole.
constexpr std::size_t kLongestWord = 15;

// The stream's default number form: six significant digits, the shorter of fixed and exponent.
std::string number(float value) {
  // %g on the widened value gives 2500 as "2500", 0.95f as "0.95" because six digits round away
  // the float's error, and 1234567 as "1.23457e+06", which strtof reads back.
  return frame::formatText("%g", static_cast<double>(value));
}

// The number after label at the start of line; none when the line has another key or no number.
std::optional<float> valueAfter(const std::string& line, const char* label) {
  // The label must be a prefix of the line; a line shorter than the label fails the compare and
  // gives no value.
  const std::size_t length = std::strlen(label);
  if (line.compare(0, length, label) != 0) {
    return std::nullopt;
  }
  const char* start = line.c_str() + length;
  char* end = nullptr;
  // strtof skips leading blanks and stops at the first character that cannot continue a number, so
  // "T2s_gm=44.2 ms" gives 44.2 and ignores the unit.
  const float value = std::strtof(start, &end);
  // When no character is consumed there is no number, as in "TR  : n/a", and the key counts as
  // absent rather than zero.
  if (end == start) {
    return std::nullopt;
  }
  return value;
}

// The first word after "Sequence Type  : ", at most kLongestWord characters of it.
std::optional<std::string> sequenceWord(const std::string& line) {
  static const std::string label = "Sequence Type  : ";
  if (line.compare(0, label.size(), label) != 0) {
    return std::nullopt;
  }
  // Blanks after the label are skipped; a label followed only by blanks gives no word.
  std::size_t begin = line.find_first_not_of(" \t", label.size());
  if (begin == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t end = line.find_first_of(" \t", begin);
  const std::size_t length = (end == std::string::npos ? line.size() : end) - begin;
  // Any cut keeps at least four characters, so the word's order against "PASL" stays the same, and
  // that is the only comparison the reader makes; "CASL" passes through whole.
  return line.substr(begin, length < kLongestWord ? length : kLongestWord);
}

// A later line of the same key overwrites an earlier value, and a line that fails to parse leaves
// the earlier value in place.
void setIfFound(std::optional<float>& target, const std::optional<float>& value) {
  if (value) {
    target = value;
  }
}

// Lines are split at '\n' and one trailing '\r' is dropped, so both line ends read alike; a final
// '\n' adds no empty line, and empty text gives no lines at all.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

} // namespace

AslSettings settingsOf(const std::string& calibration, const FlowModel& model) {
  AslSettings settings;
  settings.calibration = calibration;
  // Each model value is cast to float, the precision in which the file is written and read.
  settings.tr = static_cast<float>(model.tr);
  settings.te = static_cast<float>(model.te);
  settings.ti1 = static_cast<float>(model.ti1);
  settings.ti2 = static_cast<float>(model.ti2);
  settings.alpha = static_cast<float>(model.alpha);
  settings.lambdaGm = static_cast<float>(model.lambdaGm);
  settings.t2sGm = static_cast<float>(model.t2sGm);
  settings.t1Gm = static_cast<float>(model.t1Gm);
  settings.t1a = static_cast<float>(model.t1a);
  settings.pasl = model.pasl;
  settings.casl = model.casl;
  return settings;
}

std::string formatSettings(const AslSettings& s, const std::string& asctimeText) {
  // asctime text already ends in '\n', so one is added only when the given text lacks it; an empty
  // time text still yields its own line, followed by the blank line.
  std::string text = "Local time and date of calculation: " + asctimeText;
  if (text.empty() || text.back() != '\n') {
    text += '\n';
  }
  // The blank line and the calibration line become the file's second and third lines, which
  // parseSettings scans for keys but does not log.
  text += "\n";
  text += "ASL Calibration File  : " + s.calibration + "\n";
  text += "TR  : " + number(s.tr) + "\n";
  text += "TE  : " + number(s.te) + "\n";
  // When both flags are set, both blocks are written and the CASL lines repeat the same ti1 and
  // ti2, so the reader ends with those values either way.
  if (s.pasl != 0) {
    text += "Sequence Type  : PASL\n";
    text += "TI1  : " + number(s.ti1) + "\n";
    text += "TI2  : " + number(s.ti2) + "\n";
  }
  if (s.casl != 0) {
    text += "Sequence Type  : CASL\n";
    text += "tag width  : " + number(s.ti1) + "\n";
    text += "tag delay  : " + number(s.ti2) + "\n";
  }
  text += "alpha=" + number(s.alpha) + "\n";
  text += "lambda_gm=" + number(s.lambdaGm) + "\n";
  // lambda_wm and T2s_wm are written as fixed numbers, and parseSettings reads neither of them.
  text += "lambda_wm=" + number(0.84f) + "\n";
  text += "T2s_gm=" + number(s.t2sGm) + " ms\n";
  text += "T2s_wm=" + number(44.7f) + " ms\n";
  text += "T1_gm=" + number(s.t1Gm) + " ms\n";
  text += "T1A=" + number(s.t1a) + " ms\n";
  return text;
}

SettingsRead parseSettings(const std::string& text) {
  SettingsRead read;
  const std::vector<std::string> lines = splitLines(text);
  bool pasl = false;
  bool casl = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The first line, the time, is kept aside and never scanned for keys.
    if (i == 0) {
      read.firstLine = line;
      continue;
    }
    if (i >= 3) {
      read.loggedLines.push_back(line);
    }
    // Every key is tried on every line; the prefixes are distinct, so at most one matches, and the
    // PASL and CASL spellings of each timing value feed the same field.
    setIfFound(read.tr, valueAfter(line, "TR  : "));
    setIfFound(read.te, valueAfter(line, "TE  : "));
    setIfFound(read.ti1, valueAfter(line, "TI1  : "));
    setIfFound(read.ti1, valueAfter(line, "tag width  : "));
    setIfFound(read.ti2, valueAfter(line, "TI2  : "));
    setIfFound(read.ti2, valueAfter(line, "tag delay  : "));
    setIfFound(read.alpha, valueAfter(line, "alpha="));
    setIfFound(read.lambdaGm, valueAfter(line, "lambda_gm="));
    setIfFound(read.t2sGm, valueAfter(line, "T2s_gm="));
    setIfFound(read.t1Gm, valueAfter(line, "T1_gm="));
    setIfFound(read.t1a, valueAfter(line, "T1A="));
    if (const std::optional<std::string> word = sequenceWord(line)) {
      // A word sorting before "PASL" (as "CASL" does) names continuous labelling.
      (*word < "PASL" ? casl : pasl) = true;
    }
  }
  // Both flags are set together, so a file naming only CASL gives pasl 0 and casl 1; without a
  // sequence line both stay empty.
  if (pasl || casl) {
    read.pasl = pasl ? 1 : 0;
    read.casl = casl ? 1 : 0;
  }
  return read;
}

std::string localTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[64] = {};
  // When the local time cannot be found, the zeroed buffer yields an empty string; otherwise the
  // text takes asctime's layout with its '\n'.
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
  }
  return text;
}

safefile::ReadStatus readSettingsText(const std::string& path, std::string& text, std::string& error) {
  // At most 1 << 20 bytes, that is 1,048,576, are accepted.
  return safefile::readRegularFile(path, kLargestFile, text, error);
}

bool writeSettingsText(const std::string& path, const std::string& text, std::string& error) {
  return formats::writeWholeFile(path, text, error);
}

} // namespace labelcube

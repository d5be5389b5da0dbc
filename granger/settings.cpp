// GrangerSettings defaults and the reader of "Leadlag.ini".
#include "granger/settings.h"

#include <cctype>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

#include "safefile/reading.h"

namespace granger {

namespace {

// Longest line accepted, counted after a CR LF ending is stripped. A longer line is refused unless
// it is a MapTypesComputed line that the profile discards.
constexpr std::size_t kMaxLine = 255;
// Longest word accepted. Every word of a line is checked against it before the entry is parsed.
constexpr std::size_t kMaxWord = 63;
// Indexed by map type code: parseMapTypeWord turns a word into its index here and mapTypeWord
// turns a code back, so this order fixes the codes.
constexpr const char* kWords[kMapTypeCount] = {"REF2VOX", "VOX2REF", "INST", "DGCM", "DGCM_IT", "DGCM_RC"};

// Turns the profile's bit mask into a set: a code is included when its mapTypeBit is set in
// defaultMapTypes.
std::set<int> defaultMapTypes(const GrangerProfile& profile) {
  std::set<int> codes;
  for (int code = 0; code < kMapTypeCount; ++code) {
    if (profile.defaultMapTypes & mapTypeBit(code))
      codes.insert(code);
  }
  return codes;
}

// One integer key: accepted values [min, max]; the message suffix for a value below or above.
struct IntegerKey {
  const char* key;
  long long min;
  long long max;
  const char* suffix;
  const char* aboveSuffix; // null: the same suffix
  // True for keys whose unparsable word is shown in quotes in the message, as for
  // CVConstantForFDR.
  bool quoteInvalidWord;
  // readInteger calls this only after the range check, so the casts in the table never see a value
  // outside [min, max].
  void (*store)(GrangerSettings&, int32_t);
};

// One float key: accepts is its range test, and suffix is appended to the message when that test
// refuses the value.
struct FloatKey {
  const char* key;
  bool (*accepts)(float);
  const char* suffix;
  void (*store)(GrangerSettings&, float);
};

// readEntry matches keys whole, '=' included, so the value must be a separate word.
// "AutoRegressionOrder= 3" is read, but "AutoRegressionOrder=3" is an unknown entry.
const IntegerKey kIntegerKeys[] = {
    {"CVConstantForFDR=", 1, 2, " (must be 1 or 2)", nullptr, true,
     [](GrangerSettings& s, int32_t v) { s.CVConstantForFDR = v; }},
    {"AutoRegressionOrder=", 1, 20, " (valid range 1 - 20)", nullptr, false,
     [](GrangerSettings& s, int32_t v) { s.AutoRegressionOrder = v; }},
    // Held in 16 bits: a larger value is refused instead of wrapping.
    {"FirstTimePointInclusionThres=", 0, 65535, " (must be >= 0)", " (must be <= 65535)", false,
     [](GrangerSettings& s, int32_t v) { s.FirstTimePointInclusionThres = static_cast<uint16_t>(v); }},
    {"ShowVerboseProgressLog=", 0, 1, " (must be 0 or 1)", nullptr, false,
     [](GrangerSettings& s, int32_t v) { s.ShowVerboseProgressLog = v == 1; }},
    {"NumSurrogateSimulations=", 10, 10000, " (valid range 10 - 10000)", nullptr, false,
     [](GrangerSettings& s, int32_t v) { s.NumSurrogateSimulations = static_cast<uint32_t>(v); }},
    {"NumDiscardedSimulatedTimePoints=", 10, 1000, " (valid range 10 - 1000)", nullptr, false,
     [](GrangerSettings& s, int32_t v) { s.NumDiscardedSimulatedTimePoints = static_cast<uint32_t>(v); }},
    {"SeparateSourceTargetVTCs=", 0, 1, " (must be 0 or 1)", nullptr, false,
     [](GrangerSettings& s, int32_t v) { s.SeparateSourceTargetVTCs = v == 1; }},
};

const FloatKey kFloatKeys[] = {
    {"DGCM_ITInstLowerThres=", [](float v) { return v > 0.0f; }, " (must be >0, high values not recommended)",
     [](GrangerSettings& s, float v) { s.DGCM_ITInstLowerThres = v; }},
    {"DGCM_RCUpperThres=", [](float v) { return v >= 0.0f && v < 1.0f; }, " (valid range [0, 1) )",
     [](GrangerSettings& s, float v) { s.DGCM_RCUpperThres = v; }},
    // Bounds compared in single precision, so a written 0.01 is accepted.
    {"MapScaleFactor=", [](float v) { return v >= 0.01f && v <= 1000.0f; },
     " (must be bewteen 0.01 and 1000, inclusive)",
     [](GrangerSettings& s, float v) { s.MapScaleFactor = v; }},
};

constexpr const char* kQKey = "QThresholdsForFDR=";
constexpr const char* kMapKey = "MapTypesComputed=";

// Reads one line (without its LF, and without the CR of a CR LF end). Keeps at most kMaxLine + 1
// characters, so an overlong line is seen as such without being held whole. False at the end of
// the input or on a read failure with nothing read.
bool readLine(std::istream& in, std::string& line, bool& tooLong) {
  // Both outputs are cleared first. A last line without an LF is still returned, because any is
  // set by its first character.
  line.clear();
  tooLong = false;
  std::size_t length = 0;
  bool any = false;
  for (;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof())
      break;
    any = true;
    if (c == '\n')
      break;
    ++length;
    // One character past kMaxLine is kept, so an overlong line can be told apart from an exact
    // 255-character line, while length still counts every character.
    if (line.size() <= kMaxLine)
      line.push_back(static_cast<char>(c));
  }
  // The CR is removed only when the whole line was kept. A 256-character line ending in CR passes,
  // drops to 255 and is not too long. For a longer line the last kept character is not the real
  // end, so nothing is removed.
  if (!line.empty() && line.back() == '\r' && length <= kMaxLine + 1) {
    line.pop_back();
    --length;
  }
  tooLong = length > kMaxLine;
  return any;
}

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    // The cast to unsigned char keeps negative chars out of isspace. Any run of whitespace
    // separates words, and leading or trailing whitespace yields no empty word.
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    if (i > start)
      words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Converts from the start of the word, ignoring what follows a valid number.
template <typename T> bool convert(const std::string& word, T& value) {
  std::istringstream in(word);
  // The classic locale keeps '.' as the decimal point whatever the global locale. "0.5" and "0.5x"
  // both read as 0.5, while "x0.5" fails.
  in.imbue(std::locale::classic());
  return static_cast<bool>(in >> value);
}

// Writes in the classic locale with the default format, so 1.5f appears as "1.5" and a message
// shows the value as parsed.
template <typename T> std::string written(T value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// The decimal integer at the start of a word (an optional sign, then digits; what follows is
// ignored), of any length: a number too large for 32 bits is still a number, refused by its range.
// text gets the number as the default stream format writes it; value is exact while it fits.
struct LeadingInteger {
  bool found = false;
  bool fits = false; // within ±10^18, so value holds it
  long long value = 0;
  std::string text;
};

// Traced: "-007x" gives found, text "-7" and value -7. "-0" gives text "0". A lone "+" or "x1"
// gives found false.
LeadingInteger leadingInteger(const std::string& word) {
  LeadingInteger n;
  std::size_t i = 0;
  const bool negative = i < word.size() && word[i] == '-';
  if (i < word.size() && (word[i] == '-' || word[i] == '+'))
    ++i;
  std::string digits;
  for (; i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])); ++i) {
    // Leading zeros are dropped, so digits.size() counts significant digits. Eighteen of them stay
    // below the long long limit, so stoll cannot overflow.
    if (!digits.empty() || word[i] != '0')
      digits.push_back(word[i]);
    n.found = true;
  }
  if (!n.found)
    return n;
  if (digits.empty())
    digits = "0";
  n.text = (negative && digits != "0" ? "-" : "") + digits;
  n.fits = digits.size() <= 18;
  if (n.fits)
    n.value = (negative ? -1 : 1) * std::stoll(digits);
  return n;
}

bool readInteger(const IntegerKey& spec, const std::vector<std::string>& words, GrangerSettings& settings,
                 std::ostream& messages) {
  if (words.size() < 2) {
    messages << "No valid entry for '" << spec.key << "' found in Leadlag.ini";
    return false;
  }
  const LeadingInteger number = leadingInteger(words[1]);
  if (!number.found) {
    if (spec.quoteInvalidWord)
      messages << "Invalid entry for '" << spec.key << "' in Leadlag.ini: '" << words[1] << "'";
    else
      messages << "Invalid entry for '" << spec.key << "' in Leadlag.ini: " << words[1];
    return false;
  }
  // Without a value, the direction comes from the text's sign. For FirstTimePointInclusionThres,
  // "70000" gets " (must be <= 65535)" and "-5" gets " (must be >= 0)". Keys without an
  // aboveSuffix use one suffix both ways.
  const bool above = !number.fits ? number.text[0] != '-' : number.value > spec.max;
  if (!number.fits || number.value < spec.min || number.value > spec.max) {
    const char* suffix = above && spec.aboveSuffix ? spec.aboveSuffix : spec.suffix;
    messages << "Invalid value for '" << spec.key << "' in Leadlag.ini: " << number.text << suffix;
    return false;
  }
  spec.store(settings, static_cast<int32_t>(number.value));
  return true;
}

bool readFloat(const FloatKey& spec, const std::vector<std::string>& words, GrangerSettings& settings,
               std::ostream& messages) {
  if (words.size() < 2) {
    messages << "No valid entry for '" << spec.key << "' found in Leadlag.ini";
    return false;
  }
  float value = 0.0f;
  if (!convert(words[1], value)) {
    messages << "Invalid entry for '" << spec.key << "' in Leadlag.ini: " << words[1];
    return false;
  }
  if (!spec.accepts(value)) {
    messages << "Invalid value for '" << spec.key << "' in Leadlag.ini: " << written(value) << spec.suffix;
    return false;
  }
  spec.store(settings, value);
  return true;
}

// All or nothing: the list replaces QThresholdsForFDR only after every word has passed, keeping
// the words' order and any repeats. Each q must lie strictly between 0 and 1, so "0" and "1" are
// refused.
bool readQValues(const std::vector<std::string>& words, GrangerSettings& settings, std::ostream& messages) {
  if (words.size() < 2) {
    messages << "No valid q-values for '" << kQKey << "' found in Leadlag.ini";
    return false;
  }
  std::vector<float> values;
  for (std::size_t i = 1; i < words.size(); ++i) {
    float q = 0.0f;
    if (!convert(words[i], q)) {
      messages << "Invalid entry for '" << kQKey << "' in Leadlag.ini: '" << words[i] << "'";
      return false;
    }
    if (!(q > 0.0f && q < 1.0f)) {
      messages << "Invalid q-value for '" << kQKey << "' in Leadlag.ini: " << written(q);
      return false;
    }
    values.push_back(q);
  }
  settings.QThresholdsForFDR = values;
  return true;
}

// A plug-in whose map types are fixed computes exactly its defaults and discards the words of this
// line unchecked, whatever their number or length.
bool discardsMapTypes(const std::vector<std::string>& words, const GrangerSettings& settings) {
  // This runs before the length checks in readSettingsFile, which is what lets an overlong
  // MapTypesComputed line through. words is never empty here.
  return settings.profile->mapTypesFixed && words[0] == kMapKey;
}

// Duplicates collapse in the set, and the set replaces MapTypesComputed only when every word is
// known. "INST INST DGCM" gives codes {2, 3}.
bool readMapTypes(const std::vector<std::string>& words, GrangerSettings& settings, std::ostream& messages) {
  if (words.size() < 2) {
    messages << "No valid map-types for '" << kMapKey << "'  found in Leadlag.ini";
    return false;
  }
  std::set<int> codes;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!parseMapTypeWord(words[i], codes, messages))
      return false;
  }
  settings.MapTypesComputed = codes;
  return true;
}

// Entries may come in any order, and a repeated key overwrites the earlier value. A key not found
// in any table fails the whole file.
bool readEntry(const std::vector<std::string>& words, GrangerSettings& settings, std::ostream& messages) {
  const std::string& key = words[0];
  for (const IntegerKey& spec : kIntegerKeys) {
    if (key == spec.key)
      return readInteger(spec, words, settings, messages);
  }
  for (const FloatKey& spec : kFloatKeys) {
    if (key == spec.key)
      return readFloat(spec, words, settings, messages);
  }
  if (key == kQKey)
    return readQValues(words, settings, messages);
  if (key == kMapKey)
    return readMapTypes(words, settings, messages);
  messages << "Unknown entry in Leadlag.ini: '" << key << "'";
  return false;
}

} // namespace

const char* mapTypeWord(int code) {
  return code >= 0 && code < kMapTypeCount ? kWords[code] : "";
}

// Only the profile's address is kept, so the profile must outlive the settings. The pointer is set
// before resetGlobalParameters, which reads it.
GrangerSettings::GrangerSettings(const GrangerProfile& p) : profile(&p) {
  resetGlobalParameters(*this);
}

// Only the global parameters are reset; the grid fields and inputFiles are left as they are.
void resetGlobalParameters(GrangerSettings& s) {
  s.MapTypesComputed = defaultMapTypes(*s.profile);
  s.QThresholdsForFDR = {0.01f, 0.05f, 0.1f};
  s.CVConstantForFDR = 2;
  s.AutoRegressionOrder = 1;
  s.FirstTimePointInclusionThres = 100;
  s.ShowVerboseProgressLog = true;
  s.NumSurrogateSimulations = 1000;
  s.NumDiscardedSimulatedTimePoints = 100;
  s.DGCM_ITInstLowerThres = 0.05f;
  s.DGCM_RCUpperThres = 0.7f;
  s.SeparateSourceTargetVTCs = false;
  s.MapScaleFactor = 100.0f;
}

void forgetGrid(GrangerSettings& s) {
  s.XStart = s.XEnd = s.YStart = s.YEnd = s.ZStart = s.ZEnd = s.Resolution = -1;
  s.maxNrOfVolumes = -1;
}

// Matching is exact and case-sensitive. A word whose code is already in the set is accepted again
// without effect.
bool parseMapTypeWord(const std::string& word, std::set<int>& codes, std::ostream& messages) {
  for (int code = 0; code < kMapTypeCount; ++code) {
    if (word == kWords[code]) {
      codes.insert(code);
      return true;
    }
  }
  messages << "Unknown type-string for '" << kMapKey << "' in Leadlag.ini: '" << word << "'";
  return false;
}

// Reading stops at the first bad line, leaving settings partly updated by the lines before it.
// Blank and "//" lines are skipped; then a discarded map-types line restores the defaults, and
// line length, word lengths and the entry are checked in that order.
bool readSettingsFile(std::istream& in, GrangerSettings& settings, std::ostream& messages) {
  std::string line;
  bool tooLong = false;
  while (readLine(in, line, tooLong)) {
    const std::vector<std::string> words = splitWords(line);
    if (words.empty())
      continue;
    // compare tolerates a count past the word's end, so "/" is not a comment, while "//note" is.
    if (words[0].compare(0, 2, "//") == 0)
      continue;
    if (discardsMapTypes(words, settings)) {
      settings.MapTypesComputed = defaultMapTypes(*settings.profile);
      continue;
    }
    if (tooLong) {
      messages << "Line longer than " << kMaxLine << " characters in Leadlag.ini, beginning '" << words[0]
               << "'";
      return false;
    }
    for (const std::string& word : words) {
      if (word.size() > kMaxWord) {
        messages << "Word longer than " << kMaxWord << " characters in Leadlag.ini: '"
                 << word.substr(0, kMaxWord) << "'";
        return false;
      }
    }
    if (!readEntry(words, settings, messages))
      return false;
  }
  // bad() separates a failed read from the plain end of input, which sets only eof and fail.
  if (in.bad()) {
    messages << "Could not read Leadlag.ini to its end";
    return false;
  }
  return true;
}

void loadGrangerSettings(GrangerSettings& settings, const std::string& pluginsFolder,
                         frame::Listener& listener) {
  // The reset comes first, so no value from an earlier load survives into this one.
  resetGlobalParameters(settings);
  const std::string path = pluginsFolder + "/Leadlag.ini";
  // The path is recorded even when the file is missing, so refuseCollidingResults can still refuse
  // a result file that would land on it.
  settings.inputFiles.push_back(path);

  std::string text, why;
  const safefile::ReadStatus status = safefile::readRegularFile(path, kMaxSettingsBytes, text, why);
  bool valid = false;
  // A Missing status logs only this warning, Failed logs both, and any other non-Ok status logs
  // only the second warning with its reason.
  if (status == safefile::ReadStatus::Missing || status == safefile::ReadStatus::Failed)
    listener.log("WARNING: Could not find or open " + path);
  if (status != safefile::ReadStatus::Ok && status != safefile::ReadStatus::Missing)
    listener.log("WARNING: Could not read the settings file: " + why);
  if (status == safefile::ReadStatus::Ok) {
    std::istringstream file(text);
    std::ostringstream message;
    valid = readSettingsFile(file, settings, message);
    if (!valid)
      listener.log("WARNING: " + message.str());
  }
  // Any failure, including an error after valid lines, resets everything to defaults, so the run
  // never mixes file values with default values.
  if (!valid) {
    listener.log("WARNING: Dismissing .ini-file: it was invalid or could not be found");
    listener.log("WARNING: Using default global parameters, see written .log files\n");
    resetGlobalParameters(settings);
  }
}

} // namespace granger

// Functional-run projects: the FMR header text and its STC slice-data file.
#include "formats/fmr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <variant>

#include "formats/bytes.h"

namespace formats {

namespace {

using Member = std::variant<int32_t FmrHeader::*, float FmrHeader::*, std::string FmrHeader::*>;

// The variant alternative of member chooses how the value is read and written: whole integer,
// float, or rest-of-line text. `required` is checked only after the whole text is read.
struct Key {
  const char* name;
  Member member;
  bool required;
};

// Written in this order, which is the order of the keys in the host's project files.
const Key keys[] = {
    {"FileVersion", &FmrHeader::fileVersion, false},
    {"NrOfVolumes", &FmrHeader::nrOfVolumes, true},
    {"NrOfSlices", &FmrHeader::nrOfSlices, true},
    {"NrOfSkippedVolumes", &FmrHeader::nrOfSkippedVolumes, false},
    {"Prefix", &FmrHeader::prefix, true},
    {"DataStorageFormat", &FmrHeader::dataStorageFormat, false},
    {"DataType", &FmrHeader::dataType, false},
    {"TR", &FmrHeader::tr, false},
    {"InterSliceTime", &FmrHeader::interSliceTime, false},
    {"TE", &FmrHeader::te, false},
    {"ResolutionX", &FmrHeader::resolutionX, true},
    {"ResolutionY", &FmrHeader::resolutionY, true},
    {"LoadAMRFile", &FmrHeader::loadAmrFile, false},
    {"NrOfLinkedProtocols", &FmrHeader::nrOfLinkedProtocols, false},
    {"ProtocolFile", &FmrHeader::protocolFile, false},
    {"InplaneResolutionX", &FmrHeader::inplaneResolutionX, false},
    {"InplaneResolutionY", &FmrHeader::inplaneResolutionY, false},
    {"SliceThickness", &FmrHeader::sliceThickness, false},
    {"SliceGap", &FmrHeader::sliceGap, false},
};
// Sizes the seen flags in parseFmrHeader, which are indexed by a key's position in keys.
constexpr size_t keyCount = sizeof keys / sizeof keys[0];
// For example, "TR:" (3 characters) gets 20 blanks so the value starts at index 23.
// "NrOfLinkedProtocols:" (20) gets 3 blanks. A key of 23 or more characters still gets one blank.
constexpr size_t valueColumn = 23; // "Key:" is padded with blanks to this width

// Returns false so callers can write `return fail(...)`.
bool fail(std::string& error, const std::string& what) {
  error = "FMR: " + what;
  return false;
}

// The characters the C locale's isspace accepts, tested without a locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Holds a reference, so the text must outlive the scanner. pos_ is shared by both reads, so a text
// value starts right after its key word.
class WordScanner {
public:
  explicit WordScanner(const std::string& text) : text_(text) {}

  // Line breaks count as blanks, so keys and values may sit on any lines. It returns false only at
  // the end of the text.
  bool nextWord(std::string& word) {
    while (pos_ < text_.size() && isSpace(text_[pos_]))
      ++pos_;
    const size_t start = pos_;
    while (pos_ < text_.size() && !isSpace(text_[pos_]))
      ++pos_;
    word = text_.substr(start, pos_ - start);
    return !word.empty();
  }

  // The rest of the current line without its leading blanks and trailing white space.
  std::string restOfLine() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
      ++pos_;
    const size_t start = pos_;
    // Stops before the line break, which the next nextWord skips. An empty value here gives an
    // empty string.
    while (pos_ < text_.size() && text_[pos_] != '\n')
      ++pos_;
    size_t end = pos_;
    // Also drops the '\r' of a CRLF line.
    while (end > start && isSpace(text_[end - 1]))
      --end;
    return text_.substr(start, end - start);
  }

private:
  const std::string& text_;
  size_t pos_ = 0;
};

// A text value: the part between the first and the last double quote when it holds one.
std::string unquote(const std::string& value) {
  // For example, `"run1" x` gives run1, a lone `"abc` gives abc, and `""` gives an empty string.
  const size_t first = value.find('"');
  if (first == std::string::npos)
    return value;
  const size_t last = value.rfind('"');
  return last > first ? value.substr(first + 1, last - first - 1) : value.substr(first + 1);
}

// Numbers are taken by their leading part, as a formatted stream extraction would.
bool readValue(WordScanner& in, FmrHeader& h, const Member& member) {
  // Text values take the whole rest of the line, so they may hold blanks.
  if (auto text = std::get_if<std::string FmrHeader::*>(&member)) {
    h.*(*text) = unquote(in.restOfLine());
    return true;
  }
  std::string word;
  if (!in.nextWord(word))
    return false;
  char* end = nullptr;
  // strtol sets errno only on overflow and never clears it, so it is reset first.
  errno = 0;
  if (auto integer = std::get_if<int32_t FmrHeader::*>(&member)) {
    // "12abc" reads as 12, and "abc" is refused. A value such as 3000000000 fails either by ERANGE
    // or by the range check, depending on the width of long.
    const long v = std::strtol(word.c_str(), &end, 10);
    if (end == word.c_str() || errno != 0 || v < INT32_MIN || v > INT32_MAX)
      return false;
    h.*(*integer) = static_cast<int32_t>(v);
    return true;
  }
  // errno is not checked here, so an overflowing float is taken as the infinity-sized result
  // strtof returns. "1.5x" reads as 1.5.
  const float v = std::strtof(word.c_str(), &end);
  if (end == word.c_str())
    return false;
  h.*(std::get<float FmrHeader::*>(member)) = v;
  return true;
}

// A word matches only when it is exactly a key name plus one colon. "TR:" matches, but "TR" and
// "TR:2000" do not, and a word that matches no key is skipped as unknown.
const Key* findKey(const std::string& word) {
  for (const Key& k : keys) {
    if (word.size() == std::strlen(k.name) + 1 && word.back() == ':' &&
        word.compare(0, word.size() - 1, k.name) == 0) {
      return &k;
    }
  }
  return nullptr;
}

// Consumes words up to and including "GapThickness:". Its value is then met as an unknown word and
// skipped. Without that marker the rest of the text is consumed, so keys after it count as
// missing.
void skipPositionBlock(WordScanner& in) {
  std::string word;
  while (in.nextWord(word) && word != "GapThickness:") {
  }
}

// "SliceTimingTableSize: 3 0 40 80" skips 0, 40 and 80. A count missing at the end of the text is
// accepted, a count of zero or below skips nothing, and the skip stops early at the end of the
// text.
bool skipSliceTimingTable(WordScanner& in, std::string& error) {
  std::string word;
  if (!in.nextWord(word))
    return true;
  char* end = nullptr;
  const long n = std::strtol(word.c_str(), &end, 10);
  if (end == word.c_str())
    return fail(error, "bad value for SliceTimingTableSize");
  for (long i = 0; i < n && in.nextWord(word); ++i) {
  }
  return true;
}

// Every entry point checks the header through this before sizes are computed. The size product
// always uses 4 bytes per sample, even for 16-bit runs, so later multiplications of these fields
// stay within that bound.
bool checkHeader(const FmrHeader& h, std::string& error) {
  if (h.nrOfVolumes < 1 || h.nrOfSlices < 1 || h.resolutionX < 1 || h.resolutionY < 1) {
    return fail(error, "NrOfVolumes, NrOfSlices, ResolutionX and ResolutionY must be at least 1");
  }
  if (h.prefix.empty() || h.prefix.find_first_of("/\\") != std::string::npos) {
    return fail(error, "Prefix must be a plain file name");
  }
  uint64_t bytes = 0;
  if (!checkedProduct({h.resolutionX, h.resolutionY, h.nrOfSlices, h.nrOfVolumes, 4}, maxFileBytes, bytes)) {
    return fail(error, "the run is larger than a data file may be");
  }
  return true;
}

// Meaningful only after checkHeader, since volumeSize turns negative fields into 0.
uint64_t sampleCount(const FmrHeader& h) {
  return h.volumeSize() * static_cast<uint64_t>(h.nrOfVolumes);
}

} // namespace

// A negative field makes the product 0 instead of a huge value from the unsigned cast. For
// example, resolutionX = -3 gives 0.
uint64_t FmrHeader::volumeSize() const {
  return static_cast<uint64_t>(resolutionX < 0 ? 0 : resolutionX) *
         static_cast<uint64_t>(resolutionY < 0 ? 0 : resolutionY) *
         static_cast<uint64_t>(nrOfSlices < 0 ? 0 : nrOfSlices);
}

// Builds into a local header and assigns out only on success, so out is left unchanged on any
// failure. A repeated key overwrites its earlier value.
bool parseFmrHeader(const std::string& text, FmrHeader& out, std::string& error) {
  FmrHeader h;
  bool seen[keyCount] = {};
  WordScanner in(text);
  std::string word;
  while (in.nextWord(word)) {
    // Skipped as a whole, so no word inside the block is read as a key.
    if (word == "PositionInformationFromImageHeaders") {
      skipPositionBlock(in);
    } else if (word == "SliceTimingTableSize:") {
      if (!skipSliceTimingTable(in, error))
        return false;
    } else if (const Key* key = findKey(word)) {
      if (!readValue(in, h, key->member))
        return fail(error, std::string("bad value for ") + key->name);
      // The key's index in keys, from pointer subtraction.
      seen[key - keys] = true;
    }
  }
  for (size_t i = 0; i < keyCount; ++i) {
    if (keys[i].required && !seen[i])
      return fail(error, std::string("missing key ") + keys[i].name);
  }
  if (!checkHeader(h, error))
    return false;
  out = std::move(h);
  return true;
}

// Errors from readWholeFile pass through unchanged. Only parse errors get the path prefix.
bool readFmrHeader(const std::string& path, FmrHeader& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes, error))
    return false;
  if (!parseFmrHeader(std::string(bytes.begin(), bytes.end()), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

bool formatFmrHeader(const FmrHeader& h, std::string& text, std::string& error) {
  if (!checkHeader(h, error))
    return false;
  // The empty first line.
  std::string t = "\n";
  for (const Key& k : keys) {
    std::string line = std::string(k.name) + ":";
    line.append(line.size() < valueColumn ? valueColumn - line.size() : 1, ' ');
    if (auto integer = std::get_if<int32_t FmrHeader::*>(&k.member)) {
      line += std::to_string(h.*(*integer));
    } else if (auto real = std::get_if<float FmrHeader::*>(&k.member)) {
      line += shortestFloat(h.*(*real));
    } else {
      const std::string& value = h.*(std::get<std::string FmrHeader::*>(k.member));
      // Either character would not read back: unquote cuts at the first and last quote, and
      // restOfLine stops at a line break.
      if (value.find_first_of("\"\r\n") != std::string::npos) {
        return fail(error, std::string(k.name) + " holds a quote or line break");
      }
      line += "\"" + value + "\"";
    }
    t += line + "\n";
  }
  text = std::move(t);
  return true;
}

bool writeFmrHeader(const std::string& path, const FmrHeader& header, std::string& error) {
  std::string text;
  if (!formatFmrHeader(header, text, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return writeWholeFile(path, text, error);
}

// "data/run.fmr" with prefix run1 gives "data/run1.stc", and "run.fmr" gives "run1.stc". Both '/'
// and '\\' count as separators.
std::string stcPathFor(const std::string& fmrPath, const FmrHeader& header) {
  const size_t slash = fmrPath.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : fmrPath.substr(0, slash + 1);
  return folder + header.prefix + ".stc";
}

bool checkStcSize(const FmrHeader& h, uint64_t size, std::string& error) {
  if (!checkHeader(h, error))
    return false;
  const uint64_t width = h.hasFloatSamples() ? 4 : 2;
  const uint64_t n = sampleCount(h);
  // The remainder test refuses, for example, an odd size for 16-bit samples. A 64 x 64 run of 30
  // slices and 100 float volumes has 12,288,000 samples and needs exactly 49,152,000 bytes.
  if (size % width != 0 || size / width != n) {
    error = "STC: holds " + std::to_string(size) + " bytes, the header needs " + std::to_string(n * width);
    return false;
  }
  return true;
}

bool decodeStc(const FmrHeader& h, const std::function<bool(uint8_t*, size_t)>& next, FmrSamples& out,
               std::string& error) {
  if (!checkHeader(h, error))
    return false;
  const uint64_t n = sampleCount(h);
  // The header check bounds these products, so they fit in size_t wherever the resize below can
  // succeed.
  const size_t plane = static_cast<size_t>(h.resolutionX) * static_cast<size_t>(h.resolutionY);
  const size_t volume = static_cast<size_t>(h.volumeSize());
  const size_t planeBytes = plane * (h.hasFloatSamples() ? 4 : 2);
  FmrSamples s;
  if (h.hasFloatSamples()) {
    s.floatSamples.resize(static_cast<size_t>(n));
  } else {
    s.intSamples.resize(static_cast<size_t>(n));
  }
  // One plane-sized buffer is reused. next must fill all planeBytes of it each call.
  std::vector<uint8_t> stored(planeBytes);
  for (size_t z = 0; z < static_cast<size_t>(h.nrOfSlices); ++z) {
    for (size_t t = 0; t < static_cast<size_t>(h.nrOfVolumes); ++t) {
      if (!next(stored.data(), planeBytes))
        return false;
      ByteReader in(stored.data(), planeBytes);
      // The file runs slice by slice, volume by volume, but samples are kept volume by volume. For
      // a plane of 4096 and a volume of 122,880, z = 2 and t = 5 land at 5 * 122880 + 2 * 4096 =
      // 622,592.
      const size_t base = t * volume + z * plane;
      // The buffer holds exactly plane samples, so these reads are not checked.
      for (size_t i = 0; i < plane; ++i) {
        if (h.hasFloatSamples()) {
          in.f32(s.floatSamples[base + i]);
        } else {
          in.i16(s.intSamples[base + i]);
        }
      }
    }
  }
  out = std::move(s);
  return true;
}

bool parseStc(const uint8_t* data, size_t size, const FmrHeader& h, FmrSamples& out, std::string& error) {
  if (!checkStcSize(h, size, error))
    return false;
  // After the size check, data holds exactly as many bytes as decodeStc asks for, so each copy
  // stays inside it. The lambda advances the captured pointer.
  const auto next = [&data](uint8_t* plane, size_t bytes) {
    std::memcpy(plane, data, bytes);
    data += bytes;
    return true;
  };
  return decodeStc(h, next, out, error);
}

bool readStc(const std::string& fmrPath, const FmrHeader& header, FmrSamples& out, std::string& error) {
  const std::string path = stcPathFor(fmrPath, header);
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes, error))
    return false;
  if (!parseStc(bytes.data(), bytes.size(), header, out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

bool encodeStc(const FmrHeader& h, const FmrSamples& s, std::vector<uint8_t>& bytes, std::string& error) {
  if (!checkHeader(h, error))
    return false;
  // Only the vector chosen by dataType is checked and written; the other is ignored.
  const size_t stored = h.hasFloatSamples() ? s.floatSamples.size() : s.intSamples.size();
  if (stored != sampleCount(h)) {
    error = "STC: sample count does not match the header";
    return false;
  }
  const size_t plane = static_cast<size_t>(h.resolutionX) * static_cast<size_t>(h.resolutionY);
  const size_t volume = static_cast<size_t>(h.volumeSize());
  ByteWriter w;
  // The reverse of decodeStc's order, slice-major in the file.
  for (size_t z = 0; z < static_cast<size_t>(h.nrOfSlices); ++z) {
    for (size_t t = 0; t < static_cast<size_t>(h.nrOfVolumes); ++t) {
      const size_t base = t * volume + z * plane;
      for (size_t i = 0; i < plane; ++i) {
        if (h.hasFloatSamples()) {
          w.f32(s.floatSamples[base + i]);
        } else {
          w.i16(s.intSamples[base + i]);
        }
      }
    }
  }
  bytes = w.bytes();
  return true;
}

bool writeStc(const std::string& fmrPath, const FmrHeader& header, const FmrSamples& samples,
              std::string& error) {
  const std::string path = stcPathFor(fmrPath, header);
  std::vector<uint8_t> bytes;
  if (!encodeStc(header, samples, bytes, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return writeWholeFile(path, bytes, error);
}

bool readFmr(const std::string& fmrPath, FmrHeader& header, FmrSamples& samples, std::string& error) {
  FmrHeader h;
  FmrSamples s;
  // The STC path comes from the header just read, and outputs are assigned only when both reads
  // succeed.
  if (!readFmrHeader(fmrPath, h, error) || !readStc(fmrPath, h, s, error))
    return false;
  header = std::move(h);
  samples = std::move(s);
  return true;
}

bool writeFmr(const std::string& fmrPath, const FmrHeader& header, const FmrSamples& samples,
              std::string& error) {
  std::vector<uint8_t> stc;
  std::string text;
  // Both files are encoded before either is written, so a refused run writes nothing.
  if (!formatFmrHeader(header, text, error) || !encodeStc(header, samples, stc, error)) {
    error = "'" + fmrPath + "': " + error;
    return false;
  }
  // The STC is written first. If it fails the header is not written, while a failed header write
  // comes after the STC has been written.
  return writeWholeFile(stcPathFor(fmrPath, header), stc, error) && writeWholeFile(fmrPath, text, error);
}

} // namespace formats

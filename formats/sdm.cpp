// Design-matrix (SDM) text files.
#include "formats/sdm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "formats/bytes.h"

namespace formats {

namespace {

constexpr int headerLines = 10;
const char* const predictorsKey = "NrOfPredictors:";
const char* const dataPointsKey = "NrOfDataPoints:";

bool fail(std::string& error, const std::string& what) {
  error = "SDM: " + what;
  return false;
}

// Splits at '\n' and drops one trailing '\r', so LF and CR LF files give the same lines. For
// example, "a\r\nb\n" gives {"a", "b"}, with no empty last line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

bool isBlankLine(const std::string& s) {
  return s.find_first_not_of(" \t") == std::string::npos;
}

// The non-negative integer after `key` on the line, checked against `limit`.
bool countAfter(const std::string& line, const char* key, long limit, int& value) {
  // The key must begin the line. strtol then skips leading blanks, and anything but blanks after
  // the number fails the read, e.g. "NrOfPredictors:  3x".
  if (!startsWith(line, key))
    return false;
  const char* start = line.c_str() + std::string(key).size();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(start, &end, 10);
  // errno is cleared just before the call, so a nonzero value here comes from strtol reporting
  // that the number is out of range.
  if (end == start || errno != 0 || v < 0 || v > limit || !isBlankLine(end))
    return false;
  value = static_cast<int>(v);
  return true;
}

// Each quoted span becomes one name, and text between spans is ignored: `"a" "b c"` gives "a" and
// "b c". An opening quote without a closing one fails.
bool parseNames(const std::string& line, std::vector<std::string>& names) {
  size_t pos = 0;
  while ((pos = line.find('"', pos)) != std::string::npos) {
    const size_t close = line.find('"', pos + 1);
    if (close == std::string::npos)
      return false;
    names.push_back(line.substr(pos + 1, close - pos - 1));
    if (names.back().find('\r') != std::string::npos)
      return false;
    pos = close + 1;
  }
  return true;
}

// strtof skips leading white space itself, and numbers after the p-th are ignored. columns must
// already hold p vectors.
bool parseRow(const std::string& line, int p, std::vector<std::vector<float>>& columns) {
  const char* at = line.c_str();
  for (int k = 0; k < p; ++k) {
    char* end = nullptr;
    const float v = std::strtof(at, &end);
    if (end == at)
      return false;
    columns[static_cast<size_t>(k)].push_back(v);
    at = end;
  }
  return true;
}

} // namespace

bool parseSdm(const std::string& text, SdmFile& out, std::string& error) {
  const std::vector<std::string> lines = splitLines(text);
  if (lines.size() < headerLines)
    return fail(error, "fewer than ten header lines");
  int p = 0;
  // A predictor needs at least two characters per row, so the text bounds every count.
  const long limit = static_cast<long>(text.size());
  if (!countAfter(lines[3], predictorsKey, limit, p))
    return fail(error, "line 4 holds no predictor count");
  // Data rows are the non-blank lines after the header, in order; blank lines between them are
  // ignored.
  std::vector<size_t> rows;
  for (size_t i = headerLines; i < lines.size(); ++i) {
    if (!isBlankLine(lines[i]))
      rows.push_back(i);
  }
  // Without the NrOfDataPoints key, every such row counts.
  int n = static_cast<int>(rows.size());
  if (startsWith(lines[4], dataPointsKey) && !countAfter(lines[4], dataPointsKey, limit, n)) {
    return fail(error, "line 5 holds no data-point count");
  }
  // A larger count fails, while rows past n are ignored.
  if (static_cast<size_t>(n) > rows.size())
    return fail(error, "fewer data rows than NrOfDataPoints");
  SdmFile sdm;
  sdm.nrOfDataPoints = n;
  for (int i = 5; i < headerLines; ++i) {
    if (lines[static_cast<size_t>(i)].find('"') == std::string::npos)
      continue;
    if (!parseNames(lines[static_cast<size_t>(i)], sdm.predictorNames) ||
        sdm.predictorNames.size() != static_cast<size_t>(p)) {
      return fail(error, "the names line does not name every predictor");
    }
    break;
  }
  // Sized before parseRow, which indexes one column per predictor.
  sdm.predictors.resize(static_cast<size_t>(p));
  for (int r = 0; r < n; ++r) {
    if (!parseRow(lines[rows[static_cast<size_t>(r)]], p, sdm.predictors)) {
      return fail(error, "data row " + std::to_string(r + 1) + " holds fewer than " + std::to_string(p) +
                             " numbers");
    }
  }
  out = std::move(sdm);
  return true;
}

bool readSdm(const std::string& path, SdmFile& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path, bytes, error))
    return false;
  if (!parseSdm(std::string(bytes.begin(), bytes.end()), out, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return true;
}

bool formatSdm(const SdmFile& sdm, std::string& text, std::string& error) {
  const size_t p = sdm.predictors.size();
  const size_t n = static_cast<size_t>(sdm.nrOfDataPoints);
  // Checked before n is used, since casting a negative count to size_t would give a huge n.
  if (sdm.nrOfDataPoints < 0)
    return fail(error, "negative data-point count");
  for (const auto& column : sdm.predictors) {
    if (column.size() != n)
      return fail(error, "a predictor does not hold NrOfDataPoints values");
  }
  if (!sdm.predictorNames.empty() && sdm.predictorNames.size() != p)
    return fail(error, "name count mismatch");
  for (const auto& name : sdm.predictorNames) {
    if (name.find_first_of("\"\r\n") != std::string::npos)
      return fail(error, "a name holds a quote or line break");
  }
  std::string t = "\nFileVersion:     1\n\n";
  t += std::string(predictorsKey) + "  " + std::to_string(p) + "\n";
  t += std::string(dataPointsKey) + "  " + std::to_string(n) + "\n\n\n\n\n";
  for (size_t k = 0; k < sdm.predictorNames.size(); ++k) {
    t += (k ? " \"" : "\"") + sdm.predictorNames[k] + "\"";
  }
  t += "\n";
  char field[64];
  for (size_t r = 0; r < n; ++r) {
    for (size_t k = 0; k < p; ++k) {
      // Values are stored per predictor and written per row. A float's magnitude is below 3.5e38,
      // so with sign, space, point and six decimals each field takes under 64 bytes.
      std::snprintf(field, sizeof field, k ? " %.6f" : "%.6f", static_cast<double>(sdm.predictors[k][r]));
      t += field;
    }
    t += "\n";
  }
  text = std::move(t);
  return true;
}

bool writeSdm(const std::string& path, const SdmFile& sdm, std::string& error) {
  std::string text;
  if (!formatSdm(sdm, text, error)) {
    error = "'" + path + "': " + error;
    return false;
  }
  return writeWholeFile(path, text, error);
}

} // namespace formats

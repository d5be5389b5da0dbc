// Text and binary files of vectors and matrices, the voxel list and the SDM design-matrix file.
#include "numerics/datafile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <vector>

#include "safefile/reading.h"
#include "safefile/safefile.h"

namespace numerics {
namespace {

void appendNumber(std::string& text, double value, int width) {
  char field[64];
  // %*g right-aligns the value to at least width characters with six significant digits and never
  // cuts a longer value. With width 5, 0.5 becomes "  0.5" and 3.14159265 becomes "3.14159".
  const int length = std::snprintf(field, sizeof field, "%*g", width, value);
  text.append(field, static_cast<size_t>(length));
}

void appendInt(std::string& text, int value, int width) {
  char field[32];
  const int length = std::snprintf(field, sizeof field, "%*d", width, value);
  text.append(field, static_cast<size_t>(length));
}

// Every file goes through the shared save policy: a failed write leaves an existing file as it was.
bool writeText(const std::string& fileName, const std::string& text) {
  std::string error;
  // The error text is dropped; callers see only the bool.
  return safefile::writeFile(fileName, text.data(), text.size(), error);
}

// first selects the indexing, 1 for 1-based vectors and 0 for 0-based arrays. The function writes
// v[first..first+n-1], one value per line; n <= 0 writes an empty file.
template <typename T> bool writeValues(const std::string& fileName, const T* v, int first, int n, int width) {
  std::string text;
  for (int k = first; k < first + n; ++k) {
    appendNumber(text, static_cast<double>(v[k]), width);
    text += '\n';
  }
  return writeText(fileName, text);
}

template <typename T> void appendRow(std::string& text, const T* row, int first, int nc, int width) {
  // Every value is followed by a space, so each line ends " \n".
  for (int j = first; j < first + nc; ++j) {
    appendNumber(text, static_cast<double>(row[j]), width);
    text += ' ';
  }
  text += '\n';
}

template <typename T>
bool writeMatrix(const std::string& fileName, const T* const* m, int first, int nr, int nc, int width) {
  std::string text;
  for (int i = first; i < first + nr; ++i)
    appendRow(text, m[i], first, nc, width);
  return writeText(fileName, text);
}

// One line of at most maxLineText characters; the rest of a longer line is discarded, and a carriage
// return before the line end is dropped. False at the end of the input.
constexpr size_t maxLineText = 254;

bool readBoundedLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr)
    return false;
  bool any = false;
  for (;;) {
    // Reading straight from the streambuf leaves the stream's state flags unset. For "ab\r\n" the
    // line is "ab". A 300-character line keeps its first 254 characters, and the rest is consumed
    // up to the newline. An empty line before the end still returns true.
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof())
      break;
    any = true;
    if (c == '\n')
      break;
    if (line.size() < maxLineText)
      line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return any;
}

constexpr int sdmHeaderLines = 10;
constexpr int sdmCountLine = 4;
constexpr size_t sdmCountColumn = 17;
constexpr size_t sdmFieldLength = 9; // digit, point, six decimals, separator

// One fixed-point field starting at pos; false when the line ends before its sixth decimal.
bool parseSdmField(const std::string& line, size_t& pos, float* value) {
  static const float scale[7] = {1.0f, 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-6f};
  if (pos >= line.size())
    return false;
  // Any character below '0' is taken as a sign and skipped. The character after the leading digit
  // is passed over unchecked, and the six decimals follow it. For "0.250000 ", 0 + 2e-1 + 5e-2 =
  // 0.25.
  const bool negative = static_cast<unsigned char>(line[pos]) < '0';
  if (negative)
    ++pos;
  if (pos + 8 > line.size())
    return false;
  float sum = static_cast<float>(line[pos] - '0');
  for (int d = 1; d <= 6; ++d) {
    sum += static_cast<float>(line[pos + 1 + static_cast<size_t>(d)] - '0') * scale[d];
  }
  *value = negative ? -sum : sum;
  // pos moves past the separator to the next field; a signed field uses ten characters in all.
  pos += sdmFieldLength;
  return true;
}

void parseSdmRow(const std::string& line, int fields, float* row, int w) {
  size_t pos = 0;
  int k = 0;
  for (; k < fields; ++k) {
    if (!parseSdmField(line, pos, &row[k]))
      break;
  }
  // Values from a short line, and any columns beyond the predictor count, are set to 0 rather than
  // left as they were.
  for (; k < w; ++k)
    row[k] = 0.0f;
}

// The voxel list's lines; false when row 1 holds no value to write.
bool voxelListText(const int* const* m, int nr, int nc, std::string& text) {
  // When nr <= 0 the text stays empty and the result is true.
  if (nr > 0 && nc < 1)
    return false;
  if (nr > 0) {
    // Row 1 contributes only m[1][1], at width 6. Rows 2..nr contribute nc values each at width 5.
    appendInt(text, m[1][1], 6);
    text += " \n";
  }
  for (int i = 2; i <= nr; ++i) {
    for (int j = 1; j <= nc; ++j) {
      appendInt(text, m[i][j], 5);
      text += ' ';
    }
    text += '\n';
  }
  return true;
}

void putLittleEndian(std::string& bytes, double value) {
  // memcpy copies the bit pattern without breaking aliasing rules. The bytes come out least
  // significant first whatever the host's byte order, and getLittleEndian reverses this.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int b = 0; b < 8; ++b)
    bytes += static_cast<char>(static_cast<unsigned char>(bits >> (8 * b)));
}

double getLittleEndian(const unsigned char* bytes) {
  std::uint64_t bits = 0;
  for (int b = 7; b >= 0; --b)
    bits = (bits << 8) | bytes[b];
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

} // namespace

// These wrappers differ only in start index (1 for the vector and matrix forms, 0 for the array,
// rows and table forms) and field width.
bool writeFloatVector(const std::string& fileName, const float* v, int n) {
  return writeValues(fileName, v, 1, n, 5);
}
bool writeFloatValues(const std::string& fileName, const float* v, int n) {
  return writeValues(fileName, v, 1, n, 5);
}
bool writeFloatArray(const std::string& fileName, const float* v, int n) {
  return writeValues(fileName, v, 0, n, 5);
}
bool writeDoubleArray(const std::string& fileName, const double* v, int n) {
  return writeValues(fileName, v, 0, n, 5);
}
bool writeDoubleVector(const std::string& fileName, const double* v, int n) {
  return writeValues(fileName, v, 1, n, 10);
}

bool writeFloatMatrix(const std::string& fileName, const float* const* m, int nr, int nc) {
  return writeMatrix(fileName, m, 1, nr, nc, 5);
}
bool writeDoubleMatrix(const std::string& fileName, const double* const* m, int nr, int nc) {
  return writeMatrix(fileName, m, 1, nr, nc, 10);
}
bool writeFloatRows(const std::string& fileName, const float* const* m, int nr, int nc) {
  return writeMatrix(fileName, m, 0, nr, nc, 5);
}
bool writeDoubleRows(const std::string& fileName, const double* const* m, int nr, int nc) {
  return writeMatrix(fileName, m, 0, nr, nc, 10);
}
bool writeDoubleTable(const std::string& fileName, const double* const* m, int nr, int nc) {
  return writeMatrix(fileName, m, 0, nr, nc, 10);
}

bool writeDoubleBlock(const std::string& fileName, const double* block, int nr, int nc) {
  std::string text;
  // block is row-major with nc values per row. A negative nc counts as 0, which writes nr empty
  // lines.
  const int width = nc > 0 ? nc : 0;
  for (int i = 0; i < nr; ++i)
    appendRow(text, block + static_cast<std::ptrdiff_t>(i) * width, 0, width, 10);
  return writeText(fileName, text);
}

bool writeVoxelList(const std::string& fileName, const int* const* m, int nr, int nc) {
  std::string text;
  return voxelListText(m, nr, nc, text) && writeText(fileName, text);
}

bool writeVoxelList(safefile::PendingFile& file, const int* const* m, int nr, int nc) {
  std::string text;
  // The text goes at offset 0 of an already opened pending file; a closed file gives false.
  return file.isOpen() && voxelListText(m, nr, nc, text) && file.writeAt(0, text.data(), text.size());
}

bool writeDesignMatrix(const std::string& fileName, const float* const* rows, int n, int m) {
  std::string text = "FileVersion:     2\nType:            DesignMatrix\nNrOfPredictors:  ";
  text += std::to_string(m);
  text += "\nNrOfDataPoints:  ";
  text += std::to_string(n);
  text += "\n\n";
  // The predictors are named "TC1".."TCm". The rows are 0-based with m values each, written in %5g
  // form.
  for (int k = 1; k <= m; ++k)
    text += "\"TC" + std::to_string(k) + "\" ";
  text += '\n';
  for (int r = 0; r < n; ++r)
    appendRow(text, rows[r], 0, m, 5);
  return writeText(fileName, text);
}

bool readDesignMatrix(std::istream& in, float* const* rows, int n, int w) {
  std::string line;
  int predictors = 0;
  for (int l = 1; l <= sdmHeaderLines; ++l) {
    if (!readBoundedLine(in, line))
      return false;
    if (l != sdmCountLine)
      continue;
    if (line.size() <= sdmCountColumn)
      return false;
    const unsigned char digit = static_cast<unsigned char>(line[sdmCountColumn]);
    if (digit < '0' || digit > '9')
      return false;
    // Only the one character at that column is read, so the count is 0 to 9.
    predictors = digit - '0';
  }
  const int width = w > 0 ? w : 0;
  // For example, a count of 3 with w = 5 parses 3 fields and zeroes 2; a count of 7 with w = 4
  // parses 4.
  const int fields = predictors < width ? predictors : width;
  for (int r = 0; r < n; ++r) {
    if (!readBoundedLine(in, line))
      return false;
    parseSdmRow(line, fields, rows[r], width);
  }
  return true;
}

bool readDesignMatrix(const std::string& fileName, float* const* rows, int n, int w) {
  const std::unique_ptr<std::istream> in = safefile::openRegularFileInput(fileName);
  if (!*in)
    return false;
  return readDesignMatrix(*in, rows, n, w);
}

bool readDoubleRows(std::istream& in, double* const* m, int nr, int nc) {
  if (nr <= 0 || nc <= 0)
    return true;
  // All nr·nc values are read before any is copied, so a short or malformed file returns false and
  // leaves m untouched.
  std::vector<double> values;
  values.reserve(static_cast<size_t>(nr) * static_cast<size_t>(nc));
  for (size_t k = 0; k < static_cast<size_t>(nr) * static_cast<size_t>(nc); ++k) {
    double value = 0.0;
    if (!(in >> value))
      return false;
    values.push_back(value);
  }
  for (int i = 0; i < nr; ++i) {
    std::memcpy(m[i], values.data() + static_cast<size_t>(i) * static_cast<size_t>(nc),
                sizeof(double) * static_cast<size_t>(nc));
  }
  return true;
}

bool readDoubleRows(const std::string& fileName, double* const* m, int nr, int nc) {
  const std::unique_ptr<std::istream> in = safefile::openRegularFileInput(fileName);
  if (!*in)
    return false;
  return readDoubleRows(*in, m, nr, nc);
}

bool saveVectorAndMatrix(const std::string& fileName, const double* v, const double* const* M, int n) {
  std::string bytes;
  // The layout is v[1..n] and then M row by row, 8 bytes each. n = 3 gives (3 + 9)·8 = 96 bytes.
  for (int k = 1; k <= n; ++k)
    putLittleEndian(bytes, v[k]);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j)
      putLittleEndian(bytes, M[i][j]);
  }
  return writeText(fileName, bytes);
}

bool loadVectorAndMatrix(const std::string& fileName, double* v, double* const* M, int n) {
  const std::unique_ptr<std::istream> in = safefile::openRegularFileInput(fileName);
  if (!*in)
    return false;
  // Once the file has opened, n <= 0 succeeds without reading anything.
  if (n <= 0)
    return true;
  // Here count = n(n + 1). A short file fails before v or M are written, and any bytes beyond
  // count·8 are ignored.
  const size_t count = static_cast<size_t>(n) * (static_cast<size_t>(n) + 1);
  std::vector<unsigned char> bytes(count * 8);
  in->read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<size_t>(in->gcount()) != bytes.size())
    return false;
  const unsigned char* at = bytes.data();
  for (int k = 1; k <= n; ++k, at += 8)
    v[k] = getLittleEndian(at);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j, at += 8)
      M[i][j] = getLittleEndian(at);
  }
  return true;
}

} // namespace numerics

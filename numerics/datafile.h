// Plain text and binary files of vectors and matrices, the voxel list and the SDM design-matrix file.
#pragma once

#include <iosfwd>
#include <string>

namespace safefile {
class PendingFile;
}

namespace numerics {

// Text writers. Each saves the file beside its name and renames it over it (safefile/safefile.h: an
// existing file is replaced only once the new one is complete), writes each value right-aligned in its field
// (general format, six significant digits; integers in decimal), and returns false when the file
// cannot be opened, written or closed. Vectors: one value per line. Matrices: one row per line, each
// value followed by one blank. Arrays are the caller's; the index range is named per routine.
bool writeFloatVector(const std::string& fileName, const float* v, int n);   // v[1..n], width 5
bool writeFloatValues(const std::string& fileName, const float* v, int n);   // v[1..n], width 5
bool writeFloatArray(const std::string& fileName, const float* v, int n);    // v[0..n-1], width 5
bool writeDoubleArray(const std::string& fileName, const double* v, int n);  // v[0..n-1], width 5
bool writeDoubleVector(const std::string& fileName, const double* v, int n); // v[1..n], width 10
bool writeFloatMatrix(const std::string& fileName, const float* const* m, int nr, int nc); // 1-based, width 5
bool writeDoubleMatrix(const std::string& fileName, const double* const* m, int nr,
                       int nc);                                                          // 1-based, width 10
bool writeFloatRows(const std::string& fileName, const float* const* m, int nr, int nc); // 0-based, width 5
bool writeDoubleRows(const std::string& fileName, const double* const* m, int nr,
                     int nc); // 0-based, width 10
bool writeDoubleTable(const std::string& fileName, const double* const* m, int nr,
                      int nc); // 0-based, width 10
// Contiguous row-major block, element (i, j) at i*nc + j; width 10.
bool writeDoubleBlock(const std::string& fileName, const double* block, int nr, int nc);

// Voxel list from a 1-based int matrix: line 1 holds m[1][1] in width 6 and a blank; rows 2..nr follow
// with columns 1..nc in width 5, each followed by a blank. nr = 0 leaves an empty file. Returns false
// (writing nothing) when nr > 0 and nc < 1, since row 1 then holds no value to write.
bool writeVoxelList(const std::string& fileName, const int* const* m, int nr, int nc);
// The same list written into a save the caller created and commits, alone or with the other outputs
// of its set (safefile/outputset.h); false when the save is not open or cannot be written.
bool writeVoxelList(safefile::PendingFile& file, const int* const* m, int nr, int nc);

// SDM text file of n data points and m predictors named "TC1".."TCm" from 0-based rows[0..n-1][0..m-1].
bool writeDesignMatrix(const std::string& fileName, const float* const* rows, int n, int m);

// The readers by file name take only a regular file (or a link to one): a pipe or a device at the
// name does not open, and never holds the call.

// Reads n data rows of a fixed-point SDM file (ten header lines, the predictor count as one digit at
// position 18 of line 4, fields of one digit, a point and six decimals) into rows[0..n-1][0..w-1];
// predictors the file does not give, and fields a line is too short for, become 0. Lines longer than
// 254 characters are cut there. Returns false when the file does not open, the count is not a digit,
// or a header or data line is missing; rows may then be partly filled.
bool readDesignMatrix(const std::string& fileName, float* const* rows, int n, int w);
bool readDesignMatrix(std::istream& in, float* const* rows, int n, int w);

// Reads nr x nc whitespace-separated numbers into m[0..nr-1][0..nc-1]. Returns false, leaving m
// unchanged, when the file does not open or holds fewer readable numbers.
bool readDoubleRows(const std::string& fileName, double* const* m, int nr, int nc);
bool readDoubleRows(std::istream& in, double* const* m, int nr, int nc);

// Raw little-endian doubles: v[1..n], then M[1..n][1..n] row by row; 8*n*(n+1) bytes, no header.
bool saveVectorAndMatrix(const std::string& fileName, const double* v, const double* const* M, int n);
// Reads the same layout back; returns false, leaving v and M unchanged, when the file does not open
// or is shorter than 8*n*(n+1) bytes.
bool loadVectorAndMatrix(const std::string& fileName, double* v, double* const* M, int n);

} // namespace numerics

// The Granger engine's single-precision containers over explicit index ranges, their block
// kernels and the whole-volume operations of the result maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace granger {

// Every range is (first, end) with end exclusive. Containers never check an index: callers keep
// to the ranges. All values are value-initialised (0) at construction, so nothing is ever read
// unset; copies are deep.

// A matrix whose rows run over [firstRow, endRow) and columns over [firstColumn, endColumn); the
// values lie in one block, row after row.
class RangeMatrix {
public:
  RangeMatrix() = default;
  RangeMatrix(int rowCount, int columnCount, int firstRow, int firstColumn, float fill = 0.0f);

  int rowCount() const { return rows_; }
  int columnCount() const { return columns_; }
  int firstRow() const { return firstRow_; }
  int firstColumn() const { return firstColumn_; }
  int endRow() const { return firstRow_ + rows_; }
  int endColumn() const { return firstColumn_ + columns_; }

  float& operator()(int r, int c) { return values_[offset(r, c)]; }
  float operator()(int r, int c) const { return values_[offset(r, c)]; }
  // The address of element (r, c); the rest of row r follows it contiguously.
  float* at(int r, int c) { return values_.data() + offset(r, c); }
  const float* at(int r, int c) const { return values_.data() + offset(r, c); }

private:
  std::size_t offset(int r, int c) const {
    return static_cast<std::size_t>(r - firstRow_) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(c - firstColumn_);
  }

  int rows_ = 0;
  int columns_ = 0;
  int firstRow_ = 0;
  int firstColumn_ = 0;
  std::vector<float> values_;
};

class RangeVector {
public:
  RangeVector() = default;
  RangeVector(int count, int first, float fill = 0.0f);

  int count() const { return static_cast<int>(values_.size()); }
  int first() const { return first_; }
  int end() const { return first_ + count(); }
  float& operator[](int i) { return values_[static_cast<std::size_t>(i - first_)]; }
  float operator[](int i) const { return values_[static_cast<std::size_t>(i - first_)]; }

private:
  int first_ = 0;
  std::vector<float> values_;
};

// A packed lower-triangular matrix of size s: row firstRow + k holds the k + 1 values of columns
// firstColumn .. firstColumn + k; only elements on or below the diagonal exist.
class LowerTriangle {
public:
  LowerTriangle() = default;
  LowerTriangle(int size, int firstRow, int firstColumn);

  int size() const { return size_; }
  int firstRow() const { return firstRow_; }
  int firstColumn() const { return firstColumn_; }
  int endRow() const { return firstRow_ + size_; }

  float& operator()(int r, int c) { return values_[offset(r, c)]; }
  float operator()(int r, int c) const { return values_[offset(r, c)]; }
  // The packed values, row after row (row k holds k + 1 values).
  float* data() { return values_.data(); }
  const float* data() const { return values_.data(); }

private:
  std::size_t offset(int r, int c) const {
    const std::size_t k = static_cast<std::size_t>(r - firstRow_);
    return k * (k + 1) / 2 + static_cast<std::size_t>(c - firstColumn_);
  }

  int size_ = 0;
  int firstRow_ = 0;
  int firstColumn_ = 0;
  std::vector<float> values_;
};

// Elements [first, end), each an independent deep copy of the prototype.
template <typename Element> class Series {
public:
  Series() = default;
  Series(int count, int first, const Element& prototype)
      : first_(first), elements_(static_cast<std::size_t>(count < 0 ? 0 : count), prototype) {}

  int count() const { return static_cast<int>(elements_.size()); }
  int first() const { return first_; }
  int end() const { return first_ + count(); }
  Element& operator[](int i) { return elements_[static_cast<std::size_t>(i - first_)]; }
  const Element& operator[](int i) const { return elements_[static_cast<std::size_t>(i - first_)]; }

private:
  int first_ = 0;
  std::vector<Element> elements_;
};

using MatrixSeries = Series<RangeMatrix>;
using TriangleSeries = Series<LowerTriangle>;

// A lower-triangular arrangement of matrices: element [i][j] exists for firstRow <= i < endRow and
// firstColumn <= j <= firstColumn + (i - firstRow); row i holds i - firstRow + 1 matrices.
class MatrixTriangle {
public:
  MatrixTriangle() = default;
  MatrixTriangle(int count, int firstRow, int firstColumn, const RangeMatrix& prototype);

  int count() const { return count_; }
  int firstRow() const { return firstRow_; }
  int firstColumn() const { return firstColumn_; }
  int endRow() const { return firstRow_ + count_; }
  // Number of matrices in row i.
  int rowLength(int i) const { return i - firstRow_ + 1; }

  RangeMatrix& operator()(int i, int j) { return elements_[offset(i, j)]; }
  const RangeMatrix& operator()(int i, int j) const { return elements_[offset(i, j)]; }

private:
  std::size_t offset(int i, int j) const {
    const std::size_t k = static_cast<std::size_t>(i - firstRow_);
    return k * (k + 1) / 2 + static_cast<std::size_t>(j - firstColumn_);
  }

  int count_ = 0;
  int firstRow_ = 0;
  int firstColumn_ = 0;
  std::vector<RangeMatrix> elements_;
};

// A 3-D float volume V[plane][row][column], column fastest, then row, then plane. Over the
// functional grid: planes = DimZ, rows = DimY, columns = DimX, so the values run x fastest like the
// host's map values. A wrapping volume addresses a block that another party owns and never frees
// it; an owning volume holds its own values.
class VolumeArray {
public:
  VolumeArray() = default;
  VolumeArray(int planes, int rows, int columns);
  VolumeArray(int planes, int rows, int columns, float* external);
  VolumeArray(const VolumeArray& other);
  VolumeArray& operator=(const VolumeArray& other);
  VolumeArray(VolumeArray&& other) noexcept;
  VolumeArray& operator=(VolumeArray&& other) noexcept;

  int planes() const { return planes_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  std::size_t valueCount() const {
    return static_cast<std::size_t>(planes_) * static_cast<std::size_t>(rows_) *
           static_cast<std::size_t>(columns_);
  }
  bool ownsValues() const { return external_ == nullptr; }

  float* data() { return external_ ? external_ : owned_.data(); }
  const float* data() const { return external_ ? external_ : owned_.data(); }
  float& operator()(int plane, int row, int column) { return data()[offset(plane, row, column)]; }
  float operator()(int plane, int row, int column) const { return data()[offset(plane, row, column)]; }

private:
  std::size_t offset(int plane, int row, int column) const {
    return (static_cast<std::size_t>(plane) * static_cast<std::size_t>(rows_) +
            static_cast<std::size_t>(row)) *
               static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column);
  }

  int planes_ = 0;
  int rows_ = 0;
  int columns_ = 0;
  std::vector<float> owned_;
  float* external_ = nullptr;
};

// The three measures of one reference over the grid, in this order.
struct VolumeTriple {
  VolumeTriple() = default;
  VolumeTriple(int dimX, int dimY, int dimZ);

  VolumeArray ref2Vox;
  VolumeArray vox2Ref;
  VolumeArray inst;
};

// A block of a matrix in the matrix's own indices: rows [firstRow, endRow), columns
// [firstColumn, endColumn).
struct Block {
  int firstRow;
  int endRow;
  int firstColumn;
  int endColumn;
  int rows() const { return endRow - firstRow; }
  int columns() const { return endColumn - firstColumn; }
};

// The n × n block at (first, first).
constexpr Block squareBlock(int n, int first = 0) {
  return Block{first, first + n, first, first + n};
}

// Where an operand's block starts in the operand's own indices; the kernel gives its extent.
struct Corner {
  int row;
  int column;
};

// Block kernels. A target block T and source blocks S, B and C in their matrices' own indices; i,
// j, k run from 0. A block with fewer than one row or column is left alone. Products accumulate
// into the target; clear it with fillBlock for a plain product.

// T(block) = S from s's corner on; copyBlockFrom returns the target.
void copyBlock(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from);
RangeMatrix& copyBlockFrom(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from);
void addBlock(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from);
void subtractBlock(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from);
void fillBlock(RangeMatrix& t, const Block& block, float value);
void scaleBlock(RangeMatrix& t, const Block& block, float factor);

// T += B * C: T(at + (i, k)) += sum_j B(bBlock + (i, j)) * C(cBlock + (j, k)), for i < B's rows,
// j < B's columns, k < C's columns (C's block has as many rows as B's has columns).
void multiplyAddBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                      const RangeMatrix& c, const Block& cBlock);
// T += B * C^T on square n × n blocks, n = B's rows: T(at + (i, m)) += sum_j B(bBlock + (i, j)) *
// C(cBlock + (m, j)), for i, j < n and m < C's columns.
void multiplyTransposedAddBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                                const RangeMatrix& c, const Block& cBlock);
void multiplyTransposedSubtractBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                                     const RangeMatrix& c, const Block& cBlock);
// T += B * L, n = B's rows: T(at + (i, k)) += sum_{j=k}^{n-1} B(bBlock + (i, j)) * L(l + (j, k)), for
// k < B's columns.
void multiplyLowerAddBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                           const LowerTriangle& l, Corner lAt);
// T += B * L^T: T(at + (i, k)) += sum_{j=0}^{k} B(bBlock + (i, j)) * L(l + (k, j)), for i < B's rows,
// k < B's columns.
void multiplyLowerTransposedAddBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                                     const LowerTriangle& l, Corner lAt);

// Whole-volume operations in storage order.
void scaleVolume(VolumeArray& v, float factor);
// V = V - W value by value; the two volumes have equal counts.
void subtractVolume(VolumeArray& v, const VolumeArray& w);
void absVolume(VolumeArray& v);

} // namespace granger

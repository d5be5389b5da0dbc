// The Granger engine's containers and block kernels.
#include "granger/containers.h"

#include <cmath>
#include <utility>

namespace granger {

namespace {

// Negative counts become 0, so a negative int never turns into a huge size_t.
std::size_t countOf(int n) {
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

} // namespace

// Negative dimensions clamp to 0; the first row and column are kept as given, and values_ holds
// rows × columns copies of fill.
RangeMatrix::RangeMatrix(int rowCount, int columnCount, int firstRow, int firstColumn, float fill)
    : rows_(rowCount < 0 ? 0 : rowCount), columns_(columnCount < 0 ? 0 : columnCount), firstRow_(firstRow),
      firstColumn_(firstColumn), values_(countOf(rows_) * countOf(columns_), fill) {}

// A negative count gives an empty vector.
RangeVector::RangeVector(int count, int first, float fill) : first_(first), values_(countOf(count), fill) {}

// A triangle of size n stores n(n+1)/2 values, 6 for size 3, all 0.
LowerTriangle::LowerTriangle(int size, int firstRow, int firstColumn)
    : size_(size < 0 ? 0 : size), firstRow_(firstRow), firstColumn_(firstColumn),
      values_(countOf(size_) * (countOf(size_) + 1) / 2, 0.0f) {}

// Holds count(count+1)/2 copies of prototype: 6 for count 3, none for count 0.
MatrixTriangle::MatrixTriangle(int count, int firstRow, int firstColumn, const RangeMatrix& prototype)
    : count_(count < 0 ? 0 : count), firstRow_(firstRow), firstColumn_(firstColumn),
      elements_(countOf(count_) * (countOf(count_) + 1) / 2, prototype) {}

// The values are owned by the volume and start at 0.
VolumeArray::VolumeArray(int planes, int rows, int columns)
    : planes_(planes < 0 ? 0 : planes), rows_(rows < 0 ? 0 : rows), columns_(columns < 0 ? 0 : columns),
      owned_(valueCount(), 0.0f) {}

// Wraps external without copying or owning it; owned_ stays empty, so external must outlive this
// volume and any volume it is moved into.
VolumeArray::VolumeArray(int planes, int rows, int columns, float* external)
    : planes_(planes < 0 ? 0 : planes), rows_(rows < 0 ? 0 : rows), columns_(columns < 0 ? 0 : columns),
      external_(external) {}

// A copy always owns its values, so it can outlive the block that a wrapping volume addresses.
VolumeArray::VolumeArray(const VolumeArray& other)
    : planes_(other.planes_), rows_(other.rows_), columns_(other.columns_),
      owned_(other.data(), other.data() + other.valueCount()) {}

VolumeArray& VolumeArray::operator=(const VolumeArray& other) {
  if (this != &other) {
    // The copy is built first, so a failing allocation leaves *this unchanged; moving it in then
    // hands over the copy's owned values.
    VolumeArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

VolumeArray::VolumeArray(VolumeArray&& other) noexcept
    : planes_(other.planes_), rows_(other.rows_), columns_(other.columns_), owned_(std::move(other.owned_)),
      external_(other.external_) {
  // The source keeps zero dimensions and no external pointer, so it addresses no values.
  other.planes_ = other.rows_ = other.columns_ = 0;
  other.external_ = nullptr;
}

VolumeArray& VolumeArray::operator=(VolumeArray&& other) noexcept {
  if (this != &other) {
    planes_ = other.planes_;
    rows_ = other.rows_;
    columns_ = other.columns_;
    owned_ = std::move(other.owned_);
    external_ = other.external_;
    other.planes_ = other.rows_ = other.columns_ = 0;
    other.external_ = nullptr;
  }
  return *this;
}

// VolumeArray takes planes, rows, columns, so z indexes planes, y rows and x columns; all three
// volumes start zero-filled.
VolumeTriple::VolumeTriple(int dimX, int dimY, int dimZ)
    : ref2Vox(dimZ, dimY, dimX), vox2Ref(dimZ, dimY, dimX), inst(dimZ, dimY, dimX) {}

namespace {

// op(target value, source value) over a target block and the source block from its corner on.
template <typename Op>
void eachPair(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from, Op op) {
  // A block with fewer than one row or column does nothing; otherwise block row i pairs with
  // source row from.row + i, each walked through the pointer at its first column.
  const int n = block.columns();
  if (block.rows() < 1 || n < 1)
    return;
  for (int i = 0; i < block.rows(); ++i) {
    float* to = t.at(block.firstRow + i, block.firstColumn);
    const float* values = s.at(from.row + i, from.column);
    for (int j = 0; j < n; ++j)
      op(to[j], values[j]);
  }
}

// op(value) over a block.
template <typename Op> void eachValue(RangeMatrix& t, const Block& block, Op op) {
  const int n = block.columns();
  if (block.rows() < 1 || n < 1)
    return;
  for (int r = block.firstRow; r < block.endRow; ++r) {
    float* to = t.at(r, block.firstColumn);
    for (int j = 0; j < n; ++j)
      op(to[j]);
  }
}

// T(at + (i, k)) += term(i, k) for i < rows, k < columns; term sums over B's row i.
template <typename Term> void addProducts(RangeMatrix& t, Corner at, int rows, int columns, Term term) {
  // Adds rather than stores, so a caller wanting a plain product zeros the target first, as
  // residualCovariance and arCoefficientsFromFactor do.
  if (rows < 1 || columns < 1)
    return;
  for (int i = 0; i < rows; ++i) {
    float* to = t.at(at.row + i, at.column);
    for (int k = 0; k < columns; ++k)
      to[k] += term(i, k);
  }
}

} // namespace

void copyBlock(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from) {
  eachPair(t, block, s, from, [](float& to, float value) { to = value; });
}

RangeMatrix& copyBlockFrom(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from) {
  copyBlock(t, block, s, from);
  return t;
}

void addBlock(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from) {
  eachPair(t, block, s, from, [](float& to, float value) { to += value; });
}

void subtractBlock(RangeMatrix& t, const Block& block, const RangeMatrix& s, Corner from) {
  eachPair(t, block, s, from, [](float& to, float value) { to -= value; });
}

void fillBlock(RangeMatrix& t, const Block& block, float value) {
  eachValue(t, block, [value](float& to) { to = value; });
}

void scaleBlock(RangeMatrix& t, const Block& block, float factor) {
  eachValue(t, block, [factor](float& to) { to *= factor; });
}

void multiplyAddBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                      const RangeMatrix& c, const Block& cBlock) {
  // T += B·C: the inner length is B's column count, rows come from B's block and columns from C's;
  // C is read element by element, down a column.
  const int inner = bBlock.columns();
  addProducts(t, at, bBlock.rows(), cBlock.columns(), [&](int i, int k) {
    const float* bi = b.at(bBlock.firstRow + i, bBlock.firstColumn);
    float sum = 0.0f;
    for (int j = 0; j < inner; ++j)
      sum += bi[j] * c(cBlock.firstRow + j, cBlock.firstColumn + k);
    return sum;
  });
}

namespace {

// sign * (B * C^T) over the square inner length of B's rows, added into T.
void multiplyTransposedBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                             const RangeMatrix& c, const Block& cBlock, float sign) {
  // The inner length is B's row count, so the blocks are taken as square: t(i, m) += sign·Σ_j b(i,
  // j)·c(m, j), row against row, two products per entry for 2×2 blocks.
  const int n = bBlock.rows();
  addProducts(t, at, n, cBlock.columns(), [&](int i, int m) {
    const float* bi = b.at(bBlock.firstRow + i, bBlock.firstColumn);
    const float* cm = c.at(cBlock.firstRow + m, cBlock.firstColumn);
    float sum = 0.0f;
    for (int j = 0; j < n; ++j)
      sum += bi[j] * cm[j];
    return sign * sum;
  });
}

} // namespace

void multiplyTransposedAddBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                                const RangeMatrix& c, const Block& cBlock) {
  multiplyTransposedBlock(t, at, b, bBlock, c, cBlock, 1.0f);
}

void multiplyTransposedSubtractBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                                     const RangeMatrix& c, const Block& cBlock) {
  multiplyTransposedBlock(t, at, b, bBlock, c, cBlock, -1.0f);
}

void multiplyLowerAddBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                           const LowerTriangle& l, Corner lAt) {
  // T += B·L: L(j, k) is zero above the diagonal, so the sum starts at j = k; the inner length is
  // again B's row count.
  const int n = bBlock.rows();
  addProducts(t, at, n, bBlock.columns(), [&](int i, int k) {
    const float* bi = b.at(bBlock.firstRow + i, bBlock.firstColumn);
    float sum = 0.0f;
    for (int j = k; j < n; ++j)
      sum += bi[j] * l(lAt.row + j, lAt.column + k);
    return sum;
  });
}

void multiplyLowerTransposedAddBlock(RangeMatrix& t, Corner at, const RangeMatrix& b, const Block& bBlock,
                                     const LowerTriangle& l, Corner lAt) {
  // T += B·Lᵀ: Lᵀ(j, k) = L(k, j) is nonzero only for j <= k.
  addProducts(t, at, bBlock.rows(), bBlock.columns(), [&](int i, int k) {
    const float* bi = b.at(bBlock.firstRow + i, bBlock.firstColumn);
    float sum = 0.0f;
    for (int j = 0; j <= k; ++j)
      sum += bi[j] * l(lAt.row + k, lAt.column + j);
    return sum;
  });
}

void scaleVolume(VolumeArray& v, float factor) {
  float* values = v.data();
  const std::size_t n = v.valueCount();
  for (std::size_t i = 0; i < n; ++i)
    values[i] *= factor;
}

void subtractVolume(VolumeArray& v, const VolumeArray& w) {
  float* values = v.data();
  const float* other = w.data();
  // Only v's valueCount bounds the loop, so w must hold at least that many values.
  const std::size_t n = v.valueCount();
  for (std::size_t i = 0; i < n; ++i)
    values[i] -= other[i];
}

void absVolume(VolumeArray& v) {
  float* values = v.data();
  // Each value is replaced in place by its magnitude.
  const std::size_t n = v.valueCount();
  for (std::size_t i = 0; i < n; ++i)
    values[i] = std::fabs(values[i]);
}

} // namespace granger

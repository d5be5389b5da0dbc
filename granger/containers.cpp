// The Granger engine's containers and block kernels.
#include "granger/containers.h"

#include <cmath>
#include <utility>

namespace granger {

namespace {

std::size_t countOf(int n) {
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

} // namespace

RangeMatrix::RangeMatrix(int rowCount, int columnCount, int firstRow, int firstColumn, float fill)
    : rows_(rowCount < 0 ? 0 : rowCount), columns_(columnCount < 0 ? 0 : columnCount), firstRow_(firstRow),
      firstColumn_(firstColumn), values_(countOf(rows_) * countOf(columns_), fill) {}

RangeVector::RangeVector(int count, int first, float fill) : first_(first), values_(countOf(count), fill) {}

LowerTriangle::LowerTriangle(int size, int firstRow, int firstColumn)
    : size_(size < 0 ? 0 : size), firstRow_(firstRow), firstColumn_(firstColumn),
      values_(countOf(size_) * (countOf(size_) + 1) / 2, 0.0f) {}

MatrixTriangle::MatrixTriangle(int count, int firstRow, int firstColumn, const RangeMatrix& prototype)
    : count_(count < 0 ? 0 : count), firstRow_(firstRow), firstColumn_(firstColumn),
      elements_(countOf(count_) * (countOf(count_) + 1) / 2, prototype) {}

VolumeArray::VolumeArray(int planes, int rows, int columns)
    : planes_(planes < 0 ? 0 : planes), rows_(rows < 0 ? 0 : rows), columns_(columns < 0 ? 0 : columns),
      owned_(valueCount(), 0.0f) {}

VolumeArray::VolumeArray(int planes, int rows, int columns, float* external)
    : planes_(planes < 0 ? 0 : planes), rows_(rows < 0 ? 0 : rows), columns_(columns < 0 ? 0 : columns),
      external_(external) {}

// A copy always owns its values, so it can outlive the block that a wrapping volume addresses.
VolumeArray::VolumeArray(const VolumeArray& other)
    : planes_(other.planes_), rows_(other.rows_), columns_(other.columns_),
      owned_(other.data(), other.data() + other.valueCount()) {}

VolumeArray& VolumeArray::operator=(const VolumeArray& other) {
  if (this != &other) {
    VolumeArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

VolumeArray::VolumeArray(VolumeArray&& other) noexcept
    : planes_(other.planes_), rows_(other.rows_), columns_(other.columns_), owned_(std::move(other.owned_)),
      external_(other.external_) {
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

VolumeTriple::VolumeTriple(int dimX, int dimY, int dimZ)
    : ref2Vox(dimZ, dimY, dimX), vox2Ref(dimZ, dimY, dimX), inst(dimZ, dimY, dimX) {}

void copyBlock(RangeMatrix& t, int r1, int r2, int c1, int c2, const RangeMatrix& s, int rs, int cs) {
  const int n = c2 - c1;
  if (r2 - r1 < 1 || n < 1)
    return;
  for (int i = 0; i < r2 - r1; ++i) {
    float* to = t.at(r1 + i, c1);
    const float* from = s.at(rs + i, cs);
    for (int j = 0; j < n; ++j)
      to[j] = from[j];
  }
}

RangeMatrix& copyBlockFrom(RangeMatrix& t, int r1, int r2, int c1, int c2, const RangeMatrix& s, int rs,
                           int cs) {
  copyBlock(t, r1, r2, c1, c2, s, rs, cs);
  return t;
}

void addBlock(RangeMatrix& t, int r1, int r2, int c1, int c2, const RangeMatrix& s, int rs, int cs) {
  const int n = c2 - c1;
  if (r2 - r1 < 1 || n < 1)
    return;
  for (int i = 0; i < r2 - r1; ++i) {
    float* to = t.at(r1 + i, c1);
    const float* from = s.at(rs + i, cs);
    for (int j = 0; j < n; ++j)
      to[j] += from[j];
  }
}

void subtractBlock(RangeMatrix& t, int r1, int r2, int c1, int c2, const RangeMatrix& s, int rs, int cs) {
  const int n = c2 - c1;
  if (r2 - r1 < 1 || n < 1)
    return;
  for (int i = 0; i < r2 - r1; ++i) {
    float* to = t.at(r1 + i, c1);
    const float* from = s.at(rs + i, cs);
    for (int j = 0; j < n; ++j)
      to[j] -= from[j];
  }
}

void fillBlock(RangeMatrix& t, int r1, int r2, int c1, int c2, float value) {
  const int n = c2 - c1;
  if (r2 - r1 < 1 || n < 1)
    return;
  for (int r = r1; r < r2; ++r) {
    float* to = t.at(r, c1);
    for (int j = 0; j < n; ++j)
      to[j] = value;
  }
}

void scaleBlock(RangeMatrix& t, int r1, int r2, int c1, int c2, float factor) {
  const int n = c2 - c1;
  if (r2 - r1 < 1 || n < 1)
    return;
  for (int r = r1; r < r2; ++r) {
    float* to = t.at(r, c1);
    for (int j = 0; j < n; ++j)
      to[j] *= factor;
  }
}

void multiplyAddBlock(RangeMatrix& t, int ra, int ca, const RangeMatrix& b, int rb1, int rb2, int cb1,
                      int cb2, const RangeMatrix& c, int rc, int cc1, int cc2) {
  const int rows = rb2 - rb1;
  const int inner = cb2 - cb1;
  const int columns = cc2 - cc1;
  if (rows < 1 || columns < 1)
    return;
  for (int i = 0; i < rows; ++i) {
    float* to = t.at(ra + i, ca);
    const float* bi = b.at(rb1 + i, cb1);
    for (int k = 0; k < columns; ++k) {
      float sum = 0.0f;
      for (int j = 0; j < inner; ++j)
        sum += bi[j] * c(rc + j, cc1 + k);
      to[k] += sum;
    }
  }
}

namespace {

// sign * (B * C^T) over the square inner length of B's rows, added into T.
void multiplyTransposedBlock(RangeMatrix& t, int ra, int ca, const RangeMatrix& b, int rb1, int rb2, int cb1,
                             const RangeMatrix& c, int rc, int cc1, int cc2, float sign) {
  const int n = rb2 - rb1;
  const int columns = cc2 - cc1;
  if (n < 1 || columns < 1)
    return;
  for (int i = 0; i < n; ++i) {
    float* to = t.at(ra + i, ca);
    const float* bi = b.at(rb1 + i, cb1);
    for (int m = 0; m < columns; ++m) {
      const float* cm = c.at(rc + m, cc1);
      float sum = 0.0f;
      for (int j = 0; j < n; ++j)
        sum += bi[j] * cm[j];
      to[m] += sign * sum;
    }
  }
}

} // namespace

void multiplyTransposedAddBlock(RangeMatrix& t, int ra, int ca, const RangeMatrix& b, int rb1, int rb2,
                                int cb1, const RangeMatrix& c, int rc, int cc1, int cc2) {
  multiplyTransposedBlock(t, ra, ca, b, rb1, rb2, cb1, c, rc, cc1, cc2, 1.0f);
}

void multiplyTransposedSubtractBlock(RangeMatrix& t, int ra, int ca, const RangeMatrix& b, int rb1, int rb2,
                                     int cb1, const RangeMatrix& c, int rc, int cc1, int cc2) {
  multiplyTransposedBlock(t, ra, ca, b, rb1, rb2, cb1, c, rc, cc1, cc2, -1.0f);
}

void multiplyLowerAddBlock(RangeMatrix& t, int ra, int ca, const RangeMatrix& b, int rb1, int rb2, int cb1,
                           int cb2, const LowerTriangle& l, int rl, int cl) {
  const int n = rb2 - rb1;
  const int columns = cb2 - cb1;
  if (n < 1 || columns < 1)
    return;
  for (int i = 0; i < n; ++i) {
    float* to = t.at(ra + i, ca);
    const float* bi = b.at(rb1 + i, cb1);
    for (int k = 0; k < columns; ++k) {
      float sum = 0.0f;
      for (int j = k; j < n; ++j)
        sum += bi[j] * l(rl + j, cl + k);
      to[k] += sum;
    }
  }
}

void multiplyLowerTransposedAddBlock(RangeMatrix& t, int ra, int ca, const RangeMatrix& b, int rb1, int rb2,
                                     int cb1, int cb2, const LowerTriangle& l, int rl, int cl) {
  const int rows = rb2 - rb1;
  const int columns = cb2 - cb1;
  if (rows < 1 || columns < 1)
    return;
  for (int i = 0; i < rows; ++i) {
    float* to = t.at(ra + i, ca);
    const float* bi = b.at(rb1 + i, cb1);
    for (int k = 0; k < columns; ++k) {
      float sum = 0.0f;
      for (int j = 0; j <= k; ++j)
        sum += bi[j] * l(rl + k, cl + j);
      to[k] += sum;
    }
  }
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
  const std::size_t n = v.valueCount();
  for (std::size_t i = 0; i < n; ++i)
    values[i] -= other[i];
}

void absVolume(VolumeArray& v) {
  float* values = v.data();
  const std::size_t n = v.valueCount();
  for (std::size_t i = 0; i < n; ++i)
    values[i] = std::fabs(values[i]);
}

} // namespace granger

// Warpmend's volume, vector and matrix classes.
#include "plugins/warpmend/containers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace warpmend {

namespace {

// new float[n] leaves the values uninitialised, so every caller fills or overwrites them. A failed
// allocation throws std::bad_alloc.
std::unique_ptr<float[]> allocate(std::size_t n) {
  return std::unique_ptr<float[]>(new float[n]);
}

// A source without a buffer yields no buffer, so a copy of a default-constructed or moved-from
// container stays without one instead of allocating.
std::unique_ptr<float[]> copyOf(const float* source, std::size_t n) {
  if (!source)
    return nullptr;
  auto buffer = allocate(n);
  std::copy(source, source + n, buffer.get());
  return buffer;
}

// The lower of the two grid neighbours of a coordinate on an axis of n samples. False when both
// neighbours lie outside [0, n) (huge and infinite coordinates included), so that no coordinate
// outside the int range is ever converted.
bool lowerNeighbour(float v, int32_t n, int32_t& i0) {
  // The negated range test also rejects NaN. For example, with n = 4 and v = -0.5, i0 is -1, and
  // only neighbour 0 then contributes, with weight 0.5.
  if (!(v > -2.0f && v < static_cast<float>(n) + 1.0f))
    return false;
  i0 = static_cast<int32_t>(std::floor(v));
  return true;
}

} // namespace

// For example, 56 x 64 x 24 gives 86016. Each product is checked against the limit before it is
// formed, so the unsigned multiplications can never wrap.
std::size_t elementCount(int64_t a, int64_t b, int64_t c) {
  if (a < 0 || b < 0 || c < 0)
    throw std::bad_alloc();
  // The limit keeps the buffer's size in bytes within ptrdiff_t, so pointer arithmetic across the
  // whole buffer stays defined.
  const auto limit = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(float);
  const auto ua = static_cast<uint64_t>(a);
  const auto ub = static_cast<uint64_t>(b);
  const auto uc = static_cast<uint64_t>(c);
  // ua > limit / ub is the division form of ua * ub > limit, which tests the product without
  // computing it.
  if (ub != 0 && ua > limit / ub)
    throw std::bad_alloc();
  if (uc != 0 && ua * ub > limit / uc)
    throw std::bad_alloc();
  return static_cast<std::size_t>(ua * ub * uc);
}

// Volume

Volume::Volume(int32_t nx, int32_t ny, int32_t nz)
    : nx_(nx), ny_(ny), nz_(nz), data_(allocate(elementCount(nx, ny, nz))) {}

Volume::Volume(int32_t nx, int32_t ny, int32_t nz, float value) : Volume(nx, ny, nz) {
  fill(value);
}

// The sizes are copied even when other has no buffer, so the copy reports other's sizes just as
// other does.
Volume::Volume(const Volume& other)
    : nx_(other.nx_), ny_(other.ny_), nz_(other.nz_), data_(copyOf(other.data(), other.voxelCount())) {}

Volume::Volume(Volume&& other) noexcept
    : nx_(other.nx_), ny_(other.ny_), nz_(other.nz_), data_(std::move(other.data_)) {}

Volume& Volume::operator=(const Volume& other) {
  if (this == &other)
    return *this;
  // When the voxel count matches, the existing buffer is kept. Otherwise a new zero-filled one is
  // made, and the centred copy it holds is then overwritten in full below.
  resizeKeepCentre(other.dimensions());
  if (!data_ && other.data_)
    data_ = allocate(voxelCount());
  // When other has no buffer, nothing is copied, and this volume keeps whatever buffer
  // resizeKeepCentre left.
  if (other.data_)
    std::copy(other.data(), other.data() + voxelCount(), data_.get());
  return *this;
}

// The moved-from volume keeps its sizes but loses its buffer, so hasBuffer is the way to tell that
// it is empty.
Volume& Volume::operator=(Volume&& other) noexcept {
  if (this != &other) {
    nx_ = other.nx_;
    ny_ = other.ny_;
    nz_ = other.nz_;
    data_ = std::move(other.data_);
  }
  return *this;
}

void Volume::fill(float value) {
  if (data_)
    std::fill(data_.get(), data_.get() + voxelCount(), value);
}

void Volume::resizeKeepCentre(const Dimensions& d) {
  const std::size_t newCount = elementCount(d.x, d.y, d.z);
  // An equal count with a different shape only relabels the same data. For example, 4x6x1 to 6x4x1
  // keeps the values in memory order and does not move them.
  if (newCount == voxelCount() && data_) {
    nx_ = d.x;
    ny_ = d.y;
    nz_ = d.z;
    return;
  }
  auto buffer = allocate(newCount);
  std::fill(buffer.get(), buffer.get() + newCount, 0.0f);
  // Growing nx from 4 to 8 gives dx = 2, so old x 0..3 land at 2..5. Shrinking from 8 to 4 gives
  // dx = -2, so old x 2..5 land at 0..3. An odd difference truncates: 4 to 7 gives dx = 1.
  const int32_t dx = (d.x - nx_) / 2;
  const int32_t dy = (d.y - ny_) / 2;
  const int32_t dz = (d.z - nz_) / 2;
  if (data_) {
    // Each loop starts where the target index is 0 or more and stops at whichever grid ends first,
    // so both the source and the target index stay in range.
    for (int32_t z = std::max(0, -dz); z < nz_ && z + dz < d.z; ++z)
      for (int32_t y = std::max(0, -dy); y < ny_ && y + dy < d.y; ++y)
        for (int32_t x = std::max(0, -dx); x < nx_ && x + dx < d.x; ++x) {
          const std::size_t target =
              static_cast<std::size_t>(x + dx) +
              static_cast<std::size_t>(d.x) *
                  (static_cast<std::size_t>(y + dy) + static_cast<std::size_t>(d.y) * (z + dz));
          // at() still uses the old sizes here, which is why the members are only updated after
          // the copy.
          buffer[target] = at(x, y, z);
        }
  }
  nx_ = d.x;
  ny_ = d.y;
  nz_ = d.z;
  data_ = std::move(buffer);
}

// other must hold at least this volume's voxel count. Its own sizes are never looked at.
Volume Volume::operator*(const Volume& other) const {
  Volume out(dimensions());
  const std::size_t n = voxelCount();
  for (std::size_t i = 0; i < n; ++i)
    out.data_[i] = data_[i] * other.data_[i];
  return out;
}

Volume Volume::operator*(float value) const {
  Volume out(dimensions());
  const std::size_t n = voxelCount();
  for (std::size_t i = 0; i < n; ++i)
    out.data_[i] = data_[i] * value;
  return out;
}

Volume Volume::operator+(float value) const {
  Volume out(dimensions());
  const std::size_t n = voxelCount();
  for (std::size_t i = 0; i < n; ++i)
    out.data_[i] = data_[i] + value;
  return out;
}

Volume Volume::operator-() const {
  Volume out(dimensions());
  const std::size_t n = voxelCount();
  for (std::size_t i = 0; i < n; ++i)
    out.data_[i] = -data_[i];
  return out;
}

// NaN is tested first because lowerNeighbour would reject it and the result would be 0. This way a
// NaN coordinate gives NaN instead.
float Volume::sampleTrilinear(float x, float y, float z) const {
  if (std::isnan(x) || std::isnan(y) || std::isnan(z))
    return std::numeric_limits<float>::quiet_NaN();
  int32_t x0 = 0, y0 = 0, z0 = 0;
  if (!lowerNeighbour(x, nx_, x0) || !lowerNeighbour(y, ny_, y0) || !lowerNeighbour(z, nz_, z0))
    return 0.0f;
  // Each fraction is the weight of the upper neighbour on its axis, and 1 - f is the weight of the
  // lower one.
  const float f[3] = {x - static_cast<float>(x0), y - static_cast<float>(y0), z - static_cast<float>(z0)};
  float sum = 0.0f;
  for (int k = 0; k < 2; ++k) {
    const int32_t zi = z0 + k;
    // A neighbour outside the grid is skipped together with its weight, so values fade toward 0 at
    // the edges. For example, x = -0.5 with integer y and z gives half the value at x = 0.
    if (zi < 0 || zi >= nz_)
      continue;
    const float wz = k ? f[2] : 1.0f - f[2];
    for (int j = 0; j < 2; ++j) {
      const int32_t yi = y0 + j;
      if (yi < 0 || yi >= ny_)
        continue;
      const float wy = j ? f[1] : 1.0f - f[1];
      for (int i = 0; i < 2; ++i) {
        const int32_t xi = x0 + i;
        if (xi < 0 || xi >= nx_)
          continue;
        const float wx = i ? f[0] : 1.0f - f[0];
        sum += wx * wy * wz * at(xi, yi, zi);
      }
    }
  }
  return sum;
}

Volume Volume::transposeXY() const {
  // The result has nx and ny swapped, and its voxel (y, x, z) takes this volume's voxel (x, y, z).
  Volume out(ny_, nx_, nz_);
  for (int32_t z = 0; z < nz_; ++z)
    for (int32_t y = 0; y < ny_; ++y)
      for (int32_t x = 0; x < nx_; ++x)
        out.at(y, x, z) = at(x, y, z);
  return out;
}

// Vector

Vector::Vector(int32_t n) : size_(n), data_(allocate(elementCount(n))) {}

Vector::Vector(int32_t n, float value) : Vector(n) {
  std::fill(data_.get(), data_.get() + size_, value);
}

Vector::Vector(const Vector& other)
    : size_(other.size_), data_(copyOf(other.data(), elementCount(other.size_))) {}

Vector::Vector(Vector&& other) noexcept : size_(other.size_), data_(std::move(other.data_)) {}

// Copy assignment always allocates a new buffer, even when the sizes already match.
Vector& Vector::operator=(const Vector& other) {
  if (this != &other) {
    data_ = copyOf(other.data(), elementCount(other.size_));
    size_ = other.size_;
  }
  return *this;
}

Vector& Vector::operator=(Vector&& other) noexcept {
  if (this != &other) {
    size_ = other.size_;
    data_ = std::move(other.data_);
  }
  return *this;
}

Vector Vector::operator*(float value) const {
  Vector out(size_);
  for (int32_t i = 0; i < size_; ++i)
    out[i] = data_[i] * value;
  return out;
}

Vector Vector::operator/(float value) const {
  Vector out(size_);
  for (int32_t i = 0; i < size_; ++i)
    out[i] = data_[i] / value;
  return out;
}

Vector Vector::operator+(float value) const {
  Vector out(size_);
  for (int32_t i = 0; i < size_; ++i)
    out[i] = data_[i] + value;
  return out;
}

Vector Vector::operator-(const Vector& other) const {
  Vector out(size_);
  for (int32_t i = 0; i < size_; ++i)
    out[i] = data_[i] - other.data_[i];
  return out;
}

// other must have at least size() elements, because the loop runs over this vector's size only.
Vector& Vector::operator+=(const Vector& other) {
  for (int32_t i = 0; i < size_; ++i)
    data_[i] += other.data_[i];
  return *this;
}

Vector& Vector::operator-=(const Vector& other) {
  for (int32_t i = 0; i < size_; ++i)
    data_[i] -= other.data_[i];
  return *this;
}

float Vector::sampleLinear(float x) const {
  if (std::isnan(x))
    return std::numeric_limits<float>::quiet_NaN();
  int32_t i0 = 0;
  if (!lowerNeighbour(x, size_, i0))
    return 0.0f;
  const float f = x - static_cast<float>(i0);
  // i0 can be -1, and i0 + 1 can equal size_, near the edges, so each neighbour is bounds-checked
  // and counts as 0 outside.
  const float a = (i0 >= 0 && i0 < size_) ? data_[i0] : 0.0f;
  const float b = (i0 + 1 >= 0 && i0 + 1 < size_) ? data_[i0 + 1] : 0.0f;
  // For example, with data {2, 4}: x = 0.25 gives 0.75·2 + 0.25·4 = 2.5, and x = 1.5 gives 0.5·4 +
  // 0.5·0 = 2.
  return (1.0f - f) * a + f * b;
}

float Vector::max() const {
  // An empty vector has no element to return, so it yields NaN.
  if (size_ < 1)
    return std::numeric_limits<float>::quiet_NaN();
  float best = data_[0];
  for (int32_t i = 1; i < size_; ++i)
    if (data_[i] > best)
      best = data_[i];
  return best;
}

Vector centredRamp(int32_t n) {
  Vector out(n);
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(i) - static_cast<float>(n) * 0.5f;
  return out;
}

Vector resampleColumn(const Vector& column, const Vector& positions) {
  Vector out(positions.size());
  // The offset undoes centredRamp's centring: positions from centredRamp(n) with n entries sample
  // the column at exactly 0..n-1.
  const float offset = static_cast<float>(positions.size()) * 0.5f;
  for (int32_t i = 0; i < positions.size(); ++i)
    out[i] = column.sampleLinear(positions[i] + offset);
  return out;
}

Vector scaleShift(const Vector& v, float a, float b) {
  Vector out(v.size());
  for (int32_t i = 0; i < v.size(); ++i)
    out[i] = v[i] * a + b;
  return out;
}

// Matrix

Matrix::Matrix(int32_t rows, int32_t columns)
    : rows_(rows), columns_(columns), data_(allocate(elementCount(rows, columns))) {}

Matrix::Matrix(int32_t rows, int32_t columns, float value) : Matrix(rows, columns) {
  fill(value);
}

Matrix::Matrix(const Matrix& other)
    : rows_(other.rows_), columns_(other.columns_),
      data_(copyOf(other.data(), elementCount(other.rows_, other.columns_))) {}

Matrix::Matrix(Matrix&& other) noexcept
    : rows_(other.rows_), columns_(other.columns_), data_(std::move(other.data_)) {}

Matrix& Matrix::operator=(const Matrix& other) {
  if (this == &other)
    return *this;
  const std::size_t n = elementCount(other.rows_, other.columns_);
  // The buffer is reused only when the element counts match and a buffer already exists. Otherwise
  // a new one is allocated before the sizes change.
  if (n != elementCount(rows_, columns_) || !data_)
    data_ = allocate(n);
  rows_ = other.rows_;
  columns_ = other.columns_;
  if (other.data_)
    std::copy(other.data(), other.data() + n, data_.get());
  return *this;
}

Matrix& Matrix::operator=(Matrix&& other) noexcept {
  if (this != &other) {
    rows_ = other.rows_;
    columns_ = other.columns_;
    data_ = std::move(other.data_);
  }
  return *this;
}

void Matrix::fill(float value) {
  if (data_)
    std::fill(data_.get(), data_.get() + elementCount(rows_, columns_), value);
}

// Storage is column after column. The inner sum runs over this matrix's columns, so other needs at
// least that many rows.
Matrix Matrix::operator*(const Matrix& other) const {
  Matrix out(rows_, other.columns_);
  for (int32_t c = 0; c < other.columns_; ++c)
    for (int32_t r = 0; r < rows_; ++r) {
      float sum = 0.0f;
      for (int32_t k = 0; k < columns_; ++k)
        sum += (*this)(r, k) * other(k, c);
      out(r, c) = sum;
    }
  return out;
}

// v is taken by value, so the call copies it. It must hold at least columns() elements.
Vector Matrix::operator*(Vector v) const {
  Vector out(rows_);
  for (int32_t r = 0; r < rows_; ++r) {
    float sum = 0.0f;
    for (int32_t c = 0; c < columns_; ++c)
      sum += (*this)(r, c) * v[c];
    out[r] = sum;
  }
  return out;
}

Matrix Matrix::operator-() const {
  Matrix out(rows_, columns_);
  const std::size_t n = elementCount(rows_, columns_);
  for (std::size_t i = 0; i < n; ++i)
    out.data_[i] = -data_[i];
  return out;
}

Matrix Matrix::transpose() const {
  Matrix out(columns_, rows_);
  for (int32_t c = 0; c < columns_; ++c)
    for (int32_t r = 0; r < rows_; ++r)
      out(c, r) = (*this)(r, c);
  return out;
}

// Element (r, c) lives at 4c + r, so this is the ordinary product a·b: applied to a column vector,
// b acts first and then a.
Transform4 multiply4x4(const Transform4& a, const Transform4& b) {
  Transform4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k)
        sum += a[4 * k + r] * b[4 * c + k];
      out[4 * c + r] = sum;
    }
  return out;
}

Transform4 identity4x4() {
  Transform4 m{};
  // Indices 0, 5, 10 and 15 are 4c + r with r = c, which is the diagonal.
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  return m;
}

} // namespace warpmend

// Warpmend's single-precision value classes: Volume (x fastest, then y, then z; y is the
// phase-encoding axis), Vector, Matrix (column after column), the integer triple Dimensions and
// 4 x 4 transforms. They own their buffers, copy deeply and move by handing the buffer over; no
// member checks sizes or indices except the samplers, which accept any coordinate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace warpmend {

struct Dimensions {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;

  bool operator==(const Dimensions& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Dimensions& o) const { return !(*this == o); }
};

// Element count of a buffer; a negative count throws std::bad_alloc, as the allocation would.
std::size_t elementCount(int64_t a, int64_t b = 1, int64_t c = 1);

class Volume {
public:
  Volume() = default;
  Volume(int32_t nx, int32_t ny, int32_t nz);
  Volume(int32_t nx, int32_t ny, int32_t nz, float value);
  explicit Volume(const Dimensions& d) : Volume(d.x, d.y, d.z) {}
  Volume(const Dimensions& d, float value) : Volume(d.x, d.y, d.z, value) {}
  Volume(const Volume& other);
  Volume(Volume&& other) noexcept;
  Volume& operator=(const Volume& other);
  Volume& operator=(Volume&& other) noexcept;
  ~Volume() = default;

  int32_t nx() const { return nx_; }
  int32_t ny() const { return ny_; }
  int32_t nz() const { return nz_; }
  Dimensions dimensions() const { return {nx_, ny_, nz_}; }
  std::size_t voxelCount() const { return elementCount(nx_, ny_, nz_); }
  bool hasBuffer() const { return data_ != nullptr; }

  float* data() { return data_.get(); }
  const float* data() const { return data_.get(); }
  std::size_t index(int32_t x, int32_t y, int32_t z) const {
    return static_cast<std::size_t>(x) +
           static_cast<std::size_t>(nx_) * (static_cast<std::size_t>(y) + static_cast<std::size_t>(ny_) * z);
  }
  float& at(int32_t x, int32_t y, int32_t z) { return data_[index(x, y, z)]; }
  float at(int32_t x, int32_t y, int32_t z) const { return data_[index(x, y, z)]; }
  float& operator[](std::size_t i) { return data_[i]; }
  float operator[](std::size_t i) const { return data_[i]; }

  void fill(float value);
  // Same voxel count: only the sizes change. Otherwise the data move into a zero-filled grid of
  // the new sizes, offset by (new - old) / 2 per axis (truncated toward zero), so the centres meet.
  void resizeKeepCentre(const Dimensions& d);

  Volume operator*(const Volume& other) const; // voxel-wise over this volume's voxel count
  Volume operator*(float value) const;
  Volume operator+(float value) const;
  Volume operator-() const;

  // Trilinear sampling, zero outside the grid; a coordinate that is not a number gives NaN.
  float sampleTrilinear(float x, float y, float z) const;
  Volume transposeXY() const;

private:
  int32_t nx_ = 0;
  int32_t ny_ = 0;
  int32_t nz_ = 0;
  std::unique_ptr<float[]> data_;
};

class Vector {
public:
  Vector() = default;
  explicit Vector(int32_t n);
  Vector(int32_t n, float value);
  Vector(const Vector& other);
  Vector(Vector&& other) noexcept;
  Vector& operator=(const Vector& other);
  Vector& operator=(Vector&& other) noexcept;
  ~Vector() = default;

  int32_t size() const { return size_; }
  float* data() { return data_.get(); }
  const float* data() const { return data_.get(); }
  float& operator[](std::size_t i) { return data_[i]; }
  float operator[](std::size_t i) const { return data_[i]; }

  Vector operator*(float value) const;
  Vector operator/(float value) const;
  Vector operator+(float value) const;
  Vector operator-(const Vector& other) const; // over this vector's size
  Vector& operator+=(const Vector& other);
  Vector& operator-=(const Vector& other);

  // Linear interpolation, 0 outside [0, size); a coordinate that is not a number gives NaN.
  float sampleLinear(float x) const;
  // The largest element; a leading NaN stays, later ones never replace the running value.
  float max() const;

private:
  int32_t size_ = 0;
  std::unique_ptr<float[]> data_;
};

// Element i = i - n * 0.5.
Vector centredRamp(int32_t n);
// Element i = column.sampleLinear(positions[i] + positions.size() * 0.5).
Vector resampleColumn(const Vector& column, const Vector& positions);
// v * a + b.
Vector scaleShift(const Vector& v, float a, float b);

class Matrix {
public:
  Matrix() = default;
  Matrix(int32_t rows, int32_t columns);
  Matrix(int32_t rows, int32_t columns, float value);
  Matrix(std::array<int32_t, 2> sizes, float value) : Matrix(sizes[0], sizes[1], value) {}
  Matrix(const Matrix& other);
  Matrix(Matrix&& other) noexcept;
  Matrix& operator=(const Matrix& other);
  Matrix& operator=(Matrix&& other) noexcept;
  ~Matrix() = default;

  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }
  float* data() { return data_.get(); }
  const float* data() const { return data_.get(); }
  float& operator()(int32_t r, int32_t c) { return data_[index(r, c)]; }
  float operator()(int32_t r, int32_t c) const { return data_[index(r, c)]; }

  void fill(float value);
  Matrix operator*(const Matrix& other) const; // no size check: inner sum over columns()
  Vector operator*(Vector v) const;
  Matrix operator-() const;
  Matrix transpose() const;

private:
  std::size_t index(int32_t r, int32_t c) const {
    return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * static_cast<std::size_t>(rows_);
  }
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  std::unique_ptr<float[]> data_;
};

// A 4 x 4 transform, column after column (element (r, c) at 4c + r), translation in 12..14.
using Transform4 = std::array<float, 16>;

Transform4 multiply4x4(const Transform4& a, const Transform4& b);
Transform4 identity4x4();

} // namespace warpmend

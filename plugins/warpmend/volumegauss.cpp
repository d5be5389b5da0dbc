// Gaussian smoothing of Warpmend: kernels, FFT convolution through the host, weighted smoothing.
#include "plugins/warpmend/volumegauss.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "frame/platform.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/volumetransform.h"

namespace warpmend {

// The one table that loadFftFunctions fills and every FFT call reads; fftConvolve checks it
// through requireBound before it allocates anything.
HostFftApi hostFftApi;

namespace {

// FFTW's estimate-only planning flag: no measuring, the arrays stay untouched while planning.
constexpr unsigned kEstimate = 64;
// No real volume needs a wider margin (sigma of about 170 voxels).
constexpr int32_t kMaxMargin = 1024;
constexpr double kPi = 3.14159265358979323846;

// Stores the address even when it is null, so a name that fails overwrites its entry; the result
// only tells the caller whether to go on.
template <typename Fn> bool storeResolved(const frame::LoadedModule& host, const char* name, Fn& entry) {
  void* address = host.resolve(name);
  entry = reinterpret_cast<Fn>(address);
  return address != nullptr;
}

void requireBound() {
  const HostFftApi& api = hostFftApi;
  if (!api.zl_fftwf_malloc || !api.zl_fftwf_free || !api.zl_fftwf_plan_dft_r2c_3d ||
      !api.zl_fftwf_plan_dft_c2r_3d || !api.zl_fftwf_execute || !api.zl_fftwf_destroy_plan)
    throw std::runtime_error("The host's FFT functions are not bound");
}

// A spectrum buffer of the host, freed through the host.
class HostBuffer {
public:
  // The size counts complex values of two floats each; a null block throws here, so a constructed
  // buffer always holds memory.
  explicit HostBuffer(std::size_t complexValues) {
    block_ = hostFftApi.zl_fftwf_malloc(complexValues * sizeof(HostFftComplex));
    if (!block_)
      throw std::runtime_error("The host could not allocate an FFT buffer of " +
                               std::to_string(complexValues * sizeof(HostFftComplex)) + " bytes");
  }
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  ~HostBuffer() { release(); }
  // The pointer is set to null after freeing, so the destructor frees nothing twice after an early
  // release; copying is deleted for the same reason.
  void release() {
    if (block_)
      hostFftApi.zl_fftwf_free(block_);
    block_ = nullptr;
  }
  HostFftComplex* get() const { return static_cast<HostFftComplex*>(block_); }

private:
  void* block_ = nullptr;
};

// Executes a plan once and destroys it, also when the plan could not be made.
void runPlan(HostFftPlan plan) {
  if (!plan)
    throw std::runtime_error("The host could not create an FFT plan");
  // The guard destroys the plan when the scope ends; a null plan has already thrown above, so
  // destroy only ever gets a plan the host made.
  struct Destroy {
    HostFftPlan plan;
    ~Destroy() { hostFftApi.zl_fftwf_destroy_plan(plan); }
  } destroy{plan};
  hostFftApi.zl_fftwf_execute(plan);
}

// FFTW takes dimensions in row-major order with the last varying fastest, so z, y, x matches the
// x-fastest voxel layout; the output holds nz x ny x (nx / 2 + 1) complex values.
void forward(const Dimensions& d, float* values, HostFftComplex* spectrum) {
  runPlan(hostFftApi.zl_fftwf_plan_dft_r2c_3d(d.z, d.y, d.x, values, spectrum, kEstimate));
}

// The window of filled indices of an axis of n samples for sigma s.
void kernelWindow(int n, double s, int& from, int& to) {
  const double mid = n * 0.5 - 0.5;
  // Worked case n = 101, sigma = 2: mid 50 exceeds 13, so half = 50 - (50 - 12) = 12 and the
  // filled indices run from 38 to 62; a shorter axis keeps the whole range 0 to n - 1.
  const double half = mid > 6.0 * s + 1.0 ? mid - (std::trunc(mid) - std::trunc(6.0 * s)) : mid;
  from = static_cast<int>(std::trunc(mid - half));
  to = static_cast<int>(std::trunc(mid + half));
}

int wrapped(int k, int n, bool wrap) {
  if (!wrap)
    return k;
  // Adding the rounded half length moves index n / 2 to 0: for n = 101, 50 + 51 wraps to 0 and 49
  // becomes 100. A kernel centred at 0 makes the circular convolution shift nothing.
  int moved = k + static_cast<int>(std::trunc(n * 0.5 + 0.5));
  if (moved > n - 1)
    moved -= n;
  return moved;
}

} // namespace

bool loadFftFunctions() {
  frame::LoadedModule host = frame::LoadedModule::find("Sylvane.exe");
  if (!host)
    host = frame::LoadedModule::find("SylvaneZL.exe");
  if (!host)
    return false;
  HostFftApi& api = hostFftApi;
  // The && chain stops at the first name that does not resolve, so later entries keep what they
  // held before.
  return storeResolved(host, "zl_fftwf_malloc", api.zl_fftwf_malloc) &&
         storeResolved(host, "zl_fftwf_free", api.zl_fftwf_free) &&
         storeResolved(host, "zl_fftwf_plan_dft_r2c_3d", api.zl_fftwf_plan_dft_r2c_3d) &&
         storeResolved(host, "zl_fftwf_plan_dft_c2r_3d", api.zl_fftwf_plan_dft_c2r_3d) &&
         storeResolved(host, "zl_fftwf_execute", api.zl_fftwf_execute) &&
         storeResolved(host, "zl_fftwf_destroy_plan", api.zl_fftwf_destroy_plan);
}

std::vector<double> gaussKernel1d(int n, double sigma, int order) {
  std::vector<double> kernel;
  if (n < 1)
    return kernel;
  kernel.resize(static_cast<std::size_t>(n));
  // For even n the centre n / 2 leaves one more sample below it than above; n = 4 gives offsets -2
  // to 1.
  const int centre = n / 2;
  for (int i = 0; i < n; ++i) {
    const double t = i - centre;
    double factor = 1.0;
    if (order == 1)
      factor = -t / (sigma * sigma);
    else if (order == 2)
      factor = (t * t - sigma * sigma) / (sigma * sigma * sigma * sigma);
    // Any order other than 1 or 2 keeps factor 1 and gives the plain normalised Gaussian.
    kernel[static_cast<std::size_t>(i)] =
        std::exp(-t * t / (2.0 * sigma * sigma)) / (std::sqrt(2.0 * kPi) * sigma) * factor;
  }
  return kernel;
}

Matrix gaussKernel2d(std::array<int32_t, 2> sizes, std::array<double, 2> sigmas, std::array<int, 2> orders,
                     bool wrap) {
  Matrix kernel(sizes[0], sizes[1], 0.0f);
  const auto kr = gaussKernel1d(sizes[0], sigmas[0], orders[0]);
  const auto kc = gaussKernel1d(sizes[1], sigmas[1], orders[1]);
  // The -1 ends keep the loops empty unless kernelWindow sets the bounds; indices outside the
  // window stay 0 from the constructor.
  int r0 = 0, r1 = -1, c0 = 0, c1 = -1;
  kernelWindow(sizes[0], sigmas[0], r0, r1);
  kernelWindow(sizes[1], sigmas[1], c0, c1);
  for (int c = c0; c <= c1; ++c)
    for (int r = r0; r <= r1; ++r)
      kernel(wrapped(r, sizes[0], wrap), wrapped(c, sizes[1], wrap)) =
          static_cast<float>(kr[static_cast<std::size_t>(r)] * kc[static_cast<std::size_t>(c)]);
  return kernel;
}

Volume gaussKernel3d(const Dimensions& dims, std::array<double, 3> sigmas, std::array<int, 3> orders,
                     bool wrap) {
  Volume kernel(dims, 0.0f);
  const auto kx = gaussKernel1d(dims.x, sigmas[0], orders[0]);
  const auto ky = gaussKernel1d(dims.y, sigmas[1], orders[1]);
  const auto kz = gaussKernel1d(dims.z, sigmas[2], orders[2]);
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1, z0 = 0, z1 = -1;
  kernelWindow(dims.x, sigmas[0], x0, x1);
  kernelWindow(dims.y, sigmas[1], y0, y1);
  kernelWindow(dims.z, sigmas[2], z0, z1);
  for (int z = z0; z <= z1; ++z)
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        kernel.at(wrapped(x, dims.x, wrap), wrapped(y, dims.y, wrap), wrapped(z, dims.z, wrap)) =
            static_cast<float>(kx[static_cast<std::size_t>(x)] * ky[static_cast<std::size_t>(y)] *
                               kz[static_cast<std::size_t>(z)]);
  return kernel;
}

void fftConvolve(Volume& input, const Volume& kernel) {
  require(input.dimensions() == kernel.dimensions(), Check::ConvolvedSizes);
  requireBound();
  const Dimensions d = input.dimensions();
  if (input.voxelCount() == 0)
    return;
  const std::size_t spectrumValues =
      static_cast<std::size_t>(d.z) * static_cast<std::size_t>(d.y) * (static_cast<std::size_t>(d.x) / 2 + 1);
  HostBuffer inputSpectrum(spectrumValues);
  HostBuffer kernelSpectrum(spectrumValues);
  HostBuffer product(spectrumValues);
  // The planner takes a non-const array; estimate-only planning and an out-of-place real-to-complex
  // transform both leave it untouched.
  forward(d, const_cast<float*>(kernel.data()), kernelSpectrum.get());
  forward(d, input.data(), inputSpectrum.get());
  // FFTW's transforms are unnormalised, so forward then inverse multiplies by the voxel count;
  // scaling the product by 1 / (nx ny nz) undoes that once.
  const float scale = static_cast<float>(1.0 / (static_cast<double>(d.x) * d.y * d.z));
  const HostFftComplex* a = inputSpectrum.get();
  const HostFftComplex* b = kernelSpectrum.get();
  HostFftComplex* c = product.get();
  // A complex product per frequency, which is the spectrum of the circular convolution.
  for (std::size_t i = 0; i < spectrumValues; ++i) {
    c[i][0] = (a[i][0] * b[i][0] - a[i][1] * b[i][1]) * scale;
    c[i][1] = (a[i][0] * b[i][1] + a[i][1] * b[i][0]) * scale;
  }
  // The inverse needs only the product, so the other two buffers are freed before the last plan is
  // made, lowering peak host memory.
  inputSpectrum.release();
  kernelSpectrum.release();
  runPlan(hostFftApi.zl_fftwf_plan_dft_c2r_3d(d.z, d.y, d.x, product.get(), input.data(), kEstimate));
}

int32_t smoothingMargin(double sigma) {
  if (!(sigma > 0.0) || !std::isfinite(sigma))
    throw std::runtime_error("Invalid smoothing width: " + std::to_string(sigma));
  // Sigma 2 gives trunc(12) + 1 = 13 voxels; sigma 0.5 gives 4, raised to 7.
  const double reach = std::trunc(6.0 * sigma) + 1.0;
  if (reach > kMaxMargin)
    throw std::runtime_error("Smoothing width too large: " + std::to_string(sigma) + " voxels");
  return std::max<int32_t>(7, static_cast<int32_t>(reach));
}

void gaussSmooth(Volume& volume, std::array<double, 3> sigmas, std::array<int, 3> orders) {
  const Dimensions original = volume.dimensions();
  Volume padded = volume;
  // Margins of replicated border voxels on both sides of every axis make the part of the kernel
  // that wraps around read border copies instead of the opposite face.
  padReplicate(padded, smoothingMargin(sigmas[0]), smoothingMargin(sigmas[1]), smoothingMargin(sigmas[2]));
  // The kernel takes the padded dimensions, as fftConvolve requires equal sizes, and wrap puts its
  // centre at index 0.
  const Volume kernel = gaussKernel3d(padded.dimensions(), sigmas, orders, true);
  fftConvolve(padded, kernel);
  padded.resizeKeepCentre(original);
  volume = std::move(padded);
}

Volume gaussSmooth(const Volume& volume, std::array<double, 3> sigmas, std::array<int, 3> orders) {
  Volume copy = volume;
  gaussSmooth(copy, sigmas, orders);
  return copy;
}

Volume derivativeY(const Volume& volume) {
  Volume out(volume.dimensions(), 0.0f);
  // Starts from zeros, so the first and last rows, which lack a neighbour on one side, stay 0.
  for (int32_t z = 0; z < volume.nz(); ++z)
    for (int32_t y = 1; y + 1 < volume.ny(); ++y)
      for (int32_t x = 0; x < volume.nx(); ++x)
        out.at(x, y, z) = (volume.at(x, y + 1, z) - volume.at(x, y - 1, z)) * 0.5f;
  return out;
}

void smoothWeighted(Volume& values, const Volume& kernel, const Volume& weights, bool normalise) {
  require(weights.dimensions() == values.dimensions(), Check::WeightedVolumeSizes);
  // Kernel index size / 2 sits over the output voxel; the taps are not mirrored, which for a
  // symmetric Gaussian equals convolution.
  const int32_t cx = kernel.nx() / 2, cy = kernel.ny() / 2, cz = kernel.nz() / 2;
  // Results go to a separate volume so every output reads only unsmoothed neighbours.
  Volume out(values.dimensions());
  for (int32_t z = 0; z < values.nz(); ++z)
    for (int32_t y = 0; y < values.ny(); ++y)
      for (int32_t x = 0; x < values.nx(); ++x) {
        double sum = 0.0, norm = 0.0;
        for (int32_t m = 0; m < kernel.nz(); ++m) {
          const int32_t sz = z + m - cz;
          if (sz < 0 || sz >= values.nz())
            continue;
          for (int32_t j = 0; j < kernel.ny(); ++j) {
            const int32_t sy = y + j - cy;
            if (sy < 0 || sy >= values.ny())
              continue;
            for (int32_t l = 0; l < kernel.nx(); ++l) {
              const int32_t sx = x + l - cx;
              if (sx < 0 || sx >= values.nx())
                continue;
              const float w = weights.at(sx, sy, sz);
              if (w == 0.0f)
                continue;
              const double wk = static_cast<double>(w) * kernel.at(l, j, m);
              sum += wk * values.at(sx, sy, sz);
              norm += wk;
            }
          }
        }
        // A window without any nonzero weight leaves sum at 0, so the voxel becomes 0, unlike the
        // Matrix form below.
        out.at(x, y, z) = static_cast<float>(normalise && norm > 0.0 ? sum / norm : sum);
      }
  values = std::move(out);
}

void smoothWeighted(Matrix& values, const Matrix& kernel, const Matrix& weights, bool normalise) {
  require(weights.rows() == values.rows() && weights.columns() == values.columns(),
          Check::WeightedMatrixSizes);
  const int32_t cr = kernel.rows() / 2, cc = kernel.columns() / 2;
  Matrix out(values.rows(), values.columns());
  for (int32_t c = 0; c < values.columns(); ++c)
    for (int32_t r = 0; r < values.rows(); ++r) {
      double sum = 0.0, norm = 0.0;
      bool anyWeight = false;
      for (int32_t kc = 0; kc < kernel.columns(); ++kc) {
        const int32_t sc = c + kc - cc;
        if (sc < 0 || sc >= values.columns())
          continue;
        for (int32_t kr = 0; kr < kernel.rows(); ++kr) {
          const int32_t sr = r + kr - cr;
          if (sr < 0 || sr >= values.rows())
            continue;
          const float w = weights(sr, sc);
          if (w == 0.0f)
            continue;
          anyWeight = true;
          const double wk = static_cast<double>(w) * kernel(kr, kc);
          sum += wk * values(sr, sc);
          norm += wk;
        }
      }
      // An element without any weighted neighbour keeps its own value instead of the empty sum.
      if (!anyWeight)
        out(r, c) = values(r, c);
      else
        out(r, c) = static_cast<float>(normalise && norm > 0.0 ? sum / norm : sum);
    }
  values = std::move(out);
}

} // namespace warpmend

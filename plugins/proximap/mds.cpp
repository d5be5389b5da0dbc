/*
 * Computes the plug-in's numbers without the host: Pearson correlations, a false-discovery-rate
 * cut on the pair p-values, a classical-scaling embedding of a distance matrix, and two iterative
 * plane projections (CCA starting near the classical axes, Sammon from a random start). Both
 * projections draw from a shuffled generator and report each epoch to a listener. Matrices are
 * flat row-major vectors, copied into 1-based or row-pointer arrays where the numerics library
 * needs them. The results become text, saved one file at a time or staged and then committed as a
 * set.
 */
#include "plugins/proximap/mds.h"

#include "formats/bytes.h"
#include "numerics/correlation.h"
#include "numerics/linalg.h"
#include "numerics/matrix.h"
#include "numerics/toolkit.h"
#include "plugins/proximap/lines.h"
#include "safefile/safefile.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <numeric>
#include <sstream>

namespace proximap {

// The means come first and the centred sums second. Example: x = {1,2,3} and y = {2,4,6} give
// means 2 and 4, sxx = 2, syy = 8, sxy = 4, so r = 4 / 4 = 1. With n = 0 the loops do nothing and
// r comes out 0.
void pearsonCorrelation(const double* x, const double* y, int n, double* r) {
  double mx = 0.0;
  double my = 0.0;
  for (int i = 1; i <= n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0.0;
  double syy = 0.0;
  double sxy = 0.0;
  for (int i = 1; i <= n; ++i) {
    const double dx = x[i] - mx;
    const double dy = y[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  const double root = std::sqrt(sxx * syy);
  *r = root > 0.0 ? sxy / root : 0.0;
}

FdrResult fdrThreshold(const std::vector<float>& similarities, const std::vector<float>& pValues, float q,
                       int samples) {
  FdrResult result;
  const std::size_t m = pValues.size();
  if (m == 0)
    return result;
  // Indices are sorted rather than the values, so each p-value stays paired with its similarity;
  // stable_sort keeps tied p-values in input order.
  std::vector<std::size_t> order(m);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return pValues[a] < pValues[b]; });
  const double cm = std::log(static_cast<double>(m)) + 0.5772;
  std::size_t k = 0;
  // Example: m = 4 and q = 0.05 give cm ≈ 1.963 and bounds of about 0.0064, 0.0127, 0.0191 and
  // 0.0255. For sorted p = {0.001, 0.01, 0.015, 0.03} the first three pass and the fourth stops
  // the walk, so k = 3. A NaN p compares false and is walked past.
  while (k < m && !(pValues[order[k]] > (static_cast<double>(k + 1) / m) * (q / cm)))
    ++k;
  result.passed = static_cast<int>(k);
  // k - 1 indexes the last passed p; order[0] exists because m > 0 was checked above.
  const float p = pValues[order[k > 0 ? k - 1 : 0]];
  result.threshold = numerics::criticalCorrelation(p, samples);
  // The fallback takes absolute similarities, so a strong negative pair counts by its size. With k
  // = 0 only the final clamp applies.
  if (k > 0 && !(result.threshold < 1.0f)) {
    float weakest = 1.0f;
    for (std::size_t i = 0; i < k; ++i)
      weakest = std::min(weakest, std::fabs(similarities[order[i]]));
    result.threshold = weakest;
  }
  result.threshold = std::min(result.threshold, 1.0f);
  return result;
}

namespace {
// Owning 0-based row-pointer view of a row-major matrix.
struct Rows {
  std::vector<double> data;
  std::vector<double*> rows;
  // Both vectors are sized once here, so row i starts at offset i * c and the pointers into data
  // stay valid while the object lives; get() hands them to routines that take double**.
  Rows(int r, int c) : data(static_cast<std::size_t>(r) * c), rows(static_cast<std::size_t>(r)) {
    for (int i = 0; i < r; ++i)
      rows[static_cast<std::size_t>(i)] = data.data() + static_cast<std::size_t>(i) * c;
  }
  double** get() { return rows.data(); }
};

double length2(double x, double y) {
  return std::sqrt(x * x + y * y);
}
} // namespace

Matrix classicalScaling(const Matrix& d, int n) {
  Rows q(n, n);
  Rows j(n, n);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const double v = d[static_cast<std::size_t>(r) * n + c];
      q.get()[r][c] = v * v;
      // For n = 3, J has 2/3 on the diagonal and -1/3 elsewhere, so each of its rows and columns
      // sums to 0 and J Q J has zero row and column means.
      j.get()[r][c] = (r == c ? 1.0 : 0.0) - 1.0 / n;
    }
  }
  Rows qj(n, n);
  Rows b(n, n);
  // B is built as J (Q J) in two n x n multiplications, the first result feeding the second.
  numerics::multiplyMatrices(q.get(), j.get(), qj.get(), n, n, n);
  numerics::multiplyMatrices(j.get(), qj.get(), b.get(), n, n, n);
  // The decomposition works on 1-based arrays, so the scaled matrix is copied in with every index
  // shifted by one.
  double** u = numerics::allocateMatrix<double>(1, n, 1, n);
  double** v = numerics::allocateMatrix<double>(1, n, 1, n);
  double* w = numerics::allocateVector<double>(1, n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      u[r + 1][c + 1] = -0.5 * b.get()[r][c];
  numerics::svdDecompose(u, n, n, w, v);
  Matrix y(static_cast<std::size_t>(n) * n);
  // Column k of Y is column k of u scaled by sqrt(w[k]); a w[k] of 4 doubles that column. Indices
  // go back to 0-based here.
  for (int k = 1; k <= n; ++k) {
    const double root = w[k] > 0.0 ? std::sqrt(w[k]) : 0.0;
    for (int i = 1; i <= n; ++i)
      y[static_cast<std::size_t>(i - 1) * n + (k - 1)] = u[i][k] * root;
  }
  numerics::freeVector(w, 1, n);
  numerics::freeMatrix(v, 1, n, 1, n);
  numerics::freeMatrix(u, 1, n, 1, n);
  return y;
}

namespace {
constexpr long modulus = 2147483647;
constexpr long multiplier = 16807;
// Example: quotient = 127773 and remainder = 2836, and remainder < quotient keeps both products in
// step() below the modulus.
constexpr long quotient = modulus / multiplier; // Schrage's factorisation: no overflow in 32 bits
constexpr long remainder = modulus % multiplier;
constexpr int tableSize = 32;
// divisor = 67108864, so the largest state, modulus - 1, maps to slot 31 and every state maps to a
// slot from 0 to 31.
constexpr long divisor = 1 + (modulus - 1) / tableSize;
// Caps next() just below 1 so the value stays inside the open interval.
constexpr double largest = 1.0 - 1.2e-7;
} // namespace

// Computes multiplier * state mod modulus as multiplier * (state mod quotient) - remainder *
// (state div quotient), adding the modulus back when the result is negative. Example: state 1
// gives hi = 0 and a new state of 16807.
long UniformGenerator::step() {
  const long hi = state_ / quotient;
  state_ = multiplier * (state_ - hi * quotient) - remainder * hi;
  if (state_ < 0)
    state_ += modulus;
  return state_;
}

namespace {
bool seedFixed = false;
long fixedSeed = 0;
} // namespace

// Once a test has fixed the seed, every later call in the process returns it; nothing unsets it.
long projectionSeed() {
  return seedFixed ? fixedSeed : static_cast<long>(std::time(nullptr));
}

void setProjectionSeedForTesting(long seed) {
  seedFixed = true;
  fixedSeed = seed;
}

// C++ % keeps the sign of the dividend, so a seed of -5 becomes 5; a multiple of the modulus
// becomes 1.
void UniformGenerator::seed(long value) {
  // The zero state is a fixed point of the recurrence.
  state_ = value % modulus;
  if (state_ < 0)
    state_ = -state_;
  if (state_ == 0)
    state_ = 1;
  // Runs 40 steps: the first 8 fill nothing, the next 32 fill slots 31 down to 0, and last_ starts
  // as the final state.
  for (int i = tableSize + 7; i >= 0; --i) {
    step();
    if (i < tableSize)
      table_[i] = state_;
  }
  last_ = table_[0];
}

// The slot comes from the previous output. The value stored there is returned and replaced by the
// fresh state, so outputs lag the recurrence in shuffled order. last_ is at least 1, so the result
// is above 0.
double UniformGenerator::next() {
  step();
  const int slot = static_cast<int>(last_ / divisor);
  last_ = table_[slot];
  table_[slot] = state_;
  return std::min(static_cast<double>(last_) / modulus, largest);
}

namespace {
// The progress line of one epoch or sweep, and the repaint that shows it.
void epochDone(const char* label, int epoch, ProjectionListener& listener) {
  listener.log(detailText(label + std::to_string(epoch)));
  listener.updateActiveWindow();
}
} // namespace

Plane ccaProjection(const Matrix& y, const Matrix& d, int n, double alpha, double radius, int epochs,
                    UniformGenerator& rng, ProjectionListener& listener) {
  double mean[2] = {0.0, 0.0};
  double sd[2] = {0.0, 0.0};
  // The start uses only the first two classical axes (one when n is 1); NaN entries add nothing to
  // the sums but still count in n.
  for (int k = 0; k < 2 && k < n; ++k) {
    for (int i = 0; i < n; ++i) {
      const double v = y[static_cast<std::size_t>(i) * n + k];
      mean[k] += std::isnan(v) ? 0.0 : v;
    }
    mean[k] /= n;
    for (int i = 0; i < n; ++i) {
      const double dv = y[static_cast<std::size_t>(i) * n + k] - mean[k];
      sd[k] += std::isnan(dv) ? 0.0 : dv * dv;
    }
    sd[k] = std::sqrt(sd[k] / (n - 1));
  }
  Plane p(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    // Each point is uniform within one standard deviation of the axis mean.
    p[2 * i] = (2.0 * rng.next() - 1.0) * sd[0] + mean[0];
    p[2 * i + 1] = (2.0 * rng.next() - 1.0) * sd[1] + mean[1];
  }
  const long steps = static_cast<long>(n) * epochs;
  std::vector<double> f(static_cast<std::size_t>(n));
  int epoch = 0;
  for (long t = 0; t < steps; ++t) {
    // a falls from 1 at t = 0 to 0.01 at the last step; with 101 steps, t = 50 gives 0.1. Step and
    // radius shrink together.
    const double a = steps > 1 ? std::pow(0.01, static_cast<double>(t) / (steps - 1)) : 1.0;
    const double step = alpha * a;
    const double lambda = radius * a;
    // The pivot k is ceil(n * u) - 1; since u lies in (0, 1), k lies in 0 .. n - 1.
    const int k = static_cast<int>(std::ceil(static_cast<float>(n) * static_cast<float>(rng.next()))) - 1;
    const double px = p[2 * k];
    const double py = p[2 * k + 1];
    for (int i = 0; i < n; ++i) {
      double len = length2(p[2 * i] - px, p[2 * i + 1] - py);
      if (len == 0.0)
        len = 1.0;
      // f is positive when the plane distance is below the target, which pushes point i away from
      // the pivot, and negative when it is above. A point on the pivot uses len 1 to avoid a
      // division by zero, and its zero offset leaves it in place.
      f[i] = std::exp(-len / lambda) * (d[static_cast<std::size_t>(i) * n + k] / len - 1.0);
    }
    for (int i = 0; i < n; ++i) {
      if (i == k)
        continue;
      p[2 * i] += step * f[i] * (p[2 * i] - px);
      p[2 * i + 1] += step * f[i] * (p[2 * i + 1] - py);
    }
    // Only the first step of each epoch passes this test, so the lines are numbered 1 .. epochs.
    if (t % n == 0)
      epochDone("CCA iteration ", ++epoch, listener);
  }
  return p;
}

Plane sammonProjection(const Matrix& d, int n, double alpha, int epochs, UniformGenerator& rng,
                       ProjectionListener& listener) {
  Plane p(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    p[2 * i] = rng.next() - 0.5;
    p[2 * i + 1] = rng.next() - 0.5;
  }
  // New positions are computed from the old p into next, so within a sweep the order of i does not
  // change the result.
  Plane next(p.size());
  for (int sweep = 1; sweep <= epochs; ++sweep) {
    for (int i = 0; i < n; ++i) {
      double g[2] = {0.0, 0.0};
      double h[2] = {0.0, 0.0};
      for (int j = 0; j < n; ++j) {
        const double diff[2] = {p[2 * i] - p[2 * j], p[2 * i + 1] - p[2 * j + 1]};
        const double dist = length2(diff[0], diff[1]);
        const double e = d[static_cast<std::size_t>(j) * n + i];
        const double ed = e * dist;
        // Skips the point itself, coincident points and pairs whose target distance is 0.
        if (ed == 0.0)
          continue;
        const double qv = (e - dist) / ed;
        for (int c = 0; c < 2; ++c) {
          g[c] += qv * diff[c];
          h[c] += qv - ((e - dist) / dist + 1.0) / dist / ed * diff[c] * diff[c];
        }
      }
      for (int c = 0; c < 2; ++c) {
        // Dividing by |h| leaves the direction to g alone.
        const double move = alpha * g[c] / std::fabs(h[c]);
        next[2 * i + c] = p[2 * i + c] + (std::isfinite(move) ? move : 0.0);
      }
    }
    double centre[2] = {0.0, 0.0};
    for (int i = 0; i < n; ++i) {
      centre[0] += next[2 * i];
      centre[1] += next[2 * i + 1];
    }
    // The stress depends only on distances, so removing the mean shift here does not change it.
    for (int i = 0; i < n; ++i) {
      p[2 * i] = next[2 * i] - centre[0] / n;
      p[2 * i + 1] = next[2 * i + 1] - centre[1] / n;
    }
    epochDone("Sammon iteration ", sweep, listener);
  }
  return p;
}

// Example: s = 0.8 and p = 2 give sqrt(1 - 0.64) = 0.6; p = 0 gives 0.
double similarityToDistance(double s, int p) {
  double power = 1.0;
  for (int i = 0; i < p; ++i)
    power *= s;
  return std::sqrt(1.0 - power);
}

namespace {
// Returned by value so each writer starts from a fresh stream with precision 15.
std::ostringstream numberStream() {
  std::ostringstream out;
  out << std::setprecision(15);
  return out;
}
} // namespace

std::string vectorText(const std::vector<double>& values) {
  std::ostringstream out = numberStream();
  // setw applies only to the next insertion, so it is set again for each number.
  for (double v : values)
    out << std::setw(8) << v << '\n';
  return out.str();
}

// cols is the row stride; rows * cols must not exceed m.size().
std::string matrixText(const Matrix& m, int rows, int cols) {
  std::ostringstream out = numberStream();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      out << std::setw(8) << m[static_cast<std::size_t>(r) * cols + c] << '\n';
  return out.str();
}

// Example: classes 1 and studies 2 give "// // Class n. 1 // //", "Study 1 : IC n. 1" and "Study 2
// : IC n. 1".
std::string classesText(int classes, int studies) {
  std::ostringstream out;
  for (int c = 1; c <= classes; ++c) {
    out << "// // Class n. " << c << " // //\n";
    for (int s = 1; s <= studies; ++s)
      out << "Study " << s << " : IC n. " << c << '\n';
  }
  return out.str();
}

// failure.output names each output before its add, so a failed add leaves its name there and later
// outputs go unstaged. Success clears it, so an empty name points at the commit.
bool stageTogether(const std::vector<TextOutput>& outputs, safefile::OutputSet& set, SaveFailure& failure) {
  for (const TextOutput& output : outputs) {
    failure.output = output.name;
    if (!set.add(output.name, output.text.data(), output.text.size(), failure.error))
      return false;
  }
  failure.output.clear();
  return true;
}

bool commitTogether(safefile::OutputSet& set, SaveFailure& failure, const safefile::OutputSet::Log& log) {
  failure.output.clear();
  const safefile::OutputSet::Ending ending = set.end(true, {}, log);
  failure.error = ending.error;
  // restored is false only when the set reports that not every earlier file was put back.
  failure.restored = ending.outcome != safefile::OutputSet::Outcome::NotAllPutBack;
  failure.said = ending.said;
  return ending.committed();
}

// The whole text is built in memory before the file is written.
bool writeVectorText(const std::string& name, const std::vector<double>& values, std::string& error) {
  return formats::writeWholeFile(name, vectorText(values), error);
}

bool writeMatrixText(const std::string& name, const Matrix& m, int rows, int cols, std::string& error) {
  return formats::writeWholeFile(name, matrixText(m, rows, cols), error);
}

bool writeClassesText(const std::string& name, int classes, int studies, std::string& error) {
  return formats::writeWholeFile(name, classesText(classes, studies), error);
}

} // namespace proximap

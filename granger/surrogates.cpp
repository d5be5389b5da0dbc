// Surrogate simulation and FDR thresholds of the Granger engine.
#include "granger/surrogates.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "granger/armodel.h"
#include "granger/random.h"

namespace granger {

namespace {

// One pair of standard normal deviates by the polar Box–Muller method.
void normalPair(float& first, float& second) {
  float u1 = 0.0f, u2 = 0.0f, w = 0.0f;
  // Draws points in the square [-1, 1]² until one lies strictly inside the unit circle and off the
  // origin, so log(w) is finite and negative. Example: u1 = 0.3 and u2 = 0.4 give w = 0.25 and f =
  // sqrt(-2·ln 0.25 / 0.25) ≈ 3.33, hence the pair (1.00, 1.33).
  do {
    const int r1 = nextRandom();
    const int r2 = nextRandom();
    u1 = 2.0f * static_cast<float>(r1) / static_cast<float>(kRandomMax) - 1.0f;
    u2 = 2.0f * static_cast<float>(r2) / static_cast<float>(kRandomMax) - 1.0f;
    w = u1 * u1 + u2 * u2;
  } while (w >= 1.0f || w == 0.0f);
  const float f = std::sqrt(-2.0f * std::log(w) / w);
  first = f * u1;
  second = f * u2;
}

// Magnitudes of the nonzero finite values, sorted ascending; zeros, NaNs and infinities are
// dropped, so an empty result means the volume holds no usable value.
std::vector<float> nonzeroMagnitudes(const VolumeArray& v) {
  std::vector<float> values;
  const float* data = v.data();
  const std::size_t n = v.valueCount();
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] != 0.0f && std::isfinite(data[i]))
      values.push_back(std::fabs(data[i]));
  }
  std::sort(values.begin(), values.end());
  return values;
}

} // namespace

int simulateSurrogateReference(RangeMatrix& target, const MatrixSeries& coefficients,
                               const RangeMatrix& residual, uint32_t seed) {
  const int r0 = target.firstRow();
  const int r1 = target.endRow();
  const int c0 = target.firstColumn();
  const int c1 = target.endColumn();
  const int p = coefficients.count();
  // The residual covariance is factored into a lower triangle; when that fails, 0 is returned
  // before target is written or the generator is reseeded.
  LowerTriangle colouring(residual.rowCount(), r0, r0);
  if (!choleskyDecompose(residual, residual.firstRow(), residual.endRow(), colouring))
    return 0;
  // The clock term makes repeated runs differ, while callers passing consecutive seeds get
  // distinct streams within the same second.
  seedRandom(seed + clockSeconds());

  // Each row is filled with independent standard normal values, two per call; with an odd column
  // count the last call's second value is dropped.
  for (int r = r0; r < r1; ++r) {
    float* row = target.at(r, c0);
    const int count = c1 - c0;
    int t = 0;
    for (; count - t >= 2; t += 2)
      normalPair(row[t], row[t + 1]);
    if (t < count) {
      float unused = 0.0f;
      normalPair(row[t], unused);
    }
  }
  // Colour each column; rows from the last up, so every row still reads uncoloured values above it.
  for (int t = c0; t < c1; ++t) {
    for (int r = r1 - 1; r >= r0; --r) {
      float sum = 0.0f;
      for (int j = r0; j <= r; ++j)
        sum += colouring(r, j) * target(j, t);
      target(r, t) = sum;
    }
  }
  // The AR recursion runs forward in time, so the p earlier columns it reads are already final;
  // the first p columns keep the coloured noise as start values.
  for (int t = c0 + p; t < c1; ++t) {
    for (int r = r0; r < r1; ++r) {
      float sum = 0.0f;
      for (int k = 1; k <= p; ++k) {
        for (int j = r0; j < r1; ++j)
          sum += coefficients[k](r, j) * target(j, t - k);
      }
      target(r, t) += sum;
    }
  }
  return 1;
}

int generateSurrogateReferences(GrangerRun& run, const GrangerSettings& settings, std::ostream& messages) {
  const char* prefix = settings.profile->logPrefix;
  if (settings.ShowVerboseProgressLog)
    logLine(run, std::string(prefix) + "\n" + prefix + " Generating surrogate ref time-courses...");

  // Every record's course fits the work rows, even when the settings' maximum is stale.
  int maxVolumes = std::max(settings.maxNrOfVolumes, 1);
  for (const auto& record : run.referenceCourses)
    maxVolumes = std::max(maxVolumes, record->course.columnCount());
  const int discarded = static_cast<int>(settings.NumDiscardedSimulatedTimePoints);
  // Both work rows are one row high: referenceRow receives the detrended reference, and
  // simulationRow holds a warm-up of NumDiscardedSimulatedTimePoints samples followed by room for
  // the longest course.
  RangeMatrix referenceRow(1, maxVolumes, 1, 1);
  RangeMatrix simulationRow(1, discarded + maxVolumes, 1, 1);
  const int p = settings.AutoRegressionOrder;
  LaggedCovariance& acc = run.realCovariance;
  ArModel& model = run.referenceModel;

  for (const VoiSelection& voi : settings.vois) {
    for (const ConditionSelection& condition : settings.conditions) {
      for (const VtcIntervals& entry : condition.vtcs) {
        ReferenceTimeCourse* record = findReferenceTimeCourse(run, voi.Name, entry.sourceVtc);
        if (!record) {
          messages << "Failed to retrieve precomputed voi time-course for VOI '" << voi.Name
                   << "', Condition '" << condition.Name << "' (internal error)";
          return 3;
        }
        const int t = record->course.columnCount();
        removeMeanAndTrend(record->course, 1, 2, 1, 1 + t, referenceRow, 1, 1);
        // The shared accumulator still holds the previous record's sums, so it is cleared before
        // this course's lagged products are added.
        resetLaggedCovariance(acc, 0, acc.n, 0, acc.n);
        laggedProducts(referenceRow, 1, 2, 1, 1 + t, referenceRow, 1, 2, 1, acc.raw, 0, 0, p);
        accumulateLaggedCovariances(referenceRow, 1, 2, 1, 1 + t, referenceRow, 1, 2, 1, acc.raw, 0, 0,
                                    acc.lagCov, 0, 0, acc.lagPairs, 0, 0, p, acc.scratch1, 0, 0, acc.scratch2,
                                    0, 0);
        const bool fitted = fitMultivariateAr(acc.lagCov, 0, 0, acc.lagPairs, 0, 0, p, model);
        if (fitted) {
          residualCovariance(acc.lagCov, 0, 0, model.factor, p, record->residualVariance,
                             model.scratchSeries);
          arCoefficientsFromFactor(model, record->arCoefficients, model.scratchSeries, model.scratch1,
                                   model.scratch2);
        }
        // Only the last t simulated columns are kept, dropping the warm-up. Example: 100 discarded
        // and a longest course of 300 give 400 columns; for t = 250, columns 151..400 fill the
        // surrogate row.
        const int simulated = simulationRow.columnCount();
        for (int s = 0; s < record->surrogates.rowCount(); ++s) {
          const bool filled =
              fitted && simulateSurrogateReference(simulationRow, record->arCoefficients,
                                                   record->residualVariance, static_cast<uint32_t>(s)) == 1;
          if (filled)
            copyBlock(record->surrogates, {1 + s, 2 + s, 1, 1 + t}, simulationRow, {1, 1 + simulated - t});
          else
            fillBlock(record->surrogates, {1 + s, 2 + s, 1, 1 + t}, 0.0f);
        }
      }
    }
  }
  return 1;
}

bool fdrThresholdsFromNull(std::vector<float> q, const VolumeArray& real, const VolumeArray& null,
                           int cvSelector, std::vector<float>& thresholds, std::ostream& messages) {
  // These notes do not end the run: each is a line of its own, so that a message after it is one.
  if (cvSelector != 1 && cvSelector != 2)
    messages << "Unknown value for cVconst: " << cvSelector << " , only 1 or 2 allowed\n";
  // With no real value nothing can be thresholded: false is returned before thresholds is touched,
  // though the selector note may already be written.
  const std::vector<float> r = nonzeroMagnitudes(real);
  const int n = static_cast<int>(r.size());
  if (n == 0)
    return false;
  const std::vector<float> z = nonzeroMagnitudes(null);
  const int m = static_cast<int>(z.size());
  if (m == 0)
    messages << "No nonzero surrogate value: every empirical p-value is 1, no value passes\n";
  // Selector 2: Benjamini–Yekutieli with the harmonic sum approximated; an unknown selector: 1.
  const float cv = cvSelector == 2 ? std::log(static_cast<float>(n)) + 0.5772f : 1.0f;

  // Thresholds pair with the sorted q, not the caller's order. The cv divisor is 1 for selector 1
  // or an unknown one, and ln(n) + 0.5772 for selector 2; for example, n = 1000 gives about 7.49.
  std::sort(q.begin(), q.end());
  if (thresholds.size() < q.size())
    thresholds.resize(q.size(), 0.0f);
  std::vector<bool> open(q.size(), true);
  std::size_t openCount = q.size();
  int nullIndex = m; // z[nullIndex..m) are the null values greater than the current real value
  // Walks the real values from largest down. nullIndex only moves left, so the walk is linear in n
  // + m. The p-value of v is the share of null values strictly above it.
  for (int k = n - 1; k >= 0 && openCount > 0; --k) {
    const float v = r[static_cast<std::size_t>(k)];
    while (nullIndex > 0 && z[static_cast<std::size_t>(nullIndex - 1)] > v)
      --nullIndex;
    const float p = m == 0 ? 1.0f : static_cast<float>(m - nullIndex) / static_cast<float>(m);
    const float rank = static_cast<float>(n - k);
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (!open[i])
        continue;
      // The first real value whose p-value exceeds (rank / n) · q / cv closes that q. Its
      // threshold is the next larger real value, or the largest one when the largest already
      // fails. Example: r = {1, 2, 3, 4}, m = 10, q = 0.05; at v = 4 no null value is above, so p
      // = 0; at v = 3 one is above, so p = 0.1 > 0.025 and the threshold is 4. A q never closed
      // keeps the caller's preset.
      if (p > rank / static_cast<float>(n) * (q[i] / cv)) {
        thresholds[i] = k < n - 1 ? r[static_cast<std::size_t>(k + 1)] : r[static_cast<std::size_t>(n - 1)];
        open[i] = false;
        --openCount;
      }
    }
  }
  return true;
}

} // namespace granger

// Time-course measures, spectra, clusters and index helpers against scipy/numpy fixtures and closed forms.
#include "numerics/timecourse.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <vector>

#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace {

using testsupport::isNear;
using testsupport::mixed;
using testsupport::relative;

using testsupport::CaseFile;
using testsupport::toFloats;

// Row-pointer view over owned rows.
template <typename T> struct Rows {
  // Adapts owned rows to the T* const* arguments of the functions under test. point() must run
  // again after rows are added, replaced or reordered, or the pointers go stale.
  Rows() = default;
  // n rows of 'width' copies of 'fill', with pointers ready.
  Rows(int n, int width, T fill) : data(n, std::vector<T>(width, fill)) { point(); }
  explicit Rows(std::vector<std::vector<T>> d) : data(std::move(d)) { point(); }
  void point() {
    pointers.clear();
    for (auto& r : data)
      pointers.push_back(r.data());
  }
  // Pointer to the row pointers, valid until the next change to data.
  T* const* get() { return pointers.data(); }
  std::vector<std::vector<T>> data;
  std::vector<T*> pointers;
};

// Fixture blocks by kind, each with its header words and following lines of numbers.
struct Block {
  // Header words of one fixture block, then the number lines that follow it.
  std::vector<std::string> head;
  std::vector<std::vector<double>> lines;
};

// Gives how many number lines follow each header, so blocks of other kinds can be skipped without
// losing place.
int linesOf(const std::vector<std::string>& h) {
  if (h[0] == "hamming")
    return 1;
  if (h[0] == "welch")
    return 2 * std::stoi(h[1]) + 1;
  if (h[0] == "clusters")
    return std::stoi(h[2]);
  if (h[0] == "fraction")
    return std::stoi(h[2]) + std::stoi(h[3]) + 1;
  // Series blocks hold the series, the expected measures and the histogram.
  return 3; // series
}

// Reads the whole fixture on each call, so every block is consumed in order, and keeps only the
// blocks of the requested kind.
std::vector<Block> blocks(const std::string& kind) {
  CaseFile file("timecourse_cases.txt");
  EXPECT_TRUE(file.ok());
  std::vector<Block> found;
  for (auto head = file.words(); !head.empty(); head = file.words()) {
    Block b{head, {}};
    for (int l = linesOf(head); l > 0; --l)
      b.lines.push_back(file.numbers());
    if (head[0] == kind)
      found.push_back(b);
  }
  // A kind with no blocks would make its test pass without checking anything.
  EXPECT_FALSE(found.empty()) << kind;
  return found;
}

TEST(HammingWindow, MatchesScipySymmetricHamming) {
  for (const Block& b : blocks("hamming")) {
    const int n = std::stoi(b.head[1]);
    // The output is 1-based: w[1..n] is compared and w[0] is left out.
    std::vector<float> w(n + 1, 99.0f);
    numerics::hammingWindow(n, w.data());
    for (int k = 1; k <= n; ++k)
      EXPECT_TRUE(isNear(w[k], b.lines[0][k - 1], mixed(1e-7, 1e-7))) << "n " << n << " k " << k;
  }
}

TEST(WelchPowerSpectrum, MatchesScipyWelch) {
  for (const Block& b : blocks("welch")) {
    // Header words: series count, series length, segment length, overlap, segment count, transform
    // length and sampling rate.
    const int rows = std::stoi(b.head[1]), n = std::stoi(b.head[2]), len = std::stoi(b.head[3]);
    const int overlap = std::stoi(b.head[4]), segments = std::stoi(b.head[5]), nfft = std::stoi(b.head[6]);
    const float fs = std::stof(b.head[7]);
    Rows<float> series;
    for (int i = 0; i < rows; ++i)
      series.data.push_back(toFloats(b.lines[i]));
    series.point();
    // One bin per frequency from 0 to the Nyquist limit; a transform length of 8 gives 5 bins.
    const int bins = nfft / 2 + 1;
    Rows<float> psd(rows, bins, -1.0f);
    std::vector<float> freq(bins, -1.0f);
    ASSERT_TRUE(numerics::welchPowerSpectrum(series.get(), rows, n, len, overlap, segments, nfft, freq.data(),
                                             fs, psd.get()));
    for (int m = 0; m < bins; ++m)
      EXPECT_TRUE(isNear(freq[m], b.lines[rows][m], mixed(1e-7, 1e-6))) << "freq " << m;
    for (int i = 0; i < rows; ++i) {
      // The peak of each reference spectrum sets the absolute floor for that series' tolerance.
      double largest = 0;
      for (double v : b.lines[rows + 1 + i])
        largest = std::max(largest, v);
      for (int m = 0; m < bins; ++m) {
        // Single-precision standardisation and sums: relative to the bin, with a floor tied to the peak.
        EXPECT_TRUE(isNear(psd.data[i][m], b.lines[rows + 1 + i][m], mixed(1e-6 * largest, 2e-4)))
            << "L " << len << " NFFT " << nfft << " series " << i << " bin " << m;
      }
    }
  }
}

TEST(WelchPowerSpectrum, EightPointFrequencyAxis) {
  Rows<float> series(1, 8, 0.0f);
  for (int k = 0; k < 8; ++k)
    series.data[0][k] = static_cast<float>(k % 3);
  Rows<float> psd(1, 5, -1.0f);
  std::vector<float> freq(5);
  // One 8-sample segment with no overlap and a transform length of 8.
  ASSERT_TRUE(numerics::welchPowerSpectrum(series.get(), 1, 8, 8, 0, 1, 8, freq.data(), 10.0f, psd.get()));
  // Bin spacing is fs/nfft = 10/8 = 1.25, ending at the Nyquist limit fs/2 = 5.
  const double expected[] = {0, 1.25, 2.5, 3.75, 5};
  for (int m = 0; m < 5; ++m)
    EXPECT_TRUE(isNear(freq[m], expected[m], relative(1e-7))) << m;
}

TEST(WelchPowerSpectrum, RefusesSegmentsOutsideTheSeriesWithoutWriting) {
  const struct {
    int n, len, overlap, segments, nfft;
  } bad[] = {
      {64, 32, 16, 4, 32}, // last segment ends at sample 80
      {64, 1, 0, 1, 32},   // segment too short
      {64, 40, 0, 1, 32},  // segment longer than the transform
      {64, 24, 0, 1, 24},  // transform length not a power of two
      {64, 16, 0, 0, 16},  // no segment
      {64, 16, 20, 3, 16}, // segments would start before the series
      {10, 16, 0, 1, 16},  // series shorter than one segment
  };
  // Each bad layout must return false and leave the first entry of both outputs at the -1
  // sentinel.
  for (const auto& c : bad) {
    Rows<float> series(1, c.n, 1.0f);
    std::vector<float> freq(c.nfft / 2 + 1, -1.0f);
    Rows<float> psd(1, c.nfft / 2 + 1, -1.0f);
    EXPECT_FALSE(numerics::welchPowerSpectrum(series.get(), 1, c.n, c.len, c.overlap, c.segments, c.nfft,
                                              freq.data(), 1.0f, psd.get()))
        << c.n << " " << c.len << " " << c.overlap << " " << c.segments << " " << c.nfft;
    EXPECT_EQ(freq[0], -1.0f);
    EXPECT_EQ(psd.data[0][0], -1.0f);
  }
  std::vector<float> segment(9, 1.0f), window(9, 1.0f), P(9, -1.0f);
  // Both calls pass argument pairs that must be refused without writing P.
  EXPECT_FALSE(numerics::windowedPeriodogram(segment.data(), window.data(), 8, 6, P.data()));
  EXPECT_FALSE(numerics::windowedPeriodogram(segment.data(), window.data(), 0, 8, P.data()));
  EXPECT_EQ(P[1], -1.0f);
}

// One fixture case of clusters: voxel values, coordinates, expected count and each voxel's
// expected cluster size, kept in parallel arrays.
struct ClusterCase {
  std::string name;
  float threshold;
  int minSize, expectedCount;
  std::vector<float> v;
  Rows<int> coords;
  std::vector<int> sizes;
};

ClusterCase clusterCase(const Block& b) {
  // Header words: name 1, threshold 3, minimum size 4, expected count 5. Each line holds x, y, z,
  // value and expected size.
  ClusterCase c{b.head[1], std::stof(b.head[3]), std::stoi(b.head[4]), std::stoi(b.head[5]), {}, {}, {}};
  for (const auto& l : b.lines) {
    c.coords.data.push_back({static_cast<int>(l[0]), static_cast<int>(l[1]), static_cast<int>(l[2])});
    c.v.push_back(static_cast<float>(l[3]));
    c.sizes.push_back(static_cast<int>(l[4]));
  }
  // Rows were pushed one at a time, so the pointers are built once at the end.
  c.coords.point();
  return c;
}

TEST(LabelClusters, MatchesScipyConnectedComponents) {
  for (const Block& b : blocks("clusters")) {
    ClusterCase c = clusterCase(b);
    const int n = static_cast<int>(c.v.size());
    // Preset to -1, so any voxel left unwritten shows up against the expected sizes.
    std::vector<int> size(n, -1);
    EXPECT_EQ(numerics::labelClusters(c.v.data(), c.coords.get(), n, c.threshold, c.minSize, size.data()),
              c.expectedCount)
        << c.name;
    EXPECT_EQ(size, c.sizes) << c.name;
  }
}

TEST(LabelClusters, VoxelOrderDoesNotSplitAComponent) {
  for (const Block& b : blocks("clusters")) {
    ClusterCase c = clusterCase(b);
    // Reverse the voxel order: the components, and so every voxel's size, must not change.
    std::reverse(c.v.begin(), c.v.end());
    std::reverse(c.sizes.begin(), c.sizes.end());
    std::reverse(c.coords.data.begin(), c.coords.data.end());
    // Reversing moved the rows, so the pointers must be rebuilt.
    c.coords.point();
    const int n = static_cast<int>(c.v.size());
    std::vector<int> size(n, -1);
    EXPECT_EQ(numerics::labelClusters(c.v.data(), c.coords.get(), n, c.threshold, c.minSize, size.data()),
              c.expectedCount)
        << c.name;
    EXPECT_EQ(size, c.sizes) << c.name;
  }
}

TEST(LabelClusters, EdgeCases) {
  // Three voxels in a straight line, each next to the one before.
  Rows<int> row({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  const float v[] = {1, 1, 1};
  std::vector<int> size(3, -1);
  // When no voxel passes the threshold, no cluster is formed and the sizes stay untouched.
  EXPECT_EQ(numerics::labelClusters(v, row.get(), 3, 2.0f, 1, size.data()), 0); // nothing above
  EXPECT_EQ(size, std::vector<int>(3, -1));
  // All three pass and touch, so they form one cluster of size 3.
  EXPECT_EQ(numerics::labelClusters(v, row.get(), 3, 0.5f, 1, size.data()), 1);
  EXPECT_EQ(size, std::vector<int>(3, 3));
  // A minimum size above 3 drops the only cluster. Unlike the first call, every size is written,
  // as 0.
  EXPECT_EQ(numerics::labelClusters(v, row.get(), 3, 0.5f, 4, size.data()), 0);
  EXPECT_EQ(size, std::vector<int>(3, 0));
  // Extreme coordinates: neighbours beyond int's range are looked up without overflow.
  Rows<int> far({{INT_MAX, INT_MIN, 0}, {INT_MAX - 1, INT_MIN + 1, 1}, {INT_MIN, INT_MAX, 0}});
  EXPECT_EQ(numerics::labelClusters(v, far.get(), 3, 0.5f, 1, size.data()), 2);
  EXPECT_EQ(size, (std::vector<int>{2, 2, 1}));
}

TEST(ClusteredFraction, MatchesScipyShares) {
  for (const Block& b : blocks("fraction")) {
    // Header words: voxel count 2, map count 3, threshold 4, minimum size 5.
    const int n = std::stoi(b.head[2]), maps = std::stoi(b.head[3]), minSize = std::stoi(b.head[5]);
    const float threshold = std::stof(b.head[4]);
    Rows<int> coords;
    for (int k = 0; k < n; ++k) {
      coords.data.push_back({static_cast<int>(b.lines[k][0]), static_cast<int>(b.lines[k][1]),
                             static_cast<int>(b.lines[k][2])});
    }
    coords.point();
    Rows<float> values;
    for (int i = 0; i < maps; ++i)
      values.data.push_back(toFloats(b.lines[n + i]));
    values.point();
    std::vector<float> out(maps, -1.0f);
    numerics::clusteredFraction(values.get(), coords.get(), maps, n, threshold, minSize, out.data());
    for (int i = 0; i < maps; ++i)
      EXPECT_TRUE(isNear(out[i], b.lines[n + maps][i], relative(1e-7))) << "map " << i;
  }
}

TEST(SeriesMeasures, MatchNumpy) {
  for (const Block& b : blocks("series")) {
    const int n = std::stoi(b.head[1]), nbins = std::stoi(b.head[2]);
    Rows<float> series({toFloats(b.lines[0])});
    // Lag-one autocorrelation takes time along rows (n rows of one column), while the other
    // measures take one row of n samples.
    Rows<float> column(n, 1, 0.0f);
    for (int t = 0; t < n; ++t)
      column.data[t][0] = series.data[0][t];
    float kurt = 0, skew = 0, lag = 0, absLag = 0, entropy = 0;
    numerics::excessKurtosis(series.get(), 1, n, &kurt);
    numerics::skewness(series.get(), 1, n, &skew);
    numerics::lagOneAutocorrelation(column.get(), n, 1, &lag, &absLag);
    numerics::shannonEntropyBits(series.get(), 1, n, &entropy);
    const std::vector<double>& e = b.lines[1];
    EXPECT_TRUE(isNear(kurt, e[0], mixed(1e-5, 1e-4))) << "kurtosis n " << n;
    EXPECT_TRUE(isNear(skew, e[1], mixed(1e-5, 1e-4))) << "skewness n " << n;
    EXPECT_TRUE(isNear(lag, e[2], mixed(1e-5, 1e-4))) << "lag-1 n " << n;
    // The absolute output must be exactly |lag|.
    EXPECT_EQ(absLag, std::fabs(lag));
    EXPECT_TRUE(isNear(entropy, e[3], mixed(1e-5, 1e-5))) << "entropy n " << n;
    Rows<float> hist(1, nbins, -1.0f);
    numerics::histogramFractions(series.get(), 1, n, nbins, hist.get());
    for (int k = 0; k < nbins; ++k)
      EXPECT_TRUE(isNear(hist.data[0][k], b.lines[2][k], relative(1e-7))) << "bin " << k;
  }
}

TEST(HistogramFractions, LastBinClosesAtTheMaximum) {
  // The accumulated single-precision edges end below the maximum for these ranges.
  Rows<float> series({{0.0f, 0.2f, 0.1f, 0.2f}, {0.9f, 0.0f, 0.5f, 0.9f}});
  Rows<float> hist(2, 5, -1.0f);
  // Range 0 to 0.2 in 5 bins of 0.04: 0 falls in bin 0, 0.1 in bin 2, and both 0.2s at the maximum
  // in the last bin.
  numerics::histogramFractions(series.get(), 1, 4, 5, hist.get());
  EXPECT_EQ(hist.data[0], (std::vector<float>{0.25f, 0, 0.25f, 0, 0.5f}));
  Rows<float> six(1, 6, -1.0f);
  // get() + 1 points at the second series. Range 0 to 0.9 in 6 bins of 0.15: 0.5 / 0.15 = 3.3
  // falls in bin 3.
  numerics::histogramFractions(series.get() + 1, 1, 4, 6, six.get());
  EXPECT_EQ(six.data[0], (std::vector<float>{0.25f, 0, 0, 0.25f, 0, 0.5f}));
  Rows<float> flat({{3, 3, 3}});
  Rows<float> one(1, 4, -1.0f);
  // With a constant series every sample lands in the first bin.
  numerics::histogramFractions(flat.get(), 1, 3, 4, one.get());
  EXPECT_EQ(one.data[0], (std::vector<float>{1, 0, 0, 0}));
}

TEST(BandPowerFractions, BandCountFollowsTheLastFrequency) {
  const struct {
    float fs;
    int bands;
  } cases[] = {{0.16f, 4}, {0.08f, 3}, {0.5f, 5}};
  for (const auto& c : cases) {
    const int n = 33;
    std::vector<float> freq(n);
    for (int k = 0; k < n; ++k)
      freq[k] = c.fs * static_cast<float>(k) / 64.0f;
    Rows<float> spectra(1, n, 1.0f);
    Rows<float> out(1, 5, -1.0f);
    // Every input bin has power 1, so only the band boundaries decide the fractions.
    numerics::bandPowerFractions(spectra.get(), 1, n, freq.data(), out.get(), c.fs);
    float total = 0;
    for (int b = 0; b < 5; ++b) {
      if (b >= c.bands) {
        EXPECT_EQ(out.data[0][b], 0.0f) << "fs " << c.fs << " band " << b;
      }
      total += out.data[0][b];
    }
    // The used bands must still share all of the power.
    EXPECT_TRUE(isNear(total, 1.0, relative(1e-6))) << "fs " << c.fs;
  }
}

TEST(BandEdgeIndex, NearerFrequencyOpensTheNextBand) {
  const float freq[] = {0.0f, 1.0f, 2.0f, 3.0f};
  const struct {
    float edge;
    int hi;
  } cases[] = {{1.2f, 1}, {1.8f, 2}, {1.5f, 1}, {-1.0f, 0}, {3.0f, 4}, {7.0f, 4}};
  for (const auto& c : cases) {
    int hi[3] = {-5, -5, -5};
    // Writes only hi[1]; the neighbours at -5 prove nothing else is touched.
    numerics::bandEdgeIndex(freq, c.edge, 4, 1, hi);
    EXPECT_EQ(hi[1], c.hi) << "edge " << c.edge;
    EXPECT_EQ(hi[0], -5);
    EXPECT_EQ(hi[2], -5);
  }
}

TEST(IndexHelpers, SelectionConcatenationAndExtremes) {
  const float equal[] = {2, 2, 2};
  EXPECT_EQ(numerics::findFloatIndices(1, equal, 3, 2.0f), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(numerics::findFloatIndices(0, equal, 3, 2.0f).empty());
  EXPECT_TRUE(numerics::findFloatIndices(2, equal, 3, 2.0f).empty());
  const float mixed[] = {1, std::numeric_limits<float>::quiet_NaN(), 5, -3};
  // The NaN at index 1 is selected by neither call.
  EXPECT_EQ(numerics::findFloatIndices(7, mixed, 4, 0.5f), (std::vector<int>{0, 2}));
  EXPECT_EQ(numerics::findFloatIndices(0, mixed, 4, 0.5f), (std::vector<int>{3}));
  const int ints[] = {4, -1, 4, 9};
  EXPECT_EQ(numerics::findIntIndices(1, ints, 4, 4.0f), (std::vector<int>{0, 2}));
  EXPECT_EQ(numerics::findIntIndices(2, ints, 4, 4.5f), (std::vector<int>{3}));
  const int a[] = {1, 2}, c[] = {7};
  // A null list with count 0 is accepted.
  EXPECT_EQ(numerics::concatIndexLists(a, 2, nullptr, 0, c, 1), (std::vector<int>{1, 2, 7}));

  const int low[] = {3, 1, 1};
  int which = -5;
  // Ties go to the first index: 1, not 2.
  numerics::argMinInt(low, 3, &which);
  EXPECT_EQ(which, 1);
  const int high[] = {2, 5, 5};
  // The maximum is returned and its first index written.
  EXPECT_EQ(numerics::maxIntWithIndex(high, 3, &which), 5);
  EXPECT_EQ(which, 1);
  // An empty array writes -1 as the index, and the maximum comes back as 0.
  numerics::argMinInt(low, 0, &which);
  EXPECT_EQ(which, -1);
  EXPECT_EQ(numerics::maxIntWithIndex(high, 0, &which), 0);
  EXPECT_EQ(which, -1);
}

TEST(SortFloatsWithIndex, StableWithPermutation) {
  float a[] = {2, 1, 2, 0};
  int index[4] = {};
  numerics::sortFloatsWithIndex(a, index, 4);
  EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{0, 1, 2, 2}));
  // The two 2s keep their order (indices 0 then 2), which shows the sort is stable.
  EXPECT_EQ(std::vector<int>(index, index + 4), (std::vector<int>{3, 1, 0, 2}));
}

TEST(MatchColumnsByCorrelation, PicksPerfectlyCorrelatedColumn) {
  // Candidate 2 (1-based 3) is an exact negative linear function of the reference.
  Rows<float> a({{1, 5, 1}, {3, 1, -3}, {0, 4, -1}, {2, 2, 3}});
  Rows<float> b({{0}, {2}, {1}, {-1}});
  float r = 0, index = 0, sd = 0;
  numerics::matchColumnsByCorrelation(a.get(), b.get(), 3, 4, 1, &r, &index, &sd);
  // The reported r is 1 for an exact negative relation. index holds the 1-based column as a float.
  EXPECT_TRUE(isNear(r, 1.0, relative(1e-6)));
  EXPECT_EQ(index, 3.0f);
  EXPECT_TRUE(isNear(sd, std::sqrt(5.0 / 3.0), relative(1e-6))); // numpy std(ddof=1) of 0, 2, 1, -1
  // With no candidate columns, r is 0 and the index is 1.
  numerics::matchColumnsByCorrelation(a.get(), b.get(), 0, 4, 1, &r, &index, &sd);
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(index, 1.0f);
}

TEST(UnitRangeRescalings, HandComputedValues) {
  const float in[] = {1.0f, std::exp(2.0f), std::exp(-1.0f)};
  float out[3];
  // 0, 2 and 1 rescaled over their range 0 to 2 give 0, 1 and 0.5.
  numerics::scaleAbsLog(in, 3, out); // |ln x| = 0, 2, 1
  EXPECT_TRUE(isNear(out[1], 1.0, relative(1e-6)));
  EXPECT_TRUE(isNear(out[2], 0.5, mixed(1e-7, 1e-6)));
  EXPECT_EQ(out[0], 0.0f);
  const float signedIn[] = {-2, 1, 4};
  numerics::scaleLogRatio(signedIn, 3, out); // ln|x| - ln 1 = ln 2, 0, ln 4
  // ln 2 over the range 0 to ln 4 gives 0.5.
  EXPECT_TRUE(isNear(out[0], 0.5, relative(1e-6)));
  EXPECT_EQ(out[1], 0.0f);
  const float lin[] = {0, std::log(3.0f), std::log(5.0f)};
  numerics::scaleExp(lin, 3, out); // e^x = 1, 3, 5
  // (3 - 1) / (5 - 1) = 0.5.
  EXPECT_TRUE(isNear(out[1], 0.5, relative(1e-6)));
  Rows<float> m({{1, 10}, {3, 10}, {2, 10}});
  numerics::scaleColumnsToUnitRange(m.get(), 3, 2);
  // Column 0 holds 1, 3, 2, so (2 - 1) / (3 - 1) = 0.5.
  EXPECT_EQ(m.data[2][0], 0.5f);
  EXPECT_TRUE(std::isnan(m.data[0][1])); // a constant column divides 0 by 0
  Rows<float> rows({{1, 2, 4, 2, 1}, {2, 2, 2, 2, 1}});
  Rows<float> table(2, 5, -1.0f);
  numerics::normaliseBandTable(rows.get(), 2, table.get());
  // Rows are rescaled in place by their largest value: row 0 by 4 gives 0.25, 0.5, 1, 0.5, 0.25,
  // and row 1 by 2.
  EXPECT_EQ(rows.data[0][2], 1.0f);
  EXPECT_EQ(table.data[0][2], 1.0f);
  EXPECT_EQ(table.data[0][0], 0.25f); // 0.25 over the column's largest 1
  EXPECT_EQ(table.data[1][2], 1.0f);
}

TEST(SeriesMeasures, ConstantSeriesGivesNotANumber) {
  Rows<float> zero(1, 6, 0.0f);
  Rows<float> column(6, 1, 0.0f);
  float kurt = 0, skew = 0, lag = 0, absLag = 0;
  // A constant series has zero variance, so each standardised moment is 0/0.
  numerics::excessKurtosis(zero.get(), 1, 6, &kurt);
  numerics::skewness(zero.get(), 1, 6, &skew);
  numerics::lagOneAutocorrelation(column.get(), 6, 1, &lag, &absLag);
  EXPECT_TRUE(std::isnan(kurt));
  EXPECT_TRUE(std::isnan(skew));
  EXPECT_TRUE(std::isnan(lag));
}

} // namespace

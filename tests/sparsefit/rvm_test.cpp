// Relevance vector machine: kept set against scikit-learn's ARD, its stopping rules and its factor.
#include "plugins/sparsefit/rvm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/sparsefit/recording_listener.h"
#include "tests/support/case_file.h"
#include "tests/support/compare.h"

namespace sparsefit {
namespace {

using testsupport::Blocks;
using testsupport::CaseFile;
using testsupport::relativeToLargest;

// Sample standard deviation with the n - 1 divisor, so it needs at least two values; for t = {1,
// 2, 3, 4} the mean is 2.5, the squared deviations sum to 5, and the result is sqrt(5 / 3).
double sampleSd(const std::vector<double>& t) {
  double mean = 0.0;
  for (double v : t)
    mean += v;
  mean /= static_cast<double>(t.size());
  double ss = 0.0;
  for (double v : t)
    ss += (v - mean) * (v - mean);
  return std::sqrt(ss / static_cast<double>(t.size() - 1));
}

// Phi transposed times t, with phi read row-major as n rows of m columns; entry c sums phi[r][c] *
// t[r] over all rows.
std::vector<double> projections(const std::vector<double>& phi, int n, int m, const std::vector<double>& t) {
  std::vector<double> b(static_cast<std::size_t>(m), 0.0);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < m; ++c)
      b[c] += phi[static_cast<std::size_t>(r) * m + c] * t[r];
  }
  return b;
}

TEST(RelevanceVectorMachine, KeepsTheColumnsThatArdKeeps) {
  const Blocks f = CaseFile("rvm_ard.txt").blocks();
  ASSERT_TRUE(f.ok());
  // The fixture's "phi" block gives the problem size: its rows are the samples and its columns the
  // candidate basis functions.
  const int n = static_cast<int>(f.block("phi").rows);
  const int m = static_cast<int>(f.block("phi").cols);
  const std::vector<double>& t = f["t"];
  std::vector<double> w(static_cast<std::size_t>(m));
  RecordingListener listener;
  // The caller's start values: alpha0 = 1 / N^4, beta0 = 0.1 sd(t).
  runRelevanceVectorMachine(f["phi"].data(), n, m, t.data(), projections(f["phi"], n, m, t).data(),
                            1.0 / std::pow(n, 4.0), 0.1 * sampleSd(t), w.data(), 5000, f.scalar("alphaMax"),
                            1e-9, listener);
  // Kept indices are collected as doubles because fixture blocks hold only doubles, so EXPECT_EQ
  // can compare them with f["kept"] directly.
  std::vector<double> kept;
  for (int i = 0; i < m; ++i) {
    if (w[i] != 0.0)
      kept.push_back(i);
  }
  EXPECT_EQ(kept, f["kept"]);
  // The tolerance is 1e-4 times the largest reference weight, so weights near zero are judged on
  // the scale of the whole fit.
  EXPECT_ALL_CLOSE(w, f["w"], relativeToLargest(1e-4, f["w"]));
}

TEST(RelevanceVectorMachine, CholeskyFactorReproducesInputAndKeepsUpperTriangle) {
  // choleskyInPlace must read only the upper triangle and the diagonal: the 99s below the diagonal
  // would change the factor if they were read.
  double rows[3][3] = {{4.0, 2.0, -2.0}, {99.0, 10.0, 4.0}, {99.0, 99.0, 9.0}}; // lower part is junk
  double* a[3] = {rows[0], rows[1], rows[2]};
  double p[3];
  // For this input the factor is 2, 3 and sqrt(47 / 9) on the diagonal, with 1, -1 and 5/3 below
  // it.
  choleskyInPlace(a, 3, p);
  const double input[3][3] = {{4.0, 2.0, -2.0}, {2.0, 10.0, 4.0}, {-2.0, 4.0, 9.0}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      // The factor is lower triangular, so terms with k above min(i, j) are zero and L times L
      // transposed needs only these.
      for (int k = 0; k <= std::min(i, j); ++k) {
        // The factor's diagonal comes back in p and its strictly lower part in a, leaving a's
        // upper triangle free to hold the input.
        const double li = k == i ? p[i] : a[i][k];
        const double lj = k == j ? p[j] : a[j][k];
        sum += li * lj;
      }
      EXPECT_NEAR(sum, input[i][j], 1e-12) << "absolute, entry " << i << "," << j;
      if (j > i) {
        EXPECT_EQ(a[i][j], input[i][j]) << "upper triangle changed";
      }
    }
  }
}

// One stopping path: its limits and the two summary log lines it must produce.
struct SummaryCase {
  const char* name;
  int maxIterations;
  double alphaMax;
  const char* iterations;
  const char* parameters;
};

// The summary's counts on the stopping paths; w stays all zero on each.
TEST(RelevanceVectorMachine, SummaryOnPathsThatFitNothing) {
  // Both paths report log10-alpha of -4.00 for the minimum and the maximum, so alpha stays at its
  // start value of 1e-4.
  const SummaryCase cases[] = {
      {"no iterations allowed", 0, 1e9, "log:Total number of RVM iterations: 0",
       "log:Number of non-zero parameters: 3"},
      {"ceiling at the start value", 50, 1e-4, "log:Total number of RVM iterations: 0",
       "log:Number of non-zero parameters: 0"},
  };
  // Four rows of three columns, row-major.
  const std::vector<double> phi = {1, 0, 2, 0, 1, 1, 1, 1, 0, 2, 0, 1};
  const std::vector<double> t = {1, 2, 3, 4};
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The weights start at 7, so an all-zero result shows the run overwrote every one of them.
    std::vector<double> w(3, 7.0);
    RecordingListener listener;
    runRelevanceVectorMachine(phi.data(), 4, 3, t.data(), projections(phi, 4, 3, t).data(), 1e-4, 0.5,
                              w.data(), c.maxIterations, c.alphaMax, 1e-3, listener);
    EXPECT_EQ(w, std::vector<double>(3, 0.0));
    EXPECT_GE(listener.find(c.iterations), 0);
    EXPECT_GE(listener.find(c.parameters), 0);
    EXPECT_GE(listener.find("log:log10-alpha min/max: -4.00 / -4.00"), 0);
    // The event count is pinned, so a listener call added to or dropped from these paths fails the
    // case.
    ASSERT_EQ(listener.events.size(), 9U);
  }
}

TEST(RelevanceVectorMachine, ProgressLineEveryTwentyIterations) {
  const std::vector<double> phi = {1, 0.5, 0.2, 1, 1, 0.1, 0.3, 1, 0.7, 0.2, 0.9, 1, 0.4, 0.8, 0.6, 1};
  const std::vector<double> t = {1.0, 2.1, 2.9, 4.2};
  std::vector<double> w(4);
  RecordingListener listener;
  // A threshold of 0 never converges, so all 25 iterations run.
  runRelevanceVectorMachine(phi.data(), 4, 4, t.data(), projections(phi, 4, 4, t).data(), 1e-3, 0.1, w.data(),
                            25, 1e12, 0.0, listener);
  long progress = 0;
  for (const std::string& e : listener.events)
    progress += e.rfind("log:// Plugin>> RVM iter. ", 0) == 0;
  EXPECT_GE(listener.find("log:Total number of RVM iterations: 25"), 0);
  // Of 25 iterations only the 20th prints a progress line, so there is exactly one.
  EXPECT_EQ(progress, 1);
  // Read the values back and print them again in the expected layout: the line must not change.
  int iteration = 0;
  int nonZero = 0;
  double evidence = 0.0;
  double gamma = 0.0;
  double sd = 0.0;
  // The progress line is the first event, and all five fields must parse.
  ASSERT_EQ(std::sscanf(listener.events[0].c_str(),
                        "log:// Plugin>> RVM iter. %d : L=%lf Gamma=%lf nz=%d s=%lf", &iteration, &evidence,
                        &gamma, &nonZero, &sd),
            5)
      << listener.events[0];
  EXPECT_EQ(iteration, 20);
  // Printing the parsed values again pins the layout: three decimals for L and s, two for Gamma,
  // and integers for the iteration and nz.
  EXPECT_EQ(listener.events[0], formatText("log:// Plugin>> RVM iter. %d : L=%.3f Gamma=%.2f nz=%d s=%.3f",
                                           iteration, evidence, gamma, nonZero, sd));
}

// An exact fit makes the noise precision infinite or undefined; the next iteration diverges and
// the weights of the exact fit are kept.
TEST(RelevanceVectorMachine, ExactFitKeepsWeightsOfLastCompletedIteration) {
  // With an identity phi, Phi transposed times t equals t, which is why t is passed as the
  // projections.
  const std::vector<double> phi = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<double> t = {1, 2, 3};
  std::vector<double> w(3);
  RecordingListener listener;
  // An alpha0 of 1e-20 barely penalises the weights, so the first iteration reproduces t exactly.
  runRelevanceVectorMachine(phi.data(), 3, 3, t.data(), t.data(), 1e-20, 1.0, w.data(), 100, 1e9, 1e-3,
                            listener);
  // Exact equality: the returned weights are those of the exact fit, not of the diverging
  // iteration after it.
  EXPECT_EQ(w, t);
  EXPECT_GE(listener.find(
                "log:// Plugin>>>>> Warning: some weights diverge. Using data from penultimate iteration!"),
            0);
  EXPECT_GE(listener.find("log:Total number of RVM iterations: 1"), 0);
  EXPECT_GE(listener.find("log:Number of non-zero parameters: 3"), 0);
}

} // namespace
} // namespace sparsefit

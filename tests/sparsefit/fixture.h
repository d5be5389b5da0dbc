// Reads the committed reference fixtures (blocks "name rows cols" then row-major values) and compares.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <map>
#include <string>
#include <vector>

namespace sparsefit {

// One named block of a fixture file: rows times cols values, stored row by row.
struct FixtureBlock {
  long rows = 0;
  long cols = 0;
  std::vector<double> values;
};

class Fixture {
public:
  // Reads every block until a header fails to parse, which includes the end of the file. A file
  // that cannot be opened yields no blocks. A key seen twice keeps its last block. The one `block`
  // object is reused, so each block's values are resized to that block's own rows * cols before
  // they are read.
  explicit Fixture(const std::string& name) {
    std::ifstream in(std::string(SYLVANE_TEST_DATA_DIR) + "/fixtures/" + name);
    std::string key;
    FixtureBlock block;
    while (in >> key >> block.rows >> block.cols) {
      // A 3 x 4 block, for example, reads exactly 12 values, in row-major order.
      block.values.resize(static_cast<std::size_t>(block.rows * block.cols));
      for (double& v : block.values)
        in >> v;
      blocks_[key] = block;
    }
    // True once at least one block was parsed. A missing file, or one whose first header does not
    // parse, leaves it false.
    loaded_ = !blocks_.empty();
  }
  bool loaded() const { return loaded_; }
  // Uses map::at, so an unknown key throws std::out_of_range instead of inserting an empty block.
  const FixtureBlock& block(const std::string& key) const { return blocks_.at(key); }
  const std::vector<double>& operator[](const std::string& key) const { return blocks_.at(key).values; }
  // The first value of the block. at(0) throws on a block with zero rows or zero columns.
  double scalar(const std::string& key) const { return blocks_.at(key).values.at(0); }

private:
  std::map<std::string, FixtureBlock> blocks_;
  bool loaded_ = false;
};

// Relative error against the largest magnitude of the expected values, so entries near zero do not
// dominate; prints both vectors' worst entry at full precision.
template <typename A, typename B>
::testing::AssertionResult closeRelative(const A& actual, const B& expected, double tolerance) {
  // Sizes are checked first, so both loops below can index `actual` with `expected`'s indices.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
  }
  // The scale is the largest magnitude among the expected values. For expected {0.001, -4, 2},
  // scale is 4.
  double scale = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    scale = std::fmax(scale, std::fabs(static_cast<double>(expected[i])));
  double worst = 0.0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double d = std::fabs(static_cast<double>(actual[i]) - static_cast<double>(expected[i]));
    // Written as !(d <= worst) so that a NaN difference counts as worse. Once worst is NaN, every
    // later entry also replaces it, and `relative` stays NaN and fails the comparison below.
    if (!(d <= worst)) {
      worst = d;
      at = i;
    }
  }
  // If every expected value is zero, the scale is zero and the error is taken as absolute. With
  // worst 0.002 and scale 4, relative is 5e-4.
  const double relative = scale > 0.0 ? worst / scale : worst;
  // Empty vectors give worst 0 and succeed.
  if (relative <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << std::setprecision(17) << "relative error " << relative << " > tolerance " << tolerance << " at "
         << at << ": actual " << static_cast<double>(actual[at]) << ", expected "
         << static_cast<double>(expected[at]);
}

} // namespace sparsefit

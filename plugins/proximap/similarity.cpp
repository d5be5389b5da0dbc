#include "plugins/proximap/similarity.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

namespace proximap {

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// About 2 MiB of doubles a block: the block and the product's packed copies stay in cache.
constexpr long kBlockDoubles = 1L << 18;

// The maps' values at places [first, first + cols) into block (one map a row), with the mean map
// taken off when asked: summed over the maps in map order and divided by their count, as the
// pairwise form did.
void gatherBlock(const std::vector<const float*>& maps, const std::vector<int>& places, std::size_t first,
                 int cols, bool removeMean, double* block) {
  const int rows = static_cast<int>(maps.size());
  for (int i = 0; i < rows; ++i) {
    double* row = block + static_cast<std::size_t>(i) * cols;
    const float* values = maps[static_cast<std::size_t>(i)];
    for (int k = 0; k < cols; ++k)
      row[k] = values != nullptr ? values[places[first + static_cast<std::size_t>(k)]] : 0.0;
  }
  if (!removeMean)
    return;
  for (int k = 0; k < cols; ++k) {
    double mean = 0.0;
    for (int i = 0; i < rows; ++i)
      mean += block[static_cast<std::size_t>(i) * cols + k];
    mean /= rows;
    for (int i = 0; i < rows; ++i)
      block[static_cast<std::size_t>(i) * cols + k] -= mean;
  }
}

} // namespace

void eigenGramUpdate(const double* block, int rows, int cols, double* gram, void* /*context*/) {
  const Eigen::Map<const RowMajor> b(block, rows, cols);
  Eigen::Map<RowMajor> g(gram, rows, rows);
  g.noalias() += b * b.transpose();
}

Matrix similarityMatrix(const std::vector<const float*>& maps, const std::vector<int>& places,
                        bool removeMean, GramUpdate update, void* context, int blockPlaces,
                        std::vector<int>* constant) {
  const int n = static_cast<int>(maps.size());
  const std::size_t count = places.size();
  const int width =
      blockPlaces > 0 ? blockPlaces : static_cast<int>(std::max(64L, kBlockDoubles / std::max(n, 1)));
  std::vector<double> block(static_cast<std::size_t>(n) *
                            static_cast<std::size_t>(std::min<std::size_t>(width, count)));
  // First pass: each map's mean over the places, summed in place order.
  std::vector<double> means(static_cast<std::size_t>(n), 0.0);
  for (std::size_t first = 0; first < count; first += static_cast<std::size_t>(width)) {
    const int cols = static_cast<int>(std::min<std::size_t>(width, count - first));
    gatherBlock(maps, places, first, cols, removeMean, block.data());
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < cols; ++k)
        means[static_cast<std::size_t>(i)] += block[static_cast<std::size_t>(i) * cols + k];
  }
  for (double& m : means)
    m /= static_cast<double>(count);
  // Second pass: the centred values' sums of products, a block of places at a time.
  Matrix gram(static_cast<std::size_t>(n) * n, 0.0);
  for (std::size_t first = 0; first < count; first += static_cast<std::size_t>(width)) {
    const int cols = static_cast<int>(std::min<std::size_t>(width, count - first));
    gatherBlock(maps, places, first, cols, removeMean, block.data());
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < cols; ++k)
        block[static_cast<std::size_t>(i) * cols + k] -= means[static_cast<std::size_t>(i)];
    update(block.data(), n, cols, gram.data(), context);
  }
  Matrix s(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; constant != nullptr && i < n; ++i)
    if (!(gram[static_cast<std::size_t>(i) * n + i] > 0.0))
      constant->push_back(i);
  for (int i = 0; i < n; ++i) {
    s[static_cast<std::size_t>(i) * n + i] = 1.0;
    for (int j = i + 1; j < n; ++j) {
      const double root =
          std::sqrt(gram[static_cast<std::size_t>(i) * n + i] * gram[static_cast<std::size_t>(j) * n + j]);
      const double r = root > 0.0 ? gram[static_cast<std::size_t>(i) * n + j] / root : 0.0;
      s[static_cast<std::size_t>(i) * n + j] = s[static_cast<std::size_t>(j) * n + i] = std::fabs(r);
    }
  }
  return s;
}

} // namespace proximap

// The similarities of every pair of maps at once: each map's values at the selected places are
// centred once, and the sums of products of all pairs come from one blocked product.
#pragma once

#include <vector>

#include "plugins/proximap/mds.h"

namespace proximap {

// gram += block * block^T for a block of rows maps x cols places (row-major, one map a row) and a
// rows x rows row-major gram; context is the caller's.
using GramUpdate = void (*)(const double* block, int rows, int cols, double* gram, void* context);

// The built-in update: Eigen's blocked product.
void eigenGramUpdate(const double* block, int rows, int cols, double* gram, void* context);

// S[i][j] = |r| of maps i and j over places (indices into every map's values), n x n row-major with
// 1 on the diagonal: r = Sxy / sqrt(Sxx Syy) of the values centred by their mean, and 0 when that
// root is not positive (a constant map). With removeMean the mean map (at each place the mean of
// the maps' values) is taken off every map first. A null map reads as 0. The means are summed in
// place order, as a pairwise correlation sums them, so only the order of the product's sums
// differs from it. The places must be finite in every map. blockPlaces (0: chosen to keep a block
// in cache) is how many places one update takes. constant (when given) receives the 0-based maps
// whose centred values are all 0, whose similarities are therefore 0. Throws std::bad_alloc when
// memory runs out.
Matrix similarityMatrix(const std::vector<const float*>& maps, const std::vector<int>& places,
                        bool removeMean, GramUpdate update = eigenGramUpdate, void* context = nullptr,
                        int blockPlaces = 0, std::vector<int>* constant = nullptr);

} // namespace proximap

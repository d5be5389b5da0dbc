// The toolkit's non-convergence flags and the test seam of the decompositions.
#include "numerics/linalg.h"

namespace numerics {
namespace detail {
bool forcedNonConvergence = false;
} // namespace detail

namespace {
bool singleNotConverged = false;
bool doubleNotConverged = false;
} // namespace

template <> bool& svdNotConverged<float>() {
  return singleNotConverged;
}
template <> bool& svdNotConverged<double>() {
  return doubleNotConverged;
}

void forceSvdNonConvergenceForTesting(bool on) {
  detail::forcedNonConvergence = on;
}

} // namespace numerics

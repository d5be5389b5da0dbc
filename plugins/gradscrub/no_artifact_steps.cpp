// The module's artifact steps until the gradient and heart-pulse steps are built: none.
#include "plugins/gradscrub/pipeline.h"

namespace gradscrub {

std::unique_ptr<ArtifactSteps> makeArtifactSteps() {
  return std::make_unique<NoArtifactSteps>();
}

} // namespace gradscrub

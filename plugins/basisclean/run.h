// One Basisclean run through the host: binding, gates, dialogs and prompts, the copy, the removal
// and the close.
#pragma once

#include "plugins/basisclean/removal.h"

namespace basisclean {

// Test seams: how the run closes the copy (ctc::closeCtcFile unless a test replaces it) and how the
// removal moves its channel runs (null: the CTC library's).
struct RunSeams {
  int (*closeCopy)(ctc::CtcFile& file);
  ChannelRead readRun;
  ChannelWrite writeRun;
};
RunSeams& runSeams();

// execute's body: the whole run; false and true as the run's exit table gives them. Throws only
// what the frame's boundary catches.
bool runArtifactRemoval();

} // namespace basisclean

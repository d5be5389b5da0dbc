// One Basisclean run through the host: binding, gates, dialogs and prompts, the copy, the removal
// and the close.
#pragma once

namespace ctc {
struct CtcFile;
}

namespace basisclean {

// Test seam: how the run closes the copy (ctc::closeCtcFile unless a test replaces it).
struct RunSeams {
  int (*closeCopy)(ctc::CtcFile& file);
};
RunSeams& runSeams();

// execute's body: the whole run; false and true as the run's exit table gives them. Throws only
// what the frame's boundary catches.
bool runArtifactRemoval();

} // namespace basisclean

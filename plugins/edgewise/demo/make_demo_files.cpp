// Writes the demo's phantom documents for the simulated host (edgewise-demo-verdict checks the maps
// the demo makes from them).
//   edgewise-demo-files <folder>              phantom.fmr/.stc, phantom.vtc and their GLMs
#include <cstdio>
#include <string>

#include "plugins/edgewise/demo/phantom_files.h"

namespace {

// The demo's phantom: 24 x 24 x 12 voxels of 3 mm, 120 time points, blocks of 10, one active box.
edgewise::PhantomSpec demoSpec() {
  return edgewise::PhantomSpec{};
}

int writeFiles(const std::string& dir) {
  const edgewise::Phantom phantom = edgewise::makePhantom(demoSpec());
  std::string error;
  const bool ok = edgewise::writePhantomRun(phantom, dir, "phantom", error) &&
                  edgewise::writePhantomGlm(phantom, dir + "/phantom_run.glm", error) &&
                  edgewise::writePhantomVtc(phantom, dir, "phantom", error) &&
                  edgewise::writePhantomGlm(phantom, dir + "/phantom_volume.glm", error);
  if (!ok) {
    std::fprintf(stderr, "edgewise-demo-files: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2)
    return writeFiles(argv[1]);
  std::fprintf(stderr, "usage: edgewise-demo-files <folder>\n");
  return 2;
}

// Writes the Sparsefit demo's synthetic scene (two runs, design matrices, protocols, mask, VOIs).
//   sparsefit-demo-files <folder>
#include <cstdio>
#include <string>

#include "plugins/sparsefit/demo/scene_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sparsefit-demo-files <folder>\n");
    return 2;
  }
  const sparsefit::SyntheticScene scene = sparsefit::makeSyntheticScene(sparsefit::SyntheticOptions{});
  sparsefit::SceneFilePaths paths;
  std::string error;
  if (!sparsefit::writeSceneFiles(scene, argv[1], paths, error)) {
    std::fprintf(stderr, "sparsefit-demo-files: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

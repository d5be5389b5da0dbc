// Writes the Leadlag demo's VTC into the folder given as the only argument.
#include <cstdio>
#include <string>

#include "granger/demo/synthetic.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: leadlag-demo-files <folder>\n");
    return 1;
  }
  std::string error;
  if (!formats::writeVtc(std::string(argv[1]) + "/scene.vtc", granger_demo::makeSceneVtc({}), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

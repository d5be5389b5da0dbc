// Writes the perfusion demo's runs into the folder given as the one argument.
#include <cstdio>
#include <string>

#include "plugins/labelcube/demo/synthetic.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: labelcube-demo-files <folder>\n");
    return 1;
  }
  std::string error;
  if (!labelcube_demo::writeDemoRuns(argv[1], error)) {
    std::fprintf(stderr, "labelcube-demo-files: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Writes the demo's map set into the folder given as the only argument.
#include <cstdio>
#include <string>

#include "plugins/proximap/demo/demo_maps.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: proximap-demo-files <folder>\n");
    return 2;
  }
  std::string error;
  if (!proximap_demo::writeDemoMaps(proximap_demo::DemoSpec{}, std::string(argv[1]) + "/pxm_demo.vmp",
                                    error)) {
    std::fprintf(stderr, "proximap-demo-files: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

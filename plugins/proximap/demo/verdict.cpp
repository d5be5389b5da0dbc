// The demo's verdict: the FDR threshold from the run's log (on stdin), and whether the first
// classical-scaling axis of the written distances puts the two classes on opposite sides.
// Arguments: the number of classes and of studies (maps in study-major order).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "plugins/proximap/mds.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: proximap-demo-verdict <classes> <studies>\n");
    return 2;
  }
  const int classes = std::stoi(argv[1]);
  const int studies = std::stoi(argv[2]);
  const int n = classes * studies;
  std::string line;
  float q = 0.0f;
  float threshold = -1.0f;
  while (std::getline(std::cin, line)) {
    const std::size_t at = line.find("// Plugin>>>> q(FDR) =");
    if (at != std::string::npos)
      std::sscanf(line.c_str() + at, "// Plugin>>>> q(FDR) = %f >>>>> cc(th) = %f", &q, &threshold);
  }
  std::ifstream in("DistanceMatrix.txt");
  proximap::Matrix d;
  for (double v; in >> v;)
    d.push_back(v);
  if (classes != 2 || static_cast<int>(d.size()) != n * n) {
    std::printf("Proximap verdict: FAIL: DistanceMatrix.txt holds %zu values, %d expected\n", d.size(),
                n * n);
    return 1;
  }
  const proximap::Matrix y = proximap::classicalScaling(d, n);
  double lo[2] = {1e300, 1e300};
  double hi[2] = {-1e300, -1e300};
  for (int i = 0; i < n; ++i) {
    const int c = i % classes;
    lo[c] = std::min(lo[c], y[static_cast<std::size_t>(i) * n]);
    hi[c] = std::max(hi[c], y[static_cast<std::size_t>(i) * n]);
  }
  const bool separated = hi[0] < lo[1] || hi[1] < lo[0];
  const bool thresholdOk = threshold > 0.0f && threshold < 1.0f;
  std::printf(
      "Proximap verdict: %s: FDR threshold at q = %g is cc(th) = %g; the first classical-scaling axis %s "
      "the two classes (needs a threshold inside (0, 1) and separated classes)\n",
      separated && thresholdOk ? "PASS" : "FAIL", q, threshold,
      separated ? "separates" : "does not separate");
  return separated && thresholdOk ? 0 : 1;
}

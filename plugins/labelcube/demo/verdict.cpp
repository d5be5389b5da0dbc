// The perfusion demo's verdict: the flow maps the demo produced against the flow the runs were
// made from.
//
//   labelcube-demo-verdict volume|slice
//
// Run in the demo's working folder. For each sequence (pulsed and continuous) it reads "<run>_rCBF.map" (the
// relative flow on the labelling run) and "<run>_aCBF.map" (the absolute flow on the calibration
// run); the volume variant also the finished volume maps "asl_pasl_rCBF.vmp" and
// "asl_pasl_aCBF.vmp". The absolute flow must come within 2 % of the truth scaled by (n - 2) / n
// (the method averages n - 2 differences over n time points), and the relative flow of grey over
// white matter within 2 % of the truth's ratio. Prints one line per check, then the verdict.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/fmrmap.h"
#include "hostsim/formats/ownformats.h"
#include "plugins/labelcube/demo/synthetic.h"

namespace {

using namespace labelcube_demo;

constexpr double kTolerance = 0.02;

// The part of the truth the method recovers: n - 2 differences averaged over n time points.
double recoveredShare() {
  const int n = 2 * (kVolumes / 2) - 2;
  return static_cast<double>(n - 2) / n;
}

struct Means {
  double grey = 0;
  double white = 0;
};

// Averages of grey and white matter voxels over slices [firstSlice, firstSlice + kSlices) of a
// map of dimX x dimY slices.
Means tissueMeans(const std::vector<float>& values, int dimX, int dimY, int firstSlice, int slices) {
  Means sum;
  int grey = 0;
  int white = 0;
  for (int z = firstSlice; z < firstSlice + slices; ++z) {
    for (int y = 0; y < dimY; ++y) {
      for (int x = 0; x < dimX; ++x) {
        const double flow = flowAt(x, y);
        const double value = values[static_cast<std::size_t>(x + dimX * (y + dimY * z))];
        if (flow == kGreyFlow) {
          sum.grey += value;
          ++grey;
        } else if (flow == kWhiteFlow) {
          sum.white += value;
          ++white;
        }
      }
    }
  }
  return {grey > 0 ? sum.grey / grey : NAN, white > 0 ? sum.white / white : NAN};
}

bool within(double value, double truth) {
  return std::fabs(value - truth) <= kTolerance * std::fabs(truth);
}

class Checks {
public:
  void absolute(const char* what, const Means& m) {
    const double share = recoveredShare();
    check(what, "grey aCBF", m.grey, kGreyFlow * share, kGreyFlow);
    check(what, "white aCBF", m.white, kWhiteFlow * share, kWhiteFlow);
  }
  void relative(const char* what, const Means& m) {
    check(what, "rCBF grey/white", m.grey / m.white, kGreyFlow / kWhiteFlow, kGreyFlow / kWhiteFlow);
  }
  void missing(const std::string& what, const std::string& error) {
    std::printf("%-28s missing: %s\n", what.c_str(), error.c_str());
    ++failed_;
  }
  int failed() const { return failed_; }
  int count() const { return count_; }
  std::string summary() const { return summary_; }

private:
  void check(const char* what, const char* quantity, double value, double expected, double truth) {
    const bool ok = within(value, expected);
    std::printf("%-28s %-16s %9.3f  truth %7.3f  expected %9.3f  %s\n", what, quantity, value, truth,
                expected, ok ? "ok" : "FAIL");
    ++count_;
    failed_ += ok ? 0 : 1;
    if (std::string(quantity) == "grey aCBF") {
      char part[96];
      std::snprintf(part, sizeof part, "%s%s grey aCBF %.1f (truth %.0f)", summary_.empty() ? "" : ", ", what,
                    value, truth);
      summary_ += part;
    }
  }
  int failed_ = 0;
  int count_ = 0;
  std::string summary_;
};

void checkRunMaps(Checks& checks, const std::string& run, const char* label) {
  std::vector<formats::FmrMap> maps;
  std::string error;
  if (!formats::readFmrMaps(run + "_rCBF.map", maps, error)) {
    checks.missing(run + "_rCBF.map", error);
  } else {
    checks.relative(label, tissueMeans(maps[0].values, maps[0].dimX, maps[0].dimY, 0, kSlices));
  }
  if (!formats::readFmrMaps(run + "_aCBF.map", maps, error)) {
    checks.missing(run + "_aCBF.map", error);
  } else {
    const int skip = (kCalSlices - kSlices) / 2;
    checks.absolute(label, tissueMeans(maps[0].values, maps[0].dimX, maps[0].dimY, skip, kSlices));
  }
}

// The finished volume maps: the volume's grid has the calibration run's slices, one per VTC plane.
void checkVolumeMaps(Checks& checks) {
  hostformats::VolumeMapSet set;
  std::string error;
  if (!hostformats::readVolumeMapSet("asl_pasl_aCBF.vmp", set, error) || set.maps.empty()) {
    checks.missing("asl_pasl_aCBF.vmp", error);
  } else {
    const int skip = (kCalSlices - kSlices) / 2;
    checks.absolute("PASL volume map",
                    tissueMeans(set.maps[0].values, set.grid.dimX(), set.grid.dimY(), skip, kSlices));
  }
  if (!hostformats::readVolumeMapSet("asl_pasl_rCBF.vmp", set, error) || set.maps.empty()) {
    checks.missing("asl_pasl_rCBF.vmp", error);
  } else {
    checks.relative("PASL volume map",
                    tissueMeans(set.maps[0].values, set.grid.dimX(), set.grid.dimY(), 0, set.grid.dimZ()));
  }
}

} // namespace

int main(int argc, char** argv) {
  const std::string variant = argc == 2 ? argv[1] : "";
  if (variant != "volume" && variant != "slice") {
    std::fprintf(stderr, "usage: labelcube-demo-verdict volume|slice\n");
    return 2;
  }
  Checks checks;
  checkRunMaps(checks, "asl_pasl", "PASL run maps");
  checkRunMaps(checks, "asl_casl", "CASL run maps");
  if (variant == "volume") {
    checkVolumeMaps(checks);
  }
  const char* name = variant == "volume" ? "Labelcube" : "Labelplane";
  std::printf("%s verdict: %s: %d of %d flow checks within %.0f%% (%s; recovered share (n-2)/n = %.3f)\n",
              name, checks.failed() == 0 ? "PASS" : "FAIL", checks.count() - checks.failed(), checks.count(),
              kTolerance * 100, checks.summary().c_str(), recoveredShare());
  return checks.failed() == 0 ? 0 : 1;
}

// The computation of a plot run as a table of steps: the places, the map names, the finite
// places, the similarities with their FDR threshold and text files, the distances, the
// projection to a plane and its check, the text files put in place, and the plots.
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/text.h"
#include "numerics/correlation.h"
#include "plugins/proximap/lines.h"
#include "plugins/proximap/shell.h"
#include "plugins/proximap/similarity.h"

namespace proximap_plugin {

namespace {

using frame::BusyCursor;
using frame::formatText;
using frame::hostApi;
using proximap::kLogPrefix;
using proximap::MapLayout;

// Limits of dialog values that set the work of a run: CCA makes maps^2 * epochs steps of work and
// Sammon as many, s^p takes p products per pair.
constexpr int kMaxEpochs = 10000;
constexpr int kMaxExponent = 1000;

constexpr frame::Exit kNoMethod = {"bml", "No MDS projection method selected!",
                                   "No MDS projection method selected! Exiting plugin.", false};
constexpr frame::Exit kUnknownMethod = {"bl", "", "No MDS method specified. Exiting plugin.", true};

// The sums of products through the host's double-precision matrix product (on one core it is
// about twice as fast as the plug-in's own), which makes a fresh product that is then added on. A
// host without the products leaves the plug-in's own to do it.
struct HostProduct {
  std::vector<double> product;
  static bool bind() {
    return frame::bindMatrixFunctions(frame::kSylvaneThenZl) &&
           frame::hostMatrixApi.zl_intel_matrix_matrix_mult_d != nullptr;
  }
  static void update(const double* block, int rows, int cols, double* gram, void* context) {
    std::vector<double>& c = static_cast<HostProduct*>(context)->product;
    c.resize(static_cast<std::size_t>(rows) * rows);
    frame::hostMatrixApi.zl_intel_matrix_matrix_mult_d(block, block, c.data(), rows, rows, cols, false, true);
    for (std::size_t k = 0; k < c.size(); ++k)
      gram[k] += c[k];
  }
};

struct Similarities {
  proximap::Matrix s;
  proximap::Matrix d;
  std::vector<int> constant; // maps without variance over the places
  std::string pairText;      // "CCValues.txt"
};

// One plot run: what each step hands on to the next.
struct Run {
  const MapSet& set;
  BusyCursor& busy;
  int n; // maps
  Selection sel;
  MapLayout layout;
  std::vector<const float*> maps;
  Similarities sim;
  // The text files written beside their targets and not yet in place; null before and after.
  std::unique_ptr<safefile::OutputSet> outputs;
  int method = 0; // "ProjectionMethod", once the projection has run
  proximap::Plane plane;
};

// S = |r| of every pair of maps over the places and D = 1 - S off the diagonal.
void similaritiesAndDistances(const Run& run, bool removeMean, Similarities& out) {
  const int n = run.n;
  HostProduct product;
  out.s = HostProduct::bind()
              ? proximap::similarityMatrix(run.maps, run.sel.places, removeMean, HostProduct::update,
                                           &product, 0, &out.constant)
              : proximap::similarityMatrix(run.maps, run.sel.places, removeMean, proximap::eigenGramUpdate,
                                           nullptr, 0, &out.constant);
  out.d.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (std::size_t k = 0; k < out.d.size(); ++k)
    out.d[k] = k % (static_cast<std::size_t>(n) + 1) == 0 ? 0.0 : 1.0 - out.s[k];
}

// The pairs' similarities (i < j, row by row) for "CCValues.txt", and their threshold at q.
proximap::FdrResult pairThreshold(const Similarities& sim, int n, int places, float q,
                                  std::string& pairText) {
  std::vector<double> similarities;
  std::vector<float> pairSims;
  std::vector<float> pValues;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const double s = sim.s[static_cast<std::size_t>(i) * n + j];
      similarities.push_back(s);
      pairSims.push_back(static_cast<float>(s));
      pValues.push_back(numerics::correlationPValue(static_cast<float>(s), places));
    }
  }
  pairText = proximap::vectorText(similarities);
  return proximap::fdrThreshold(pairSims, pValues, q, places);
}

// Whether the threshold applies ("UseFDR" and a threshold below 1), as the log says.
bool thresholdApplies(int useFdr, float q, float threshold) {
  bool applies = false;
  if (threshold >= 1.0f)
    logLine("FDR not applicable.");
  else
    applies = useFdr != 0;
  if (!applies) {
    logLine("No FDR threshold applied to the similarity matrix ...");
  } else {
    logLine("Applying FDR threshold to the similarity matrix:");
    logDetail(formatText("q(FDR) = %f >>>>> cc(th) = %f", q, threshold));
  }
  return applies;
}

// Similarities below the threshold become 0 (when it applies), every similarity its absolute
// value and every distance 1 - S, both matrices kept symmetric.
void applyThreshold(Similarities& sim, int n, bool applies, float threshold) {
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      double& s = sim.s[static_cast<std::size_t>(i) * n + j];
      if (applies && s < threshold)
        s = 0.0;
      s = std::fabs(s);
      sim.s[static_cast<std::size_t>(j) * n + i] = s;
      sim.d[static_cast<std::size_t>(i) * n + j] = sim.d[static_cast<std::size_t>(j) * n + i] = 1.0 - s;
    }
  }
}

// A map without variance over the places has similarity 0 with every map: the log names it.
void logConstantMaps(const Run& run, bool removeMean) {
  for (int map : run.sim.constant)
    logLine(formatText("Map %i (%s) is constant over the selected %s%s: its similarities are 0.", map + 1,
                       run.set.name(map).c_str(), run.set.mode->places,
                       removeMean ? " once the mean map is taken off" : ""));
}

// The similarities, thresholded at "qFDR" when "UseFDR" asks for it; an end for a q that is not a
// number, which no threshold can be taken at.
Stage computeSimilarities(Run& run) {
  const int places = static_cast<int>(run.sel.places.size());
  const bool removeMean = frame::intParameter("RemoveMeanMap") != 0;
  logBlankLines(1);
  logDetail("Computing (dis)similarities ...");
  similaritiesAndDistances(run, removeMean, run.sim);
  logConstantMaps(run, removeMean);
  logBlankLines(1);
  const int useFdr = frame::intParameter("UseFDR");
  const float q = frame::floatParameter("qFDR");
  if (useFdr != 0 && std::isnan(q))
    return frame::refuse("The FDR level \"qFDR\" must be a number.", kLogPrefix, &run.busy);
  const float threshold = pairThreshold(run.sim, run.n, places, q, run.sim.pairText).threshold;
  applyThreshold(run.sim, run.n, thresholdApplies(useFdr, q, threshold), threshold);
  logBlankLines(1);
  return {};
}

constexpr const char* kOutputNames = "CCValues.txt, Classes.txt and DistanceMatrix.txt";

// The refusal of a set that cannot be saved, which says whether the earlier files are all back.
bool refuseSave(const Run& run, const proximap::SaveFailure& failure) {
  logLine(failure.error);
  std::string why;
  if (!failure.output.empty())
    why = formatText("Could not write %s; %s are left as they were.", failure.output.c_str(), kOutputNames);
  else if (failure.restored)
    why = formatText("Could not put the new %s in place; the earlier ones are left as they were.%s",
                     kOutputNames, failure.said.c_str());
  else
    why = formatText("Could not put the new %s in place, and the earlier ones could not all be put back: %s",
                     kOutputNames, failure.error.c_str());
  return frame::refuse(why, kLogPrefix, &run.busy);
}

// The staged text files (if any) dropped, the earlier ones left as they were.
void dropOutputs(Run& run) {
  if (run.outputs)
    run.outputs->end(false, {}, logLine);
  run.outputs.reset();
}

// "CCValues.txt", "Classes.txt" and "DistanceMatrix.txt" written in full beside their targets, all
// of them or none; false after the refusal.
bool stageOutputs(Run& run) {
  proximap::SaveFailure failure;
  run.outputs = std::make_unique<safefile::OutputSet>();
  if (proximap::stageTogether({{"CCValues.txt", run.sim.pairText},
                               {"Classes.txt", proximap::classesText(run.layout.classes, run.layout.studies)},
                               {"DistanceMatrix.txt", proximap::matrixText(run.sim.d, run.n, run.n)}},
                              *run.outputs, failure))
    return true;
  dropOutputs(run);
  return refuseSave(run, failure);
}

// The staged text files (if any) put in place over the earlier ones, all or none; false after the
// refusal.
bool commitOutputs(Run& run) {
  if (!run.outputs)
    return true;
  proximap::SaveFailure failure;
  const bool committed = proximap::commitTogether(*run.outputs, failure, logLine);
  run.outputs.reset();
  return committed || refuseSave(run, failure);
}

// The host's side of a projection's reports; the busy cursor goes through the run's guard.
class HostProjectionListener : public frame::HostListener<proximap::ProjectionListener> {
public:
  using HostListener::HostListener;
  void updateActiveWindow() override { hostApi.zlUpdateActiveWindow(); }
};

// What every projection method reads: the distances, the classical axes and the dialog's values.
struct Projection {
  const proximap::Matrix& d;
  int n;
  proximap::Matrix y; // the classical axes, n x n
  float alpha;
  float radius;
  int epochs;
  int dim1;
  int dim2;
  proximap::UniformGenerator& generator;
  BusyCursor& busy;
};

Stage refuseMethod(const Projection& p, proximap::Plane& /*plane*/) {
  return leave(kNoMethod, p.busy);
}

Stage keepAxes(const Projection& p, proximap::Plane& plane) {
  const int n = p.n;
  if (p.dim1 < 1 || p.dim1 > n || p.dim2 < 1 || p.dim2 > n)
    return refuseValue(p.busy, formatText("\"dim1st\" and \"dim2nd\" must lie in 1 .. %i.", n));
  logLine("Keeping MMDS projection as final MDS projection...");
  plane.assign(static_cast<std::size_t>(n) * 2, 0.0);
  for (int i = 0; i < n; ++i) {
    plane[2 * i] = p.y[static_cast<std::size_t>(i) * n + p.dim1 - 1];
    plane[2 * i + 1] = p.y[static_cast<std::size_t>(i) * n + p.dim2 - 1];
  }
  return {};
}

// The epochs are bounded before any work (and the log, a line an epoch) grows with them; a negative
// count means nothing, while 0 leaves the points where they start.
Stage checkEpochs(const Projection& p) {
  if (p.epochs < 0)
    return frame::refuse("The number of epochs (\"Epochs\") must not be negative.", kLogPrefix, &p.busy);
  if (p.epochs > kMaxEpochs)
    return frame::refuse(formatText("The number of epochs (\"Epochs\") must not exceed %i.", kMaxEpochs),
                         kLogPrefix, &p.busy);
  return {};
}

// A step size or a radius that is not a number turns every point into one, which no plot can scale.
Stage checkNumber(const Projection& p, float value, const char* what) {
  if (std::isnan(value))
    return frame::refuse(formatText("The %s must be a number.", what), kLogPrefix, &p.busy);
  return {};
}

// An infinite step moves every point by infinity or by 0 x infinity: no point is left to plot.
Stage checkStep(const Projection& p, const char* what) {
  if (Stage end = checkNumber(p, p.alpha, what))
    return end;
  if (std::isinf(p.alpha))
    return frame::refuse(formatText("The %s must be finite.", what), kLogPrefix, &p.busy);
  return {};
}

Stage cca(const Projection& p, proximap::Plane& plane) {
  if (Stage end = checkEpochs(p))
    return end;
  if (Stage end = checkStep(p, "step size \"Alpha\""))
    return end;
  if (Stage end = checkNumber(p, p.radius, "neighbourhood radius \"Radius\""))
    return end;
  logLine("Performing MDS projection with CCA method...");
  HostProjectionListener listener(p.busy);
  plane = proximap::ccaProjection(p.y, p.d, p.n, p.alpha, p.radius, p.epochs, p.generator, listener);
  logLine("CCA completed.");
  return {};
}

Stage sammon(const Projection& p, proximap::Plane& plane) {
  if (Stage end = checkEpochs(p))
    return end;
  if (Stage end = checkStep(p, "step factor \"Alpha\""))
    return end;
  logLine("Performing MDS projection with Sammon method...");
  HostProjectionListener listener(p.busy);
  plane = proximap::sammonProjection(p.d, p.n, p.alpha, p.epochs, p.generator, listener);
  logLine("Sammon procedure completed.");
  return {};
}

// The projection methods by "ProjectionMethod" (another value ends the call, true), each with the
// refusal of a plane that the plots cannot show.
struct ProjectionMethod {
  Stage (*project)(const Projection&, proximap::Plane&);
  const char* unplottable;
};
constexpr ProjectionMethod kProjectionMethods[] = {
    {refuseMethod, ""},
    {keepAxes, "The classical scaling gave map positions that cannot be plotted (too large or not numbers)."},
    {cca,
     "The CCA projection gave map positions that cannot be plotted (too large or not numbers); check the "
     "step size \"Alpha\" and the neighbourhood radius \"Radius\"."},
    {sammon, "The Sammon projection gave map positions that cannot be plotted (too large or not numbers); a "
             "smaller step factor \"Alpha\" may help."}};

// The steps of a run, in order.

Stage selectRunPlaces(Run& run) {
  return selectPlaces(run.set, run.busy, run.sel);
}

Stage readNames(Run& run) {
  run.busy.show();
  if (!readLayout(run.set, run.busy, run.layout))
    return true;
  return {};
}

Stage finitePlaces(Run& run) {
  run.maps = run.set.allValues();
  if (!keepFinite(run.set, run.maps, run.busy, run.sel))
    return false;
  return {};
}

Stage similarities(Run& run) {
  if (Stage end = computeSimilarities(run))
    return end;
  logBlankLines(1);
  if (!stageOutputs(run))
    return false;
  return {};
}

// With "Sim2Dis" the distances become sqrt(1 - s^p) in place of 1 - s.
Stage distances(Run& run) {
  if (frame::intParameter("Sim2Dis") == 0)
    return {};
  const int p = frame::intParameter("p");
  if (p < 1)
    return refuseValue(run.busy, "The exponent \"p\" must be 1 or more.");
  if (p > kMaxExponent)
    return frame::refuse(formatText("The exponent \"p\" must not exceed %i.", kMaxExponent), kLogPrefix,
                         &run.busy);
  const int n = run.n;
  proximap::Matrix& d = run.sim.d;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      d[static_cast<std::size_t>(i) * n + j] = d[static_cast<std::size_t>(j) * n + i] =
          proximap::similarityToDistance(run.sim.s[static_cast<std::size_t>(i) * n + j], p);
  return {};
}

// Plane coordinates by the chosen method, after the classical scaling that every method starts from.
Stage project(Run& run) {
  static proximap::UniformGenerator generator;
  const int method = frame::intParameter("ProjectionMethod");
  logLine("Performing (initial) MDS projection with MMDS method...");
  const Projection p{run.sim.d,
                     run.n,
                     proximap::classicalScaling(run.sim.d, run.n),
                     frame::floatParameter("Alpha"),
                     frame::floatParameter("Radius"),
                     frame::intParameter("Epochs"),
                     frame::intParameter("dim1st"),
                     frame::intParameter("dim2nd"),
                     generator,
                     run.busy};
  generator.seed(proximap::projectionSeed());
  if (method < 0 || method >= static_cast<int>(std::size(kProjectionMethods)))
    return leave(kUnknownMethod, run.busy);
  run.method = method;
  return kProjectionMethods[method].project(p, run.plane);
}

// A plane the plots cannot show (a position or an axis beyond single precision, or not a number)
// ends the run before any plot; the text files do not depend on it and are put in place as on
// the other ends.
Stage checkPlane(Run& run) {
  if (plottable(run.plane, run.n))
    return {};
  return frame::refuse(kProjectionMethods[run.method].unplottable, kLogPrefix, &run.busy);
}

Stage putOutputsInPlace(Run& run) {
  if (!commitOutputs(run))
    return false;
  return {};
}

using Step = Stage (*)(Run&);
constexpr Step kSteps[] = {selectRunPlaces, readNames, finitePlaces, similarities,
                           distances,       project,   checkPlane,   putOutputsInPlace};

} // namespace

bool compute(const MapSet& set, BusyCursor& busy) {
  Run run{set, busy, set.count(), {}, {}, {}, {}, {}, 0, {}};
  for (Step step : kSteps) {
    // The ends that come after the text files were written (a refused projection value, an
    // unknown method, a plane that cannot be plotted) still put them in place.
    if (Stage end = step(run))
      return commitOutputs(run) ? *end : false;
  }
  return plot(set, run.sel, run.layout, run.plane, busy);
}

} // namespace proximap_plugin

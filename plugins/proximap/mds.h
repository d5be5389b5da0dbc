// Similarities of statistical maps, their false-discovery-rate threshold, the projections to a
// plane and the text outputs; computed without the host.
#pragma once

#include <string>
#include <vector>

#include "frame/report.h"
#include "safefile/outputset.h"

namespace proximap {

// r = Sxy / sqrt(Sxx Syy) over the 1-based x[1..n], y[1..n]; 0 when the root is not positive
// (NaN included).
void pearsonCorrelation(const double* x, const double* y, int n, double* r);

// The false-discovery-rate walk over the pair p-values (single precision, as the similarity
// statistics are): passed = k*, the number of ascending p-values walked before the first one
// above (k / m) (q / cm) with cm = ln m + 0.5772; threshold = the correlation of p(k*) (of p(1)
// when nothing passed). A p of 0 is the smallest p there is: when every passed p is 0, the
// critical correlation of 0 would be 1 or more and drop exactly the strongest pairs, so the
// threshold is then the weakest similarity among them. The threshold never exceeds 1.
struct FdrResult {
  int passed = 0;
  float threshold = 1.0f;
};
FdrResult fdrThreshold(const std::vector<float>& similarities, const std::vector<float>& pValues, float q,
                       int samples);

// Row-major n x n matrices.
using Matrix = std::vector<double>;

// Classical scaling of the distances d: B = -1/2 J Q J with Q = d^2 and J = I - 1/n, B = U diag(w)
// V', axes by descending w; Y[i][k] = U[i][k] sqrt(w[k]), a negative w (an unconverged
// decomposition) taken as 0. Throws numerics::AllocationError when memory runs out.
Matrix classicalScaling(const Matrix& d, int n);

// The seed of the projections' generator: the wall clock in seconds, unless a test fixed it for
// this copy of the library. The seam is for test builds only: the plug-in never sets it, and no
// dialog parameter or environment reaches it.
long projectionSeed();
void setProjectionSeedForTesting(long seed);

// Minimal-standard uniform generator (multiplier 16807, modulus 2^31 - 1) behind a 32-slot
// shuffle table; values on the open interval (0, 1).
class UniformGenerator {
public:
  void seed(long value);
  double next();

private:
  long state_ = 1;
  long last_ = 0;
  long table_[32] = {};
  long step();
};

// What a projection tells its shell while it works: the log line "// Plugin>>>> CCA iteration
// <epoch>" (Sammon: "Sammon iteration <sweep>"), counted from 1, for every epoch or sweep; each
// line is followed by a repaint of the host's active window, so that the user sees it.
class ProjectionListener : public frame::Listener {
public:
  virtual void updateActiveWindow() {}
};

// Plane coordinates, n x 2 row-major.
using Plane = std::vector<double>;

// Curvilinear component analysis from the classical axes y (n x n) towards the distances d:
// n * epochs pivot steps with step alpha and radius decaying to 1% (a single step keeps them).
Plane ccaProjection(const Matrix& y, const Matrix& d, int n, double alpha, double radius, int epochs,
                    UniformGenerator& rng, ProjectionListener& listener);

// Sammon's mapping: epochs Newton sweeps of step factor alpha from a random start; a coordinate
// whose second-derivative sum is 0 (or not finite) stays where it is.
Plane sammonProjection(const Matrix& d, int n, double alpha, int epochs, UniformGenerator& rng,
                       ProjectionListener& listener);

// sqrt(1 - s^p) for an integer exponent p >= 1.
double similarityToDistance(double s, int p);

// The text outputs: one number per line, width 8, 15 significant digits.
std::string vectorText(const std::vector<double>& values);
std::string matrixText(const Matrix& m, int rows, int cols);
std::string classesText(int classes, int studies);

// One text file to save.
struct TextOutput {
  std::string name;
  std::string text;
};

// Why a set of outputs was not saved: the output that could not be written (empty when the
// written set could not be moved in place), the reason, whether every target is back, and what
// the set said of the earlier files it put back (a file put back less open than it was).
struct SaveFailure {
  std::string output;
  std::string error;
  bool restored = true;
  std::string said;
};

// Saves all the outputs or none (safefile::OutputSet), in two steps so that a run can still drop
// them in between: stageTogether writes each in full beside its target, commitTogether then
// replaces the targets, the earlier files kept aside until all are in place and put back when a
// step fails, and sends what the log should say of the ended set to `log`. A set ended without a
// commit leaves every target as it was.
bool stageTogether(const std::vector<TextOutput>& outputs, safefile::OutputSet& set, SaveFailure& failure);
bool commitTogether(safefile::OutputSet& set, SaveFailure& failure, const safefile::OutputSet::Log& log);

// One output saved alone (beside the target, then renamed); false with a message on failure.
bool writeVectorText(const std::string& name, const std::vector<double>& values, std::string& error);
bool writeMatrixText(const std::string& name, const Matrix& m, int rows, int cols, std::string& error);
bool writeClassesText(const std::string& name, int classes, int studies, std::string& error);

} // namespace proximap

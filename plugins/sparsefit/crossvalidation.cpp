// The folds of a regression run: copy, check and normalise, train every predictor, test, store.
#include "plugins/sparsefit/crossvalidation.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "numerics/correlation.h"
#include "numerics/sort.h"
#include "numerics/toolkit.h"
#include "plugins/sparsefit/kernel.h"
#include "plugins/sparsefit/rvm.h"
#include "plugins/sparsefit/scaling.h"

namespace sparsefit {
namespace {

using frame::BusyCursor;

// Converts an Index to std::size_t for vector sizes and subscripts.
std::size_t asSize(Index v) {
  return static_cast<std::size_t>(v);
}
int asInt(Index v) {
  return static_cast<int>(v);
}

// Texts that name the fold ("fold n.") or, with cross-validation by study, the study ("study n.").
struct FoldTexts {
  const char* preparing;
  const char* training;
  const char* trainedPredictor;
  const char* testing;
  const char* testingBanner;
};

// Row 1 is picked when the plan cross-validates by study, row 0 otherwise. Each format takes the
// 1-based fold number and the fold count. trainedPredictor also takes the predictor number, the
// predictor count and lambda.
const FoldTexts kFoldTexts[2] = {
    {"// Plugin>  Preparing data and predictors for fold n.%i/%i ...",
     "// Plugin>>>>  Crossvalidation/Training (fold n.%i/%i) ...",
     "// Plugin>  Training on data (fold n.%i/%i)>>>>>>>>> Predictor n.%i/%i ... LAMBDA=%f",
     "// Plugin>>>>  Crossvalidation: Testing (fold n.%i/%i) ...",
     "// Plugin>>>>>>>>>>>>>>>>> Crossvalidation/Testing (fold n.%i/%i) <<<<<<<<<<<<<<<<<<<<<<<<<"},
    {"// Plugin>  Preparing data and predictors for study n.%i/%i ...",
     "// Plugin>>>>  Crossvalidation/Training (study n.%i/%i) ...",
     "// Plugin>  Training on data (study n.%i/%i)>>>>>>>>> Predictor n.%i/%i ... LAMBDA=%f",
     "// Plugin>>>>  Crossvalidation: Testing (study n.%i/%i) ...",
     "// Plugin>>>>>>>>>>>>>>>>> Crossvalidation/Testing (study n.%i/%i) <<<<<<<<<<<<<<<<<<<<<<<<<"},
};

// Indexed by the integer value of plan_.algorithm in execute, so the order of the slots must
// follow the Algorithm enumerators.
const char* const kSelectedMethod[5] = {
    nullptr,
    "// Plugin> Selected method: Kernel Least Squeares.",
    "// Plugin> Selected method: Kernel Ridge Regression.",
    "// Plugin> Selected method: Kernel Ridge Regression (with generalized cross-validation).",
    "// Plugin> Selected method: Relevance Vector Machine.",
};

// The split's all-zero target warnings: box text, then log line.
struct ZeroTargetTexts {
  const char* box;
  const char* line;
};
// Used by checkTargets for the training block of the fold.
const ZeroTargetTexts kZeroTraining = {
    "Warning: all training predictors are zero in this split.\nNext time, please try using less folds!",
    "// Plugin > Warning: all training predictors are zero in this split."};
// Used by checkTargets for the testing block of the fold.
const ZeroTargetTexts kZeroTesting = {
    "Warning: all testing predictors are zero in this split.\nNext time, please try using less folds!",
    "// Plugin > Warning: all testing predictors are zero in this split."};

// Row-major blocks for one fold. N is the plan's trainingLength, L its testLength, V the voxels
// and P the predictors. The x blocks are z-normalised in place by checkAndNormalise before
// training.
struct FoldData {
  std::vector<double> xtr; // N x V
  std::vector<double> xte; // L x V
  std::vector<double> ytr; // N x P
  std::vector<double> yte; // L x P
};

// Column p of weights and entry p of bias come from predictor p's kernel solution. predict
// computes X B plus the bias from them.
struct FoldModel {
  std::vector<double> weights; // B: V x P
  std::vector<double> bias;    // P
};

// Holds references to the caller's input, settings, plan, listener, cursor and result. It must not
// outlive them, which is why runCrossValidation builds it and executes it in a single statement.
class Run {
public:
  Run(const RunInput& input, const Settings& settings, const RunPlan& plan, const MatrixProducts& products,
      RunListener& listener, BusyCursor& busy, RunResult& result)
      : in_(input), settings_(settings), plan_(plan), products_(products), listener_(listener),
        result_(result), busy_(busy), texts_(kFoldTexts[plan.method == CrossValidation::ByStudy ? 1 : 0]),
        t_(input.shape.timePoints), v_(input.shape.voxels), p_(input.shape.predictors),
        n_(plan.trainingLength), l_(plan.testLength) {}

  // The result arrays are zero-filled for all K folds before any fold runs, so a run that stops
  // early leaves the later rows at zero. Sizes: K=5, P=2, V=1000 and T=200 give 10 correlations,
  // 10000 map values and 2000 course values. Status becomes Completed only after the last fold; a
  // fold that fails has already set its own status.
  void execute() {
    const Index k = plan_.folds;
    result_.folds = k;
    result_.predictors = p_;
    result_.voxels = v_;
    result_.timePoints = t_;
    result_.foldCorrelations.assign(asSize(k * p_), 0.0f);
    result_.foldErrors.assign(asSize(k * p_), 0.0f);
    result_.mapValues.assign(asSize(k * p_ * v_), 0.0f);
    result_.predictedCourses.assign(asSize(k * p_ * t_), 0.0f);
    listener_.log(kSelectedMethod[static_cast<int>(plan_.algorithm)]);
    listener_.log("// Plugin>  Preparing data folds ...");
    for (Index fold = 0; fold < k; ++fold) {
      if (!runFold(fold))
        return;
    }
    result_.status = RunStatus::Completed;
  }

private:
  void log(const std::string& line) { listener_.log(line); }

  void warn(const std::string& text) {
    result_.warnings.push_back(text);
    listener_.log("// Plugin > " + text);
  }

  // Steps in order: copy the fold, check the targets (warning only), check and normalise the
  // voxels, train, then test. A false return comes from normalisation or the relevance vector
  // machine and ends the whole run.
  bool runFold(Index fold) {
    const int number = asInt(fold + 1);
    const int count = asInt(plan_.folds);
    log(formatText(texts_.preparing, number, count));
    // Writes into the data_ member so the buffers keep their capacity from one fold to the next.
    copyFold(fold, data_);
    FoldData& data = data_;
    log("// Plugin > Checking variance for training and testing predictors ...");
    checkTargets(data.ytr, kZeroTraining);
    checkTargets(data.yte, kZeroTesting);
    if (!checkAndNormalise(data))
      return false;
    log(formatText(texts_.training, number, count));
    FoldModel model;
    if (!train(fold, data, model))
      return false;
    log("");
    log("");
    log(formatText(texts_.testing, number, count));
    test(fold, data, model);
    log("");
    log("");
    return true;
  }

  // The fold buffers are reused from fold to fold: a whole-brain training block is most of a
  // gigabyte, and fresh pages for it each fold cost more than the copy.
  void copyFold(Index fold, FoldData& d) const {
    std::vector<Index> training;
    std::vector<Index> testing;
    // copyRows writes one row per listed point. The resizes below therefore rely on foldPoints
    // returning exactly the plan's trainingLength and testLength points.
    foldPoints(t_, plan_.folds, fold, training, testing);
    d.xtr.resize(asSize(n_ * v_));
    d.xte.resize(asSize(l_ * v_));
    d.ytr.resize(asSize(n_ * p_));
    d.yte.resize(asSize(l_ * p_));
    copyRows(training, d.xtr, d.ytr);
    copyRows(testing, d.xte, d.yte);
  }

  // Row r of x and y receives input row t of each matrix. For example, t = 7 with V = 1000 reads
  // dataMatrix from offset 7000.
  void copyRows(const std::vector<Index>& points, std::vector<double>& x, std::vector<double>& y) const {
    for (std::size_t r = 0; r < points.size(); ++r) {
      const Index t = points[r];
      std::memcpy(x.data() + r * asSize(v_), in_.dataMatrix + t * v_, asSize(v_) * sizeof(double));
      std::memcpy(y.data() + r * asSize(p_), in_.predictorMatrix + t * p_, asSize(p_) * sizeof(double));
    }
  }

  // The population variance is taken over the whole N x P block at once, not per predictor, and
  // only an exact zero triggers the warning. An empty block gives NaN, which is not equal to zero,
  // so it returns silently. The cursor stopped here stays stopped until checkAndNormalise shows it
  // again.
  void checkTargets(const std::vector<double>& y, const ZeroTargetTexts& texts) {
    double sum = 0.0;
    for (double v : y)
      sum += v;
    const double mean = sum / static_cast<double>(y.size());
    double ss = 0.0;
    for (double v : y)
      ss += (v - mean) * (v - mean);
    if (ss / static_cast<double>(y.size()) != 0.0)
      return;
    busy_.stop();
    listener_.messageBox(texts.box);
    log(texts.line);
  }

  void logZeroCount(const char* format, Index count) {
    // Percent of all V voxels. A count of 25 out of 1000 voxels prints 2.50%.
    const float percent = static_cast<float>(100.0 * static_cast<double>(count) / static_cast<double>(v_));
    log(formatText(format, asInt(count), static_cast<double>(percent)));
  }

  // Counts zero means and variances before normalising: a fold with any of them is refused, so the
  // normalisation never divides by zero.
  bool checkAndNormalise(FoldData& d) {
    log("// Plugin>>>>  Z-normalizing training and test data ...");
    // The training and test blocks each get their own column moments, and each block is normalised
    // with its own.
    const ColumnMoments train = columnMoments(d.xtr.data(), n_, v_);
    const ColumnMoments test = columnMoments(d.xte.data(), l_, v_);
    Index counts[4] = {0, 0, 0, 0};
    for (Index c = 0; c < v_; ++c) {
      // The comparison adds 1 per column whose moment is exactly zero. The four slots count
      // training means, training variances, test means and test variances.
      counts[0] += train.mean[asSize(c)] == 0.0;
      counts[1] += train.variance[asSize(c)] == 0.0;
      counts[2] += test.mean[asSize(c)] == 0.0;
      counts[3] += test.variance[asSize(c)] == 0.0;
    }
    log("// Plugin > Checking the mean and the variance of training and testing data ...");
    logZeroCount("// Plugin>>>>>> Number of zero mean training voxels : %i (%.2f%%)", counts[0]);
    logZeroCount("// Plugin>>>>>> Number of zero variance training voxels : %i (%.2f%%)", counts[1]);
    logZeroCount("// Plugin>>>>>> Number of zero mean testing voxels : %i (%.2f%%)", counts[2]);
    logZeroCount("// Plugin>>>>>> Number of zero variance testing voxels : %i (%.2f%%)", counts[3]);
    // The cursor is stopped before any message box can appear, and it is shown again only when the
    // fold passes the check.
    busy_.stop();
    if (counts[0] + counts[1] + counts[2] + counts[3] > 0) {
      listener_.messageBox(
          "Voxels with zero mean or zero variance detected!\nPlease check the voxel selection (e. g. use a "
          "different mask or VOI).");
      log("// Plugin > Voxels with zero mean or zero variance detected. Exiting plugiin.");
      result_.status = RunStatus::ZeroMeanOrVarianceVoxels;
      return false;
    }
    busy_.show();
    normaliseColumns(d.xtr.data(), n_, v_, train, settings_.tcNormType, plan_.tcFactor);
    normaliseColumns(d.xte.data(), l_, v_, test, settings_.tcNormType, plan_.tcFactor);
    log("");
    log("");
    log("");
    return true;
  }

  bool train(Index fold, const FoldData& d, FoldModel& model) {
    // The design is built from the normalised training block. It is shared by all predictors of
    // the fold, as is the inverse or the spectral decomposition chosen below.
    const KernelDesign design = buildKernelDesign(d.xtr.data(), n_, v_, plan_.kernelScale, products_);
    std::vector<double> inverse;
    std::unique_ptr<SpectralRidge> spectral;
    // Least squares and ridge share a single regularised inverse at plan_.lambda. GCV ridge
    // decomposes once per fold. The relevance vector machine needs neither.
    if (plan_.algorithm == Algorithm::KernelLeastSquares || plan_.algorithm == Algorithm::KernelRidge) {
      inverse = regularisedInverse(design, plan_.lambda);
    } else if (plan_.algorithm == Algorithm::KernelRidgeGcv) {
      spectral = std::make_unique<SpectralRidge>(design, products_);
    }
    model.weights.assign(asSize(v_ * p_), 0.0);
    model.bias.assign(asSize(p_), 0.0);
    // y is refilled with column p of ytr for each predictor.
    std::vector<double> y(asSize(n_));
    for (Index p = 0; p < p_; ++p) {
      for (Index i = 0; i < n_; ++i)
        y[asSize(i)] = d.ytr[asSize(i * p_ + p)];
      const std::vector<double> r = projectTargets(design, y.data(), products_);
      std::vector<double> w;
      switch (plan_.algorithm) {
      case Algorithm::KernelRidgeGcv:
        w = chooseLambda(fold, p, design, spectral.get(), y, r);
        break;
      case Algorithm::RelevanceVectorMachine:
        // A relevance vector machine failure on any predictor abandons the whole run, not only
        // this fold.
        if (!relevanceWeights(fold, p, design, y, r, w))
          return false;
        break;
      default:
        w = applyInverse(inverse, r);
        break;
      }
      // w has N + 1 entries. voxelWeights maps the kernel coefficients back to V voxel weights,
      // and entry N is the bias.
      const std::vector<double> beta = voxelWeights(d.xtr.data(), n_, v_, plan_.kernelScale, w, products_);
      for (Index v = 0; v < v_; ++v)
        model.weights[asSize(v * p_ + p)] = beta[asSize(v)];
      model.bias[asSize(p)] = w[asSize(n_)];
    }
    return true;
  }

  std::vector<double> chooseLambda(Index fold, Index p, const KernelDesign& design,
                                   const SpectralRidge* spectral, const std::vector<double>& y,
                                   const std::vector<double>& r) {
    // Dereferenced without a check: this is only reached from the KernelRidgeGcv branch, which
    // created spectral.
    const bool fast = spectral->decomposed();
    if (!fast)
      warn("Warning: the eigen-decomposition failed; lambda is chosen by one pseudo-inverse per grid point.");
    // Rotated once per predictor so that each grid point on the fast path is cheap. On the slow
    // path c stays empty and is not read.
    const std::vector<double> c = fast ? spectral->rotate(r) : std::vector<double>();
    CriterionCurve curve;
    curve.fold = asInt(fold);
    curve.folds = asInt(plan_.folds);
    curve.predictor = asInt(p);
    curve.predictors = asInt(p_);
    curve.byStudy = plan_.method == CrossValidation::ByStudy;
    curve.lambdas = plan_.lambdaGrid;
    int best = -1;
    std::vector<double> w;
    std::vector<double> bestWeights;
    for (std::size_t i = 0; i < plan_.lambdaGrid.size(); ++i) {
      const double lambda = plan_.lambdaGrid[i];
      const double criterion = fast ? spectral->criterion(lambda, y.data(), c, w)
                                    : gcvByPseudoInverse(design, lambda, y.data(), products_, nullptr);
      curve.criteria.push_back(criterion);
      // The smallest finite criterion wins, the first one on ties.
      if (std::isfinite(criterion) && (best < 0 || criterion < curve.criteria[asSize(best)])) {
        // w is overwritten at every grid point, so it is copied only when the best point improves.
        // For example, criteria {NaN, 3.2, 2.9, 2.9} give best = 2.
        best = static_cast<int>(i);
        if (fast)
          bestWeights = w;
      }
    }
    if (best < 0) {
      warn(formatText("Warning: no finite GCV criterion for predictor n.%d; the first lambda is used.",
                      asInt(p + 1)));
      best = 0;
      if (fast)
        spectral->criterion(plan_.lambdaGrid[0], y.data(), c, bestWeights);
    }
    if (!fast)
      gcvByPseudoInverse(design, plan_.lambdaGrid[asSize(best)], y.data(), products_, &bestWeights);
    curve.chosen = best;
    listener_.criterionCurve(curve);
    log("");
    log("");
    log("");
    log(formatText(texts_.trainedPredictor, asInt(fold + 1), asInt(plan_.folds), asInt(p + 1), asInt(p_),
                   static_cast<double>(static_cast<float>(plan_.lambdaGrid[asSize(best)]))));
    log("");
    log("");
    log("");
    return bestWeights;
  }

  bool relevanceWeights(Index fold, Index p, const KernelDesign& design, const std::vector<double>& y,
                        const std::vector<double>& r, std::vector<double>& w) {
    // The weights start at zero, so a constant predictor leaves zeros that train then maps back to
    // voxels.
    w.assign(asSize(n_ + 1), 0.0);
    double sum = 0.0;
    for (double v : y)
      sum += v;
    const double mean = sum / static_cast<double>(n_);
    double ss = 0.0;
    for (double v : y)
      ss += (v - mean) * (v - mean);
    // Sample standard deviation. With N = 1 this is 0/0, a NaN that the check below turns into the
    // constant-target warning.
    const double sd = std::sqrt(ss / static_cast<double>(n_ - 1));
    // Constant targets would start the machine with zero noise precision and 0/0 alphas.
    if (!(sd > 0.0) || !std::isfinite(sd)) {
      warn(formatText(
          "Warning: the training values of predictor n.%d are constant in fold n.%d; its weights are kept "
          "at zero.",
          asInt(p + 1), asInt(fold + 1)));
      return true;
    }
    // For example, N = 100 gives a starting alpha of 1e-8. The noise scale passed in is a tenth of
    // the target's standard deviation.
    const double alpha0 = 1.0 / std::pow(static_cast<double>(n_), 4.0);
    runRelevanceVectorMachine(design.phi.data(), asInt(n_), asInt(n_ + 1), y.data(), r.data(), alpha0,
                              0.1 * sd, w.data(), plan_.maxIterations, plan_.alphaMax, plan_.minDeltaLogAlpha,
                              listener_);
    double magnitude = 0.0;
    // Only the N kernel weights are summed; the bias at index N is checked separately for
    // finiteness.
    for (Index i = 0; i < n_; ++i)
      magnitude += std::fabs(w[asSize(i)]);
    // Infinite weights are as unusable as none: they would put NaN into the maps.
    if (!(magnitude > 0.0) || !std::isfinite(magnitude) || !std::isfinite(w[asSize(n_)])) {
      busy_.stop();
      log("// Plugin> RVM numerical issues encountered! Exiting plugin");
      result_.status = RunStatus::RvmNoUsableWeights;
      return false;
    }
    return true;
  }

  // Y = X B plus the bias in every row; rows x P.
  std::vector<double> predict(const double* x, Index rows, const FoldModel& model) const {
    // rows x P result, filled by matrixMatrix from the rows x V block and the V x P weights.
    std::vector<double> y(asSize(rows * p_));
    products_.matrixMatrix(x, model.weights.data(), y.data(), asInt(rows), asInt(p_), asInt(v_), false,
                           false);
    for (Index r = 0; r < rows; ++r) {
      for (Index p = 0; p < p_; ++p)
        y[asSize(r * p_ + p)] += model.bias[asSize(p)];
    }
    return y;
  }

  void test(Index fold, const FoldData& d, const FoldModel& model) {
    // The test rows are predicted to score this fold. The full T-row data matrix is predicted to
    // give the stored course.
    const std::vector<double> predicted = predict(d.xte.data(), l_, model);
    const std::vector<double> course = predict(in_.dataMatrix, t_, model);
    log(formatText(texts_.testingBanner, asInt(fold + 1), asInt(plan_.folds)));
    // Filled at indices 1 to L, matching the range given at construction.
    numerics::RangeVector<float> truth(1, l_);
    numerics::RangeVector<float> estimate(1, l_);
    std::vector<double> column;
    for (Index p = 0; p < p_; ++p) {
      // The result row for this fold and predictor, as described for RunResult.
      const Index m = fold * p_ + p;
      log(formatText("// Plugin>>>>>>>>>>>>>>>>> Predictor n.%i/%i:", asInt(p + 1), asInt(p_)));
      float sse = 0.0f;
      for (Index j = 0; j < l_; ++j) {
        truth[j + 1] = static_cast<float>(d.yte[asSize(j * p_ + p)]);
        estimate[j + 1] = static_cast<float>(predicted[asSize(j * p_ + p)]);
        const float e = estimate[j + 1] - truth[j + 1];
        sse += e * e;
      }
      float rho = 0.0f;
      numerics::pearsonR(truth.get(), estimate.get(), static_cast<unsigned>(l_), &rho);
      float mean = 0.0f;
      float variance = 0.0f;
      numerics::meanVariance(estimate.get(), static_cast<unsigned>(l_), &mean, &variance);
      const float mse = sse / static_cast<float>(l_);
      log(formatText("// Plugin>>>>>>>>>>>>>>>>> Correlation = %f", static_cast<double>(rho)));
      log(formatText("// Plugin>>>>>>>>>>>>>>>>> MSE error = %f", static_cast<double>(mse)));
      result_.foldCorrelations[asSize(m)] = rho;
      // Dividing by the variance of the prediction: mse 0.5 with variance 2 stores 0.25. A zero
      // variance or a non-finite ratio stores the plain mse instead, with a warning.
      float error = mse / variance;
      if (!(variance > 0.0f) || !std::isfinite(error)) {
        warn(formatText(
            "Warning: the test prediction of predictor n.%d is constant in fold n.%d; its error is "
            "not divided by the prediction variance.",
            asInt(p + 1), asInt(fold + 1)));
        error = mse;
      }
      result_.foldErrors[asSize(m)] = error;
      // column is a scratch buffer shared by every predictor of the fold.
      storeMapAndCourse(fold, p, model, course, column);
    }
  }

  // Writes row m of mapValues (length V) and of predictedCourses (length T). A false return from
  // normaliseToFloat only adds a warning, and the run goes on.
  void storeMapAndCourse(Index fold, Index p, const FoldModel& model, const std::vector<double>& course,
                         std::vector<double>& column) {
    const Index m = fold * p_ + p;
    column.resize(asSize(v_));
    // Column p of the row-major V x P weights has stride P.
    for (Index v = 0; v < v_; ++v)
      column[asSize(v)] = model.weights[asSize(v * p_ + p)];
    if (!normaliseToFloat(column.data(), v_, settings_.outMapNormType, result_.mapValues.data() + m * v_)) {
      warn(formatText(
          "Warning: the weights of predictor n.%d in fold n.%d cannot be normalised (zero divisor); the "
          "map is kept at zero.",
          asInt(p + 1), asInt(fold + 1)));
    }
    // The same buffer is reused at length T for the course, read from column p of the T x P
    // prediction.
    column.resize(asSize(t_));
    for (Index t = 0; t < t_; ++t)
      column[asSize(t)] = course[asSize(t * p_ + p)];
    if (!normaliseToFloat(column.data(), t_, settings_.outPredNormType,
                          result_.predictedCourses.data() + m * t_)) {
      warn(formatText(
          "Warning: the predicted course of predictor n.%d in fold n.%d cannot be normalised (zero "
          "divisor); it is kept at zero.",
          asInt(p + 1), asInt(fold + 1)));
    }
  }

  const RunInput& in_;
  const Settings& settings_;
  const RunPlan& plan_;
  const MatrixProducts& products_;
  RunListener& listener_;
  RunResult& result_;
  BusyCursor& busy_;
  // Kept across folds so that copyFold can reuse its capacity.
  FoldData data_;
  const FoldTexts& texts_;
  // t_, v_ and p_ come from the input shape; n_ and l_ come from the plan.
  const Index t_, v_, p_, n_, l_;
};

// Reports every plan status other than Ready. The first two cases differ in whether the log line
// comes before or after the cursor stops. Every other status goes to frame::refuse with the plan's
// message.
void endEarly(const RunPlan& plan, RunListener& listener, BusyCursor& busy, RunResult& result) {
  switch (plan.status) {
  case PlanStatus::NotImplemented:
    listener.log("// Plugin> Method not implemented yet. Exiting plugin.");
    busy.stop();
    result.status = RunStatus::NotImplemented;
    break;
  case PlanStatus::NotSelected:
    busy.stop();
    listener.log("// Plugin> Method not selected. Exiting plugin.");
    result.status = RunStatus::NotSelected;
    break;
  default:
    frame::refuse(listener, plan.message, "// Plugin> ", &busy);
    result.status = RunStatus::Refused;
    result.message = plan.message;
    break;
  }
}

} // namespace

RunResult runCrossValidation(const RunInput& input, const Settings& settings, const MatrixProducts& products,
                             RunListener& listener) {
  RunResult result;
  // The caller showed the cursor; a completed run hands it back shown, every other way out stops it.
  BusyCursor busy(listener, true);
  try {
    // The plan is local to the try block, so it is released before the out-of-memory handling
    // runs.
    const RunPlan plan = planRun(settings, input.shape);
    if (plan.status != PlanStatus::Ready) {
      endEarly(plan, listener, busy, result);
      return result;
    }
    // The Run temporary, with its reused fold buffers, is destroyed at the end of this statement.
    // If an exception occurs, it is destroyed during unwinding.
    Run(input, settings, plan, products, listener, busy, result).execute();
    if (result.status == RunStatus::Completed)
      busy.release();
    return result;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const numerics::AllocationError&) {
  }
  // Replacing the result frees any partly filled arrays and warnings before it is returned.
  result = RunResult();
  result.status = RunStatus::OutOfMemory;
  result.message = "Working memory full. Exiting plugin.";
  busy.stop();
  listener.messageBox(result.message);
  listener.log("// Plugin > Working memory full. Exiting plugin.");
  return result;
}

} // namespace sparsefit

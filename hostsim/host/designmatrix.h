// The simulated host's design matrix: predictors by column, loaded from SDM files or built from
// the current protocol.
#pragma once

#include <string>
#include <vector>

#include "hostsim/views/designmatrix.h"

namespace hostsim {

// Host-side operations that scenes use (their host names take no typed arguments in the table).
// Each returns false with a reason and leaves the matrix as it was.
void clearDesignMatrix();
// dataPoints, when not negative, is the volume count of the run the matrix is linked to: a file
// with another number of data points is refused.
bool loadDesignMatrix(const std::string& path, std::string& error, int dataPoints = -1);
bool saveDesignMatrix(const std::string& path, std::string& error);
// Every predictor has one value per data point: a new one must match the others' length.
bool addPredictor(const std::string& name, const std::vector<float>& values, std::string& error);
// value inside the condition's intervals, 0 elsewhere. Volumes count from 1 in a protocol of
// volumes; otherwise data point v lies at v * trMs milliseconds from the start.
bool setPredictorValuesFromCondition(const std::string& predictor, const std::string& condition, float value,
                                     float trMs, std::string& error);

enum class ResponseShape { TwoGamma, Boynton };
// The response sampled every trMs milliseconds from 0 up to 30 s, peak 1.
std::vector<float> responseKernel(ResponseShape shape, float trMs);
// Convolves the predictor with the response (causal, same length).
bool applyResponseToPredictor(const std::string& predictor, ResponseShape shape, float trMs,
                              std::string& error);

} // namespace hostsim

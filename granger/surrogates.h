// Surrogate reference time courses simulated from each reference's own AR model, and the
// false-discovery-rate thresholds derived from the real and the surrogate (null) values of a map.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "granger/containers.h"
#include "granger/run.h"
#include "granger/settings.h"

namespace granger {

// Fits every reference record of the selections (each listing of a (VOI, source VTC) pair in
// turn) and fills its surrogates; uses the run's realCovariance and referenceModel as work space.
// A reference whose fit or residual-variance factorisation fails gets zero rows, so every null
// fit against it fails and is counted. 1 = done, 3 = a record is missing (message written).
int generateSurrogateReferences(GrangerRun& run, const GrangerSettings& settings, std::ostream& messages);

// Fills the target (rows [r0, r1), columns [c0, c1)) with an AR process of the given coefficients
// (indexed with the target's row indices) driven by noise of the residual covariance, seeding the
// generator with seed + the clock in seconds. 0 when the covariance does not factor (target
// untouched), else 1.
int simulateSurrogateReference(RangeMatrix& target, const MatrixSeries& coefficients,
                               const RangeMatrix& residual, uint32_t seed);

// One threshold per q, in ascending order of q, by the empirical step procedure on the magnitudes
// of the nonzero real and null values (non-finite values take no part). False when the real
// volume has no such value (thresholds untouched). With no null value every p-value is 1 (a
// message says so). thresholds holds the caller's presets, one per q.
bool fdrThresholdsFromNull(std::vector<float> q, const VolumeArray& real, const VolumeArray& null,
                           int cvSelector, std::vector<float>& thresholds, std::ostream& messages);

} // namespace granger

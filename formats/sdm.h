// Design-matrix (SDM) text files.
#pragma once

#include <string>
#include <vector>

namespace formats {

struct SdmFile {
  std::vector<std::string> predictorNames;    // one per predictor, or empty when the file names none
  std::vector<std::vector<float>> predictors; // one column per predictor, nrOfDataPoints values each
  int nrOfDataPoints = 0;
};

// Layout: ten header lines; line 4 "NrOfPredictors:  <p>", line 5 "NrOfDataPoints:  <n>" (when
// line 5 lacks the key, every following non-blank line is a data row); an optional header line of
// p double-quoted names; then n data lines of at least p blank-separated numbers each (written
// with six decimals). Refuses missing header lines, a count that is not a number, and short or
// missing rows.
bool parseSdm(const std::string& text, SdmFile& out, std::string& error);
bool readSdm(const std::string& path, SdmFile& out, std::string& error);

// Refuses columns of unequal length, a name count other than 0 or the predictor count, and
// names holding a double quote or a line break.
bool formatSdm(const SdmFile& sdm, std::string& text, std::string& error);
bool writeSdm(const std::string& path, const SdmFile& sdm, std::string& error);

} // namespace formats

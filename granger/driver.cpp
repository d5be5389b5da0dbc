// Run driver and condition loop of the Granger engine.
#include "granger/driver.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "frame/host_api.h"
#include "frame/text.h"
#include "granger/armodel.h"
#include "granger/random.h"
#include "granger/results.h"
#include "granger/surrogates.h"
#include "granger/vtcaccess.h"

namespace granger {

namespace {

// Two selections with one name would share a reference course and overwrite each other's files.
int refuseDuplicateVoiNames(const GrangerSettings& settings, std::ostream& messages) {
  // Each name is compared with all earlier ones, so the first repeat is reported through the later
  // of the two; nothing has been opened yet when this fails.
  for (std::size_t i = 0; i < settings.vois.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (settings.vois[i].Name == settings.vois[j].Name) {
        messages << "Two selected VOIs are named '" << settings.vois[i].Name
                 << "': their time courses and result files could not be told apart. Rename one of them";
        return kRunInvalid;
      }
    }
  }
  return kRunDone;
}

// The voxel loop reads a target only as far as its source's intervals reach, checked against the
// source's volume count.
int refuseShortTargets(const GrangerSettings& settings, std::ostream& messages) {
  for (const ConditionSelection& condition : settings.conditions) {
    for (const VtcIntervals& entry : condition.vtcs) {
      const int32_t source = entry.sourceReader->header().NrOfVolumes;
      const int32_t target = entry.targetReader->header().NrOfVolumes;
      // A target as long as its source or longer passes; only the header counts are compared here,
      // and the data itself is checked separately.
      if (target < source) {
        messages << "Target vtc '" << entry.targetVtc << "' has " << target << " volumes, fewer than the "
                 << source << " of its source vtc '" << entry.sourceVtc << "' in condition '"
                 << condition.Name << "'";
        return kRunInvalid;
      }
    }
  }
  return kRunDone;
}

// A target shorter than its header announces ends the run before anything is built on it, with the
// message its first incomplete plane would give. A source alone is read only at its VOIs' voxels,
// and only a missing one of those fails (where the VOI's course is read).
int refuseIncompleteTargets(const GrangerSettings& settings, std::ostream& messages) {
  for (const ConditionSelection& condition : settings.conditions) {
    for (const VtcIntervals& entry : condition.vtcs) {
      // This yields kRunTerminal, not kRunInvalid, which is the same code the plane loop returns
      // for a target it cannot read.
      if (!entry.targetReader->holdsAnnouncedData()) {
        writeUnreadableData(messages, entry.targetVtc);
        return kRunTerminal;
      }
    }
  }
  return kRunDone;
}

// The distinct target readers of a condition, in the order of their first entry.
std::vector<VtcReader*> distinctTargets(const ConditionSelection& condition) {
  std::vector<VtcReader*> readers;
  for (const VtcIntervals& entry : condition.vtcs) {
    // A linear search keeps first-seen order, and entries that share one target reader are then
    // read and advanced only once per plane and voxel.
    if (std::find(readers.begin(), readers.end(), entry.targetReader) == readers.end())
      readers.push_back(entry.targetReader);
  }
  return readers;
}

// The volumes are indexed (plane, row, column) = (z, y, x).
void setMeasures(VolumeTriple& v, int x, int y, int z, float ref2Vox, float vox2Ref, float inst) {
  v.ref2Vox(z, y, x) = ref2Vox;
  v.vox2Ref(z, y, x) = vox2Ref;
  v.inst(z, y, x) = inst;
}

struct Counters {
  int skipped = 0;
  int illDefined = 0;
  int surrogateIllDefined = 0;
};

// The entries of a condition: their log lines, their intervals checked and counted.
int prepareEntries(GrangerRun& run, const VoiSelection& voi, const ConditionSelection& condition,
                   const GrangerSettings& settings, std::ostream& logText, std::ostream& messages,
                   std::vector<const ReferenceTimeCourse*>& references) {
  const int p = settings.AutoRegressionOrder;
  // total sums the interval lengths and effective subtracts p from each, both only for the log;
  // usable, the only one checked, counts each distinct segment once through effectiveTimePoints.
  long long total = 0;
  long long effective = 0;
  long long usable = 0;
  // A segment met again (same source, target and volumes) is pooled again but brings the fit nothing
  // new: its points count once.
  std::set<std::tuple<std::string, std::string, int32_t, int32_t>> counted;
  for (const VtcIntervals& entry : condition.vtcs) {
    if (settings.SeparateSourceTargetVTCs)
      logText << "\tSrc VTC: " << entry.sourceVtc << "\n\tTrg VTC: " << entry.targetVtc << "\n";
    else
      logText << "\tVTC: " << entry.sourceVtc << "\n";
    // setUpRun builds a course for every (VOI, source) pair, so a missing one is reported as
    // internal and ends the run as terminal.
    const ReferenceTimeCourse* reference = findReferenceTimeCourse(run, voi.Name, entry.sourceVtc);
    if (!reference) {
      messages << "Failed to retrieve precomputed voi time-course for VOI '" << voi.Name << "', Condition '"
               << condition.Name << "' (internal error)";
      return kRunTerminal;
    }
    references.push_back(reference);
    // Intervals are checked against the source's volume count; refuseShortTargets has already made
    // each target at least that long.
    const int32_t volumes = entry.sourceReader->header().NrOfVolumes;
    logText << "\tintv(s):\n";
    for (const auto& [first, last] : entry.intervals) {
      logText << "\t\t" << first << "\t-\t" << last << "\n";
      const long long length = static_cast<long long>(last) - first + 1;
      // Intervals are 1-based and inclusive. With p = 2 and 100 volumes, (5, 7) passes with length
      // 3, while (5, 6) with length 2, (0, 9) and (95, 101) all fail.
      if (first < 1 || last > volumes || length <= p) {
        messages << "An interval (" << first << ", " << last << ") for vtc '" << entry.sourceVtc << "', "
                 << volumes << " volumes, in condition '" << condition.Name
                 << "' was wrongly specified (N.B. last-first+1 must be greater than AR-order(" << p << "))";
        return kRunInvalid;
      }
      total += length;
      effective += length - p;
      // emplace reports true only the first time a (source, target, first, last) key is met, while
      // total and effective still count repeats.
      if (counted.emplace(entry.sourceVtc, entry.targetVtc, first, last).second)
        usable += effectiveTimePoints(length, p);
    }
  }
  logText << "\n\tTotal nr. time-points: " << total << "\n\tEffective nr. time-points: " << effective;
  // Intervals of four volumes or more add their points to the pooled fit; shorter ones carry no
  // lagged information once their trend is removed. Only the sum is held to the (cautious) minimum.
  if (usable < minimumEffectiveTimePoints(p)) {
    messages << "Condition '" << condition.Name << "' has " << usable
             << " effective time-points over its intervals, fewer than " << minimumEffectiveTimePoints(p)
             << ", the cautious minimum for AR-order(" << p
             << ") (one interval needs that many, though some sets of several would fit with fewer; N.B. "
                "intervals of fewer than 4 volumes count none, a repeated one counts once; the sum of "
                "last-first+1-AR-order over the others must be at least AR-order+2, and at least 4)";
    return kRunInvalid;
  }
  return kRunDone;
}

// The real and the surrogate fits of one voxel over every interval of every entry.
void computeVoxel(GrangerRun& run, const ConditionSelection& condition,
                  const std::vector<const ReferenceTimeCourse*>& references, const GrangerSettings& settings,
                  RangeMatrix& work, int x, int y, int z, Counters& counters) {
  // Both accumulators restart for every voxel, so nothing of the previous voxel enters its fits.
  resetLaggedCovariance(run.realCovariance, 0, 2, 0, 2);
  resetLaggedCovariance(run.nullCovariance, 0, 2, 0, 2);
  const int surrogates = static_cast<int>(settings.NumSurrogateSimulations);
  int segments = 0;
  for (std::size_t e = 0; e < condition.vtcs.size(); ++e) {
    const VtcIntervals& entry = condition.vtcs[e];
    const ReferenceTimeCourse& reference = *references[e];
    VtcReader& target = *entry.targetReader;
    // This refreshes target.voxelCourse from the current voxel before the intervals below read it;
    // entries that share a reader repeat the copy.
    target.copyVoxelCourse();
    for (const auto& [first, last] : entry.intervals) {
      const int length = last - first + 1;
      // Row 0 of work receives the detrended reference segment and row 1 the voxel's, both
      // starting at column 0; work's column count comes from maxNrOfVolumes.
      removeMeanAndTrend(reference.course, 1, 2, first, last + 1, work, 0, 0);
      removeMeanAndTrend(target.voxelCourse, 1, 2, first, last + 1, work, 1, 0);
      accumulateSegment(run.realCovariance, work, 0, 2, 0, length);
      // Each segment draws its own surrogate, so one voxel's segments can pair different surrogate
      // courses with the same voxel row; the surrogate is written to row 0, and row 1 from above
      // is reused.
      const int s = nextRandom() % surrogates;
      removeMeanAndTrend(reference.surrogates, 1 + s, 2 + s, first, last + 1, work, 0, 0);
      accumulateSegment(run.nullCovariance, work, 0, 2, 0, length);
      ++segments;
    }
  }
  // Every pass counts, repeated segments included, so the accumulated sums become averages over
  // segments.
  if (segments > 0) {
    const float factor = 1.0f / static_cast<float>(segments);
    scaleLaggedCovariance(run.realCovariance, factor);
    scaleLaggedCovariance(run.nullCovariance, factor);
  }
  float ref2Vox = 0.0f, vox2Ref = 0.0f, inst = 0.0f;
  // A failed real fit zeroes both maps and skips the surrogate fit, so the voxel counts as
  // ill-defined and never as a surrogate failure.
  if (!gewekeMeasures(run.realCovariance, 0, 1, run.fullModel, run.referenceModel, run.voxelModel, ref2Vox,
                      vox2Ref, inst)) {
    setMeasures(run.realMeasures, x, y, z, 0.0f, 0.0f, 0.0f);
    setMeasures(run.nullMeasures, x, y, z, 0.0f, 0.0f, 0.0f);
    ++counters.illDefined;
    return;
  }
  setMeasures(run.realMeasures, x, y, z, ref2Vox, vox2Ref, inst);
  // The output variables are reused; on a failed surrogate fit only the null map is zeroed, and
  // the real values set above stay.
  if (gewekeMeasures(run.nullCovariance, 0, 1, run.fullModel, run.referenceModel, run.voxelModel, ref2Vox,
                     vox2Ref, inst)) {
    setMeasures(run.nullMeasures, x, y, z, ref2Vox, vox2Ref, inst);
  } else {
    setMeasures(run.nullMeasures, x, y, z, 0.0f, 0.0f, 0.0f);
    ++counters.surrogateIllDefined;
  }
}

void logSummary(const GrangerRun& run, const GrangerSettings& settings, const Counters& counters,
                std::ostream& logText) {
  // This is the grid's voxel count as a float; each percentage is count / n × 100, so 32 of 256
  // voxels gives 12.5.
  const float n = static_cast<float>(settings.DimX) * static_cast<float>(settings.DimY) *
                  static_cast<float>(settings.DimZ);
  const struct {
    const char* label;
    int count;
  } lines[] = {{"\tVoxels skipped: ", counters.skipped},
               {"\tVoxels ill-defined: ", counters.illDefined},
               {"\tSurrogates ill-defined: ", counters.surrogateIllDefined}};
  const char* prefix = settings.profile->logPrefix;
  if (settings.ShowVerboseProgressLog) {
    // snprintf cuts the three lines at 511 characters if the prefix is long.
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s\tVoxels skipped: %d\t(%3.1f%%)\n%s\tVoxels ill-defined: %d\t(%3.1f%%)\n%s\tSurrogates "
                  "ill-defined: %d\t(%3.1f%%)",
                  prefix, lines[0].count, static_cast<double>(lines[0].count / n * 100.0f), prefix,
                  lines[1].count, static_cast<double>(lines[1].count / n * 100.0f), prefix, lines[2].count,
                  static_cast<double>(lines[2].count / n * 100.0f));
    logLine(run, text);
  }
  logText << "\n";
  // The same counts are written again into the text that the result files receive.
  for (const auto& line : lines)
    logText << line.label << line.count << "\t(" << line.count / n * 100.0f << "%)\n";
}

} // namespace

int setUpRun(GrangerRun& run, GrangerSettings& settings, std::ostream& messages) {
  // A resolution below 1 would divide by zero or flip the sign of the sizes below.
  if (settings.Resolution < 1) {
    messages << "The selected VTCs have no valid resolution";
    return kRunInvalid;
  }
  // Integer division drops a partial voxel: XStart 0, XEnd 25 and resolution 3 give DimX 8.
  settings.DimX = (settings.XEnd - settings.XStart) / settings.Resolution;
  settings.DimY = (settings.YEnd - settings.YStart) / settings.Resolution;
  settings.DimZ = (settings.ZEnd - settings.ZStart) / settings.Resolution;
  run.coordinateCapacity = 1000;
  run.coordinateBuffer.assign(3 * static_cast<std::size_t>(run.coordinateCapacity), 0);
  // The name and collision checks run before any file is opened, and the collision check runs only
  // when all names are unique.
  int result = refuseDuplicateVoiNames(settings, messages);
  if (result == kRunDone)
    result = refuseCollidingResults(run, settings, messages);
  if (result != kRunDone)
    return result;
  result = openIntervalVtcs(run, settings, messages);
  if (result != kRunDone)
    return result;
  // Incomplete targets are refused before short ones, so an unreadable target ends the run as
  // terminal even if it is also too short.
  result = refuseIncompleteTargets(settings, messages);
  if (result != kRunDone)
    return result;
  result = refuseShortTargets(settings, messages);
  if (result != kRunDone)
    return result;
  // One reference course is built per (VOI name, source VTC) pair; a source used by several
  // conditions or entries is built only once.
  for (const VoiSelection& voi : settings.vois) {
    for (const ConditionSelection& condition : settings.conditions) {
      for (const VtcIntervals& entry : condition.vtcs) {
        if (findReferenceTimeCourse(run, voi.Name, entry.sourceVtc))
          continue;
        result = buildReferenceTimeCourse(run, settings, voi, entry, messages);
        if (result != kRunDone)
          return result;
      }
    }
  }
  // The workspace is created only after every reference exists and every check has passed.
  createRunWorkspace(run, settings);
  return kRunDone;
}

void tearDownRun(GrangerRun& run) {
  // Every run structure is reset to empty, which releases the maps, readers, buffer and models;
  // runGrangerMapping calls this on each exit, after success and failure alike.
  run.realMeasures = VolumeTriple();
  run.nullMeasures = VolumeTriple();
  run.referenceCourses.clear();
  run.readers.clear();
  run.coordinateBuffer.clear();
  run.coordinateBuffer.shrink_to_fit();
  run.coordinateCapacity = 0;
  run.realCovariance = LaggedCovariance();
  run.nullCovariance = LaggedCovariance();
  run.fullModel = ArModel();
  run.referenceModel = ArModel();
  run.voxelModel = ArModel();
  // This also asks the host to delete the NR-VMPs of the current VMR.
  frame::hostApi.zlDeleteNRVMPsOfCurrentVMR();
}

int computeConditionMeasures(GrangerRun& run, const VoiSelection& voi, const ConditionSelection& condition,
                             const GrangerSettings& settings, std::ostream& logText, std::ostream& messages) {
  std::vector<const ReferenceTimeCourse*> references;
  const int prepared = prepareEntries(run, voi, condition, settings, logText, messages, references);
  if (prepared != kRunDone)
    return prepared;

  // Each distinct target is rewound once per condition and then read plane by plane in z order, so
  // all readers stay in step.
  const std::vector<VtcReader*> targets = distinctTargets(condition);
  for (VtcReader* target : targets)
    target->rewind();
  // The matrix has two rows (reference and voxel) and at least one column, even when
  // maxNrOfVolumes is 0.
  RangeMatrix work(2, std::max(settings.maxNrOfVolumes, 1), 0, 0);
  Counters counters;
  const char* prefix = settings.profile->logPrefix;
  int shown = -1;
  for (int z = 0; z < settings.DimZ; ++z) {
    if (settings.ShowVerboseProgressLog) {
      // Progress is the percent of planes done, rounded down to tens and logged only when the tens
      // change: DimZ 4 gives 0, then 33 → 30, 66 → 60 and 100.
      int percent =
          settings.DimZ > 1
              ? static_cast<int>(100.0f * static_cast<float>(z) / static_cast<float>(settings.DimZ - 1))
              : 0;
      percent -= percent % 10;
      if (percent != shown) {
        logLine(run, std::string(prefix) + "\t" + std::to_string(percent) + "%...");
        shown = percent;
      }
    }
    for (VtcReader* target : targets) {
      // A plane that cannot be read ends the whole run as terminal.
      if (!target->readNextPlane()) {
        writeUnreadableData(messages, target->path());
        return kRunTerminal;
      }
    }
    for (int y = 0; y < settings.DimY; ++y) {
      for (int x = 0; x < settings.DimX; ++x) {
        // A voxel is skipped when its first sample is at or below the threshold in any target of
        // the condition, and its measures are then zeroed.
        const bool skip = std::any_of(targets.begin(), targets.end(), [&](const VtcReader* target) {
          return target->firstSampleAtOrBelow(settings.FirstTimePointInclusionThres);
        });
        if (skip) {
          setMeasures(run.realMeasures, x, y, z, 0.0f, 0.0f, 0.0f);
          setMeasures(run.nullMeasures, x, y, z, 0.0f, 0.0f, 0.0f);
          ++counters.skipped;
        } else {
          computeVoxel(run, condition, references, settings, work, x, y, z, counters);
        }
        // Every reader advances whether or not the voxel was fitted, which keeps each reader's
        // position on the same (x, y).
        for (VtcReader* target : targets)
          target->advanceVoxel();
      }
    }
  }
  logSummary(run, settings, counters, logText);
  // Maps of zeros and thresholds of nothing are no result.
  const long long voxels = static_cast<long long>(settings.DimX) * settings.DimY * settings.DimZ;
  // Surrogate failures do not count here: a voxel with real measures and a zero null map still
  // counts as fitted.
  if (counters.skipped + counters.illDefined >= voxels) {
    messages << "No voxel could be fitted for VOI '" << voi.Name << "' in condition '" << condition.Name
             << "': " << counters.skipped << " voxels were skipped and " << counters.illDefined
             << " ill-defined, so its maps would hold nothing";
    return kRunInvalid;
  }
  return kRunDone;
}

int runGrangerMapping(GrangerRun& run, GrangerSettings& settings, std::ostream& messages) {
  // Surrogate references are generated only after setup has succeeded, and either failure tears
  // down the run before returning.
  int result = setUpRun(run, settings, messages);
  if (result == kRunDone)
    result = generateSurrogateReferences(run, settings, messages);
  if (result != kRunDone) {
    tearDownRun(run);
    return result;
  }
  const char* prefix = settings.profile->logPrefix;
  for (const VoiSelection& voi : settings.vois) {
    // Each VOI gets its own log text, which opens with the parameter block and is written out only
    // with that VOI's result files.
    std::ostringstream logText;
    writeParameterBlock(settings, logText);
    if (settings.ShowVerboseProgressLog)
      logLine(run, frame::formatText("%s\n%s VOI: <b>%s</b>", prefix, prefix, voi.Name.c_str()));
    // The underline is the name's length plus 5, the length of 'VOI: '; below, plus 11 matches the
    // length of 'Condition: '.
    logText << "VOI: " << voi.Name << "\n" << std::string(voi.Name.size() + 5, '*') << "\n";
    result = createResultMaps(run, voi, settings, messages);
    // Conditions run in order and the loop stops at the first failure; fillConditionMaps receives
    // the condition's index c.
    for (std::size_t c = 0; result == kRunDone && c < settings.conditions.size(); ++c) {
      const ConditionSelection& condition = settings.conditions[c];
      if (settings.ShowVerboseProgressLog)
        logLine(run,
                frame::formatText("%s\n%s\tCondition: <em>%s</em>", prefix, prefix, condition.Name.c_str()));
      logText << "\n\tCondition: " << condition.Name << "\n\t" << std::string(condition.Name.size() + 11, '-')
              << "\n";
      result = computeConditionMeasures(run, voi, condition, settings, logText, messages);
      if (result != kRunDone)
        break;
      if (settings.ShowVerboseProgressLog)
        logLine(run, std::string(prefix) + "\n" + prefix + "\tComputing maps and thresholds... ");
      result = fillConditionMaps(run, voi, condition, static_cast<int>(c), settings, messages);
    }
    // Result files are written only when every condition succeeded; otherwise noteKeptResultFiles
    // is called instead.
    if (result == kRunDone) {
      result = writeResultFiles(run, voi, settings, logText.str(), messages);
    } else {
      noteKeptResultFiles(run, voi, messages);
    }
    // Any failure, including one from writeResultFiles, tears down the run and returns at once, so
    // later VOIs are not processed.
    if (result != kRunDone) {
      tearDownRun(run);
      return result;
    }
  }
  tearDownRun(run);
  return kRunDone;
}

} // namespace granger

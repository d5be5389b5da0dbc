// Read-back checks of the host's saves, output sets committed whole, and outputs kept apart from
// each other and from the files a call uses.
#include "plugins/labelcube/saves.h"

#include <cstring>
#include <optional>
#include <vector>

#include "formats/fmr.h"
#include "formats/fmrmap.h"
#include "formats/vtc.h"
#include "frame/box.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "plugins/labelcube/shell.h"
#include "safefile/names.h"

namespace labelcube {

using frame::hostApi;

namespace {

// Bit for bit, so that a NaN the host holds matches the NaN in the file.
bool sameValues(const float* file, const float* held, std::size_t count) {
  // Byte comparison also tells 0.0 from -0.0, and a count of zero compares nothing and returns
  // true.
  return std::memcmp(file, held, count * sizeof(float)) == 0;
}

// The file's values, block after block, against the host's blocks (volumes or slices) of size each.
bool sameBlocks(const std::vector<float>& file, const float* const* held, int blocks, std::size_t size) {
  // Block b of the file starts at b * size: with size 4096, block 2 is compared from index 8192.
  // The file must hold blocks * size values, which the callers ensure by checking the counts and
  // shape first.
  for (int b = 0; b < blocks; ++b) {
    if (!sameValues(&file[static_cast<std::size_t>(b) * size], held[b], size)) {
      return false;
    }
  }
  return true;
}

} // namespace

bool currentRunSaved(const std::string& fmrName, const std::string& prefix) {
  FMR_Header h{};
  // When the header cannot be read, volumes stays null and the check below fails before the file
  // is opened.
  float** volumes =
      hostApi.zlGetHeaderOfCurrentFMR(&h) != 0 ? hostApi.zlGetSTCFloatDataOfCurrentFMR() : nullptr;
  formats::FmrHeader file;
  formats::FmrSamples samples;
  std::string error;
  // The header is judged as well as the data: a header that was not written leaves an earlier one
  // beside the new data file, which may well fit its shape.
  if (volumes == nullptr || !formats::readFmr(fmrName, file, samples, error) || !file.hasFloatSamples() ||
      file.prefix != prefix || file.tr != h.TR || file.nrOfVolumes != h.NrOfVolumes ||
      file.resolutionX != h.DimX || file.resolutionY != h.DimY || file.nrOfSlices != h.NrOfSlices) {
    return false;
  }
  // One volume of the file's size per host volume; the count and the slice shape were matched just
  // above, so both sides hold the same number of values.
  return sameBlocks(samples.floatSamples, volumes, h.NrOfVolumes,
                    static_cast<std::size_t>(file.volumeSize()));
}

bool currentMapSaved(const std::string& path) {
  MAP_Header h{};
  float** slices = hostApi.zlGetMAPOfCurrentFMR(&h);
  std::vector<formats::FmrMap> maps;
  std::string error;
  // Without a host map, or with an unreadable map file, the save counts as failed.
  if (slices == nullptr || !formats::readFmrMaps(path, maps, error)) {
    return false;
  }
  const formats::FmrMap& map = maps.back(); // the newest map is the last one saved
  // Shape first, so that sameBlocks reads no further than either side holds.
  if (map.dimX != h.DimX || map.dimY != h.DimY || map.nrOfSlices() != h.DimZ) {
    return false;
  }
  // Each slice is DimX * DimY values, and the host's DimZ slices are compared against the file's
  // in order.
  return sameBlocks(map.values, slices, h.DimZ,
                    static_cast<std::size_t>(h.DimX) * static_cast<std::size_t>(h.DimY));
}

bool currentTimeCourseSaved(const std::string& path) {
  VTC_Header h{};
  hostApi.zlGetHeaderOfVTCOfCurrentVMR(&h);
  const float* held = hostApi.zlGetVTCFloatDataOfCurrentVMR();
  formats::VtcFile file;
  std::string error;
  // A Status of -1 or missing host data fails at once. The grid is compared as a whole box (start
  // and end on each axis plus the resolution) rather than field by field.
  if (h.Status == -1 || held == nullptr || !formats::readVtc(path, file, error) || !file.hasFloatSamples() ||
      file.nrOfVolumes != h.NrOfVolumes ||
      frame::boxOf(h) != frame::Box{file.xStart, file.xEnd, file.yStart, file.yEnd, file.zStart, file.zEnd,
                                    file.resolution}) {
    return false;
  }
  // One flat comparison, whose length comes from the file; the volume count and the box were
  // matched above.
  return sameValues(file.floatSamples.data(), held, file.floatSamples.size());
}

std::string unsavedText(const std::string& name) {
  return "Could not save " + name + ": the host could not write the file.";
}

void addRunFiles(const FMR_Header& h, std::vector<UsedFile>& files) {
  const std::string path = frame::fieldText(h.FileName);
  // The folder keeps its trailing separator. "C:\data\run.fmr" with prefix "run" gives
  // "C:\data\run.stc", and a bare "run.fmr" gives "run.stc".
  const std::size_t cut = path.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  files.push_back({path, "input"});
  files.push_back({folder + frame::fieldText(h.Prefix) + ".stc", "input"});
}

bool outputsDistinct(const std::vector<std::string>& outputs, const std::vector<UsedFile>& used,
                     frame::BusyCursor& busy) {
  std::vector<safefile::NamedFile> named;
  for (const std::string& output : outputs) {
    if (!output.empty()) {
      named.push_back({output, "output"});
    }
  }
  // The refusal names the output's path, the other file's role ("output" or the role given in
  // used) and its path.
  const std::optional<safefile::Collision> collision = safefile::findCollision(named, used);
  if (!collision) {
    return true;
  }
  return refuse("The output " + collision->output.path + " and the " + collision->other.role + " " +
                    collision->other.path + " are one file; nothing is written.",
                busy);
}

bool SaveSet::keepAside(const std::vector<std::string>& targets, const std::string& name,
                        frame::BusyCursor& busy) {
  for (const std::string& target : targets) {
    std::string error;
    // The first target that cannot be kept fails the step through fail, which puts back the files
    // already kept aside.
    if (!set_.keepAside(target, error)) {
      return fail("Could not save " + name + ": " + error + ".", busy);
    }
  }
  return true;
}

bool SaveSet::addText(const std::string& target, const std::string& text, std::string& error) {
  return set_.add(target, text.data(), text.size(), error);
}

std::string SaveSet::putBack() {
  const safefile::OutputSet::Ending ending =
      set_.end(false, {kept_, "Not every earlier file could be put back: "}, logLine);
  // A set that never kept a file has nothing to report, so fail refuses with its reason alone.
  if (ending.untouched) {
    return {};
  }
  // Only when some file stayed out is the error added to the sentence.
  return ending.outcome == safefile::OutputSet::Outcome::NotAllPutBack ? ending.said + ending.error + "."
                                                                       : ending.said;
}

bool SaveSet::fail(const std::string& why, frame::BusyCursor& busy) {
  const std::string back = putBack();
  return refuse(back.empty() ? why : why + " " + back, busy);
}

// The put-back sentence is logged before the caller's line, and the busy cursor stops without a
// message box.
bool SaveSet::failWithLine(const std::string& line, frame::BusyCursor& busy) {
  const std::string back = putBack();
  if (!back.empty()) {
    logLine(back);
  }
  logLine(line);
  busy.stop();
  return false;
}

bool SaveSet::commit(frame::BusyCursor& busy) {
  // Ending with true moves every member into place; on failure the refusal gives the error and
  // then what the ending said about the earlier files.
  const safefile::OutputSet::Ending ending =
      set_.end(true, {kept_, "Not every earlier file could be put back."}, logLine);
  if (ending.committed()) {
    return true;
  }
  return refuse("Could not save the outputs: " + ending.error + ". " + ending.said, busy);
}

} // namespace labelcube

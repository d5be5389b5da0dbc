// The host's saves of runs, maps and time courses report nothing, and the one that does (volume
// maps) says only whether it wrote: each is checked before the plug-in goes on, so a failed save,
// or an older file left at the name, is never taken for a saved result. The outputs of one step
// are committed as a set, and no output may be one file with anything else the call uses.
#pragma once

#include <string>
#include <vector>

#include "frame/records.h"
#include "frame/report.h"
#include "safefile/names.h"
#include "safefile/outputset.h"

namespace labelcube {

// The current run saved as fmrName with its data file prefix + ".stc": the header names that data
// file and holds the run's TR and shape, and the data file every one of its float samples.
bool currentRunSaved(const std::string& fmrName, const std::string& prefix);
// The current run's newest map saved in the map file at path, with every value.
bool currentMapSaved(const std::string& path);
// The current volume's float time course saved at path: its grid, its length and every sample.
bool currentTimeCourseSaved(const std::string& path);

// The text of a save that did not happen, naming the file.
std::string unsavedText(const std::string& name);

// A file a call reads or uses, with what it is to the call ("input", "temporary time course").
using UsedFile = safefile::NamedFile;

// The files a run of the workspace is read from: the header's file and the data file beside it.
void addRunFiles(const FMR_Header& h, std::vector<UsedFile>& files);

// Before anything is written: false after the refusal (naming both) when an output is one file
// with another output or with a file the call uses. Empty names are left to their save.
bool outputsDistinct(const std::vector<std::string>& outputs, const std::vector<UsedFile>& used,
                     frame::BusyCursor& busy);

// The outputs of one step of a call, committed whole (safefile::OutputSet): the earlier file of
// each host save is kept aside before it, the plug-in's own files are written in full first, and
// a failure puts every earlier file back. A set destroyed uncommitted puts them back too.
class SaveSet {
public:
  // kept: the sentence the messages end with when the earlier files are back.
  explicit SaveSet(const char* kept) : kept_(kept) {}

  // Before the host saves name, whose files are targets; false after the refusal when an earlier
  // file cannot be kept.
  bool keepAside(const std::vector<std::string>& targets, const std::string& name, frame::BusyCursor& busy);
  // The plug-in's own file at target holding text, written in full; false with a one-line error
  // (nothing of it written).
  bool addText(const std::string& target, const std::string& text, std::string& error);
  // A step that failed: the earlier files put back, then the refusal why, saying so; false.
  bool fail(const std::string& why, frame::BusyCursor& busy);
  // The same for a failure reported by its log line alone, which follows a line on the files.
  bool failWithLine(const std::string& line, frame::BusyCursor& busy);
  // Every member in place; false after the refusal when that fails (the earlier files are back).
  bool commit(frame::BusyCursor& busy);

private:
  // Ends the set without a commit: the sentence on the earlier files, "" when the set never held
  // one.
  std::string putBack();

  safefile::OutputSet set_;
  const char* kept_;
};

} // namespace labelcube

// The perfusion plug-ins' frame: gates, the rule on open documents, file choices, the document
// listing, the settings commands and the dispatch to the processing and the finishing.
#include "plugins/labelcube/shell.h"

#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/text.h"
#include "plugins/labelcube/processing.h"
#include "plugins/labelcube/settings.h"

namespace labelcube {

using frame::formatText;
using frame::hostApi;

// The volume variant's sliceData is false: it requires exactly one open VMR and derives output
// names from the ASL run.
const Variant kVolumeVariant{"Labelcube", false};
// The slice variant's sliceData is true: it forbids open VMRs, allows at most two FMRs, and clears
// the derived output names instead of setting them.
const Variant kSliceVariant{"Labelplane", true};

namespace {

// A host below 2.6.0 is turned away by passesVersionGate with kTooOld, after binding and before
// the function check.
constexpr frame::HostVersion kMinimumHost{2, 6, 0};
constexpr const char* kTooOld = "Can not execute this plugin - SylvaneZL version 2.6.0 or higher required.";

// Every host function the plug-ins call; a host lacking one is refused before anything runs.
constexpr const char* kUsedFunctions[] = {"zlLogText",
                                          "zlMessageBox",
                                          "zlShowLogTab",
                                          "zlShowBusyCursor",
                                          "zlStopBusyCursor",
                                          "zlUpdateActiveWindow",
                                          "zlGetStringParameter",
                                          "zlGetIntParameter",
                                          "zlGetFloatParameter",
                                          "zlSetStringParameter",
                                          "zlSetIntParameter",
                                          "zlSetFloatParameter",
                                          "zlGetOpenFileName",
                                          "zlGetSaveFileName",
                                          "zlGetNumberOfDocsInWorkspace",
                                          "zlSetAsCurrentDocument",
                                          "zlGetDocumentType",
                                          "zlGetDocumentTypeName",
                                          "zlGetHeaderOfCurrentFMR",
                                          "zlSetHeaderOfCurrentFMR",
                                          "zlGetSTCFloatDataOfCurrentFMR",
                                          "zlSaveFMRAndSTC",
                                          "zlDeleteMAPsOfCurrentFMR",
                                          "zlCreateMAPForCurrentFMR",
                                          "zlGetMAPOfCurrentFMR",
                                          "zlSetMAPParametersOfCurrentFMR",
                                          "zlSaveMAPsOfCurrentFMR",
                                          "zlGetMainHeaderOfCurrentVMR",
                                          "zlLinkVTCToCurrentVMR",
                                          "zlGetHeaderOfVTCOfCurrentVMR",
                                          "zlGetVTCFloatDataOfCurrentVMR",
                                          "zlCreateVTCForCurrentVMR",
                                          "zlSetHeaderOfVTCOfCurrentVMR",
                                          "zlSaveVTCOfCurrentVMR",
                                          "zlDeleteNRVMPsOfCurrentVMR",
                                          "zlLoadMaskToCurrentVMR",
                                          "zlGetMaskOfCurrentVMR",
                                          "zlCreateNRVMPsForCurrentVMR",
                                          "zlGetNRVMPOfCurrentVMR",
                                          "zlSetNRVMPParametersOfCurrentVMR",
                                          "zlSaveNRVMPsOfCurrentVMR"};

// The file-choice commands: one row each.
struct FileChoice {
  // The value of the "Command" parameter that selects this row.
  const char* command;
  const char* filter;
  const char* prompt;
  // The string parameter that receives the chosen file's name without its directory.
  const char* parameter;
  const char* chosen;  // logged after a choice (logLine); null for none
  const char* missing; // logged after a cancel (logLine)
};

constexpr const char* kTrfChosen = "TRF data file selected correctly.";
constexpr const char* kTrfMissing = "TRF data file not selected correctly.";
// executeCommand looks these rows up in order; a match ends the call right after the choice,
// before the busy cursor and the document listing.
const FileChoice kFileChoices[] = {
    {"LoadASL", "*.fmr", "Please select the file with ASL time-series data:", "ASLFileName", nullptr,
     "ASL data file not selected correctly."},
    {"LoadCAL", "*.fmr", "Please select the file with CALIBRATION time-series data:", "CALFileName", nullptr,
     "ASL CALIBRATION data file not selected correctly."},
    {"LoadIATRF", "*.trf", "Please select a TRF file with initial alignment data:", "IATRFFileName",
     kTrfChosen, kTrfMissing},
    {"LoadFATRF", "*.trf", "Please select a TRF file with final alignment data:", "FATRFFileName", kTrfChosen,
     kTrfMissing},
    {"LoadACPCTRF", "*.trf", "Please select a TRF file with ACPC transformation data:", "ACPCTRFFileName",
     kTrfChosen, kTrfMissing},
    {"LoadTAL", "*.tal", "Please select a TAL file with talairach point data:", "TALFileName",
     "TAL data file selected correctly.", "TAL data file not selected correctly."},
    {"LoadMSK", "*.msk", "Please select a 3D volume mask file:", "MSKFileName",
     "MSK data file selected correctly.", "MSK file not selected correctly."},
};

// The output names derived from a run name, in the order they are set.
const char* const kDerivedNames[][2] = {{"T2sFileName", "_T2s.vtc"},
                                        {"dMFileName", "_dM.vtc"},
                                        {"rCBFFileName", "_rCBF.vmp"},
                                        {"aCBFFileName", "_aCBF.vmp"}};

// A file dialog's answer: the host writes at most 255 characters and a NUL; the buffer is as large
// as the widest name field of the host's records, and zeroed, so a cancel leaves it empty.
std::string chooseFile(bool save, const char* title, const char* initial, const char* filter, bool& chosen) {
  std::vector<char> buffer(512, '\0');
  const int answer = save ? hostApi.zlGetSaveFileName(title, initial, filter, buffer.data())
                          : hostApi.zlGetOpenFileName(title, initial, filter, buffer.data());
  chosen = answer != 0;
  // The last byte is forced to NUL, so the string built below always ends inside the buffer
  // whatever the host wrote.
  buffer.back() = '\0';
  return chosen ? std::string(buffer.data()) : std::string();
}

void setDerivedNames(const std::string& runName, bool empty) {
  // The last four characters, an extension such as ".fmr", are dropped: "run1.fmr" gives
  // "run1_T2s.vtc", "run1_dM.vtc", "run1_rCBF.vmp" and "run1_aCBF.vmp". Callers check that the
  // name has at least four characters.
  const std::string base = runName.substr(0, runName.size() - 4);
  for (const auto& derived : kDerivedNames) {
    // When empty is set, every derived name is cleared instead.
    frame::setParameter(derived[0], empty ? std::string() : base + derived[1]);
  }
}

// Refusals that come before the busy cursor: the message box and the log line.
bool refuseIdle(const std::string& why) {
  // This cursor was never shown, yet refuse still gets one to stop; the refusal returns false.
  frame::BusyCursor idle;
  return refuse(why, idle);
}

bool chooseRunFile(const FileChoice& row, const Variant& variant) {
  bool chosen = false;
  const std::string path = chooseFile(false, row.prompt, "", row.filter, chosen);
  if (!chosen) {
    logLine(row.missing);
    return false;
  }
  frame::log(path);
  const std::string name = stripDirectory(path);
  // Only the ASL run's name yields derived output names, so only it must have four characters; a
  // three-character "a.f" is refused before any parameter changes.
  const bool isAsl = std::string(row.command) == "LoadASL";
  if (isAsl && name.size() < 4) {
    return refuseIdle("The run name \"" + name + "\" is too short to derive the output names from.");
  }
  frame::setParameter(row.parameter, name);
  if (isAsl) {
    // The slice variant passes true here, which clears the derived names.
    setDerivedNames(name, variant.sliceData);
  }
  if (row.chosen != nullptr) {
    logLine(row.chosen);
  }
  return true;
}

// The rule on open documents; true when the command may go on, else result holds the call's end.
bool documentRuleHolds(const Variant& variant, int documents, bool& result) {
  int vmrs = 0;
  int fmrs = 0;
  // Each document is made current while it is counted, so the last one remains current afterwards.
  for (int i = 0; i < documents; ++i) {
    hostApi.zlSetAsCurrentDocument(i);
    const std::string type = frame::bufferText(hostApi.zlGetDocumentTypeName(i));
    vmrs += type == "VMR" ? 1 : 0;
    fmrs += type == "FMR" ? 1 : 0;
  }
  const char* box = nullptr;
  const char* line = nullptr;
  // The cases are tried in order and only the first that applies is reported: a slice call with
  // one VMR and three FMRs gets the VMR message alone.
  if (!variant.sliceData && vmrs == 0) {
    box = "This plugin requires a VMR.\nPlease load a VMR or run the Labelflow for slice (FMR) data.";
    line = "No VMR currently loaded. Exiting Labelcube.";
  } else if (!variant.sliceData && vmrs > 1) {
    box = "There are multiple VMR documents currently open in Sylvane.\nThis plugin requires one reference "
          "VMR.\nTo avoid conflicts please close all other VMR documents and re-run this plugin.";
    line = "More than one VMR currently loaded. Exiting Labelcube.";
  } else if (variant.sliceData && vmrs > 0) {
    box = "There are one or more VMR documents currently open in Sylvane.\nThis plugin does not require a "
          "reference VMR.\nTo avoid conflicts please close all VMR documents and re-run this plugin.";
    line = "One or more VMR currently loaded. Exiting Labelplane.";
  } else if (variant.sliceData && fmrs > 2) {
    box = "There are more than two FMR documents currently open in Sylvane.\nTo avoid conflicts please close "
          "all FMR documents, keeping only the one with input ASL data.Then, please re-run this plugin.";
    line = "More than two  currently loaded. Exiting Labelplane.";
  }
  if (box == nullptr) {
    return true;
  }
  hostApi.zlMessageBox(box);
  frame::log(" ");
  frame::log(" ");
  logLine(line);
  // A broken document rule still ends the execute call with true, because the refusal has already
  // been shown and logged here.
  result = true;
  return false;
}

// Lists the documents; "SetDefaultFiles" takes the default names from them on the way. Returns
// the files of the runs and volumes listed.
std::vector<UsedFile> listDocuments(const std::string& command) {
  const bool defaults = command == "SetDefaultFiles";
  const int documents = hostApi.zlGetNumberOfDocsInWorkspace();
  logEmptyLines(3);
  std::string name;
  std::vector<UsedFile> files;
  for (int i = 0; i < documents; ++i) {
    hostApi.zlSetAsCurrentDocument(i);
    const std::string type = frame::bufferText(hostApi.zlGetDocumentTypeName(i));
    if (type == "FMR") {
      FMR_Header header{};
      hostApi.zlGetHeaderOfCurrentFMR(&header);
      addRunFiles(header, files);
      name = stripDirectory(frame::fieldText(header.FileName));
      // A short name is logged and skipped, so it leaves the earlier defaults; with several runs
      // open, the names of the last run that qualifies remain.
      if (defaults && name.size() < 4) {
        logLine(" The run name \"" + name + "\" is too short to derive the output names from.");
      } else if (defaults) {
        frame::setParameter("ASLFileName", name);
        setDerivedNames(name, false);
      }
    } else if (type == "VMR") {
      VMR_Header header{};
      hostApi.zlGetMainHeaderOfCurrentVMR(&header);
      // The volume's file is recorded as an input, which puts it among the files that no finishing
      // output may be.
      files.push_back({frame::fieldText(header.FileName), "input"});
      name = stripDirectory(frame::fieldText(header.FileName));
      if (defaults) {
        frame::setParameter("VMRFileName", name);
      }
    }
    // The line shows the host's numeric type code next to its type name.
    logLine(formatText("Document n. %i : code %i, type %s, name %s ...", i + 1, hostApi.zlGetDocumentType(i),
                       type.c_str(), name.c_str()));
  }
  logEmptyLines(3);
  return files;
}

// Sets the dialog from a settings file, or to the defaults when it cannot be read: a missing file
// is "not found", anything else (too large, not a regular file, unreadable) is named.
void readSettings(const std::string& path) {
  std::string text;
  std::string error;
  const safefile::ReadStatus status = readSettingsText(path, text, error);
  if (status != safefile::ReadStatus::Ok) {
    // These lines carry kSettingsLogPrefix, not the plug-in's own kLogPrefix.
    frame::log(std::string(kSettingsLogPrefix) +
               (status == safefile::ReadStatus::Missing ? std::string("Settings file not found.")
                                                        : "Settings file not read: " + error + ".") +
               " Using default settings ...");
    // Fixed defaults for every dialog field the file can set, with PASL on and CASL off.
    frame::setParameter("TR", 2500.0f);
    frame::setParameter("TE", 13.0f);
    frame::setParameter("PASL", 1);
    frame::setParameter("CASL", 0);
    frame::setParameter("TI1", 700.0f);
    frame::setParameter("TI2", 1400.0f);
    frame::setParameter("T1GM", 1249.0f);
    frame::setParameter("T1AB", 1664.0f);
    frame::setParameter("T2GM", 44.2f);
    frame::setParameter("TagEff", 0.95f);
    frame::setParameter("PartCoeffGM", 0.98f);
    frame::setParameter("dmThr", 0.0f);
    return;
  }
  frame::log(std::string(kSettingsLogPrefix) +
             "Settings file found. Using default settings from last calculations ...");
  const SettingsRead read = parseSettings(text);
  // The file's own lines are logged as they stand: its time line, then every line from the fourth
  // on.
  frame::log(read.firstLine);
  for (const std::string& line : read.loggedLines) {
    frame::log(line);
  }
  // A key the file does not give keeps the dialog's value.
  const struct {
    const char* name;
    const std::optional<float>& value;
  } floats[] = {{"TR", read.tr},      {"TE", read.te},        {"TI1", read.ti1},
                {"TI2", read.ti2},    {"TagEff", read.alpha}, {"PartCoeffGM", read.lambdaGm},
                {"T2GM", read.t2sGm}, {"T1GM", read.t1Gm},    {"T1AB", read.t1a}};
  // The fields map to the dialog as alpha to TagEff, lambdaGm to PartCoeffGM, t2sGm to T2GM and
  // t1a to T1AB.
  for (const auto& f : floats) {
    if (f.value) {
      frame::setParameter(f.name, *f.value);
    }
  }
  // The flags change only when the file named a sequence; parseSettings sets both or neither.
  if (read.pasl && read.casl) {
    frame::setParameter("PASL", *read.pasl);
    frame::setParameter("CASL", *read.casl);
  }
  // dmThr returns to 0 after every read, whether the values came from the file or from the
  // defaults.
  frame::setParameter("dmThr", 0.0f);
}

bool importSettings() {
  bool chosen = false;
  const std::string path =
      chooseFile(false, "Please select a file with ASL calibration settings:", "", "*.settings", chosen);
  // A cancel clears SettingsFileName and leaves every other dialog value as it was.
  if (!chosen) {
    logLine("ASL file with calibration settings not selected.");
    frame::setParameter("SettingsFileName", "");
    return true;
  }
  frame::log(path);
  frame::setParameter("SettingsFileName", stripDirectory(path));
  // The file the user chose, wherever it is.
  readSettings(path);
  return true;
}

bool exportSettings(frame::BusyCursor& busy) {
  // The time is taken before the dialog opens, so the file records when the command started rather
  // than when it was saved.
  const std::string time = localTimeText();
  bool chosen = false;
  // The dialog offers kSettingsFile as the starting name and shows files of any kind.
  const std::string path =
      chooseFile(true, "Please choose a name for the ASL settings file:", kSettingsFile, "*.*", chosen);
  if (!chosen) {
    frame::setParameter("SettingsFileName", "");
    logLine("Current settings not saved. Exiting plugin.");
    return true;
  }
  // The calibration name is taken from the CALFileName parameter as it stands and is written even
  // when empty.
  const std::string calibration = frame::stringParameter("CALFileName");
  const AslSettings s = settingsOf(calibration, readModel());
  std::string error;
  // The file goes where the user chose, never over the working folder's file of the same name; it
  // is written beside its target and renamed, so a failed write leaves an older file whole. Like
  // every settings command, the export returns true whatever its outcome.
  if (!writeSettingsText(path, formatSettings(s, time), error)) {
    // A failed write clears SettingsFileName, just as a cancel does.
    frame::setParameter("SettingsFileName", "");
    refuse("Could not save the settings file " + path + ": " + error, busy);
    return true;
  }
  frame::setParameter("SettingsFileName", stripDirectory(path));
  logLine("Current settings saved to file ...");
  return true;
}

// documents: the files of the open runs and volumes and of the runs earlier processing read,
// which no finishing output may be.
bool dispatch(const Variant& variant, const std::string& command, float bias,
              const std::vector<UsedFile>& documents, std::vector<UsedFile>& readRuns,
              frame::BusyCursor& busy) {
  // The three settings commands run before any document is selected by name, and each returns
  // true.
  if (command == "ExportSettingsToFile") {
    return exportSettings(busy);
  }
  if (command == "SetDefaultFiles") {
    // The name is relative, so it resolves against the process's working folder.
    readSettings(kSettingsFile);
    return true;
  }
  if (command == "ImportSettingsFromFile") {
    return importSettings();
  }
  // The document named by VMRFileName is made current for the remaining commands; the index is not
  // used, and with no match the last document listed stays current.
  selectDocumentByName(frame::stringParameter("VMRFileName"));
  if (command == "FinalizeVTCs") {
    return finalizeTimeCourses(documents, busy);
  }
  if (command == "FinalizeVMPs") {
    return finalizeMaps(bias, documents, busy);
  }
  // Every other command, including one not named here, goes to the processing.
  return runProcessing(variant, bias, readRuns, busy);
}

} // namespace

std::string stripDirectory(const std::string& path) {
  // The last '/' or '\\' wins, so "a/b\\c.fmr" gives "c.fmr".
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

int selectDocumentByName(const std::string& wanted) {
  const int documents = hostApi.zlGetNumberOfDocsInWorkspace();
  std::string name;
  for (int i = 0; i < documents; ++i) {
    hostApi.zlSetAsCurrentDocument(i);
    const std::string type = frame::bufferText(hostApi.zlGetDocumentTypeName(i));
    if (type == "FMR") {
      FMR_Header header{};
      hostApi.zlGetHeaderOfCurrentFMR(&header);
      name = frame::fieldText(header.FileName);
    } else if (type == "VMR") {
      VMR_Header header{};
      hostApi.zlGetMainHeaderOfCurrentVMR(&header);
      name = frame::fieldText(header.FileName);
    } else {
      continue; // only runs and volumes are looked up by name
    }
    // The comparison is exact and case-sensitive, and the first match wins.
    if (stripDirectory(name) == wanted) {
      return i;
    }
  }
  return -1;
}

std::string logText(const std::string& text) {
  return kLogPrefix + text;
}

void logLine(const std::string& text) {
  frame::log(logText(text));
}

void logEmptyLines(int count) {
  for (int i = 0; i < count; ++i) {
    frame::log("");
  }
}

bool refuse(const std::string& why, frame::BusyCursor& busy) {
  // The refusal carries kLogPrefix and the busy cursor, which is stopped.
  return frame::refuse(why, kLogPrefix, &busy);
}

bool executeCommand(const Variant& variant, std::vector<UsedFile>& readRuns) {
  // The gates run in order (binding, host version, then every function in kUsedFunctions), and
  // each returns false before the log tab opens.
  if (!frame::bindHostFunctions(frame::kModernBinding)) {
    return false;
  }
  if (!frame::passesVersionGate(kMinimumHost, kTooOld)) {
    return false;
  }
  if (!frame::requireHostFunctions(kUsedFunctions, kLogPrefix)) {
    return false;
  }
  // The host is marked ready only after all three gates have passed.
  frame::markHostReady();
  hostApi.zlShowLogTab();
  frame::log(" ");
  frame::log(" ");
  logLine(formatText("Running %s ...", variant.name));
  // The command and the bias are read once and passed to every later step.
  const std::string command = frame::stringParameter("Command");
  const float bias = frame::floatParameter("FMRBias");
  const int documents = hostApi.zlGetNumberOfDocsInWorkspace();
  logEmptyLines(3);
  bool result = true;
  // The document rule holds for every command, including the settings and file-choice commands.
  if (!documentRuleHolds(variant, documents, result)) {
    return result;
  }
  // A file choice ends the call here, without the busy cursor, the listing or any settings read.
  for (const FileChoice& row : kFileChoices) {
    if (command == row.command) {
      return chooseRunFile(row, variant);
    }
  }
  // The cursor is shown once here and passed down, so a later refusal can stop it.
  frame::BusyCursor busy;
  busy.show();
  // The listing logs every document and, for SetDefaultFiles, sets the default names before the
  // dispatch.
  std::vector<UsedFile> files = listDocuments(command);
  // The processing renames the documents of the runs it reads; their files stay inputs.
  files.insert(files.end(), readRuns.begin(), readRuns.end());
  return dispatch(variant, command, bias, files, readRuns, busy);
}

} // namespace labelcube

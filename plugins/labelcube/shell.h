// The perfusion plug-ins' shell: one source for the volume variant (Labelcube) and the slice
// variant (Labelplane), which differ only by the policy each passes in.
#pragma once

#include <string>
#include <vector>

#include "frame/report.h"
#include "plugins/labelcube/saves.h"

namespace labelcube {

// What sets the slice variant apart: its name, its rule on open documents, and that it only adds
// maps to the two runs instead of rewriting them and finishing in an anatomical volume.
struct Variant {
  const char* name; // "Labelcube" or "Labelplane", in the opening and closing log lines
  bool sliceData;   // the slice variant
};

extern const Variant kVolumeVariant;
extern const Variant kSliceVariant;

// One execute call, gates to result. readRuns: the files of the runs the processing commands
// read, kept by the plug-in object from one call to the next; the processing adds to them.
bool executeCommand(const Variant& variant, std::vector<UsedFile>& readRuns);

// The prefix of the plug-in's log lines (a few lines of the settings commands carry
// kSettingsLogPrefix instead: the system's own texts).
constexpr const char* kLogPrefix = "// Labelflow> ";
constexpr const char* kSettingsLogPrefix = "Labelflow> ";
// The settings file of the working folder: written by every calibrated run, read for the defaults.
constexpr const char* kSettingsFile = "ASL.settings";

// A path's part after its last '/' or '\\'; the whole path without either.
std::string stripDirectory(const std::string& path);

// The workspace index of the first document whose stripped file name (of a functional run or an
// anatomical volume) is wanted, made current; -1 when none is, the last document then current.
int selectDocumentByName(const std::string& wanted);

// The plug-in's log line of text, "// Labelflow> <text>", as logLine logs it and exit rows show it.
std::string logText(const std::string& text);
void logLine(const std::string& text);
void logEmptyLines(int count);

// A refusal of the plug-in's own: the cursor stopped, a message box and the log line; false.
bool refuse(const std::string& why, frame::BusyCursor& busy);

// The commands after the document listing, with the busy cursor on; bias is the dialog's
// "FMRBias", the offset the written flow runs carry, and documents the files of the runs and
// volumes listed and of the runs earlier processing read, which the finishing commands never
// save over. readRuns: the files of the runs earlier processing read, which no processing output
// may be either; a processing call that passes its name check adds those of its own runs.
bool runProcessing(const Variant& variant, float bias, std::vector<UsedFile>& readRuns,
                   frame::BusyCursor& busy);
bool finalizeTimeCourses(const std::vector<UsedFile>& documents, frame::BusyCursor& busy);
bool finalizeMaps(float bias, const std::vector<UsedFile>& documents, frame::BusyCursor& busy);

} // namespace labelcube

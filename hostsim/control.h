// Control interface of the simulated host: how tests and the runner set it up and read it back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/views/designmatrix.h"
#include "hostsim/views/fmr.h"
#include "hostsim/views/plots.h"
#include "hostsim/views/protocol.h"
#include "hostsim/views/regions.h"
#include "hostsim/views/surfaces.h"
#include "hostsim/views/volumemaps.h"
#include "hostsim/views/vtc.h"
#include "hostsim/views/workspace.h"

namespace hostsim {

// The kinds of modal question the host can put to the user.
enum class AnswerKind { Integer, Float, Text, YesNo, OpenFile, SaveFile };

// One queued answer. A cancelled answer gives what the host gives for cancel: an integer below
// the prompt's minimum, a negative float, 0 with an empty text for a text prompt, 0 for a file
// dialog (the path buffer is left untouched), no for a yes/no box. A number outside the prompt's
// range is clamped to it (a violation), unless the answer is unclamped: then it is handed back as
// given, as a host that does not check its dialog's range would.
struct Answer {
  AnswerKind kind = AnswerKind::Integer;
  bool cancel = false;
  int integer = 0;
  float real = 0.0f;
  bool yes = false;
  std::string text; // text answer or chosen path
  bool unclamped = false;

  static Answer ofInteger(int value) { return Answer{AnswerKind::Integer, false, value, 0.0f, false, {}}; }
  static Answer ofFloat(float value) { return Answer{AnswerKind::Float, false, 0, value, false, {}}; }
  static Answer ofIntegerUnclamped(int value) {
    return Answer{AnswerKind::Integer, false, value, 0.0f, false, {}, true};
  }
  static Answer ofFloatUnclamped(float value) {
    return Answer{AnswerKind::Float, false, 0, value, false, {}, true};
  }
  static Answer ofText(std::string value) {
    return Answer{AnswerKind::Text, false, 0, 0.0f, false, std::move(value)};
  }
  static Answer ofYesNo(bool yes) { return Answer{AnswerKind::YesNo, false, 0, 0.0f, yes, {}}; }
  static Answer ofOpenFile(std::string path) {
    return Answer{AnswerKind::OpenFile, false, 0, 0.0f, false, std::move(path)};
  }
  static Answer ofSaveFile(std::string path) {
    return Answer{AnswerKind::SaveFile, false, 0, 0.0f, false, std::move(path)};
  }
  static Answer cancelOf(AnswerKind kind) { return Answer{kind, true, 0, 0.0f, false, {}}; }
};

// Unexpected prompts one call may ask before the host takes it for a runaway (setRunawayHandler).
inline constexpr int kUnexpectedPromptLimit = 300;

inline const char* answerKindName(AnswerKind kind) {
  static constexpr const char* kNames[] = {"int", "float", "text", "yesno", "open", "save"};
  return kNames[static_cast<int>(kind)];
}

// A prompt or dialog the plug-in opened, and what the host answered ("cancel" when cancelled).
struct PromptRecord {
  AnswerKind kind;
  std::string text;   // the prompt or dialog title
  std::string detail; // default and range, or initial name and filter
  std::string answer;
};

// A dialog parameter that the plug-in set, in call order; value printed as text.
struct ParameterWrite {
  std::string type; // "string", "int" or "float"
  std::string name;
  std::string value;
};

// What a plug-in call did, in the order it did it (events()).
enum class EventKind {
  Log,               // text: the line
  MessageBox,        // text: the message
  Prompt,            // text: "<kind> <prompt> [<detail>] -> <answer>"
  BusyCursorShown,   // text empty
  BusyCursorStopped, // text empty
  Repaint,           // text empty
  LogTabShown,       // text empty
  ParameterWritten,  // text: "<type> <name> = <value>"
  MapsCreated,       // text: what was created; document: where
  MapsSaved,         // text: the map file's path; document: where
  FileSaved,         // text: the path of any other file the host wrote for the plug-in
  NoCurrentDocument  // text: "<function>: the current document is no <kind>"; the call failed
};

inline const char* eventKindName(EventKind kind) {
  static constexpr const char* kNames[] = {"log",
                                           "message box",
                                           "prompt",
                                           "busy cursor shown",
                                           "busy cursor stopped",
                                           "repaint",
                                           "log tab shown",
                                           "parameter written",
                                           "maps created",
                                           "maps saved",
                                           "file saved",
                                           "no current document"};
  return kNames[static_cast<int>(kind)];
}

struct HostEvent {
  EventKind kind = EventKind::Log;
  std::string text;
  int document = -1;    // the workspace index of the document for map events, else -1
  double seconds = 0.0; // the steady clock when it happened, in seconds, for timing a call's steps
};

// Every method is virtual so that callers reach the host module through the one exported entry
// (kHostControlSymbol) and never link against it. Records accumulate until reset().
class HostControl {
public:
  virtual ~HostControl() = default;

  // The module's file name ("Sylvane.exe" or "SylvaneZL.exe") and variant ("full", or the name of
  // the build that leaves chosen exports out). Which exports exist is fixed by the built file.
  virtual std::string moduleName() const = 0;
  virtual std::string variantName() const = 0;

  // Forgets all settings, queued answers and records: a fresh host.
  virtual void reset() = 0;

  virtual void setVersion(int major, int minor, int revision) = 0;
  virtual void setPluginsPath(const std::string& path) = 0;

  // Dialog parameters that the dialog script sets before execute, and their current values.
  virtual void setStringParameter(const std::string& name, const std::string& value) = 0;
  virtual void setIntParameter(const std::string& name, int value) = 0;
  virtual void setFloatParameter(const std::string& name, float value) = 0;
  virtual std::optional<std::string> stringParameter(const std::string& name) const = 0;
  virtual std::optional<int> intParameter(const std::string& name) const = 0;
  virtual std::optional<float> floatParameter(const std::string& name) const = 0;

  // Answers preset by index in the host's dialog (unset indices read as -1).
  virtual void setIntegerPreset(int index, int value) = 0;
  virtual void setFloatPreset(int index, float value) = 0;

  // Answers to prompts and file dialogs, consumed in order; a prompt whose next answer is of
  // another kind, or with none left, is an unexpected prompt (a violation) and is cancelled.
  virtual void queueAnswer(const Answer& answer) = 0;
  virtual int answersLeft() const = 0;

  // What the plug-in did.
  virtual std::vector<std::string> logLines() const = 0;      // one entry per zlLogText call
  virtual std::vector<std::string> messageBoxes() const = 0;  // zlMessageBox texts
  virtual std::vector<PromptRecord> promptsAsked() const = 0; // prompts, yes/no boxes, dialogs
  virtual std::vector<ParameterWrite> parametersWritten() const = 0;
  virtual int busyCursorShows() const = 0;
  virtual int busyCursorStops() const = 0;
  virtual bool busyCursorShown() const = 0;
  virtual int repaints() const = 0;
  virtual int logTabShows() const = 0;

  // Everything above and the maps and files the host made for the plug-in, as one sequence in
  // call order, so tests can check how log lines, boxes, prompts and the busy cursor interleave.
  // A saved map file is a MapsSaved event only; filesSaved() lists every file.
  virtual std::vector<HostEvent> events() const = 0;

  // Free-form records that later parts of the host keep by kind (plots, saved files, ...).
  virtual std::vector<std::string> records(const std::string& kind) const = 0;

  // Contract breaches seen so far, plus the standing ones: answers left unused and a busy cursor
  // still shown. Tests assert this is empty.
  virtual std::vector<std::string> violations() const = 0;

  // Marks the end of one host-to-plug-in call (initPlugin, execute): a busy cursor still shown
  // then is recorded as a violation naming the call, and cleared.
  virtual void endCall(const std::string& call) = 0;

  // A call that asks more than kUnexpectedPromptLimit unexpected prompts (a plug-in that asks again
  // whatever it is answered) runs away: the host records the violation "runaway call: ..." naming
  // the prompt asked most, records nothing more of that call (prompts, log lines, boxes, events,
  // violations), answers every later prompt of it as cancelled, and hands the violation to this
  // handler, which the runner uses to end the run. With no handler the host prints the violation
  // on standard error and ends the process with status 2. endCall ends the runaway state.
  virtual void setRunawayHandler(std::function<void(const std::string& violation)> handler) = 0;

  // Called with the path whenever a binary reader of the host has opened a file and taken its
  // size, before it reads a byte: lets a test change the file under the read. Cleared by reset().
  virtual void setOpenedForReadingHook(std::function<void(const std::string& path)> hook) = 0;

  // One line of a scene file, already split into words (hostsim/README.md lists the directives).
  // False with a reason for an unknown directive or bad arguments.
  virtual bool applySceneDirective(const std::vector<std::string>& words, std::string& error) = 0;

  // What a part of the host shows of its state: the view named `name` (of the document at index
  // `document` where the view is per document) copied into `out`, which must be the view type
  // registered under that name. False when the view has nothing to show (or no part registered
  // the name); `out` is then left alone. Call it through view<View>().
  virtual bool readView(const std::string& name, int document, void* out) const = 0;
  // The names of every registered view, sorted.
  virtual std::vector<std::string> viewNames() const = 0;

  // A view (a struct with a static kViewName; hostsim/views/ and the parts' own view headers),
  // none when the part has nothing to show.
  template <typename View> std::optional<View> view(int document = -1) const {
    View out{};
    if (!readView(View::kViewName, document, &out)) {
      return std::nullopt;
    }
    return out;
  }

  // Shorthands for the views the first parts registered: plots in creation order, the design
  // matrix, the current protocol, the VOIs of the current anatomical volume, the POIs and surface
  // maps of the current mesh (none when absent); the open documents, the current index (-1 for
  // none), a run's header and slice data, its maps, a volume's map set and linked VTC (empty or
  // none for another kind of document or a missing set), the multi-VTC list, and every file the
  // host saved, in order.
  std::vector<PlotView> plots() const { return valueOr(view<PlotsView>()).plots; }
  DesignMatrixView designMatrix() const { return valueOr(view<DesignMatrixView>()); }
  std::optional<ProtocolView> protocol() const { return view<ProtocolView>(); }
  std::optional<RegionSetView> vois() const { return sliced<RegionSetView>(view<VoiSetView>()); }
  std::optional<RegionSetView> pois() const { return sliced<RegionSetView>(view<PoiSetView>()); }
  std::optional<SurfaceMapSetView> surfaceMaps() const { return view<SurfaceMapSetView>(); }
  std::vector<DocumentView> documents() const { return valueOr(view<DocumentsView>()).documents; }
  int currentDocument() const { return valueOr(view<DocumentsView>()).current; }
  std::optional<FunctionalRunView> functionalRun(int document) const {
    return view<FunctionalRunView>(document);
  }
  std::vector<FmrMapView> fmrMaps(int document) const { return valueOr(view<FmrMapsView>(document)).maps; }
  std::optional<VolumeMapSetView> volumeMaps(int document) const { return view<VolumeMapSetView>(document); }
  std::optional<VtcView> linkedVtc(int document) const { return view<VtcView>(document); }
  std::vector<std::string> multiVtcList() const { return valueOr(view<MultiVtcListView>()).paths; }
  std::vector<std::string> filesSaved() const { return valueOr(view<FilesSavedView>()).paths; }

private:
  template <typename View> static View valueOr(std::optional<View> view) {
    return view ? std::move(*view) : View{};
  }
  template <typename Base, typename View> static std::optional<Base> sliced(std::optional<View> view) {
    return view ? std::optional<Base>(std::move(*view)) : std::nullopt;
  }
};

// The host module's one control export: extern "C" hostsim::HostControl* sylvaneHostControl().
inline constexpr const char* kHostControlSymbol = "sylvaneHostControl";
using HostControlEntry = HostControl* (*)();

} // namespace hostsim

// How the two Granger front ends report to the user: through the kit's listener (frame/report.h),
// their own lines in the profile's form, their banners, and their ways out as exit tables.
#pragma once

#include <functional>
#include <string>

#include "frame/report.h"
#include "granger/settings.h"

namespace granger {

// Results of the selection steps: 0 cancelled by the user, 1 done, 2 invalid (the step has shown
// or logged why), 3 terminal error.
enum Selection : int { kCancelled = 0, kDone = 1, kInvalid = 2, kTerminal = 3 };

// The front end's prefix: the engine's, then a blank ("GCM> ").
std::string frontEndPrefix(const GrangerProfile& profile);

// A front end's listener: log() writes a front-end line, the prefix before the text and after
// every line end in it (a text that ends in a line end ends in the prefix), in one entry. Message
// boxes and the busy cursor go on to the shell's listener, and so do lines as they stand (shell()),
// the engine's included.
class Reporter : public frame::Listener {
public:
  Reporter(frame::Listener& shell, const GrangerProfile& profile, bool logDetails)
      : shell_(shell), profile_(profile), logDetails_(logDetails) {}

  void log(const std::string& text) override;
  void messageBox(const std::string& text) override { shell_.messageBox(text); }
  void showBusyCursor() override { shell_.showBusyCursor(); }
  void stopBusyCursor() override { shell_.stopBusyCursor(); }

  // A front-end line of what was chosen, only when the shell logs its choices.
  void detail(const std::string& text);
  // The banner that opens a run's log, with the profile's name and version, and the one that
  // closes it; lines as they stand.
  void banner();
  void endBanner();

  frame::Listener& shell() { return shell_; }
  const GrangerProfile& profile() const { return profile_; }

private:
  frame::Listener& shell_;
  const GrangerProfile& profile_;
  bool logDetails_;
};

// Takes an exit's steps through the reporter ('m' its box, 'l' its line as a front-end line, 'b'
// the busy cursor stopped) and returns its result; the busy cursor (when given) is stopped in any
// case. A Granger exit's line is written without the prefix.
bool leave(Reporter& report, const frame::Exit& exit, frame::BusyCursor* busy = nullptr);

// After a selection step: the empty detail line; then, when the step did not complete, its line
// ("Canceled by user.", nothing for an invalid selection, whose step told why, or the terminal
// error's) and the end banner. True when it completed.
bool closeSelection(Reporter& report, int selected);

// The shell's execute: one that runs out of memory ends with a front-end line and false (the busy
// cursor's guard has stopped it while unwinding).
bool withinMemory(const GrangerProfile& profile, const std::function<bool()>& execute);

} // namespace granger

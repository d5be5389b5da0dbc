// How the Granger front ends report.
#include "granger/reporter.h"

#include <new>

namespace granger {

namespace {

// The ways a selection that did not complete ends, by its result, before the end banner.
constexpr frame::Exit kSelectionEnds[] = {
    {"l", "", "Canceled by user.", false},                 // kCancelled
    {"", "", "", true},                                    // kDone: the run goes on
    {"", "", "", false},                                   // kInvalid: its step told why
    {"l", "", "Terminal error, sorry. Exiting...", false}, // kTerminal
};

constexpr const char* kStars = "//****************************************************************";

// The prefix before the text and after every line end in it.
std::string frontEndLine(const std::string& prefix, const std::string& text) {
  std::string out = prefix;
  for (const char c : text) {
    out.push_back(c);
    if (c == '\n')
      out += prefix;
  }
  return out;
}

} // namespace

std::string frontEndPrefix(const GrangerProfile& profile) {
  return std::string(profile.logPrefix) + " ";
}

void Reporter::log(const std::string& text) {
  shell_.log(frontEndLine(frontEndPrefix(profile_), text));
}

void Reporter::detail(const std::string& text) {
  if (logDetails_)
    log(text);
}

void Reporter::banner() {
  shell_.log(std::string("\n") + kStars);
  shell_.log("//  G R A N G E R   C A U S A L I T Y   M A P P I N G                 ");
  shell_.log(std::string("//  ") + profile_.bannerName + " -  SYZL Plugin Version " + profile_.versionText);
  shell_.log("//  The GCM Help Pages (via 'Description of Plugins...')");
  shell_.log(std::string(kStars) + "\n");
}

void Reporter::endBanner() {
  shell_.log(std::string("\n") + kStars);
  shell_.log("//  End Leadlag output");
  shell_.log(std::string(kStars) + "\n");
}

bool leave(Reporter& report, const frame::Exit& exit, frame::BusyCursor* busy) {
  for (const char* step = exit.order; *step != '\0'; ++step) {
    if (*step == 'b' && busy != nullptr)
      busy->stop();
    else if (*step == 'm')
      report.messageBox(exit.box);
    else if (*step == 'l')
      report.log(exit.line);
  }
  if (busy != nullptr)
    busy->stop();
  return exit.result;
}

bool closeSelection(Reporter& report, int selected) {
  report.detail("");
  if (selected == kDone)
    return true;
  const bool known = selected >= kCancelled && selected <= kTerminal;
  leave(report, known ? kSelectionEnds[selected] : kSelectionEnds[kInvalid]);
  report.endBanner();
  return false;
}

bool withinMemory(const GrangerProfile& profile, const std::function<bool()>& execute) {
  try {
    return execute();
  } catch (const std::bad_alloc&) {
    // The busy cursor's guard has stopped it while unwinding.
    frame::log(frontEndLine(frontEndPrefix(profile), "Not enough memory for this run. Exiting..."));
    return false;
  }
}

} // namespace granger

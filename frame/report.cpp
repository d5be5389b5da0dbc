// How a plug-in reports to the user.
#include "frame/report.h"

namespace frame {

// Carries a plug-in's reports to the user: log, the host form of refuse, and leave call hostApi
// directly, so hostApi must be bound, while BusyCursor sends each show and its one matching stop
// to the host or to a listener.
void log(const std::string& line) {
  hostApi.zlLogText(line.c_str());
}

void BusyCursor::show() {
  if (shown_) {
    return;
  }
  if (listener_ != nullptr) {
    listener_->showBusyCursor();
  } else {
    hostApi.zlShowBusyCursor();
  }
  shown_ = true;
}

void BusyCursor::stop() {
  if (!shown_) {
    return;
  }
  // Marked first: a listener that throws must not be called again by the destructor.
  shown_ = false;
  if (listener_ != nullptr) {
    listener_->stopBusyCursor();
  } else {
    hostApi.zlStopBusyCursor();
  }
}

bool refuse(const std::string& why, const char* logPrefix, BusyCursor* busy) {
  if (busy != nullptr) {
    busy->stop();
  }
  hostApi.zlMessageBox(why.c_str());
  log(logPrefix + why + " Exiting plugin.");
  return false;
}

bool refuse(Listener& listener, const std::string& why, const char* logPrefix, BusyCursor* busy) {
  if (busy != nullptr) {
    busy->stop();
  }
  listener.messageBox(why);
  listener.log(logPrefix + why + " Exiting plugin.");
  return false;
}

bool leave(const Exit& exit, BusyCursor* busy) {
  for (const char* step = exit.order; *step != '\0'; ++step) {
    switch (*step) {
    case 'b':
      if (busy != nullptr) {
        busy->stop();
      }
      break;
    case 'm':
      hostApi.zlMessageBox(exit.box);
      break;
    // Any step other than 'b' or 'm' logs the line: order "bml" stops the cursor, shows the box,
    // then logs.
    default:
      log(exit.line);
      break;
    }
  }
  // Covers orders without 'b'; a repeated stop does nothing once the cursor is no longer shown.
  if (busy != nullptr) {
    busy->stop();
  }
  return exit.result;
}

} // namespace frame

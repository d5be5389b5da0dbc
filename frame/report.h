// How a plug-in reports to the user: log lines, message boxes and the busy cursor, from its shell
// through the host, or from a host-free engine through a listener that its shell forwards.
#pragma once

#include <string>

#include "frame/host_api.h"

namespace frame {

// Logs one line through the host's log.
void log(const std::string& line);

// What an engine tells its shell while it works, in the order the user is meant to see it. An
// engine reports every refusal through these calls and returns only whether it completed. Every
// default does nothing, so tests record only what they look at.
class Listener {
public:
  virtual ~Listener() = default;
  virtual void log(const std::string& /*line*/) {}
  virtual void messageBox(const std::string& /*text*/) {}
  virtual void showBusyCursor() {}
  virtual void stopBusyCursor() {}
};

// Keeps the busy cursor's shows and stops paired on every way out of a call, exceptions included:
// a cursor this guard shows is stopped when it ends. The shell's guard drives the host; an
// engine's guard drives its listener and starts as shown when the shell showed the cursor first.
class BusyCursor {
public:
  BusyCursor() = default;
  BusyCursor(Listener& listener, bool shown) : listener_(&listener), shown_(shown) {}
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  ~BusyCursor() { stop(); }

  void show();
  void stop();
  bool shown() const { return shown_; }
  // Hands the cursor back as it is: an engine that completed leaves it shown for its shell.
  void release() { shown_ = false; }

private:
  Listener* listener_ = nullptr; // null: the host's cursor
  bool shown_ = false;
};

// A listener that hands an engine's reports to the host; the busy cursor goes through the shell's
// guard, so that the guard knows what the engine left shown. Base is Listener or an engine's own
// listener that adds calls of its own (which the shell then overrides).
template <typename Base = Listener> class HostListener : public Base {
public:
  explicit HostListener(BusyCursor& busy) : busy_(busy) {}
  void log(const std::string& line) override { frame::log(line); }
  void messageBox(const std::string& text) override { hostApi.zlMessageBox(text.c_str()); }
  void showBusyCursor() override { busy_.show(); }
  void stopBusyCursor() override { busy_.stop(); }

private:
  BusyCursor& busy_;
};

// A refusal the user must see, in this order: the busy cursor stopped (when given), the message box
// why, the log line "<logPrefix><why> Exiting plugin."; returns false. Through the host, or through
// an engine's listener.
bool refuse(const std::string& why, const char* logPrefix, BusyCursor* busy = nullptr);
bool refuse(Listener& listener, const std::string& why, const char* logPrefix, BusyCursor* busy = nullptr);

// One way out of a call, as a row of a plug-in's exit table: the steps in the order the user sees
// them ('b' stop the busy cursor, 'm' show box in a message box, 'l' log line), then the result.
struct Exit {
  const char* order;
  const char* box;
  const char* line;
  bool result;
};

// Takes the exit's steps through the host and returns its result; the busy cursor (when given) is
// stopped in any case.
bool leave(const Exit& exit, BusyCursor* busy = nullptr);
inline bool leave(BusyCursor& busy, const Exit& exit) {
  return leave(exit, &busy);
}

} // namespace frame

// The plug-in's side of the host: texts it reads and writes, the busy cursor and the run's exits.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "frame/host_api.h"
#include "frame/records.h"
#include "plugins/sparsefit/products.h"

namespace sparsefit_plugin {

using frame::hostApi;
using sparsefit::Index;

// The host writes at most 255 characters and a NUL into a text it returns, and its name buffers
// behind record pointers hold as many.
constexpr std::size_t kHostText = 256;

void log(const std::string& line);

// printf-style text of any length.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// A string dialog parameter read into a buffer of the host's documented size.
std::string stringParameter(const char* name);

// The text of a fixed-size host field, which the host may have filled to its last byte.
template <std::size_t Size> std::string fieldText(const char (&field)[Size]) {
  return std::string(field, strnlen(field, Size));
}

// Copies text into a host name buffer of kHostText bytes (cut, with a log line, when longer).
void copyToHostBuffer(char* buffer, const std::string& text, const char* what);

// Keeps the busy cursor's shows and stops paired on every way out of a call.
class BusyCursor {
public:
  BusyCursor() = default;
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  ~BusyCursor() { stop(); }
  void show();
  void stop();

private:
  bool shown_ = false;
};

// The result of a stage: empty to go on, otherwise the result execute returns.
using Stage = std::optional<bool>;

// One way out of a run: steps in the order the user sees them, 'b' stop the busy cursor,
// 'm' show the message box, 'l' log the line.
struct RunExit {
  const char* order;
  const char* box;
  const char* line;
  bool result;
};

bool leave(BusyCursor& busy, const RunExit& exit);

// A refusal of a value the run cannot use: busy cursor stopped, message box, log line, false.
bool refuse(BusyCursor& busy, const std::string& why);

// What the entry of execute read before the run starts.
struct CommandContext {
  std::string vtcFile0Name;
  std::string maskFileName;
  std::string voiFileName;
  std::string mlkrFileName;
  VOIs_Header vois{};
  int voiCount = 0;
};

// Stages 1 to 10 of the run; the entry's checks and commands are done.
bool runRegression(const CommandContext& context);

} // namespace sparsefit_plugin

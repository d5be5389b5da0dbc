// The plug-in's side of the host: the kit it reports and reads with, the run's stages and refusals.
#pragma once

#include <optional>
#include <string>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "frame/report.h"
#include "frame/text.h"
#include "plugins/sparsefit/products.h"

namespace sparsefit_plugin {

using frame::BusyCursor;
using frame::fieldText;
using frame::formatText;
using frame::hostApi;
using frame::leave;
using frame::log;
using frame::stringParameter;
using sparsefit::Index;

// Begins the plug-in's own log lines that the kit writes (a cut text, a missing host function).
constexpr const char* kLogPrefix = "// Plugin> ";

// The result of a stage: empty to go on, otherwise the result execute returns.
using Stage = std::optional<bool>;

// A refusal of a value the run cannot use: busy cursor stopped, message box, log line, false.
inline bool refuse(BusyCursor& busy, const std::string& why) {
  return frame::refuse(why, kLogPrefix, &busy);
}

// What the entry of execute read before the run starts.
struct CommandContext {
  std::string vtcFile0Name;
  std::string maskFileName;
  std::string voiFileName;
  std::string mlkrFileName;
  VOIs_Header vois{};
  int voiCount = 0;
};

// The regression run of the dialog's main command; the entry's checks and commands are done.
bool runRegression(const CommandContext& context);

} // namespace sparsefit_plugin

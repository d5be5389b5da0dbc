// The perfusion settings file ("ASL.settings" and exported copies): its text, written and read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/labelcube/perfusion.h"
#include "safefile/reading.h"

namespace labelcube {

// What a settings file holds, as the writer takes it from the dialog.
struct AslSettings {
  std::string calibration; // the calibration run's name
  float tr = 0, te = 0, ti1 = 0, ti2 = 0;
  float alpha = 0, lambdaGm = 0, t2sGm = 0, t1Gm = 0, t1a = 0;
  int pasl = 0;
  int casl = 0;
};

// What a settings file records of a model and its calibration run.
AslSettings settingsOf(const std::string& calibration, const FlowModel& model);

// The file's text: the local time line (asctime form, with its own line end), the calibration
// run, the timing, one sequence block per flag set (PASL first), then the model constants.
std::string formatSettings(const AslSettings& settings, const std::string& asctimeText);

// What a settings text gives, key by key: a value only where a line of that key parses. Lines of
// any length are read; a sequence block's timing lines count whichever block they belong to.
struct SettingsRead {
  std::string firstLine;
  std::vector<std::string> loggedLines; // the lines after the third, as the reader logs them
  std::optional<float> tr, te, ti1, ti2, alpha, lambdaGm, t2sGm, t1Gm, t1a;
  std::optional<int> pasl, casl; // set together when a "Sequence Type" line names a sequence
};
SettingsRead parseSettings(const std::string& text);

// The local time in the runtime's asctime form, with its line end: the file's first line.
std::string localTimeText();

// Reads a settings file at path: only a regular file of at most 1 MiB (a settings file is a few
// hundred bytes), never blocking on a pipe; anything but Ok comes with a one-line error.
safefile::ReadStatus readSettingsText(const std::string& path, std::string& text, std::string& error);
// Writes a settings file at path (beside the target, then renamed); false with a one-line error.
bool writeSettingsText(const std::string& path, const std::string& text, std::string& error);

} // namespace labelcube

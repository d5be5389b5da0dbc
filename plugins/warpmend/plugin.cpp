// The Warpmend plug-in: initPlugin, the task table of execute with the three short tasks (the long
// ones are in tasks.cpp), and the one handler of the errors the core raises.
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/report.h"
#include "plugins/warpmend/dmrproject.h"
#include "plugins/warpmend/errors.h"
#include "plugins/warpmend/filenames.h"
#include "plugins/warpmend/fmrproject.h"
#include "plugins/warpmend/logstream.h"
#include "plugins/warpmend/progress.h"
#include "plugins/warpmend/tasks.h"
#include "plugins/warpmend/volumegauss.h"
#include "safefile/reading.h"

namespace warpmend {

namespace {

using frame::hostApi;

constexpr frame::HostVersion kMinimumHost{2, 6, 0};
constexpr const char* kTooOld = "Error: Sylvane ZL version 2.6 or higher required.";
// The host writes a chosen file name of at most 255 characters; the buffer holds twice that.
constexpr std::size_t kNameBufferSize = 512;

// Every host function the plug-in calls; initPlugin refuses a host lacking one.
constexpr const char* kUsedFunctions[] = {"zlLogText",
                                          "zlMessageBox",
                                          "zlYesNoMessageBox",
                                          "zlGetOpenFileName",
                                          "zlShowBusyCursor",
                                          "zlStopBusyCursor",
                                          "zlGetStringParameter",
                                          "zlGetIntParameter",
                                          "zlSetStringParameter",
                                          "zlSetIntParameter",
                                          "zlDeleteMAPsOfCurrentFMR",
                                          "zlCreateMAPForCurrentFMR",
                                          "zlGetMAPOfCurrentFMR",
                                          "zlSetMAPParametersOfCurrentFMR",
                                          "zlSaveMAPsOfCurrentFMR",
                                          "zlLoadMAPsToCurrentFMR"};

// initPlugin's way out when the host's FFT functions are missing (the estimators smooth with them).
constexpr frame::Exit kNoFft = {"m", "Did not get access to MKL access functions!", "", false};

// The file dialog's choice; empty when the user made none.
std::string chooseFile(const char* title, const char* filter) {
  char name[kNameBufferSize] = {};
  if (hostApi.zlGetOpenFileName(title, "", filter, name) == 0)
    return {};
  name[kNameBufferSize - 1] = '\0';
  return name;
}

bool taskSelectProject(TaskContext& /*task*/) {
  const std::string name = chooseFile("Please select an FMR or DMR project.", "*.fmr *.dmr");
  if (name.empty()) {
    frame::setParameter("filename", "");
    return true;
  }
  if (hasExtension(name, "fmr")) {
    const FmrProjectHeader project = readFmr(name, false);
    frame::setParameter("nr_of_volumes", project.nrOfVolumes().value);
    frame::setParameter("display_volume", 1);
  } else if (hasExtension(name, "dmr")) {
    const DmrProjectHeader project = readDmr(name, true);
    frame::setParameter("nr_of_volumes", project.nrOfVolumes().value);
    frame::setParameter("display_volume", project.displayVolume().value + 1);
  }
  frame::setParameter("filename", name);
  return true;
}

bool taskSelectVdm(TaskContext& /*task*/) {
  frame::setParameter("filename", chooseFile("Please select an VDM.", "*_vdm.map"));
  return true;
}

// Reports what cannot be used in one message box, or logs "Check: OK"; it never ends early.
bool taskCheck(TaskContext& task) {
  std::string report;
  for (const std::string& name : splitLines(readTextParameter("files", task.log))) {
    if (hasExtension(name, "fmr") || hasExtension(name, "dmr")) {
      const safefile::OpenedFile file = safefile::openRegularFile(name);
      if (file.fd < 0) {
        report += name + ": could not read file\n";
        if (file.status == safefile::ReadStatus::NotRegular)
          logText(task.log, "'" + name + "' is not a regular file");
      } else {
        ::close(file.fd);
      }
    } else {
      report += name + ": not an FMR or DMR file\n";
    }
  }
  if (report.empty()) {
    logText(task.log, "Check: OK");
  } else {
    hostApi.zlMessageBox(report.c_str());
  }
  return true;
}

// The values of "task", compared whole and case-sensitively; a long task runs under the busy cursor.
struct Task {
  const char* name;
  bool (*run)(TaskContext& task);
  bool busy;
};

constexpr Task kTasks[] = {{"select_fmr_or_dmr", taskSelectProject, false},
                           {"select_vdm", taskSelectVdm, false},
                           {"check", taskCheck, false},
                           {"estimate", taskEstimate, true},
                           {"apply", taskApply, true}};

const Task* findTask(const std::string& name) {
  for (const Task& task : kTasks)
    if (name == task.name)
      return &task;
  return nullptr;
}

// One execute: the task "task" names; a value no row names only shows the busy cursor and stops
// it. The core's file errors, its failed checks and the standard library's own errors (a failed
// allocation) end the task here, the one place they are caught.
void runTask(std::ostream& log) {
  frame::BusyCursor busy;
  TaskContext context{log, busy};
  try {
    const Task* task = findTask(frame::stringParameter("task"));
    if (task == nullptr || task->busy)
      busy.show();
    if (task != nullptr)
      task->run(context);
  } catch (const IOError& error) {
    endTask(context, error.what(), error.detail());
  } catch (const std::exception& error) {
    endTask(context, error.what());
  }
}

} // namespace

} // namespace warpmend

class SY_EXPORT distcor : public SYZLPluginInterface {
public:
  distcor();
  ~distcor() override;
  bool execute() override;
  bool initPlugin() override;

  // Made by initPlugin once the host is bound, replaced by a later initPlugin; deleting it hands
  // the text still pending to the host.
  std::unique_ptr<warpmend::SYZLLog> logStream;
};

distcor::distcor() = default;
distcor::~distcor() = default;

bool distcor::initPlugin() {
  return frame::callAtBoundary([this] {
    if (!frame::bindHostFunctions(frame::kModernBinding))
      return false;
    logStream = std::make_unique<warpmend::SYZLLog>();
    if (!frame::passesVersionGate(warpmend::kMinimumHost, warpmend::kTooOld))
      return false;
    if (!frame::requireHostFunctions(warpmend::kUsedFunctions, ""))
      return false;
    if (!warpmend::loadFftFunctions())
      return frame::leave(warpmend::kNoFft);
    frame::markHostReady();
    return true;
  });
}

// True in every case: the dialog script does not tell success from failure, so a task that ends
// early says why in its message box.
bool distcor::execute() {
  return frame::callAtBoundary(
      [this] {
        if (frame::hostReady() && logStream)
          warpmend::runTask(*logStream);
        return true;
      },
      true);
}

SY_DEFINE_CREATE_PLUGIN(SYZLPluginInterface, distcor)
SY_DEFINE_TEXT_EXPORT(getPluginName, "Warpmend v1.1 (batch)")
SY_DEFINE_TEXT_EXPORT(getPluginDescription,
                      "~~ Pipeline including Correction based on Opposite Phase Encoding (Warpmend 1.1) for "
                      "Quellmark ~~<BR>This plugin corrects EPI data from reverse phase-encoded data "
                      "(anterior-posterior (AP/PA) and left-right (LR/RL).<BR>")
SY_DEFINE_TEXT_EXPORT(getAuthor, "<i>Distortion correction: the Sylvane plug-ins project</i>")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "WarpmendPluginHelp/index.html")
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "1.1")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "Warpmend.js")

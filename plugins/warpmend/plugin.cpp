// The Warpmend plug-in: its log stream, initPlugin and the task dispatch of execute with the
// three short tasks; the long ones are in tasks.cpp.
#include <exception>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/dialog.h"
#include "frame/host_api.h"
#include "frame/plugin.h"
#include "frame/report.h"
#include "plugins/warpmend/dmrproject.h"
#include "plugins/warpmend/filenames.h"
#include "plugins/warpmend/fmrproject.h"
#include "plugins/warpmend/tasks.h"
#include "plugins/warpmend/volumegauss.h"

namespace warpmend {

namespace {

using frame::hostApi;

constexpr frame::HostVersion kMinimumHost{2, 6, 0};
constexpr const char* kTooOld = "Error: Sylvane ZL version 2.6 or higher required.";
constexpr const char* kNoFft = "Did not get access to MKL access functions!";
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

// The file dialog's choice; empty when the user made none.
std::string chooseFile(const char* title, const char* filter) {
  char name[kNameBufferSize] = {};
  if (hostApi.zlGetOpenFileName(title, "", filter, name) == 0)
    return {};
  name[kNameBufferSize - 1] = '\0';
  return name;
}

void taskSelectProject() {
  const std::string name = chooseFile("Please select an FMR or DMR project.", "*.fmr *.dmr");
  if (name.empty()) {
    frame::setParameter("filename", "");
    return;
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
}

void taskSelectVdm() {
  frame::setParameter("filename", chooseFile("Please select an VDM.", "*_vdm.map"));
}

void taskCheck(std::ostream& log) {
  std::string report;
  for (const std::string& name : splitLines(readTextParameter("files", log))) {
    if (hasExtension(name, "fmr") || hasExtension(name, "dmr")) {
      if (!std::ifstream(name, std::ios::binary).is_open())
        report += name + ": could not read file\n";
    } else {
      report += name + ": not an FMR or DMR file\n";
    }
  }
  if (report.empty()) {
    log << "Check: OK" << std::flush;
  } else {
    hostApi.zlMessageBox(report.c_str());
  }
}

} // namespace

// A text stream whose every flush hands the text written since the previous one to the host's
// log in one call.
class SYZLLog : public std::ostream {
public:
  SYZLLog() : std::ostream(nullptr), buffer_(std::make_unique<SYZLBuf>()) { rdbuf(buffer_.get()); }
  ~SYZLLog() override {
    rdbuf(nullptr);
    buffer_.reset();
  }

private:
  class SYZLBuf : public std::stringbuf {
  public:
    SYZLBuf() : logText_(hostApi.zlLogText) {}
    ~SYZLBuf() override { sync(); }

  protected:
    int sync() override {
      const std::string text = str();
      str(std::string());
      if (!text.empty() && logText_ != nullptr)
        logText_(text.c_str());
      return 0;
    }

  private:
    void (*logText_)(const char*);
  };

  std::unique_ptr<SYZLBuf> buffer_;
};

namespace {

void dispatch(const std::string& task, std::ostream& log) {
  if (task == "select_fmr_or_dmr") {
    taskSelectProject();
  } else if (task == "select_vdm") {
    taskSelectVdm();
  } else if (task == "check") {
    taskCheck(log);
  } else {
    frame::BusyCursor busy;
    busy.show();
    if (task == "estimate")
      taskEstimate(log);
    else if (task == "apply")
      taskApply(log);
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

private:
  warpmend::SYZLLog* logStream = nullptr;
};

distcor::distcor() = default;

distcor::~distcor() {
  delete logStream;
}

bool distcor::initPlugin() {
  return frame::callAtBoundary([this] {
    if (!frame::bindHostFunctions(frame::kModernBinding))
      return false;
    delete logStream;
    logStream = nullptr;
    logStream = new warpmend::SYZLLog();
    if (!frame::passesVersionGate(warpmend::kMinimumHost, warpmend::kTooOld))
      return false;
    if (!frame::requireHostFunctions(warpmend::kUsedFunctions, ""))
      return false;
    if (!warpmend::loadFftFunctions()) {
      frame::hostApi.zlMessageBox(warpmend::kNoFft);
      return false;
    }
    frame::markHostReady();
    return true;
  });
}

bool distcor::execute() {
  return frame::callAtBoundary(
      [this] {
        if (!frame::hostReady() || logStream == nullptr)
          return true;
        try {
          warpmend::dispatch(frame::stringParameter("task"), *logStream);
        } catch (const std::exception& error) {
          frame::hostApi.zlMessageBox(("Error: " + std::string(error.what())).c_str());
        }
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

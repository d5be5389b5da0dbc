// The plug-in class and exports of both perfusion libraries: built once as Labelcube (volume
// data) and once with LABELCUBE_SLICE_VARIANT as Labelplane (slice data), from this one source.
#include <vector>

#include "frame/plugin.h"
#include "plugins/labelcube/shell.h"

// The class carries the library's name: the host knows each library's class by it.
#ifdef LABELCUBE_SLICE_VARIANT
#define LABELCUBE_CLASS Labelplane
constexpr int kThisLibrary = 1;
#else
#define LABELCUBE_CLASS Labelcube
constexpr int kThisLibrary = 0;
#endif

// Closes both descriptions: a literal, so that each description is one constant text.
#define LABELCUBE_HELP                                                                                       \
  "<br>For more details, please check the <a href=\"LabelflowHelp/LabelflowHelp.html\"><b>Labelflow Online " \
  "Help</b></a><br>"

namespace {

// The two libraries built from this source, as the host sees them; kThisLibrary picks the row.
struct Library {
  const labelcube::Variant* variant;
  const char* name;
  const char* description;
  const char* script;
};

const Library kLibraries[] = {
    {&labelcube::kVolumeVariant, "ASL Perfusion Volume Data Processing Plugin...",
     "This plugin allows generating cerebral blood flow (CBF) weighted time-series and calculating "
     "relative and absolute CBF maps." LABELCUBE_HELP,
     "Labelcube.js"},
    {&labelcube::kSliceVariant, "ASL Perfusion Slice Data Processing Plugin...",
     "This plugin allows calculating relative and absolute cerebral blood flow (CBF) maps from ASL "
     "slice data sets (FMR/STC)." LABELCUBE_HELP,
     "Labelplane.js"},
};

const Library& kLibrary = kLibraries[kThisLibrary];

} // namespace

class SY_EXPORT LABELCUBE_CLASS : public SYPluginInterface {
public:
  LABELCUBE_CLASS();
  ~LABELCUBE_CLASS() override;
  bool execute() override;
  bool initPlugin() override;
  bool isAvailable() const;

private:
  // The files of the runs the processing commands of this session read: the processing renames
  // their documents, yet no later command may save over them.
  std::vector<labelcube::UsedFile> readRuns;
};

LABELCUBE_CLASS::LABELCUBE_CLASS() = default;
LABELCUBE_CLASS::~LABELCUBE_CLASS() = default;

// Binding and the version gate run at the start of every execute instead.
bool LABELCUBE_CLASS::initPlugin() {
  return true;
}

bool LABELCUBE_CLASS::execute() {
  return frame::callAtBoundary([this] { return labelcube::executeCommand(*kLibrary.variant, readRuns); });
}

bool LABELCUBE_CLASS::isAvailable() const {
  return true;
}

SY_DEFINE_CREATE_PLUGIN(SYPluginInterface, LABELCUBE_CLASS)
SY_DEFINE_TEXT_EXPORT(getPluginName, kLibrary.name)
SY_DEFINE_TEXT_EXPORT(getPluginDescription, kLibrary.description)
SY_DEFINE_TEXT_EXPORT(getAuthor, "<b>Implementation:</b> the Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, kLibrary.script)
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "1.0.0")

// The smaller of two values, the second when they compare equal or not at all; exported for the
// host, called by no one here.
SY_EXPORT_C double fmin(double a, double b) {
  return a < b ? a : b;
}

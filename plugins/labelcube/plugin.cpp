// The plug-in class and exports of both perfusion libraries: built once as Labelcube (volume
// data) and once with LABELFLOW_SLICE_VARIANT as Labelplane (slice data), from this one source.
#include "frame/plugin.h"
#include "plugins/labelcube/shell.h"

#define LABELFLOW_HELP                                                                                       \
  "<br>For more details, please check the <a href=\"LabelflowHelp/LabelflowHelp.html\"><b>Labelflow Online " \
  "Help</b></a><br>"

#ifdef LABELFLOW_SLICE_VARIANT
#define LABELFLOW_CLASS Labelplane
#define LABELFLOW_VARIANT labelcube::kSliceVariant
#define LABELFLOW_NAME "ASL Perfusion Slice Data Processing Plugin..."
#define LABELFLOW_DESCRIPTION                                                                                \
  "This plugin allows calculating relative and absolute cerebral blood flow (CBF) maps from ASL slice data " \
  "sets (FMR/STC)." LABELFLOW_HELP
#define LABELFLOW_SCRIPT "Labelplane.js"
#else
#define LABELFLOW_CLASS Labelcube
#define LABELFLOW_VARIANT labelcube::kVolumeVariant
#define LABELFLOW_NAME "ASL Perfusion Volume Data Processing Plugin..."
#define LABELFLOW_DESCRIPTION                                                                                \
  "This plugin allows generating cerebral blood flow (CBF) weighted time-series and calculating relative "   \
  "and "                                                                                                     \
  "absolute CBF maps." LABELFLOW_HELP
#define LABELFLOW_SCRIPT "Labelcube.js"
#endif

class SY_EXPORT LABELFLOW_CLASS : public SYPluginInterface {
public:
  LABELFLOW_CLASS();
  ~LABELFLOW_CLASS() override;
  bool execute() override;
  bool initPlugin() override;
  bool isAvailable() const;
};

LABELFLOW_CLASS::LABELFLOW_CLASS() = default;
LABELFLOW_CLASS::~LABELFLOW_CLASS() = default;

// Binding and the version gate run at the start of every execute instead.
bool LABELFLOW_CLASS::initPlugin() {
  return true;
}

bool LABELFLOW_CLASS::execute() {
  return frame::callAtBoundary([] { return labelcube::executeCommand(LABELFLOW_VARIANT); });
}

bool LABELFLOW_CLASS::isAvailable() const {
  return true;
}

SY_DEFINE_CREATE_PLUGIN(SYPluginInterface, LABELFLOW_CLASS)
SY_DEFINE_TEXT_EXPORT(getPluginName, LABELFLOW_NAME)
SY_DEFINE_TEXT_EXPORT(getPluginDescription, LABELFLOW_DESCRIPTION)
SY_DEFINE_TEXT_EXPORT(getAuthor, "<b>Implementation:</b> the Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, LABELFLOW_SCRIPT)
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "1.0.0")

// The smaller of two values, the second when they compare equal or not at all; exported for the
// host, called by no one here.
SY_EXPORT_C double fmin(double a, double b) {
  return a < b ? a : b;
}

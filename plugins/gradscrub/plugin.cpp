// The Gradscrub plug-in: its exports and the plug-in class whose execute is one whole run.
#include "frame/plugin.h"
#include "plugins/gradscrub/converter.h"

class SY_EXPORT Gradscrub : public SYZLPluginInterface {
public:
  Gradscrub();
  ~Gradscrub() override;
  bool execute() override;
  bool initPlugin() override;
};

Gradscrub::Gradscrub() = default;
Gradscrub::~Gradscrub() = default;

bool Gradscrub::initPlugin() {
  return true;
}

bool Gradscrub::execute() {
  return frame::callAtBoundary([] { return gradscrub::executeGradscrub(); });
}

SY_DEFINE_CREATE_PLUGIN(SYZLPluginInterface, Gradscrub)
SY_DEFINE_TEXT_EXPORT(getPluginName, "EEG-fMRI Artifact removal (MR gradients, heart pulses) ...")
SY_DEFINE_TEXT_EXPORT(getPluginDescription, "Gradscrub.")
SY_DEFINE_TEXT_EXPORT(getAuthor, "<i>The Sylvane plug-in developers</i>")
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "1.0")

// One function serves both exports.
SY_EXPORT_C const char* getHelpFile() {
  return "";
}
SY_EXPORT_C const char* getGUIScript() __attribute__((alias("getHelpFile")));

// The Basisclean plug-in: exported texts, the plug-in class and its entry into the run.
#include "frame/plugin.h"
#include "plugins/basisclean/run.h"

// Holds no state of its own; execute is the only method that does work, handing the run to
// basisclean::runArtifactRemoval.
class SY_EXPORT Basisclean : public SYPluginInterface {
public:
  Basisclean();
  ~Basisclean() override;
  bool execute() override;
  bool initPlugin() override;
  bool isAvailable() const;
};

Basisclean::Basisclean() = default;
Basisclean::~Basisclean() = default;

// The host binding happens in every execute.
bool Basisclean::initPlugin() {
  return true;
}

bool Basisclean::isAvailable() const {
  // No condition is checked: the plug-in reports itself available in every case.
  return true;
}

bool Basisclean::execute() {
  // The run is wrapped in a lambda so that frame::callAtBoundary starts it, and execute returns
  // whatever that call yields.
  return frame::callAtBoundary([] { return basisclean::runArtifactRemoval(); });
}

// Exports the factory through which the host creates a Basisclean as a SYPluginInterface.
SY_DEFINE_CREATE_PLUGIN(SYPluginInterface, Basisclean)
SY_DEFINE_TEXT_EXPORT(getPluginName, "EEG/MEG artifact removal with optimal basis set (OBS) approach ...")
SY_DEFINE_TEXT_EXPORT(getPluginDescription,
                      "Please check the <a href=\"TracelaneHelp/index.html\"><b>EEG/MEG distributed solution "
                      "plugin online help</b></a><br>")
SY_DEFINE_TEXT_EXPORT(getAuthor, "The Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "")
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "0.0")

// The Proximap plug-in: the overlaid volume or surface maps as points on a plane, placed by
// multidimensional scaling of their similarities, with the dialog's checks and listings. The class
// and its exports; the run is the shell's (shell.h).
#include "frame/plugin.h"
#include "plugins/proximap/shell.h"

class SY_EXPORT Proximap : public SYPluginInterface {
public:
  Proximap();
  ~Proximap() override;
  bool execute() override;
  bool initPlugin() override;
  bool isAvailable() const;
};

Proximap::Proximap() = default;
Proximap::~Proximap() = default;

bool Proximap::initPlugin() {
  return true;
}

bool Proximap::isAvailable() const {
  return true;
}

bool Proximap::execute() {
  return frame::callAtBoundary([] { return proximap_plugin::run(); });
}

SY_DEFINE_CREATE_PLUGIN(SYPluginInterface, Proximap)
SY_DEFINE_TEXT_EXPORT(getPluginName, "Multidimensional Scaling Similarity (PXM) Plot ...")
SY_DEFINE_TEXT_EXPORT(
    getPluginDescription,
    "This plugin uses multi-dimensional scaling (MDS) and self-organizing map (SOM) techniques to "
    "project volume and surface maps as points on a plane so that the euclidean distances between "
    "the projected points maximally correspond to the (dis)similarities between (un)classified "
    "maps.<br>For more details, please check the <a "
    "href=\"ProximapHelp/ProximapHelp.html\"><b>Proximap Online Help</b></a><br>")
SY_DEFINE_TEXT_EXPORT(getAuthor, "<b>Implementation:</b> the Sylvane plug-ins project")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getRegistrationOfGenericComponentLoader, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "Proximap.js")

// A stand-in plug-in library built with one library's export list, to check what that list
// makes the built module export. STANDIN_CLASS, STANDIN_BASE and the STANDIN_HAS_* switches pick
// the library's shape.
#include "frame/plugin.h"

class SY_EXPORT STANDIN_CLASS : public STANDIN_BASE {
public:
  STANDIN_CLASS();
  ~STANDIN_CLASS() override;
  bool execute() override;
  bool initPlugin() override;
#if STANDIN_HAS_AVAILABLE
  bool isAvailable() const;
#endif
};

STANDIN_CLASS::STANDIN_CLASS() = default;
STANDIN_CLASS::~STANDIN_CLASS() = default;
bool STANDIN_CLASS::execute() {
  return false;
}
bool STANDIN_CLASS::initPlugin() {
  return true;
}
#if STANDIN_HAS_AVAILABLE
bool STANDIN_CLASS::isAvailable() const {
  return true;
}
#endif

SY_DEFINE_CREATE_PLUGIN(STANDIN_BASE, STANDIN_CLASS)
SY_DEFINE_TEXT_EXPORT(getPluginName, "stand-in")
SY_DEFINE_TEXT_EXPORT(getPluginDescription, "stand-in")
SY_DEFINE_TEXT_EXPORT(getAuthor, "stand-in")
SY_DEFINE_TEXT_EXPORT(getHelpFile, "")
SY_DEFINE_TEXT_EXPORT(getGUIScript, "")
#if STANDIN_HAS_VERSION
SY_DEFINE_TEXT_EXPORT(getPluginVersion, "1")
#endif
#if STANDIN_HAS_REGISTRATION
SY_DEFINE_TEXT_EXPORT(getRegistrationOfGenericComponentLoader, "Overlay")
#endif
#if STANDIN_HAS_FMIN
SY_EXPORT_C double fmin(double x, double y) {
  return y >= x ? x : y;
}
#endif

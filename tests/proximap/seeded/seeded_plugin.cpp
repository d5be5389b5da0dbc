// The Proximap plug-in as the tests load it to check its projections: the plug-in's own sources
// plus this file, which fixes the generator's seed of this module's copy of the core before the
// host can call anything (fixtures/make_plugin_projections.py uses the same seed).
#include "plugins/proximap/mds.h"

namespace {

const bool seeded = (proximap::setProjectionSeedForTesting(4242), true);

} // namespace

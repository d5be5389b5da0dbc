// The simulated host's plots, as the control interface reads them back.
#pragma once

#include <vector>

#include "hostsim/control_views.h"

namespace hostsim {

// Every plot made since the last reset, in creation order (closed ones included).
std::vector<PlotView> plotViews();

} // namespace hostsim

// Default definitions of every host name: a call records "not simulated: <name>" and returns
// zero or null. The parts of the host that simulate a name define it strongly, which wins.
#include "hostsim/host/exports.h"
#include "hostsim/host/state.h"

namespace {

template <typename Result> Result notSimulated(const char* name) {
  hostsim::hostState().violation(std::string("not simulated: ") + name);
  return Result();
}

} // namespace

#define SY_HOST_FN(name, result, params, in150, in152)                                                       \
  extern "C" __attribute__((weak)) result name params {                                                      \
    return notSimulated<result>(#name);                                                                      \
  }
#include "frame/host_functions.def"
#undef SY_HOST_FN

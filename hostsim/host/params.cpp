// Host services of the dialog parameters: named values and the indexed preset answers.
#include <sstream>
#include <string>

#include "hostsim/host/exports.h"
#include "hostsim/host/state.h"

using hostsim::hostState;

namespace {

// The name is read through readText with the caller's function name. An unknown key is a violation
// and gives a value-initialized result: 0 for int, 0.0f for float, an empty string for string.
template <typename Map>
typename Map::mapped_type readParameter(const Map& parameters, const char* name, const char* function) {
  hostsim::HostState& host = hostState();
  const std::string key = host.readText(name, function);
  const auto found = parameters.find(key);
  if (found == parameters.end()) {
    host.violation(std::string(function) + ": unknown parameter \"" + key + "\"");
    return typename Map::mapped_type();
  }
  return found->second;
}

// Inserts or overwrites the key, then appends a ParameterWrite and an event even when the value is
// unchanged. The value is formatted with an ostream, so zlSetIntParameter("n", 3) gives the event
// text "int n = 3".
template <typename Map, typename Value>
void writeParameter(Map& parameters, const char* type, const char* name, Value value, const char* function) {
  hostsim::HostState& host = hostState();
  const std::string key = host.readText(name, function);
  parameters[key] = value;
  std::ostringstream shown;
  shown << value;
  host.written.push_back(hostsim::ParameterWrite{type, key, shown.str()});
  host.event(hostsim::EventKind::ParameterWritten, std::string(type) + " " + key + " = " + shown.str());
}

// A missing index is not a violation: it gives -1, converted to the map's value type, so -1 for
// int and -1.0f for float.
template <typename Map> typename Map::mapped_type readPreset(const Map& presets, int index) {
  const auto found = presets.find(index);
  return found == presets.end() ? typename Map::mapped_type(-1) : found->second;
}

} // namespace

extern "C" void zlGetStringParameter(const char* name, char* value) {
  hostsim::HostState& host = hostState();
  // An unknown name still writes out the empty default string, after the violation is recorded.
  host.writeOutText(value, readParameter(host.stringParameters, name, "zlGetStringParameter"),
                    "zlGetStringParameter");
}

extern "C" int zlGetIntParameter(const char* name) {
  return readParameter(hostState().intParameters, name, "zlGetIntParameter");
}

extern "C" float zlGetFloatParameter(const char* name) {
  return readParameter(hostState().floatParameters, name, "zlGetFloatParameter");
}

extern "C" void zlSetStringParameter(const char* name, const char* value) {
  hostsim::HostState& host = hostState();
  // The value text is read as an argument before writeParameter reads the name, so a bad value is
  // reported before a bad name.
  writeParameter(host.stringParameters, "string", name, host.readText(value, "zlSetStringParameter"),
                 "zlSetStringParameter");
}

extern "C" void zlSetIntParameter(const char* name, int value) {
  writeParameter(hostState().intParameters, "int", name, value, "zlSetIntParameter");
}

extern "C" void zlSetFloatParameter(const char* name, float value) {
  writeParameter(hostState().floatParameters, "float", name, value, "zlSetFloatParameter");
}

extern "C" int zlGetDlgIntegerParameter(int index) {
  return readPreset(hostState().integerPresets, index);
}

extern "C" float zlGetDlgFloatParameter(int index) {
  return readPreset(hostState().floatPresets, index);
}

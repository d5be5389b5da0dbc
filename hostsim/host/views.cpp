// The view registry.
#include "hostsim/host/views.h"

#include <map>

namespace hostsim {

namespace {

// A function-local static, so registrations run from other files' static initialisers find the map
// already built, whatever order those files initialise in.
std::map<std::string, ViewReader>& views() {
  static std::map<std::string, ViewReader> table;
  return table;
}

} // namespace

void registerView(const char* name, ViewReader reader) {
  // Registering a name again replaces its reader.
  views()[name] = reader;
}

bool readRegisteredView(const std::string& name, int document, void* out) {
  const auto found = views().find(name);
  return found != views().end() && out != nullptr && found->second(document, out);
}

std::vector<std::string> registeredViewNames() {
  std::vector<std::string> names;
  // Names come out sorted, since std::map orders its keys.
  for (const auto& [name, reader] : views()) {
    names.push_back(name);
  }
  return names;
}

} // namespace hostsim

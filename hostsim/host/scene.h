// Scene directives: the words of a scene-file line that set the host up. Each part of the host
// registers the directives of what it simulates, so new document kinds add directives without
// touching the parser.
#pragma once

#include <string>
#include <vector>

#include "hostsim/host/state.h"

namespace hostsim {

// Applies one directive (words[0] is its keyword); false with a reason for bad arguments.
using SceneDirective = bool (*)(HostState& host, const std::vector<std::string>& words, std::string& error);

// Registers a directive at static initialisation: static SceneDirectiveRegistration r{"kw", fn};
struct SceneDirectiveRegistration {
  SceneDirectiveRegistration(const char* keyword, SceneDirective directive);
};

bool applySceneDirective(HostState& host, const std::vector<std::string>& words, std::string& error);

// Word parsers shared by directives: false when the word is not a whole number of the type.
bool parseInt(const std::string& word, int& value);
bool parseFloat(const std::string& word, float& value);

} // namespace hostsim

// Whether two names are one file: the same file under another spelling, a link to it, or one
// that does not exist yet but would be the same once created.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace safefile {

// True when `a` and `b` name one file: both exist and are one file (links followed), or neither
// exists and both resolve to one name in one real folder.
bool sameFile(const std::string& a, const std::string& b);

struct Collision {
  std::size_t output = 0; // index in `outputs`
  std::size_t other = 0;  // index in `outputs` (an earlier output) or in `inputs`
  bool otherIsInput = false;
};

// The first output that is one file with an earlier output or with any input, or none. Callers
// pass the names exactly as they will be written (after any making-safe of the name).
std::optional<Collision> findCollision(const std::vector<std::string>& outputs,
                                       const std::vector<std::string>& inputs);

} // namespace safefile

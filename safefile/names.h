// Whether two names are one file: the same file under another spelling, a link to it, or one
// that does not exist yet but would be the same once created.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace safefile {

// True when `a` and `b` name one file: both exist and are one file (links followed), or neither
// exists and both resolve to one name in one real folder.
bool sameFile(const std::string& a, const std::string& b);

// A file a run reads or writes, with the role its messages give it ("map file", a VOI's name, ...).
struct NamedFile {
  std::string path;
  std::string role;
};

// Two files that are one: an output and an earlier output or an input.
struct Collision {
  NamedFile output;
  NamedFile other;
  bool otherIsInput = false;
};

// The first output that is one file with an earlier output or with any input, or none. Callers
// pass the names exactly as they will be written (after any making-safe of the name).
std::optional<Collision> findCollision(const std::vector<NamedFile>& outputs,
                                       const std::vector<NamedFile>& inputs);

} // namespace safefile

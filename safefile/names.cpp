// File identity for output names: what a path names now, or would name once created.
#include "safefile/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace safefile {

namespace {

struct Key {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string name; // of a file that does not exist yet: its real folder and its name

  bool operator==(const Key& o) const {
    return exists == o.exists && (exists ? device == o.device && inode == o.inode : name == o.name);
  }
};

std::string realFolder(const std::filesystem::path& folder) {
  char buffer[PATH_MAX];
  const std::string text = folder.empty() ? "." : folder.string();
  if (::realpath(text.c_str(), buffer) != nullptr)
    return buffer;
  std::error_code ignored;
  std::string normal = std::filesystem::absolute(folder, ignored).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') // "d/." normalises to "d/"
    normal.pop_back();
  return normal;
}

// The name that a link leading to no file yet stands for: a write through it creates that file.
// Any other path is its own name.
std::string danglingTarget(const std::string& path) {
  constexpr int kMaxLinkHops = 40;
  std::string name = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target - 1);
    if (length < 0)
      break;
    target[length] = '\0';
    const std::filesystem::path next(target);
    name = next.is_absolute() ? next.string() : (std::filesystem::path(name).parent_path() / next).string();
  }
  return name;
}

Key keyOf(const std::string& path) {
  Key key;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    key.exists = true;
    key.device = st.st_dev;
    key.inode = st.st_ino;
    return key;
  }
  // A name still to be created: its folder resolved, so that "./a", "a" and "d/../a" agree, and a
  // link to it compared as the name it leads to.
  std::filesystem::path p(danglingTarget(path));
  if (!p.has_filename()) // "x/" or "x/.." cannot be a file; compare it as spelled out
    p = std::filesystem::path(realFolder(p));
  key.name = realFolder(p.parent_path()) + "/" + p.filename().string();
  return key;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
  return keyOf(a) == keyOf(b);
}

std::optional<Collision> findCollision(const std::vector<NamedFile>& outputs,
                                       const std::vector<NamedFile>& inputs) {
  std::vector<Key> out, in;
  for (const NamedFile& o : outputs)
    out.push_back(keyOf(o.path));
  for (const NamedFile& i : inputs)
    in.push_back(keyOf(i.path));
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (std::size_t j = 0; j < k; ++j)
      if (out[k] == out[j])
        return Collision{outputs[k], outputs[j], false};
    for (std::size_t j = 0; j < in.size(); ++j)
      if (out[k] == in[j])
        return Collision{outputs[k], inputs[j], true};
  }
  return std::nullopt;
}

} // namespace safefile

// Name operations of Warpmend's project, data and map files.
#include "plugins/warpmend/filenames.h"

namespace warpmend {

namespace {

const char* const kSeparators = "/\\";

// The position of the extension's "." inside the last path component; kNoPosition when it has none.
std::size_t extensionDot(const std::string& name) {
  // A dot before the last separator lies in a folder name. For example, "a.b/c" has its dot at 1
  // and its separator at 3, so it has no extension.
  const std::size_t dot = findLastOf(name, ".");
  const std::size_t separator = findLastOf(name, kSeparators);
  if (dot == kNoPosition || (separator != kNoPosition && dot < separator))
    return kNoPosition;
  return dot;
}

} // namespace

std::size_t findLastOf(const std::string& text, const std::string& characters) {
  if (text.empty() || characters.empty())
    return kNoPosition;
  return text.find_last_of(characters);
}

std::string baseName(const std::string& path) {
  const std::size_t separator = findLastOf(path, kSeparators);
  return separator == kNoPosition ? path : path.substr(separator + 1);
}

std::string directoryOf(const std::string& path) {
  const std::size_t separator = findLastOf(path, kSeparators);
  // The separator stays with the folder, so "d/run.fmr" gives "d/".
  return separator == kNoPosition ? std::string() : path.substr(0, separator + 1);
}

std::string stripExtension(const std::string& name) {
  const std::size_t dot = extensionDot(name);
  // Only the last extension is removed, so "run.v2.fmr" gives "run.v2". A leading dot, as in ".x",
  // leaves an empty name.
  return dot == kNoPosition ? name : name.substr(0, dot);
}

std::string replaceExtension(const std::string& name, const std::string& extension) {
  return stripExtension(name) + "." + extension;
}

std::string insertSuffix(const std::string& name, const std::string& suffix) {
  const std::size_t dot = extensionDot(name);
  if (dot == kNoPosition)
    return name + suffix;
  // The suffix goes in before the dot, so "d/run.fmr" with "_x" gives "d/run_x.fmr".
  return name.substr(0, dot) + suffix + name.substr(dot);
}

bool hasExtension(const std::string& name, const std::string& extension) {
  const std::string ending = "." + extension;
  // Compares the raw ending of the whole name, so no separator check applies here.
  return name.size() >= ending.size() &&
         name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

std::string vdmMapName(const std::string& name) {
  // The extension is replaced first and the suffix inserted after, so "d/run.fmr" becomes
  // "d/run.map" and then "d/run_vdm.map". A name without an extension gets both appended.
  return insertSuffix(replaceExtension(name, "map"), "_vdm");
}

std::string vdmDerivativeMapName(const std::string& name) {
  return insertSuffix(replaceExtension(name, "map"), "_vdmderiv");
}

} // namespace warpmend

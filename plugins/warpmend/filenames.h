// Name operations that derive data-file, map-file and output names from project names. "/" and
// "\" both separate folders; an extension is looked for in the last path component only, so a
// dot in a folder name never moves an output into another folder.
#pragma once

#include <cstddef>
#include <string>

namespace warpmend {

constexpr std::size_t kNoPosition = std::string::npos;

// The position of the last character of text that is one of characters; kNoPosition when none.
std::size_t findLastOf(const std::string& text, const std::string& characters);

// The text after the last separator; the whole path when there is none.
std::string baseName(const std::string& path);

// The text up to and including the last separator; empty when there is none.
std::string directoryOf(const std::string& path);

// The name without its last extension (".x" in the last path component).
std::string stripExtension(const std::string& name);

// stripExtension(name) + "." + extension.
std::string replaceExtension(const std::string& name, const std::string& extension);

// The suffix inserted before the last component's extension; appended when it has none.
std::string insertSuffix(const std::string& name, const std::string& suffix);

// True when name ends in "." + extension (case-sensitive).
bool hasExtension(const std::string& name, const std::string& extension);

// <name without extension>_vdm.map and <name without extension>_vdmderiv.map.
std::string vdmMapName(const std::string& name);
std::string vdmDerivativeMapName(const std::string& name);

} // namespace warpmend

// Map names by the two labelling schemes: "study : class" (GLM) and "class_trial" (MVP).
#pragma once

#include <string>
#include <vector>

namespace proximap {

// A name split into the part before the first ':' or '_', the separator and the rest of the
// line after blanks (to a tab or line end); each part at most 255 characters. separator is 0
// when the name has none.
struct MapLabel {
  std::string first;
  char separator = 0;
  std::string second;
};
MapLabel parseMapLabel(const char* name);

enum class LabelScheme { Glm, Mvp };

enum class LayoutError { None, Scheme, Inconsistent };

// The class and study layout of a map set: GLM maps are study-major (map s * classes + k), MVP
// maps class-major (map k * studies + s); the last map's scheme decides.
struct MapLayout {
  LayoutError error = LayoutError::None;
  LabelScheme scheme = LabelScheme::Glm;
  int classes = 0;
  int studies = 0;
  std::vector<std::string> classNames;
  std::vector<std::string> studyNames;
  int mapOf(int classIndex, int study) const {
    return scheme == LabelScheme::Glm ? study * classes + classIndex : classIndex * studies + study;
  }
};
MapLayout readMapLayout(const std::vector<std::string>& names);

// The part of a path after its last '/' or '\\' (the whole path without either), at most 254
// characters.
std::string stripDirectory(const std::string& path);

} // namespace proximap

/*
 * Splits map names into labels and derives from their sequence how many classes and studies a set
 * holds and what they are called, so the set reads as a class-by-study table; also cuts paths down
 * to file names.
 */
#include "plugins/proximap/labels.h"

#include <cctype>
#include <cstring>

namespace proximap {

namespace {
constexpr std::size_t partLimit = 255;

bool isBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
} // namespace

MapLabel parseMapLabel(const char* name) {
  MapLabel label;
  const char* p = name;
  // The first ':' or '_' wins and the text before it stays as it is: "Study1 : Class1" gives first
  // "Study1 " with its trailing blank and second "Class1".
  while (*p != '\0' && *p != ':' && *p != '_')
    ++p;
  label.first.assign(name, std::min<std::size_t>(static_cast<std::size_t>(p - name), partLimit));
  if (*p == '\0')
    return label;
  label.separator = *p++;
  while (*p != '\0' && isBlank(*p))
    ++p;
  const char* end = p;
  while (*end != '\0' && *end != '\t' && *end != '\n')
    ++end;
  label.second.assign(p, std::min<std::size_t>(static_cast<std::size_t>(end - p), partLimit));
  return label;
}

MapLayout readMapLayout(const std::vector<std::string>& names) {
  MapLayout layout;
  std::vector<MapLabel> labels;
  int studies = 0;
  int classes = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    labels.push_back(parseMapLabel(names[i].c_str()));
    const MapLabel& label = labels.back();
    // One name without a separator ends the read with a scheme error and empty counts and names.
    if (label.separator != ':' && label.separator != '_') {
      layout.error = LayoutError::Scheme;
      return layout;
    }
    // A study or class is counted whenever the first part differs from the previous map's, so a
    // name that comes back later counts again.
    const bool changed = i == 0 || label.first != labels[i - 1].first;
    if (changed && label.separator == ':')
      ++studies;
    if (changed && label.separator == '_')
      ++classes;
  }
  const int n = static_cast<int>(names.size());
  // One map has no similarity to any other: refused like an inconsistent set.
  if (n < 2) {
    layout.error = LayoutError::Inconsistent;
    return layout;
  }
  // The last map's separator picks the scheme and its count; the other count is dropped.
  layout.scheme = labels.back().separator == ':' ? LabelScheme::Glm : LabelScheme::Mvp;
  if (layout.scheme == LabelScheme::Glm) {
    layout.studies = studies;
    layout.classes = studies > 0 ? n / studies : 0;
  } else {
    layout.classes = classes;
    layout.studies = classes > 0 ? n / classes : 0;
  }
  // For 5 GLM maps over 2 studies, classes is 5 / 2 = 2, and 2 x 2 != 5 gives Inconsistent.
  if (layout.classes < 1 || layout.studies < 1 || layout.classes * layout.studies != n) {
    layout.error = LayoutError::Inconsistent;
    return layout;
  }
  const bool glm = layout.scheme == LabelScheme::Glm;
  for (int k = 0; k < layout.classes; ++k) {
    // Only the first row and column of the table are read: GLM class names are the second parts of
    // maps 0 .. classes - 1, MVP ones the first parts of maps k * studies.
    const MapLabel& label = labels[static_cast<std::size_t>(glm ? k : k * layout.studies)];
    layout.classNames.push_back(glm ? label.second : label.first);
  }
  for (int s = 0; s < layout.studies; ++s) {
    const MapLabel& label = labels[static_cast<std::size_t>(glm ? s * layout.classes : s)];
    layout.studyNames.push_back(glm ? label.first : label.second);
  }
  return layout;
}

std::string stripDirectory(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 254)
    name.resize(254);
  return name;
}

} // namespace proximap

// What the control interface shows of the workspace: copies, safe to keep after a reset.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

// One open document: type 1 FMR, 2 DMR, 3 VMR.
struct DocumentView {
  int type = 0;
  std::string typeName;
  std::string fileName;
};

// The open documents in workspace order and the current index (-1 for none).
struct DocumentsView {
  static constexpr const char* kViewName = "documents";
  std::vector<DocumentView> documents;
  int current = -1;
};

// Every file the host saved since the last reset, in order (repeats included).
struct FilesSavedView {
  static constexpr const char* kViewName = "files-saved";
  std::vector<std::string> paths;
};

} // namespace hostsim

// The runner's report: what the host recorded during each call, printed readably, and the
// closing summary of a run.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "hostsim/runner/runner.h"

namespace hostsim {

namespace {

// Prints a possibly multi-line text with every line indented under its label.
void printBlock(const std::string& label, const std::string& text, const char* indent = "    ") {
  std::cout << indent << label << ": ";
  for (const char c : text) {
    std::cout << c;
    if (c == '\n') {
      std::cout << indent << "  ";
    }
  }
  std::cout << '\n';
}

template <typename T, typename Print>
void printFrom(const std::vector<T>& items, std::size_t& seen, Print print) {
  for (; seen < items.size(); ++seen) {
    print(items[seen]);
  }
}

template <typename T> std::string text(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// 1234567 -> "1,234,567".
std::string grouped(std::uintmax_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The range of the finite values and how many voxels are not zero.
std::string valueSummary(const std::vector<float>& values) {
  float low = 0.0f;
  float high = 0.0f;
  bool any = false;
  std::size_t nonzero = 0;
  std::size_t notFinite = 0;
  for (const float v : values) {
    nonzero += v != 0.0f ? 1 : 0;
    if (!std::isfinite(v)) {
      ++notFinite;
      continue;
    }
    low = any ? std::min(low, v) : v;
    high = any ? std::max(high, v) : v;
    any = true;
  }
  std::string out = any ? "values " + text(low) + " .. " + text(high) : "no finite values";
  out += ", " + std::to_string(nonzero) + " of " + std::to_string(values.size()) + " voxels nonzero";
  if (notFinite > 0) {
    out += " (" + std::to_string(notFinite) + " not finite)";
  }
  return out;
}

std::string documentName(const HostControl& control, int document) {
  const std::vector<DocumentView> documents = control.documents();
  if (document < 0 || static_cast<std::size_t>(document) >= documents.size()) {
    return "document " + std::to_string(document + 1);
  }
  // The file name alone: runs opened from files carry their whole path.
  const std::string name =
      std::filesystem::path(documents[static_cast<std::size_t>(document)].fileName).filename().string();
  return name.empty() ? "document " + std::to_string(document + 1) : name;
}

void printVolumeMaps(const HostControl& control, int document) {
  const std::optional<VolumeMapSetView> set = control.volumeMaps(document);
  const std::string where = documentName(control, document);
  if (!set) {
    std::cout << "    volume maps of " << where << ": none left at the end of the call\n";
    return;
  }
  const NRVMPs_Header& h = set->header;
  std::cout << "    volume maps of " << where << ": " << plural(set->maps.size(), "map", "maps") << ", box x "
            << h.XStart << ".." << h.XEnd << " y " << h.YStart << ".." << h.YEnd << " z " << h.ZStart << ".."
            << h.ZEnd << " at resolution " << h.Resolution << ", " << set->nrOfTimePoints << " time points, "
            << plural(set->parameterNames.size(), "parameter", "parameters") << '\n';
  for (std::size_t m = 0; m < set->maps.size(); ++m) {
    const VolumeMapView& map = set->maps[m];
    std::cout << "      " << m + 1 << " \"" << map.name << "\": type " << map.record.MapType
              << ", thresholds " << text(map.record.ThresholdMin) << " .. " << text(map.record.ThresholdMax)
              << ", DF1 " << map.record.DF1 << ", DF2 " << map.record.DF2 << ", " << valueSummary(map.values)
              << '\n';
  }
}

void printFmrMaps(const HostControl& control, int document) {
  const std::vector<FmrMapView> maps = control.fmrMaps(document);
  const std::string where = documentName(control, document);
  if (maps.empty()) {
    std::cout << "    FMR maps of " << where << ": none left at the end of the call\n";
    return;
  }
  const MAP_Header& first = maps.front().header;
  std::cout << "    FMR maps of " << where << ": " << plural(maps.size(), "map", "maps") << " of "
            << first.DimX << " x " << first.DimY << " x " << first.DimZ << '\n';
  for (std::size_t m = 0; m < maps.size(); ++m) {
    const FmrMapView& map = maps[m];
    std::cout << "      " << m + 1 << (map.name.empty() ? "" : " \"" + map.name + "\"") << ": type "
              << map.header.MapType << ", threshold " << text(map.header.Threshold) << ", maximum "
              << text(map.header.MaxValue) << ", cluster size " << map.header.ClusterSize << ", "
              << valueSummary(map.values) << '\n';
  }
}

std::string fileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? std::string("not found") : grouped(size) + " bytes";
}

// Counts of the events of one call that are shown as numbers rather than lines.
struct Counters {
  int busyShown = 0;
  int busyStopped = 0;
  int repaints = 0;
  int logTabShown = 0;
};

void printCounter(const char* label, int count) {
  if (count > 0) {
    std::cout << "    " << label << ": " << count << '\n';
  }
}

template <typename T> void addOnce(std::vector<T>& items, const T& item) {
  if (std::find(items.begin(), items.end(), item) == items.end()) {
    items.push_back(item);
  }
}

} // namespace

void Reporter::printNew() {
  const std::vector<HostEvent> events = control_.events();
  const std::vector<PromptRecord> prompts = control_.promptsAsked();
  Counters counters;
  std::vector<int> mapDocuments;
  std::vector<std::string> saved;
  for (; eventsSeen_ < events.size(); ++eventsSeen_) {
    const HostEvent& event = events[eventsSeen_];
    switch (event.kind) {
    case EventKind::Prompt:
      if (promptsSeen_ < prompts.size()) {
        const PromptRecord& prompt = prompts[promptsSeen_++];
        printBlock(std::string("prompt (") + answerKindName(prompt.kind) + ")",
                   prompt.text + " [" + prompt.detail + "] -> " + prompt.answer);
      }
      break;
    case EventKind::BusyCursorShown:
      ++counters.busyShown;
      break;
    case EventKind::BusyCursorStopped:
      ++counters.busyStopped;
      break;
    case EventKind::Repaint:
      ++counters.repaints;
      break;
    case EventKind::LogTabShown:
      ++counters.logTabShown;
      break;
    case EventKind::MapsCreated:
      ++mapsCreated_;
      addOnce(mapDocuments, event.document);
      addOnce(mapDocuments_, event.document);
      break;
    case EventKind::MapsSaved:
    case EventKind::FileSaved:
      saved.push_back(event.text);
      filesSaved_.push_back(event.text);
      break;
    default: // log lines, message boxes and parameters, as they came
      printBlock(eventKindName(event.kind), event.text);
      break;
    }
  }
  const std::vector<PlotView> plots = control_.plots();
  plotCallsSeen_.resize(plots.size(), 0);
  for (std::size_t plot = 0; plot < plots.size(); ++plot) {
    const std::string label = "plot " + std::to_string(plot + 1);
    printFrom(plots[plot].calls, plotCallsSeen_[plot],
              [&label](const std::string& call) { printBlock(label, call); });
  }
  printCounter("busy cursor shown", counters.busyShown);
  printCounter("busy cursor stopped", counters.busyStopped);
  printCounter("repaints", counters.repaints);
  printCounter("log tab shown", counters.logTabShown);
  printProduced(mapDocuments, saved);
}

void Reporter::printProduced(const std::vector<int>& mapDocuments, const std::vector<std::string>& saved) {
  const std::vector<DocumentView> documents = control_.documents();
  for (const int document : mapDocuments) {
    const bool volume = document >= 0 && static_cast<std::size_t>(document) < documents.size() &&
                        documents[static_cast<std::size_t>(document)].type == 3;
    if (volume) {
      printVolumeMaps(control_, document);
    } else {
      printFmrMaps(control_, document);
    }
  }
  for (const std::string& path : saved) {
    std::cout << "    file saved: " << path << " (" << fileSize(path) << ")\n";
  }
}

void Reporter::noteCall(const std::string& call, bool result) {
  calls_.emplace_back(call, result);
}

void Reporter::summary(const std::string& plugin, int violations, int sceneErrors) {
  printNew();
  std::cout << "== summary of " << plugin << '\n';
  int executes = 0;
  int failed = 0;
  std::string init = "not called";
  for (const auto& [call, result] : calls_) {
    if (call == "initPlugin") {
      init = result ? "true" : "false";
      continue;
    }
    ++executes;
    failed += result ? 0 : 1;
  }
  std::cout << "    calls: initPlugin " << init << "; "
            << plural(static_cast<std::size_t>(executes), "execute", "executes")
            << (failed == 0 ? (executes > 0 ? ", all true" : "") : ", " + std::to_string(failed) + " false")
            << '\n';
  std::cout << "    the plug-in wrote " << plural(control_.logLines().size(), "log line", "log lines")
            << ", showed " << plural(control_.messageBoxes().size(), "message box", "message boxes")
            << ", asked " << plural(control_.promptsAsked().size(), "prompt", "prompts") << ", set "
            << plural(control_.parametersWritten().size(), "parameter", "parameters") << ", made "
            << plural(control_.plots().size(), "plot", "plots") << '\n';
  if (mapsCreated_ > 0) {
    std::cout << "    maps created " << (mapsCreated_ == 1 ? "once" : std::to_string(mapsCreated_) + " times")
              << "; held at the end:";
    const std::vector<DocumentView> documents = control_.documents();
    for (std::size_t i = 0; i < mapDocuments_.size(); ++i) {
      const int document = mapDocuments_[i];
      const bool volume = document >= 0 && static_cast<std::size_t>(document) < documents.size() &&
                          documents[static_cast<std::size_t>(document)].type == 3;
      const std::optional<VolumeMapSetView> set = volume ? control_.volumeMaps(document) : std::nullopt;
      const std::size_t count = volume ? (set ? set->maps.size() : 0) : control_.fmrMaps(document).size();
      std::cout << (i == 0 ? " " : "; ") << documentName(control_, document) << " "
                << plural(count, volume ? "volume map" : "FMR map", volume ? "volume maps" : "FMR maps");
    }
    std::cout << '\n';
  }
  std::vector<std::string> unique;
  for (const std::string& path : filesSaved_) {
    addOnce(unique, path);
  }
  if (!unique.empty()) {
    std::cout << "    files saved in " << std::filesystem::current_path().string() << ":\n";
    for (const std::string& path : unique) {
      const auto times = std::count(filesSaved_.begin(), filesSaved_.end(), path);
      std::cout << "      " << path << " (" << fileSize(path)
                << (times > 1 ? ", saved " + std::to_string(times) + " times" : "") << ")\n";
    }
  }
  std::cout << "    violations: " << (violations == 0 ? "none" : std::to_string(violations));
  if (sceneErrors > 0) {
    std::cout << "; scene lines refused: " << sceneErrors;
  }
  std::cout << "\n    result: "
            << (violations == 0 && sceneErrors == 0 ? "clean (exit 0)" : "NOT clean (exit 2)") << '\n';
}

} // namespace hostsim

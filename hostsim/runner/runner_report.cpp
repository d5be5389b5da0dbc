// The runner's report: what the host recorded during each call, printed readably, and the
// closing summary of a run.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "hostsim/runner/runner.h"

namespace hostsim {

namespace {

// Prints a possibly multi-line text with every line indented under its label.
void printBlock(const std::string& label, const std::string& text, const char* indent = "    ") {
  // After each newline in the text the indent plus two spaces is printed, so continuation lines
  // sit under the label: label "log" with "a\nb" and the default indent gives "    log: a" then "
  // b".
  std::cout << indent << label << ": ";
  for (const char c : text) {
    std::cout << c;
    if (c == '\n') {
      std::cout << indent << "  ";
    }
  }
  std::cout << '\n';
}

// Formats any streamable value with the stream's default settings, so a float prints with six
// significant digits at most.
template <typename T> std::string text(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// 1234567 -> "1,234,567".
std::string grouped(std::uintmax_t value) {
  std::string digits = std::to_string(value);
  // Commas go in from the right end leftward, so an insert never shifts a position still to come:
  // "1234567" (size 7) gets one at 4, giving "1234,567", then at 1, giving "1,234,567"; below 1000
  // the start is not above 0 and no comma is added.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string plural(std::size_t count, const std::string& one, const std::string& many) {
  // The count is always printed and only the noun changes, so zero takes the plural: "0 maps", "1
  // map".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The range of the finite values and how many voxels are not zero.
std::string valueSummary(const std::vector<float>& values) {
  float low = 0.0f;
  float high = 0.0f;
  bool any = false;
  std::size_t nonzero = 0;
  std::size_t notFinite = 0;
  // NaN and infinities are counted apart and kept out of the range, yet they still count as
  // nonzero because they compare unequal to 0: {0, 2, NaN, -1} gives "values -1 .. 2, 3 of 4
  // voxels nonzero (1 not finite)".
  for (const float v : values) {
    nonzero += v != 0.0f ? 1 : 0;
    if (!std::isfinite(v)) {
      ++notFinite;
      continue;
    }
    // low and high start from the first finite value, which is what any marks, so the range never
    // includes the 0.0f they are initialised to unless a value is 0.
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
  // An index outside the list, or a document whose path has no final component, is named by its
  // one-based index, so index 2 becomes "document 3".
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
  // An empty optional means the document holds no map set at the moment of printing; this is
  // reported rather than skipped, since the plug-in did make maps on it during the call.
  if (!set) {
    std::cout << "    volume maps of " << where << ": none left at the end of the call\n";
    return;
  }
  const NRVMPs_Header& h = set->header;
  std::cout << "    volume maps of " << where << ": " << plural(set->maps.size(), "map", "maps") << ", box x "
            << h.XStart << ".." << h.XEnd << " y " << h.YStart << ".." << h.YEnd << " z " << h.ZStart << ".."
            << h.ZEnd << " at resolution " << h.Resolution << ", " << set->nrOfTimePoints << " time points, "
            << plural(set->parameterNames.size(), "parameter", "parameters") << '\n';
  // Maps are numbered from 1 in the order the set holds them, each with its record's fields and a
  // summary of its voxel values.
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
  // The dimensions in the heading come from the first map's header alone; each map's own line then
  // gives its type, threshold, maximum and cluster size.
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

// Whether a document the plug-in made maps on is a volume (its maps are volume maps, else FMR maps).
bool isVolume(const std::vector<DocumentView>& documents, int document) {
  // An index outside the document list is never a volume, so printProduced and printMapsHeld treat
  // such a document as holding FMR maps.
  return document >= 0 && static_cast<std::size_t>(document) < documents.size() &&
         documents[static_cast<std::size_t>(document)].type == 3;
}

std::string fileSize(const std::string& path) {
  std::error_code error;
  // The non-throwing overload is used, so a file removed since it was written prints "not found"
  // instead of ending the report.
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
  // A zero count prints nothing, so a call that never touched the busy cursor adds no line.
  if (count > 0) {
    std::cout << "    " << label << ": " << count << '\n';
  }
}

template <typename T> void addOnce(std::vector<T>& items, const T& item) {
  // Keeps the order of first appearance and drops repeats; maps and files are listed in this
  // order.
  if (std::find(items.begin(), items.end(), item) == items.end()) {
    items.push_back(item);
  }
}

// A log line with its digits taken out: lines alike in this form are progress of one step.
std::string numberless(const std::string& line) {
  // Lines that differ only in digits become equal here: "read 10%" and "read 55%" both give "read
  // %".
  std::string out;
  for (const char c : line) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
      out += c;
    }
  }
  return out;
}

bool blank(const std::string& line) {
  // An empty line is blank as well, since all_of over no characters is true.
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// A plot's values as a small table: bars by category (one column per series), points and lines
// as x and y per series. Long series show their first and last rows.
void printPlotTable(const PlotView& plot) {
  constexpr std::size_t kRows = 12;
  const auto cell = [](const std::string& value) {
    std::ostringstream out;
    out << std::setw(14) << value;
    return out.str();
  };
  if (plot.kind == "bars") {
    // The bar table has as many rows as the longest of the category list and every series; rows
    // past the categories are labelled by their one-based number, and a shorter series leaves its
    // cell empty.
    std::size_t rows = plot.categories.size();
    for (const PlotSeries& series : plot.series) {
      rows = std::max(rows, series.y.size());
    }
    std::string header = "        " + cell("x");
    for (const PlotSeries& series : plot.series) {
      header += cell(series.name);
    }
    std::cout << header << '\n';
    for (std::size_t r = 0; r < rows; ++r) {
      std::string row =
          "        " + cell(r < plot.categories.size() ? plot.categories[r] : std::to_string(r + 1));
      for (const PlotSeries& series : plot.series) {
        row += cell(r < series.y.size() ? text(series.y[r]) : "");
      }
      std::cout << row << '\n';
    }
    return;
  }
  for (const PlotSeries& series : plot.series) {
    std::cout << "      series \"" << series.name << "\": " << plural(series.y.size(), "point", "points")
              << '\n';
    std::cout << "        " << cell("x") << cell("y") << '\n';
    // Only pairs present in both x and y are shown, so unequal lengths are cut to the shorter,
    // while the heading above counts y alone.
    const std::size_t n = std::min(series.x.size(), series.y.size());
    for (std::size_t r = 0; r < n; ++r) {
      // With more than kRows pairs, the first six and last six are shown around one "..." row: for
      // n = 20, rows 0 to 5, then "...", then rows 14 to 19.
      if (n > kRows && r == kRows / 2) {
        std::cout << "        " << cell("...") << cell("...") << '\n';
        // The jump takes effect before this iteration prints, so row n - 6 itself is printed and
        // the loop's ++r then moves on from it.
        r = n - kRows / 2;
      }
      std::cout << "        " << cell(text(series.x[r])) << cell(text(series.y[r])) << '\n';
    }
  }
}

} // namespace

FolderSnapshot snapshotFolder(const std::string& folder) {
  FolderSnapshot files;
  std::error_code error;
  // An error opening or advancing the iterator ends the walk without a report, giving an empty or
  // partial snapshot.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    struct stat status {};
    // lstat does not follow links, so symbolic links, even to regular files, are left out along
    // with directories.
    if (lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    // The time is kept in nanoseconds so two writes within one second still differ; the inode
    // tells a file replaced by a rename even when its size and time match.
    files[it->path().filename().string()] =
        FileStamp{static_cast<std::uintmax_t>(status.st_ino), static_cast<std::uintmax_t>(status.st_size),
                  static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec};
  }
  return files;
}

std::vector<std::string> changedFiles(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::vector<std::string> changed;
  // Only names present in after are visited, so a file deleted during the call is never listed;
  // map order gives name order.
  for (const auto& [name, stamp] : after) {
    const auto was = before.find(name);
    if (was == before.end() || !(was->second == stamp)) {
      changed.push_back(name);
    }
  }
  return changed;
}

std::vector<std::string> foldLogLines(const std::vector<std::string>& lines, bool verbose) {
  if (verbose) {
    return lines;
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size();) {
    // Blank lines are dropped wherever they appear, and one between two alike lines ends the run.
    if (blank(lines[i])) {
      ++i;
      continue;
    }
    const std::string shape = numberless(lines[i]);
    std::size_t end = i + 1;
    // A run grows only when the line contains digits, i.e. its numberless form differs from it, so
    // identical lines without numbers are never folded however often they repeat.
    while (shape != lines[i] && end < lines.size() && numberless(lines[end]) == shape) {
      ++end;
    }
    // Three or more alike lines become one: "read 10%", "read 50%", "read 90%" print as "read 10%
    // ... read 90% (3 lines)"; a pair is kept as two lines.
    if (end - i >= 3) {
      out.push_back(lines[i] + " ... " + lines[end - 1] + " (" + std::to_string(end - i) + " lines)");
    } else {
      out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(i),
                 lines.begin() + static_cast<std::ptrdiff_t>(end));
    }
    i = end;
  }
  return out;
}

void Reporter::beforeCall() {
  // The snapshot of the current directory that printNew(true) compares against after the call to
  // find the files it wrote.
  before_ = snapshotFolder(".");
}

// The runner's own output, when it is redirected into the working folder, is no file of the
// plug-in's.
bool Reporter::isOwnOutput(const FileStamp& file) {
  // Standard output and error are checked; when either is a file with this inode, the changed file
  // is the report itself growing.
  for (const int stream : {1, 2}) {
    struct stat status {};
    if (fstat(stream, &status) == 0 && static_cast<std::uintmax_t>(status.st_ino) == file.inode) {
      return true;
    }
  }
  return false;
}

void Reporter::afterCall(const CallRecord& call) {
  CallRecord counted = call;
  const std::vector<std::string> boxes = control_.messageBoxes();
  // The call's boxes are those beyond messageBoxesSeen_, e.g. 5 listed with 3 seen gives 2; the
  // min keeps a shorter list from wrapping the unsigned difference. This count replaces the
  // caller's, and asExpected uses it.
  counted.messageBoxes = static_cast<int>(boxes.size() - std::min(boxes.size(), messageBoxesSeen_));
  messageBoxesSeen_ = boxes.size();
  const char* result = counted.endedByHost ? "did not return" : counted.result ? "true" : "false";
  std::cout << result;
  // Indexed by the Expectation's underlying value, so the order must follow the enum: Success,
  // Refusal, SuccessWithBox.
  static constexpr const char* kExpected[] = {
      "true without a message box", "a refusal (false or a message box)", "true with a message box"};
  // A call the host ended outranks every other note; a call as expected gets a note only when it
  // expected more than plain success.
  if (counted.endedByHost) {
    std::cout << "  <-- ENDED BY THE HOST: the call kept asking prompts";
  } else if (!counted.asExpected()) {
    std::cout << "  <-- NOT AS EXPECTED: the scene expects " << kExpected[static_cast<int>(counted.expected)];
  } else if (counted.expected != Expectation::Success) {
    std::cout << " (" << kExpected[static_cast<int>(counted.expected)] << ", as the scene expects)";
  }
  std::cout << '\n';
  // The "-- " prefix lets a verdict program tell call lines from the indented log lines that
  // printNew appends after them.
  transcript_ += "-- " + counted.label + ": " + result + "\n";
  // The stored copy carries the recounted boxes, so printVerdict judges each call by the same
  // count printed here.
  calls_.push_back(counted);
  printNew(true);
}

void Reporter::noteSceneFile(int line, const std::string& name) {
  // The size is read now, at the time of the save; the name is listed once in the summary however
  // often it is saved.
  std::cout << "scene line " << line << " saved " << name << " (" << fileSize(name) << ")\n";
  addOnce(sceneFiles_, name);
}

void Reporter::flushLog(std::vector<std::string>& pending) {
  // Folding sees only the buffered stretch of log lines, so no run is ever folded across another
  // event.
  for (const std::string& line : foldLogLines(pending, verbose_)) {
    printBlock("log", line);
  }
  pending.clear();
}

void Reporter::printNew(bool callEnded) {
  const std::vector<HostEvent> events = control_.events();
  const std::vector<PromptRecord> prompts = control_.promptsAsked();
  Counters counters;
  std::vector<int> mapDocuments;
  std::vector<std::string> written;
  std::vector<std::string> pendingLog;
  // eventsSeen_ persists across reports, so events already printed are skipped and each later one
  // is handled by the first printNew after it.
  for (; eventsSeen_ < events.size(); ++eventsSeen_) {
    const HostEvent& event = events[eventsSeen_];
    if (event.kind == EventKind::Log) {
      // Log lines are buffered so progress lines can be folded, while the transcript receives
      // every one unfolded.
      pendingLog.push_back(event.text);
      transcript_ += "    log: " + event.text + "\n";
      continue;
    }
    // Any other event first flushes the buffered log, which keeps the printed order the order the
    // events came in.
    flushLog(pendingLog);
    switch (event.kind) {
    case EventKind::Prompt:
      // Prompt events and prompt records are paired by order: the n-th prompt event prints the
      // n-th record, and an event without a record prints nothing.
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
      // mapDocuments lists this call's documents for printProduced, while mapDocuments_ keeps
      // every document of the run for printMapsHeld.
      addOnce(mapDocuments, event.document);
      addOnce(mapDocuments_, event.document);
      break;
    case EventKind::MapsSaved:
    case EventKind::FileSaved:
      // Host-saved files are named by the event text; a file saved twice within one call is listed
      // once.
      addOnce(written, event.text);
      break;
    default: // message boxes and parameters, as they came
      printBlock(eventKindName(event.kind), event.text);
      break;
    }
  }
  flushLog(pendingLog);
  printPlots();
  printCounter("busy cursor shown", counters.busyShown);
  printCounter("busy cursor stopped", counters.busyStopped);
  printCounter("repaints", counters.repaints);
  printCounter("log tab shown", counters.logTabShown);
  // Files the plug-in wrote itself, beside those the host saved for it; only a call writes them.
  if (callEnded) {
    const FolderSnapshot after = snapshotFolder(".");
    std::error_code error;
    for (const std::string& name : changedFiles(before_, after)) {
      // A changed file counts as the host's save when any saved path names the same file;
      // equivalent compares the files, so "./a.nii" matches "a.nii", and on an error it returns
      // false.
      const bool saved = std::any_of(written.begin(), written.end(), [&](const std::string& path) {
        return std::filesystem::equivalent(path, name, error);
      });
      // at() finds every name, since changedFiles only returns names taken from after.
      if (!saved && !isOwnOutput(after.at(name))) {
        written.push_back(name);
      }
    }
  }
  // Repeats across calls are kept, and printFilesWritten counts them.
  filesWritten_.insert(filesWritten_.end(), written.begin(), written.end());
  printProduced(mapDocuments, written);
  std::cout.flush();
}

void Reporter::printPlots() {
  const std::vector<PlotView> plots = control_.plots();
  // New plots start at zero calls seen, so a plot is first printed once it has any call and later
  // only when it has gained calls.
  plotCallsSeen_.resize(plots.size(), 0);
  for (std::size_t p = 0; p < plots.size(); ++p) {
    const PlotView& plot = plots[p];
    if (plotCallsSeen_[p] == plot.calls.size()) {
      continue;
    }
    plotCallsSeen_[p] = plot.calls.size();
    std::cout << "    plot " << p + 1 << " (" << plot.kind << ")"
              << (plot.title.empty() ? std::string() : " \"" + plot.title + "\"");
    if (plot.xRange) {
      std::cout << ", x axis " << text(plot.xRange->first) << " .. " << text(plot.xRange->second);
    }
    if (plot.yRange) {
      std::cout << ", y axis " << text(plot.yRange->first) << " .. " << text(plot.yRange->second);
    }
    std::cout << (plot.closed ? ", closed" : "") << '\n';
    if (verbose_) {
      for (const std::string& call : plot.calls) {
        printBlock("call", call, "      ");
      }
    }
    // The table shows the plot's values as they are now, not only those added by the new calls.
    printPlotTable(plot);
  }
}

void Reporter::printProduced(const std::vector<int>& mapDocuments, const std::vector<std::string>& written) {
  const std::vector<DocumentView> documents = control_.documents();
  for (const int document : mapDocuments) {
    if (isVolume(documents, document)) {
      printVolumeMaps(control_, document);
    } else {
      printFmrMaps(control_, document);
    }
  }
  for (const std::string& path : written) {
    std::cout << "    file written: " << path << " (" << fileSize(path) << ")\n";
  }
}

// The calls' results and how much the plug-in said through each channel of the host.
void Reporter::printCallTotals() const {
  int executes = 0;
  int failed = 0;
  std::string init = "not called";
  // Every call not labelled initPlugin counts as an execute; if initPlugin appears twice, the last
  // result is shown.
  for (const CallRecord& call : calls_) {
    if (call.label == "initPlugin") {
      init = call.result ? "true" : "false";
      continue;
    }
    ++executes;
    failed += call.result ? 0 : 1;
  }
  // ", all true" is printed only when there was at least one execute and none of them returned
  // false.
  std::cout << "    calls: initPlugin " << init << "; "
            << plural(static_cast<std::size_t>(executes), "execute", "executes")
            << (failed == 0 ? (executes > 0 ? ", all true" : "") : ", " + std::to_string(failed) + " false")
            << '\n';
  // These totals come from the host's full lists for the run, not from the per-call counts kept
  // above.
  std::cout << "    the plug-in wrote " << plural(control_.logLines().size(), "log line", "log lines")
            << ", showed " << plural(control_.messageBoxes().size(), "message box", "message boxes")
            << ", asked " << plural(control_.promptsAsked().size(), "prompt", "prompts") << ", set "
            << plural(control_.parametersWritten().size(), "parameter", "parameters") << ", made "
            << plural(control_.plots().size(), "plot", "plots") << '\n';
}

// How often maps were made, and the maps each document the plug-in made them on holds at the end.
void Reporter::printMapsHeld() const {
  if (mapsCreated_ == 0) {
    return;
  }
  std::cout << "    maps created " << (mapsCreated_ == 1 ? "once" : std::to_string(mapsCreated_) + " times")
            << "; held at the end:";
  const std::vector<DocumentView> documents = control_.documents();
  for (std::size_t i = 0; i < mapDocuments_.size(); ++i) {
    const int document = mapDocuments_[i];
    const bool volume = isVolume(documents, document);
    const std::optional<VolumeMapSetView> set = volume ? control_.volumeMaps(document) : std::nullopt;
    // Counts are read at summary time; a volume document that holds no map set shows 0 volume
    // maps.
    const std::size_t count = volume ? (set ? set->maps.size() : 0) : control_.fmrMaps(document).size();
    std::cout << (i == 0 ? " " : "; ") << documentName(control_, document) << " "
              << plural(count, volume ? "volume map" : "FMR map", volume ? "volume maps" : "FMR maps");
  }
  std::cout << '\n';
}

// Every file written in the working folder once, with how often, then the files the scene saved.
void Reporter::printFilesWritten() const {
  std::vector<std::string> unique;
  for (const std::string& path : filesWritten_) {
    addOnce(unique, path);
  }
  if (!unique.empty()) {
    // The working folder's absolute path is printed once, because the listed names are relative to
    // it.
    std::cout << "    files written in " << std::filesystem::current_path().string() << ":\n";
    for (const std::string& path : unique) {
      // Counts how often the path appears across all calls, e.g. a file written in two calls shows
      // "written 2 times".
      const auto times = std::count(filesWritten_.begin(), filesWritten_.end(), path);
      std::cout << "      " << path << " (" << fileSize(path)
                << (times > 1 ? ", written " + std::to_string(times) + " times" : "") << ")\n";
    }
  }
  if (!sceneFiles_.empty()) {
    std::cout << "    files the scene saved:\n";
    for (const std::string& path : sceneFiles_) {
      std::cout << "      " << path << " (" << fileSize(path) << ")\n";
    }
  }
}

// The host contract, the refused scene lines and the calls that did not return what the scene
// expects; returns the labels of those calls.
std::vector<std::string> Reporter::printVerdict(int violations, int sceneErrors) const {
  std::vector<std::string> unexpected;
  for (const CallRecord& call : calls_) {
    // Uses each stored call's recounted boxes, so the list matches the NOT AS EXPECTED notes
    // printed after the calls.
    if (!call.asExpected()) {
      unexpected.push_back(call.label);
    }
  }
  std::cout << "    host contract: "
            << (violations == 0
                    ? "kept (no violations)"
                    : "BROKEN (" + plural(static_cast<std::size_t>(violations), "violation", "violations") +
                          ")");
  if (sceneErrors > 0) {
    std::cout << "; scene lines refused: " << sceneErrors;
  }
  std::cout << "\n    run: ";
  if (unexpected.empty()) {
    std::cout << "every call returned what the scene expects (" << calls_.size() << " of " << calls_.size()
              << ")\n";
  } else {
    std::cout << unexpected.size() << " of " << calls_.size() << " calls NOT as the scene expects:";
    for (std::size_t i = 0; i < unexpected.size(); ++i) {
      std::cout << (i == 0 ? " " : ", ") << unexpected[i];
    }
    std::cout << '\n';
  }
  return unexpected;
}

ExitStatus Reporter::summary(const std::string& plugin, int violations, int sceneErrors) {
  // Without callEnded, this reports what came after the last call but takes no folder snapshot and
  // lists no newly written files.
  printNew();
  std::cout << "== summary of " << plugin << '\n';
  printCallTotals();
  printMapsHeld();
  printFilesWritten();
  const bool allExpected = printVerdict(violations, sceneErrors).empty();
  std::cout.flush();
  // Violations and refused lines outrank unexpected results, as the order of ExitStatus requires:
  // one violation plus an unexpected call gives SceneOrContract.
  if (violations > 0 || sceneErrors > 0) {
    return ExitStatus::SceneOrContract;
  }
  return allExpected ? ExitStatus::Expected : ExitStatus::UnexpectedResult;
}

} // namespace hostsim

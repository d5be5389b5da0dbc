// Fuzz target of Cohortlag's script-facing input: its settings file ("Leadlag.ini", whose
// "MapTypesComputed=" line it discards unchecked), the selection step of "RunGCM" from the
// dialog's parameters, its file dialogs and the host's protocol, the names of the result files,
// and the parameters of "PrepareForANCOVA". The host is a small fake driven by the input:
//
//   <settings file text>
//   %%
//   int <parameter> <value>            an integer dialog parameter
//   string <parameter> <text>          a string one (rest of the line); "SubjVTC-<i>" and
//                                      "SubjDataFolder-<i>" name a file of the fuzz folder
//   open <file> | cancel | answer <n>  queued answers of file dialogs and integer prompts
//   link <0|1>, vtc <0|1>, tr <ms>     whether linking and the current VTC succeed; its TR
//   protocol <unit> <0|1>              the protocol's time unit; whether it is there at first
//   condition <name> <start> <end> ... a protocol condition and its intervals
//   maps <n> <name>                    the first n map files load, as "<name>: Inst", "<name>: dGCM"
//   method <m>, subject <id>, voi <name>, cond <name>   the selections kept in the object
//
// The fuzz folder holds fixed VTCs: "v3.vtc", "v2.vtc" (16-bit), "grid.vtc" (another box),
// "cut.vtc" (header cut), "short.vtc", "long.vtc" (bytes after the samples), "two.vtc" (2 volumes)
// and "nan.vtc". Every other path stays inside the folder, so nothing outside it is read or written.
// A call that keeps asking after its answers ran out (each then a cancel) is a finding: it aborts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/vtc.h"
#include "frame/host_api.h"
#include "frame/records.h"
#include "granger/reporter.h"
#include "granger/settings.h"
#include "plugins/cohortlag/groupmaps.h"
#include "plugins/cohortlag/naming.h"
#include "plugins/cohortlag/selection.h"
#include "plugins/cohortlag/shell.h"

namespace {

// More prompts than any finite script answers: the plug-in asks in a loop.
constexpr int kPromptLimit = 1000;

struct FakeHost {
  std::string folder;
  std::map<std::string, int> ints;
  std::map<std::string, std::string> strings;
  std::deque<std::string> answers; // "open <path>", "cancel", "answer <n>"
  bool links = true;
  bool hasVtc = true;
  int tr = 2000;
  int timeUnit = 1;
  bool protocolAtFirst = true;
  bool protocolLinked = false;
  std::vector<std::string> conditionNames;
  std::vector<std::vector<int32_t>> starts, ends;
  int loadableMaps = 0;
  std::string mapCondition;
  std::deque<std::vector<char>> mapNames; // the current map set's name buffers
  int loads = 0;
  int prompts = 0;
};

FakeHost host;

std::string insideFolder(const std::string& name) {
  std::string safe;
  for (const char c : name)
    safe.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_');
  return host.folder + "/" + (safe == "." || safe == ".." ? "_" : safe);
}

void writeOut(char* out, const std::string& text) {
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

std::string nextAnswer() {
  if (++host.prompts > kPromptLimit) {
    std::fprintf(stderr, "a prompt was asked %d times in one call\n", kPromptLimit);
    std::abort();
  }
  if (host.answers.empty())
    return "cancel";
  const std::string answer = host.answers.front();
  host.answers.pop_front();
  return answer;
}

void logText(const char*) {}
void messageBox(const char*) {}

int intParameter(const char* name) {
  const auto found = host.ints.find(name);
  return found == host.ints.end() ? 0 : found->second;
}

void stringParameter(const char* name, char* out) {
  const auto found = host.strings.find(name);
  writeOut(out, found == host.strings.end() ? std::string() : found->second);
}

int integerInput(const char*, int, int minimum, int) {
  const std::string answer = nextAnswer();
  if (answer.rfind("answer ", 0) == 0)
    return std::atoi(answer.c_str() + 7);
  return minimum - 1;
}

int openFileName(const char*, const char*, const char*, char* out) {
  const std::string answer = nextAnswer();
  if (answer.rfind("open ", 0) != 0)
    return 0;
  writeOut(out, insideFolder(answer.substr(5)));
  return 1;
}

int linkVtc(const char*, int) {
  return host.links ? 1 : 0;
}

void vtcOfCurrentVmr(VTC_Header* vtc) {
  *vtc = VTC_Header{};
  vtc->Status = host.hasVtc ? 0 : -1;
  vtc->TR = host.tr;
}

void setVtcParameters(const VTC_Header*) {
  host.protocolLinked = true;
}

int getProtocol(Protocol_Record* protocol) {
  if (!host.protocolAtFirst && !host.protocolLinked)
    return 0;
  protocol->TimeUnit = host.timeUnit;
  protocol->NrOfConditions = static_cast<int>(host.conditionNames.size());
  return 1;
}

void getProtocolCondition(int index, ProtocolCondition_Record* condition) {
  *condition = ProtocolCondition_Record{};
  if (index < 0 || index >= static_cast<int>(host.conditionNames.size()))
    return;
  const auto i = static_cast<std::size_t>(index);
  writeOut(condition->Name, host.conditionNames[i]);
  condition->NrOfIntervals = static_cast<int>(host.starts[i].size());
  condition->IntervalStarts = host.starts[i].data();
  condition->IntervalEnds = host.ends[i].data();
}

void setMapPair(bool replace) {
  if (replace)
    host.mapNames.clear();
  for (const char* suffix : {": Inst", ": dGCM"}) {
    std::vector<char> name(256, '\0');
    writeOut(name.data(), host.mapCondition + suffix);
    host.mapNames.push_back(name);
  }
}

int loadMaps(const char*) {
  if (host.loads++ >= host.loadableMaps)
    return 0;
  setMapPair(true);
  return 1;
}

void addMaps(const char*) {
  if (host.loads++ < host.loadableMaps)
    setMapPair(false);
}

void* mapSet(NRVMPs_Header* set) {
  set->NrOfMaps = static_cast<int>(host.mapNames.size());
  return host.mapNames.empty() ? nullptr : &host.mapNames;
}

float* mapOf(int index, NRVMP_Map* map) {
  static float value = 0.0f;
  if (index < 0 || index >= static_cast<int>(host.mapNames.size()))
    return nullptr;
  map->Name = host.mapNames[static_cast<std::size_t>(index)].data();
  return &value;
}

void deleteMap(int index) {
  if (index >= 0 && index < static_cast<int>(host.mapNames.size()))
    host.mapNames.erase(host.mapNames.begin() + index);
}

void setMapParameters(int, const NRVMP_Map*) {}

// Saves an empty file, only as a name directly inside the fuzz folder.
int saveMaps(const char* path) {
  const std::string name = path;
  if (name.rfind(host.folder + "/", 0) != 0 || name.find('/', host.folder.size() + 1) != std::string::npos)
    return 0;
  std::ofstream(name, std::ios::binary).flush();
  return 1;
}

void writeVtc(const std::string& name, formats::VtcFile vtc, long bytes = 0) {
  std::string error;
  const std::string path = host.folder + "/" + name;
  formats::writeVtc(path, vtc, error);
  std::filesystem::resize_file(
      path, static_cast<std::uintmax_t>(static_cast<long>(std::filesystem::file_size(path)) + bytes));
}

formats::VtcFile smallVtc(int volumes) {
  formats::VtcFile vtc;
  vtc.nrOfVolumes = static_cast<int16_t>(volumes);
  vtc.resolution = 3;
  vtc.xEnd = 9, vtc.yEnd = 6, vtc.zEnd = 6; // 3 × 2 × 2 voxels
  vtc.tr = 2000.0f;
  for (int v = 0; v < 12; ++v)
    for (int t = 0; t < volumes; ++t)
      vtc.floatSamples.push_back(1000.0f + static_cast<float>((v * 7 + t * 13) % 29));
  return vtc;
}

void makeFolder() {
  char pattern[] = "/tmp/cohortlag-fuzz-XXXXXX";
  if (!mkdtemp(pattern))
    std::abort();
  host.folder = pattern;
  std::atexit([] { std::filesystem::remove_all(host.folder); });
  writeVtc("v3.vtc", smallVtc(40));
  formats::VtcFile v2 = smallVtc(40);
  v2.fileVersion = 2;
  v2.protocolFile = "run.prt";
  v2.intSamples.assign(v2.floatSamples.begin(), v2.floatSamples.end());
  v2.floatSamples.clear();
  writeVtc("v2.vtc", v2);
  formats::VtcFile grid = smallVtc(40);
  grid.xStart = 3, grid.xEnd = 12;
  writeVtc("grid.vtc", grid);
  writeVtc("cut.vtc", smallVtc(40), -(12 * 40 * 4 + 10));
  writeVtc("short.vtc", smallVtc(40), -4);
  writeVtc("long.vtc", smallVtc(40), 5);
  writeVtc("two.vtc", smallVtc(2));
  formats::VtcFile nan = smallVtc(40);
  nan.floatSamples[3] = std::numeric_limits<float>::quiet_NaN();
  writeVtc("nan.vtc", nan);
}

void bindFakeHost() {
  frame::HostApi& api = frame::hostApi;
  api.zlLogText = logText;
  api.zlMessageBox = messageBox;
  api.zlGetIntParameter = intParameter;
  api.zlGetStringParameter = stringParameter;
  api.zlGetIntegerInput = integerInput;
  api.zlGetOpenFileName = openFileName;
  api.zlLinkVTCToCurrentVMR = linkVtc;
  api.zlGetVTCOfCurrentVMR = vtcOfCurrentVmr;
  api.zlSetVTCParametersOfCurrentVMR = setVtcParameters;
  api.zlGetProtocol = getProtocol;
  api.zlGetProtocolCondition = getProtocolCondition;
  api.zlLoadNRVMPsToCurrentVMR = loadMaps;
  api.zlAddNRVMPsToCurrentVMR = addMaps;
  api.zlGetNRVMPsOfCurrentVMR = mapSet;
  api.zlGetNRVMPOfCurrentVMR = mapOf;
  api.zlDeleteNRVMPMap = deleteMap;
  api.zlSetNRVMPParametersOfCurrentVMR = setMapParameters;
  api.zlSaveNRVMPsOfCurrentVMR = saveMaps;
}

int32_t clampedInt(const std::string& word) {
  const long long v = std::strtoll(word.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, v)));
}

// One line of the script into the fake host or the object's selections.
void takeLine(const std::string& line, cohortlag::Selections& selections) {
  std::istringstream in(line);
  std::string word, name;
  in >> word;
  std::string rest;
  const auto restOf = [&](std::istringstream& s) {
    std::string text;
    std::getline(s, text);
    return text.empty() ? text : text.substr(1);
  };
  if (word == "int" && in >> name >> rest) {
    host.ints[name] = clampedInt(rest);
  } else if (word == "string" && in >> name) {
    rest = restOf(in);
    const bool path = name.rfind("SubjVTC-", 0) == 0 || name.rfind("SubjDataFolder-", 0) == 0;
    host.strings[name] = path ? insideFolder(rest) : rest;
  } else if (word == "open" && in >> name) {
    host.answers.push_back("open " + name);
  } else if (word == "cancel") {
    host.answers.push_back("cancel");
  } else if (word == "answer" && in >> rest) {
    host.answers.push_back("answer " + std::to_string(clampedInt(rest)));
  } else if (word == "link" && in >> rest) {
    host.links = rest != "0";
  } else if (word == "vtc" && in >> rest) {
    host.hasVtc = rest != "0";
  } else if (word == "tr" && in >> rest) {
    host.tr = clampedInt(rest);
  } else if (word == "protocol" && in >> rest >> name) {
    host.timeUnit = clampedInt(rest);
    host.protocolAtFirst = name != "0";
  } else if (word == "condition" && in >> name && host.conditionNames.size() < 64) {
    host.conditionNames.push_back(name);
    host.starts.emplace_back();
    host.ends.emplace_back();
    std::string s, e;
    while (host.starts.back().size() < 256 && in >> s >> e) {
      host.starts.back().push_back(clampedInt(s));
      host.ends.back().push_back(clampedInt(e));
    }
  } else if (word == "maps" && in >> rest) {
    host.loadableMaps = clampedInt(rest);
    host.mapCondition = restOf(in);
  } else if (word == "method" && in >> rest) {
    selections.timeWindowMethod = clampedInt(rest);
  } else if (word == "subject") {
    selections.subjectId = restOf(in);
  } else if (word == "voi") {
    selections.voiName = restOf(in);
  } else if (word == "cond") {
    selections.conditionName = restOf(in);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (host.folder.empty()) {
    makeFolder();
    bindFakeHost();
  }
  const std::string folder = host.folder;
  host = FakeHost{};
  host.folder = folder;

  // A line end in front, so that a script with no settings before its "%%" line is found too.
  const std::string text = "\n" + std::string(reinterpret_cast<const char*>(data), size);
  const std::size_t split = text.find("\n%%\n");
  std::istringstream ini(text.substr(0, split));
  granger::GrangerSettings settings(cohortlag::kProfile);
  std::ostringstream messages;
  if (!granger::readSettingsFile(ini, settings, messages))
    granger::resetGlobalParameters(settings);

  cohortlag::Selections selections;
  selections.basePath = host.folder + "/";
  selections.startChecked = selections.ranGcm = true;
  if (split != std::string::npos) {
    std::istringstream script(text.substr(split + 4));
    std::string line;
    for (int n = 0; n < 4096 && std::getline(script, line); ++n)
      takeLine(line, selections);
  }

  frame::Listener quiet;
  granger::Reporter report(quiet, cohortlag::kProfile, true);
  if (cohortlag::selectSubjectRun(settings, selections, report) == granger::kDone) {
    cohortlag::subjectResultBase(cohortlag::folderOfPath(host.strings["SubjVTC-1"]), settings.outputPrefix,
                                 selections.voiName);
  }
  host.prompts = 0;
  cohortlag::prepareGroupMaps(selections, report);
  return 0;
}

// Host services of the current stimulation protocol: clear, load from a PRT file, get the record
// and its conditions; the protocol-building operations and directives that scenes use.
#include "hostsim/host/protocols.h"

#include <climits>
#include <map>

#include "formats/prt.h"
#include "frame/records.h"
#include "hostsim/host/exports.h"
#include "hostsim/host/scene.h"
#include "hostsim/host/state.h"
#include "hostsim/host/views.h"
#include "hostsim/host/workspace.h"

using hostsim::hostState;
using hostsim::ProtocolConditionView;
using hostsim::ProtocolView;

namespace {

// Holds the one current protocol as a part of the host state. An empty optional means there is no
// protocol, which is not the same as a protocol with no conditions.
struct ProtocolBook {
  std::optional<ProtocolView> current;
};

// Every service here reads and writes the protocol through this reference. Assigning through it
// replaces the protocol for the host services, the scene verbs and the view alike.
std::optional<ProtocolView>& current() {
  return hostState().part<ProtocolBook>().current;
}

// Record values of the units; any value but 1 and 2 reads as microseconds to the plug-ins.
const std::map<formats::PrtTimeUnit, int> kUnitCodes = {
    {formats::PrtTimeUnit::Volumes, 1},
    {formats::PrtTimeUnit::Milliseconds, 2},
    {formats::PrtTimeUnit::Microseconds, 3},
};

// Maps the unit word of the scene verb "protocol new" to the same record codes as kUnitCodes, so
// "msec" gives 2.
const std::map<std::string, int> kUnitWords = {{"volumes", 1}, {"msec", 2}, {"usec", 3}};

// Narrows a 64-bit file bound to int, and on false leaves out untouched. For example, 2147483648
// is one past INT32_MAX and is refused.
bool toInt32(int64_t value, int& out) {
  if (value < INT32_MIN || value > INT32_MAX) {
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

// The protocol of a PRT file; false when a bound does not fit the record's 32-bit intervals.
bool fromPrt(const formats::PrtFile& prt, const std::string& path, ProtocolView& out, std::string& error) {
  // Starts from an empty view so nothing of the caller's object survives. On a false return, out
  // may hold the conditions converted so far; loadProtocolFile discards them.
  out = ProtocolView{};
  out.file = path;
  out.experiment = prt.experiment;
  // at() is used rather than operator[], so an unmapped unit throws instead of inserting. The
  // three units shown give 1, 2 or 3.
  out.timeUnit = kUnitCodes.at(prt.timeUnit);
  for (const formats::PrtCondition& condition : prt.conditions) {
    ProtocolConditionView view{condition.name, {}, {}, condition.red, condition.green, condition.blue};
    view.starts.resize(condition.starts.size());
    view.ends.resize(condition.ends.size());
    for (std::size_t i = 0; i < condition.starts.size(); ++i) {
      // Starts and ends are converted as pairs at the same index. The first bound that does not
      // fit stops the whole conversion.
      if (!toInt32(condition.starts[i], view.starts[i]) || !toInt32(condition.ends[i], view.ends[i])) {
        error = path + ": interval bound of condition \"" + condition.name + "\" outside 32 bits";
        return false;
      }
    }
    out.conditions.push_back(std::move(view));
  }
  return true;
}

// Looks the record's unit code up in reverse: the loop scans all three entries and keeps the unit
// whose code matches, so code 2 writes Milliseconds.
formats::PrtFile toPrt(const ProtocolView& protocol) {
  formats::PrtFile prt;
  for (const auto& unit : kUnitCodes) {
    if (unit.second == protocol.timeUnit) {
      prt.timeUnit = unit.first;
    }
  }
  prt.experiment = protocol.experiment;
  for (const ProtocolConditionView& condition : protocol.conditions) {
    prt.conditions.push_back(formats::PrtCondition{condition.name,
                                                   {condition.starts.begin(), condition.starts.end()},
                                                   {condition.ends.begin(), condition.ends.end()},
                                                   condition.red,
                                                   condition.green,
                                                   condition.blue});
  }
  return prt;
}

// Searches linearly by exact name and returns the first match, or null both when there is no
// protocol and when the name is absent. The pointer points into the conditions vector, so any
// push_back on that vector invalidates it.
ProtocolConditionView* conditionNamed(const std::string& name) {
  if (!current()) {
    return nullptr;
  }
  for (ProtocolConditionView& condition : current()->conditions) {
    if (condition.name == name) {
      return &condition;
    }
  }
  return nullptr;
}

} // namespace

namespace hostsim {

bool loadProtocolFile(const std::string& path, std::string& error) {
  if (path.empty() || path == "<none>") {
    clearProtocol();
    return true;
  }
  formats::PrtFile prt;
  ProtocolView view;
  // Reads and converts into locals, and assigns only after both steps succeed, so a failing file
  // leaves the current protocol as it was.
  if (!formats::readPrt(path, prt, error) || !fromPrt(prt, path, view, error)) {
    return false;
  }
  current() = std::move(view);
  return true;
}

std::string currentProtocolFile() {
  return current() ? current()->file : std::string();
}

// Returns a copy, so later changes to the current protocol do not reach the caller's value.
std::optional<ProtocolView> protocolView() {
  return current();
}

void setProtocol(const ProtocolView& protocol) {
  current() = protocol;
}

void clearProtocol() {
  current().reset();
}

// Refuses when there is no current protocol and when the name is a duplicate, which keeps
// condition names unique within a protocol. The new condition starts with no intervals.
bool addProtocolCondition(const std::string& name, int red, int green, int blue, std::string& error) {
  if (!current()) {
    return fail(error, "no current protocol");
  }
  if (conditionNamed(name) != nullptr) {
    return fail(error, "condition \"" + name + "\" exists");
  }
  current()->conditions.push_back(ProtocolConditionView{name, {}, {}, red, green, blue});
  return true;
}

// An interval whose end equals its start is accepted; one that ends before it starts is refused
// and nothing is appended. Starts and ends are pushed together, which keeps both vectors the same
// length.
bool addProtocolConditionInterval(const std::string& condition, int start, int end, std::string& error) {
  ProtocolConditionView* target = conditionNamed(condition);
  if (target == nullptr) {
    return fail(error, "no condition \"" + condition + "\" in the current protocol");
  }
  if (end < start) {
    return fail(error, "interval ends before it starts");
  }
  target->starts.push_back(start);
  target->ends.push_back(end);
  return true;
}

// Writes the in-memory protocol through toPrt. The current protocol itself is not changed, and its
// file field is not set to path.
bool saveProtocol(const std::string& path, std::string& error) {
  if (!current()) {
    return fail(error, "no current protocol");
  }
  return formats::writePrt(path, toPrt(*current()), error);
}

} // namespace hostsim

extern "C" void zlClearProtocol() {
  hostsim::clearProtocol();
}

extern "C" int zlLoadProtocol(const char* fileName) {
  hostsim::HostState& host = hostState();
  const std::string path = host.readText(fileName, "zlLoadProtocol");
  std::string error = "no file name";
  // Only a file loads here; the "none" forms that unlink a protocol from a VTC header do not.
  if (path.empty() || path == "<none>" || !hostsim::loadProtocolFile(path, error)) {
    host.record("protocol", "zlLoadProtocol refused: " + error);
    return 0;
  }
  return 1;
}

// A missing protocol gives a plain 0 without a violation. A null record is a violation even when
// no protocol is current, because it is checked first.
extern "C" int zlGetProtocol(Protocol_Record* record) {
  if (record == nullptr) {
    hostState().violation("zlGetProtocol: null record");
    return 0;
  }
  if (!current()) {
    return 0;
  }
  // Fills only the count, name and unit. The conditions themselves are fetched one by one through
  // zlGetProtocolCondition, with indices 0 to NrOfConditions - 1.
  record->NrOfConditions = static_cast<int32_t>(current()->conditions.size());
  hostsim::copyField(record->ExperimentName, current()->experiment);
  record->TimeUnit = current()->timeUnit;
  return 1;
}

extern "C" void zlGetProtocolCondition(int index, ProtocolCondition_Record* record) {
  hostsim::HostState& host = hostState();
  if (record == nullptr) {
    host.violation("zlGetProtocolCondition: null record");
    return;
  }
  // The index must lie in [0, count). With no protocol the count reads 0, so index 0 is reported
  // as "condition 0 of 0".
  if (!current() || index < 0 || index >= static_cast<int>(current()->conditions.size())) {
    host.violation("zlGetProtocolCondition: condition " + std::to_string(index) + " of " +
                   std::to_string(current() ? current()->conditions.size() : 0));
    return;
  }
  ProtocolConditionView& condition = current()->conditions[static_cast<std::size_t>(index)];
  hostsim::copyField(record->Name, condition.name);
  record->NrOfIntervals = static_cast<int32_t>(condition.starts.size());
  // The record points straight into the host's vectors rather than copying them. These pointers
  // stay valid only until that condition gains an interval or the protocol is cleared, reloaded or
  // replaced.
  record->IntervalStarts = condition.starts.data();
  record->IntervalEnds = condition.ends.data();
}

namespace {

using hostsim::fail;
using hostsim::Words;

bool clearVerb(const Words&, std::string&) {
  hostsim::clearProtocol();
  return true;
}

bool newVerb(const Words& words, std::string& error) {
  // Needs three or four words and a known unit word. For example, "protocol new msec Faces" gives
  // unit code 2 and experiment "Faces".
  if (words.size() < 3 || words.size() > 4 || kUnitWords.count(words[2]) == 0) {
    return fail(error, "usage: protocol new volumes|msec|usec [<experiment>]");
  }
  ProtocolView protocol;
  protocol.timeUnit = kUnitWords.at(words[2]);
  protocol.experiment = words.size() == 4 ? words[3] : "";
  hostsim::setProtocol(protocol);
  return true;
}

bool conditionVerb(const Words& words, std::string& error) {
  std::vector<int> rgb;
  // Three words name a condition without a colour and six give a colour; any other count is
  // refused before parsing.
  if ((words.size() != 3 && words.size() != 6) || !hostsim::parseIntWords(words, 3, rgb, error)) {
    return fail(error, "usage: protocol condition <name> [<red> <green> <blue>]");
  }
  // With no colour words, rgb is empty and is padded to three zeros, so "protocol condition Rest"
  // adds Rest with red, green and blue all 0.
  rgb.resize(3, 0);
  return hostsim::addProtocolCondition(words[2], rgb[0], rgb[1], rgb[2], error);
}

bool intervalVerb(const Words& words, std::string& error) {
  std::vector<int> bounds;
  if (words.size() != 5 || !hostsim::parseIntWords(words, 3, bounds, error)) {
    return fail(error, "usage: protocol interval <condition> <start> <end>");
  }
  // Five words give exactly two bounds, at indices 0 and 1. For example, "protocol interval Rest 0
  // 9" appends [0, 9] to Rest.
  return hostsim::addProtocolConditionInterval(words[2], bounds[0], bounds[1], error);
}

// The trailing number is the exact count of words after the verb, which runVerb enforces: load and
// save take one path and clear takes none. The other verbs check their own word counts.
const hostsim::SceneVerb kVerbs[] = {
    {"load", hostsim::pathVerb<hostsim::loadProtocolFile>, "<path>", 1},
    {"new", newVerb, "volumes|msec|usec [<experiment>]"},
    {"condition", conditionVerb, "<name> [<red> <green> <blue>]"},
    {"interval", intervalVerb, "<condition> <start> <end>"},
    {"save", hostsim::pathVerb<hostsim::saveProtocol>, "<path>", 1},
    {"clear", clearVerb, "", 0},
};

// What a VTC header's ProtocolFile links; a refusal is kept with the other link refusals.
bool linkFromVtc(const std::string& path) {
  std::string error;
  if (!hostsim::loadProtocolFile(path, error)) {
    hostState().record("protocol link refused", error);
    return false;
  }
  return true;
}

const hostsim::ProtocolLinkerRegistration kLinker{linkFromVtc};

const hostsim::SceneDirectiveRegistration kDirective{"protocol", kVerbs};

// The index argument is ignored; each read returns a copy of the current protocol, or none.
const hostsim::ViewRegistration<ProtocolView> kView{[](int) { return current(); }};

} // namespace

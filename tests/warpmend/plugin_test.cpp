// The Warpmend plug-in through the simulated host: initPlugin, the short tasks, every way the long
// tasks fail, and hostile inputs.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "formats/fmrmap.h"
#include "hostsim/views/fft.h"
#include "tests/support/bounded_call.h"
#include "tests/support/endless_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/immutable.h"
#include "tests/support/read_only_folder.h"
#include "tests/warpmend/plugin_support.h"
#include "tests/warpmend/support.h"

namespace {

using hostsim::Answer;
using hostsim::AnswerKind;
using warpmendtest::EstimateOptions;
using warpmendtest::WarpmendPlugin;
namespace demo = warpmend::demo;

demo::PairSpec smallPair() {
  demo::PairSpec spec;
  spec.dims = {12, 16, 8};
  return spec;
}

TEST_F(WarpmendPlugin, InitBindsTheFftFunctions) {
  load("no-fft-execute");
  EXPECT_FALSE(init());
  EXPECT_EQ(messageBoxes(), (testsupport::Strings{"Did not get access to MKL access functions!"}));
  EXPECT_TRUE(task("check")); // execute stays inert and true
  EXPECT_EQ(control().busyCursorShows(), 0);
  expectBalancedAndClean();

  // A second initPlugin replaces the log stream; the stream that goes, and the one deleted with
  // the object, hand their pending text to the host in one call even when it is empty.
  start();
  EXPECT_TRUE(init());
  EXPECT_EQ(logLines(), (testsupport::Strings{""}));
  control().setStringParameter("files", "");
  EXPECT_TRUE(task("check"));
  destroy();
  EXPECT_EQ(logLines(), (testsupport::Strings{"", "Check: OK", ""}));
  expectBalancedAndClean();
}

TEST_F(WarpmendPlugin, OtherTasksOnlyShowTheBusyCursor) {
  start();
  for (const char* name : {"Estimate", "", "apply "}) {
    EXPECT_TRUE(task(name));
  }
  EXPECT_EQ(control().busyCursorShows(), 3);
  EXPECT_TRUE(messageBoxes().empty());
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(control().parametersWritten().empty());
  expectBalancedAndClean();
}

TEST_F(WarpmendPlugin, SelectProjectReportsItsVolumes) {
  start();
  const demo::PairSpec spec = smallPair();
  demo::writeRun(dir(), "run", spec, {demo::objectVolume(spec), demo::objectVolume(spec, 1)}, true);
  demo::writeDiffusionRun(dir(), "dwi", spec, {demo::objectVolume(spec)});
  std::filesystem::copy_file(file("run.fmr"), file("caps.FMR"));

  struct Case {
    Answer answer;
    std::vector<std::string> written; // "name=value"
  };
  const std::vector<Case> cases = {
      {Answer::ofOpenFile(file("run.fmr")),
       {"nr_of_volumes=2", "display_volume=1", "filename=" + file("run.fmr")}},
      {Answer::ofOpenFile(file("dwi.dmr")),
       {"nr_of_volumes=1", "display_volume=1", "filename=" + file("dwi.dmr")}},
      {Answer::ofOpenFile(file("caps.FMR")), {"filename=" + file("caps.FMR")}},
      {Answer::cancelOf(AnswerKind::OpenFile), {"filename="}},
  };
  for (const Case& c : cases) {
    const std::size_t before = control().parametersWritten().size();
    control().queueAnswer(c.answer);
    EXPECT_TRUE(task("select_fmr_or_dmr"));
    std::vector<std::string> written;
    const auto all = control().parametersWritten();
    for (std::size_t i = before; i < all.size(); ++i)
      written.push_back(all[i].name + "=" + all[i].value);
    EXPECT_EQ(written, c.written) << c.answer.text;
  }
  EXPECT_EQ(control().promptsAsked().front().text, "Please select an FMR or DMR project.");

  control().queueAnswer(Answer::ofOpenFile(file("absent.fmr")));
  const std::size_t before = control().parametersWritten().size();
  EXPECT_TRUE(task("select_fmr_or_dmr"));
  EXPECT_EQ(control().parametersWritten().size(), before);
  EXPECT_EQ(messageBoxes(),
            (testsupport::Strings{"Error: Failed opening for reading: " + file("absent.fmr")}));

  control().queueAnswer(Answer::ofOpenFile(file("run_vdm.map")));
  EXPECT_TRUE(task("select_vdm"));
  control().queueAnswer(Answer::cancelOf(AnswerKind::OpenFile));
  EXPECT_TRUE(task("select_vdm"));
  const auto all = control().parametersWritten();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].value, file("run_vdm.map"));
  EXPECT_EQ(all.back().value, "");
  EXPECT_EQ(control().promptsAsked().back().text, "Please select an VDM.");
  EXPECT_EQ(control().busyCursorShows(), 0);
  expectBalancedAndClean();
}

TEST_F(WarpmendPlugin, CheckListsWhatCannotBeUsed) {
  start();
  const demo::PairSpec spec = smallPair();
  demo::writeRun(dir(), "run", spec, {demo::objectVolume(spec)}, true);
  struct Case {
    std::string files;
    std::string box; // empty: "Check: OK" is logged
  };
  const std::vector<Case> cases = {
      {file("run.fmr") + "\n\nnotes.txt\n", "notes.txt: not an FMR or DMR file\n"},
      {file("run.fmr"), ""},
      {file("run.fmr") + "\r\n" + file("gone.dmr"),
       file("run.fmr") + "\r: not an FMR or DMR file\n" + file("gone.dmr") + ": could not read file\n"},
      {"RUN.FMR\n" + file("gone.fmr"),
       "RUN.FMR: not an FMR or DMR file\n" + file("gone.fmr") + ": could not read file\n"},
  };
  // A list as long as the host hands over may have been cut: the log says so.
  const std::string full = file("run.fmr") + "\n" + std::string(250 - file("run.fmr").size(), 'x') + ".fmr";
  ASSERT_EQ(full.size(), 255u);
  control().setStringParameter("files", full);
  EXPECT_TRUE(task("check"));
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_EQ(logLines()[0], "Warning: \"files\" reached the host's limit of 255 characters and may be cut.\n");
  ASSERT_EQ(messageBoxes().size(), 1u);
  EXPECT_EQ(messageBoxes()[0], full.substr(full.find('\n') + 1) + ": could not read file\n");

  for (const Case& c : cases) {
    const std::size_t boxes = messageBoxes().size();
    const std::size_t lines = logLines().size();
    control().setStringParameter("files", c.files);
    EXPECT_TRUE(task("check"));
    if (c.box.empty()) {
      EXPECT_EQ(messageBoxes().size(), boxes);
      ASSERT_EQ(logLines().size(), lines + 1);
      EXPECT_EQ(logLines().back(), "Check: OK");
    } else {
      ASSERT_EQ(messageBoxes().size(), boxes + 1) << c.files;
      EXPECT_EQ(messageBoxes().back(), c.box);
      EXPECT_EQ(logLines().size(), lines);
    }
  }
  expectBalancedAndClean();

  // A pipe or a link to /dev/zero cannot be read either, and the log says why; bounded, since a
  // pipe would hold the open.
  ASSERT_TRUE(testsupport::makeEndless(file("pipe.fmr"), testsupport::Endless::Pipe));
  ASSERT_TRUE(testsupport::makeEndless(file("zero.dmr"), testsupport::Endless::Zero));
  const auto checkEndless = [&] {
    const std::size_t lines = logLines().size();
    control().setStringParameter("files", file("pipe.fmr") + "\n" + file("zero.dmr"));
    EXPECT_TRUE(task("check"));
    EXPECT_EQ(messageBoxes().back(),
              file("pipe.fmr") + ": could not read file\n" + file("zero.dmr") + ": could not read file\n");
    const testsupport::Strings log = logLines();
    EXPECT_EQ(testsupport::Strings(log.begin() + static_cast<long>(lines), log.end()),
              (testsupport::Strings{"'" + file("pipe.fmr") + "' is not a regular file",
                                    "'" + file("zero.dmr") + "' is not a regular file"}));
    expectBalancedAndClean();
  };
  EXPECT_TRUE(testsupport::endsWithinBounds(checkEndless));
}

// A way a long task ends early, and the message box it ends with.
struct FailureCase {
  const char* name;
  std::function<void(WarpmendPlugin&)> setUp; // after the pair is written and the run opened
  const char* task;
  std::function<std::string(WarpmendPlugin&)> message;
};

std::function<void(WarpmendPlugin&)> estimateWith(const std::string& a, const std::string& b,
                                                  EstimateOptions o = {}) {
  return [a, b, o](WarpmendPlugin& t) { t.setEstimate(t.file(a), t.file(b), o); };
}

std::function<std::string(WarpmendPlugin&)> fixedMessage(const std::string& text) {
  return [text](WarpmendPlugin&) { return text; };
}

std::vector<FailureCase> estimateFailures() {
  EstimateOptions applied;
  applied.applyToInput = true;
  applied.fastAlgorithm = true;
  EstimateOptions second;
  second.volume1 = 1;
  EstimateOptions negative;
  negative.volume0 = -1;
  return {
      {"no project", estimateWith("absent.fmr", "run_pa.fmr"), "estimate",
       [](WarpmendPlugin& t) { return "Error: Failed opening for reading: " + t.file("absent.fmr"); }},
      {"missing second run", estimateWith("run_ap.fmr", "absent_pa.fmr"), "estimate",
       [](WarpmendPlugin& t) { return "Error: Failed opening for reading: " + t.file("absent_pa.fmr"); }},
      {"second run of another size", estimateWith("run_ap.fmr", "other.fmr"), "estimate",
       fixedMessage("Error: All datasets must have the same dimensions!")},
      {"volume past the end", estimateWith("run_ap.fmr", "run_pa.fmr", second), "estimate",
       [](WarpmendPlugin& t) {
         return "Error: Cannot use volume 1 of file " + t.file("run_pa.fmr") + ", which has only 1 volumes.";
       }},
      {"negative volume", estimateWith("run_ap.fmr", "run_pa.fmr", negative), "estimate",
       [](WarpmendPlugin& t) {
         return "Error: Cannot use volume -1 of file " + t.file("run_ap.fmr") + ", which has only 1 volumes.";
       }},
      {"current run of another grid",
       [](WarpmendPlugin& t) {
         t.apply({"fmr", "synthetic", "other.fmr", "12", "16", "5", "1", "float", "0"});
         estimateWith("run_ap.fmr", "run_pa.fmr")(t);
       },
       "estimate", fixedMessage("Error: assertion failure (distcor:62): dim.z == header.DimZ")},
      {"no functional run current",
       [](WarpmendPlugin& t) {
         t.apply({"dmr", "synthetic", "dwi.dmr", "12", "16", "8", "1"});
         estimateWith("run_ap.fmr", "run_pa.fmr")(t);
       },
       "estimate", fixedMessage("Error: assertion failure (distcor:61): slices != nullptr")},
      {"failing FFT plan",
       [](WarpmendPlugin& t) {
         t.apply({"fft", "fail-next", "plan"});
         estimateWith("run_ap.fmr", "run_pa.fmr")(t);
       },
       "estimate", fixedMessage("Error: The host could not create an FFT plan")},
      {"map file cannot be written",
       [applied](WarpmendPlugin& t) {
         std::filesystem::create_directory(t.file("run_ap_vdm.map"));
         estimateWith("run_ap.fmr", "run_pa.fmr", applied)(t);
       },
       "estimate",
       [](WarpmendPlugin& t) { return "Error: Cannot Create file: " + t.file("run_ap_vdm.map"); }},
  };
}

std::vector<FailureCase> applyFailures() {
  return {
      {"corrected copy cannot be written",
       [](WarpmendPlugin& t) {
         std::filesystem::create_directory(t.file("run_ap_undist.fmr"));
         t.setApply(t.file("given.map"), t.file("run_ap.fmr"));
       },
       "apply",
       [](WarpmendPlugin& t) { return "Error: Cannot Create file: " + t.file("run_ap_undist.fmr"); }},
      {"missing map", [](WarpmendPlugin& t) { t.setApply(t.file("absent_vdm.map"), t.file("run_ap.fmr")); },
       "apply", [](WarpmendPlugin& t) { return "Error: could not open file " + t.file("absent_vdm.map"); }},
      {"map of another grid, not resized",
       [](WarpmendPlugin& t) {
         t.setApply(t.file("small.map"), t.file("run_ap.fmr"));
         t.control().queueAnswer(Answer::ofYesNo(false));
       },
       "apply", fixedMessage("Error: All datasets must have the same dimensions!")},
  };
}

// Every way the long tasks end early: one message box with the error, the busy cursor stopped,
// no "vdm" answer, no map and no corrected copy written.
TEST_F(WarpmendPlugin, FailuresEndWithTheirMessage) {
  std::vector<FailureCase> cases = estimateFailures();
  for (FailureCase& c : applyFailures())
    cases.push_back(std::move(c));
  const demo::PairSpec spec = smallPair();
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    load();
    writePair(spec);
    demo::PairSpec other = spec;
    other.dims.z = 6;
    demo::writeRun(dir(), "other", other, {demo::objectVolume(other)}, true);
    warpmendtest::writeMap(file("given.map"), warpmend::Volume(spec.dims, 0.5f));
    warpmendtest::writeMap(file("small.map"), warpmend::Volume(12, 8, 8, 0.5f));
    apply(warpmendtest::openRun(file("run_ap.fmr")));
    ASSERT_TRUE(init());
    c.setUp(*this);
    EXPECT_TRUE(task(c.task));
    EXPECT_EQ(messageBoxes(), (testsupport::Strings{c.message(*this)}));
    EXPECT_FALSE(wroteParameter("vdm"));
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file()) {
        EXPECT_EQ(name.find("_undist"), std::string::npos) << name;
        EXPECT_EQ(name.find("_vdm"), std::string::npos) << name;
      }
    }
    for (const std::string& line : logLines())
      EXPECT_EQ(line.find("Done."), std::string::npos);
    EXPECT_EQ(control().busyCursorShows(), 1);
    expectBalancedAndClean();
    const auto fft = control().view<hostsim::FftView>();
    ASSERT_TRUE(fft.has_value());
    EXPECT_EQ(fft->liveAllocations, 0);
    EXPECT_EQ(fft->livePlans, 0);
  }
}

// ---- Hostile inputs ------------------------------------------------------------------------------

// A row refuses its task: execute returns true with exactly the boxes (every "@/" stands for the
// working folder), the log ending in the row's lines, no "Done." logged, no "vdm" answered, and
// the working folder left as the task found it: no file added, changed or removed, so no input
// and no earlier output was touched.
struct HostileCase {
  const char* title;
  std::function<void(WarpmendPlugin&)> setUp; // files and the task's parameters
  const char* task;
  rlim_t writeLimit; // > 0: writes fail past this many bytes during the call, as on a full disk
  testsupport::Strings boxes;
  testsupport::Strings logEnd = {};                     // the log's last lines ("@/" as in boxes)
  std::function<void(WarpmendPlugin&)> check = nullptr; // what else the row leaves as it was
  const char* immutable = nullptr; // a file made immutable after setUp (skipped where it cannot be)
  bool readOnlyFolder = false;     // the working folder on a read-only mount (skipped likewise)
  int runs = 1;                    // calls, each ending as the row says
};

// A log line as a row expects it, where ".sylvane-part-XXXXXXXX" stands for any temporary file's name.
::testing::AssertionResult sameLine(const std::string& expected, const std::string& line) {
  const auto literal = [](const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
  };
  const std::string any = ".sylvane-part-XXXXXXXX";
  std::string pattern;
  std::size_t from = 0;
  for (std::size_t at = expected.find(any); at != std::string::npos; at = expected.find(any, from)) {
    pattern += literal(expected.substr(from, at - from)) + R"(\.sylvane-part-[A-Za-z0-9]{8})";
    from = at + any.size();
  }
  pattern += literal(expected.substr(from));
  if (std::regex_match(line, std::regex(pattern)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "log line\n  " << line << "\nexpected\n  " << expected;
}

// The value of a header's key replaced (the key's own line, its spacing kept).
void setHeaderValue(const std::string& path, const std::string& key, const std::string& value) {
  std::string text = warpmendtest::fileText(path);
  const std::size_t at = text.find("\n" + key + ":");
  ASSERT_NE(at, std::string::npos) << key;
  const std::size_t start = text.find_first_not_of(' ', at + key.size() + 2);
  text.replace(start, text.find('\n', start) - start, value);
  warpmendtest::writeFile(path, text);
}

// A map file whose header says 1 x 1 x 1 followed by the slices of a whole field of dims.
void writeOneVoxelMapOverAField(const std::string& path, const warpmend::Dimensions& dims) {
  formats::FmrMap map;
  map.dimX = map.dimY = map.sliceField = 1;
  map.mapType = 1;
  map.name = "VDM";
  map.values = {0.5f};
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(formats::encodeFmrMaps({map}, bytes, error)) << error;
  for (int z = 0; z < dims.z; ++z) {
    bytes.push_back(static_cast<uint8_t>(z));
    bytes.push_back(0);
    const float value = 0.5f;
    for (int i = 0; i < dims.x * dims.y; ++i)
      bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&value),
                   reinterpret_cast<const uint8_t*>(&value) + 4);
  }
  warpmendtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

class WarpmendHostile : public WarpmendPlugin {
protected:
  void runCase(const HostileCase& c) {
    SCOPED_TRACE(c.title);
    const demo::PairSpec spec = smallPair();
    load();
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
      std::filesystem::remove_all(entry.path());
    if ((c.immutable != nullptr && !testsupport::immutableFilesIn(dir())) ||
        (c.readOnlyFolder && !testsupport::readOnlyFoldersIn(dir()))) {
      std::cout << "[ SKIPPED  ] " << c.title << ": no immutable file or read-only mount can be made here\n";
      return;
    }
    writePair(spec);
    apply(warpmendtest::openRun(file("run_ap.fmr")));
    ASSERT_TRUE(init());
    // Bounded, so that an input read for ever fails the row instead of holding the suite.
    EXPECT_TRUE(testsupport::endsWithinBounds([&] { runInChild(c); }));
    testsupport::releaseImmutable(dir());
  }

  void runInChild(const HostileCase& c) {
    c.setUp(*this);
    if (c.immutable != nullptr) {
      ASSERT_TRUE(testsupport::setImmutable(file(c.immutable), true));
    }
    if (c.readOnlyFolder) {
      ASSERT_TRUE(testsupport::makeReadOnly(dir()));
    }
    const testsupport::FolderSnapshot before = testsupport::snapshotFolder(dir());
    std::size_t shown = 0; // boxes of the calls before
    for (int call = 1; call <= c.runs; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      {
        std::optional<testsupport::FileSizeLimit> limit;
        if (c.writeLimit > 0) {
          limit.emplace(c.writeLimit);
          ASSERT_TRUE(limit->active());
        }
        EXPECT_TRUE(task(c.task));
      }
      testsupport::Strings boxes;
      for (const std::string& box : c.boxes)
        boxes.push_back(testsupport::inFolder(box, dir()));
      const testsupport::Strings all = messageBoxes();
      EXPECT_EQ(testsupport::Strings(all.begin() + static_cast<std::ptrdiff_t>(shown), all.end()), boxes);
      const testsupport::Strings lines = logLines();
      ASSERT_GE(lines.size(), c.logEnd.size());
      for (std::size_t i = 0; i < c.logEnd.size(); ++i)
        EXPECT_TRUE(
            sameLine(testsupport::inFolder(c.logEnd[i], dir()), lines[lines.size() - c.logEnd.size() + i]));
      for (const std::string& line : logLines())
        EXPECT_EQ(line.find("Done."), std::string::npos);
      EXPECT_FALSE(wroteParameter("vdm"));
      EXPECT_TRUE(testsupport::onlyAdded(before, dir(), {}));
      if (c.check)
        c.check(*this);
      expectBalancedAndClean();
      shown = all.size();
    }
  }
};

// given.map: a map of the pair's grid.
void writeGivenMap(WarpmendPlugin& t) {
  warpmendtest::writeMap(t.file("given.map"), warpmend::Volume(smallPair().dims, 0.5f));
}

// The maps of an earlier estimate of the pair.
void writeEarlierMaps(WarpmendPlugin& t) {
  const demo::PairSpec spec = smallPair();
  warpmendtest::writeMap(t.file("run_ap_vdm.map"), warpmend::Volume(spec.dims, 0.5f));
  warpmendtest::writeMap(t.file("run_pa_vdm.map"), warpmend::Volume(spec.dims, -0.5f));
}

// "apply" of given.map to the list, beside a corrected copy of run_ap.fmr from an earlier run.
void applyBesideACopy(WarpmendPlugin& t, const std::string& files) {
  const demo::PairSpec spec = smallPair();
  writeGivenMap(t);
  demo::writeRun(t.dir(), "run_ap_undist", spec, {demo::objectVolume(spec)}, true);
  t.setApply(t.file("given.map"), files);
}

EstimateOptions fastWithOrder(int order) {
  EstimateOptions o;
  o.fastAlgorithm = true;
  o.order = order;
  return o;
}

// Rows whose task would write over a file it reads, or take an older output for its own.
std::vector<HostileCase> overwritingCases() {
  const demo::PairSpec spec = smallPair();
  EstimateOptions applied = fastWithOrder(0);
  applied.applyToInput = true;
  const EstimateOptions multiLevel;
  return {
      // The host reports no failed save; the older map at the name must not pass for the new one.
      {"a map save that fails over an older map, multi-level",
       [multiLevel](WarpmendPlugin& t) {
         writeEarlierMaps(t);
         estimateWith("run_ap.fmr", "run_pa.fmr", multiLevel)(t);
       },
       "estimate",
       4096,
       {"Error: Cannot Create file: @/run_ap_vdm.map"}},
      {"a project whose data file is named like its corrected copy's",
       [spec, applied](WarpmendPlugin& t) {
         demo::writeRun(t.dir(), "a_undist", spec, {demo::distortedVolume(spec, 1)}, true);
         std::filesystem::rename(t.file("a_undist.fmr"), t.file("a.fmr"));
         estimateWith("a.fmr", "run_pa.fmr", applied)(t);
       },
       "estimate",
       0,
       {"Error: Cannot write @/a_undist.stc: it would overwrite @/a_undist.stc, which this task reads as the "
        "data of @/a.fmr. Nothing was written."}},
      {"a list holding a project and its corrected copy",
       [](WarpmendPlugin& t) {
         applyBesideACopy(t, t.file("run_ap.fmr") + "\n" + t.file("run_ap_undist.fmr"));
       },
       "apply",
       0,
       {"Error: Cannot write @/run_ap_undist.fmr: it would overwrite @/run_ap_undist.fmr, which this task "
        "reads. Nothing was written."}},
      {"the corrected copy listed again under another spelling",
       [](WarpmendPlugin& t) {
         applyBesideACopy(t, t.file("run_pa.fmr") + "\n" + t.file("run_ap.fmr") + "\n" + t.dir() +
                                 "/./run_ap_undist.fmr");
       },
       "apply",
       0,
       {"Error: Cannot write @/run_ap_undist.fmr: it would overwrite @/./run_ap_undist.fmr, which this task "
        "reads. Nothing was written."}},
      {"a listed project whose data file links to another's corrected copy",
       [spec](WarpmendPlugin& t) {
         applyBesideACopy(t, t.file("run_ap.fmr") + "\n" + t.file("linked.fmr"));
         demo::writeRun(t.dir(), "linked", spec, {demo::objectVolume(spec)}, true);
         std::filesystem::remove(t.file("linked.stc"));
         std::filesystem::create_symlink(t.file("run_ap_undist.stc"), t.file("linked.stc"));
       },
       "apply",
       0,
       {"Error: Cannot write @/run_ap_undist.stc: it would overwrite @/linked.stc, which this task reads as "
        "the data of @/linked.fmr. Nothing was written."}},
  };
}

// Rows whose inputs hold other than their headers or the dialog say.
std::vector<HostileCase> inputCases() {
  const demo::PairSpec spec = smallPair();
  const EstimateOptions fast = fastWithOrder(0);
  return {
      {"a map whose header says 1 x 1 x 1 over a whole field, not resized",
       [spec](WarpmendPlugin& t) {
         writeOneVoxelMapOverAField(t.file("one.map"), spec.dims);
         t.setApply(t.file("one.map"), t.file("run_ap.fmr"));
         t.control().queueAnswer(Answer::ofYesNo(false));
       },
       "apply",
       0,
       {"Error: All datasets must have the same dimensions!"}},
      {"a voxel size the header gives as nan",
       [fast](WarpmendPlugin& t) {
         setHeaderValue(t.file("run_ap.fmr"), "InplaneResolutionY", "nan");
         estimateWith("run_ap.fmr", "run_pa.fmr", fast)(t);
       },
       "estimate",
       0,
       {"Error: @/run_ap.fmr: InplaneResolutionY must be positive, not \"nan\", which cannot be read as a "
        "number"}},
      {"a slice thickness below the single-precision range",
       [fast](WarpmendPlugin& t) {
         setHeaderValue(t.file("run_ap.fmr"), "SliceThickness", "1e-50");
         estimateWith("run_ap.fmr", "run_pa.fmr", fast)(t);
       },
       "estimate",
       0,
       {"Error: @/run_ap.fmr: SliceThickness must be positive, not \"1e-50\", which is 0 in single "
        "precision"}},
      {"a map cut inside its values",
       [](WarpmendPlugin& t) {
         writeGivenMap(t);
         const std::string bytes = warpmendtest::fileText(t.file("given.map"));
         warpmendtest::writeFile(t.file("cut.map"), bytes.substr(0, bytes.size() / 2));
         std::filesystem::remove(t.file("given.map"));
         t.setApply(t.file("cut.map"), t.file("run_ap.fmr"));
       },
       "apply",
       0,
       {"Error: error reading from binary file"},
       {"@/cut.map: the file ends before the values are complete: 6160 bytes are needed, 3066 are left (the "
        "map's values)"}},
  };
}

// Rows whose outputs would be one file under two names.
std::vector<HostileCase> collisionCases() {
  const demo::PairSpec spec = smallPair();
  EstimateOptions applied = fastWithOrder(0);
  applied.applyToInput = true;
  return {
      {"an FMR and a DMR project of one name, whose maps would be one file",
       [spec, applied](WarpmendPlugin& t) {
         demo::writeDiffusionRun(t.dir(), "run_ap", spec, {demo::distortedVolume(spec, -1)});
         warpmendtest::writeMap(t.file("run_ap_vdm.map"), warpmend::Volume(spec.dims, 0.5f));
         estimateWith("run_ap.fmr", "run_ap.dmr", applied)(t);
       },
       "estimate",
       0,
       {"Error: Cannot write @/run_ap_vdm.map: it is the same file as @/run_ap_vdm.map, which this task "
        "writes "
        "too. Nothing was written."}},
      {"one project as both runs, under two spellings",
       [](WarpmendPlugin& t) { t.setEstimate(t.file("run_ap.fmr"), t.dir() + "/./run_ap.fmr", {}); },
       "estimate",
       0,
       {"Error: Cannot write @/./run_ap_vdm.map: it is the same file as @/run_ap_vdm.map, which this task "
        "writes too. Nothing was written."}},
      {"one project listed twice for apply, under two spellings",
       [](WarpmendPlugin& t) {
         applyBesideACopy(t, t.file("run_ap.fmr") + "\n" + t.dir() + "/sub/../run_ap.fmr");
         std::filesystem::create_directory(t.file("sub"));
       },
       "apply",
       0,
       {"Error: Cannot write @/sub/../run_ap_undist.fmr: it is the same file as @/run_ap_undist.fmr, which "
        "this "
        "task writes too. Nothing was written."}},
  };
}

// An earlier file of n bytes at the name: larger than a row's write limit, it cannot be kept
// aside, so the step of that output fails.
void writeBytes(WarpmendPlugin& t, const std::string& name, std::size_t n) {
  warpmendtest::writeFile(t.file(name), std::string(n, 'e'));
}

// Rows in which a later output of a task fails after earlier ones were written: the outputs of an
// estimate (maps and corrected copies) are one set, so the earlier files are put back; a copy of
// "apply" is its header and data file together.
std::vector<HostileCase> setCases() {
  const demo::PairSpec spec = smallPair();
  EstimateOptions applied = fastWithOrder(0);
  applied.applyToInput = true;
  EstimateOptions derivatives = fastWithOrder(0);
  derivatives.saveDerivative = true;
  const std::string putBack =
      "No output of this task was kept: the files it writes are as they were before it.";
  return {
      {"the second map after the first was saved over an earlier one",
       [spec, applied](WarpmendPlugin& t) {
         warpmendtest::writeMap(t.file("run_ap_vdm.map"), warpmend::Volume(spec.dims, 0.5f));
         writeBytes(t, "run_pa_vdm.map", 20000);
         estimateWith("run_ap.fmr", "run_pa.fmr", applied)(t);
       },
       "estimate",
       8192,
       {"Error: Cannot Create file: @/run_pa_vdm.map"},
       {"cannot copy '@/run_pa_vdm.map': File too large", putBack}},
      {"the host's save of the first map on a full disk, over a small earlier file",
       [applied](WarpmendPlugin& t) {
         writeBytes(t, "run_ap_vdm.map", 100);
         estimateWith("run_ap.fmr", "run_pa.fmr", applied)(t);
       },
       "estimate",
       4096,
       {"Error: Cannot Create file: @/run_ap_vdm.map"},
       {"@/run_ap_vdm.map: the host's save left no file that holds the map just saved", putBack}},
      {"the last derivative map after three maps were saved",
       [derivatives](WarpmendPlugin& t) {
         writeBytes(t, "run_pa_vdmderiv.map", 20000);
         estimateWith("run_ap.fmr", "run_pa.fmr", derivatives)(t);
       },
       "estimate",
       8192,
       {"Error: Cannot Create file: @/run_pa_vdmderiv.map"},
       {"cannot copy '@/run_pa_vdmderiv.map': File too large", putBack}},
      {"the second copy's data file after both maps were saved over earlier ones",
       [spec, applied](WarpmendPlugin& t) {
         writeEarlierMaps(t);
         demo::writeRun(t.dir(), "run_ap_undist", spec, {demo::objectVolume(spec)}, true);
         std::filesystem::create_directory(t.file("run_pa_undist.stc"));
         estimateWith("run_ap.fmr", "run_pa.fmr", applied)(t);
       },
       "estimate",
       0,
       {"Error: Failed opening STC for writing: @/run_pa_undist.stc"},
       {"'@/run_pa_undist.stc' exists and is not a regular file", putBack}},
      // The host cannot replace the second map: the first is put back, the second needs no
      // put-back, and three estimates leave no copy of either.
      {"an immutable earlier second map, met by three estimates",
       [applied](WarpmendPlugin& t) {
         writeEarlierMaps(t);
         estimateWith("run_ap.fmr", "run_pa.fmr", applied)(t);
       },
       "estimate",
       0,
       {"Error: Cannot Create file: @/run_pa_vdm.map"},
       {"@/run_pa_vdm.map: the host's save left no file that holds the map just saved", putBack},
       nullptr,
       "run_pa_vdm.map",
       false,
       3},
      {"an estimate in a read-only folder without earlier outputs",
       estimateWith("run_ap.fmr", "run_pa.fmr", applied),
       "estimate",
       0,
       {"Error: Cannot Create file: @/run_ap_vdm.map"},
       {"@/run_ap_vdm.map: the host's save left no file that holds the map just saved", putBack},
       nullptr,
       nullptr,
       true},
      {"a copy's data file on a full disk",
       [](WarpmendPlugin& t) { applyBesideACopy(t, t.file("run_ap.fmr")); },
       "apply",
       4096,
       {"Error: Failed opening STC for writing: @/run_ap_undist.stc"},
       {"cannot write '@/run_ap_undist.stc.sylvane-part-XXXXXXXX': File too large",
        "Nothing of @/run_ap_undist.fmr was written; the copies logged as saved before it stay."}},
  };
}

// The runs of the pair of spec with the values of each scaled by its own factor.
void writeScaledRuns(WarpmendPlugin& t, const demo::PairSpec& spec, float apScale, float paScale,
                     std::optional<float> firstVoxel = std::nullopt) {
  warpmend::Volume ap = demo::distortedVolume(spec, 1) * apScale;
  if (firstVoxel)
    ap[0] = *firstVoxel;
  demo::writeRun(t.dir(), "run_ap", spec, {ap}, true);
  demo::writeRun(t.dir(), "run_pa", spec, {demo::distortedVolume(spec, -1) * paScale}, true);
}

// The pair's runs with their values scaled, and the first voxel of the first run set.
void writeScaledPair(WarpmendPlugin& t, float scale, float firstVoxel) {
  writeScaledRuns(t, smallPair(), scale, scale, firstVoxel);
}

// The pair on a background of 200, so that every column has signal, the voxels (x, y, z) of run
// `holed` (0 the first, 1 the second) that `in` selects holding NaN.
void writeHoledPair(WarpmendPlugin& t, const std::function<bool(int32_t, int32_t, int32_t)>& in,
                    int holed = 0) {
  const demo::PairSpec spec = smallPair();
  const char* names[2] = {"run_ap", "run_pa"};
  for (int r = 0; r < 2; ++r) {
    warpmend::Volume run = demo::distortedVolume(spec, r == 0 ? 1 : -1) + 200.0f;
    for (int32_t z = 0; z < spec.dims.z; ++z)
      for (int32_t y = 0; y < spec.dims.y; ++y)
        for (int32_t x = 0; x < spec.dims.x; ++x)
          if (r == holed && in(x, y, z))
            run.at(x, y, z) = std::numeric_limits<float>::quiet_NaN();
    demo::writeRun(t.dir(), names[r], spec, {run}, true);
  }
}

// A row refusing the pair with columns of the first run that hold no finite value beside signal,
// with its box.
HostileCase holedPairCase(const char* title, std::function<bool(int32_t, int32_t)> in,
                          const std::string& box) {
  return {title,
          [in](WarpmendPlugin& t) {
            writeHoledPair(t, [in](int32_t x, int32_t, int32_t z) { return in(x, z); });
            estimateWith("run_ap.fmr", "run_pa.fmr")(t);
          },
          "estimate",
          0,
          {box}};
}

// The box of holedPairCase for two or more columns.
std::string holedColumnsBox(int columns) {
  return "Error: " + std::to_string(columns) +
         " columns along the phase-encoding axis hold no finite value in one of @/run_ap.fmr, volume 0 and "
         "@/run_pa.fmr, volume 0 while the other has signal there (values above 100): the displacements "
         "beside them cannot be estimated without them. Nothing was written.";
}

// A row refusing the pair where `columns` columns of run `holed` end in NaN beside signal: the
// nearest finite value would carry the object to the column's end. The box opens with the count
// ("1 column", "8 columns") and takes the verb that agrees with it ("ends", "end"); the log names
// the first column (x, z) and its run first..last.
HostileCase endRunCase(const char* title, int holed, const std::string& columns, const std::string& verb,
                       std::array<int32_t, 4> first, std::function<bool(int32_t, int32_t, int32_t)> in) {
  const auto [x, z, from, to] = first;
  const int32_t beside = from == 0 ? to + 1 : from - 1;
  std::ostringstream value;
  value << demo::distortedVolume(smallPair(), holed == 0 ? 1 : -1).at(x, beside, z) + 200.0f;
  const std::string run = holed == 0 ? "@/run_ap.fmr, volume 0" : "@/run_pa.fmr, volume 0";
  return {title,
          [in, holed](WarpmendPlugin& t) {
            writeHoledPair(t, in, holed);
            estimateWith("run_ap.fmr", "run_pa.fmr")(t);
          },
          "estimate",
          0,
          {"Error: " + columns + " along the phase-encoding axis of " + run + " " + verb +
           " in two or more values that are not finite numbers next to signal (values above 100): the "
           "edge of the object there is not known. Nothing was written."},
          {run + ": the first such column is x = " + std::to_string(x) + " in slice " + std::to_string(z) +
           ", not finite from y = " + std::to_string(from) + " to " + std::to_string(to) + " beside " +
           value.str() + " at y = " + std::to_string(beside) +
           "; filled with that value, the object would reach the column's end."}};
}

// A row refusing a run with one value above what the estimate takes.
HostileCase largeValueCase(const char* title, float value, const std::string& printed) {
  return {
      title,
      [value](WarpmendPlugin& t) {
        writeScaledPair(t, 1.0f, value);
        estimateWith("run_ap.fmr", "run_pa.fmr")(t);
      },
      "estimate",
      0,
      {"Error: @/run_ap.fmr, volume 0 holds values as large as " + printed +
       ": the estimate takes values up to 1e+07 only, a cautious limit below the 4.6e+08 up to which its "
       "single-precision fit was measured to hold, so the runs are not compared (scale them down). Nothing "
       "was written."}};
}

// A run whose columns alternate near the single-precision limit so that their spline overshoots
// it between the nodes.
void writeOvershootingRun(WarpmendPlugin& t) {
  const demo::PairSpec spec = smallPair();
  const float pattern[] = {-1, 0, 0, -1, 1, -1, 1, -1, -1, 1, -1, 1, 0, 1, 1, 1};
  warpmend::Volume run(spec.dims);
  for (int32_t z = 0; z < run.nz(); ++z)
    for (int32_t y = 0; y < run.ny(); ++y)
      for (int32_t x = 0; x < run.nx(); ++x)
        run.at(x, y, z) = pattern[y % 16] * 3e38f;
  demo::writeRun(t.dir(), "edge", spec, {run}, true);
}

// The log line after the box of a map empty in effect, which gives its largest shift.
const std::regex kLargestShiftLine(
    R"(The largest displacement of the map is (\S+) voxels\. The estimators fit only where the smoothed runs )"
    R"(exceed 100 and compare the runs' values as they are: runs darker than that, or one run scaled against )"
    R"(the other, can give such a map\.)");

// A row refusing an estimate whose map has no shift of 0.0001 voxels or more although the runs
// differ: it would correct nothing. The log line after the box gives the map's largest shift: 0
// when `zero` is set, else above 0 and below 0.0001.
HostileCase emptyMapCase(const char* title, std::function<void(WarpmendPlugin&)> write,
                         EstimateOptions options, bool zero) {
  return {title,
          [write, options](WarpmendPlugin& t) {
            write(t);
            estimateWith("run_ap.fmr", "run_pa.fmr", options)(t);
          },
          "estimate",
          0,
          {"Error: The estimate found no displacement of 0.0001 voxels or more anywhere, although the runs "
           "differ: the map would correct nothing. Nothing was written."},
          {},
          [zero](WarpmendPlugin& t) {
            std::smatch found;
            const std::string line = t.logLines().back();
            ASSERT_TRUE(std::regex_match(line, found, kLargestShiftLine)) << line;
            const double shift = std::stod(found[1]);
            if (zero)
              EXPECT_EQ(shift, 0.0);
            else
              EXPECT_TRUE(shift > 0.0 && shift < 1e-4) << shift;
          }};
}

// The pair of dims with its bump of bumpHeight voxels, the runs scaled by their factors.
std::function<void(WarpmendPlugin&)> scaledRuns(warpmend::Dimensions dims, double bumpHeight, float apScale,
                                                float paScale) {
  return [=](WarpmendPlugin& t) {
    demo::PairSpec spec;
    spec.dims = dims;
    spec.bumpHeight = bumpHeight;
    writeScaledRuns(t, spec, apScale, paScale);
  };
}

// Estimates whose maps are empty in effect although the runs differ, on several grids and bumps:
// the first run scaled against the second on the fast path (the map's largest shift is the
// rounding of single precision, 1e-7 to 1e-5 voxels), and bright runs that the fast path of order
// 2 fits nowhere on this grid. Before, these gave "Done." and saved the maps. The second run
// scaled gives a map of zeros, refused before too.
std::vector<HostileCase> emptyMapCases() {
  return {
      emptyMapCase("the first run scaled by 1000, fast path", scaledRuns({12, 16, 8}, 2.5, 1000.0f, 1.0f),
                   fastWithOrder(0), false),
      emptyMapCase("the first run scaled by 10, 24 x 32 x 12 voxels, a bump of 0.1 voxels, fast path",
                   scaledRuns({24, 32, 12}, 0.1, 10.0f, 1.0f), fastWithOrder(0), false),
      emptyMapCase("the first run scaled by 2, 33 x 40 x 9 voxels, a bump of 0.01 voxels, fast path",
                   scaledRuns({33, 40, 9}, 0.01, 2.0f, 1.0f), fastWithOrder(0), false),
      emptyMapCase("the first run scaled by 1000, 16 x 256 x 4 voxels, fast path",
                   scaledRuns({16, 256, 4}, 0.05, 1000.0f, 1.0f), fastWithOrder(0), false),
      emptyMapCase("the second run scaled by 1000, fast path", scaledRuns({12, 16, 8}, 2.5, 1.0f, 1000.0f),
                   fastWithOrder(0), true),
      emptyMapCase("a sound pair of 40 x 48 x 20 voxels that the fast path of order 2 fits nowhere",
                   scaledRuns({40, 48, 20}, 2.5, 1.0f, 1.0f), fastWithOrder(2), false),
  };
}

// Rows with values that are not finite, or too large or too small for an estimate: no map that
// is empty or not finite is saved, and none is applied.
std::vector<HostileCase> nonFiniteCases() {
  const demo::PairSpec spec = smallPair();
  const EstimateOptions fast = fastWithOrder(0);
  const EstimateOptions multiLevel;
  return {
      {"a map holding a value that is not a finite number",
       [spec](WarpmendPlugin& t) {
         warpmend::Volume map(spec.dims, 0.5f);
         map[7] = std::numeric_limits<float>::quiet_NaN();
         warpmendtest::writeMap(t.file("nan.map"), map);
         t.setApply(t.file("nan.map"), t.file("run_ap.fmr"));
       },
       "apply",
       0,
       {"Error: @/nan.map: 1 value is not a finite number, so the map cannot be applied. Nothing was "
        "written."}},
      {"a run with a value near the single-precision limit",
       [fast](WarpmendPlugin& t) {
         writeScaledPair(t, 1.0f, 3e38f);
         estimateWith("run_ap.fmr", "run_pa.fmr", fast)(t);
       },
       "estimate",
       0,
       {"Error: @/run_ap.fmr, volume 0 holds values as large as 3e+38: their squares exceed the "
        "single-precision "
        "range, so the runs cannot be compared. Nothing was written."}},
      largeValueCase("a run with a value of 4.2e9", 4.2e9f, "4.2e+09"),
      largeValueCase("a run with a value of 2e7", 2e7f, "2e+07"),
      holedPairCase(
          "a first run without a finite value in half of every slice",
          [](int32_t x, int32_t) { return x < 6; }, holedColumnsBox(6 * 8)),
      holedPairCase(
          "a first run without a finite value in three columns",
          [](int32_t x, int32_t z) { return (x == 5 || x == 6) && (z == 3 || (z == 4 && x == 6)); },
          holedColumnsBox(3)),
      holedPairCase(
          "a first run without a finite value in one slice", [](int32_t, int32_t z) { return z == 4; },
          holedColumnsBox(12)),
      holedPairCase(
          "a first run without a finite value in one column",
          [](int32_t x, int32_t z) { return x == 4 && z == 2; },
          "Error: 1 column along the phase-encoding axis holds no finite value in one of @/run_ap.fmr, "
          "volume 0 and @/run_pa.fmr, volume 0 while the other has signal there (values above 100): "
          "the displacements beside it cannot be estimated without it. Nothing was written."),
      endRunCase("a first run not finite in the first half of a column in every slice", 0, "8 columns", "end",
                 {6, 0, 0, 7}, [](int32_t x, int32_t y, int32_t) { return x == 6 && y < 8; }),
      endRunCase("a first run whose column ends in four values that are not finite, in one slice", 0,
                 "1 column", "ends", {3, 5, 12, 15},
                 [](int32_t x, int32_t y, int32_t z) { return x == 3 && z == 5 && y >= 12; }),
      endRunCase("a second run whose columns begin with two values that are not finite", 1, "96 columns",
                 "end", {0, 0, 0, 1}, [](int32_t, int32_t y, int32_t) { return y < 2; }),
      {"a first run without any finite value",
       [](WarpmendPlugin& t) {
         writeHoledPair(t, [](int32_t, int32_t, int32_t) { return true; });
         estimateWith("run_ap.fmr", "run_pa.fmr")(t);
       },
       "estimate",
       0,
       {"Error: No column along the phase-encoding axis holds finite values in both @/run_ap.fmr, volume 0 "
        "and @/run_pa.fmr, volume 0, so nothing can be estimated. Nothing was written."}},
      emptyMapCase(
          "runs too dark for the fast estimate, one voxel not finite",
          [](WarpmendPlugin& t) { writeScaledPair(t, 0.01f, std::numeric_limits<float>::quiet_NaN()); }, fast,
          true),
      emptyMapCase(
          "runs too dark for the multi-level estimate",
          [](WarpmendPlugin& t) { writeScaledPair(t, 0.01f, 0.0f); }, multiLevel, true),
      {"a run whose correction exceeds the single-precision range",
       [](WarpmendPlugin& t) {
         writeGivenMap(t);
         writeOvershootingRun(t);
         t.setApply(t.file("given.map"), t.file("edge.fmr"));
       },
       "apply",
       0,
       {"Error: Correcting @/edge.fmr gives values beyond the single-precision range."},
       {"Nothing of @/edge_undist.fmr was written; the copies logged as saved before it stay."}},
  };
}

// A project, its data file or a map a pipe or a link to /dev/zero: refused at once with the
// reader's message and a log line saying why; the name stays what it was.
std::vector<HostileCase> endlessCases() {
  // The row of one kind: name made endless, then the task set up with its parameters.
  const auto row = [](const char* pipeTitle, const char* zeroTitle, const std::string& name,
                      std::function<void(WarpmendPlugin&)> parameters, const char* task,
                      const std::string& message, testsupport::Endless kind) {
    return HostileCase{
        kind == testsupport::Endless::Pipe ? pipeTitle : zeroTitle,
        [=](WarpmendPlugin& t) {
          std::filesystem::remove(t.file(name));
          ASSERT_TRUE(testsupport::makeEndless(t.file(name), kind));
          parameters(t);
        },
        task,
        0,
        {"Error: " + message + "@/" + name},
        {"'@/" + name + "' is not a regular file"},
        [=](WarpmendPlugin& t) { EXPECT_TRUE(testsupport::stillEndless(t.file(name), kind)); }};
  };
  std::vector<HostileCase> rows;
  for (const testsupport::Endless kind : testsupport::kEndlessKinds) {
    rows.push_back(row("a project that is a pipe", "a project that is a link to /dev/zero", "endless.fmr",
                       estimateWith("endless.fmr", "run_pa.fmr", fastWithOrder(0)), "estimate",
                       "Failed opening for reading: ", kind));
    rows.push_back(row("a project's data file that is a pipe",
                       "a project's data file that is a link to /dev/zero", "run_pa.stc",
                       estimateWith("run_ap.fmr", "run_pa.fmr", fastWithOrder(0)), "estimate",
                       "Failed opening STC for reading: ", kind));
    rows.push_back(row(
        "a map that is a pipe", "a map that is a link to /dev/zero", "endless.map",
        [](WarpmendPlugin& t) { t.setApply(t.file("endless.map"), t.file("run_ap.fmr")); }, "apply",
        "could not open file ", kind));
  }
  return rows;
}

TEST_F(WarpmendHostile, HostileInputsAreRefusedBeforeAnythingIsWritten) {
  for (const std::vector<HostileCase>& rows : {overwritingCases(), collisionCases(), inputCases(), setCases(),
                                               nonFiniteCases(), emptyMapCases(), endlessCases()})
    for (const HostileCase& c : rows)
      runCase(c);
}

} // namespace

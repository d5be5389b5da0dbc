// The Warpmend plug-in through the simulated host: initPlugin, the short tasks, and every way the
// long tasks fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostsim/views/fft.h"
#include "tests/warpmend/plugin_support.h"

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

  start();
  EXPECT_TRUE(init()); // a second initPlugin replaces the log stream
  control().setStringParameter("files", "");
  EXPECT_TRUE(task("check"));
  EXPECT_EQ(logLines(), (testsupport::Strings{"Check: OK"}));
  destroy();
  EXPECT_EQ(logLines().size(), 1u); // nothing was pending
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
}

// Every way the long tasks end early: one message box with the error, the busy cursor stopped,
// no "vdm" answer, no map and no corrected copy written.
TEST_F(WarpmendPlugin, FailuresEndWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(WarpmendPlugin&)> setUp; // after the pair is written and the run opened
    const char* task;
    std::function<std::string(WarpmendPlugin&)> message;
  };
  const auto estimateWith = [](const std::string& a, const std::string& b, EstimateOptions o = {}) {
    return [a, b, o](WarpmendPlugin& t) { t.setEstimate(t.file(a), t.file(b), o); };
  };
  EstimateOptions applied;
  applied.applyToInput = true;
  applied.fastAlgorithm = true;
  EstimateOptions second;
  second.volume1 = 1;
  EstimateOptions negative;
  negative.volume0 = -1;
  const std::vector<Case> cases = {
      {"no project", estimateWith("absent.fmr", "run_pa.fmr"), "estimate",
       [](WarpmendPlugin& t) { return "Error: Failed opening for reading: " + t.file("absent.fmr"); }},
      {"missing second run", estimateWith("run_ap.fmr", "absent_pa.fmr"), "estimate",
       [](WarpmendPlugin& t) { return "Error: Failed opening for reading: " + t.file("absent_pa.fmr"); }},
      {"second run of another size", estimateWith("run_ap.fmr", "other.fmr"), "estimate",
       [](WarpmendPlugin&) { return std::string("Error: All datasets must have the same dimensions!"); }},
      {"volume past the end", estimateWith("run_ap.fmr", "run_pa.fmr", second), "estimate",
       [](WarpmendPlugin& t) {
         return "Error: Cannot use volume 1 of file " + t.file("run_pa.fmr") + ", which has only 1 volumes.";
       }},
      {"negative volume", estimateWith("run_ap.fmr", "run_pa.fmr", negative), "estimate",
       [](WarpmendPlugin& t) {
         return "Error: Cannot use volume -1 of file " + t.file("run_ap.fmr") + ", which has only 1 volumes.";
       }},
      {"current run of another grid",
       [&](WarpmendPlugin& t) {
         t.apply({"fmr", "synthetic", "other.fmr", "12", "16", "5", "1", "float", "0"});
         estimateWith("run_ap.fmr", "run_pa.fmr")(t);
       },
       "estimate",
       [](WarpmendPlugin&) {
         return std::string("Error: assertion failure (distcor:62): dim.z == header.DimZ");
       }},
      {"no functional run current",
       [&](WarpmendPlugin& t) {
         t.apply({"dmr", "synthetic", "dwi.dmr", "12", "16", "8", "1"});
         estimateWith("run_ap.fmr", "run_pa.fmr")(t);
       },
       "estimate",
       [](WarpmendPlugin&) {
         return std::string("Error: assertion failure (distcor:61): slices != nullptr");
       }},
      {"failing FFT plan",
       [&](WarpmendPlugin& t) {
         t.apply({"fft", "fail-next", "plan"});
         estimateWith("run_ap.fmr", "run_pa.fmr")(t);
       },
       "estimate",
       [](WarpmendPlugin&) { return std::string("Error: The host could not create an FFT plan"); }},
      {"map file cannot be written",
       [&](WarpmendPlugin& t) {
         std::filesystem::create_directory(t.file("run_ap_vdm.map"));
         estimateWith("run_ap.fmr", "run_pa.fmr", applied)(t);
       },
       "estimate",
       [](WarpmendPlugin& t) { return "Error: Cannot Create file: " + t.file("run_ap_vdm.map"); }},
      {"corrected copy cannot be written",
       [&](WarpmendPlugin& t) {
         std::filesystem::create_directory(t.file("run_ap_undist.fmr"));
         t.setApply(t.file("given.map"), t.file("run_ap.fmr"));
       },
       "apply",
       [](WarpmendPlugin& t) { return "Error: Cannot Create file: " + t.file("run_ap_undist.fmr"); }},
      {"missing map", [&](WarpmendPlugin& t) { t.setApply(t.file("absent_vdm.map"), t.file("run_ap.fmr")); },
       "apply", [](WarpmendPlugin& t) { return "Error: could not open file " + t.file("absent_vdm.map"); }},
      {"map of another grid, not resized",
       [&](WarpmendPlugin& t) {
         t.setApply(t.file("small.map"), t.file("run_ap.fmr"));
         t.control().queueAnswer(Answer::ofYesNo(false));
       },
       "apply",
       [](WarpmendPlugin&) { return std::string("Error: All datasets must have the same dimensions!"); }},
  };

  const demo::PairSpec spec = smallPair();
  for (const Case& c : cases) {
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

} // namespace

// Whole Gradscrub runs through the simulated host (loaded as "SylvaneZL.exe"), each in a
// working directory of its own: the module with the library's artifact steps or the one whose steps
// find nothing, the dialogs and choices a run asks, and what a run left in the directory.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/gradscrub/source_files.h"
#include "tests/support/case_file.h"
#include "tests/support/plugin_fixture.h"

namespace gradscrub_test {

inline const std::string kNoArtifactModule =
    std::string(SYLVANE_BINARY_DIR) + "/tests/gradscrub/noop/Gradscrub.so";
inline const std::string kModule = testsupport::pluginPath("Gradscrub");
constexpr const char* kSuccess = "// EMEG artifacts > Operations successfully executed!";

// The files of the working directory whose names hold part.
inline testsupport::Strings filesHolding(const std::string& dir, const std::string& part) {
  testsupport::Strings found;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.find(part) != std::string::npos)
        found.push_back(name);
    }
    closedir(d);
  }
  return found;
}

// Everything in the working directory, name and bytes.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> snapshot(const std::string& dir) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const std::string& name : filesHolding(dir, ""))
    if (name != "." && name != "..")
      files.emplace_back(name, readBytes(dir + "/" + name));
  std::sort(files.begin(), files.end());
  return files;
}

class RunFixture : public ::testing::Test {
protected:
  void TearDown() override {
    if (loaded_) {
      EXPECT_TRUE(testsupport::hostContractKept(control()));
    }
  }

  void load(const std::string& module, const std::string& variant = "full") {
    std::string error;
    ASSERT_TRUE(session_.load(module, hostsim::builtHostPath("SylvaneZL.exe", variant), error)) << error;
    loaded_ = true;
    control().setVersion(2, 1, 0);
  }

  hostsim::HostControl& control() { return session_.control(); }
  std::string dir() const { return workDir_.path(); }
  std::string at(const std::string& name) const { return dir() + "/" + name; }

  void copyFixture(const std::string& fixture, const std::string& name) {
    writeBytes(at(name), readBytes(testsupport::fixturePath(fixture)));
  }

  // The file dialogs (a CCD, else a PRT and a CTC; empty = cancel), the choice and volume-wise
  // answer.
  void answerDialogs(const std::string& ccd, const std::string& prt, const std::string& ctc) {
    control().queueAnswer(ccd.empty() ? hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile)
                                      : hostsim::Answer::ofOpenFile(ccd));
    if (!ccd.empty())
      return;
    control().queueAnswer(prt.empty() ? hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile)
                                      : hostsim::Answer::ofOpenFile(prt));
    control().queueAnswer(ctc.empty() ? hostsim::Answer::cancelOf(hostsim::AnswerKind::OpenFile)
                                      : hostsim::Answer::ofOpenFile(ctc));
  }
  void answerChoice(int choice, bool volumeWise) {
    control().queueAnswer(hostsim::Answer::ofInteger(choice));
    control().queueAnswer(hostsim::Answer::ofYesNo(volumeWise));
  }

  bool execute() {
    const bool result = session_.object().execute();
    control().endCall("execute");
    return result;
  }

  void expectGolden(const std::string& written, const std::string& fixture) {
    EXPECT_EQ(readBytes(at(written)), readBytes(testsupport::fixturePath(fixture)))
        << written << " vs " << fixture;
  }

  hostsim::ScopedTempWorkDir workDir_;
  hostsim::PluginSession session_;
  bool loaded_ = false;
};

// A recording with its protocol, converted by the module whose artifact steps find nothing: outputs
// "rec_GRA.ctc", "rec_GRA.ccd" and "rec_GRA.prt".
class ConversionFixture : public RunFixture {
protected:
  // Two float32 channels of 1000 samples at rate, interleaved, as "rec.ctc" with its protocol, the
  // fixture given, as "rec.prt".
  void writeSource(float rate, float slope, const std::string& protocol) {
    std::vector<uint8_t> bytes = ctcHeader(1, 2, 2, 1000, rate);
    for (int k = 0; k < 2000; ++k) {
      const float value = slope * static_cast<float>(k % 97);
      const auto* item = reinterpret_cast<const uint8_t*>(&value);
      bytes.insert(bytes.end(), item, item + sizeof value);
    }
    writeBytes(at("rec.ctc"), bytes);
    copyFixture(protocol, "rec.prt");
  }

  bool convert() {
    answerDialogs("", "rec.prt", "rec.ctc");
    answerChoice(1, false);
    return execute();
  }
};

} // namespace gradscrub_test

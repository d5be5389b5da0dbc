// The plug-in's log stream: one host call per flush, holding what was written since the flush
// before; pending text reaches the host when the stream goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/host_api.h"
#include "plugins/warpmend/logstream.h"

namespace {

std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}

void recordLog(const char* text) {
  calls().push_back(text);
}

class LogStream : public ::testing::Test {
protected:
  void SetUp() override {
    calls().clear();
    kept_ = frame::hostApi.zlLogText;
    frame::hostApi.zlLogText = recordLog;
  }
  void TearDown() override { frame::hostApi.zlLogText = kept_; }

private:
  void (*kept_)(const char*) = nullptr;
};

TEST_F(LogStream, EveryFlushSendsWhatWasWrittenSinceTheLastInOneCall) {
  warpmend::SYZLLog log;
  log << "SSD: " << 16798.2345 << '\n' << "second line";
  EXPECT_TRUE(calls().empty());
  log.flush();
  log << "Done." << std::flush;
  log.flush(); // nothing pending: one call with empty text
  EXPECT_EQ(calls(), (std::vector<std::string>{"SSD: 16798.2\nsecond line", "Done.", ""}));
}

TEST_F(LogStream, PendingTextReachesTheHostWhenTheStreamGoes) {
  auto log = std::make_unique<warpmend::SYZLLog>();
  *log << "written without a flush";
  // A later binding does not change the function the stream was made with.
  frame::hostApi.zlLogText = nullptr;
  log.reset();
  EXPECT_EQ(calls(), (std::vector<std::string>{"written without a flush"}));
}

} // namespace

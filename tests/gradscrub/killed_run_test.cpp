// Gradscrub conversions killed part-way through their saves: the earlier recording, CCD and
// protocols, committed as one set, stay reachable after the kill and after the runs that follow it.
#include <string>
#include <vector>

#include "tests/gradscrub/run_fixture.h"
#include "tests/gradscrub/source_files.h"
#include "tests/support/killed_run.h"

namespace {

using gradscrub_test::writeBytes;

class GradscrubKilled : public gradscrub_test::RunFixture {
protected:
  // Two float32 channels of 1000 samples at rate, interleaved, as "rec.ctc" with its protocol, the
  // fixture given, as "rec.prt"; then the conversion with the artifact steps that find nothing.
  void writeSource(float rate, float slope, const std::string& protocol) {
    std::vector<uint8_t> bytes = gradscrub_test::ctcHeader(1, 2, 2, 1000, rate);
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

TEST_F(GradscrubKilled, TheEarlierRecordingCcdAndProtocolsStayReachable) {
  load(gradscrub_test::kNoArtifactModule);
  writeSource(1000.0f, 0.5f, "usec.prt");
  ASSERT_TRUE(convert());
  // Other samples at another rate, another protocol.
  writeSource(500.0f, 0.25f, "msec.prt");
  testsupport::expectKilledRunsLoseNoEarlierFile(dir(), {"rec_GRA.ctc", "rec_GRA.ccd", "rec_GRA.prt"},
                                                 [&] { return convert(); });
}

} // namespace

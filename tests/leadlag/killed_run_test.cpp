// Leadlag runs killed part-way through their saves: a VOI's earlier maps, which the host writes in
// place of the ".gcm" long before the set commits, and its ".log" stay reachable after the kill and
// after the runs that follow it.
#include <fstream>
#include <string>
#include <vector>

#include "formats/vtc.h"
#include "granger/demo/synthetic.h"
#include "tests/support/killed_run.h"
#include "tests/support/plugin_fixture.h"

namespace {

using hostsim::Answer;
using hostsim::AnswerKind;

// The plug-in with the engine's clock fixed, so that a run's maps are the same every time.
class LeadlagKilled : public testsupport::PluginTest {
protected:
  LeadlagKilled() : PluginTest("LeadlagSeeded") {}

  // VOI "Seed", one condition over volumes 1 to last of the scene's VTC, saved as "out_Seed".
  bool run(const std::string& vtc, int last) {
    for (const Answer& a :
         {Answer::ofInteger(1), Answer::ofInteger(0), Answer::ofInteger(1), Answer::ofText("A"),
          Answer::ofOpenFile(vtc), Answer::ofInteger(1), Answer::ofInteger(last),
          Answer::cancelOf(AnswerKind::OpenFile), Answer::ofText(""), Answer::ofSaveFile(dir() + "/out")})
      control().queueAnswer(a);
    const bool result = session().object().execute();
    control().endCall("execute");
    return result;
  }
};

TEST_F(LeadlagKilled, TheEarlierMapsAndLogStayReachable) {
  load();
  std::ofstream(dir() + "/Leadlag.ini") << "NumSurrogateSimulations= 20\n";
  const granger_demo::SceneSpec spec;
  const std::string vtc = dir() + "/scene.vtc";
  std::string error;
  ASSERT_TRUE(formats::writeVtc(vtc, granger_demo::makeSceneVtc(spec), error)) << error;
  apply({"vmr", "synthetic", "anatomy.vmr", "64", "64", "64"});
  apply({"vtc", "link", vtc});
  testsupport::Strings region = {"vois", "region", "Seed"};
  for (const int32_t c : granger_demo::blockCoordinates(spec, spec.seedRegion))
    region.push_back(std::to_string(c));
  apply(region);
  ASSERT_TRUE(init());
  ASSERT_TRUE(run(vtc, 60));
  testsupport::expectKilledRunsLoseNoEarlierFile(dir(), {"out_Seed.gcm", "out_Seed.log"},
                                                 [&] { return run(vtc, 100); });
}

} // namespace

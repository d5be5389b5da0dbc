// Scene files: splitting lines into words and the host's core directives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hostsim/runner/runner.h"
#include "tests/support/plugin_fixture.h"

namespace {

using Words = std::vector<std::string>;

// Each case must split without error into exactly the listed words: runs of spaces separate words,
// double quotes keep spaces and a # inside one word, a # outside quotes ends the line, a quoted ""
// gives one empty word, and a blank or comment-only line gives no words. The map has one entry, so
// only ${DIR} expands, to /data.
TEST(SplitSceneLine, HandlesQuotesEscapesCommentsAndVariables) {
  const std::map<std::string, std::string> variables = {{"DIR", "/data"}};
  struct Case {
    const char* line;
    Words words;
  };
  // The third case in scene text reads say \"hi\"\n inside quotes; the splitter turns
  // backslash-quote into a quote and backslash-n into a newline, giving the word say "hi" followed
  // by a newline character.
  const Case cases[] = {
      {"param int N 3", {"param", "int", "N", "3"}},
      {"  answer   text  \"two words\"  ", {"answer", "text", "two words"}},
      {"answer text \"say \\\"hi\\\"\\n\"", {"answer", "text", "say \"hi\"\n"}},
      {"# a comment line", {}},
      {"command Run # trailing comment", {"command", "Run"}},
      {"answer text \"#not a comment\"", {"answer", "text", "#not a comment"}},
      {"answer open ${DIR}/in.ctc", {"answer", "open", "/data/in.ctc"}},
      {"param string Empty \"\"", {"param", "string", "Empty", ""}},
      {"", {}},
  };
  // Words and error are fresh for each case, so no word left over from an earlier line can make a
  // later comparison pass or fail.
  for (const Case& c : cases) {
    Words words;
    std::string error;
    EXPECT_TRUE(hostsim::splitSceneLine(c.line, variables, words, error)) << c.line << ": " << error;
    EXPECT_EQ(words, c.words) << c.line;
  }
  // Each of the three lines fails: an unclosed quote, a variable missing from the map, and a ${
  // with no closing brace. Only the return value is checked here, not the words or the reason.
  Words words;
  std::string error;
  EXPECT_FALSE(hostsim::splitSceneLine("answer text \"open", variables, words, error));
  EXPECT_FALSE(hostsim::splitSceneLine("answer open ${NOPE}/x", variables, words, error));
  EXPECT_FALSE(hostsim::splitSceneLine("answer open ${DIR", variables, words, error));
}

// Comment and blank lines are dropped and the host line fills hostModule and hostVariant instead
// of joining lines. The one kept line remembers its place in the text: the comment is 1, host 2,
// blank 3, so command Go is 4.
TEST(ParseScene, TakesTheHostLineAndKeepsLineNumbers) {
  hostsim::Scene scene;
  std::string error;
  ASSERT_TRUE(hostsim::parseScene("# demo\nhost SylvaneZL.exe no-plotbars\n\ncommand Go\n", {}, scene, error))
      << error;
  EXPECT_EQ(scene.hostModule, "SylvaneZL.exe");
  EXPECT_EQ(scene.hostVariant, "no-plotbars");
  ASSERT_EQ(scene.lines.size(), 1u);
  EXPECT_EQ(scene.lines[0].number, 4);
  EXPECT_EQ(scene.lines[0].words, (Words{"command", "Go"}));
  // Errors from parseScene carry a "line N: " prefix ahead of the directive's own usage text.
  EXPECT_FALSE(hostsim::parseScene("host\n", {}, scene, error));
  EXPECT_EQ(error, "line 1: usage: host <module> [variant]");
}

// The reason text is discarded, so these tests see only whether a directive was accepted.
class SceneDirectives : public testsupport::HostTest {
protected:
  bool apply(const Words& words) {
    std::string error;
    return control().applySceneDirective(words, error);
  }
};

// Each directive is read back through the plug-in side of the host.
TEST_F(SceneDirectives, CoreDirectivesSetTheHostUp) {
  EXPECT_TRUE(apply({"version", "2.6.1"}));
  EXPECT_TRUE(apply({"plugins-path", "/p"}));
  EXPECT_TRUE(apply({"param", "string", "Command", "Run"}));
  EXPECT_TRUE(apply({"param", "int", "N", "-4"}));
  EXPECT_TRUE(apply({"param", "float", "Alpha", "0.25"}));
  EXPECT_TRUE(apply({"preset", "int", "0", "3"}));
  EXPECT_TRUE(apply({"preset", "float", "1", "1.5"}));
  // The three answers are queued in the same order as the prompts below, which consume them: int,
  // then yes/no, then text.
  EXPECT_TRUE(apply({"answer", "int", "cancel"}));
  EXPECT_TRUE(apply({"answer", "yesno", "no"}));
  EXPECT_TRUE(apply({"answer", "text", "hello"}));

  int major = 0, minor = 0, revision = 0;
  api().zlGetVersionOfSylvaneZL(&major, &minor, &revision);
  // Version 2.6.1 packs as 2 * 10000 + 6 * 100 + 1 = 20601.
  EXPECT_EQ(major * 10000 + minor * 100 + revision, 20601);
  EXPECT_EQ(control().stringParameter("Command"), std::optional<std::string>("Run"));
  EXPECT_EQ(control().intParameter("N"), std::optional<int>(-4));
  EXPECT_EQ(control().floatParameter("Alpha"), std::optional<float>(0.25f));
  EXPECT_EQ(api().zlGetDlgIntegerParameter(0), 3);
  EXPECT_EQ(api().zlGetDlgFloatParameter(1), 1.5f);
  // The queued int cancel comes back as 0, one below the prompt's minimum of 1, and a "no" answer
  // comes back as 0.
  EXPECT_EQ(api().zlGetIntegerInput("n", 1, 1, 5), 0);
  EXPECT_EQ(api().zlYesNoMessageBox("ok?"), 0);
  char text[256] = {};
  EXPECT_EQ(api().zlGetTextInput("t", "", text), 1);
  EXPECT_STREQ(text, "hello");
  // Every queued answer was consumed, so no unused-answer violation is expected.
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

// Each line is malformed in one way: a version without exactly three integer parts, an int value
// of 3.5, an unknown type, a missing value, a non-numeric preset index, an int answer that is
// neither a number nor cancel, a yes/no answer of maybe, an unknown answer kind, and an unknown
// verb.
TEST_F(SceneDirectives, BadLinesAreRefusedWithAReason) {
  const Words bad[] = {
      {"version", "2.6"},
      {"version", "2.x.0"},
      {"version", "2.6.0.1"},
      {"param", "int", "N", "3.5"},
      {"param", "bool", "N", "1"},
      {"param", "int", "N"},
      {"preset", "int", "x", "1"},
      {"answer", "int", "many"},
      {"answer", "yesno", "maybe"},
      {"answer", "colour", "red"},
      {"nonsense"},
  };
  for (const Words& words : bad) {
    std::string error;
    EXPECT_FALSE(control().applySceneDirective(words, error)) << words[0];
    EXPECT_FALSE(error.empty()) << words[0];
  }
  // None of the refused answer lines may have left anything in the queue.
  EXPECT_EQ(control().answersLeft(), 0);
}

// The verbs of a fixed word count: another count is refused with the verb's usage before the verb
// looks for a document or a file.
TEST_F(SceneDirectives, FixedCountVerbsRefuseAnotherCountWithTheirUsage) {
  // Each row is one word too few or too many; for example, dmr synthetic gets four values where
  // the usage names five. The reason must equal the usage exactly, without the line prefix that
  // parseScene adds.
  const std::pair<Words, const char*> rows[] = {
      {{"design-matrix", "load"}, "usage: design-matrix load <path>"},
      {{"design-matrix", "save", "a", "b"}, "usage: design-matrix save <path>"},
      {{"design-matrix", "clear", "now"}, "usage: design-matrix clear"},
      {{"protocol", "load"}, "usage: protocol load <path>"},
      {{"protocol", "save", "a", "b"}, "usage: protocol save <path>"},
      {{"protocol", "clear", "now"}, "usage: protocol clear"},
      {{"vois", "load"}, "usage: vois load <path>"},
      {{"pois", "save", "a", "b"}, "usage: pois save <path>"},
      {{"smps", "load"}, "usage: smps load <path>"},
      {{"vmp", "add"}, "usage: vmp add <path>"},
      {{"vmp", "refuse-next", "now"}, "usage: vmp refuse-next"},
      {{"fmr", "open"}, "usage: fmr open <path>"},
      {{"fmr", "maps", "a", "b"}, "usage: fmr maps <path>"},
      {{"fmr", "save-maps"}, "usage: fmr save-maps <path>"},
      {{"glm", "load"}, "usage: glm load <path>"},
      {{"mask", "load", "a", "b"}, "usage: mask load <path>"},
      {{"vmr", "open"}, "usage: vmr open <path>"},
      {{"vtc", "link"}, "usage: vtc link <path>"},
      {{"vtc", "refuse-next-link", "now"}, "usage: vtc refuse-next-link"},
      {{"multi-vtc", "add"}, "usage: multi-vtc add <path>"},
      {{"dmr", "synthetic", "d", "2", "2", "2"},
       "usage: dmr synthetic <name> <dimX> <dimY> <slices> <volumes>"},
  };
  for (const auto& [words, usage] : rows) {
    std::string error;
    EXPECT_FALSE(control().applySceneDirective(words, error)) << usage;
    EXPECT_EQ(error, usage);
  }
}

} // namespace

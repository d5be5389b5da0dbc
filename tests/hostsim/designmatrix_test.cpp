// The design matrix of the simulated host: SDM files load and zlGetPredictor returns their
// columns (null past the last); scenes build predictors from protocol conditions and response
// convolutions, checked against scipy (fixtures/make_responses.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_file.h"
#include "tests/support/plugin_fixture.h"

namespace {

using Floats = std::vector<float>;
using testsupport::Words;

// Paths into the formats tests' fixture directory, reached from the hostsim test data directory.
std::string formatsFixture(const std::string& name) {
  return std::string(SYLVANE_TEST_DATA_DIR) + "/../formats/fixtures/" + name;
}

// Lines "<kind> <shape> <values...>" of fixtures/responses.txt, keyed "<kind> <shape>".
std::map<std::string, std::vector<double>> responses() {
  // Lines with fewer than two words are skipped. A later line with the same "<kind> <shape>" key
  // replaces an earlier one.
  std::map<std::string, std::vector<double>> table;
  for (const Words& line : testsupport::CaseFile("responses.txt").lines()) {
    if (line.size() >= 2) {
      table[line[0] + " " + line[1]] = testsupport::numbers(line, 2);
    }
  }
  return table;
}

// scene applies one directive through the host's control side, and predictor copies a column out
// through the plug-in API.
class DesignMatrix : public testsupport::HostTest {
protected:
  void scene(const Words& words) {
    std::string error;
    // An ASSERT here ends only this helper, so a refused directive is reported and the calling
    // test continues.
    ASSERT_TRUE(control().applySceneDirective(words, error)) << error;
  }

  Floats predictor(int index, int length) {
    // zlGetPredictor returns a bare pointer with no size, so the caller must pass a length no
    // longer than the column. A null column becomes an empty vector.
    const float* values = api().zlGetPredictor(index);
    return values == nullptr ? Floats{} : Floats(values, values + length);
  }
};

TEST_F(DesignMatrix, LoadsAnSdmAndReturnsItsColumnsThenNull) {
  ASSERT_NE(api().zlLoadSingleStudyGLMDesignMatrix(formatsFixture("design.sdm").c_str()), 0);
  // The fixture's rows: value (r, k) = ((7r + 3k) mod 11) / 8 - 0.5, exact in binary.
  for (int k = 0; k < 3; ++k) {
    const float* column = api().zlGetPredictor(k);
    ASSERT_NE(column, nullptr) << "predictor " << k;
    for (int r = 0; r < 5; ++r) {
      // Example: row 2, predictor 1 gives (14 + 3) mod 11 = 6, and 6 × 0.125 − 0.5 = 0.25.
      // Multiples of 1/8 are exact, hence EXPECT_EQ rather than a tolerance.
      EXPECT_EQ(column[r], ((r * 7 + k * 3) % 11) * 0.125f - 0.5f)
          << "exact, row " << r << " predictor " << k;
    }
  }
  // Index 3 is one past the three columns. It returns null, and the empty violation list checked
  // next shows that this is not a breach.
  EXPECT_EQ(api().zlGetPredictor(3), nullptr);
  EXPECT_EQ(control().designMatrix().names, (Words{"Rest", "Stim A", "Constant"}));
  EXPECT_TRUE(control().violations().empty()) << violationText();
  // A negative index also returns null, but unlike the index past the end it counts as one
  // contract violation.
  EXPECT_EQ(api().zlGetPredictor(-1), nullptr);
  EXPECT_EQ(control().violations().size(), 1u);
}

TEST_F(DesignMatrix, AFailedLoadKeepsTheMatrixAndClearEmptiesIt) {
  ASSERT_NE(api().zlLoadSingleStudyGLMDesignMatrix(formatsFixture("design.sdm").c_str()), 0);
  // A protocol file is not a design matrix, so both this load and the missing file fail. Each
  // leaves a record, and the earlier matrix stays loaded.
  EXPECT_EQ(api().zlLoadSingleStudyGLMDesignMatrix(formatsFixture("volumes.prt").c_str()), 0);
  EXPECT_EQ(api().zlLoadSingleStudyGLMDesignMatrix("missing.sdm"), 0);
  EXPECT_EQ(control().records("design matrix").size(), 2u);
  EXPECT_NE(api().zlGetPredictor(2), nullptr);
  api().zlClearDesignMatrix();
  EXPECT_EQ(api().zlGetPredictor(0), nullptr);
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(DesignMatrix, LoadsOnlyAMatrixWithOnePointPerVolumeOfTheCurrentRun) {
  const std::string design = formatsFixture("design.sdm"); // five data points
  struct Case {
    const char* title;
    Words document;
    bool loads;
  };
  // The design has five data points. It loads when no document is current or the current document
  // is a volume without a VTC. It is refused when the current run has four or six volumes, and the
  // fmr words carry that volume count as their seventh word.
  const Case cases[] = {
      {"no document", {}, true},
      {"run of five volumes", {"fmr", "synthetic", "run.fmr", "2", "2", "1", "5", "float", "1"}, true},
      {"run of four volumes", {"fmr", "synthetic", "run.fmr", "2", "2", "1", "4", "float", "1"}, false},
      {"run of six volumes", {"fmr", "synthetic", "run.fmr", "2", "2", "1", "6", "float", "1"}, false},
      {"volume without a VTC", {"vmr", "synthetic", "anatomy.vmr", "8", "8", "8"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // reset clears the previous case's documents and matrix, so each case starts empty.
    control().reset();
    if (!c.document.empty())
      scene(c.document);
    EXPECT_EQ(api().zlLoadSingleStudyGLMDesignMatrix(design.c_str()) != 0, c.loads);
    EXPECT_EQ(api().zlGetPredictor(0) != nullptr, c.loads) << "a refused load links nothing";
    const Words reasons = control().records("design matrix");
    // A refused load leaves exactly one record, and its text sets the five points against the
    // run's count.
    ASSERT_EQ(reasons.size(), c.loads ? 0u : 1u);
    if (!c.loads) {
      EXPECT_NE(reasons[0].find("5 data points, the run has"), std::string::npos) << reasons[0];
    }
    EXPECT_TRUE(control().violations().empty()) << violationText();
  }
}

TEST_F(DesignMatrix, BuildsPredictorsFromConditionsAndSavesThemAsSdm) {
  scene({"protocol", "new", "volumes"});
  scene({"protocol", "condition", "Task"});
  scene({"protocol", "interval", "Task", "3", "4"});
  // With eight data points, volumes 7..9 cover only indices 6 and 7.
  scene({"protocol", "interval", "Task", "7", "9"}); // past the last point: cut
  scene({"design-matrix", "predictor", "Task", "9", "9", "9", "9", "9", "9", "9", "9"});
  scene({"design-matrix", "predictor", "Constant", "1", "1", "1", "1", "1", "1", "1", "1"});
  // from-condition replaces Task's nines with 2 wherever a Task interval covers the point. The
  // intervals count volumes from 1, so 3..4 and 7..9 give indices 2, 3, 6 and 7.
  scene({"design-matrix", "from-condition", "Task", "Task", "2"});
  EXPECT_EQ(predictor(0, 8), (Floats{0, 0, 2, 2, 0, 0, 2, 2}));

  scene({"protocol", "new", "msec"});
  scene({"protocol", "condition", "Late"});
  scene({"protocol", "interval", "Late", "10000", "14000"});
  // In msec, point i sits at i × 2000 ms, so the interval 10000..14000 covers points 5, 6 and 7,
  // with both ends included.
  scene({"design-matrix", "from-condition", "Constant", "Late", "1", "2000"}); // points at 10, 12, 14 s
  EXPECT_EQ(predictor(1, 8), (Floats{0, 0, 0, 0, 0, 1, 1, 1}));

  // Saving, clearing and reloading shows that the built columns and names survive the SDM round
  // trip.
  scene({"design-matrix", "save", "built.sdm"});
  scene({"design-matrix", "clear"});
  ASSERT_NE(api().zlLoadSingleStudyGLMDesignMatrix("built.sdm"), 0);
  EXPECT_EQ(predictor(0, 8), (Floats{0, 0, 2, 2, 0, 0, 2, 2}));
  EXPECT_EQ(control().designMatrix().names, (Words{"Task", "Constant"}));
  EXPECT_EQ(api().zlGetPredictor(2), nullptr);

  // Each directive must be refused. They give one value for eight points, reuse the name Task that
  // the reloaded matrix already holds, name an unknown condition, use a msec condition with no TR,
  // ask for an unknown response shape and load an unreadable file.
  for (const Words& bad :
       {Words{"design-matrix", "predictor", "Short", "1"},
        Words{"design-matrix", "predictor", "Task", "1", "1", "1", "1", "1", "1", "1", "1"},
        Words{"design-matrix", "from-condition", "Task", "Nope"},
        Words{"design-matrix", "from-condition", "Task", "Late"}, // msec without a TR
        Words{"design-matrix", "response", "Task", "cosine", "2000"},
        Words{"design-matrix", "load", "missing.sdm"}}) {
    std::string error;
    EXPECT_FALSE(control().applySceneDirective(bad, error)) << bad[2];
  }
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(DesignMatrix, ConvolvesWithTheResponsesAsScipyDoes) {
  const std::map<std::string, std::vector<double>> expected = responses();
  for (const char* shape : {"two-gamma", "boynton"}) {
    control().reset();
    // Box is 1 at points 2..5 and Impulse is 1 at point 0, over 20 points each. Convolving the
    // impulse must reproduce the kernel itself.
    Words boxcar = {"design-matrix", "predictor", "Box"};
    Words impulse = {"design-matrix", "predictor", "Impulse"};
    for (int t = 0; t < 20; ++t) {
      boxcar.push_back(t >= 2 && t <= 5 ? "1" : "0");
      impulse.push_back(t == 0 ? "1" : "0");
    }
    scene(boxcar);
    scene(impulse);
    scene({"design-matrix", "response", "Box", shape, "2000"});
    scene({"design-matrix", "response", "Impulse", shape, "2000"});
    const std::vector<double>& kernel = expected.at(std::string("kernel ") + shape);
    const std::vector<double>& convolved = expected.at(std::string("boxcar ") + shape);
    // The reference kernel has 16 samples, so response points 16..19 are compared against zero.
    ASSERT_EQ(kernel.size(), 16u);
    ASSERT_EQ(convolved.size(), 20u);
    const Floats box = predictor(0, 20);
    const Floats response = predictor(1, 20);
    for (std::size_t t = 0; t < 20; ++t) {
      const double kernelValue = t < kernel.size() ? kernel[t] : 0.0;
      EXPECT_NEAR(response[t], kernelValue, 1e-6)
          << std::setprecision(17) << "absolute, " << shape << " t=" << t;
      // The convolved boxcar is checked against scipy with an absolute tolerance of 4e-6, four
      // times the tolerance used for the kernel.
      EXPECT_NEAR(box[t], convolved[t], 4e-6) << std::setprecision(17) << "absolute, " << shape << " t=" << t;
    }
  }
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

} // namespace

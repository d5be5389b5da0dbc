// The study of fixtures/ (made by fixtures/make_fixtures.py) as the Cohortlag suites open it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "plugins/cohortlag/demo/subjects.h"
#include "tests/support/plugin_fixture.h"

namespace cohortlag_test {

// The subjects' folders s01 to s04 copied into dir, an anatomical volume with the VOI "V1" saved as
// "regions.voi", and the first subject's run written and linked; apply applies a scene directive.
inline void openFixtureStudy(const std::string& dir,
                             const std::function<void(const testsupport::Strings&)>& apply) {
  for (const char* folder : {"s01", "s02", "s03", "s04"})
    std::filesystem::copy(std::string(SYLVANE_TEST_DATA_DIR) + "/fixtures/" + folder, dir + "/" + folder,
                          std::filesystem::copy_options::recursive);
  apply({"vmr", "synthetic", dir + "/anatomy.vmr", "64", "64", "64"});
  apply({"vois", "region", "V1", "3", "3", "3"});
  apply({"vois", "save", dir + "/regions.voi"});
  std::string error;
  ASSERT_TRUE(cohortlag_demo::writeSubjectFiles(dir + "/s01", 11, error)) << error;
  apply({"vtc", "link", dir + "/s01/run1.vtc"});
}

} // namespace cohortlag_test

// Cohortlag's file names: the folder of a path, the per-subject name that "RunGCM" writes and
// "PrepareForANCOVA" rebuilds, and the group file names.
#include <gtest/gtest.h>

#include <string>

#include "plugins/cohortlag/naming.h"

namespace {

using namespace cohortlag;

TEST(CohortlagNaming, FolderOfPathKeepsEverythingUpToTheLastSlash) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/data/s01/anat.vmr", "/data/s01/"}, {"anat.vmr", ""}, {"/", "/"}, {"", ""}, {"a/b/", "a/b/"}};
  for (const auto& c : cases)
    EXPECT_EQ(folderOfPath(c.path), c.folder) << c.path;
}

TEST(CohortlagNaming, MethodOneNamesRunConditionsEveryOtherMethodConditions) {
  EXPECT_EQ(subjectMapFile("/d/s01/", "S01", 1, "Task", "V1"), "/d/s01/S01_RUNCOND-Task_VOI-V1.gcm");
  for (const int method : {0, 2, 7, -1})
    EXPECT_EQ(subjectMapFile("/d/s01/", "S01", method, "Task", "V1"), "/d/s01/S01_COND-Task_VOI-V1.gcm")
        << method;
  EXPECT_EQ(subjectResultBase("/d/", subjectOutputPrefix("S01", 1, "Task"), "V1"),
            "/d/S01_RUNCOND-Task_VOI-V1");
}

TEST(CohortlagNaming, GroupFilesCarryKindCountConditionAndVoi) {
  EXPECT_EQ(groupFileName("/data/", "INST", 3, 1, "Task", "V1"), "/data/RFX-INST_N3_RUNCOND-Task_VOI-V1.vmp");
  EXPECT_EQ(groupFileName("/data/", "dGCM", 3, 1, "Task", "V1"), "/data/RFX-dGCM_N3_RUNCOND-Task_VOI-V1.vmp");
  EXPECT_EQ(groupFileName("", "INST", 12, 2, "Task", "V1"), "RFX-INST_N12_COND-Task_VOI-V1.vmp");
}

TEST(CohortlagNaming, OnlyIdsConditionsAndVoisAreMadeSafe) {
  // The folders stay as chosen; names cannot lead out of them.
  EXPECT_EQ(subjectMapFile("/my data/../s01/", "../S01", 1, "a/b", "V..1"),
            "/my data/../s01/___S01_RUNCOND-a_b_VOI-V__1.gcm");
  EXPECT_EQ(groupFileName("/x/../y/", "INST", 2, 2, "c:d", "v/w"),
            "/x/../y/RFX-INST_N2_COND-c_d_VOI-v_w.vmp");
}

} // namespace

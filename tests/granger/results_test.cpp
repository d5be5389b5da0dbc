// The host's save of a Granger map set judged by what the saved file holds, through the simulated
// host bound in-process as a plug-in binds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "frame/records.h"
#include "granger/results.h"
#include "tests/support/plugin_fixture.h"

namespace {

class GrangerSaves : public testsupport::HostTest {
protected:
  // An anatomical volume holding two maps of 4 x 3 x 2 voxels with one parameter, every value and
  // threshold its own.
  void openMaps() {
    std::string error;
    ASSERT_TRUE(control().applySceneDirective({"vmr", "synthetic", "anat.vmr", "64", "64", "64"}, error))
        << error;
    NRVMPs_Header set{};
    set.XEnd = 12;
    set.YEnd = 9;
    set.ZEnd = 6;
    set.Resolution = 3;
    ASSERT_EQ(api().zlCreateNRVMPsForCurrentVMR(2, 0, 1, &set), 1);
    for (int k = 0; k < 2; ++k) {
      NRVMP_Map map{};
      float* values = api().zlGetNRVMPOfCurrentVMR(k, &map);
      ASSERT_NE(values, nullptr);
      for (int i = 0; i < 24; ++i)
        values[i] = static_cast<float>(100 * k + i) + 0.25f;
      map.ThresholdMin = 1.5f + static_cast<float>(k);
      map.ThresholdMax = 3.0f * map.ThresholdMin;
      map.ParameterValues[0] = map.ThresholdMin;
      api().zlSetNRVMPParametersOfCurrentVMR(k, &map);
    }
  }

  std::string path(const char* name) const { return workDir_.path() + "/" + name; }
};

// The host's save on a file system whose clock did not tick since the file it replaces was
// written (a second save within one second, where time stamps count whole seconds): the new file
// keeps the earlier one's time stamp.
int (*hostSave)(const char*) = nullptr;

int saveWithinOneTick(const char* name) {
  struct stat before {};
  const bool existed = ::stat(name, &before) == 0;
  const int result = hostSave(name);
  if (existed) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, name, times, 0);
  }
  return result;
}

// Each save counts by what the file holds, whatever its time stamp says.
TEST_F(GrangerSaves, ASecondSaveWithinOneTickCounts) {
  openMaps();
  hostSave = api().zlSaveNRVMPsOfCurrentVMR;
  api().zlSaveNRVMPsOfCurrentVMR = saveWithinOneTick;
  const std::string file = path("maps.gcm");
  ASSERT_TRUE(granger::saveVolumeMaps(file));
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  EXPECT_TRUE(granger::saveVolumeMaps(file));
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_NE(second.st_ino, first.st_ino);                 // written anew,
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec); // in the same tick
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  api().zlSaveNRVMPsOfCurrentVMR = hostSave;
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

// A name the host cannot write leaves no saved maps, whatever stands there.
TEST_F(GrangerSaves, ANameTheHostCannotWriteIsNoSave) {
  openMaps();
  std::filesystem::create_directory(path("folder.gcm"));
  ASSERT_EQ(::mkfifo(path("pipe.gcm").c_str(), 0600), 0);
  EXPECT_FALSE(granger::saveVolumeMaps(path("folder.gcm")));
  EXPECT_FALSE(granger::saveVolumeMaps(path("pipe.gcm")));
  EXPECT_FALSE(granger::saveVolumeMaps(path("missing/maps.gcm")));
}

} // namespace

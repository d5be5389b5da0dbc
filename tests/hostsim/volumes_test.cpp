// Anatomical volumes: linked VTCs, volume-map sets, masks, GLMs, the multi-VTC list, name-buffer
// guards, and scenes built from files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "formats/vtc.h"
#include "hostsim/formats/ownformats.h"
#include "hostsim/runner/runner.h"
#include "tests/hostsim/volume_fixture.h"
#include "tests/support/bounded_call.h"
#include "tests/support/endless_files.h"
#include "tests/support/sanitizers.h"

namespace {

using hostsim_test::Bytes;
using hostsim_test::readBytes;
using hostsim_test::Volumes;
using hostsim_test::voxelsOf;
using hostsim_test::vtcFile;
using hostsim_test::VtcSpec;
using hostsim_test::Words;
using hostsim_test::writeBytes;

// Each case starts from a reset host and a fresh volume, links a VTC that vtcFile builds from the
// spec, and reads it back. The expected header values are the same in every case, since the cases
// differ only in data type, version and protocol name. The samples must match the vector vtcFile
// filled, and a version 3 file must save back to the same bytes.
TEST_F(Volumes, VtcInTheFileLayoutLinksAndReadsBackBitForBit) {
  struct Case {
    const char* name;
    VtcSpec spec;
  };
  VtcSpec int16v3;
  // vtcFile fills either the float or the int vector; the check further down picks its branch by
  // which of the two is non-empty, not by this field.
  int16v3.dataType = 1;
  VtcSpec v2;
  v2.version = 2;
  v2.protocol = "none.prt";
  VtcSpec longHeader = v2; // a header longer than the host's first reads of it
  // 9000 characters plus ".prt" put the protocol name, and so the header, past 9 KB.
  longHeader.protocol = std::string(9000, 'p') + ".prt";
  const Case cases[] = {
      {"float v3", VtcSpec{}}, {"int16 v3", int16v3}, {"v2", v2}, {"v2, a header of 9 KB", longHeader}};
  for (const Case& c : cases) {
    // Without the reset, records and documents from the previous case would still be there and the
    // counts and document indices would shift.
    control().reset();
    openVolume();
    std::vector<float> floats;
    std::vector<uint16_t> ints;
    const Bytes bytes = vtcFile(c.spec, floats, ints);
    writeBytes("in.vtc", bytes);
    ASSERT_EQ(api().zlLinkVTCToCurrentVMR("in.vtc", 1), 1) << c.name;
    VTC_Header header;
    api().zlGetHeaderOfVTCOfCurrentVMR(&header);
    EXPECT_EQ(header.Status, 0);
    EXPECT_EQ(header.NrOfVolumes, 3);
    EXPECT_EQ(header.TR, 2000);
    EXPECT_EQ(header.Resolution, 2);
    EXPECT_EQ(header.XStart, 10);
    EXPECT_EQ(header.XEnd, 16);
    EXPECT_EQ(header.ZEnd, 32);
    VTC_Header older;
    api().zlGetVTCOfCurrentVMR(&older);
    // Both header getters must copy out byte-identical structures, padding included, since the
    // comparison is a raw memcmp.
    EXPECT_EQ(std::memcmp(&header, &older, sizeof header), 0) << c.name;
    // Voxels times volumes; the byte counts compared below are this times 4 for float samples and
    // times 2 for 16-bit samples.
    const std::size_t samples = static_cast<std::size_t>(voxelsOf(c.spec) * c.spec.volumes);
    if (!floats.empty()) {
      EXPECT_EQ(header.DataType, 2);
      ASSERT_NE(api().zlGetVTCFloatDataOfCurrentVMR(), nullptr);
      EXPECT_EQ(std::memcmp(api().zlGetVTCFloatDataOfCurrentVMR(), floats.data(), samples * 4), 0) << c.name;
      // A float VTC hands out no int array, so a plug-in can tell the data type from which pointer
      // is non-null.
      EXPECT_EQ(api().zlGetVTCIntDataOfCurrentVMR(), nullptr);
    } else {
      EXPECT_NE(header.DataType, 2);
      ASSERT_NE(api().zlGetVTCIntDataOfCurrentVMR(), nullptr);
      EXPECT_EQ(std::memcmp(api().zlGetVTCIntDataOfCurrentVMR(), ints.data(), samples * 2), 0) << c.name;
    }
    // The saved-bytes comparison is made only for version 3 specs; version 2 links are checked for
    // header and samples only.
    if (c.spec.version == 3) {
      api().zlSaveVTCOfCurrentVMR("out.vtc");
      EXPECT_EQ(readBytes("out.vtc"), bytes) << c.name << ": a saved VTC is the file it was linked from";
    }
  }
}

TEST_F(Volumes, NoLinkedVtcLeavesMinusOneAndABadFileIsNotLinked) {
  openVolume();
  VTC_Header header;
  // Status is primed with 5 so that the -1 below shows the getter wrote it, rather than leaving
  // the field untouched.
  header.Status = 5;
  api().zlGetHeaderOfVTCOfCurrentVMR(&header);
  EXPECT_EQ(header.Status, -1);
  // Three bytes cannot hold a VTC header, so the link fails on reading it.
  writeBytes("short.vtc", Bytes{3, 0, 'a'});
  EXPECT_EQ(api().zlLinkVTCToCurrentVMR("short.vtc", 0), 0);
  EXPECT_EQ(api().zlLinkVTCToCurrentVMR("missing.vtc", 0), 0);
  api().zlGetHeaderOfVTCOfCurrentVMR(&header);
  EXPECT_EQ(header.Status, -1);
  // One "load failed" record per failed link: the short file and the missing one.
  EXPECT_EQ(control().records("load failed").size(), 2u);
  expectClean();
}

// A pipe or a link to /dev/zero at the name of a VTC, a mask, regions or a protocol: refused at once
// as no regular file (a pipe would hold the open, a device be read without end), with the reason.
TEST_F(Volumes, LoadsRefuseAPipeOrADeviceAtOnce) {
  openVolume();
  struct Loader {
    const char* record;
    std::function<int(const char*)> load;
  };
  const Loader loaders[] = {
      {"load failed", [this](const char* name) { return api().zlLinkVTCToCurrentVMR(name, 0); }},
      {"load failed", [this](const char* name) { return api().zlLoadMaskToCurrentVMR(name); }},
      {"regions", [this](const char* name) { return api().zlLoadVOIs(name); }},
      {"protocol", [this](const char* name) { return api().zlLoadProtocol(name); }},
  };
  // Every kind of endless file is tried in turn at the same name, and each kind gets its own trace
  // in the failure output.
  for (const testsupport::Endless kind : testsupport::kEndlessKinds) {
    SCOPED_TRACE(testsupport::endlessName(kind));
    ASSERT_TRUE(testsupport::makeEndless("endless", kind));
    // endsWithinBounds turns a load that blocks on a pipe or reads a device forever into a test
    // failure instead of a hang.
    EXPECT_TRUE(testsupport::endsWithinBounds([&] {
      for (const Loader& l : loaders) {
        EXPECT_EQ(l.load("endless"), 0);
        const std::vector<std::string> records = control().records(l.record);
        // Each refusal must leave a record under its loader's key; the last one carries the
        // reason.
        ASSERT_FALSE(records.empty());
        EXPECT_NE(records.back().find("'endless' is not a regular file"), std::string::npos)
            << records.back();
      }
      expectClean();
    }));
    // The loaders must not have replaced or removed the endless file, so the refusal came from
    // looking at it and not from a later write.
    EXPECT_TRUE(testsupport::stillEndless("endless", kind));
    // Removed so the next kind can be made under the same name.
    ASSERT_EQ(::unlink("endless"), 0);
  }
}

TEST_F(Volumes, RefuseNextLinkFailsOneLinkOnly) {
  openVolume();
  std::vector<float> floats;
  std::vector<uint16_t> ints;
  writeBytes("in.vtc", vtcFile(VtcSpec{}, floats, ints));
  std::string error;
  // The directive makes only the next link fail; the link after it goes through.
  ASSERT_TRUE(control().applySceneDirective({"vtc", "refuse-next-link"}, error)) << error;
  EXPECT_EQ(api().zlLinkVTCToCurrentVMR("in.vtc", 0), 0);
  VTC_Header header;
  api().zlGetHeaderOfVTCOfCurrentVMR(&header);
  EXPECT_EQ(header.Status, -1);
  EXPECT_EQ(control().records("load failed").size(), 1u);
  // The same file links once the one-shot refusal is spent.
  EXPECT_EQ(api().zlLinkVTCToCurrentVMR("in.vtc", 0), 1);
  // An extra word after "refuse-next-link" makes the directive itself invalid.
  EXPECT_FALSE(control().applySceneDirective({"vtc", "refuse-next-link", "now"}, error));
  expectClean();
}

TEST_F(Volumes, CreatedVtcSavesAndLinksBack) {
  openVolume();
  VTC_Header header;
  header.XStart = 0;
  header.XEnd = 6;
  // Box 0..6 x 0..3 x 0..3 at resolution 3 gives 2 x 1 x 1 voxels, so 4 volumes need 8 floats.
  header.YStart = 0;
  header.YEnd = 3;
  header.ZStart = 0;
  header.ZEnd = 3;
  header.Resolution = 3;
  header.DataType = 2;
  header.TR = 1000;
  std::strcpy(header.ProtocolFile, "<none>");
  api().zlCreateVTCForCurrentVMR(4, &header);
  float* data = api().zlGetVTCFloatDataOfCurrentVMR();
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 2 * 4; ++i) {
    // Thirds are not exact in binary, so the round trip through the file has to keep every float
    // bit for the equality checks below.
    data[i] = static_cast<float>(i) / 3.0f;
  }
  api().zlSaveVTCOfCurrentVMR("made.vtc");
  ASSERT_EQ(api().zlLinkVTCToCurrentVMR("made.vtc", 1), 1);
  const auto view = control().linkedVtc(0);
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->floatData.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(view->floatData[static_cast<std::size_t>(i)], static_cast<float>(i) / 3.0f);
  }
  EXPECT_EQ(view->header.NrOfVolumes, 4);
  // A created VTC carries no linked protocols, and saving and linking it back keeps that count at
  // 0.
  EXPECT_EQ(view->header.NrOfLinkedProtocols, 0);
  // filesSaved lists only what the plug-in saved through the API, here the one VTC.
  EXPECT_EQ(control().filesSaved(), Words{"made.vtc"});
  expectClean();
}

// ---- Volume-map sets ------------------------------------------------------------------------------

NRVMPs_Header boxRecord() {
  NRVMPs_Header header;
  header.XStart = 0;
  header.XEnd = 4;
  header.YStart = 0;
  header.YEnd = 2;
  header.ZStart = 0;
  header.ZEnd = 2;
  header.Resolution = 2; // 2 x 1 x 1 voxels
  return header;
}

TEST_F(Volumes, VolumeMapSetSavesLoadsAppendsAndDeletesOneMap) {
  openVolume();
  NRVMPs_Header header = boxRecord();
  // Arguments are maps, time points and parameters: 3 maps of 2 voxels, each with a 2-entry time
  // course and one parameter value.
  ASSERT_EQ(api().zlCreateNRVMPsForCurrentVMR(3, 2, 1, &header), 1);
  EXPECT_EQ(header.NrOfMaps, 3);
  ASSERT_NE(header.ParameterNames, nullptr);
  std::strcpy(header.ParameterNames[0], "Order");
  for (int m = 0; m < 3; ++m) {
    NRVMP_Map map;
    // The call returns map m's value array and copies its record into map; edits to the record
    // take effect only through the set-parameters call below.
    float* values = api().zlGetNRVMPOfCurrentVMR(m, &map);
    ASSERT_NE(values, nullptr);
    // Two voxels per map, so values[0] and values[1] are all of it; map m gets m and m + 0.5.
    values[0] = static_cast<float>(m);
    values[1] = static_cast<float>(m) + 0.5f;
    map.TimeCourse[1] = 7.0f;
    map.ParameterValues[0] = static_cast<float>(10 * m);
    std::strcpy(map.Name, ("Map " + std::string(1, static_cast<char>('A' + m))).c_str());
    map.MapType = 15;
    map.ThresholdMin = 1.5f;
    map.DF1 = 20 + m;
    map.Colors[2] = 0x00ff00;
    api().zlSetNRVMPParametersOfCurrentVMR(m, &map);
  }
  header.ParamsRangeFrom = 1;
  header.ParamsRangeTo = 4;
  // The display range is set from the header's ParamsRange fields and must survive the save, as
  // ParamsRangeTo does below.
  api().zlSetNRVMPsParamsDisplayRange(&header);
  api().zlSaveNRVMPsOfCurrentVMR("AdaptivelySmoothed.vmp");
  // Snapshot taken before the delete, so the reloaded set can be compared field by field with what
  // was saved.
  const auto saved = control().volumeMaps(0);
  ASSERT_TRUE(saved.has_value());

  api().zlDeleteNRVMPsOfCurrentVMR();
  NRVMPs_Header none;
  // With the set deleted, the getter returns null.
  EXPECT_EQ(api().zlGetNRVMPsOfCurrentVMR(&none), nullptr);
  ASSERT_EQ(api().zlLoadNRVMPsToCurrentVMR("AdaptivelySmoothed.vmp"), 1);
  const auto loaded = control().volumeMaps(0);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->maps.size(), 3u);
  EXPECT_EQ(loaded->parameterNames, Words{"Order"});
  EXPECT_EQ(loaded->header.ParamsRangeTo, 4);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_EQ(loaded->maps[m].name, saved->maps[m].name);
    EXPECT_EQ(loaded->maps[m].values, saved->maps[m].values);
    EXPECT_EQ(loaded->maps[m].timeCourse, saved->maps[m].timeCourse);
    EXPECT_EQ(loaded->maps[m].parameterValues, saved->maps[m].parameterValues);
    EXPECT_EQ(loaded->maps[m].record.DF1, 20 + static_cast<int>(m));
    EXPECT_EQ(loaded->maps[m].record.Colors[2], 0x00ff00);
  }

  NRVMP_Map first;
  // The pointer is taken before the append so the check below can show the append did not move or
  // free arrays already handed out.
  float* firstValues = api().zlGetNRVMPOfCurrentVMR(0, &first);
  api().zlAddNRVMPsToCurrentVMR("AdaptivelySmoothed.vmp");
  ASSERT_NE(api().zlGetNRVMPsOfCurrentVMR(&header), nullptr);
  // The file's 3 maps are added to the 3 already loaded: 6 in all.
  EXPECT_EQ(header.NrOfMaps, 6);
  EXPECT_EQ(firstValues[1], 0.5f) << "an append keeps the arrays handed out";
  EXPECT_STREQ(first.Name, "Map A");

  // Deleting index 1 (the first "Map B") closes the gap: A, B, C, A, B, C becomes A, C, A, B, C.
  api().zlDeleteNRVMPMap(1);
  const auto after = control().volumeMaps(0);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->maps.size(), 5u);
  const Words names = {"Map A", "Map C", "Map A", "Map B", "Map C"};
  for (std::size_t m = 0; m < 5; ++m) {
    EXPECT_EQ(after->maps[m].name, names[m]) << m;
  }
  NRVMP_Map moved;
  // Index 1 is now the former "Map C", whose values[0] was set to 2.
  EXPECT_EQ(api().zlGetNRVMPOfCurrentVMR(1, &moved)[0], 2.0f);
  EXPECT_EQ(control().filesSaved(), Words{"AdaptivelySmoothed.vmp"});
  expectClean();
  // After the delete the set holds 5 maps, so index 5 is one past the end and is recorded as a
  // violation; expectClean above ran before it.
  api().zlDeleteNRVMPMap(5);
  EXPECT_EQ(control().violations().size(), 1u) << violationText();
}

TEST_F(Volumes, MapSetRequestsTheHostCannotHoldAreRefused) {
  openVolume();
  struct Case {
    int maps, timePoints, parameters, resolution, xEnd;
  };
  // Cases in order: no maps, negative time points, resolution 0, an empty box, 1000 maps over a
  // 30000-voxel cube, and 2 billion time points.
  const Case cases[] = {{0, 0, 0, 1, 4}, {1, -1, 0, 1, 4},       {1, 0, 0, 0, 4},
                        {1, 0, 0, 1, 0}, {1000, 0, 0, 1, 30000}, {2, 2000000000, 0, 1, 4}};
  for (const Case& c : cases) {
    NRVMPs_Header header = boxRecord();
    header.Resolution = c.resolution;
    header.XEnd = c.xEnd;
    // The box becomes a cube with side xEnd, so the box and the map count together set the size
    // asked for.
    header.YEnd = header.ZEnd = c.xEnd;
    EXPECT_EQ(api().zlCreateNRVMPsForCurrentVMR(c.maps, c.timePoints, c.parameters, &header), 0) << c.maps;
  }
  NRVMPs_Header none;
  EXPECT_EQ(api().zlGetNRVMPsOfCurrentVMR(&none), nullptr);
  // Each of the 6 refusals leaves a record and no set is attached.
  EXPECT_EQ(control().records("create refused").size(), 6u);
  expectClean();
}

TEST_F(Volumes, WritingPastANameBufferIsAViolation) {
  openVolume();
  NRVMPs_Header header = boxRecord();
  ASSERT_EQ(api().zlCreateNRVMPsForCurrentVMR(1, 0, 0, &header), 1);
  NRVMP_Map map;
  ASSERT_NE(api().zlGetNRVMPOfCurrentVMR(0, &map), nullptr);
  const std::string longest(255, 'n');
  // Rejected with no violation, so 255 characters plus the terminator are the upper bound the
  // guard allows.
  std::strcpy(map.Name, longest.c_str()); // 255 characters and the NUL fit
  api().zlSetNRVMPParametersOfCurrentVMR(0, &map);
  expectClean();
  EXPECT_EQ(control().volumeMaps(0)->maps[0].name, longest);

  const std::string tooLong(300, 'x');
  // 300 characters and the terminator run past the 256-byte buffer the host handed out.
  std::strcpy(map.Name, tooLong.c_str());
  // The breach shows up at the next violations() query, with no host call made after the write.
  EXPECT_EQ(control().violations().size(), 1u) << violationText();
  EXPECT_NE(control().violations()[0].find("name buffer written past its 256 bytes"), std::string::npos);
  // Ending a call checks the guards again; the same breach must not be counted a second time.
  control().endCall("execute");
  EXPECT_EQ(control().violations().size(), 1u) << "a breach is recorded once";
}

// ---- Mask, GLM and the multi-VTC list -------------------------------------------------------------

hostformats::GridBox smallGrid() {
  return hostformats::GridBox{0, 6, 0, 3, 0, 3, 3};
} // 2 x 1 x 1

TEST_F(Volumes, MaskAndGlmWithContrastsComeFromTheirFiles) {
  hostformats::Mask mask;
  mask.grid = smallGrid();
  // Two voxels on the 2 x 1 x 1 grid; voxel 1 is set, which the getter below reads back.
  mask.voxels = {0, 1};
  hostformats::Glm glm;
  glm.dimX = 2;
  glm.dimY = glm.dimZ = 1;
  glm.grid = smallGrid();
  glm.nrOfTimePoints = 3;
  glm.nrOfPredictors = 2;
  // Three time points by two predictors, stored row by row: row 2 is {1, 2}, so DesignMatrix[2][1]
  // is 2.
  glm.designMatrix = {1, 0, 1, 1, 1, 2};
  glm.inverseXtX = {0.5f, -0.25f, -0.25f, 0.5f};
  glm.nrOfMaps = 4; // two leading maps and a beta map per predictor
  // Four maps of two voxels each; maps[3] is the second voxel of the second map, value 4.
  glm.maps = {1, 2, 3, 4, 5, 6, 7, 8};
  glm.contrasts = {{"Task > Rest", {-1, 1}}, {"Task", {0, 1}}};
  std::string error;
  ASSERT_TRUE(hostformats::writeMask(workDir_.path() + "/brain.msk", mask, error)) << error;
  ASSERT_TRUE(hostformats::writeGlm(workDir_.path() + "/run.glm", glm, error)) << error;
  openVolume();
  EXPECT_EQ(api().zlGetMaskOfCurrentVMR(), nullptr);
  ASSERT_EQ(api().zlLoadMaskToCurrentVMR("brain.msk"), 1);
  EXPECT_EQ(api().zlGetMaskOfCurrentVMR()[1], 1);
  // The missing file fails, and the mask loaded before stays in place.
  EXPECT_EQ(api().zlLoadMaskToCurrentVMR("nothing.msk"), 0);
  EXPECT_EQ(api().zlGetMaskOfCurrentVMR()[1], 1) << "a failed load keeps the mask";

  GLM_Header header;
  GLM_Contrasts contrasts;
  EXPECT_EQ(api().zlGetGLMOfCurrentVMR(&header), nullptr);
  // Without a GLM the contrasts getter returns 0.
  EXPECT_EQ(api().zlGetGLMContrastsOfCurrentVMR(&contrasts), 0);
  // The GLM comes in through a scene directive; no API call loads one here.
  apply({"glm", "load", "run.glm"});
  const float* maps = api().zlGetGLMOfCurrentVMR(&header);
  ASSERT_NE(maps, nullptr);
  EXPECT_EQ(maps[3], 4.0f);
  EXPECT_EQ(header.NrOfPredictors, 2);
  EXPECT_EQ(header.NrOfTimePoints, 3);
  EXPECT_EQ(header.DimX, 2);
  EXPECT_EQ(header.Resolution, 3);
  EXPECT_EQ(header.DesignMatrix[2][1], 2.0f);
  EXPECT_EQ(header.InverseXtX[1][0], -0.25f);
  ASSERT_EQ(api().zlGetGLMContrastsOfCurrentVMR(&contrasts), 1);
  EXPECT_EQ(contrasts.NrOfContrasts, 2);
  EXPECT_EQ(contrasts.NrOfWeights, 2);
  EXPECT_STREQ(contrasts.Names[0], "Task > Rest");
  EXPECT_EQ(contrasts.Weights[0][0], -1.0f);
  EXPECT_EQ(contrasts.Weights[1][1], 1.0f);
  expectClean();
}

TEST_F(Volumes, MultiVtcListGivesEachListedTimeCourseInTurn) {
  VtcSpec shortRun;
  shortRun.volumes = 2;
  VtcSpec otherGrid;
  // A different x end gives c.vtc another grid than a.vtc, so adding it to the list is refused.
  otherGrid.box[1] = 20;
  std::vector<float> a, b, c;
  std::vector<uint16_t> unused;
  writeBytes("a.vtc", vtcFile(VtcSpec{}, a, unused));
  writeBytes("b.vtc", vtcFile(shortRun, b, unused));
  writeBytes("c.vtc", vtcFile(otherGrid, c, unused));
  api().zlClearMultiVTCAnalysis();
  ASSERT_EQ(api().zlAddVTCRefForMultiVTCAnalysis("a.vtc"), 1);
  ASSERT_EQ(api().zlAddVTCRefForMultiVTCAnalysis("b.vtc"), 1);
  EXPECT_EQ(api().zlAddVTCRefForMultiVTCAnalysis("c.vtc"), 0);
  std::vector<float> out(5, -1.0f);
  // Samples lie voxel by voxel with the volumes of a voxel next to each other: voxel 4 is
  // a[12..14] for 3 volumes and b[8..9] for 2, five values in list order.
  api().zlGetVoxelTimeCourseOfVTCs(4, out.data());
  const std::vector<float> expected = {a[12], a[13], a[14], b[8], b[9]};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(control().multiVtcList(), (Words{"a.vtc", "b.vtc"}));
  expectClean();
  // The default grid has 3 x 2 x 1 = 6 voxels, so voxel 6 is past the end and is recorded as a
  // violation.
  api().zlGetVoxelTimeCourseOfVTCs(6, out.data());
  EXPECT_EQ(control().violations().size(), 1u);
  api().zlClearMultiVTCAnalysis();
  // Clearing empties the list the host keeps.
  EXPECT_TRUE(control().multiVtcList().empty());
}

TEST_F(Volumes, FunctionalRunCarriesItsGlmAndMaps) {
  hostformats::Glm glm;
  glm.dimX = 2;
  glm.dimY = 2;
  glm.dimZ = 1;
  glm.nrOfTimePoints = 2;
  glm.nrOfPredictors = 1;
  glm.designMatrix = {1, 1};
  glm.inverseXtX = {0.5f};
  glm.nrOfMaps = 3;
  // 2 x 2 x 1 voxels times 3 maps gives 12 values.
  glm.maps.assign(12, 1.0f);
  glm.contrasts = {{"Only", {1}}};
  std::string error;
  ASSERT_TRUE(hostformats::writeGlm(workDir_.path() + "/run.glm", glm, error)) << error;
  apply({"fmr", "synthetic", "run.fmr", "2", "2", "1", "2", "float", "ramp"});
  apply({"glm", "load", "run.glm"});
  GLM_Header header;
  GLM_Contrasts contrasts;
  ASSERT_NE(api().zlGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(api().zlGetGLMContrastsOfCurrentVMR(&contrasts), 1);
  EXPECT_STREQ(contrasts.Names[0], "Only");
  FMR_Header run;
  // The GLM is loaded onto the current document, the run, and the run's own header still reads
  // back.
  EXPECT_EQ(api().zlGetHeaderOfCurrentFMR(&run), 1);
  expectClean();
}

TEST_F(Volumes, GlmWithFewerMapsThanItsPredictorsAndOrderNeedIsRefused) {
  // Two leading maps and a beta map per predictor; with serial correlation of order p also P maps
  // more, one more, and the p coefficient maps.
  struct Case {
    int predictors, order, maps;
    bool loads;
  };
  // With 2 predictors and order 0, 4 maps are needed: 3 is refused, while 9 is accepted because
  // extra maps are allowed. With 3 predictors and order 1, 2 + 3 + 3 + 1 + 1 = 10 are needed; with
  // order 2, 2 + 3 + 3 + 1 + 2 = 11. The 1-predictor, order-3 case and the 0-predictor case are
  // refused as well.
  const Case cases[] = {{2, 0, 4, true},  {2, 0, 3, false}, {2, 0, 9, true},  {3, 1, 10, true},
                        {3, 1, 5, false}, {3, 1, 9, false}, {3, 2, 11, true}, {3, 2, 10, false},
                        {1, 3, 9, false}, {0, 0, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.predictors) + " predictors, order " + std::to_string(c.order) + ", " +
                 std::to_string(c.maps) + " maps");
    hostformats::Glm glm;
    glm.dimX = 2;
    glm.dimY = glm.dimZ = 1;
    glm.grid = smallGrid();
    glm.serialCorrelationOrder = c.order;
    glm.nrOfTimePoints = 4;
    glm.nrOfPredictors = c.predictors;
    // Four time points per predictor column; the values are irrelevant to whether the file loads.
    glm.designMatrix.assign(static_cast<std::size_t>(4 * c.predictors), 1.0f);
    glm.inverseXtX.assign(static_cast<std::size_t>(c.predictors * c.predictors), 1.0f);
    glm.nrOfMaps = c.maps;
    // Two voxels per map on the small grid.
    glm.maps.assign(static_cast<std::size_t>(2 * c.maps), 1.0f);
    glm.contrasts = {{"One", std::vector<float>(static_cast<std::size_t>(c.predictors), 1.0f)}};
    std::string error;
    ASSERT_TRUE(hostformats::writeGlm(workDir_.path() + "/model.glm", glm, error)) << error;
    // Reset before each case so an earlier GLM cannot stay attached.
    control().reset();
    openVolume();
    EXPECT_EQ(control().applySceneDirective({"glm", "load", "model.glm"}, error), c.loads) << error;
    GLM_Header header;
    EXPECT_EQ(api().zlGetGLMOfCurrentVMR(&header) != nullptr, c.loads) << "a refused GLM is not attached";
    expectClean();
  }
}

// ---- Scenes from files -----------------------------------------------------------------------------

TEST_F(Volumes, EdgewiseScenesComeFromFiles) {
  // A functional run saved by the host, reopened with its GLM; then a volume with a linked VTC and
  // the same GLM, whose map set the host saves under the plug-in's name.
  hostformats::Glm glm;
  glm.dimX = 3;
  glm.dimY = 2;
  glm.dimZ = 1;
  // Box 10..16 x 20..24 x 30..32 at resolution 2 gives 3 x 2 x 1 voxels, matching dimX, dimY and
  // dimZ.
  glm.grid = hostformats::GridBox{10, 16, 20, 24, 30, 32, 2};
  glm.nrOfTimePoints = 3;
  glm.nrOfPredictors = 1;
  glm.designMatrix = {1, 1, 1};
  glm.inverseXtX = {1.0f / 3.0f};
  glm.nrOfMaps = 3;
  // Three maps of 6 voxels each: 18 values.
  glm.maps.assign(18, 2.0f);
  glm.contrasts = {{"Mean", {1}}};
  std::string error;
  ASSERT_TRUE(hostformats::writeGlm(workDir_.path() + "/run.glm", glm, error)) << error;
  apply({"fmr", "synthetic", "made.fmr", "3", "2", "1", "3", "int16", "ramp"});
  // Saves the run and its STC data under the base name "run", so "fmr open run.fmr" below finds
  // both.
  api().zlSaveFMRAndSTC("run.fmr", "run");
  std::vector<float> floats;
  std::vector<uint16_t> ints;
  writeBytes("run.vtc", vtcFile(VtcSpec{}, floats, ints));

  // Reset drops the documents but keeps the files written, so the scene rebuilds the host state
  // from disk alone.
  control().reset();
  const std::string text = "fmr open run.fmr\n"
                           "glm load run.glm\n"
                           "vmr synthetic anat.vmr 64 64 64\n"
                           "vtc link run.vtc\n"
                           "glm load run.glm\n";
  hostsim::Scene scene;
  ASSERT_TRUE(hostsim::parseScene(text, {}, scene, error)) << error;
  for (const hostsim::SceneLine& line : scene.lines) {
    apply(line.words);
  }
  GLM_Header header;
  // The scene opens the run first and the volume second, so document 0 is the run and document 1
  // the volume.
  api().zlSetAsCurrentDocument(0);
  ASSERT_NE(api().zlGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(api().zlGetSTCIntDataOfCurrentFMR()[2][5], 2005);
  api().zlSetAsCurrentDocument(1);
  ASSERT_NE(api().zlGetGLMOfCurrentVMR(&header), nullptr);
  NRVMPs_Header set;
  // The new set's box and resolution come from the GLM header, so it lies on the same 3 x 2 x 1
  // grid.
  set.XStart = header.XStart;
  set.XEnd = header.XEnd;
  set.YStart = header.YStart;
  set.YEnd = header.YEnd;
  set.ZStart = header.ZStart;
  set.ZEnd = header.ZEnd;
  set.Resolution = header.Resolution;
  ASSERT_EQ(api().zlCreateNRVMPsForCurrentVMR(1, 0, 0, &set), 1);
  ASSERT_NE(api().zlGetNRVMPsOfCurrentVMR(&set), nullptr);
  std::strcpy(set.LinkedVTCName, "<none>");
  NRVMP_Map map;
  float* values = api().zlGetNRVMPOfCurrentVMR(0, &map);
  ASSERT_NE(values, nullptr);
  // Index 5 is the last of the six voxels.
  values[5] = 4.5f;
  std::strcpy(map.Name, "AdaptivelySmoothedMap");
  api().zlSetNRVMPParametersOfCurrentVMR(0, &map);
  api().zlSaveNRVMPsOfCurrentVMR("AdaptivelySmoothed.vmp");
  // Read back through hostformats rather than the host, so the check covers the bytes on disk.
  hostformats::VolumeMapSet saved;
  ASSERT_TRUE(hostformats::readVolumeMapSet(workDir_.path() + "/AdaptivelySmoothed.vmp", saved, error))
      << error;
  ASSERT_EQ(saved.maps.size(), 1u);
  EXPECT_EQ(saved.maps[0].name, "AdaptivelySmoothedMap");
  EXPECT_EQ(saved.maps[0].values[5], 4.5f);
  EXPECT_EQ(saved.linkedVtcName, "<none>");
  expectClean();
}

long peakResidentKilobytes() {
  // ru_maxrss is a high-water mark in kilobytes on Linux, so the difference across the loop below
  // shows the largest allocation made.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Headers are checked against the file's size before anything is allocated, and only what the
// header announces is read: a file that claims more than it holds, or holds far more than its
// header says, is refused without being read whole (the peak memory stays where it was).
TEST_F(Volumes, HostileFilesAreRefusedBeforeTheyAreRead) {
  // Little-endian 16-bit word.
  const auto u16 = [](uint16_t v) {
    return Bytes{static_cast<uint8_t>(v & 0xff), static_cast<uint8_t>(v >> 8)};
  };
  // A volume header of three words: x, y and z sizes.
  const auto header = [&u16](uint16_t x, uint16_t y, uint16_t z) {
    Bytes bytes = u16(x);
    for (uint16_t v : {y, z}) {
      const Bytes more = u16(v);
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
  };
  Bytes trailing = header(2, 2, 2);
  // A 2 x 2 x 2 volume needs 8 bytes; 9 after the 6-byte header leaves one byte too many.
  trailing.resize(6 + 9, 1);
  writeBytes(workDir_.path() + "/huge.vmr", header(2000, 2000, 2000)); // 6 bytes claiming 8e9
  // Four bytes, shorter than the 6-byte header.
  writeBytes(workDir_.path() + "/short.vmr", Bytes{4, 0, 4, 0});
  // A y size of 0 makes an empty volume, which is refused as a bad header.
  writeBytes(workDir_.path() + "/empty.vmr", header(4, 0, 4));
  writeBytes(workDir_.path() + "/trailing.vmr", trailing);
  std::vector<float> floats;
  std::vector<uint16_t> ints;
  VtcSpec spec; // 3 x 2 x 1 voxels, 3 volumes
  const Bytes vtc = vtcFile(spec, floats, ints);
  writeBytes(workDir_.path() + "/sparse.vtc", vtc);
  // Truncating upward adds holes: the file reports 512 MiB without that much on disk. Minus the
  // 41-byte header this is the 536870871 bytes in the reason below.
  ASSERT_EQ(truncate((workDir_.path() + "/sparse.vtc").c_str(), off_t{512} << 20), 0); // 512 MiB of holes
  // Five bytes short: the grid needs 6 voxels x 3 volumes x 4 bytes = 72, and 67 remain.
  writeBytes(workDir_.path() + "/cut.vtc", Bytes(vtc.begin(), vtc.end() - 5));
  Bytes endlessName = u16(3);
  // One leading word and then 17 MiB with no terminator, so the name cannot end within the 16 MiB
  // bound.
  endlessName.resize(2 + (std::size_t{17} << 20), 'n'); // a source name that never ends
  writeBytes(workDir_.path() + "/names.vtc", endlessName);

  struct Case {
    Words directive;
    const char* reason;
  };
  const Case cases[] = {
      {{"vmr", "open", "huge.vmr"},
       "huge.vmr: the voxel data is not DimX * DimY * DimZ bytes (0 for 2000 x 2000 x 2000)"},
      {{"vmr", "open", "short.vmr"}, "short.vmr: bad volume header"},
      {{"vmr", "open", "empty.vmr"}, "empty.vmr: bad volume header"},
      {{"vmr", "open", "trailing.vmr"},
       "trailing.vmr: the voxel data is not DimX * DimY * DimZ bytes (9 for 2 x 2 x 2)"},
      {{"vtc", "link", "sparse.vtc"},
       "'sparse.vtc': VTC: sample data holds 536870871 bytes, the grid needs 72"},
      {{"vtc", "link", "cut.vtc"}, "'cut.vtc': VTC: sample data holds 67 bytes, the grid needs 72"},
      {{"multi-vtc", "add", "sparse.vtc"},
       "'sparse.vtc': VTC: sample data holds 536870871 bytes, the grid needs 72"},
      {{"vtc", "link", "names.vtc"}, "'names.vtc': VTC: the header's names run past 16 MiB"},
  };
  const long peakBefore = peakResidentKilobytes();
  for (const Case& c : cases) {
    control().reset();
    openVolume();
    std::string error;
    EXPECT_FALSE(control().applySceneDirective(c.directive, error)) << c.directive[2];
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A refused file must not leave a document behind; only the volume opened for the case
    // remains.
    EXPECT_EQ(control().documents().size(), 1u) << c.directive[2];
  }
  // The plug-in link path refuses the same sparse file.
  EXPECT_EQ(api().zlLinkVTCToCurrentVMR("sparse.vtc", 1), 0);
  // 128 MiB in kilobytes; reading the 512 MiB file whole would raise the peak far past this.
  EXPECT_LT(peakResidentKilobytes() - peakBefore, 128 * 1024) << "a refused file was read whole";
  expectClean();
}

// Another process cuts a file short after the host has opened it and taken its size, before it
// reads a byte: the load fails with the reason and the host lives on (a read through a mapping
// ended the process with SIGBUS). Each load runs bounded in a child process, so that a crash
// fails its case instead of the suite.
TEST_F(Volumes, AFileCutShortWhileItIsLoadedIsAFailedLoad) {
  const std::string dir = workDir_.path() + "/";
  apply({"fmr", "synthetic", "run.fmr", "8", "8", "4", "16", "float", "ramp"});
  api().zlSaveFMRAndSTC((dir + "run.fmr").c_str(), "run");
  // Creates a map for the run so that save-maps has something to write.
  api().zlCreateMAPForCurrentFMR();
  apply({"fmr", "save-maps", dir + "run.map"});
  VtcSpec spec;
  spec.volumes = 100;
  std::vector<float> floats;
  std::vector<uint16_t> ints;
  writeBytes(dir + "run.vtc", vtcFile(spec, floats, ints));
  Bytes volume{8, 0, 8, 0, 8, 0};
  // Header 8 x 8 x 8 followed by 512 voxel bytes.
  volume.resize(volume.size() + 8 * 8 * 8, 7);
  writeBytes(dir + "anat.vmr", volume);
  hostformats::Mask mask;
  mask.grid = {0, 16, 0, 16, 0, 8, 1};
  // 16 x 16 x 8 voxels at resolution 1, every one set.
  mask.voxels.assign(16 * 16 * 8, 1);
  hostformats::VolumeMapSet set;
  set.grid = mask.grid;
  set.maps.resize(2);
  for (auto& map : set.maps) {
    map.name = "m";
    map.values.assign(16 * 16 * 8, 0.5f);
  }
  std::string error;
  ASSERT_TRUE(hostformats::writeMask(dir + "brain.msk", mask, error)) << error;
  ASSERT_TRUE(hostformats::writeVolumeMapSet(dir + "maps.vmp", set, error)) << error;
  // Maps of 1 MiB: cut in half, the set is cut in a map's values read straight into their place.
  set.grid = {0, 64, 0, 64, 0, 64, 1};
  for (auto& map : set.maps) {
    map.values.assign(64 * 64 * 64, 0.5f);
  }
  // Two maps of 64 x 64 x 64 floats, 1 MiB each, so a cut at half falls inside the values.
  ASSERT_TRUE(hostformats::writeVolumeMapSet(dir + "large.vmp", set, error)) << error;

  struct Case {
    const char* file; // the file cut short
    Words load;       // onto a volume, or onto a run for "fmr maps"
  };
  const Case cases[] = {
      {"run.stc", {"fmr", "open", dir + "run.fmr"}},      {"run.map", {"fmr", "maps", dir + "run.map"}},
      {"run.vtc", {"vtc", "link", dir + "run.vtc"}},      {"anat.vmr", {"vmr", "open", dir + "anat.vmr"}},
      {"brain.msk", {"mask", "load", dir + "brain.msk"}}, {"maps.vmp", {"vmp", "load", dir + "maps.vmp"}},
      {"large.vmp", {"vmp", "load", dir + "large.vmp"}},
  };
  for (const Case& c : cases) {
    const std::string path = dir + c.file;
    const Bytes whole = readBytes(path);
    // Each file must be longer than 64 bytes, so a cut at half still leaves a header's worth of
    // bytes.
    ASSERT_GT(whole.size(), 64u) << c.file;
    // Each file is cut once to nothing and once to half its size.
    for (const off_t cut : {off_t{0}, static_cast<off_t>(whole.size() / 2)}) {
      // The previous cut truncated the file, so it is rewritten whole first.
      writeBytes(path, whole);
      const auto loadCutShort = [&] {
        control().reset();
        openVolume();
        apply({"fmr", "synthetic", "run.fmr", "8", "8", "4", "16", "float", "0"});
        // The run is document 1 after openVolume; "fmr maps" loads onto the run and every other
        // load onto the volume, document 0.
        apply({"current", c.load[1] == "maps" ? "1" : "0"});
        // The hook runs after the host has opened the file and taken its size, and cuts only the
        // file under test.
        control().setOpenedForReadingHook([&](const std::string& opened) {
          if (opened == path) {
            ASSERT_EQ(truncate(path.c_str(), cut), 0);
          }
        });
        std::string reason;
        EXPECT_FALSE(control().applySceneDirective(c.load, reason));
        EXPECT_EQ(reason, "cannot read '" + path + "': it is shorter than when it was opened");
      };
      // The load runs bounded in a child, so a crash or hang fails this case alone.
      EXPECT_TRUE(testsupport::endsWithinBounds(loadCutShort)) << c.file << " cut to " << cut << " bytes";
    }
  }
  // The same through a load a plug-in asks for: a failed load, its reason recorded.
  writeBytes(dir + "run.vtc", vtcFile(spec, floats, ints));
  control().reset();
  openVolume();
  // This hook ignores the name and cuts run.vtc to 100 bytes on any open.
  control().setOpenedForReadingHook([&](const std::string&) { truncate((dir + "run.vtc").c_str(), 100); });
  EXPECT_EQ(api().zlLinkVTCToCurrentVMR((dir + "run.vtc").c_str(), 1), 0);
  // The plug-in call returns 0 and records the reason, prefixed with the API function's name.
  EXPECT_EQ(control().records("load failed"), Words{"zlLinkVTCToCurrentVMR: cannot read '" + dir +
                                                    "run.vtc': it is shorter than when it was opened"});
  expectClean();
}

#if !defined(SYLVANE_ADDRESS_SANITIZER)
// A file whose header agrees with its size but whose samples do not fit in memory: the link fails
// with a reason and the host goes on (no exception reaches the caller). The address space of a
// child process is limited so that the 1 GiB of samples cannot be allocated.
TEST_F(Volumes, ALoadThatRunsOutOfMemoryIsAFailedLoad) {
  VtcSpec spec;
  spec.resolution = 1;
  spec.volumes = 32;
  const int16_t box[6] = {0, 256, 0, 256, 0, 128}; // 2^23 voxels x 32 volumes x 4 bytes = 1 GiB
  std::copy(std::begin(box), std::end(box), spec.box);
  VtcSpec small = spec;
  small.volumes = 1;
  // A 1 x 1 x 1 grid with one volume gives the header bytes with a single 4-byte sample at the
  // end.
  small.box[1] = small.box[3] = small.box[5] = 1;
  std::vector<float> floats;
  std::vector<uint16_t> ints;
  Bytes header = vtcFile(small, floats, ints);
  header.resize(header.size() - 4); // the header alone: the same length whatever the grid
  const std::string path = workDir_.path() + "/large.vtc";
  {
    Bytes large = header;
    // Volumes, resolution and box written straight over the small header's fields.
    const int16_t fields[] = {spec.volumes, spec.resolution, 0, 256, 0, 256, 0, 128};
    const std::size_t at = header.size() - 2 - 4 - sizeof fields; // before the unused word and TR
    std::memcpy(large.data() + at, fields, sizeof fields);
    writeBytes(path, large);
    // The holes add 1 GiB, so the file size agrees with what the header announces and the size
    // check passes.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(large.size()) + (off_t{1} << 30)), 0);
  }
  const auto linkUnderCap = [this] {
    long pages = 0;
    // The first field of statm is the process's current size in pages.
    std::ifstream("/proc/self/statm") >> pages;
    // Room for 0.94 GiB more (thread arenas of a busy machine take some of it), not enough for
    // the samples.
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{15} << 26);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    openVolume();
    std::string error;
    const bool linked = control().applySceneDirective({"vtc", "link", "large.vtc"}, error);
    // The child exits 0 only if the link failed with exactly this reason; any other outcome, an
    // uncaught exception included, exits nonzero or dies.
    std::exit(!linked && error == "not enough memory" ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // the host's BLAS threads are running
  // The death test runs linkUnderCap in a child, so the address-space limit never reaches this
  // process.
  EXPECT_EXIT(linkUnderCap(), testing::ExitedWithCode(0), "");
}
#endif

// A mask lies on the linked VTC's grid, else on the map set's: box and resolution, not the count.
TEST_F(Volumes, AMaskIsCheckedAgainstTheGridByShape) {
  const auto writeMaskFile = [this](const std::string& name, const hostformats::GridBox& grid) {
    hostformats::Mask mask;
    mask.grid = grid;
    // One voxel per cell of the grid, every one set.
    mask.voxels.assign(static_cast<std::size_t>(mask.grid.dimX() * mask.grid.dimY() * mask.grid.dimZ()), 1);
    std::string error;
    ASSERT_TRUE(hostformats::writeMask(workDir_.path() + "/" + name, mask, error)) << error;
  };
  VtcSpec spec; // 16 x 16 x 8 at resolution 1
  spec.resolution = 1;
  spec.volumes = 1;
  const int16_t box[6] = {0, 16, 0, 16, 0, 8};
  std::copy(std::begin(box), std::end(box), spec.box);
  std::vector<float> floats;
  std::vector<uint16_t> ints;
  writeBytes(workDir_.path() + "/run.vtc", vtcFile(spec, floats, ints));
  writeMaskFile("same.msk", {0, 16, 0, 16, 0, 8, 1});
  writeMaskFile("turned.msk", {0, 8, 0, 16, 0, 16, 1}); // 8 x 16 x 16: the same voxel count
  // The same size as the VTC grid, shifted two voxels along x.
  writeMaskFile("moved.msk", {2, 18, 0, 16, 0, 8, 1});
  hostformats::VolumeMapSet set;
  set.grid = {0, 16, 0, 16, 0, 8, 1};
  set.maps.resize(1);
  set.maps[0].name = "m";
  set.maps[0].values.assign(16 * 16 * 8, 0.0f);
  std::string error;
  ASSERT_TRUE(hostformats::writeVolumeMapSet(workDir_.path() + "/maps.vmp", set, error)) << error;

  struct Case {
    const char* against; // what the volume holds: "vtc", "vmp" or "nothing"
    const char* mask;
    int result;
  };
  const Case cases[] = {
      {"vtc", "same.msk", 1}, {"vtc", "turned.msk", 0}, {"vtc", "moved.msk", 0},
      {"vmp", "same.msk", 1}, {"vmp", "turned.msk", 0}, {"nothing", "turned.msk", 1},
  };
  for (const Case& c : cases) {
    control().reset();
    openVolume();
    if (std::string(c.against) == "vtc") {
      apply({"vtc", "link", "run.vtc"});
    } else if (std::string(c.against) == "vmp") {
      apply({"vmp", "load", "maps.vmp"});
    }
    EXPECT_EQ(api().zlLoadMaskToCurrentVMR(c.mask), c.result) << c.against << " " << c.mask;
    if (c.result == 0) {
      const std::vector<std::string> reasons = control().records("load failed");
      ASSERT_EQ(reasons.size(), 1u);
      // The reason starts with the mask's name and describes its grid.
      EXPECT_NE(reasons[0].find(std::string(c.mask) + ": the mask's grid (x "), std::string::npos)
          << reasons[0];
      // A refused mask leaves no mask attached.
      EXPECT_EQ(api().zlGetMaskOfCurrentVMR(), nullptr);
    }
    expectClean();
  }
}

// What a user does in the host between processing runs and finishing commands: a VTC on the
// volume's grid made from a run, nearest lower neighbour, saved for the plug-in to link.
TEST_F(Volumes, AVtcIsMadeOnTheVolumesGridFromARun) {
  apply({"fmr", "synthetic", "rCBF.fmr", "4", "2", "2", "3", "float", "ramp"});
  apply({"vmr", "synthetic", "anat.vmr", "16", "8", "9"});
  // Makes the VTC from document 0's run at resolution 2 on the volume's grid.
  apply({"vtc", "from-fmr", "0", "rCBF.vtc", "2"});
  // A file a scene writes is not counted among the plug-in's saves.
  EXPECT_TRUE(control().filesSaved().empty()) << "a scene's file is not the plug-in's";
  ASSERT_EQ(api().zlLinkVTCToCurrentVMR("rCBF.vtc", 1), 1);
  VTC_Header header{};
  api().zlGetHeaderOfVTCOfCurrentVMR(&header);
  EXPECT_EQ(header.NrOfVolumes, 3);
  EXPECT_EQ(header.Resolution, 2);
  EXPECT_EQ(header.XStart, 0);
  EXPECT_EQ(header.XEnd, 16);
  EXPECT_EQ(header.YEnd, 8);
  EXPECT_EQ(header.ZEnd, 8); // 9 / 2 = 4 voxels of 2
  EXPECT_EQ(header.TR, 2000);
  const float* data = api().zlGetVTCFloatDataOfCurrentVMR();
  ASSERT_NE(data, nullptr);
  // VTC voxel (x, y, z) of 8 x 4 x 4 takes run voxel (x / 2, y / 2) of slice z / 2; the ramp is
  // voxel + 1000 * volume over the run's 4 x 2 x 2 voxels.
  const auto sample = [data](int x, int y, int z, int t) { return data[((z * 4 + y) * 8 + x) * 3 + t]; };
  EXPECT_EQ(sample(0, 0, 0, 0), 0.0f);
  EXPECT_EQ(sample(7, 0, 0, 0), 3.0f);
  EXPECT_EQ(sample(7, 3, 0, 1), 1007.0f);
  // VTC voxel (2, 2, 3) takes run voxel (1, 1) of slice 1, run index 1 + 4 * 1 + 8 * 1 = 13;
  // volume 2 adds 2000.
  EXPECT_EQ(sample(2, 2, 3, 2), 2000.0f + 1 + 4 + 8);
  expectClean();

  std::string error;
  // Refused: a document other than the run as source, resolution 0, resolution 20, and no file
  // name.
  for (const Words& bad :
       {Words{"vtc", "from-fmr", "1", "x.vtc"}, Words{"vtc", "from-fmr", "0", "x.vtc", "0"},
        Words{"vtc", "from-fmr", "0", "x.vtc", "20"}, Words{"vtc", "from-fmr", "0"}}) {
    EXPECT_FALSE(control().applySceneDirective(bad, error)) << bad.size();
  }
  // With the run current, the directive is refused because it needs a volume.
  apply({"current", "0"});
  EXPECT_FALSE(control().applySceneDirective({"vtc", "from-fmr", "0", "x.vtc"}, error));
  EXPECT_EQ(error, "vtc from-fmr: the current document is no VMR");
}

TEST_F(Volumes, SceneFileBuildsAVolumeWithItsDocuments) {
  std::vector<float> floats;
  std::vector<uint16_t> ints;
  writeBytes("run1.vtc", vtcFile(VtcSpec{}, floats, ints));
  hostformats::Mask mask;
  // 3 x 2 x 1 voxels, the grid of the default VTC spec, so the mask and the map set fit the linked
  // VTC.
  mask.grid = hostformats::GridBox{10, 16, 20, 24, 30, 32, 2};
  mask.voxels.assign(6, 1);
  hostformats::VolumeMapSet set;
  set.grid = mask.grid;
  set.maps.resize(2);
  for (auto& map : set.maps) {
    map.name = "m";
    map.values.assign(6, 0.5f);
  }
  std::string error;
  ASSERT_TRUE(hostformats::writeMask(workDir_.path() + "/brain.msk", mask, error)) << error;
  ASSERT_TRUE(hostformats::writeVolumeMapSet(workDir_.path() + "/maps.vmp", set, error)) << error;
  // Header 4 x 4 x 2 followed by 32 voxel bytes.
  Bytes volume = {4, 0, 4, 0, 2, 0};
  volume.resize(6 + 32, 9);
  writeBytes("head.vmr", volume);

  const std::string text = "fmr synthetic run.fmr 4 4 2 10 int16 100\n"
                           "vmr open ${WORK_DIR}/head.vmr\n"
                           "vtc link run1.vtc\n"
                           "mask load brain.msk\n"
                           "vmp load maps.vmp\n"
                           "multi-vtc add run1.vtc\n"
                           "cross 1 2 1\n"
                           "current 0\n";
  hostsim::Scene scene;
  // ${WORK_DIR} in the scene text is replaced with the working directory.
  ASSERT_TRUE(hostsim::parseScene(text, {{"WORK_DIR", workDir_.path()}}, scene, error)) << error;
  for (const hostsim::SceneLine& line : scene.lines) {
    apply(line.words);
  }
  ASSERT_EQ(control().documents().size(), 2u);
  EXPECT_EQ(control().currentDocument(), 0);
  EXPECT_EQ(api().zlGetSTCIntDataOfCurrentFMR()[9][31], 100);
  api().zlSetAsCurrentDocument(1);
  int x = 0, y = 0, z = 0;
  ASSERT_NE(api().zlGetCurrentVMR(&x, &y, &z), nullptr);
  // The getter fills in the volume's size, 4 x 4 x 2 from head.vmr, read here as 442.
  EXPECT_EQ(x * 100 + y * 10 + z, 442);
  // Index 5 is the last of the mask's six voxels.
  EXPECT_EQ(api().zlGetMaskOfCurrentVMR()[5], 1);
  NRVMPs_Header header;
  ASSERT_NE(api().zlGetNRVMPsOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(header.NrOfMaps, 2);
  // The VTC linked to document 1 has exactly the samples vtcFile produced.
  EXPECT_EQ(control().linkedVtc(1)->floatData, floats);
  expectClean();

  // Each line is refused with a reason: a link with no file, a run with a zero size, an unknown
  // sample type, a missing volume, a document number past the end, and an add with no file.
  const Words bad[] = {{"vtc", "link"},
                       {"fmr", "synthetic", "r", "0", "1", "1", "1", "float", "0"},
                       {"fmr", "synthetic", "r", "1", "1", "1", "1", "double", "0"},
                       {"vmr", "open", "missing.vmr"},
                       {"current", "7"},
                       {"vmp", "add"}};
  for (const Words& words : bad) {
    EXPECT_FALSE(control().applySceneDirective(words, error)) << words[0];
    EXPECT_FALSE(error.empty());
  }
}

// A scene closes documents as a user does between two runs, and can make the host refuse the
// next volume-map set a plug-in creates.
TEST_F(Volumes, SceneClosesDocumentsAndRefusesTheNextMapSet) {
  apply({"fmr", "synthetic", "a.fmr", "2", "2", "1", "2", "float", "1"});
  apply({"vmr", "synthetic", "v.vmr", "4", "4", "4"});
  apply({"fmr", "synthetic", "b.fmr", "2", "2", "1", "2", "float", "1"});
  // Closing document 0 shifts the others down, so the volume becomes 0 and b.fmr becomes 1, and
  // current follows b.fmr.
  apply({"close", "0"});
  const std::vector<hostsim::DocumentView> documents = control().documents();
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0].fileName, "v.vmr");
  EXPECT_EQ(documents[1].fileName, "b.fmr");
  EXPECT_EQ(control().currentDocument(), 1);
  std::string error;
  EXPECT_FALSE(control().applySceneDirective({"close", "2"}, error));
  EXPECT_EQ(error, "no document 2");

  apply({"current", "0"});
  // The next create on the volume fails once; the one after it succeeds.
  apply({"vmp", "refuse-next"});
  NRVMPs_Header header{};
  header.XEnd = header.YEnd = header.ZEnd = 4;
  header.Resolution = 1;
  EXPECT_EQ(api().zlCreateNRVMPsForCurrentVMR(1, 0, 0, &header), 0);
  EXPECT_EQ(api().zlCreateNRVMPsForCurrentVMR(1, 0, 0, &header), 1);
  expectClean();
}

} // namespace

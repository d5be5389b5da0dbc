// Regions and surfaces of the simulated host: VOIs belong to the current anatomical volume and
// return their coordinate triples, POIs and surface maps belong to the current mesh; wrong
// documents, indices past the last and names written past their buffer are violations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/records.h"
#include "tests/support/plugin_fixture.h"

namespace {

using Ints = std::vector<int>;
using Words = std::vector<std::string>;

// Reference files written by tests/formats/fixtures/make_fixtures.py.
std::string fixture(const std::string& name) {
  return std::string(SYLVANE_TEST_DATA_DIR) + "/../formats/fixtures/" + name;
}

class Regions : public testsupport::HostTest {
protected:
  void scene(const Words& words) {
    std::string error;
    ASSERT_TRUE(control().applySceneDirective(words, error)) << error;
  }
  // True only when the directive fails and explains why; a failure with an empty error does not
  // count as refused.
  bool refused(const Words& words) {
    std::string error;
    return !control().applySceneDirective(words, error) && !error.empty();
  }
};

TEST_F(Regions, VoisLoadForTheCurrentVolumeAndReturnTheirCoordinates) {
  // A synthetic 8 x 8 x 8 VMR becomes the current document, which the VOIs need before they can
  // load.
  scene({"vmr", "synthetic", "anat", "8", "8", "8"});
  ASSERT_NE(api().zlLoadVOIs(fixture("regions.voi").c_str()), 0);
  VOIs_Header header{};
  ASSERT_NE(api().zlGetVOIs(&header), 0);
  EXPECT_EQ(header.NrOfVOIs, 2);
  EXPECT_EQ(header.CoordinateSystem, 3);
  // FileName holds the path exactly as it was passed to zlLoadVOIs.
  EXPECT_EQ(std::string(header.FileName), fixture("regions.voi"));
  VOI_Record left{};
  // The returned array holds three ints per voxel, so left's 2 voxels are 6 ints: two triples that
  // differ only in their first value.
  const int* triples = api().zlGetVOI(0, &left);
  ASSERT_NE(triples, nullptr);
  EXPECT_EQ(left.NrOfVoxels, 2);
  EXPECT_STREQ(left.Name, "left");
  EXPECT_EQ(Ints(triples, triples + 6), (Ints{100, 120, 140, 101, 120, 140}));
  VOI_Record right{};
  const int* single = api().zlGetVOI(1, &right);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(Ints(single, single + 3), (Ints{1, 2, 3}));
  // A second call must hand back the same array, so a plug-in may keep the pointer between calls.
  EXPECT_EQ(triples, api().zlGetVOI(0, &left)) << "the host's array moved between calls";
  EXPECT_TRUE(control().violations().empty()) << violationText();

  // Index 2 of two regions yields null and a violation naming both the index and the count.
  EXPECT_EQ(api().zlGetVOI(2, &right), nullptr);
  EXPECT_EQ(control().violations(), (Words{"zlGetVOI: region 2 of 2"}));
}

TEST_F(Regions, VoisBelongToTheirVolumeAndNeedOne) {
  VOIs_Header header{};
  EXPECT_EQ(api().zlGetVOIs(&header), 0); // empty workspace
  scene({"fmr", "synthetic", "run", "2", "2", "1", "3", "float", "0"});
  // With an FMR current the load is refused. This is reported as a NoCurrentDocument event, not as
  // a violation, which is why violations stay empty.
  EXPECT_EQ(api().zlLoadVOIs(fixture("regions.voi").c_str()), 0);
  EXPECT_TRUE(control().violations().empty()) << violationText();
  std::vector<std::string> noDocument;
  // Only events of that kind are collected, in the order the two calls made them.
  for (const hostsim::HostEvent& event : control().events()) {
    if (event.kind == hostsim::EventKind::NoCurrentDocument) {
      noDocument.push_back(event.text);
    }
  }
  EXPECT_EQ(noDocument, (Words{"zlGetVOIs: the current document is no VMR",
                               "zlLoadVOIs: the current document is no VMR"}));

  // reset starts a new workspace. The VOIs are loaded through the scene onto the first VMR, and
  // opening a second VMR makes that one current.
  control().reset();
  scene({"vmr", "synthetic", "first", "4", "4", "4"});
  scene({"vois", "load", fixture("regions.voi")});
  scene({"vmr", "synthetic", "second", "4", "4", "4"});
  // 7 is preset so the check shows that the failing call writes 0 into the header.
  header.NrOfVOIs = 7;
  EXPECT_EQ(api().zlGetVOIs(&header), 0);
  EXPECT_EQ(header.NrOfVOIs, 0);
  EXPECT_FALSE(control().vois().has_value());
  // A missing file is refused as well.
  EXPECT_EQ(api().zlLoadVOIs("missing.voi"), 0);
  EXPECT_EQ(control().records("regions").size(), 1u);
  // Making document 0 current again brings back the VOIs loaded onto it, so they belong to that
  // volume and not to the workspace.
  scene({"current", "0"});
  EXPECT_NE(api().zlGetVOIs(&header), 0);
  EXPECT_EQ(header.NrOfVOIs, 2);
  ASSERT_TRUE(control().vois().has_value());
  EXPECT_EQ(control().vois()->regions[0].name, "left");
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Regions, SceneVoisSaveAndLoadBack) {
  scene({"vmr", "synthetic", "anat", "4", "4", "4"});
  scene({"vois", "coordinate-system", "1"});
  // Six numbers make two coordinate triples. The region "empty" has none and is accepted, while
  // two numbers, not a whole triple, are refused.
  scene({"vois", "region", "seed", "1", "2", "3", "4", "5", "6"});
  scene({"vois", "region", "empty"});
  EXPECT_TRUE(refused({"vois", "region", "odd", "1", "2"}));
  scene({"vois", "save", "built.voi"});
  // Loading built.voi onto another VMR shows the file alone carries both regions and the
  // coordinate system.
  scene({"vmr", "synthetic", "other", "4", "4", "4"});
  ASSERT_NE(api().zlLoadVOIs("built.voi"), 0);
  VOIs_Header header{};
  ASSERT_NE(api().zlGetVOIs(&header), 0);
  EXPECT_EQ(header.NrOfVOIs, 2);
  EXPECT_EQ(header.CoordinateSystem, 1);
  VOI_Record record{};
  const int* coordinates = api().zlGetVOI(0, &record);
  ASSERT_NE(coordinates, nullptr);
  EXPECT_EQ(Ints(coordinates, coordinates + 6), (Ints{1, 2, 3, 4, 5, 6}));
  api().zlGetVOI(1, &record);
  EXPECT_EQ(record.NrOfVoxels, 0);
  EXPECT_STREQ(record.Name, "empty");
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Regions, PoisLoadForTheCurrentMeshWithinItsVertices) {
  POIs_Header header{};
  SRF_Info info{};
  // Without a mesh, the SRF and POI queries fail and the scene refuses to load POIs.
  EXPECT_EQ(api().zlGetCurrentSRF(&info), 0);
  EXPECT_EQ(api().zlGetPOIs(&header), 0);
  EXPECT_TRUE(refused({"pois", "load", fixture("patches.poi")})); // no mesh
  // A mesh of 5 vertices has indices 0..4, so a file naming vertex 9 is refused; with 10 vertices,
  // indices 0..9, the same file loads.
  scene({"surface", "open", "small", "5"});
  EXPECT_NE(api().zlGetCurrentSRF(&info), 0);
  EXPECT_EQ(api().zlLoadPOIs(fixture("patches.poi").c_str()), 0); // names vertex 9
  scene({"surface", "open", "white", "10"});
  ASSERT_NE(api().zlLoadPOIs(fixture("patches.poi").c_str()), 0);
  ASSERT_NE(api().zlGetPOIs(&header), 0);
  EXPECT_EQ(header.NrOfPOIs, 1);
  POI_Record patch{};
  const int* vertices = api().zlGetPOI(0, &patch);
  ASSERT_NE(vertices, nullptr);
  EXPECT_EQ(patch.NrOfVertices, 3);
  EXPECT_STREQ(patch.Name, "patch");
  EXPECT_EQ(Ints(vertices, vertices + 3), (Ints{0, 5, 9}));
  EXPECT_TRUE(control().violations().empty()) << violationText();
  // Index 1 of one POI yields null and exactly one violation.
  EXPECT_EQ(api().zlGetPOI(1, &patch), nullptr);
  EXPECT_EQ(control().violations().size(), 1u);
}

TEST_F(Regions, SurfaceMapsLoadReadAndDelete) {
  scene({"surface", "open", "mesh", "3"});
  SMPs_Header header{};
  // A freshly opened mesh has no maps yet, so the header query fails.
  EXPECT_EQ(api().zlGetSMPsOfCurrentSRF(&header), 0);
  ASSERT_NE(api().zlLoadSMPsToCurrentSRF(fixture("surface.smp").c_str()), 0);
  ASSERT_NE(api().zlGetSMPsOfCurrentSRF(&header), 0);
  EXPECT_EQ(header.NrOfMaps, 1);
  EXPECT_EQ(header.NrOfVertices, 3);
  SMP_Map map{};
  // values points into the host's own storage of the 3 vertex values, as the write-through below
  // shows.
  float* values = api().zlGetSMPOfCurrentSRF(0, &map);
  ASSERT_NE(values, nullptr);
  ASSERT_NE(map.Name, nullptr);
  EXPECT_STREQ(map.Name, "curv");
  EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{0.5f, -1.0f, 2.0f}));
  values[1] = 7.0f; // written in place, as the plug-ins may
  EXPECT_EQ(control().surfaceMaps()->maps[0].values[1], 7.0f);
  EXPECT_TRUE(control().violations().empty()) << violationText();

  // After deletion the header query fails. A 4-vertex mesh then refuses a file holding 3 values
  // per map, without a violation.
  api().zlDeleteSMPsOfCurrentSRF();
  EXPECT_EQ(api().zlGetSMPsOfCurrentSRF(&header), 0);
  scene({"surface", "open", "bigger", "4"});
  EXPECT_EQ(api().zlLoadSMPsToCurrentSRF(fixture("surface.smp").c_str()), 0); // 3 values per map
  EXPECT_EQ(control().records("surface maps").size(), 1u);
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

TEST_F(Regions, SurfaceMapNamesHaveA256ByteBufferWithAGuard) {
  // On a 2-vertex mesh each map needs two values: "thickness" gives both, "zeros" gives none and
  // is accepted, and a single value is refused.
  scene({"surface", "open", "mesh", "2"});
  scene({"smps", "map", "thickness", "1.5", "2.5"});
  scene({"smps", "map", "zeros"});
  EXPECT_TRUE(refused({"smps", "map", "short", "1"}));
  SMP_Map map{};
  // Map 1 is "zeros"; its Name points at a 256-byte buffer the plug-in may write into.
  ASSERT_NE(api().zlGetSMPOfCurrentSRF(1, &map), nullptr);
  // 255 characters plus the terminator fill the buffer exactly, which the host must accept without
  // a violation.
  std::memset(map.Name, 'x', 255);
  map.Name[255] = '\0'; // the most a plug-in may write
  SMPs_Header header{};
  ASSERT_NE(api().zlGetSMPsOfCurrentSRF(&header), 0);
  EXPECT_EQ(header.NrOfMaps, 2);
  EXPECT_TRUE(control().violations().empty()) << violationText();
  // 300 characters plus the terminator make 301 bytes. The host notices at its next call, here the
  // header query, and its violation names the map's name.
  std::memcpy(map.Name, std::string(300, 'y').c_str(), 301); // 45 bytes past the buffer
  api().zlGetSMPsOfCurrentSRF(&header);
  ASSERT_FALSE(control().violations().empty());
  EXPECT_NE(control().violations()[0].find("surface map 1 name"), std::string::npos) << violationText();
}

TEST_F(Regions, SceneSurfaceMapsSaveAndLoadBack) {
  scene({"surface", "open", "mesh", "2"});
  // Two maps of two values each, one value per vertex of the 2-vertex mesh.
  scene({"smps", "map", "a", "1", "2"});
  scene({"smps", "map", "b", "-3", "0.25"});
  scene({"smps", "save", "built.smp"});
  // Reloading onto a new mesh of the same size shows the saved file carries both the names and the
  // values.
  scene({"surface", "open", "again", "2"});
  scene({"smps", "load", "built.smp"});
  const std::optional<hostsim::SurfaceMapSetView> maps = control().surfaceMaps();
  ASSERT_TRUE(maps.has_value());
  ASSERT_EQ(maps->maps.size(), 2u);
  EXPECT_EQ(maps->maps[1].name, "b");
  EXPECT_EQ(maps->maps[1].values, (std::vector<float>{-3.0f, 0.25f}));
  // POI region p names vertices 0 and 1, both on the mesh. Vertex 2 is past the last of two and is
  // refused, as is a mesh of 0 vertices.
  scene({"pois", "region", "p", "0", "1"});
  scene({"pois", "save", "built.poi"});
  EXPECT_TRUE(refused({"pois", "region", "q", "2"}));
  EXPECT_TRUE(refused({"surface", "open", "none", "0"}));
  EXPECT_TRUE(control().violations().empty()) << violationText();
}

} // namespace

// The workspace, functional runs and their maps, and calls on the wrong kind of document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/fmr.h"
#include "tests/support/plugin_fixture.h"

namespace {

using Words = std::vector<std::string>;

// Helpers over HostTest's api() and control(): apply runs scene directives, expectClean checks for
// violations, and the last two filter the NoCurrentDocument events.
class Documents : public testsupport::HostTest {
protected:
  // Applies a scene directive and, if it is refused, names the directive with the error. The
  // ASSERT returns only from this helper.
  void apply(const Words& words) {
    std::string error;
    ASSERT_TRUE(control().applySceneDirective(words, error)) << words[0] << ": " << error;
  }
  void expectClean() { EXPECT_TRUE(control().violations().empty()) << violationText(); }
  // Collects the texts of NoCurrentDocument events in the order the host recorded them; other
  // kinds of event are ignored.
  std::vector<std::string> noDocumentEvents() {
    std::vector<std::string> texts;
    for (const hostsim::HostEvent& event : control().events()) {
      if (event.kind == hostsim::EventKind::NoCurrentDocument) {
        texts.push_back(event.text);
      }
    }
    return texts;
  }
  // The whole event text must match exactly.
  bool noDocumentMentions(const std::string& text) {
    const std::vector<std::string> texts = noDocumentEvents();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

TEST_F(Documents, WorkspaceListsDocumentsInOrderAndSwitchesTheCurrentOne) {
  EXPECT_EQ(api().zlGetNumberOfDocsInWorkspace(), 0);
  EXPECT_EQ(api().zlGetIDOfCurrentDocument(), -1);
  apply({"fmr", "synthetic", "run.fmr", "4", "3", "2", "5", "float", "1"});
  apply({"vmr", "synthetic", "anat.vmr", "8", "8", "8"});
  apply({"dmr", "synthetic", "dwi.dmr", "4", "4", "2", "3"});
  ASSERT_EQ(api().zlGetNumberOfDocsInWorkspace(), 3);
  // Type codes as the host reports them: 1 for FMR, 3 for VMR and 2 for DMR, in the order the
  // documents were added.
  const int types[] = {1, 3, 2};
  const char* names[] = {"FMR", "VMR", "DMR"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(api().zlGetDocumentType(i), types[i]) << i;
    EXPECT_STREQ(api().zlGetDocumentTypeName(i), names[i]) << i;
  }
  EXPECT_EQ(api().zlGetIDOfCurrentDocument(), 2); // the newest document is current
  api().zlSetAsCurrentDocument(1);
  EXPECT_EQ(api().zlGetIDOfCurrentDocument(), 1);
  int dims[3] = {};
  // The VMR is 8 × 8 × 8, so its dimensions multiply to 512.
  EXPECT_NE(api().zlGetCurrentVMR(&dims[0], &dims[1], &dims[2]), nullptr);
  EXPECT_EQ(dims[0] * dims[1] * dims[2], 512);
  expectClean();

  // The control side sees the same workspace: file names, type names and the current index.
  const std::vector<hostsim::DocumentView> views = control().documents();
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].fileName, "run.fmr");
  EXPECT_EQ(views[1].typeName, "VMR");
  EXPECT_EQ(control().currentDocument(), 1);

  // Valid IDs here are 0..2. Setting id 3 and asking the type of -1 below each count one
  // violation, two in all.
  api().zlSetAsCurrentDocument(3); // no such document: current stays
  EXPECT_EQ(api().zlGetIDOfCurrentDocument(), 1);
  EXPECT_EQ(api().zlGetDocumentType(-1), 0);
  EXPECT_EQ(control().violations().size(), 2u) << violationText();
  // reset empties the workspace, so the document count returns to 0.
  control().reset();
  EXPECT_EQ(api().zlGetNumberOfDocsInWorkspace(), 0);
}

TEST_F(Documents, ViewsAreReadByNameAndAnUnknownNameShowsNothing) {
  // The kViewName of every view class must be registered.
  const std::vector<std::string> names = control().viewNames();
  for (const char* name :
       {hostsim::DocumentsView::kViewName, hostsim::FunctionalRunView::kViewName,
        hostsim::FmrMapsView::kViewName, hostsim::VolumeMapSetView::kViewName, hostsim::VtcView::kViewName,
        hostsim::MultiVtcListView::kViewName, hostsim::FilesSavedView::kViewName,
        hostsim::PlotsView::kViewName, hostsim::DesignMatrixView::kViewName, hostsim::ProtocolView::kViewName,
        hostsim::VoiSetView::kViewName, hostsim::PoiSetView::kViewName,
        hostsim::SurfaceMapSetView::kViewName}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  apply({"vmr", "synthetic", "anat.vmr", "4", "4", "4"});
  apply({"fmr", "synthetic", "run.fmr", "4", "3", "2", "5", "float", "1"});
  // The newest document, the FMR at index 1, is current.
  const std::optional<hostsim::DocumentsView> documents = control().view<hostsim::DocumentsView>();
  ASSERT_TRUE(documents.has_value());
  EXPECT_EQ(documents->documents.size(), 2u);
  EXPECT_EQ(documents->current, 1);
  EXPECT_TRUE(control().view<hostsim::FunctionalRunView>(1).has_value());
  EXPECT_FALSE(control().view<hostsim::FunctionalRunView>(0).has_value()); // a VMR
  EXPECT_FALSE(control().view<hostsim::VtcView>(0).has_value());           // nothing linked
  // A read of an unknown view returns false and leaves its output untouched.
  int untouched = 7;
  EXPECT_FALSE(control().readView("no such view", 0, &untouched));
  EXPECT_EQ(untouched, 7);
  expectClean();
}

// What the host does then is its own choice: the function's failure value and an event, so that a
// plug-in that calls before checking the kind does not breach the contract.
TEST_F(Documents, CallsOnTheWrongKindOfDocumentReturnNothingAndAreRecordedAsEvents) {
  apply({"vmr", "synthetic", "anat.vmr", "4", "4", "4"});
  MAP_Header map;
  // With a VMR current, the three FMR getters and zlCreateMAPForCurrentFMR each return their
  // failure value and record one NoCurrentDocument event, four in all. Each event's text names the
  // function.
  EXPECT_EQ(api().zlGetSTCFloatDataOfCurrentFMR(), nullptr);
  EXPECT_EQ(api().zlGetSTCIntDataOfCurrentFMR(), nullptr);
  EXPECT_EQ(api().zlGetMAPOfCurrentFMR(&map), nullptr);
  api().zlCreateMAPForCurrentFMR();
  EXPECT_EQ(noDocumentEvents().size(), 4u);
  EXPECT_TRUE(noDocumentMentions("zlCreateMAPForCurrentFMR: the current document is no FMR"));
  // The last event carries document -1.
  EXPECT_EQ(control().events().back().document, -1);

  control().reset();
  apply({"fmr", "synthetic", "run.fmr", "4", "4", "2", "3", "int16", "7"});
  NRVMPs_Header set;
  // A 4 × 4 × 4 region at resolution 1 for the NRVMPs call.
  set.XEnd = set.YEnd = set.ZEnd = 4;
  set.Resolution = 1;
  GLM_Header glm;
  // With an FMR current, the mask, link, NRVMPs and VTC calls fail with one event each.
  // zlGetGLMOfCurrentVMR also returns null but records nothing, because an FMR may hold a GLM.
  EXPECT_EQ(api().zlGetMaskOfCurrentVMR(), nullptr);
  EXPECT_EQ(api().zlLinkVTCToCurrentVMR("x.vtc", 1), 0);
  EXPECT_EQ(api().zlCreateNRVMPsForCurrentVMR(1, 0, 0, &set), 0);
  EXPECT_EQ(api().zlGetVTCFloatDataOfCurrentVMR(), nullptr);
  EXPECT_EQ(api().zlGetGLMOfCurrentVMR(&glm), nullptr); // a run may have a GLM: no event
  EXPECT_EQ(noDocumentEvents().size(), 4u);
  EXPECT_TRUE(noDocumentMentions("zlGetVTCFloatDataOfCurrentVMR: the current document is no VMR"));
  EXPECT_TRUE(noDocumentMentions("zlLinkVTCToCurrentVMR: the current document is no VMR"));

  // A DMR is neither an FMR nor a VMR, so both GLM calls now record events, bringing the count to
  // six.
  apply({"dmr", "synthetic", "dwi.dmr", "2", "2", "1", "2"});
  GLM_Contrasts contrasts;
  EXPECT_EQ(api().zlGetGLMOfCurrentVMR(&glm), nullptr);
  EXPECT_EQ(api().zlGetGLMContrastsOfCurrentVMR(&contrasts), 0);
  EXPECT_EQ(noDocumentEvents().size(), 6u);
  EXPECT_TRUE(noDocumentMentions("zlGetGLMOfCurrentVMR: the current document is no FMR or VMR"));
  EXPECT_EQ(api().zlGetMaskOfCurrentVMR(), nullptr);
  EXPECT_TRUE(noDocumentMentions("zlGetMaskOfCurrentVMR: the current document is no VMR"));
  // None of these failed calls counts as a violation.
  expectClean();
}

TEST_F(Documents, AskingForTheFmrHeaderOrTheVolumeIsHowCallersProbeTheKind) {
  apply({"vmr", "synthetic", "anat.vmr", "4", "4", "4"});
  FMR_Header header;
  // This returns 0 while a VMR is current and 1 once the FMR is. zlGetCurrentVMR gives null on the
  // FMR, so either call tells the caller the kind.
  EXPECT_EQ(api().zlGetHeaderOfCurrentFMR(&header), 0);
  apply({"fmr", "synthetic", "run.fmr", "4", "4", "2", "3", "float", "0"});
  int x = 0, y = 0, z = 0;
  EXPECT_EQ(api().zlGetCurrentVMR(&x, &y, &z), nullptr);
  EXPECT_EQ(api().zlGetHeaderOfCurrentFMR(&header), 1);
  expectClean();
}

TEST_F(Documents, HeaderSetRenamesAndResizesTheRun) {
  struct Case {
    const char* type;
    int newVolumes;
  };
  // For each sample type the run starts at 5 volumes and is both grown (to 8 or 9) and shrunk (to
  // 2 or 1).
  for (const Case c : {Case{"float", 8}, Case{"float", 2}, Case{"int16", 9}, Case{"int16", 1}}) {
    control().reset();
    apply({"fmr", "synthetic", "run.fmr", "4", "3", "2", "5", c.type, "ramp"});
    const bool isFloat = std::string(c.type) == "float";
    FMR_Header header;
    ASSERT_EQ(api().zlGetHeaderOfCurrentFMR(&header), 1);
    // DataType 2 marks float samples, and the int16 runs must report a different value.
    EXPECT_EQ(header.DataType == 2, isFloat);
    EXPECT_EQ(header.NrOfVolumes, 5);
    // Rename and resize go through one header write, which is read back below.
    std::strcpy(header.FileName, "renamed.fmr");
    std::strcpy(header.Prefix, "renamed");
    header.NrOfVolumes = c.newVolumes;
    header.TR = 1500;
    header.StorageMode = 3;
    api().zlSetHeaderOfCurrentFMR(&header);

    FMR_Header after;
    ASSERT_EQ(api().zlGetHeaderOfCurrentFMR(&after), 1);
    EXPECT_STREQ(after.FileName, "renamed.fmr");
    EXPECT_STREQ(after.Prefix, "renamed");
    EXPECT_EQ(after.NrOfVolumes, c.newVolumes);
    EXPECT_EQ(after.TR, 1500);
    EXPECT_EQ(after.StorageMode, 3);
    const std::size_t volume = 4 * 3 * 2;
    for (int t = 0; t < c.newVolumes; ++t) {
      // Every seventh of the 24 voxels per volume is checked: 0, 7, 14 and 21.
      for (std::size_t i = 0; i < volume; i += 7) {
        // Volumes that existed keep their values (the ramp i + 1000 t); new ones start at zero.
        const float expected = t < 5 ? static_cast<float>(i + 1000 * static_cast<std::size_t>(t)) : 0.0f;
        const float value = isFloat ? api().zlGetSTCFloatDataOfCurrentFMR()[t][i]
                                    : static_cast<float>(api().zlGetSTCIntDataOfCurrentFMR()[t][i]);
        EXPECT_EQ(value, expected) << c.type << " volume " << t << " voxel " << i;
      }
    }
    const auto view = control().functionalRun(0);
    ASSERT_TRUE(view.has_value());
    // The stored samples now number 24 × newVolumes, for example 216 for nine volumes.
    EXPECT_EQ((isFloat ? view->floatData.size() : view->intData.size()),
              volume * static_cast<std::size_t>(c.newVolumes));
    expectClean();
  }
}

TEST_F(Documents, AVolumeCountBeyondWhatTheHostAllocatesIsRefused) {
  // Each volume is 64 × 64 × 30 = 122880 voxels, filled with 1.
  apply({"fmr", "synthetic", "run.fmr", "64", "64", "30", "2", "float", "1"});
  FMR_Header header;
  ASSERT_EQ(api().zlGetHeaderOfCurrentFMR(&header), 1);
  // The host does not take INT_MAX volumes: the header keeps 2 volumes, the data keeps its values,
  // and one violation is recorded.
  header.NrOfVolumes = 2147483647;
  api().zlSetHeaderOfCurrentFMR(&header);
  ASSERT_EQ(api().zlGetHeaderOfCurrentFMR(&header), 1);
  EXPECT_EQ(header.NrOfVolumes, 2);
  EXPECT_EQ(api().zlGetSTCFloatDataOfCurrentFMR()[1][5], 1.0f);
  EXPECT_EQ(control().violations().size(), 1u) << violationText();
  std::string error;
  // A run of 4096 × 4096 × 4096 voxels over 16 volumes is refused at scene time as well.
  EXPECT_FALSE(control().applySceneDirective(
      {"fmr", "synthetic", "r", "4096", "4096", "4096", "16", "float", "0"}, error));
}

TEST_F(Documents, SavedRunAndSliceDataReadBackAndReopen) {
  apply({"fmr", "synthetic", "run.fmr", "5", "4", "3", "2", "float", "ramp"});
  // One sample is changed before saving, so reopening must show the saved data rather than a fresh
  // ramp.
  api().zlGetSTCFloatDataOfCurrentFMR()[1][7] = -2.5f;
  api().zlSaveFMRAndSTC("rCBF.fmr", "rCBF");
  expectClean();
  // The save writes the STC before the FMR.
  EXPECT_EQ(control().filesSaved(), (Words{"rCBF.stc", "rCBF.fmr"}));

  formats::FmrHeader header;
  formats::FmrSamples samples;
  std::string error;
  // The file is read back with the formats reader rather than through the host, and its samples
  // must equal the run in memory.
  ASSERT_TRUE(formats::readFmr(workDir_.path() + "/rCBF.fmr", header, samples, error)) << error;
  EXPECT_EQ(header.prefix, "rCBF");
  EXPECT_EQ(header.resolutionX, 5);
  EXPECT_EQ(header.resolutionY, 4);
  EXPECT_EQ(header.nrOfSlices, 3);
  EXPECT_EQ(header.nrOfVolumes, 2);
  const auto run = control().functionalRun(0);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(samples.floatSamples, run->floatData);

  // Opening the saved file adds a second document, id 1, which becomes current.
  apply({"fmr", "open", workDir_.path() + "/rCBF.fmr"});
  EXPECT_EQ(api().zlGetIDOfCurrentDocument(), 1);
  EXPECT_EQ(api().zlGetSTCFloatDataOfCurrentFMR()[1][7], -2.5f);
}

// ---- Maps of functional runs, read back by a reader of the map table written here ---------------

struct TableMap {
  // The fields appear in the order they occur in a map record. clusterSize, displayMode and zero
  // are read only for some records and otherwise stay zero.
  uint16_t typeCode, slices, dimY, dimX, mapType;
  float threshold, maxValue;
  uint16_t clusterSize, mapFlag, extraCount;
  int32_t displayMode, zero;
  std::string name;
  std::vector<uint16_t> sliceNumbers;
  std::vector<float> values;
};

// Reads values from a byte buffer in sequence. next copies sizeof(T) raw bytes and assumes a
// little-endian host; on a short buffer it records a test failure and returns a zero value without
// moving.
class TableReader {
public:
  explicit TableReader(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  template <typename T> T next() {
    T value{};
    if (pos_ + sizeof(T) > bytes_.size()) {
      ADD_FAILURE() << "map file ends early at byte " << pos_;
      return value;
    }
    std::memcpy(&value, bytes_.data() + pos_, sizeof(T)); // little-endian host
    pos_ += sizeof(T);
    return value;
  }
  // Reads up to a NUL byte, then steps past it.
  std::string cString() {
    std::string text;
    while (pos_ < bytes_.size() && bytes_[pos_] != 0) {
      text += static_cast<char>(bytes_[pos_++]);
    }
    ++pos_;
    return text;
  }
  // True only when the position equals the buffer size exactly.
  bool atEnd() const { return pos_ == bytes_.size(); }

private:
  std::vector<unsigned char> bytes_;
  std::size_t pos_ = 0;
};

// Reads records until the bytes run out. Example: typeCode 20000 means a cluster size follows the
// two floats, and extraCount 3 adds displayMode and zero. With slices 4 and dimensions 3 × 2, the
// record then holds four slice numbers, each followed by six floats, 24 values in all.
std::vector<TableMap> readTableMaps(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  TableReader reader(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
  std::vector<TableMap> maps;
  while (!reader.atEnd()) {
    TableMap m{};
    m.typeCode = reader.next<uint16_t>();
    m.slices = reader.next<uint16_t>();
    m.dimY = reader.next<uint16_t>();
    m.dimX = reader.next<uint16_t>();
    m.mapType = reader.next<uint16_t>();
    m.threshold = reader.next<float>();
    m.maxValue = reader.next<float>();
    if (m.typeCode / 10000 == 2) {
      m.clusterSize = reader.next<uint16_t>();
    }
    m.mapFlag = reader.next<uint16_t>();
    m.extraCount = reader.next<uint16_t>();
    if (m.extraCount >= 3) {
      m.displayMode = reader.next<int32_t>();
      m.zero = reader.next<int32_t>();
    }
    m.name = reader.cString();
    // A slice count of 0 falls back to the low four decimal digits of the type code.
    const int slices = m.slices != 0 ? m.slices : m.typeCode % 10000;
    for (int s = 0; s < slices; ++s) {
      m.sliceNumbers.push_back(reader.next<uint16_t>());
      for (int i = 0; i < m.dimX * m.dimY; ++i) {
        m.values.push_back(reader.next<float>());
      }
    }
    maps.push_back(std::move(m));
  }
  return maps;
}

TEST_F(Documents, FmrMapsSaveInTheMapTableLayoutAndLoadBack) {
  apply({"fmr", "synthetic", "run.fmr", "3", "2", "4", "1", "float", "0"});
  // Two maps are created. Each gets values k·100 + z·10 + i + 0.25, exact in float, and parameters
  // that differ by k so the two records can be told apart.
  for (int k = 0; k < 2; ++k) {
    api().zlCreateMAPForCurrentFMR();
    MAP_Header header;
    float** slices = api().zlGetMAPOfCurrentFMR(&header);
    ASSERT_NE(slices, nullptr);
    ASSERT_EQ(header.DimX * header.DimY * header.DimZ, 3 * 2 * 4);
    for (int z = 0; z < 4; ++z) {
      for (int i = 0; i < 6; ++i) {
        slices[z][i] = static_cast<float>(k * 100 + z * 10 + i) + 0.25f;
      }
    }
    header.MapType = 15 + k;
    header.Threshold = 2.5f;
    header.MaxValue = 8.0f;
    header.ClusterSize = 4 + k;
    header.MapFlag = 0;
    header.DisplayMode = 3;
    api().zlSetMAPParametersOfCurrentFMR(&header);
  }
  api().zlSaveMAPsOfCurrentFMR("run_maps.map");
  expectClean();

  const std::vector<TableMap> maps = readTableMaps(workDir_.path() + "/run_maps.map");
  ASSERT_EQ(maps.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const TableMap& m = maps[static_cast<std::size_t>(k)];
    // 20000 marks records that carry a cluster size, and the slices are numbered from 0.
    EXPECT_EQ(m.typeCode, 20000);
    EXPECT_EQ(m.slices, 4);
    EXPECT_EQ(m.dimX, 3);
    EXPECT_EQ(m.dimY, 2);
    EXPECT_EQ(m.mapType, 15 + k);
    EXPECT_EQ(m.threshold, 2.5f);
    EXPECT_EQ(m.maxValue, 8.0f);
    EXPECT_EQ(m.clusterSize, 4 + k);
    EXPECT_EQ(m.extraCount, 3);
    EXPECT_EQ(m.displayMode, 3);
    EXPECT_FALSE(m.name.empty());
    EXPECT_EQ(m.sliceNumbers, (std::vector<uint16_t>{0, 1, 2, 3}));
    ASSERT_EQ(m.values.size(), 24u);
    for (int z = 0; z < 4; ++z) {
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.values[static_cast<std::size_t>(z * 6 + i)],
                  static_cast<float>(k * 100 + z * 10 + i) + 0.25f);
      }
    }
  }

  // After the maps are deleted, loading the file must restore both, with the second map's
  // parameters and values.
  api().zlDeleteMAPsOfCurrentFMR();
  MAP_Header none;
  EXPECT_EQ(api().zlGetMAPOfCurrentFMR(&none), nullptr);
  api().zlLoadMAPsToCurrentFMR("run_maps.map");
  const std::vector<hostsim::FmrMapView> loaded = control().fmrMaps(0);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].header.MapType, 16);
  EXPECT_EQ(loaded[1].header.ClusterSize, 5);
  EXPECT_EQ(loaded[1].header.DisplayMode, 3);
  EXPECT_EQ(loaded[1].values, maps[1].values);
  expectClean();
}

TEST_F(Documents, AMapFileSizedForAnotherRunIsNotLoaded) {
  // A 2 × 2 × 1 map does not fit a 4 × 4 × 2 run, so the load is refused. No map appears and one
  // "load failed" record is left, without a violation.
  apply({"fmr", "synthetic", "small.fmr", "2", "2", "1", "1", "float", "0"});
  api().zlCreateMAPForCurrentFMR();
  api().zlSaveMAPsOfCurrentFMR("small.map");
  apply({"fmr", "synthetic", "large.fmr", "4", "4", "2", "1", "float", "0"});
  api().zlLoadMAPsToCurrentFMR("small.map");
  MAP_Header header;
  EXPECT_EQ(api().zlGetMAPOfCurrentFMR(&header), nullptr);
  EXPECT_EQ(control().records("load failed").size(), 1u);
  expectClean();
}

} // namespace

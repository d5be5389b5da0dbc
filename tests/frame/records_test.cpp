// Checks the host records against the committed byte-layout table record_layout.txt.
#include "frame/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row of a layout: the record's name, the field's name, and its byte offset and width.
struct FieldLayout {
  std::string record;
  std::string field;
  size_t offset;
  size_t width;
};

struct RecordLayout {
  size_t size = 0;
  std::vector<FieldLayout> fields;
};

using LayoutTable = std::map<std::string, RecordLayout>;

// Stringises the type name and pairs it with the compiled sizeof.
#define RECORD(R)                                                                                            \
  { #R, sizeof(R) }
// offsetof and sizeof of the member give the compiled position and width; sizeof(R::f) names the
// member without an object.
#define FIELD(R, f)                                                                                          \
  { #R, #f, offsetof(R, f), sizeof(R::f) }

// 17 records, the count that the committed table must also have.
const std::vector<std::pair<std::string, size_t>> kRecordSizes = {
    RECORD(FMR_Header),
    RECORD(VMR_Header),
    RECORD(VTC_Header),
    RECORD(MAP_Header),
    RECORD(NRVMPs_Header),
    RECORD(NRVMP_Map),
    RECORD(GLM_Header),
    RECORD(GLM_Contrasts),
    RECORD(VOIs_Header),
    RECORD(VOI_Record),
    RECORD(POIs_Header),
    RECORD(POI_Record),
    RECORD(SRF_Info),
    RECORD(SMPs_Header),
    RECORD(SMP_Map),
    RECORD(Protocol_Record),
    RECORD(ProtocolCondition_Record),
};

// The reserved fields are listed too, so a record's fields can cover all of its bytes. Order does
// not matter for the comparison, since fields are looked up by name.
const std::vector<FieldLayout> kCompiledFields = {
    FIELD(FMR_Header, FileName),
    FIELD(FMR_Header, NrOfVolumes),
    FIELD(FMR_Header, DimX),
    FIELD(FMR_Header, DimY),
    FIELD(FMR_Header, NrOfSlices),
    FIELD(FMR_Header, VoxelSizeX),
    FIELD(FMR_Header, VoxelSizeY),
    FIELD(FMR_Header, VoxelSizeZ),
    FIELD(FMR_Header, reserved332),
    FIELD(FMR_Header, TR),
    FIELD(FMR_Header, reserved352),
    FIELD(FMR_Header, DataType),
    FIELD(FMR_Header, reserved360),
    FIELD(FMR_Header, StorageMode),
    FIELD(FMR_Header, Prefix),
    FIELD(FMR_Header, LinkedNameA),
    FIELD(FMR_Header, LinkedNameB),

    FIELD(VMR_Header, FileName),
    FIELD(VMR_Header, VoxelSizeX),
    FIELD(VMR_Header, VoxelSizeY),
    FIELD(VMR_Header, VoxelSizeZ),
    FIELD(VMR_Header, reserved344),

    FIELD(VTC_Header, Status),
    FIELD(VTC_Header, NrOfVolumes),
    FIELD(VTC_Header, NrOfLinkedProtocols),
    FIELD(VTC_Header, reserved12),
    FIELD(VTC_Header, TR),
    FIELD(VTC_Header, XStart),
    FIELD(VTC_Header, XEnd),
    FIELD(VTC_Header, YStart),
    FIELD(VTC_Header, YEnd),
    FIELD(VTC_Header, ZStart),
    FIELD(VTC_Header, ZEnd),
    FIELD(VTC_Header, Resolution),
    FIELD(VTC_Header, DataType),
    FIELD(VTC_Header, reserved52),
    FIELD(VTC_Header, ProtocolFlag),
    FIELD(VTC_Header, ProtocolFile),

    FIELD(MAP_Header, DimX),
    FIELD(MAP_Header, DimY),
    FIELD(MAP_Header, DimZ),
    FIELD(MAP_Header, MapType),
    FIELD(MAP_Header, Threshold),
    FIELD(MAP_Header, MaxValue),
    FIELD(MAP_Header, ClusterSize),
    FIELD(MAP_Header, MapFlag),
    FIELD(MAP_Header, reserved32),
    FIELD(MAP_Header, DisplayMode),
    FIELD(MAP_Header, reserved60),

    FIELD(NRVMPs_Header, NrOfMaps),
    FIELD(NRVMPs_Header, FileName),
    FIELD(NRVMPs_Header, NrOfMapParameters),
    FIELD(NRVMPs_Header, ParamsRangeFrom),
    FIELD(NRVMPs_Header, ParamsRangeTo),
    FIELD(NRVMPs_Header, reserved324),
    FIELD(NRVMPs_Header, LinkedVTCName),
    FIELD(NRVMPs_Header, LinkedProtocolName),
    FIELD(NRVMPs_Header, LinkedVOIFileName),
    FIELD(NRVMPs_Header, XStart),
    FIELD(NRVMPs_Header, XEnd),
    FIELD(NRVMPs_Header, YStart),
    FIELD(NRVMPs_Header, YEnd),
    FIELD(NRVMPs_Header, ZStart),
    FIELD(NRVMPs_Header, ZEnd),
    FIELD(NRVMPs_Header, Resolution),
    FIELD(NRVMPs_Header, reserved388),
    FIELD(NRVMPs_Header, ParameterNames),

    FIELD(NRVMP_Map, Name),
    FIELD(NRVMP_Map, MapType),
    FIELD(NRVMP_Map, ThresholdMin),
    FIELD(NRVMP_Map, ThresholdMax),
    FIELD(NRVMP_Map, reserved20),
    FIELD(NRVMP_Map, DF1),
    FIELD(NRVMP_Map, DF2),
    FIELD(NRVMP_Map, reserved40),
    FIELD(NRVMP_Map, DisplayMode),
    FIELD(NRVMP_Map, reserved48),
    FIELD(NRVMP_Map, Colors),
    FIELD(NRVMP_Map, UseOwnColors),
    FIELD(NRVMP_Map, DisplayFactor),
    FIELD(NRVMP_Map, TimeCourse),
    FIELD(NRVMP_Map, ParameterValues),
    FIELD(NRVMP_Map, ShowFlag),
    FIELD(NRVMP_Map, reserved108),

    FIELD(GLM_Header, DataType),
    FIELD(GLM_Header, reserved4),
    FIELD(GLM_Header, SerialCorrelationOrder),
    FIELD(GLM_Header, DimX),
    FIELD(GLM_Header, DimY),
    FIELD(GLM_Header, DimZ),
    FIELD(GLM_Header, XStart),
    FIELD(GLM_Header, XEnd),
    FIELD(GLM_Header, YStart),
    FIELD(GLM_Header, YEnd),
    FIELD(GLM_Header, ZStart),
    FIELD(GLM_Header, ZEnd),
    FIELD(GLM_Header, Resolution),
    FIELD(GLM_Header, reserved60),
    FIELD(GLM_Header, NrOfTimePoints),
    FIELD(GLM_Header, NrOfPredictors),
    FIELD(GLM_Header, reserved72),
    FIELD(GLM_Header, PercentSignalChange),
    FIELD(GLM_Header, ZTransformed),
    FIELD(GLM_Header, reserved92),
    FIELD(GLM_Header, FileName),
    FIELD(GLM_Header, DesignMatrix),
    FIELD(GLM_Header, InverseXtX),

    FIELD(GLM_Contrasts, NrOfWeights),
    FIELD(GLM_Contrasts, NrOfContrasts),
    FIELD(GLM_Contrasts, reserved8),
    FIELD(GLM_Contrasts, Weights),
    FIELD(GLM_Contrasts, Names),
    FIELD(GLM_Contrasts, reserved32),

    FIELD(VOIs_Header, NrOfVOIs),
    FIELD(VOIs_Header, reserved4),
    FIELD(VOIs_Header, FileName),
    FIELD(VOIs_Header, CoordinateSystem),
    FIELD(VOIs_Header, reserved276),

    FIELD(VOI_Record, NrOfVoxels),
    FIELD(VOI_Record, Name),

    FIELD(POIs_Header, NrOfPOIs),
    FIELD(POIs_Header, reserved4),
    FIELD(POIs_Header, FileName),

    FIELD(POI_Record, NrOfVertices),
    FIELD(POI_Record, Name),

    FIELD(SRF_Info, reserved0),

    FIELD(SMPs_Header, NrOfMaps),
    FIELD(SMPs_Header, NrOfVertices),
    FIELD(SMPs_Header, FileName),

    FIELD(SMP_Map, Name),
    FIELD(SMP_Map, reserved8),

    FIELD(Protocol_Record, NrOfConditions),
    FIELD(Protocol_Record, reserved4),
    FIELD(Protocol_Record, ExperimentName),
    FIELD(Protocol_Record, TimeUnit),
    FIELD(Protocol_Record, reserved572),

    FIELD(ProtocolCondition_Record, Name),
    FIELD(ProtocolCondition_Record, NrOfIntervals),
    FIELD(ProtocolCondition_Record, reserved260),
    FIELD(ProtocolCondition_Record, IntervalStarts),
    FIELD(ProtocolCondition_Record, IntervalEnds),
    FIELD(ProtocolCondition_Record, reserved280),
};

#undef FIELD
#undef RECORD

// Groups the compiled sizes and fields into one entry per record name; a field whose record has no
// size row gets an entry with size 0.
LayoutTable compiledLayout() {
  LayoutTable table;
  for (const auto& [name, size] : kRecordSizes)
    table[name].size = size;
  for (const auto& f : kCompiledFields)
    table[f.record].fields.push_back(f);
  return table;
}

// Parses the committed table; a malformed line is reported through `errors`.
LayoutTable parseLayout(std::istream& in, std::vector<std::string>& errors) {
  LayoutTable table;
  std::string line;
  std::string current;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "record") {
      size_t size = 0;
      if (!(words >> current >> size))
        errors.push_back("bad record line " + std::to_string(lineNo));
      table[current].size = size;
      continue;
    }
    // A line that is not a record line starts with the field's name; a field line before any
    // record line is an error.
    FieldLayout f{current, first, 0, 0};
    if (current.empty() || !(words >> f.offset >> f.width)) {
      errors.push_back("bad field line " + std::to_string(lineNo));
      continue;
    }
    table[current].fields.push_back(f);
  }
  return table;
}

LayoutTable loadCommittedLayout(std::vector<std::string>& errors) {
  // SYLVANE_TEST_DATA_DIR has to be defined by the build for this to compile.
  std::ifstream in(std::string(SYLVANE_TEST_DATA_DIR) + "/record_layout.txt");
  // A missing file is recorded as an error, and parsing the failed stream then yields an empty
  // table.
  if (!in)
    errors.push_back("record_layout.txt not found");
  return parseLayout(in, errors);
}

// Linear search by name; the pointer it returns points into r.fields and stays valid only while
// that vector is unchanged.
const FieldLayout* findField(const RecordLayout& r, const std::string& name) {
  for (const auto& f : r.fields) {
    if (f.field == name)
      return &f;
  }
  return nullptr;
}

std::string describe(const FieldLayout& f) {
  return f.record + "::" + f.field + " at " + std::to_string(f.offset) + " width " + std::to_string(f.width);
}

// Every difference between the expected (committed) and the actual (compiled) layout.
std::vector<std::string> compareLayouts(const LayoutTable& expected, const LayoutTable& actual) {
  std::vector<std::string> diffs;
  for (const auto& [name, want] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      diffs.push_back("record missing from the build: " + name);
      continue;
    }
    const RecordLayout& have = it->second;
    if (have.size != want.size) {
      diffs.push_back(name + " size " + std::to_string(have.size) + ", table says " +
                      std::to_string(want.size));
    }
    for (const auto& f : want.fields) {
      const FieldLayout* g = findField(have, f.field);
      if (!g) {
        diffs.push_back("field missing from the build: " + describe(f));
      } else if (g->offset != f.offset || g->width != f.width) {
        diffs.push_back("built " + describe(*g) + ", table says " + describe(f));
      }
    }
    for (const auto& g : have.fields) {
      if (!findField(want, g.field))
        diffs.push_back("field not in the table: " + describe(g));
    }
  }
  for (const auto& [name, have] : actual) {
    if (!expected.count(name))
      diffs.push_back("record not in the table: " + name);
  }
  return diffs;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += l + "\n";
  return out;
}

TEST(RecordLayout, CompiledRecordsMatchCommittedTable) {
  std::vector<std::string> errors;
  const LayoutTable committed = loadCommittedLayout(errors);
  ASSERT_TRUE(errors.empty()) << joined(errors);
  // Should equal the 17 rows of kRecordSizes.
  EXPECT_EQ(committed.size(), 17u);
  const auto diffs = compareLayouts(committed, compiledLayout());
  EXPECT_TRUE(diffs.empty()) << joined(diffs);
}

// The committed fields must come in file order with no gaps: each offset equals the previous
// field's end, and the last end equals the record's size. For example, fields at 0 width 4 and 4
// width 8 close a 12-byte record.
TEST(RecordLayout, CommittedTableTilesEveryRecord) {
  std::vector<std::string> errors;
  const LayoutTable committed = loadCommittedLayout(errors);
  ASSERT_TRUE(errors.empty()) << joined(errors);
  for (const auto& [name, r] : committed) {
    size_t next = 0;
    for (const auto& f : r.fields) {
      EXPECT_EQ(f.offset, next) << "gap or overlap before " << describe(f);
      next = f.offset + f.width;
    }
    EXPECT_EQ(next, r.size) << name << " fields do not close the record";
  }
}

// The comparator itself must catch a moved field, a changed size and a missing field.
TEST(RecordLayout, ComparatorReportsMovedResizedAndMissingFields) {
  std::vector<std::string> errors;
  LayoutTable edited = loadCommittedLayout(errors);
  ASSERT_TRUE(errors.empty()) << joined(errors);
  // The unedited table must match first, so every difference counted below comes from an edit.
  ASSERT_TRUE(compareLayouts(edited, compiledLayout()).empty());

  edited["VTC_Header"].fields[4].offset += 4; // TR
  // A moved field gives a single "built ..., table says ..." line.
  EXPECT_EQ(compareLayouts(edited, compiledLayout()).size(), 1u);
  // The edits accumulate, so the changed size adds a second difference.
  edited["SMP_Map"].size = 88;
  EXPECT_EQ(compareLayouts(edited, compiledLayout()).size(), 2u);
  // Dropping the table's last POI_Record field makes the built field show up as "not in the
  // table", which is the third difference.
  edited["POI_Record"].fields.pop_back();
  EXPECT_EQ(compareLayouts(edited, compiledLayout()).size(), 3u);
}

// Fills the storage with 0xA5 and then default-initialises into it (no parentheses), so only the
// member initialisers write; any byte they leave is still 0xA5 and fails the check.
template <typename R> bool startsAllZero() {
  alignas(R) unsigned char storage[sizeof(R)];
  std::memset(storage, 0xA5, sizeof storage);
  R* r = new (storage) R; // default-initialisation: the member initialisers must clear everything
  bool zero = true;
  for (size_t i = 0; i < sizeof(R); ++i)
    zero = zero && storage[i] == 0;
  // Placement new does not destroy the object, so the destructor is called explicitly.
  r->~R();
  return zero;
}

TEST(Records, DefaultConstructionClearsEveryByte) {
  EXPECT_TRUE(startsAllZero<FMR_Header>());
  EXPECT_TRUE(startsAllZero<VMR_Header>());
  EXPECT_TRUE(startsAllZero<VTC_Header>());
  EXPECT_TRUE(startsAllZero<MAP_Header>());
  EXPECT_TRUE(startsAllZero<NRVMPs_Header>());
  EXPECT_TRUE(startsAllZero<NRVMP_Map>());
  EXPECT_TRUE(startsAllZero<GLM_Header>());
  EXPECT_TRUE(startsAllZero<GLM_Contrasts>());
  EXPECT_TRUE(startsAllZero<VOIs_Header>());
  EXPECT_TRUE(startsAllZero<VOI_Record>());
  EXPECT_TRUE(startsAllZero<POIs_Header>());
  EXPECT_TRUE(startsAllZero<POI_Record>());
  EXPECT_TRUE(startsAllZero<SRF_Info>());
  EXPECT_TRUE(startsAllZero<SMPs_Header>());
  EXPECT_TRUE(startsAllZero<SMP_Map>());
  EXPECT_TRUE(startsAllZero<Protocol_Record>());
  EXPECT_TRUE(startsAllZero<ProtocolCondition_Record>());
}

} // namespace

// Fixed-size records exchanged with the host: byte layouts on 64-bit little-endian Linux.
//
// The host reads and writes these records as raw blocks of exactly sizeof(Record) bytes, so every
// offset, width and size below is part of the contract; each is pinned by a static_assert.
// Stretches named reservedNNN (NNN = byte offset) are left as the host filled them: a record that
// is read, changed and written back keeps the host's values there.
//
// Every member has a default initialiser, so `Record r;` and `Record r{};` both start all-zero
// (text fields empty, pointers null); a plug-in hands no record with indeterminate bytes to the host.
// Text fields are NUL-terminated 8-bit texts inside their stretch. Pointer fields point into
// host-owned memory; a char* name field points to a host buffer of 256 bytes (NUL included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Header of the current functional run.
struct FMR_Header {
  char FileName[304]{};
  int32_t NrOfVolumes{};
  int32_t DimX{};
  int32_t DimY{};
  int32_t NrOfSlices{};
  float VoxelSizeX{};
  float VoxelSizeY{};
  float VoxelSizeZ{};
  char reserved332[16]{};
  int32_t TR{}; // milliseconds
  char reserved352[4]{};
  int32_t DataType{}; // 2 = float slice data, otherwise 16-bit
  char reserved360[4]{};
  int32_t StorageMode{};
  char Prefix[268]{};
  char LinkedNameA[261]{}; // "<none>" for none
  char LinkedNameB[271]{}; // "<none>" for none; the width that closes the record at 1168
};

// Main header of the current anatomical volume.
struct VMR_Header {
  char FileName[332]{}; // full path
  float VoxelSizeX{};
  float VoxelSizeY{};
  float VoxelSizeZ{};
  char reserved344[24]{};
};

// Header of the volume time course linked to the current anatomical volume.
struct VTC_Header {
  int32_t Status{}; // -1 when no VTC is linked
  int32_t NrOfVolumes{};
  int32_t NrOfLinkedProtocols{};
  char reserved12[4]{};
  int32_t TR{}; // milliseconds
  int32_t XStart{};
  int32_t XEnd{};
  int32_t YStart{};
  int32_t YEnd{};
  int32_t ZStart{};
  int32_t ZEnd{};
  int32_t Resolution{};
  int32_t DataType{}; // 2 = float data, otherwise 16-bit
  char reserved52[268]{};
  int32_t ProtocolFlag{};
  char ProtocolFile[524]{}; // "<none>" for none
};

// Header of the newest map of the current functional run.
struct MAP_Header {
  int32_t DimX{};
  int32_t DimY{};
  int32_t DimZ{};
  int32_t MapType{};
  float Threshold{};
  float MaxValue{};
  int32_t ClusterSize{};
  int32_t MapFlag{};
  char reserved32[24]{};
  int32_t DisplayMode{};
  char reserved60[4]{};
};

// Header of the current anatomical volume's set of volume maps.
struct NRVMPs_Header {
  int32_t NrOfMaps{};
  char FileName[308]{};
  int32_t NrOfMapParameters{};
  int32_t ParamsRangeFrom{};
  int32_t ParamsRangeTo{};
  char reserved324[12]{};
  char* LinkedVTCName{};      // host buffer
  char* LinkedProtocolName{}; // host buffer
  char* LinkedVOIFileName{};  // host buffer
  int32_t XStart{};
  int32_t XEnd{};
  int32_t YStart{};
  int32_t YEnd{};
  int32_t ZStart{};
  int32_t ZEnd{};
  int32_t Resolution{};
  char reserved388[4]{};
  char** ParameterNames{}; // NrOfMapParameters host buffers
};

// Parameters of one volume map.
struct NRVMP_Map {
  char* Name{}; // host buffer
  int32_t MapType{};
  float ThresholdMin{};
  float ThresholdMax{};
  char reserved20[12]{};
  int32_t DF1{};
  int32_t DF2{};
  char reserved40[4]{};
  int32_t DisplayMode{};
  char reserved48[16]{};
  int32_t Colors[4]{}; // packed 24-bit colours, one byte per channel
  int32_t UseOwnColors{};
  float DisplayFactor{};
  float* TimeCourse{};      // host-owned, nrOfTimePoints values
  float* ParameterValues{}; // host-owned, NrOfMapParameters values
  int32_t ShowFlag{};
  char reserved108[4]{};
};

// Header of the current anatomical volume's GLM.
struct GLM_Header {
  int32_t DataType{};
  char reserved4[12]{};
  int32_t SerialCorrelationOrder{};
  int32_t DimX{};
  int32_t DimY{};
  int32_t DimZ{};
  int32_t XStart{};
  int32_t XEnd{};
  int32_t YStart{};
  int32_t YEnd{};
  int32_t ZStart{};
  int32_t ZEnd{};
  int32_t Resolution{};
  char reserved60[4]{};
  int32_t NrOfTimePoints{};
  int32_t NrOfPredictors{};
  char reserved72[12]{};
  int32_t PercentSignalChange{};
  int32_t ZTransformed{};
  char reserved92[268]{};
  char FileName[264]{};
  float** DesignMatrix{}; // NrOfTimePoints rows of NrOfPredictors values
  float** InverseXtX{};   // NrOfPredictors rows of NrOfPredictors values
};

// Contrasts defined for the current GLM.
struct GLM_Contrasts {
  int32_t NrOfWeights{};
  int32_t NrOfContrasts{};
  char reserved8[8]{};
  float** Weights{}; // NrOfContrasts rows of NrOfWeights values
  char** Names{};    // NrOfContrasts names
  char reserved32[8]{};
};

// Set of regions loaded for the current anatomical volume.
struct VOIs_Header {
  int32_t NrOfVOIs{};
  char reserved4[4]{};
  char FileName[264]{};
  int32_t CoordinateSystem{}; // 3: triple (c0, c1, c2) is voxel (128-c1, 128-c2, 128-c0)
  char reserved276[44]{};
};

// One region of interest.
struct VOI_Record {
  int32_t NrOfVoxels{};
  char Name[268]{};
};

// Set of surface regions loaded for the current mesh.
struct POIs_Header {
  int32_t NrOfPOIs{};
  char reserved4[4]{};
  char FileName[264]{};
};

// One surface region.
struct POI_Record {
  int32_t NrOfVertices{};
  char Name[540]{};
};

// The current surface mesh; no field is read by any plug-in.
struct SRF_Info {
  char reserved0[176]{};
};

// Set of surface maps of the current mesh.
struct SMPs_Header {
  int32_t NrOfMaps{};
  int32_t NrOfVertices{};
  char FileName[312]{};
};

// One surface map.
struct SMP_Map {
  char* Name{}; // host buffer
  char reserved8[72]{};
};

// The current stimulation protocol.
struct Protocol_Record {
  int32_t NrOfConditions{};
  char reserved4[261]{};
  char ExperimentName[303]{};
  int32_t TimeUnit{}; // 1 = volumes, 2 = milliseconds
  char reserved572[36]{};
};

// One condition of the current protocol.
struct ProtocolCondition_Record {
  char Name[256]{};
  int32_t NrOfIntervals{};
  char reserved260[4]{};
  int32_t* IntervalStarts{}; // host-owned, NrOfIntervals values in the protocol's TimeUnit
  int32_t* IntervalEnds{};   // host-owned, NrOfIntervals values
  char reserved280[8]{};
};

#define SYLVANE_RECORD_SIZE(R, n)                                                                            \
  static_assert(std::is_standard_layout<R>::value, #R " must be standard-layout");                           \
  static_assert(sizeof(R) == (n), "size of " #R)
#define SYLVANE_RECORD_AT(R, f, o) static_assert(offsetof(R, f) == (o), "offset of " #R "::" #f)

SYLVANE_RECORD_SIZE(FMR_Header, 1168);
SYLVANE_RECORD_AT(FMR_Header, FileName, 0);
SYLVANE_RECORD_AT(FMR_Header, NrOfVolumes, 304);
SYLVANE_RECORD_AT(FMR_Header, DimX, 308);
SYLVANE_RECORD_AT(FMR_Header, DimY, 312);
SYLVANE_RECORD_AT(FMR_Header, NrOfSlices, 316);
SYLVANE_RECORD_AT(FMR_Header, VoxelSizeX, 320);
SYLVANE_RECORD_AT(FMR_Header, VoxelSizeY, 324);
SYLVANE_RECORD_AT(FMR_Header, VoxelSizeZ, 328);
SYLVANE_RECORD_AT(FMR_Header, reserved332, 332);
SYLVANE_RECORD_AT(FMR_Header, TR, 348);
SYLVANE_RECORD_AT(FMR_Header, reserved352, 352);
SYLVANE_RECORD_AT(FMR_Header, DataType, 356);
SYLVANE_RECORD_AT(FMR_Header, reserved360, 360);
SYLVANE_RECORD_AT(FMR_Header, StorageMode, 364);
SYLVANE_RECORD_AT(FMR_Header, Prefix, 368);
SYLVANE_RECORD_AT(FMR_Header, LinkedNameA, 636);
SYLVANE_RECORD_AT(FMR_Header, LinkedNameB, 897);

SYLVANE_RECORD_SIZE(VMR_Header, 368);
SYLVANE_RECORD_AT(VMR_Header, FileName, 0);
SYLVANE_RECORD_AT(VMR_Header, VoxelSizeX, 332);
SYLVANE_RECORD_AT(VMR_Header, VoxelSizeY, 336);
SYLVANE_RECORD_AT(VMR_Header, VoxelSizeZ, 340);
SYLVANE_RECORD_AT(VMR_Header, reserved344, 344);

SYLVANE_RECORD_SIZE(VTC_Header, 848);
SYLVANE_RECORD_AT(VTC_Header, Status, 0);
SYLVANE_RECORD_AT(VTC_Header, NrOfVolumes, 4);
SYLVANE_RECORD_AT(VTC_Header, NrOfLinkedProtocols, 8);
SYLVANE_RECORD_AT(VTC_Header, reserved12, 12);
SYLVANE_RECORD_AT(VTC_Header, TR, 16);
SYLVANE_RECORD_AT(VTC_Header, XStart, 20);
SYLVANE_RECORD_AT(VTC_Header, XEnd, 24);
SYLVANE_RECORD_AT(VTC_Header, YStart, 28);
SYLVANE_RECORD_AT(VTC_Header, YEnd, 32);
SYLVANE_RECORD_AT(VTC_Header, ZStart, 36);
SYLVANE_RECORD_AT(VTC_Header, ZEnd, 40);
SYLVANE_RECORD_AT(VTC_Header, Resolution, 44);
SYLVANE_RECORD_AT(VTC_Header, DataType, 48);
SYLVANE_RECORD_AT(VTC_Header, reserved52, 52);
SYLVANE_RECORD_AT(VTC_Header, ProtocolFlag, 320);
SYLVANE_RECORD_AT(VTC_Header, ProtocolFile, 324);

SYLVANE_RECORD_SIZE(MAP_Header, 64);
SYLVANE_RECORD_AT(MAP_Header, DimX, 0);
SYLVANE_RECORD_AT(MAP_Header, DimY, 4);
SYLVANE_RECORD_AT(MAP_Header, DimZ, 8);
SYLVANE_RECORD_AT(MAP_Header, MapType, 12);
SYLVANE_RECORD_AT(MAP_Header, Threshold, 16);
SYLVANE_RECORD_AT(MAP_Header, MaxValue, 20);
SYLVANE_RECORD_AT(MAP_Header, ClusterSize, 24);
SYLVANE_RECORD_AT(MAP_Header, MapFlag, 28);
SYLVANE_RECORD_AT(MAP_Header, reserved32, 32);
SYLVANE_RECORD_AT(MAP_Header, DisplayMode, 56);
SYLVANE_RECORD_AT(MAP_Header, reserved60, 60);

SYLVANE_RECORD_SIZE(NRVMPs_Header, 400);
SYLVANE_RECORD_AT(NRVMPs_Header, NrOfMaps, 0);
SYLVANE_RECORD_AT(NRVMPs_Header, FileName, 4);
SYLVANE_RECORD_AT(NRVMPs_Header, NrOfMapParameters, 312);
SYLVANE_RECORD_AT(NRVMPs_Header, ParamsRangeFrom, 316);
SYLVANE_RECORD_AT(NRVMPs_Header, ParamsRangeTo, 320);
SYLVANE_RECORD_AT(NRVMPs_Header, reserved324, 324);
SYLVANE_RECORD_AT(NRVMPs_Header, LinkedVTCName, 336);
SYLVANE_RECORD_AT(NRVMPs_Header, LinkedProtocolName, 344);
SYLVANE_RECORD_AT(NRVMPs_Header, LinkedVOIFileName, 352);
SYLVANE_RECORD_AT(NRVMPs_Header, XStart, 360);
SYLVANE_RECORD_AT(NRVMPs_Header, XEnd, 364);
SYLVANE_RECORD_AT(NRVMPs_Header, YStart, 368);
SYLVANE_RECORD_AT(NRVMPs_Header, YEnd, 372);
SYLVANE_RECORD_AT(NRVMPs_Header, ZStart, 376);
SYLVANE_RECORD_AT(NRVMPs_Header, ZEnd, 380);
SYLVANE_RECORD_AT(NRVMPs_Header, Resolution, 384);
SYLVANE_RECORD_AT(NRVMPs_Header, reserved388, 388);
SYLVANE_RECORD_AT(NRVMPs_Header, ParameterNames, 392);

SYLVANE_RECORD_SIZE(NRVMP_Map, 112);
SYLVANE_RECORD_AT(NRVMP_Map, Name, 0);
SYLVANE_RECORD_AT(NRVMP_Map, MapType, 8);
SYLVANE_RECORD_AT(NRVMP_Map, ThresholdMin, 12);
SYLVANE_RECORD_AT(NRVMP_Map, ThresholdMax, 16);
SYLVANE_RECORD_AT(NRVMP_Map, reserved20, 20);
SYLVANE_RECORD_AT(NRVMP_Map, DF1, 32);
SYLVANE_RECORD_AT(NRVMP_Map, DF2, 36);
SYLVANE_RECORD_AT(NRVMP_Map, reserved40, 40);
SYLVANE_RECORD_AT(NRVMP_Map, DisplayMode, 44);
SYLVANE_RECORD_AT(NRVMP_Map, reserved48, 48);
SYLVANE_RECORD_AT(NRVMP_Map, Colors, 64);
SYLVANE_RECORD_AT(NRVMP_Map, UseOwnColors, 80);
SYLVANE_RECORD_AT(NRVMP_Map, DisplayFactor, 84);
SYLVANE_RECORD_AT(NRVMP_Map, TimeCourse, 88);
SYLVANE_RECORD_AT(NRVMP_Map, ParameterValues, 96);
SYLVANE_RECORD_AT(NRVMP_Map, ShowFlag, 104);
SYLVANE_RECORD_AT(NRVMP_Map, reserved108, 108);

SYLVANE_RECORD_SIZE(GLM_Header, 640);
SYLVANE_RECORD_AT(GLM_Header, DataType, 0);
SYLVANE_RECORD_AT(GLM_Header, reserved4, 4);
SYLVANE_RECORD_AT(GLM_Header, SerialCorrelationOrder, 16);
SYLVANE_RECORD_AT(GLM_Header, DimX, 20);
SYLVANE_RECORD_AT(GLM_Header, DimY, 24);
SYLVANE_RECORD_AT(GLM_Header, DimZ, 28);
SYLVANE_RECORD_AT(GLM_Header, XStart, 32);
SYLVANE_RECORD_AT(GLM_Header, XEnd, 36);
SYLVANE_RECORD_AT(GLM_Header, YStart, 40);
SYLVANE_RECORD_AT(GLM_Header, YEnd, 44);
SYLVANE_RECORD_AT(GLM_Header, ZStart, 48);
SYLVANE_RECORD_AT(GLM_Header, ZEnd, 52);
SYLVANE_RECORD_AT(GLM_Header, Resolution, 56);
SYLVANE_RECORD_AT(GLM_Header, reserved60, 60);
SYLVANE_RECORD_AT(GLM_Header, NrOfTimePoints, 64);
SYLVANE_RECORD_AT(GLM_Header, NrOfPredictors, 68);
SYLVANE_RECORD_AT(GLM_Header, reserved72, 72);
SYLVANE_RECORD_AT(GLM_Header, PercentSignalChange, 84);
SYLVANE_RECORD_AT(GLM_Header, ZTransformed, 88);
SYLVANE_RECORD_AT(GLM_Header, reserved92, 92);
SYLVANE_RECORD_AT(GLM_Header, FileName, 360);
SYLVANE_RECORD_AT(GLM_Header, DesignMatrix, 624);
SYLVANE_RECORD_AT(GLM_Header, InverseXtX, 632);

SYLVANE_RECORD_SIZE(GLM_Contrasts, 40);
SYLVANE_RECORD_AT(GLM_Contrasts, NrOfWeights, 0);
SYLVANE_RECORD_AT(GLM_Contrasts, NrOfContrasts, 4);
SYLVANE_RECORD_AT(GLM_Contrasts, reserved8, 8);
SYLVANE_RECORD_AT(GLM_Contrasts, Weights, 16);
SYLVANE_RECORD_AT(GLM_Contrasts, Names, 24);
SYLVANE_RECORD_AT(GLM_Contrasts, reserved32, 32);

SYLVANE_RECORD_SIZE(VOIs_Header, 320);
SYLVANE_RECORD_AT(VOIs_Header, NrOfVOIs, 0);
SYLVANE_RECORD_AT(VOIs_Header, reserved4, 4);
SYLVANE_RECORD_AT(VOIs_Header, FileName, 8);
SYLVANE_RECORD_AT(VOIs_Header, CoordinateSystem, 272);
SYLVANE_RECORD_AT(VOIs_Header, reserved276, 276);

SYLVANE_RECORD_SIZE(VOI_Record, 272);
SYLVANE_RECORD_AT(VOI_Record, NrOfVoxels, 0);
SYLVANE_RECORD_AT(VOI_Record, Name, 4);

SYLVANE_RECORD_SIZE(POIs_Header, 272);
SYLVANE_RECORD_AT(POIs_Header, NrOfPOIs, 0);
SYLVANE_RECORD_AT(POIs_Header, reserved4, 4);
SYLVANE_RECORD_AT(POIs_Header, FileName, 8);

SYLVANE_RECORD_SIZE(POI_Record, 544);
SYLVANE_RECORD_AT(POI_Record, NrOfVertices, 0);
SYLVANE_RECORD_AT(POI_Record, Name, 4);

SYLVANE_RECORD_SIZE(SRF_Info, 176);
SYLVANE_RECORD_AT(SRF_Info, reserved0, 0);

SYLVANE_RECORD_SIZE(SMPs_Header, 320);
SYLVANE_RECORD_AT(SMPs_Header, NrOfMaps, 0);
SYLVANE_RECORD_AT(SMPs_Header, NrOfVertices, 4);
SYLVANE_RECORD_AT(SMPs_Header, FileName, 8);

SYLVANE_RECORD_SIZE(SMP_Map, 80);
SYLVANE_RECORD_AT(SMP_Map, Name, 0);
SYLVANE_RECORD_AT(SMP_Map, reserved8, 8);

SYLVANE_RECORD_SIZE(Protocol_Record, 608);
SYLVANE_RECORD_AT(Protocol_Record, NrOfConditions, 0);
SYLVANE_RECORD_AT(Protocol_Record, reserved4, 4);
SYLVANE_RECORD_AT(Protocol_Record, ExperimentName, 265);
SYLVANE_RECORD_AT(Protocol_Record, TimeUnit, 568);
SYLVANE_RECORD_AT(Protocol_Record, reserved572, 572);

SYLVANE_RECORD_SIZE(ProtocolCondition_Record, 288);
SYLVANE_RECORD_AT(ProtocolCondition_Record, Name, 0);
SYLVANE_RECORD_AT(ProtocolCondition_Record, NrOfIntervals, 256);
SYLVANE_RECORD_AT(ProtocolCondition_Record, reserved260, 260);
SYLVANE_RECORD_AT(ProtocolCondition_Record, IntervalStarts, 264);
SYLVANE_RECORD_AT(ProtocolCondition_Record, IntervalEnds, 272);
SYLVANE_RECORD_AT(ProtocolCondition_Record, reserved280, 280);

#undef SYLVANE_RECORD_AT
#undef SYLVANE_RECORD_SIZE

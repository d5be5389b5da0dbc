// Fuzz target of the CTC and bundle readers: the input is a whole file, opened in memory and
// disk-backed as a recording and as both bundle forms, with runs, saves and pair transfers on
// whatever opens.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "formats/ctc/channelruns.h"
#include "formats/ctc/ctcfile.h"
#include "formats/ctc/matrixbundle.h"

namespace {

// Memory-backed files, so that every input is a real file without touching the disk.
struct Files {
  int input = ::memfd_create("ctc_fuzz_input", 0);
  int output = ::memfd_create("ctc_fuzz_output", 0);
  std::string inputPath = "/proc/self/fd/" + std::to_string(input);
  std::string outputPath = "/proc/self/fd/" + std::to_string(output);
};

bool load(const Files& files, const uint8_t* data, size_t size) {
  if (::ftruncate(files.input, 0) != 0)
    return false;
  return size == 0 || ::pwrite(files.input, data, size, 0) == static_cast<ssize_t>(size);
}

void exerciseRecording(ctc::CtcFile& f, const std::string& outputPath) {
  std::vector<float> buffer(256);
  const uint32_t n = std::min<uint32_t>(f.NrOfSamples, 256);
  for (uint32_t ch : {0u, f.NrOfChannels - 1, f.NrOfChannels}) {
    if (ctc::readChannelSamples(buffer.data(), f, ch, 0, n) == n && n > 0) {
      ctc::writeChannelSamples(buffer.data(), f, ch, 0, n);
    }
    ctc::readChannelSamples(buffer.data(), f, ch, f.NrOfSamples - n, n);
    for (uint32_t b = 0; b < std::min<uint32_t>(f.NrOfBlocks, 4); ++b) {
      int32_t r0 = -static_cast<int32_t>(std::min<uint32_t>(f.NrOfPreTriggerSamples[b], 128));
      if (ctc::readBlockSamples(buffer.data(), f, b, 0, ch, r0, 2) == 2) {
        ctc::writeBlockSamples(buffer.data(), f, b, 0, ch, r0, 2);
      }
    }
  }
  ctc::saveCtcFile(f, outputPath);
}

void exerciseBundles(const std::string& inputPath, const std::string& outputPath) {
  auto matrices = ctc::readMatrixBundle(inputPath);
  if (matrices)
    ctc::writeMatrixBundle(*matrices, outputPath);
  ctc::freeMatrixBundle(matrices);
  auto volumes = ctc::openVolumePairBundle(inputPath);
  if (volumes && !volumes->Pairs.empty()) {
    ctc::VolumePair& pair = volumes->Pairs.back();
    if (ctc::loadVolumePair(pair))
      ctc::storeVolumePair(pair);
    ctc::releaseVolumePair(pair);
    ctc::saveVolumePairBundle(*volumes, outputPath);
  }
  ctc::closeVolumePairBundle(volumes, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Files files;
  static bool quiet = [] {
    std::cerr.rdbuf(nullptr); // refusal lines are expected by the thousand here
    return true;
  }();
  (void)quiet;
  if (files.input < 0 || files.output < 0)
    return 0;
  for (uint32_t mode : {0u, 1u}) {
    if (!load(files, data, size))
      return 0;
    ctc::CtcFile f;
    if (ctc::openCtcFile(f, files.inputPath, mode))
      exerciseRecording(f, files.outputPath);
    ctc::closeCtcFile(f);
  }
  if (!load(files, data, size))
    return 0;
  exerciseBundles(files.inputPath, files.outputPath);
  return 0;
}

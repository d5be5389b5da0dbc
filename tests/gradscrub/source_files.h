// Source files for the Gradscrub suites: CTC headers as the layout gives them, and whole files.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/bytes.h"

namespace gradscrub_test {

// The header fields in file order; compression adds two parameters, blocks their three tables.
inline std::vector<uint8_t> ctcHeader(uint32_t dataType, uint32_t ordering, uint32_t channels,
                                      uint32_t samples, float rate, uint32_t compression = 0,
                                      uint32_t blocks = 0) {
  formats::ByteWriter w;
  w.u32(1);
  w.u32(compression);
  if (compression != 0) {
    w.u32(2);
    w.f32(0.5f);
    w.f32(0.25f);
  }
  w.u32(dataType);
  w.u32(ordering);
  w.u32(channels);
  w.u32(samples);
  w.f32(rate);
  w.u32(blocks);
  for (uint32_t b = 0; b < blocks * 3; ++b)
    w.u32(1);
  return w.bytes();
}

// A 16-bit source with the offset and gain of each channel (the header's table), its samples 0.
inline std::vector<uint8_t> int16Source(const std::vector<float>& offsets, const std::vector<float>& gains,
                                        uint32_t samples, float rate, uint32_t ordering = 1) {
  formats::ByteWriter w;
  for (uint32_t field : {1u, 0u, 3u, ordering, static_cast<uint32_t>(gains.size()), samples})
    w.u32(field);
  w.f32(rate);
  for (float offset : offsets)
    w.f32(offset);
  for (float gain : gains)
    w.f32(gain);
  w.u32(0);
  std::vector<uint8_t> bytes = w.bytes();
  bytes.resize(bytes.size() + 2 * gains.size() * samples, 0);
  return bytes;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace gradscrub_test

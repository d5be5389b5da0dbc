// Helpers of the volume suites: a VTC writer of the file layout independent of the host's reader,
// and a fixture that applies scene directives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/plugin_fixture.h"

namespace hostsim_test {

using Words = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

// A VTC written field by field in the file layout (little-endian), independent of the host's reader.
class VtcBytes {
public:
  void i16(int16_t v) { raw(&v, 2); }
  void f32(float v) { raw(&v, 4); }
  void text(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()), bytes_.push_back(0); }
  void raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  const Bytes& bytes() const { return bytes_; }

private:
  Bytes bytes_;
};

struct VtcSpec {
  int16_t version = 3;
  std::string protocol; // empty: none linked (version 3 only)
  int16_t dataType = 2;
  int16_t volumes = 3;
  int16_t resolution = 2;
  int16_t box[6] = {10, 16, 20, 24, 30, 32}; // x 3, y 2, z 1 voxels at resolution 2
  float tr = 2000.0f;
};

inline int voxelsOf(const VtcSpec& s) {
  return ((s.box[1] - s.box[0]) / s.resolution) * ((s.box[3] - s.box[2]) / s.resolution) *
         ((s.box[5] - s.box[4]) / s.resolution);
}

inline Bytes vtcFile(const VtcSpec& s, std::vector<float>& floats, std::vector<uint16_t>& ints) {
  VtcBytes out;
  out.i16(s.version);
  out.text("source.fmr");
  if (s.version == 3) {
    out.i16(s.protocol.empty() ? 0 : 1);
    if (!s.protocol.empty()) {
      out.text(s.protocol);
    }
    out.i16(0);
    out.i16(s.dataType);
  } else {
    out.text(s.protocol);
  }
  out.i16(s.volumes);
  out.i16(s.resolution);
  for (int16_t v : s.box) {
    out.i16(v);
  }
  out.i16(0); // two unused bytes (version 3) or an unused int16 (version 2)
  out.f32(s.tr);
  if (s.version == 2) {
    out.f32(0.0f);
    out.f32(0.0f);
    out.i16(0);
    out.i16(0);
  }
  const int samples = voxelsOf(s) * s.volumes;
  for (int i = 0; i < samples; ++i) {
    if (s.version == 3 && s.dataType == 2) {
      floats.push_back(static_cast<float>(i) * 1.5f - 3.0f + 1e-7f * static_cast<float>(i));
      out.f32(floats.back());
    } else {
      ints.push_back(static_cast<uint16_t>(40000 + i * 3));
      out.raw(&ints.back(), 2);
    }
  }
  return out.bytes();
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Volumes : public testsupport::HostTest {
protected:
  void apply(const Words& words) {
    std::string error;
    ASSERT_TRUE(control().applySceneDirective(words, error)) << words[0] << ": " << error;
  }
  void expectClean() { EXPECT_TRUE(control().violations().empty()) << violationText(); }
  void openVolume() { apply({"vmr", "synthetic", "anat.vmr", "64", "64", "64"}); }
};

} // namespace hostsim_test

// Shared helpers of the CTC library tests: fixture manifests and file bytes; temporary folders are
// the harness's.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace ctctest {

using testsupport::fixturePath;
using testsupport::TempFolder;

inline std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in)
    bytes.clear();
  return bytes;
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Replaces a file's contents in place. Unlike a truncating rewrite this does not make the file
// system flush the file on close, which matters for tests that rewrite one file thousands of times.
inline void overwrite(const std::string& path, const std::vector<unsigned char>& bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0) << path;
  bool ok =
      bytes.empty() || ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  ok = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ok;
  ::close(fd);
  ASSERT_TRUE(ok) << path;
}

inline float floatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Collects what the library writes to std::cerr while it lives (cheaper than capturing the
// descriptor, for tests that open thousands of files).
class CerrCapture {
public:
  CerrCapture() : old_(std::cerr.rdbuf(sink_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return sink_.str(); }

private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

// One continuous sample (ch, s) or block sample (b, e, ch, r0) with its element index and the
// physical value of a channel run, as the independent writer computed them.
struct ExpectedSample {
  uint32_t block = 0, epoch = 0, channel = 0;
  int64_t sample = 0; // s, or r0 counted from the trigger
  uint64_t index = 0;
  uint32_t bits = 0;
};

struct ExpectedBlock {
  uint32_t epochs, pre, post;
  uint64_t start;
};

struct CtcCase {
  std::string name, kind;
  uint32_t version = 0, compression = 0, nrOfCompressionParams = 0, dataType = 0, ordering = 0;
  uint32_t channels = 0, samples = 0, frequencyBits = 0, blocks = 0;
  uint64_t dataStart = 0, fileSize = 0, sampleCount = 0;
  std::vector<uint32_t> cparams, offsets, gains;
  std::vector<ExpectedBlock> blockTable;
  std::vector<ExpectedSample> expected;
  bool blockOrdered() const { return ordering >= 3; }
};

template <typename T> std::vector<T> restOf(std::istringstream& in) {
  std::vector<T> v;
  T x;
  while (in >> x)
    v.push_back(x);
  return v;
}

inline std::vector<CtcCase> loadCtcCases() {
  std::vector<CtcCase> cases;
  std::ifstream in(fixturePath("ctc_cases.txt"));
  std::string line;
  CtcCase c;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "case") {
      c = CtcCase();
      ls >> c.name;
    } else if (tag == "kind") {
      ls >> c.kind;
    } else if (tag == "header") {
      ls >> c.version >> c.compression >> c.nrOfCompressionParams >> c.dataType >> c.ordering >> c.channels >>
          c.samples >> c.frequencyBits >> c.blocks;
    } else if (tag == "layout") {
      ls >> c.dataStart >> c.fileSize >> c.sampleCount;
    } else if (tag == "cparams") {
      c.cparams = restOf<uint32_t>(ls);
    } else if (tag == "offsets") {
      c.offsets = restOf<uint32_t>(ls);
    } else if (tag == "gains") {
      c.gains = restOf<uint32_t>(ls);
    } else if (tag == "block") {
      ExpectedBlock b;
      ls >> b.epochs >> b.pre >> b.post >> b.start;
      c.blockTable.push_back(b);
    } else if (tag == "sample") {
      ExpectedSample s;
      ls >> s.channel >> s.sample >> s.index >> s.bits;
      c.expected.push_back(s);
    } else if (tag == "bsample") {
      ExpectedSample s;
      ls >> s.block >> s.epoch >> s.channel >> s.sample >> s.index >> s.bits;
      c.expected.push_back(s);
    } else if (tag == "end") {
      cases.push_back(c);
    }
  }
  EXPECT_FALSE(cases.empty()) << "no cases in ctc_cases.txt";
  return cases;
}

inline std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

} // namespace ctctest

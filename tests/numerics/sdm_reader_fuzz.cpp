// Fuzz entry for the SDM design-matrix reader: byte 0 picks the row count, byte 1 the row width, the rest
// is the file text. Rows are exact-size heap blocks, so any write past a row is caught by the sanitizer.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/datafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const int n = data[0] % 16;
  const int w = data[1] % 12;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  std::vector<std::vector<float>> rows(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(w)));
  std::vector<float*> pointers;
  for (auto& r : rows)
    pointers.push_back(r.data());
  numerics::readDesignMatrix(in, pointers.data(), n, w);
  return 0;
}

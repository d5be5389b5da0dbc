// Fuzz entry for the text matrix reader: byte 0 picks the row count, byte 1 the column count, the rest is
// the file text. Rows are exact-size heap blocks, so any write past a row is caught by the sanitizer.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/datafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const int nr = data[0] % 16;
  const int nc = data[1] % 16;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  std::vector<std::vector<double>> rows(static_cast<size_t>(nr),
                                        std::vector<double>(static_cast<size_t>(nc)));
  std::vector<double*> pointers;
  for (auto& r : rows)
    pointers.push_back(r.data());
  numerics::readDoubleRows(in, pointers.data(), nr, nc);
  return 0;
}

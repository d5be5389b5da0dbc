// Replays a fuzz corpus through LLVMFuzzerTestOneInput when libFuzzer is not available, and
// adds every truncation and a fixed set of byte mutations of each input, so that the
// sanitizer build exercises the short and corrupted forms of every seed on each run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run(const std::vector<uint8_t>& bytes) {
  // Copy into an exact-size heap block so ASan sees any read past the end.
  std::vector<uint8_t> copy(bytes);
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

void replay(const std::vector<uint8_t>& seed) {
  run(seed);
  for (size_t n = 0; n < seed.size(); ++n) {
    run(std::vector<uint8_t>(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  // Deterministic mutations: extreme byte values at every position of the first 256 bytes.
  const uint8_t values[] = {0x00, 0xff, 0x7f, 0x80};
  for (size_t i = 0; i < seed.size() && i < 256; ++i) {
    for (uint8_t v : values) {
      std::vector<uint8_t> m(seed);
      m[i] = v;
      run(m);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  for (int a = 1; a < argc; ++a) {
    std::filesystem::path p(argv[a]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p)) {
        if (e.is_regular_file())
          files.push_back(e.path());
      }
    } else {
      files.push_back(p);
    }
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      replay(bytes);
      ++count;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "fuzz replay: no corpus files given\n");
    return 1;
  }
  std::printf("fuzz replay: %zu seeds replayed with truncations and mutations\n", count);
  return 0;
}

// The committed kernels must be exactly what the committed generator writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Reads the whole file in binary mode, so the comparison with the generator's output is byte for
// byte, line endings included.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reruns the generator into a fresh directory and requires each of the two kernel files it writes
// to equal the committed file exactly. The case is skipped, not failed, when the configured
// interpreter path is empty or does not exist.
TEST(GeneratedKernels, MatchTheGenerator) {
  const std::string python = SYLVANE_PYTHON3;
  if (python.empty() || !std::filesystem::exists(python)) {
    GTEST_SKIP() << "python3 not available; the committed kernels are not regenerated";
  }
  const std::filesystem::path source = std::filesystem::path(SYLVANE_SOURCE_DIR) / "fft";
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("sylvane_fft_kernels_" + std::to_string(::getpid()));
  std::filesystem::create_directories(out);
  // Every path is quoted, so the command still works when a directory name contains spaces.
  const std::string command =
      "\"" + python + "\" \"" + (source / "gen" / "make_kernels.py").string() + "\" \"" + out.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"kernels.h", "kernels.cpp"}) {
    EXPECT_EQ(readFile(out / name), readFile(source / name))
        << name << " differs from the generator's output";
  }
  std::filesystem::remove_all(out);
}

} // namespace

#!/usr/bin/env bash
# Builds the project and runs the whole test suite twice: a release build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --clang

echo "=== format check"
bash scripts/check-format.sh

jobs=$(nproc)
# The sanitizer build compiles the fuzz targets' entry points with clang, as the fuzz preset does,
# and runs each on its seed corpus; scripts/fuzz.sh builds the libFuzzer binaries and fuzzes. Here
# the fuzz preset is only configured, so that a change that breaks its CMake shows.
echo "=== fuzz: configure"
cmake --preset fuzz >/dev/null
for preset in release asan; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: tests"
  ctest --preset "${preset}" -j "${jobs}" --no-tests=error
done

#!/usr/bin/env bash
# Builds the project and runs the whole test suite twice: a release build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --fuzz

echo "=== format check"
bash scripts/check-format.sh

jobs=$(nproc)
# The fuzz preset (clang, libFuzzer) builds only its fuzz targets here, so that a change that breaks
# them shows; scripts/fuzz.sh runs them. Unoptimised: this build is only compiled and linked (a third
# less time), and scripts/fuzz.sh configures the preset's optimisation again before it fuzzes.
echo "=== fuzz: configure and build the fuzz targets"
cmake --preset fuzz -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" >/dev/null
cmake --build --preset fuzz -j "${jobs}" --target fuzz-targets
for preset in release asan; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: tests"
  ctest --preset "${preset}" -j "${jobs}" --no-tests=error
done

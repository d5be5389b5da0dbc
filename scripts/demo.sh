#!/usr/bin/env bash
# Builds the release configuration and runs every finished plug-in through the simulated
# host on its embedded demo scene, printing a summary of what each produced.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset release -DSYLVANE_TESTS=ON >/dev/null
cmake --build --preset release -j "$(nproc)" --target sylvane-demo-all
build/release/hostsim/sylvane-demo

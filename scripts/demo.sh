#!/usr/bin/env bash
# Builds the release configuration and runs every finished plug-in through the simulated host
# on its embedded demo scene (the probe plug-in until a real plug-in has one), printing what each
# produced. Files a plug-in writes land in build/release/demo/<plug-in>/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake --preset release -DSYLVANE_TESTS=ON >/dev/null
cmake --build --preset release -j "$(nproc)" --target sylvane-demo-all

runner="$PWD/build/release/hostsim/sylvane-run"
mapfile -t demos < <("$runner" --list-demos)
if ((${#demos[@]} > 1)); then
  # Real plug-ins have demo scenes: the probe stays with the tests.
  mapfile -t demos < <(printf '%s\n' "${demos[@]}" | grep -vx Probe)
fi

status=0
for name in "${demos[@]}"; do
  out="build/release/demo/${name}"
  rm -rf "$out"
  mkdir -p "$out"
  (cd "$out" && "$runner" --demo "$name") || status=1
  echo
done
exit "$status"

#!/usr/bin/env bash
# Builds the release configuration and runs every finished plug-in through the simulated host
# on its embedded demo scene (the probe plug-in until a real plug-in has one), printing what each
# produced. Files a plug-in writes land in build/release/demo/<plug-in>/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

mkdir -p build/release/demo
build_log="$PWD/build/release/demo/build.log"
echo "Building the plug-ins and the simulated host (log: ${build_log}) ..."
if ! { cmake --preset release -DSYLVANE_TESTS=ON &&
       cmake --build --preset release -j "$(nproc)" --target sylvane-demo-all; } >"$build_log" 2>&1; then
  tail -n 40 "$build_log"
  echo "Build failed; see ${build_log}" >&2
  exit 1
fi
echo

runner="$PWD/build/release/hostsim/sylvane-run"
mapfile -t demos < <("$runner" --list-demos)
if ((${#demos[@]} > 1)); then
  # Real plug-ins have demo scenes: the probe stays with the tests.
  mapfile -t demos < <(printf '%s\n' "${demos[@]}" | grep -vx Probe)
fi

status=0
results=()
for name in "${demos[@]}"; do
  out="build/release/demo/${name}"
  rm -rf "$out"
  mkdir -p "$out"
  if (cd "$out" && "$runner" --demo "$name"); then
    results+=("$(printf '  %-12s clean      files in %s' "$name" "$out")")
  else
    results+=("$(printf '  %-12s NOT CLEAN  files in %s' "$name" "$out")")
    status=1
  fi
  echo
done

echo "== demo summary"
printf '%s\n' "${results[@]}"
if ((status == 0)); then
  echo "  every plug-in ran cleanly through the simulated host"
fi
exit "$status"

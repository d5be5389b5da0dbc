#!/usr/bin/env bash
# Builds the release configuration and runs every finished plug-in through the simulated host on
# its embedded demo scene, printing what each produced. Each demo ends with a verdict computed
# against the truth its data was made from; the script ends with one verdict line per plug-in and
# fails when a verdict fails or a run did not go as its scene expects. Files a plug-in writes, and
# the runner's report, land in build/release/demo/<plug-in>/.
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

status=0
verdicts=()
for name in "${demos[@]}"; do
  out="build/release/demo/${name}"
  rm -rf "$out"
  mkdir -p "$out"
  set +e
  (cd "$out" && "$runner" --demo "$name") | tee "$out/report.txt"
  code=${PIPESTATUS[0]}
  set -e
  # The runner's last line is the verdict of a scene that has one.
  verdict=$(tail -n 1 "$out/report.txt")
  if [[ "$verdict" != *verdict:* ]]; then
    verdict="${name} verdict: none (the run ended before its verdict)"
  fi
  if ((code != 0)); then
    verdict+="  [runner exit ${code}: see ${out}/report.txt]"
    status=1
  fi
  verdicts+=("$verdict")
  echo
done

echo "== demo summary: reports and files in build/release/demo/<plug-in>/"
printf '%s\n' "${verdicts[@]}"
exit "$status"

#!/usr/bin/env bash
# Builds the fuzz preset's targets and runs each libFuzzer target for a while, a few at a time, on a
# copy of its seed folder; then prints each target's figures (runs, coverage, findings).
# Usage: bash scripts/fuzz.sh [seconds per target, 600] [targets at once, 3] [name pattern, all]
# Findings (crash-*, leak-*, timeout-*, oom-*) and logs stay in build/fuzz/fuzz-runs/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
parallel=${2:-3}
pattern=${3:-}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz-targets
runs=build/fuzz/fuzz-runs
mkdir -p "${runs}"

run_one() {
  local list=$1 name binary seeds dir
  name=$(basename "${list}" .txt)
  binary=$(sed -n 1p "${list}")
  seeds=$(sed -n 2p "${list}")
  dir=${runs}/${name}
  rm -rf "${dir}"
  mkdir -p "${dir}/corpus"
  cp -r "${seeds}/." "${dir}/corpus/"
  "${binary}" -max_total_time="${seconds}" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="${dir}/" "${dir}/corpus" >"${dir}/log" 2>&1 || true
}

lists=()
for list in build/fuzz/fuzz-targets/*.txt; do
  [[ -z "${pattern}" || "$(basename "${list}")" == *${pattern}* ]] && lists+=("${list}")
done
for list in "${lists[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do
    wait -n
  done
  run_one "${list}" &
done
wait

printf '%-32s %12s %8s %8s %8s  %s\n' target runs cov ft corpus findings
for list in "${lists[@]}"; do
  name=$(basename "${list}" .txt)
  dir=${runs}/${name}
  log=${dir}/log
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "${log}" | grep -o '[0-9]*$' || true)
  last=$(grep -E '^#[0-9]+' "${log}" | tail -n 1 || true)
  cov=$(grep -o 'cov: [0-9]*' <<<"${last}" | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' <<<"${last}" | grep -o '[0-9]*' || true)
  corpus=$(find "${dir}/corpus" -type f | wc -l)
  findings=$(find "${dir}" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  printf '%-32s %12s %8s %8s %8s  %s\n' "${name}" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corpus}" "${findings}"
done

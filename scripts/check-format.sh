#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (Debian 12's, with the committed
# .clang-format) makes of it; names each such file. Generated sources are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
  echo "format check: ${formatter} not found (bash scripts/install-deps.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -vx 'fft/kernels.cpp')
if ((${#files[@]} == 0)); then
  exit 0
fi
# clang-format names each file it would change in its diagnostics ("path:line:col: error: ...").
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n 16 "$formatter" --dry-run --Werror 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
if ((${#bad[@]} > 0)); then
  echo "Not formatted with clang-format (run: clang-format -i <file>):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format check: ${#files[@]} files formatted"

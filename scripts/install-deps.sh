#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make clang-format git
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev libboost-dev libfftw3-dev libopenblas-dev
)
if [[ "${1:-}" == "--fixtures" ]]; then
  # Only needed to regenerate the committed reference fixtures.
  packages+=(python3 python3-numpy python3-scipy python3-sklearn python3-statsmodels)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

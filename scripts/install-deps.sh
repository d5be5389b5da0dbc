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
if [[ "${1:-}" == "--clang" ]]; then
  # The sanitizer and fuzz builds: clang, its sanitizer runtimes and the linker they use.
  packages+=(clang libclang-rt-dev mold)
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

# Another install (or the system's automatic updates) may hold the package manager's lock: wait
# for it, up to lock_timeout seconds, instead of failing at once.
lock_timeout=${SYLVANE_APT_LOCK_TIMEOUT:-300}
apt_waiting() {
  local deadline=$((SECONDS + lock_timeout)) log
  log=$(mktemp)
  while true; do
    if "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=10 "$@" 2>"$log"; then
      rm -f "$log"
      return 0
    fi
    if ! grep -qiE "could not get lock|unable to acquire|is another process using it" "$log" ||
      ((SECONDS >= deadline)); then
      cat "$log" >&2
      rm -f "$log"
      if ((SECONDS >= deadline)); then
        echo "The package manager stayed locked for ${lock_timeout} s; try again when the other install ends." >&2
      fi
      return 1
    fi
    echo "Waiting for the package manager's lock (another install is running) ..."
    sleep 5
  done
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and any further
# packages named as arguments; does nothing when all of them are there already.
# Ends non-zero, naming them, when any of them is still missing afterwards.
#   bash scripts/deps.sh [PACKAGE...]
set -euo pipefail

for arg; do
  case $arg in
    -h | --help)
      cat <<'EOF'
usage: bash scripts/deps.sh [PACKAGE...]
Installs with apt-get (through sudo when not root) the Debian packages that
building and testing need, and the packages named, where any is missing; does
nothing when all are installed. Fails naming every package still missing.
  -h, --help  print this text
EOF
      exit 0
      ;;
    -*) echo "deps.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done

packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libssl-dev libcurl4-openssl-dev
  libzip-dev zipcmp zipmerge ziptool libsimdjson-dev
  libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix
  zlib1g-dev python3 openssl libnss3-tools
  "$@"
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'
}

missing=()
for package in "${packages[@]}"; do
  if ! installed "$package"; then missing+=("$package"); fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  # A package apt cannot install is reported below, by name, with the others.
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || true
fi

still_missing=()
for package in "${missing[@]}"; do
  if ! installed "$package"; then still_missing+=("$package"); fi
done
if ((${#still_missing[@]})); then
  echo "deps.sh: could not install: ${still_missing[*]}" >&2
  exit 1
fi

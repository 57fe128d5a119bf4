#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and any further
# packages named as arguments; does nothing when all of them are there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libboost1.81-dev libssl-dev libcurl4-openssl-dev
  libzip-dev zipcmp zipmerge ziptool libsimdjson-dev
  libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix
  zlib1g-dev python3 openssl
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

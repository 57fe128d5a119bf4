#!/usr/bin/env bash
# Builds the program and starts it on a small sample player archive, in a
# directory of its own (demo-run/). Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF >/dev/null
cmake --build build/demo --target lumetra-mypage

mkdir -p demo-run
cp build/demo/lumetra-mypage demo-run/
python3 scripts/sample_player.py demo-run/player.zip
# The ranking database is not fetched in this demo: an empty one stands in.
mkdir -p demo-run/cache/jsondb
exec demo-run/lumetra-mypage player.zip

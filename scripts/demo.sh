#!/usr/bin/env bash
# The demo: builds the program for a local mirror, writes the sample data,
# serves the sample mirror on 127.0.0.1:18590 and starts the program on the
# sample player archive in a directory of its own (demo-run/). The first run
# downloads the ranking database from the mirror; later runs keep it.
# Ctrl-C ends the program and the mirror.
set -euo pipefail
cd "$(dirname "$0")/.."

mirror_port=18590
mirror="http://127.0.0.1:$mirror_port/lumetra"

bash scripts/deps.sh
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF \
  -DLUMETRA_RESOURCE_BASE_URL="$mirror/resource/" \
  -DLUMETRA_RANKING_ARCHIVE_URL="$mirror/db_ja.zip" >/dev/null
cmake --build build/demo --target lumetra-mypage lumetra-testmirror

mkdir -p demo-run
python3 scripts/sample_data.py demo-run
# Fetched resources are kept for good; drop them so that a changed client or
# picture shows. cache/jsondb stays, so only the first run downloads it.
rm -rf demo-run/cache/js demo-run/cache/assets
cp build/demo/lumetra-mypage demo-run/

children=()
stop() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'echo; exit 130' INT TERM

build/demo/tools/mirror/lumetra-testmirror --root demo-run/mirror/lumetra --port "$mirror_port" \
  --log demo-run/mirror-requests.log >demo-run/mirror.log 2>&1 &
children+=($!)
# The mirror's own line, not a connection: another program on the port
# would take one.
for _ in $(seq 50); do
  if grep -q '^listening on' demo-run/mirror.log; then break; fi
  if ! kill -0 "${children[0]}" 2>/dev/null; then
    echo "the mirror did not start (is port $mirror_port taken?), see demo-run/mirror.log" >&2
    exit 1
  fi
  sleep 0.1
done

# The program's console goes to the terminal as it comes (progress bars
# included) and into program.log, where the start-up line gives the address.
: >demo-run/program.log
(cd demo-run && exec ./lumetra-mypage player.zip) > >(tee -a demo-run/program.log) &
program=$!
children+=("$program")
while kill -0 "$program" 2>/dev/null; do
  url=$(grep -ao 'https://127\.0\.0\.1:[0-9]*' demo-run/program.log | head -n1 || true)
  if [ -n "$url" ]; then
    echo
    echo "Demo running: $url/  (self-signed certificate: accept it in the browser)"
    echo "Ctrl-C ends the program and the mirror."
    break
  fi
  sleep 0.2
done
status=0
wait "$program" || status=$?
echo "lumetra-mypage ended with status $status"
exit "$status"

#!/usr/bin/env bash
# The demo: builds the program for a local mirror, writes the sample data,
# serves the sample mirror on 127.0.0.1:18590 and starts the program on the
# sample player archive in a directory of its own (demo-run/). The first run
# downloads the ranking database from the mirror; later runs keep it.
# Ctrl-C ends the program and the mirror. A second demo started while one runs
# says where that one is and changes nothing.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/demo.sh [--build DIR]
Builds the program into build/demo/ for a mirror on 127.0.0.1:18590, writes the
sample data into demo-run/, starts the mirror and the program there and prints
the address to open. Ctrl-C ends both. While a demo runs, another one only
prints that demo's address.
  --build DIR  run the program of an existing build instead of building one; it
               must be configured for a mirror on 127.0.0.1 (the test builds
               are), whose port the demo's mirror then takes
  -h, --help   print this text
EOF
}
refuse() {
  echo "demo.sh: $1 (see --help)" >&2
  exit 2
}
build=
while (($#)); do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --build)
      (($# >= 2)) || refuse "--build needs a build directory"
      build=$(realpath -- "$2")
      shift 2
      ;;
    -*) refuse "unknown option $1" ;;
    *) refuse "unexpected argument $1" ;;
  esac
done
cd "$(dirname "$0")/.."

mirror_port=18590
if [ -n "$build" ]; then
  setting() { sed -n "s|^$1:[A-Z]*=||p" "$build/CMakeCache.txt" 2>/dev/null; }
  archive=$(setting LUMETRA_RANKING_ARCHIVE_URL)
  if ! [[ $archive =~ ^http://127\.0\.0\.1:([0-9]+)/lumetra/db_ja\.zip$ ]] ||
    [ "$(setting LUMETRA_RESOURCE_BASE_URL)" != "http://127.0.0.1:${BASH_REMATCH[1]}/lumetra/resource/" ] ||
    [ ! -x "$build/lumetra-mypage" ] || [ ! -x "$build/tools/mirror/lumetra-testmirror" ]; then
    echo "demo.sh: $build is no build of the program and its test mirror for a mirror on 127.0.0.1" >&2
    exit 1
  fi
  mirror_port=${BASH_REMATCH[1]}
fi
mirror="http://127.0.0.1:$mirror_port/lumetra"

# The running demo holds a lock on demo-run/demo.lock, and so do its mirror and
# program, which inherit the descriptor; its address goes into the file once
# known. A demo that was killed leaves the file behind but no lock.
mkdir -p demo-run
exec 9>>demo-run/demo.lock
if ! flock -n 9; then
  address=$(cat demo-run/demo.lock)
  if [ -n "$address" ]; then
    echo "A demo is already running: $address  (Ctrl-C in its terminal ends it)"
  else
    echo "A demo is already starting in demo-run/; it prints its address when it is up."
  fi
  exit 0
fi
: >demo-run/demo.lock

# The pages ask for Japanese fonts from a web font service and fall back to the
# machine's own: without a Japanese font there, every Japanese character is an
# empty box. The same font as the browser test's.
bash scripts/deps.sh fonts-ipafont-gothic
if [ -z "$build" ]; then
  cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF \
    -DLUMETRA_RESOURCE_BASE_URL="$mirror/resource/" \
    -DLUMETRA_RANKING_ARCHIVE_URL="$mirror/db_ja.zip" >/dev/null
  cmake --build build/demo --target lumetra-mypage lumetra-testmirror
  build=build/demo
fi

python3 scripts/sample_data.py demo-run
# Fetched resources are kept for good; drop them so that a changed client or
# picture shows. cache/jsondb stays, so only the first run downloads it.
rm -rf demo-run/cache/js demo-run/cache/assets
cp "$build/lumetra-mypage" demo-run/

children=()
stop() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'echo; exit 130' INT TERM

"$build/tools/mirror/lumetra-testmirror" --root demo-run/mirror/lumetra --port "$mirror_port" \
  --log demo-run/mirror-requests.log >demo-run/mirror.log 2>&1 &
children+=($!)
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$mirror_port") 2>/dev/null; then break; fi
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
    echo "$url/" >demo-run/demo.lock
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

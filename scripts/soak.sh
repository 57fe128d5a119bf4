#!/usr/bin/env bash
# Soak test: builds the program (Release, build/soak/, resources and ranking
# database from a test mirror on 127.0.0.1:18790), writes the sample data,
# starts the mirror and the program, and sends mixed routes (ranking pages of
# several sizes, player files, a cached resource, built-in documents, logins)
# over 16 keep-alive connections for MINUTES (default 10) with wrk, sampling
# the program's resident memory every second. Every reply must be a 200 with
# a body, and every route must answer after the run as it did before it.
# Prints the requests, the errors and the memory after the first minute, at
# the end and at its peak; exits non-zero on any error. Loopback only;
# everything it starts ends with it.
#   bash scripts/soak.sh [MINUTES]
set -euo pipefail

refuse() {
  echo "soak.sh: $1 (see --help)" >&2
  exit 2
}
for arg; do
  case $arg in
    -h | --help)
      cat <<'EOF'
usage: bash scripts/soak.sh [MINUTES]
Builds into build/soak/, starts a test mirror on 127.0.0.1:18790 and the
program, and sends mixed requests over 16 connections for MINUTES (default 10),
printing requests, errors and resident memory. Exits non-zero on any error.
  -h, --help  print this text
EOF
      exit 0
      ;;
    -*) refuse "unknown option $arg" ;;
  esac
done
(($# <= 1)) || refuse "takes one number of minutes at most"
minutes=${1:-10}
[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || refuse "MINUTES must be a whole number above 0, not $minutes"
cd "$(dirname "$0")/.."

bash scripts/deps.sh wrk curl

mirror_port=18790
mirror="http://127.0.0.1:$mirror_port/lumetra"
cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF \
  -DLUMETRA_BENCHMARKS=OFF -DLUMETRA_RESOURCE_BASE_URL="$mirror/resource/" \
  -DLUMETRA_RANKING_ARCHIVE_URL="$mirror/db_ja.zip" >/dev/null
nice cmake --build build/soak --target lumetra-mypage lumetra-testmirror --parallel 2

run=build/soak/run
rm -rf "$run"
mkdir -p "$run/before" "$run/after"
python3 scripts/sample_data.py "$run"
cp build/soak/lumetra-mypage "$run/"

children=()
stop() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM

# Waits up to SECONDS for the pattern in the file while the process lives.
wait_for() {
  local pattern=$1 file=$2 pid=$3 seconds=$4
  for _ in $(seq $((seconds * 10))); do
    if grep -aq "$pattern" "$file" 2>/dev/null; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "soak: no '$pattern' in $file" >&2
  cat "$file" >&2 || true
  exit 1
}

build/soak/tools/mirror/lumetra-testmirror --root "$run/mirror/lumetra" --port "$mirror_port" \
  --log "$run/mirror-requests.log" >"$run/mirror.log" 2>&1 &
children+=($!)
wait_for "listening on" "$run/mirror.log" "${children[0]}" 10

(cd "$run" && exec ./lumetra-mypage player.zip) >"$run/program.log" 2>&1 &
program=$!
children+=("$program")
wait_for 'https://127\.0\.0\.1:[0-9]' "$run/program.log" "$program" 120
url=$(grep -ao 'https://127\.0\.0\.1:[0-9]*' "$run/program.log" | head -n1)

# The routes, from the sample data's catalogue: METHOD PATH [BODY].
python3 - "$run/requests.txt" <<'EOF'
import json
import sys

catalogue = json.load(open("assets/ranking-catalogue.json", encoding="utf-8"))["response"]
month = catalogue["monthlyScore"][0]  # the 1,234-entry ranking
difficulty = catalogue["difficultyScore"][0]["id"]
lines = [f"GET /mypage-web2/api/rankings/monthly-score/{month}?page={page}&max={size}"
         for page, size in ((1, 10), (7, 20), (3, 50), (13, 100), (62, 20), (5, 25))]
lines += [
    f"GET /mypage-web2/api/rankings/difficulty-score/{difficulty}?page=2&max=50",
    "GET /mypage-web2/api/user",
    "GET /mypage-web2/api/user-mission",
    "GET /mypage-web2/api/user-degree?category=play",
    f"GET /mypage-web2/api/user-rankings/monthly-score/{month}",
    "GET /mypage-web2/js/react/bundle.js",
    "GET /mypage-web2/api/rankings/info",
    "GET /mypage-web2/css/main.css",
    "GET /mypage-web2/api/env",
    "GET /mypage-web2/rankings",
    "POST /mypage-web2/api/login {}",
]
with open(sys.argv[1], "w", encoding="utf-8") as out:
    out.write("\n".join(lines) + "\n")
EOF

# Each route once, its reply kept; the first request of the resource fetches
# it from the mirror.
fetch_all() {
  local into=$1 n=0 method path body code
  while read -r method path body; do
    n=$((n + 1))
    local args=(-sk -o "$into/$n" -w '%{http_code}' -X "$method")
    if [ -n "$body" ]; then args+=(-H 'Content-Type: application/json' --data "$body"); fi
    code=$(curl "${args[@]}" "$url$path")
    if [ "$code" != 200 ]; then
      echo "soak: $method $path answered $code" >&2
      exit 1
    fi
  done <"$run/requests.txt"
}
fetch_all "$run/before"

(
  start=$(date +%s)
  while kill -0 "$program" 2>/dev/null; do
    echo "$(($(date +%s) - start)) $(awk '/^VmRSS/ {print $2}' "/proc/$program/status")"
    sleep 1
  done
) >"$run/rss.log" &
sampler=$!
children+=("$sampler")

echo "== soak: $minutes min at 16 connections on $url"
wrk -t2 -c16 -d"${minutes}m" --timeout 10s --latency -s scripts/soak.lua "$url" \
  -- "$run/requests.txt" | tee "$run/wrk.log"
kill "$sampler" 2>/dev/null || true

fetch_all "$run/after"
changed=0
if ! diff -rq "$run/before" "$run/after" >&2; then changed=1; fi

requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$run/wrk.log")
# wrk prints "Socket errors: connect N, read N, write N, timeout N" only when there are any.
socket_errors=$(awk '/Socket errors:/ {for (i = 3; i <= NF; i++) s += $i} END {print s + 0}' \
  "$run/wrk.log")
bad=$(sed -n 's/^bad replies: //p' "$run/wrk.log")
rss_at() { awk -v t="$1" '$1 >= t && $2 != "" {print $2; exit}' "$run/rss.log"; }
warm=$(rss_at 60)
end=$(awk '$2 != "" {last = $2} END {print last}' "$run/rss.log")
peak=$(awk '$2 > peak {peak = $2} END {print peak}' "$run/rss.log")

echo "== soak results"
echo "requests:          $requests"
echo "socket errors:     $socket_errors"
echo "bad replies:       $bad (not a 200 with a body)"
echo "changed replies:   $changed (routes answering otherwise after the run)"
echo "RSS after warm-up: ${warm:-?} kB (at 60 s)"
echo "RSS at the end:    ${end:-?} kB"
echo "RSS peak:          ${peak:-?} kB"
if [ "$socket_errors" -ne 0 ] || [ "${bad:-1}" -ne 0 ] || [ "$changed" -ne 0 ]; then
  echo "soak: errors" >&2
  exit 1
fi

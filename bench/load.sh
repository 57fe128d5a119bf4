#!/usr/bin/env bash
# Load benchmark, run by hand (not by the tests): the program against nginx
# serving the same reply bytes over TLS on 127.0.0.1, then the program's threads
# and memory while silent connections are held. Installs wrk and nginx through
# scripts/deps.sh, builds into build/bench/, works in a temporary directory that
# it removes, and ends every process it started.
#   bash bench/load.sh [--rounds N] [--duration SECONDS] [--connections N]
#                      [--threads N] [--idle CONNECTIONS] [--nginx-port PORT]
set -euo pipefail

rounds=3
duration=10
connections=16
threads=2
idle=10000
nginx_port=18691
# Built into the program; neither the tests' (18480) nor the demo's (18590) mirror port.
mirror_port=18690

refuse() {
  echo "load.sh: $1 (see --help)" >&2
  exit 2
}
while (($#)); do
  case $1 in
    -h | --help)
      cat <<EOF
usage: bash bench/load.sh [--rounds N] [--duration SECONDS] [--connections N]
                          [--threads N] [--idle CONNECTIONS] [--nginx-port PORT]
Compares the program with nginx serving the same replies over TLS on
127.0.0.1 (wrk), then holds silent connections to the program and reports its
threads and memory. Builds into build/bench/; run by hand as root.
  --rounds N              rounds of every workload (default $rounds)
  --duration SECONDS      seconds per wrk run (default $duration)
  --connections N         wrk connections (default $connections)
  --threads N             wrk threads (default $threads)
  --idle CONNECTIONS      silent connections held (default $idle)
  --nginx-port PORT       nginx's port (default $nginx_port)
  -h, --help              print this text
EOF
      exit 0
      ;;
    --rounds | --duration | --connections | --threads | --idle | --nginx-port) ;;
    *) refuse "unknown option $1" ;;
  esac
  [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || refuse "$1 needs a whole number above 0"
  case $1 in
    --rounds) rounds=$2 ;;
    --duration) duration=$2 ;;
    --connections) connections=$2 ;;
    --threads) threads=$2 ;;
    --idle) idle=$2 ;;
    --nginx-port) nginx_port=$2 ;;
  esac
  shift 2
done
cd "$(dirname "$0")/.."

bash scripts/deps.sh wrk nginx-light procps curl
mirror="http://127.0.0.1:$mirror_port/lumetra"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF \
  -DLUMETRA_BENCHMARKS=OFF -DLUMETRA_RESOURCE_BASE_URL="$mirror/resource/" \
  -DLUMETRA_RANKING_ARCHIVE_URL="$mirror/db_ja.zip" >/dev/null
cmake --build build/bench --target lumetra-mypage lumetra-testmirror

# One descriptor per held connection in the program and in the client, and
# enough for nginx's 4096 worker connections; all three inherit this limit.
files=$((idle + 1024 > 8192 ? idle + 1024 : 8192))
ulimit -n "$files" 2>/dev/null || ulimit -n "$(ulimit -Hn)"

tmp=$(mktemp -d /tmp/lumetra-bench.XXXXXX)
# nginx's workers run as an unprivileged user when it is started as root.
chmod 755 "$tmp"
run=$tmp/run
ngx=$tmp/nginx
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo; exit 130' INT TERM

# Waits until the log shows the pattern, while the process lives, 60 s at most.
wait_for() {
  local what=$1 log=$2 pattern=$3 pid=$4
  for _ in $(seq 300); do
    if grep -aq "$pattern" "$log"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.2
  done
  echo "$what did not start:" >&2
  cat "$log" >&2
  exit 1
}

mkdir -p "$run"
python3 bench/load.py fixture "$run"
cp build/bench/lumetra-mypage "$run/"

build/bench/tools/mirror/lumetra-testmirror --root "$run/mirror/lumetra" --port "$mirror_port" \
  --log "$tmp/mirror-requests.log" >"$tmp/mirror.log" 2>&1 &
children+=($!)
wait_for "the mirror (is port $mirror_port taken?)" "$tmp/mirror.log" 'listening on' "$!"

start_line='サーバー起動成功: https://127\.0\.0\.1:[0-9]*'
(cd "$run" && BROWSER=true exec ./lumetra-mypage player.zip) >"$tmp/program.log" 2>&1 &
program=$!
children+=("$program")
wait_for "the program" "$tmp/program.log" "$start_line" "$program"
port=$(grep -ao "$start_line" "$tmp/program.log" | head -n1 | sed 's/.*://')
echo "program: pid $program, port $port"

python3 bench/load.py capture "$port" "$run/cert" "$ngx" "$nginx_port"
nginx -p "$ngx/" -c "$ngx/nginx.conf" -e "$ngx/error.log" &
nginx_pid=$!
children+=("$nginx_pid")
for _ in $(seq 100); do
  if curl -ks -o /dev/null "https://127.0.0.1:$nginx_port/"; then break; fi
  if ! kill -0 "$nginx_pid" 2>/dev/null; then
    echo "nginx did not start (is port $nginx_port taken?):" >&2
    cat "$ngx/error.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "nginx: pid $nginx_pid, port $nginx_port"

python3 bench/load.py load "$ngx" "$program" "$port" "$nginx_pid" "$nginx_port" \
  "$rounds" "$duration" "$connections" "$threads" "$tmp/load.md"
python3 bench/load.py idle "$ngx" "$program" "$port" "$idle" "$tmp/idle.md"

echo
echo "Machine: $(nproc) cores; load average now $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Program and nginx, the same replies over TLS:"
cat "$tmp/load.md"
echo
echo "The program with silent plain-TCP connections held:"
cat "$tmp/idle.md"

#!/usr/bin/env bash
# Load benchmark, run by hand (not by the tests): the program against nginx
# serving the same reply bytes over TLS on 127.0.0.1, system calls and
# allocations per request for a serial client on both, then the program's
# threads and memory while silent connections are held. Installs wrk, nginx and
# bpftrace through scripts/deps.sh, builds into build/bench/, works in a
# temporary directory that it removes, and ends every process it started.
#   bash bench/load.sh [--rounds N] [--duration SECONDS] [--connections LIST] [--threads N]
#                      [--count SECONDS] [--idle CONNECTIONS] [--nginx-port PORT]
#                      [--cpus LIST] [--program FILE]...
set -euo pipefail

rounds=3
duration=10
connections=16
cpus=
programs=()
threads=2
idle=10000
count=5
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
usage: bash bench/load.sh [--rounds N] [--duration SECONDS] [--connections LIST] [--threads N]
                          [--count SECONDS] [--idle CONNECTIONS] [--nginx-port PORT]
                          [--cpus LIST] [--program FILE]...
Compares the program with nginx serving the same replies over TLS on
127.0.0.1 (wrk), counts system calls and allocations per request of both for
a serial client (bpftrace), then holds silent connections to the program and
reports its threads and memory. Builds into build/bench/; run by hand as root.
  --rounds N              rounds of every workload (default $rounds; 0: none)
  --duration SECONDS      seconds per wrk run (default $duration)
  --connections LIST      wrk connections, a comma-separated list such as 4,16,64
                          (default $connections)
  --threads N             wrk threads (default $threads)
  --count SECONDS         seconds of counting per workload and server (default $count; 0: none)
  --idle CONNECTIONS      silent connections held (default $idle; 0: none)
  --nginx-port PORT       nginx's port (default $nginx_port)
  --cpus LIST             the processors of the servers, as taskset -c takes them
                          (0,1 or 0-3); nginx gets one worker per processor and wrk
                          the other processors (default: all, nginx "auto")
  --program FILE          a program built for the same mirror address (an earlier
                          commit's, say) to measure instead of build/bench's; given
                          more than once, the programs run in turn, workload by workload
  -h, --help              print this text
EOF
      exit 0
      ;;
    --rounds | --count | --idle)
      [[ ${2:-} =~ ^[0-9]+$ ]] || refuse "$1 needs a whole number"
      ;;
    --duration | --threads | --nginx-port)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || refuse "$1 needs a whole number above 0"
      ;;
    --connections)
      [[ ${2:-} =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] ||
        refuse "$1 needs whole numbers above 0, separated by commas"
      ;;
    --cpus)
      [[ ${2:-} =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] ||
        refuse "$1 needs processor numbers and ranges, separated by commas"
      ;;
    --program) [[ -f ${2:-} ]] || refuse "$1 needs a program file" ;;
    *) refuse "unknown option $1" ;;
  esac
  case $1 in
    --rounds) rounds=$2 ;;
    --duration) duration=$2 ;;
    --connections) connections=$2 ;;
    --threads) threads=$2 ;;
    --count) count=$2 ;;
    --idle) idle=$2 ;;
    --nginx-port) nginx_port=$2 ;;
    --cpus) cpus=$2 ;;
    --program) programs+=("$(realpath "$2")") ;;
  esac
  shift 2
done
cd "$(dirname "$0")/.."

bash scripts/deps.sh wrk nginx-light procps curl bpftrace
# bpftrace finds the system-call tracepoints through tracefs, which a
# container or a fresh namespace may not have mounted.
if ((count)) && [[ ! -d /sys/kernel/tracing/events/raw_syscalls ]]; then
  mountpoint -q /sys/kernel/debug || mount -t debugfs nodev /sys/kernel/debug 2>/dev/null || true
  if ! mountpoint -q /sys/kernel/tracing && ! mount -t tracefs nodev /sys/kernel/tracing; then
    echo "load.sh: no tracefs at /sys/kernel/tracing for bpftrace (--count 0 leaves it out)" >&2
    exit 1
  fi
fi
mirror="http://127.0.0.1:$mirror_port/lumetra"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF \
  -DLUMETRA_BENCHMARKS=OFF -DLUMETRA_RESOURCE_BASE_URL="$mirror/resource/" \
  -DLUMETRA_RANKING_ARCHIVE_URL="$mirror/db_ja.zip" >/dev/null
cmake --build build/bench --target lumetra-mypage lumetra-testmirror
((${#programs[@]})) || programs=("$PWD/build/bench/lumetra-mypage")

# The servers' processors, and the rest for wrk; with none given, all for all.
server_cpus=()
client_cpus=-
workers=auto
if [[ -n $cpus ]]; then
  given=$(python3 bench/load.py cpus "$cpus")
  workers=${given%% *}
  client_cpus=${given#* }
  server_cpus=(taskset -c "$cpus")
fi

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

build/bench/tools/mirror/lumetra-testmirror --root "$run/mirror/lumetra" --port "$mirror_port" \
  --log "$tmp/mirror-requests.log" >"$tmp/mirror.log" 2>&1 &
children+=($!)
wait_for "the mirror (is port $mirror_port taken?)" "$tmp/mirror.log" 'listening on' "$!"

# Each program in a copy of the fixture of its own: NAME=PID:PORT for load.py.
start_line='サーバー起動成功: https://127\.0\.0\.1:[0-9]*'
servers=()
for i in "${!programs[@]}"; do
  name=program
  ((${#programs[@]} == 1)) || name=p$((i + 1))
  dir=$tmp/$name
  cp -r "$run" "$dir"
  cp "${programs[$i]}" "$dir/lumetra-mypage"
  (cd "$dir" && BROWSER=true exec "${server_cpus[@]}" ./lumetra-mypage player.zip) \
    >"$tmp/$name.log" 2>&1 &
  pid=$!
  children+=("$pid")
  wait_for "the program ${programs[$i]}" "$tmp/$name.log" "$start_line" "$pid"
  port=$(grep -ao "$start_line" "$tmp/$name.log" | head -n1 | sed 's/.*://')
  echo "$name: ${programs[$i]}, pid $pid, port $port"
  servers+=("$name=$pid:$port")
done
first_dir=$tmp/${servers[0]%%=*}
first_port=${servers[0]##*:}

python3 bench/load.py capture "$first_port" "$first_dir/cert" "$ngx" "$nginx_port" "$workers"
"${server_cpus[@]}" nginx -p "$ngx/" -c "$ngx/nginx.conf" -e "$ngx/error.log" &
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
echo "nginx: pid $nginx_pid, port $nginx_port, worker_processes $workers"
servers+=("nginx=$nginx_pid:$nginx_port")

echo
echo "Machine: $(nproc) cores; load average now $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Servers on processors ${cpus:-all}, nginx worker_processes $workers, wrk on ${client_cpus/#-/all}"
for i in "${!programs[@]}"; do
  ((${#programs[@]} == 1)) || echo "p$((i + 1)): ${programs[$i]}"
done
# Each table is printed as soon as it is made: a later failure loses nothing.
if ((rounds)); then
  python3 bench/load.py load "$ngx" "$rounds" "$duration" "$connections" "$threads" \
    "$client_cpus" "$tmp/load.md" "${servers[@]}"
  echo
  echo "Program and nginx, the same replies over TLS:"
  cat "$tmp/load.md"
fi
if ((count)); then
  python3 bench/load.py count "$ngx" "$count" "$tmp/count.md" "${servers[@]}"
  echo
  echo "Per request for a serial client:"
  cat "$tmp/count.md"
fi
if ((idle)); then
  for server in "${servers[@]}"; do
    [[ $server == nginx=* ]] && continue
    python3 bench/load.py idle "$ngx" "$server" "$idle" "$tmp/idle.md"
  done
  echo
  echo "The program with silent plain-TCP connections held:"
  cat "$tmp/idle.md"
fi

#!/usr/bin/env bash
# Power-cut simulation, run by hand as root (not by the tests). The program's
# directory lies on a fresh ext4 file system on a loop device; the program makes
# its first start there (ranking database download) and a few resources are
# cached through it. At a random moment in the given range after the start the
# device is copied as it stands (what a power cut leaves: written blocks only,
# nothing from the page cache) and the program is killed. The copy is mounted
# (journal replay), the program started on it and the resources asked again;
# one line per trial says what was found:
#   archive   the player's archive, kept inside userdata/: whole | lost
#   database  whole | fetched again | broken (files wrong of all)
#   entries   cached ones served whole | fetched again | broken
#   bash scripts/crash-sim.sh [--trials N] [--from SECONDS] [--to SECONDS]
#                             [--files N] [--seed N] [--mirror-port PORT]
# Installs what it needs through scripts/deps.sh, builds into build/crash-sim/
# for a test mirror on 127.0.0.1:PORT (default 18790), works in a temporary
# directory that it removes, and ends every process, mount and device it made.
set -euo pipefail
cd "$(dirname "$0")/.."

trials=20
from=1
to=30
files=4756
seed=$RANDOM
mirror_port=18790

refuse() {
  echo "crash-sim.sh: $1 (see --help)" >&2
  exit 2
}
while (($#)); do
  case $1 in
    -h | --help)
      cat <<EOF
usage: bash scripts/crash-sim.sh [--trials N] [--from SECONDS] [--to SECONDS]
                                 [--files N] [--seed N] [--mirror-port PORT]
Simulates power cuts, as root: the program's directory on a fresh ext4 file
system on a loop device, copied at a random moment between --from and --to
seconds after the start (default 1 and 30); the program then started on the
copy (the player's archive kept inside its userdata/). One line per trial,
totals at the end. Builds into build/crash-sim/.
  --trials N          trials (default $trials)
  --files N           files in the ranking database (default $files)
  --seed N            seed of the random moments (default: a random one)
  --mirror-port PORT  the test mirror's port (default $mirror_port)
  -h, --help          print this text
EOF
      exit 0
      ;;
    --trials | --from | --to | --files | --seed | --mirror-port) ;;
    *) refuse "unknown option $1" ;;
  esac
  [[ ${2:-} =~ ^[0-9]+$ ]] || refuse "$1 needs a whole number"
  case $1 in
    --trials) trials=$2 ;;
    --from) from=$2 ;;
    --to) to=$2 ;;
    --files) files=$2 ;;
    --seed) seed=$2 ;;
    --mirror-port) mirror_port=$2 ;;
  esac
  shift 2
done
((trials > 0 && files > 0)) || refuse "--trials and --files must be above 0"
((from <= to)) || refuse "--from must not be later than --to"
if [ "$(id -u)" -ne 0 ]; then
  echo "crash-sim.sh needs root: it makes loop devices and mounts file systems" >&2
  exit 1
fi

bash scripts/deps.sh e2fsprogs mount util-linux curl coreutils
mirror="http://127.0.0.1:$mirror_port/lumetra"
cmake -S . -B build/crash-sim -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF \
  -DLUMETRA_BENCHMARKS=OFF -DLUMETRA_RESOURCE_BASE_URL="$mirror/resource/" \
  -DLUMETRA_RANKING_ARCHIVE_URL="$mirror/db_ja.zip" >/dev/null
cmake --build build/crash-sim --target lumetra-mypage lumetra-testmirror >/dev/null

tmp=$(mktemp -d /tmp/lumetra-crash.XXXXXX)
mnt=$tmp/mnt
outer=$tmp/outer
mkdir "$mnt" "$outer"
mirror_pid=
program_pid=
loop=
outer_loop=
cleanup() {
  # A process waiting on the frozen file system ends only once it thaws; the
  # shell's notes on the killed processes are not wanted.
  {
    for pid in $program_pid $mirror_pid; do kill -9 "$pid" || true; done
    if mountpoint -q "$outer"; then fsfreeze -u "$outer" || true; fi
    for pid in $program_pid $mirror_pid; do wait "$pid" || true; done
  } 2>/dev/null
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  if mountpoint -q "$outer"; then umount "$outer"; fi
  if [ -n "$outer_loop" ]; then losetup -d "$outer_loop" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo; exit 130' INT TERM

# The fixtures: the database (files chunk documents of 1 to 3 KB), the
# player's archive, and resources of 20 KB, 1 MB and 50 KB.
resources=(js/react/bundle.js img/big.png fonts/face.woff2)
python3 - "$tmp" "$files" <<'EOF'
import json, os, pathlib, random, sys, zipfile
tmp, files = pathlib.Path(sys.argv[1]), int(sys.argv[2])
rng = random.Random(7)
root = tmp / "mirror"
(root / "resource").mkdir(parents=True)
with zipfile.ZipFile(root / "db_ja.zip", "w", zipfile.ZIP_DEFLATED) as archive:
    for i in range(files):
        data = [{"rank": r, "name": f"player {rng.random():.12f}", "score": rng.randrange(10**6)}
                for r in range(1, rng.randrange(15, 45))]
        chunk = {"response": {"data": data, "from": 1, "total": len(data)}}
        archive.writestr(f"db_ja/genre-score/genre-score_K{i}_1.json", json.dumps(chunk))
with zipfile.ZipFile(tmp / "player.zip", "w") as archive:
    archive.writestr("user.json", json.dumps({"name": "crash"}))
    archive.writestr("user-mission.json", json.dumps({"missions": list(range(100))}))
for name, size in (("js/react/bundle.js", 20090), ("img/big.png", 1 << 20),
                   ("fonts/face.woff2", 50000)):
    path = root / "resource" / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(os.urandom(size))
EOF
mkdir "$tmp/bin"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

build/crash-sim/tools/mirror/lumetra-testmirror --root "$tmp/mirror" --port "$mirror_port" \
  --log "$tmp/mirror-requests.log" >"$tmp/mirror.log" 2>&1 &
mirror_pid=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$tmp/mirror.log" && break
  kill -0 "$mirror_pid" 2>/dev/null || { echo "the mirror did not start (port $mirror_port taken?)" >&2; exit 1; }
  sleep 0.1
done

start_line='サーバー起動成功: https://127\.0\.0\.1:[0-9]*'

# Starts the program in app/ of the mounted file system, output to log.
start_program() {
  (cd "$mnt/app" && PATH="$tmp/bin:$PATH" exec ./lumetra-mypage userdata/player.zip) >"$1" 2>&1 &
  program_pid=$!
}

stop_program() {
  kill -9 "$program_pid" 2>/dev/null || true
  { wait "$program_pid"; } 2>/dev/null || true
  program_pid=
}

# The port from the start line in log once it is there; "" when the program
# ends or the deadline (epoch nanoseconds) passes first.
wait_for_port() {
  local log=$1 deadline=$2
  while (($(date +%s%N) < deadline)); do
    if grep -aq "$start_line" "$log"; then
      grep -ao "$start_line" "$log" | head -n1 | sed 's/.*://'
      return
    fi
    kill -0 "$program_pid" 2>/dev/null || return 0
    sleep 0.02
  done
}

fetch() {
  curl -ksf --noproxy '*' -o "$2" "https://127.0.0.1:$1/mypage-web2/$3" || true
}

# "whole", "missing" or "N of M files wrong" for the database under app/.
database_state() {
  python3 - "$mnt/app/cache/jsondb" "$tmp/mirror/db_ja.zip" <<'EOF'
import pathlib, sys, zipfile
db = pathlib.Path(sys.argv[1])
if not db.exists():
    print("missing")
    sys.exit()
with zipfile.ZipFile(sys.argv[2]) as archive:
    names = [n for n in archive.namelist() if not n.endswith("/")]
    wrong = sum(1 for n in names
                if not (db / n).is_file() or (db / n).read_bytes() != archive.read(n))
print("whole" if wrong == 0 else f"{wrong} of {len(names)} files wrong")
EOF
}

# Random cut moments in milliseconds, the same for the same seed.
mapfile -t cuts < <(python3 -c "
import random; r = random.Random($seed)
for _ in range($trials): print(r.randint($from * 1000, $to * 1000))")
echo "$trials trials, cut between $from and $to s after the start (seed $seed)," \
  "$files database files; vm.dirty_expire_centisecs=$(cat /proc/sys/vm/dirty_expire_centisecs)"

# The device's image lies on a file system of its own, which can be frozen:
# its files then stay as they are (writes to them wait) while the image is
# copied, so that the copy is one moment of the device, as a power cut leaves
# it. Freezing flushes that outer file system only, never the one inside the
# image, whose unwritten data stays in memory.
truncate -s 400M "$tmp/outer.img"
mkfs.ext4 -q -F "$tmp/outer.img"
outer_loop=$(losetup -f --show "$tmp/outer.img")
mount "$outer_loop" "$outer"

declare -A databases archives
entries_whole=0
entries_again=0
entries_broken=0
for trial in $(seq "$trials"); do
  cut=${cuts[$((trial - 1))]}
  rm -f "$outer/disk.img" "$tmp/copy.img"
  truncate -s 256M "$outer/disk.img"
  mkfs.ext4 -q -F "$outer/disk.img"
  loop=$(losetup -f --show "$outer/disk.img")
  mount "$loop" "$mnt"
  mkdir -p "$mnt/app/userdata"
  cp build/crash-sim/lumetra-mypage "$mnt/app/"
  cp "$tmp/player.zip" "$mnt/app/userdata/"
  sync -f "$mnt/app"

  started=$(date +%s%N)
  start_program "$tmp/first.log"
  port=$(wait_for_port "$tmp/first.log" $((started + cut * 1000000)))
  cached=0
  if [ -n "$port" ]; then
    for r in "${resources[@]}"; do
      fetch "$port" "$tmp/fetched" "$r"
      if cmp -s "$tmp/fetched" "$tmp/mirror/resource/$r"; then cached=$((cached + 1)); fi
    done
  fi
  left=$((started + cut * 1000000 - $(date +%s%N)))
  if ((left > 0)); then sleep "$(printf '%d.%09d' $((left / 1000000000)) $((left % 1000000000)))"; fi
  fsfreeze -f "$outer"
  cp --sparse=always "$outer/disk.img" "$tmp/copy.img"
  # Killed before the thaw, so that it writes nothing more; waited for after
  # it, as it may be waiting on the frozen file system. The shell's note on
  # the killed program is not wanted.
  {
    kill -9 "$program_pid"
    fsfreeze -u "$outer"
    stop_program
  } 2>/dev/null
  umount "$mnt"
  losetup -d "$loop"

  # What the next start finds after the power cut.
  loop=$(losetup -f --show "$tmp/copy.img")
  mount "$loop" "$mnt"
  before=$(database_state)
  if cmp -s "$mnt/app/userdata/player.zip" "$tmp/player.zip"; then archive=whole; else archive=lost; fi
  declare -A present=()
  for r in "${resources[@]}"; do
    if [ -e "$mnt/app/cache/$r" ]; then present[$r]=1; else present[$r]=0; fi
  done
  start_program "$tmp/next.log"
  port=$(wait_for_port "$tmp/next.log" $(($(date +%s%N) + 120000000000)))
  if [ -z "$port" ]; then
    database="no start: $(tr '\r' '\n' <"$tmp/next.log" | grep -a . | tail -n1)"
    whole=0 again=0 broken=${#resources[@]}
  else
    after=$(database_state)
    case $before/$after in
      whole/whole) database=whole ;;
      missing/whole) database="fetched again" ;;
      */whole) database="broken ($before), fetched again" ;;
      *) database="broken ($after)" ;;
    esac
    whole=0 again=0 broken=0
    for r in "${resources[@]}"; do
      fetch "$port" "$tmp/fetched" "$r"
      if ! cmp -s "$tmp/fetched" "$tmp/mirror/resource/$r"; then
        broken=$((broken + 1))
      elif ((present[$r])); then
        whole=$((whole + 1))
      else
        again=$((again + 1))
      fi
    done
  fi
  stop_program
  umount "$mnt"
  losetup -d "$loop"
  loop=

  printf 'trial %2d: cut at %2d.%d s: archive %s; database %s; entries (%d cached): %d whole, %d fetched again, %d broken\n' \
    "$trial" $((cut / 1000)) $((cut % 1000 / 100)) "$archive" "$database" "$cached" "$whole" "$again" "$broken"
  archives[$archive]=$((${archives[$archive]:-0} + 1))
  databases[$database]=$((${databases[$database]:-0} + 1))
  entries_whole=$((entries_whole + whole))
  entries_again=$((entries_again + again))
  entries_broken=$((entries_broken + broken))
done
echo "Over $trials trials:"
for state in "${!archives[@]}"; do echo "  archive $state: ${archives[$state]}"; done | sort
for state in "${!databases[@]}"; do echo "  database $state: ${databases[$state]}"; done | sort
echo "  entries: $entries_whole whole, $entries_again fetched again, $entries_broken broken"

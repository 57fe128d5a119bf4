#!/usr/bin/env bash
# Later-start benchmark, run by hand (not by the tests): the time from starting
# the program in a directory whose ranking database is in place until it
# reports its server, with a player archive of many entries. Each run also
# times what the start's two longest steps take alone with general tools: a
# 2048-bit RSA key with openssl and the player archive's extraction with
# bsdtar; each program's median is given as a share of the longer one's.
#   bash bench/later-start.sh BUILD_DIR [--entries N] [--runs N] [--program FILE]...
# Each --program names a binary to time instead of BUILD_DIR's; several are
# timed in turn, run by run, so that a busy machine weighs on all alike. The
# server takes a port from 8443 up: run it through tests/scripts/netns.sh to
# keep it off the machine's ports.
set -euo pipefail

refuse() {
  echo "later-start.sh: $1 (see --help)" >&2
  exit 2
}
entries=575
runs=15
programs=()
build=
while (($#)); do
  case $1 in
    -h | --help)
      cat <<EOF
usage: bash bench/later-start.sh BUILD_DIR [--entries N] [--runs N] [--program FILE]...
Times later starts of the program (database in place, to start-up line) with a
player archive of N entries, and openssl genpkey and bsdtar -xf on their own.
  --entries N     entries in the player archive (default $entries)
  --runs N        runs per program (default $runs)
  --program FILE  a program to time instead of BUILD_DIR's; several are timed
                  in turn, run by run
  -h, --help      print this text
EOF
      exit 0
      ;;
    --entries | --runs | --program) [[ -n ${2:-} ]] || refuse "$1 needs a value" ;;
    -*) refuse "unknown option $1" ;;
    *)
      [ -z "$build" ] || refuse "unexpected argument $1"
      build=$(cd "$1" && pwd)
      shift
      continue
      ;;
  esac
  case $1 in
    --entries) entries=$2 ;;
    --runs) runs=$2 ;;
    --program) programs+=("$(realpath "$2")") ;;
  esac
  shift 2
done
[[ $entries =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] || refuse "--entries and --runs need whole numbers above 0"
[ -n "$build" ] || refuse "needs a build directory"
((${#programs[@]})) || programs=("$build/lumetra-mypage")
# The general tools timed beside the program, where the machine lacks them.
bash "$(dirname "$0")/../scripts/deps.sh" libarchive-tools openssl >/dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-later-start.XXXXXX")
cleanup() {
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo; exit 130' INT TERM

# A player archive: user.json and entries of a few KiB in a handful of folders.
python3 - "$tmp" "$entries" <<'PY'
import json, pathlib, random, sys, zipfile
tmp, entries = pathlib.Path(sys.argv[1]), int(sys.argv[2])
rng = random.Random(1)
with zipfile.ZipFile(tmp / "player.zip", "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("user.json", json.dumps({"name": "player"}))
    for i in range(entries - 1):
        rows = [{"id": rng.randrange(10**6), "score": rng.randrange(10**6)} for _ in range(40)]
        archive.writestr(f"data/{i % 12}/item_{i}.json", json.dumps(rows))
PY
echo "player archive: $entries entries, $(du -k "$tmp/player.zip" | cut -f1) KiB"

# One program directory per program, its database in place.
for i in "${!programs[@]}"; do
  mkdir -p "$tmp/p$i/cache/jsondb"
  cp "${programs[$i]}" "$tmp/p$i/lumetra-mypage"
  cp "$tmp/player.zip" "$tmp/p$i/"
done

now() { date +%s%N; }

# Starts program i and sets ms to the milliseconds until it reports its server.
# The line is waited for in a blocking read of the program's output: a loop
# that looked for it would take processor time from the start it measures.
later_start() {
  ms=$(cd "$tmp/p$1" && python3 - <<'PY'
import fcntl, os, subprocess, sys, time
env = dict(os.environ, PATH="/nonexistent")
start = time.monotonic()
program = subprocess.Popen(["./lumetra-mypage", "player.zip"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=env)
output = b""
for line in program.stdout:
    output += line
    if "サーバー起動成功".encode() in line:
        break
end = time.monotonic()
if "サーバー起動成功".encode() not in output:
    sys.exit("the program ended:\n" + output.decode(errors="replace"))
# The start is over once it lets go of its lock (the old userdata/ goes after
# the line), as it is long before a player ends the program.
deadline = end + 10
with open("lumetra-mypage.lock", "rb") as lock:
    while time.monotonic() < deadline:
        try:
            fcntl.flock(lock, fcntl.LOCK_SH | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            time.sleep(0.002)
program.terminate()
program.wait()
print(round((end - start) * 1000))
PY
  )
}

key_alone() {
  local start end
  start=$(now)
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/key.pem" 2>/dev/null
  end=$(now)
  ms=$(((end - start) / 1000000))
}

extraction_alone() {
  local start end
  rm -rf "$tmp/x"
  mkdir "$tmp/x"
  start=$(now)
  bsdtar -xf "$tmp/player.zip" -C "$tmp/x"
  end=$(now)
  ms=$(((end - start) / 1000000))
}

declare -A times
# A first start writes what every later one replaces.
for i in "${!programs[@]}"; do later_start "$i"; done
for run in $(seq "$runs"); do
  for i in "${!programs[@]}"; do
    later_start "$i"
    times[$i]+="$ms "
  done
  key_alone
  times[key]+="$ms "
  extraction_alone
  times[extraction]+="$ms "
done

median() { printf '%s\n' $1 | sort -n | sed -n "$(((runs + 1) / 2))p"; }
spread() {
  local sorted
  sorted=$(printf '%s\n' $1 | sort -n)
  echo "(min $(head -n1 <<<"$sorted"), max $(tail -n1 <<<"$sorted"))"
}
key=$(median "${times[key]}")
extraction=$(median "${times[extraction]}")
longer=$((key > extraction ? key : extraction))
echo "$entries entries, $runs runs each:"
echo "  openssl genpkey: median $key ms $(spread "${times[key]}")"
echo "  bsdtar -xf: median $extraction ms $(spread "${times[extraction]}")"
for i in "${!programs[@]}"; do
  m=$(median "${times[$i]}")
  echo "  ${programs[$i]}: median $m ms $(spread "${times[$i]}")," \
    "$(awk -v a="$m" -v b="$longer" 'BEGIN { printf "%.2f", a / b }') of the longer"
done

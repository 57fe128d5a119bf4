#!/usr/bin/env bash
# First-start benchmark, run by hand (not by the tests): the time from starting
# the program in an empty directory until it reports its server, with a ranking
# database of many small files downloaded from the test mirror and extracted.
#   bash bench/first-start.sh BUILD_DIR [--files N] [--runs N] [--program FILE]... [--dir DIR]
#                             [--reference]
# BUILD_DIR is a build with the test mirror; the mirror listens on the port of
# its LUMETRA_RANKING_ARCHIVE_URL (for the test builds' port, run it through
# tests/scripts/netns.sh). Each --program names a binary built for the same address (an
# earlier commit's, say) to time instead of BUILD_DIR's; several are timed in
# turn, run by run, so that a busy machine weighs on all alike. The runs
# happen in a temporary directory under DIR (default: the system's temporary
# directory), one fresh program directory per run, after a sync so that no run
# pays for the writes of the one before. With --reference, each run also times
# what the same work takes with general tools: the download with curl, the
# extraction with bsdtar, a sync and a 2048-bit RSA key with openssl, one after
# the other; each program's median is then also given as a share of theirs.
set -euo pipefail

refuse() {
  echo "first-start.sh: $1 (see --help)" >&2
  exit 2
}
files=20000
runs=5
programs=()
parent=${TMPDIR:-/tmp}
reference=false
build=
while (($#)); do
  case $1 in
    -h | --help)
      cat <<EOF
usage: bash bench/first-start.sh BUILD_DIR [--files N] [--runs N] [--program FILE]... [--dir DIR]
                             [--reference]
Times the first start of the program (empty directory to start-up line) with a
ranking database of many small files from BUILD_DIR's test mirror.
  --files N       files in the ranking database (default $files)
  --runs N        runs per program (default $runs)
  --program FILE  a program built for the same mirror address to time instead
                  of BUILD_DIR's; several are timed in turn, run by run
  --dir DIR       where the runs happen (default: the temporary directory)
  --reference     also time curl + bsdtar -xf + sync + openssl genpkey on the
                  same archive in each run, and give each median as a share
  -h, --help      print this text
EOF
      exit 0
      ;;
    --reference)
      reference=true
      shift
      continue
      ;;
    --files | --runs | --program | --dir) [[ -n ${2:-} ]] || refuse "$1 needs a value" ;;
    -*) refuse "unknown option $1" ;;
    *)
      [ -z "$build" ] || refuse "unexpected argument $1"
      build=$(cd "$1" && pwd)
      shift
      continue
      ;;
  esac
  case $1 in
    --files) files=$2 ;;
    --runs) runs=$2 ;;
    --program) programs+=("$(realpath "$2")") ;;
    --dir) parent=$2 ;;
  esac
  shift 2
done
[ -n "$build" ] || refuse "needs a build directory"
[[ $files =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] || refuse "--files and --runs need whole numbers above 0"
((${#programs[@]})) || programs=("$build/lumetra-mypage")

url=$(sed -n 's/^LUMETRA_RANKING_ARCHIVE_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/lumetra/db_ja\.zip$ ]] || {
  echo "$build is not built for a test mirror on 127.0.0.1 (archive address: $url)" >&2
  exit 1
}
port=${BASH_REMATCH[1]}
# The general tools the reference times, where the machine lacks them.
if $reference; then
  bash "$(dirname "$0")/../scripts/deps.sh" curl libarchive-tools openssl >/dev/null
fi

tmp=$(mktemp -d "$parent/lumetra-first-start.XXXXXX")
mirror_pid=
program_pid=
cleanup() {
  for pid in $program_pid $mirror_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo; exit 130' INT TERM

# The database: files chunk documents of ten entries each (about 1 KB), and a
# one-file player archive.
python3 - "$tmp" "$files" <<'EOF'
import json, pathlib, sys, zipfile
tmp, files = pathlib.Path(sys.argv[1]), int(sys.argv[2])
(tmp / "mirror").mkdir()
with zipfile.ZipFile(tmp / "mirror" / "db_ja.zip", "w", zipfile.ZIP_DEFLATED) as archive:
    for i in range(files):
        data = [{"rank": r, "name": f"player {i}-{r}", "score": 1000000 - i - r}
                for r in range(1, 11)]
        chunk = {"response": {"data": data, "from": 1, "total": 10}}
        archive.writestr(f"db_ja/genre-score/genre-score_K{i}_1.json", json.dumps(chunk))
with zipfile.ZipFile(tmp / "player.zip", "w") as archive:
    archive.writestr("user.json", "{}")
EOF
echo "database: $files files, $(du -k "$tmp/mirror/db_ja.zip" | cut -f1) KiB archive"

"$build/tools/mirror/lumetra-testmirror" --root "$tmp/mirror" --port "$port" >"$tmp/mirror.log" 2>&1 &
mirror_pid=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$tmp/mirror.log" && break
  kill -0 "$mirror_pid" 2>/dev/null || { echo "the mirror did not start (port $port taken?)" >&2; exit 1; }
  sleep 0.1
done

# Starts program in a fresh directory and sets ms to the milliseconds until it
# reports its server.
first_start() {
  local program=$1 dir=$tmp/run
  mkdir "$dir"
  cp "$program" "$dir/lumetra-mypage"
  cp "$tmp/player.zip" "$dir/"
  : >"$dir.out"
  sync
  local start end
  start=$(date +%s%N)
  (cd "$dir" && PATH=/nonexistent exec ./lumetra-mypage player.zip) >"$dir.out" 2>&1 &
  program_pid=$!
  until grep -aq 'サーバー起動成功' "$dir.out"; do
    kill -0 "$program_pid" 2>/dev/null || { echo "the program ended:" >&2; cat "$dir.out" >&2; exit 1; }
    sleep 0.01
  done
  end=$(date +%s%N)
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  program_pid=
  rm -rf "$dir" "$dir.out"
  ms=$(((end - start) / 1000000))
}

# The same work done by general tools in a fresh directory: sets ms as above.
tools_start() {
  local dir=$tmp/run
  mkdir -p "$dir/cache/jsondb"
  sync
  local start end
  start=$(date +%s%N)
  (cd "$dir" && curl -sSf -o db_ja.zip "$url" && bsdtar -xf db_ja.zip -C cache/jsondb && sync &&
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem 2>/dev/null)
  end=$(date +%s%N)
  rm -rf "$dir"
  ms=$(((end - start) / 1000000))
}

median() {
  printf '%s\n' $1 | sort -n | sed -n "$(((runs + 1) / 2))p"
}

declare -A times
for run in $(seq "$runs"); do
  for i in "${!programs[@]}"; do
    first_start "${programs[$i]}"
    times[$i]+="$ms "
    echo "run $run, ${programs[$i]}: $ms ms"
  done
  if $reference; then
    tools_start
    times[tools]+="$ms "
    echo "run $run, curl + bsdtar + sync + openssl: $ms ms"
  fi
done
echo "$files files, $runs runs each, $(df -T "$tmp" | awk 'NR==2 {print $2}') under $parent:"
if $reference; then
  sorted=$(printf '%s\n' ${times[tools]} | sort -n)
  echo "  curl + bsdtar + sync + openssl: median $(median "${times[tools]}") ms" \
    "(min $(head -n1 <<<"$sorted"), max $(tail -n1 <<<"$sorted"))"
fi
for i in "${!programs[@]}"; do
  sorted=$(printf '%s\n' ${times[$i]} | sort -n)
  share=
  if $reference; then
    share=$(awk -v a="$(median "${times[$i]}")" -v b="$(median "${times[tools]}")" \
      'BEGIN { printf ", %.2f of the tools", a / b }')
  fi
  echo "  ${programs[$i]}: median $(median "${times[$i]}") ms" \
    "(min $(head -n1 <<<"$sorted"), max $(tail -n1 <<<"$sorted"))$share"
done

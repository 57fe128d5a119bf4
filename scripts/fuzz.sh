#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for
# SECONDS (default 60) on a copy of its seed corpus, one after another.
# Prints per target the executions, the coverage (cov/ft) and the findings
# (crash, leak, timeout and out-of-memory inputs, kept in
# build/fuzz/run/TARGET/findings/); exits non-zero on any finding.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail

refuse() {
  echo "fuzz.sh: $1 (see --help)" >&2
  exit 2
}
for arg; do
  case $arg in
    -h | --help)
      cat <<'EOF'
usage: bash scripts/fuzz.sh [SECONDS]
Builds the libFuzzer targets with clang in build/fuzz/ and runs each for
SECONDS (default 60) on a copy of its seed corpus; findings are kept under
build/fuzz/run/TARGET/findings/. Exits non-zero on any finding.
  -h, --help  print this text
EOF
      exit 0
      ;;
    -*) refuse "unknown option $arg" ;;
  esac
done
(($# <= 1)) || refuse "takes one number of seconds at most"
seconds=${1:-60}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || refuse "SECONDS must be a whole number above 0, not $seconds"
cd "$(dirname "$0")/.."

bash scripts/deps.sh clang libclang-rt-14-dev llvm

# Resources come from an address where nothing listens, so that requests the
# cache would send to the mirror fail at once.
nowhere=http://127.0.0.1:1/lumetra
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMETRA_FUZZ=ON -DLUMETRA_TESTS=OFF -DLUMETRA_BENCHMARKS=OFF \
  -DLUMETRA_RESOURCE_BASE_URL="$nowhere/resource/" \
  -DLUMETRA_RANKING_ARCHIVE_URL="$nowhere/db_ja.zip" >/dev/null
nice cmake --build build/fuzz --target fuzz --parallel 2

# target and dictionary
targets=(
  "chunk json"
  "page json"
  "login json"
  "target target"
  "entryname target"
  "unzip zip"
  "http http"
)

run=build/fuzz/run
# The archive, page and request targets write files on every input: in
# memory they run several times as fast. A target stopped by a finding
# leaves its files; they go with this directory.
memory=/dev/shm
[ -w "$memory" ] || memory=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$memory/lumetra-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
rm -rf "$run"
findings_total=0
rows=()
for entry in "${targets[@]}"; do
  read -r name dict <<<"$entry"
  dir="$run/$name"
  mkdir -p "$dir/corpus" "$dir/findings"
  cp fuzz/corpus/"$name"/* "$dir/corpus/"
  status=0
  # The targets' own console output is closed; libFuzzer's and the
  # sanitizers' reports go to the log.
  # Absolute paths: a target may change its working directory.
  nice "build/fuzz/fuzz/fuzz_$name" "$PWD/$dir/corpus" -dict="$PWD/fuzz/dict/$dict.dict" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -close_fd_mask=3 -artifact_prefix="$PWD/$dir/findings/" >"$dir/log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$dir/log" | tail -n1 || true)
  found=$(find "$dir/findings" -type f | wc -l)
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  findings_total=$((findings_total + found))
  rows+=("$(printf '%-10s %12s  %-20s %s' "$name" "${executions:-?}" "${coverage:-?}" "$found")")
  if [ "$found" -ne 0 ]; then
    echo "== $name: finding(s), see $dir/log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|property failed)' "$dir/log" | head -n5 >&2 || true
    find "$dir/findings" -type f >&2
  fi
done

printf '%-10s %12s  %-20s %s\n' target executions coverage findings
printf '%s\n' "${rows[@]}"
if [ "$findings_total" -ne 0 ]; then
  echo "fuzz: $findings_total finding(s)" >&2
  exit 1
fi
echo "fuzz: no findings in ${seconds}s per target"

#!/usr/bin/env bash
# scripts/demo.sh started twice: the second, while the first runs, prints that
# one is running and its address and changes no file; a demo killed outright
# (its lock file left behind) does not keep the next from starting, and a demo
# ended with SIGTERM ends its mirror and program. Runs on a copy of the
# scripts and sample sources, with the given build's program and test mirror.
#   bash demo_twice_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
repo=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
copy=$work/repo
groups=()
cleanup() {
  for group in "${groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$copy" "$work/bin"
cp -a "$repo/scripts" "$repo/assets" "$repo/demo" "$copy/"
# Every package counts as installed, and the browser is not opened.
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
# Starts a demo in a process group of its own; its pid (the group's id) goes
# into $started.
start() {
  env PATH="$work/bin:$PATH" BROWSER=true setsid bash "$copy/scripts/demo.sh" --build "$build" \
    </dev/null >"$work/$1.out" 2>&1 &
  started=$!
  groups+=("$started")
}
# Prints the address the demo whose output is $1 announced, within 60 s.
address_of() {
  for _ in $(seq 300); do
    if grep -ao 'Demo running: https://127\.0\.0\.1:[0-9]*/' "$work/$1.out" | sed 's/^Demo running: //'; then
      return 0
    fi
    sleep 0.2
  done
  echo "-- $1 demo's output:" >&2
  cat "$work/$1.out" >&2
  return 1
}
snapshot() {
  find "$copy" -printf '%p %s %T@\n' | sort
}
answers() {
  local port=${1##*:}
  port=${port%/}
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

start first
first=$started
if ! url=$(address_of first); then
  fail "the first demo did not start"
else
  sleep 1
  before=$(snapshot)
  second=$(env PATH="$work/bin:$PATH" timeout 30 bash "$copy/scripts/demo.sh" --build "$build" 2>&1 </dev/null)
  status=$?
  [ "$status" = 0 ] || fail "the second demo ended with status $status"
  [[ $second == *"already running: $url"* ]] ||
    fail "the second demo did not say that one runs at $url: $second"
  after=$(snapshot)
  [ "$after" = "$before" ] || fail "the second demo changed files: $(diff <(echo "$before") <(echo "$after") | head -n6)"
  answers "$url" || fail "the first demo no longer answers at $url"
fi

# Killed outright: no trap runs, the lock file stays.
kill -KILL -- "-$first" 2>/dev/null
wait "$first" 2>/dev/null
for _ in $(seq 50); do kill -0 -- "-$first" 2>/dev/null || break; sleep 0.1; done
[ -f "$copy/demo-run/demo.lock" ] || fail "no lock file left to test with"

start third
third=$started
if ! url=$(address_of third); then
  fail "a demo did not start after one was killed"
else
  [ "$(cat "$copy/demo-run/demo.lock")" = "$url" ] || fail "the lock file does not hold $url"
  answers "$url" || fail "the demo started after a killed one does not answer at $url"
fi
kill -TERM "$third"
wait "$third" 2>/dev/null
ended=no
for _ in $(seq 50); do
  if ! kill -0 -- "-$third" 2>/dev/null; then ended=yes; break; fi
  sleep 0.1
done
[ "$ended" = yes ] || fail "SIGTERM to the demo left processes running: $(ps -o pid=,args= -g "$third")"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "demo.sh started twice: all checks passed"

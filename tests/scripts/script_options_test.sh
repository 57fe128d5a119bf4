#!/usr/bin/env bash
# Every script a person runs (scripts/, bench/, tools/) answers -h and --help
# with its usage on standard output, and refuses an unknown option or a
# malformed argument with one line on standard error and status 2; neither
# writes a file nor starts the script's job. The scripts run from a copy of
# their folders, so that one that starts its job all the same cannot touch the
# checkout, with stand-ins for the commands a job starts (package installs,
# builds, downloads) that record any call.
set -uo pipefail
repo=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/repo
mkdir -p "$copy" "$work/bin" "$work/tmp" "$work/cwd" "$work/home"
# The scripts read the built-in documents and the stand-in client.
cp -a "$repo/scripts" "$repo/bench" "$repo/tools" "$repo/assets" "$repo/demo" "$copy/"
for command in apt-get sudo dpkg-query cmake ninja npm node curl wrk nginx clang \
  wineboot unshare losetup mount zip x86_64-w64-mingw32-strip; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$command" "$work/calls" >"$work/bin/$command"
done
chmod +x "$work/bin/"*

# Options every script takes in the same way: ARGUMENTS|STATUS.
common=("-h|0" "--help|0" "--no-such-option|2" "-x|2")
# Arguments particular scripts refuse: SCRIPT|ARGUMENTS|STATUS.
particular=(
  "scripts/sample_data.py|one two|2"
  "scripts/sample_data.py||2"
  "scripts/demo.sh|--build|2"
  "scripts/demo.sh|now|2"
  "scripts/test.sh|all|2"
  "scripts/browser-test.sh||2"
  "scripts/fuzz.sh|ten|2"
  "scripts/soak.sh|0|2"
  "scripts/windows-deps.sh|prefix|2"
  "scripts/crash-sim.sh|--trials|2"
  "scripts/crash-sim.sh|--from 9 --to 3|2"
  "bench/load.sh|--rounds x|2"
  "bench/first-start.sh||2"
  "bench/later-start.sh||2"
  "bench/later-start.sh|--runs 0|2"
  "tools/make-icon.py|--check|2"
  "tools/gen-documents.py|a b|2"
)

snapshot() {
  find "$copy" "$work/tmp" "$work/cwd" "$work/home" -printf '%p %s %T@\n' | sort
}

failures=0
passed=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
check() {
  local script=$1 arguments=$2 status=$3 args before got out err
  read -ra args <<<"$arguments"
  before=$(snapshot)
  : >"$work/calls"
  case $script in
    *.py) interpreter=python3 ;;
    *) interpreter=bash ;;
  esac
  (cd "$work/cwd" && env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" HOME="$work/home" \
    PYTHONDONTWRITEBYTECODE=1 timeout 30 "$interpreter" "$copy/$script" "${args[@]}" \
    </dev/null >"$work/out" 2>"$work/err")
  got=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  local what="$script $arguments"
  local before_failures=$failures
  [ "$got" = "$status" ] || fail "$what: status $got, expected $status (stderr: ${err:0:200})"
  if [ "$status" = 0 ]; then
    [[ $out == *"$(basename "$script")"* ]] || fail "$what: no usage naming the script on standard output"
    [ -z "$err" ] || fail "$what: wrote to standard error: ${err:0:200}"
  else
    [ -z "$out" ] || fail "$what: wrote to standard output: ${out:0:200}"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$what: not one line on standard error: ${err:0:300}"
    case $arguments in
      -?*) [[ $err == *"${args[0]}"* ]] || fail "$what: the refusal does not name ${args[0]}: $err" ;;
    esac
  fi
  [ ! -s "$work/calls" ] || fail "$what: started its job: $(head -n3 "$work/calls")"
  [ "$(snapshot)" = "$before" ] || fail "$what: changed files: $(diff <(echo "$before") <(snapshot) | head -n5)"
  [ "$failures" != "$before_failures" ] || passed=$((passed + 1))
}

scripts=()
for path in "$copy"/{scripts,bench,tools}/*.{sh,py}; do
  [ -f "$path" ] && scripts+=("${path#"$copy/"}")
done
[ "${#scripts[@]}" -gt 0 ] || { echo "FAIL no scripts found under $repo"; exit 1; }
for script in "${scripts[@]}"; do
  for row in "${common[@]}"; do check "$script" "${row%|*}" "${row#*|}"; done
done
for row in "${particular[@]}"; do
  IFS='|' read -r script arguments status <<<"$row"
  [ -f "$copy/$script" ] || { fail "$script: no such script"; continue; }
  check "$script" "$arguments" "$status"
done
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]

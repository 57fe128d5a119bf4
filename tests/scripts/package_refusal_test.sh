#!/usr/bin/env bash
# scripts/package-windows.sh on small build folders that hold a stand-in
# program and a CMakeCache.txt with the mirror settings of each case: a build
# whose mirrors a player cannot reach (a name under .invalid, a loopback
# address) is refused with status 2 and one line naming each such setting,
# before anything is installed, stripped or packed; any other build, or any
# build with --test, goes on to pack. Stand-ins for the commands packing calls
# record each call, and the stripping one ends the script there.
set -uo pipefail
repo=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/repo
mkdir -p "$copy/scripts" "$work/bin"
cp "$repo/scripts/package-windows.sh" "$repo/scripts/deps.sh" "$copy/scripts/"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
for command in apt-get sudo x86_64-w64-mingw32-strip zip; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$command" "$work/calls" >"$work/bin/$command"
done
chmod +x "$work/bin/"*

public=https://mirror.example.org/lumetra
resource=LUMETRA_RESOURCE_BASE_URL
ranking=LUMETRA_RANKING_ARCHIVE_URL
# RESOURCE_BASE_URL|RANKING_ARCHIVE_URL|OPTION|the settings refused, or "packs"
cases=(
  "https://mirror.lumetra.invalid/lumetra/resource/|https://mirror.lumetra.invalid/lumetra/db_ja.zip||$resource $ranking"
  "http://127.0.0.1:18480/lumetra/resource/|http://127.0.0.1:18480/lumetra/db_ja.zip||$resource $ranking"
  "$public/resource/|http://127.0.0.1:18480/lumetra/db_ja.zip||$ranking"
  "http://localhost:8080/lumetra/resource/|$public/db_ja.zip||$resource"
  "http://LocalHost./lumetra/resource/|$public/db_ja.zip||$resource"
  "http://mirror.localhost/lumetra/resource/|$public/db_ja.zip||$resource"
  "http://127.45.6.7/lumetra/resource/|$public/db_ja.zip||$resource"
  "http://127.1/lumetra/resource/|$public/db_ja.zip||$resource"
  "http://2130706433/lumetra/resource/|$public/db_ja.zip||$resource"
  "http://[::1]:18480/lumetra/resource/|$public/db_ja.zip||$resource"
  "http://[0:0:0:0:0:0:0:1]/lumetra/resource/|$public/db_ja.zip||$resource"
  "http://[::ffff:127.0.0.1]/lumetra/resource/|$public/db_ja.zip||$resource"
  "http://user@127.0.0.1/lumetra/resource/|$public/db_ja.zip||$resource"
  "$public/resource/|https://files.example.invalid./db_ja.zip||$ranking"
  "$public/resource/|$public/db_ja.zip||packs"
  "http://128.0.0.1/lumetra/resource/|http://10.0.0.7:18480/lumetra/db_ja.zip||packs"
  "http://127.example.org/lumetra/resource/|http://localhost.example.org/db_ja.zip||packs"
  "https://invalid.example.org/lumetra/resource/|http://[2001:db8::1]/db_ja.zip||packs"
  "https://mirror.lumetra.invalid/lumetra/resource/|https://mirror.lumetra.invalid/lumetra/db_ja.zip|--test|packs"
  "http://127.0.0.1:18480/lumetra/resource/|http://[::1]/lumetra/db_ja.zip|--test|packs"
  "$public/resource/|$public/db_ja.zip|--test|packs"
)

failures=0
passed=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
snapshot() {
  find "$copy" -printf '%p %s %T@\n' | sort
}
# Runs the copied script on the build folder named, from the copy's top.
package() {
  : >"$work/calls"
  (cd "$copy" && env PATH="$work/bin:$PATH" TMPDIR="$work" timeout 30 \
    bash scripts/package-windows.sh "$@" </dev/null >"$work/out" 2>"$work/err")
}

number=0
for row in "${cases[@]}"; do
  IFS='|' read -r resource_url ranking_url option expected <<<"$row"
  number=$((number + 1))
  build=build/case$number
  mkdir -p "$copy/$build"
  echo "stand-in program" >"$copy/$build/lumetra-mypage.exe"
  printf '%s:STRING=%s\n' CMAKE_BUILD_TYPE Release "$resource" "$resource_url" \
    "$ranking" "$ranking_url" >"$copy/$build/CMakeCache.txt"
  what="$resource=$resource_url $ranking=$ranking_url ${option:-(no option)}"
  before=$(snapshot)
  args=()
  [ -z "$option" ] || args+=("$option")
  package "${args[@]}" "$build"
  status=$?
  err=$(cat "$work/err")
  before_failures=$failures
  if [ "$expected" = packs ]; then
    [ "$status" != 2 ] || fail "$what: refused: $err"
    grep -q "^x86_64-w64-mingw32-strip .*$build/lumetra-mypage.exe" "$work/calls" ||
      fail "$what: did not go on to pack the program (stderr: ${err:0:300})"
  else
    [ "$status" = 2 ] || fail "$what: status $status, expected 2 (stderr: ${err:0:300})"
    [ ! -s "$work/out" ] || fail "$what: wrote to standard output: $(head -c 200 "$work/out")"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$what: not one line on standard error: ${err:0:300}"
    for name in "$resource" "$ranking"; do
      if [[ " $expected " == *" $name "* ]]; then
        [[ $err == *"$name"* ]] || fail "$what: the refusal does not name $name: $err"
      else
        [[ $err != *"$name"* ]] || fail "$what: the refusal names $name, which a player can reach: $err"
      fi
    done
    [[ $err == *--test* ]] || fail "$what: the refusal does not name --test: $err"
    [ ! -s "$work/calls" ] || fail "$what: went on to pack: $(head -n3 "$work/calls")"
    [ "$(snapshot)" = "$before" ] ||
      fail "$what: changed files: $(diff <(echo "$before") <(snapshot) | head -n5)"
  fi
  [ "$failures" != "$before_failures" ] || passed=$((passed + 1))
done

# A folder with a program but no CMakeCache.txt tells nothing of its mirrors.
mkdir -p "$copy/build/bare"
echo "stand-in program" >"$copy/build/bare/lumetra-mypage.exe"
before=$(snapshot)
package build/bare
status=$?
if [ "$status" = 0 ] || [ -s "$work/calls" ] || [ "$(snapshot)" != "$before" ]; then
  fail "a build without CMakeCache.txt: status $status, calls: $(head -n3 "$work/calls")"
else
  passed=$((passed + 1))
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]

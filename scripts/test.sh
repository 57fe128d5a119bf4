#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a release
# build and once under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# browser test, then the Windows build under Wine and its package, then each
# fuzz target for a short while.
set -euo pipefail
for arg; do
  case $arg in
    -h | --help)
      cat <<'EOF'
usage: bash scripts/test.sh
Installs what is missing, then builds and runs every test: release build
(build/test), sanitizer build (build/asan), browser test, Windows build under
Wine (build/win64) and its test package, fuzz targets. Takes long; stops at the
first failing stage.
  -h, --help  print this text
EOF
      exit 0
      ;;
    -*) echo "test.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) echo "test.sh: unexpected argument $arg (see --help)" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."

bash scripts/deps.sh
# Node.js with npm runs the oracle of the sniffing test (and the browser test):
# Debian's where the machine has none.
if ! command -v npm >/dev/null; then bash scripts/deps.sh nodejs npm; fi

# The test builds fetch from a local mirror that the tests start themselves.
mirror=http://127.0.0.1:18480/lumetra
settings=(
  -DLUMETRA_RESOURCE_BASE_URL="$mirror/resource/"
  -DLUMETRA_RANKING_ARCHIVE_URL="$mirror/db_ja.zip"
  -DLUMETRA_OFFICIAL_ORIGIN=https://mypage.lumetra.invalid
)

# Each test that starts the program, a mirror, a browser or Wine runs in a
# network namespace of its own (tests/scripts/netns.sh); where none can be
# made, this says so once and they run on this machine's ports.
bash scripts/deps.sh iproute2
sh tests/scripts/netns.sh true

# Runs the tests of a build directory, then lists those it skipped with their
# reasons: a skip without one (a suite that never ran) fails the run too.
run_tests() {
  local dir=$1 status=0
  shift
  rm -f "$dir/ctest-results.xml"
  ctest --test-dir "$dir" --output-on-failure --output-junit ctest-results.xml "$@" || status=$?
  python3 tests/scripts/skipped.py "$dir/ctest-results.xml" || status=1
  return "$status"
}

# Builds a build directory, which prints nothing but its progress: a warning
# or note of the compiler, the linker or CMake reads like a failure to whoever
# builds next, and fails the run here.
quiet_build() {
  local log=$1/build-output.txt
  cmake --build "$1" 2>&1 | tee "$log"
  if grep -Ev '^\[[0-9]+/[0-9]+\] |^ninja: no work to do\.$|^-- ' "$log" >/dev/null; then
    echo "FAIL building $1 printed more than its progress (above)"
    return 1
  fi
}

echo "== release build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release "${settings[@]}" >/dev/null
quiet_build build/test
run_tests build/test -j2

echo "== sanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_SANITIZE=ON \
  "${settings[@]}" >/dev/null
quiet_build build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_tests build/asan -j2

bash scripts/browser-test.sh build/test

echo "== Windows build (cross-built, tested under Wine)"
# The libraries are built once per machine, outside the clone.
prefix="$(bash scripts/windows-deps.sh | tail -n1)"
cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DLUMETRA_WIN_PREFIX="$prefix" \
  -DLUMETRA_HOST_BUILD="$PWD/build/test" "${settings[@]}" >/dev/null
cmake --build build/win64
# Wine opens addresses with xdg-open, whose call the end-to-end test checks.
bash scripts/deps.sh xdg-utils
# The Wine prefix (the build directory's own) is made before the first test,
# and the tests run one at a time: a Wine start while the prefix is being made
# cannot start.
env WINEPREFIX="$PWD/build/win64/wine" WINEDEBUG=-all wineboot --init >/dev/null 2>&1 || true
# Now and then a test process fails to start under Wine (it ends within
# 10 ms, before the test prints anything); such a test is run once more. A
# test that fails in itself fails both times.
run_tests build/win64 --repeat until-pass:2
# Made for the test mirror, the build is no package for players: it packs
# only as a test package, under a name of its own.
status=0
bash scripts/package-windows.sh build/win64 >/dev/null 2>&1 || status=$?
if [ "$status" != 2 ]; then
  echo "FAIL the test build packed for players (status $status)"
  exit 1
fi
package="$(bash scripts/package-windows.sh --test build/win64)"
if [ "$package" != dist/lumetra-mypage-windows-x64-test.zip ]; then
  echo "FAIL the test package is $package"
  exit 1
fi
listing="$(unzip -Z1 "$package")"
for file in lumetra-mypage/lumetra-mypage.exe lumetra-mypage/README.txt \
  lumetra-mypage/trust-this-pc.cmd lumetra-mypage/untrust-this-pc.cmd \
  lumetra-mypage/licenses/OpenSSL.txt lumetra-mypage/licenses/Boost.txt; do
  grep -qx "$file" <<<"$listing" || { echo "FAIL the package lacks $file"; exit 1; }
done
if grep -qi '\.dll$' <<<"$listing"; then echo "FAIL the package holds a DLL"; exit 1; fi
# Every license text a notice names is in the package, once.
python3 tests/scripts/package_licenses.py "$package"
# The players' README: UTF-8 with a byte order mark, CR LF line ends.
readme=build/win64/README.packed.txt
unzip -p "$package" lumetra-mypage/README.txt >"$readme"
if [ "$(head -c3 "$readme" | od -An -tx1 | tr -d ' ')" != efbbbf ] ||
  [ "$(wc -l <"$readme")" != "$(grep -c $'\r$' "$readme")" ] ||
  ! iconv -f UTF-8 -t UTF-8 "$readme" >/dev/null; then
  echo "FAIL the package's README.txt is not UTF-8 with a byte order mark and CR LF line ends"
  exit 1
fi

echo "== fuzz targets, briefly on their seed corpora"
bash scripts/fuzz.sh 20

echo "== all tests passed"

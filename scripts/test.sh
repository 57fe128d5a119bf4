#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a release
# build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# The test builds fetch from a local mirror that the tests start themselves.
mirror=http://127.0.0.1:18480/lumetra
settings=(
  -DLUMETRA_RESOURCE_BASE_URL="$mirror/resource/"
  -DLUMETRA_RANKING_ARCHIVE_URL="$mirror/db_ja.zip"
  -DLUMETRA_OFFICIAL_ORIGIN=https://mypage.lumetra.invalid
)

echo "== release build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release "${settings[@]}" >/dev/null
cmake --build build/test
ctest --test-dir build/test -j2 --output-on-failure

echo "== sanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_SANITIZE=ON \
  "${settings[@]}" >/dev/null
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j2 --output-on-failure

bash scripts/browser-test.sh build/test

echo "== Windows sources (syntax only)"
for source in src/*/*_win32.cpp; do
  x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Wall -Wextra -Isrc "$source"
done

echo "== all tests passed"

#!/usr/bin/env bash
# The differential test of content sniffing (tests/sniff/differential.mjs),
# with the oracle's npm package installed into WORK_DIR once.
#   sniff_differential.sh PROBE WORK_DIR
set -euo pipefail
probe=$1
work=$2
sources="$(cd "$(dirname "$0")/../sniff" && pwd)"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "the sniffing test needs Node.js 20 or later with npm (scripts/test.sh installs them)" >&2
  exit 1
fi
mkdir -p "$work"
if ! cmp -s "$sources/package-lock.json" "$work/package-lock.json" ||
  [ ! -d "$work/node_modules/whatwg-mimetype" ]; then
  cp "$sources/package.json" "$sources/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
# Beside its node_modules, the script finds the package.
cp "$sources/differential.mjs" "$work/"
node "$work/differential.mjs" "$probe"

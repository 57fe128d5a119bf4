#!/usr/bin/env bash
# Browser test: the demo stack (sample data, local mirror on 127.0.0.1:18480,
# the program) driven through the page by Debian's Chromium with
# playwright-core, on a desktop and a phone screen, checking the layout of every
# page it visits. Screenshots go to tests/artifacts/.
#   bash scripts/browser-test.sh BUILD_DIR   (a build configured with that mirror address)
set -euo pipefail

refuse() {
  echo "browser-test.sh: $1 (see --help)" >&2
  exit 2
}
for arg; do
  case $arg in
    -h | --help)
      cat <<'EOF'
usage: bash scripts/browser-test.sh BUILD_DIR
Serves the sample data from BUILD_DIR's test mirror on 127.0.0.1:18480, starts
BUILD_DIR's program on it and drives the page in Debian's Chromium (installed,
with a Japanese font and playwright-core, where missing) at 1280x900 and at
390x844, failing where an element sticks out of its card or the page scrolls
sideways. BUILD_DIR must be configured for that mirror address, as the test
builds are. Screenshots go to tests/artifacts/, one per screen and page
(desktop-ranking.png, phone-login.png, ...).
  -h, --help  print this text
EOF
      exit 0
      ;;
    -*) refuse "unknown option $arg" ;;
  esac
done
[ $# -eq 1 ] || refuse "needs one build directory"
cd "$(dirname "$0")/.."
program=$(realpath "$1/lumetra-mypage")
mirror_program=$(realpath "$1/tools/mirror/lumetra-testmirror")
# The address that the test builds are configured with.
mirror_port=18480

[ -n "${LUMETRA_NETNS:-}" ] || echo "== browser test"
# The browser and a Japanese font come from Debian; playwright never downloads
# one. Node.js with npm comes from Debian too where the machine has none.
node_packages=()
if ! command -v npm >/dev/null; then node_packages=(nodejs npm); fi
bash scripts/deps.sh chromium fonts-ipafont-gothic iproute2 "${node_packages[@]}"
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)'; then
  echo "the browser test needs Node.js 20 or later (this is $(node --version))" >&2
  exit 1
fi
if [ -z "${LUMETRA_NETNS:-}" ]; then
  (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  # The mirror, the program and the browser run in a network namespace of
  # their own (this script again, from the top), where the fixed ports are
  # this test's alone.
  exec sh tests/scripts/netns.sh bash scripts/browser-test.sh "$@"
fi

work=$(mktemp -d)
children=()
stop() {
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

python3 scripts/sample_data.py "$work"
cp "$program" "$work/lumetra-mypage"

"$mirror_program" --root "$work/mirror/lumetra" --port "$mirror_port" >"$work/mirror.log" 2>&1 &
children+=($!)
# The mirror's own line, not a connection: another program on the port
# would take one.
for _ in $(seq 50); do
  if grep -q '^listening on' "$work/mirror.log"; then break; fi
  if ! kill -0 "${children[0]}" 2>/dev/null; then
    cat "$work/mirror.log" >&2
    echo "the mirror did not start on port $mirror_port" >&2
    exit 1
  fi
  sleep 0.1
done

# BROWSER=true makes the program's xdg-open call a no-op: the test drives its
# own browser.
(cd "$work" && BROWSER=true exec ./lumetra-mypage player.zip) \
  >"$work/program.log" 2>"$work/program.err" &
program_pid=$!
children+=("$program_pid")
url=
while kill -0 "$program_pid" 2>/dev/null; do
  url=$(grep -ao 'https://127\.0\.0\.1:[0-9]*' "$work/program.log" | head -n1 || true)
  if [ -n "$url" ]; then break; fi
  sleep 0.2
done
if [ -z "$url" ]; then
  cat "$work/program.log" "$work/program.err" >&2
  echo "the program did not start"
  echo "0 passed, 1 failed"
  exit 1
fi

status=0
node tests/browser/demo.test.js "$url" tests/artifacts || status=$?
if [ "$status" -ne 0 ]; then
  echo "-- program console:"
  cat "$work/program.log" "$work/program.err"
fi
exit "$status"

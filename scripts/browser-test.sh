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

# Starts the program on the sample archive and sets url to its address.
# BROWSER=true makes the program's xdg-open call a no-op: the test drives its
# own browser.
start_program() {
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
}

# A leaf for the subject alternative name san, signed with the key that
# --trust keeps, served with its intermediate on address:port.
serve_leaf() {
  local san=$1 address=$2 port=$3 leaf="$work/leaf-$3"
  openssl req -new -newkey rsa:2048 -nodes -subj /O=test -keyout "$leaf.key" -out "$leaf.csr" \
    2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    "$san" >"$leaf.ext"
  openssl x509 -req -in "$leaf.csr" -CA "$work/ca/intermediate.pem" \
    -CAkey "$work/ca/intermediate-key.pem" -set_serial "0x$(openssl rand -hex 16)" -days 1 \
    -extfile "$leaf.ext" -out "$leaf.pem" 2>/dev/null
  openssl s_server -quiet -www -accept "$address:$port" -cert "$leaf.pem" \
    -cert_chain "$work/ca/intermediate.pem" -key "$leaf.key" >"$leaf.log" 2>&1 </dev/null &
  children+=($!)
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; then return; fi
    sleep 0.1
  done
  echo "openssl s_server did not start on $address:$port: $(cat "$leaf.log")" >&2
}

start_program
status=0
node tests/browser/demo.test.js "$url" tests/artifacts || status=$?

# The same page in a browser that ignores no certificate error: after
# --trust with a HOME of the test's own, whose NSS database Chromium reads,
# the page loads; leaves for other names signed with the kept key are
# refused; after --untrust the page is refused again.
if [ "$status" -eq 0 ]; then
  echo "-- with the local authority of --trust"
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  export HOME="$work/home"
  mkdir -p "$HOME"
  (cd "$work" && ./lumetra-mypage --trust) >"$work/trust.log" 2>&1 || status=$?
  start_program
  if [ "$status" -eq 0 ]; then
    # 10.0.0.1 is this namespace's own; elsewhere its check would reach the network.
    ten=()
    if [ "$LUMETRA_NETNS" = own ] && ip addr add 10.0.0.1/32 dev lo; then
      serve_leaf IP:10.0.0.1 10.0.0.1 9446
      ten=(refused=https://10.0.0.1:9446/)
    fi
    serve_leaf IP:127.0.0.1 127.0.0.1 9443
    serve_leaf DNS:example.test 127.0.0.1 9444
    serve_leaf IP:127.0.0.2 127.0.0.2 9445
    node tests/browser/trust.test.js "player=$url/" loads=https://127.0.0.1:9443/ \
      refused=https://example.test:9444/ refused=https://127.0.0.2:9445/ "${ten[@]}" ||
      status=$?
  fi
  (cd "$work" && ./lumetra-mypage --untrust) >>"$work/trust.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    node tests/browser/trust.test.js "refused=$url/" || status=$?
  fi
  if [ "$status" -ne 0 ]; then cat "$work/trust.log"; fi
fi
if [ "$status" -ne 0 ]; then
  echo "-- program console:"
  cat "$work/program.log" "$work/program.err"
fi
exit "$status"

#!/usr/bin/env bash
# The Windows program's --trust and --untrust under Wine, through the
# package's trust-this-pc.cmd and untrust-this-pc.cmd: --trust puts the
# root recorded in ca/ into the current user's Root store, a start then
# serves the leaf and the intermediate, which verify from Linux against that
# root for 127.0.0.1 alone, and --untrust takes the root out and removes ca/.
#   windows_trust_test.sh PROGRAM.exe ROOT_STORE.exe EMULATOR...
# ROOT_STORE.exe prints the fingerprints of the user's Root store.
set -uo pipefail
program=$1
lister=$2
shift 2
emulator=("$@")
# shellcheck source=wine_test_common.sh
. "$(dirname "$0")/wine_test_common.sh"

home="$work/マイページ"
mkdir -p "$home/cache/jsondb"
cp "$program" "$home/lumetra-mypage.exe"
python3 - "$home/player.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("user.json", '{"name":"ワイン"}')
PY

# The package's command files beside the program, as cmd reads them (CR LF).
for command in trust-this-pc.cmd untrust-this-pc.cmd; do
  sed 's/$/\r/' "$(dirname "$0")/../../packaging/windows/$command" >"$home/$command"
done
# Runs a command file beside the program in cmd from $work, as a double
# click does; its output in $work/run.out.
run_command_file() {
  (cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY BROWSER=true "${emulator[@]}" \
    cmd /c "Z:${home//\//\\}\\$1") </dev/null >"$work/run.out" 2>&1
}

# Runs the program with the arguments from $work; its output in $work/run.out.
run() {
  (cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY BROWSER=true "${emulator[@]}" \
    "$home/lumetra-mypage.exe" "$@") </dev/null >"$work/run.out" 2>&1
}
in_store() {
  local listing
  listing=$("${emulator[@]}" "$lister" </dev/null | tr -d '\r')
  grep -qx "$1" <<<"$listing"
}

run_command_file trust-this-pc.cmd || fail "trust-this-pc.cmd: exit status $?: $(cat "$work/run.out")"
fingerprint=$(cat "$home/ca/root.sha256" 2>/dev/null)
[ "$fingerprint" = "$(openssl x509 -in "$home/ca/root.pem" -outform der 2>/dev/null |
  sha256sum | cut -d' ' -f1)" ] || fail "ca/root.sha256 [$fingerprint] is not the root's"
grep -q 'intermediate-key.pem' "$work/run.out" || fail "--trust does not say where the key lies"
grep -q 'untrust-this-pc.cmd' "$work/run.out" || fail "--trust does not say how to undo it"
in_store "$fingerprint" || fail "the root is not in the user's Root store"

(cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY BROWSER=true "${emulator[@]}" \
  "$home/lumetra-mypage.exe" player.zip) </dev/null >"$work/start.out" 2>"$work/start.err" &
pids+=($!)
port=
for _ in $(seq 600); do
  port=$(sed -n 's|^サーバー起動成功: https://127.0.0.1:\([0-9]*\)\r\?$|\1|p' "$work/start.out")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  fail "no start line: $(cat "$work/start.out" "$work/start.err")"
else
  openssl s_client -connect "127.0.0.1:$port" -showcerts </dev/null 2>/dev/null |
    awk -v dir="$work" '/BEGIN CERT/ {n++; p = 1} p {print >(dir "/served-" n ".pem")} /END CERT/ {p = 0}'
  [ -s "$work/served-1.pem" ] && [ -s "$work/served-2.pem" ] && [ ! -e "$work/served-3.pem" ] ||
    fail "the server did not send two certificates"
  openssl verify -CAfile "$home/ca/root.pem" -untrusted "$work/served-2.pem" \
    -purpose sslserver -verify_ip 127.0.0.1 "$work/served-1.pem" >/dev/null 2>&1 ||
    fail "the served chain does not verify against the root"
  ! openssl verify -CAfile "$home/ca/root.pem" -untrusted "$work/served-2.pem" \
    -purpose sslserver -verify_ip 127.0.0.2 "$work/served-1.pem" >/dev/null 2>&1 ||
    fail "the served chain verifies for 127.0.0.2"
  [ ! -s "$work/start.err" ] || fail "start errors: $(cat "$work/start.err")"
  kill "${pids[-1]}"
  wait "${pids[-1]}" 2>/dev/null
fi

run_command_file untrust-this-pc.cmd ||
  fail "untrust-this-pc.cmd: exit status $?: $(cat "$work/run.out")"
! in_store "$fingerprint" || fail "the root is still in the user's Root store"
[ ! -e "$home/ca" ] || fail "--untrust left ca/"
run --untrust || fail "--untrust without an authority: exit status $?"

if ((failures)); then
  echo "--- last output:"; cat "$work/run.out"
  exit 1
fi
echo "Windows trust under Wine: all checks passed"

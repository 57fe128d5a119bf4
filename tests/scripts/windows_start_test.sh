#!/usr/bin/env bash
# The Windows program under Wine, started as a player starts it: from another
# directory, with a player archive. It unpacks the archive and makes its
# certificate beside itself, serves the page over HTTPS on the port it
# announces, and hands the page's address to the browser opener.
#   windows_start_test.sh PROGRAM.exe EMULATOR...
set -uo pipefail
program=$1
shift
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi
  wait
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
mkdir -p "$home/cache/jsondb" "$work/bin"
cp "$program" "$home/lumetra-mypage.exe"
python3 - "$home/data.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("user.json", '{"name":"wine"}')
EOF
# Wine opens addresses with xdg-open, which without a desktop runs $BROWSER.
cat >"$work/bin/browser" <<EOF
#!/bin/sh
printf '%s' "\$1" >"$work/browser.txt"
EOF
chmod +x "$work/bin/browser"

cd "$work"
env -u DISPLAY -u WAYLAND_DISPLAY BROWSER="$work/bin/browser" \
  "$@" home/lumetra-mypage.exe data.zip >"$work/out.txt" 2>"$work/err.txt" &
pid=$!

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

line="サーバー起動成功: https://127.0.0.1:"
port=
for _ in $(seq 600); do
  port=$(sed -n "s|^$line\([0-9]*\)\r\?$|\1|p" "$work/out.txt")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "FAIL no start line"
  echo "--- output:"; cat "$work/out.txt"
  echo "--- errors:"; cat "$work/err.txt"
  exit 1
fi

[ "$(cat "$home/userdata/user.json" 2>/dev/null)" = '{"name":"wine"}' ] ||
  fail "archive not unpacked beside the program"
for file in cert/cert.pem cert/key.pem; do
  [ -s "$home/$file" ] || fail "no $file beside the program"
done

get() {
  curl -sk --noproxy '*' -o /dev/null -w '%{http_code} %{content_type} %{redirect_url}' \
    "https://127.0.0.1:$port$1"
}
status=$(get /)
[ "$status" = "302  https://127.0.0.1:$port/mypage-web2/?news=1" ] || fail "/ answered [$status]"
status=$(get '/mypage-web2/?news=1')
[ "$status" = "200 text/html; charset=utf-8 " ] || fail "the page answered [$status]"

for _ in $(seq 100); do
  [ -s "$work/browser.txt" ] && break
  sleep 0.1
done
browser=$(cat "$work/browser.txt" 2>/dev/null)
[ "$browser" = "https://127.0.0.1:$port/" ] || fail "the browser was given [$browser]"

if ((failures)); then
  echo "--- output:"; cat "$work/out.txt"
  exit 1
fi

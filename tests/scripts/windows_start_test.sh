#!/usr/bin/env bash
# The Windows program under Wine, started as a player starts it: from another
# directory, in a directory with a Japanese name so deep that the paths of
# its files pass the 260 characters of a plain Windows path, on an archive
# with a Japanese name holding a Japanese entry name, with the test mirror (a Linux
# program) serving the ranking database and a resource. Checks the console
# byte for byte, what lands beside the program, the page, a player file, a
# ranking page (the same bytes as the Linux build's), a cached resource, a
# 404 that leaves the server running, the browser opener, and a second
# program in the same directory taking the next port and saying that the
# first one's page changes; usage and version; and the exact bytes of the
# start-up failures a player can mend, those of Windows alone among them (an
# archive another program holds open, userdata/ in use).
#   windows_start_test.sh PROGRAM.exe HOST_BUILD_DIR HOLD_OPEN.exe EMULATOR...
# HOST_BUILD_DIR is a Linux build configured with the same mirror address
# (http://127.0.0.1:18480/lumetra/): its test mirror and program are used.
# HOLD_OPEN.exe holds a file or folder open without sharing it.
set -uo pipefail
program=$1
host=$2
holder=$3
shift 3
mirror_port=18480
emulator=("$@")
# shellcheck source=wine_test_common.sh
. "$(dirname "$0")/wine_test_common.sh"

# Two folders of 100 characters each under the Japanese ones.
deep="ゲーム/$(printf 'a%.0s' $(seq 100))/$(printf 'b%.0s' $(seq 100))/マイページ"
home="$work/$deep"
mkdir -p "$home" "$work/bin" "$work/mirror/lumetra/resource/img"
cp "$program" "$home/lumetra-mypage.exe"
chunk='{"response":{"data":[{"name":"日本<語>","score":12.50,"id":"a\"b"},{"name":"二","score":7,"id":"c"}],"from":1,"total":2}}'
python3 - "$home/マイデータ.zip" "$work/mirror/lumetra/db_ja.zip" "$chunk" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("user.json", '{"name":"ワイン"}')
    archive.writestr("メモ/日記.json", '{"text":"こんにちは"}')
with zipfile.ZipFile(sys.argv[2], "w") as archive:
    archive.writestr("db_ja/genre-score/genre-score_G1_1.json", sys.argv[3])
EOF
head -c 3000 /dev/urandom >"$work/mirror/lumetra/resource/img/pic.bin"

"$host/tools/mirror/lumetra-testmirror" --root "$work/mirror/lumetra" --port "$mirror_port" \
  >"$work/mirror.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q "listening" "$work/mirror.log" && break
  sleep 0.1
done

# Wine opens addresses with xdg-open, which without a desktop runs $BROWSER.
cat >"$work/bin/browser" <<EOF
#!/bin/sh
printf '%s' "\$1" >"$work/browser.txt"
EOF
chmod +x "$work/bin/browser"

# Starts the program from $work with the archive ($archive, else the
# player's) named relative to the program; $name names its output files.
start() {
  (cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY BROWSER="$work/bin/browser" \
    "$@" "$deep/lumetra-mypage.exe" "${archive-マイデータ.zip}") \
    </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
}
# The port of the start line in $1, waiting for it.
port_of() {
  local line="サーバー起動成功: https://127.0.0.1:" port=
  for _ in $(seq 600); do
    port=$(sed -n "s|^$line\([0-9]*\)\r\?$|\1|p" "$1")
    [ -n "$port" ] && break
    sleep 0.1
  done
  echo "$port"
}

name=first start "$@"
first_pid=${pids[-1]}
port=$(port_of "$work/first.out")
if [ -z "$port" ]; then
  echo "FAIL no start line"
  echo "--- output:"; cat "$work/first.out"
  echo "--- errors:"; cat "$work/first.err"
  exit 1
fi

# The console: Windows writes each line break as CR LF.
expected=$(python3 - "$port" <<'EOF'
import sys
def bar(percent):
    cells = int(percent / 100 * 40)
    return "\r[" + "=" * cells + " " * (40 - cells) + "] %.1f%%" % percent
text = ("ユーザーデータ展開\n" + bar(0) + bar(50) + bar(100) + "\n"
        + "ランキングデータダウンロード\n" + bar(100) + "\n"
        + "ランキングデータデータ展開\n" + bar(0) + bar(100) + "\n"
        + "サーバー起動成功: https://127.0.0.1:" + sys.argv[1] + "\n")
sys.stdout.buffer.write(text.replace("\n", "\r\n").encode().hex().encode())
EOF
)
[ "$(od -An -v -tx1 "$work/first.out" | tr -d ' \n')" = "$expected" ] ||
  fail "console: $(od -c "$work/first.out" | head -20)"
[ ! -s "$work/first.err" ] || fail "errors: $(cat "$work/first.err")"

[ "$(cat "$home/userdata/user.json" 2>/dev/null)" = '{"name":"ワイン"}' ] ||
  fail "archive not unpacked beside the program"
[ "$(cat "$home/userdata/メモ/日記.json" 2>/dev/null)" = '{"text":"こんにちは"}' ] ||
  fail "a Japanese entry name not kept"
for file in cert/cert.pem cert/key.pem cache/jsondb/db_ja/genre-score/genre-score_G1_1.json; do
  [ -s "$home/$file" ] || fail "no $file beside the program"
done
# As Windows names it (Z: is Wine's drive for /).
long="Z:$home/cache/jsondb/db_ja/genre-score/genre-score_G1_1.json"
((${#long} > 260)) || fail "the database file's path has only ${#long} characters"
[ ! -e "$home/db_ja.zip" ] || fail "the downloaded archive was left"

get() {
  curl -sk --noproxy '*' -o "$work/body" -w '%{http_code} %{content_type} %{redirect_url}' \
    "https://127.0.0.1:$1$2"
}
status=$(get "$port" /)
[ "$status" = "302  https://127.0.0.1:$port/mypage-web2/?news=1" ] || fail "/ answered [$status]"
status=$(get "$port" '/mypage-web2/?news=1')
[ "$status" = "200 text/html; charset=utf-8 " ] || fail "the page answered [$status]"
status=$(get "$port" /mypage-web2/api/user)
[ "$status $(cat "$work/body")" = '200 application/json  {"name":"ワイン"}' ] ||
  fail "the player file answered [$status $(cat "$work/body")]"
ranking='/mypage-web2/api/rankings/genre-score/G1?page=1&max=2'
status=$(get "$port" "$ranking")
cp "$work/body" "$work/ranking.windows"
[ "$status" = "200 text/plain; charset=utf-8 " ] || fail "the ranking answered [$status]"
status=$(get "$port" /mypage-web2/img/pic.bin)
cmp -s "$work/body" "$work/mirror/lumetra/resource/img/pic.bin" ||
  fail "the cached resource answered [$status] with other bytes"
[ -s "$home/cache/img/pic.bin" ] || fail "the resource was not kept in cache/"
status=$(get "$port" /nowhere)
[ "$status" = "404  " ] || fail "a path no route takes answered [$status]"
status=$(get "$port" /mypage-web2/api/user)
[ "${status%% *}" = 200 ] || fail "the server did not go on after a 404"

for _ in $(seq 100); do
  [ -s "$work/browser.txt" ] && break
  sleep 0.1
done
browser=$(cat "$work/browser.txt" 2>/dev/null)
[ "$browser" = "https://127.0.0.1:$port/" ] || fail "the browser was given [$browser]"

# A second program in the same directory takes the next port, and says that
# the first one's page shows its archive.
name=second start "$@"
second_pid=${pids[-1]}
second=$(port_of "$work/second.out")
[ "$second" = "$((port + 1))" ] || fail "the second program took port [$second]"
serving="このフォルダーのプログラムがすでに https://127.0.0.1:$port で動いています。そのページにもこれから展開するアーカイブの内容が表示されます"
[ "$(cat "$work/second.err")" = "$serving"$'\r' ] || fail "second start: errors $(cat "$work/second.err")"

# The Linux build answers the same ranking with the same bytes.
linux="$work/linux"
mkdir -p "$linux/cache/jsondb/db_ja/genre-score"
cp "$host/lumetra-mypage" "$linux/"
cp "$home/マイデータ.zip" "$linux/player.zip"
printf '%s' "$chunk" >"$linux/cache/jsondb/db_ja/genre-score/genre-score_G1_1.json"
(cd "$linux" && BROWSER=true exec ./lumetra-mypage player.zip >"$work/linux.out" 2>&1) &
pids+=($!)
linux_port=$(port_of "$work/linux.out")
get "$linux_port" "$ranking" >/dev/null
cmp -s "$work/body" "$work/ranking.windows" ||
  fail "the ranking differs from the Linux build's: $(cat "$work/ranking.windows") vs $(cat "$work/body")"

# The Windows form of a path in the test's tree (Z: is Wine's drive for /).
windows_path() {
  local path=${1//\//\\}
  printf '%s' "Z:$path"
}
# Holds $1 open without sharing until hold_stop.
hold() {
  rm -f "$work/stop" "$work/holder.out"
  "${emulator[@]}" "$holder" '\\?\'"$(windows_path "$1")" '\\?\'"$(windows_path "$work/stop")" \
    >"$work/holder.out" 2>&1 </dev/null &
  holder_pid=$!
  for _ in $(seq 300); do
    grep -q held "$work/holder.out" 2>/dev/null && return
    sleep 0.1
  done
  fail "could not hold $1: $(cat "$work/holder.out")"
}
hold_stop() {
  touch "$work/stop"
  wait "$holder_pid"
}
# The exact bytes of a start's two streams: Windows writes each line break as
# CR LF.
check() {
  local label=$1 status=$2 out=$3 err=$4 got
  wait "${pids[-1]}"
  got=$?
  [ "$got" = "$status" ] || fail "$label: exit status $got"
  printf '%s' "${out//$'\n'/$'\r\n'}" >"$work/expected.out"
  printf '%s' "${err//$'\n'/$'\r\n'}" >"$work/expected.err"
  cmp -s "$work/expected.out" "$work/failed.out" || fail "$label: output $(od -c "$work/failed.out")"
  cmp -s "$work/expected.err" "$work/failed.err" || fail "$label: errors $(cat "$work/failed.err")"
}
# Programs that have been ended count for nothing in the lines of later starts.
kill "$first_pid" "$second_pid"
wait "$first_pid" "$second_pid" 2>/dev/null
# The system's text of ERROR_SHARING_VIOLATION under Wine.
sharing_violation="Sharing violation"
unpacking=$'ユーザーデータ展開\n'
winhome=$(windows_path "$home")

# Usage and version write nothing; "/?" asks for the usage too.
rm -f "$home/lumetra-mypage.lock"
usage_start="使い方: lumetra-mypage.exe [--] アカウントの ZIP ファイル"
for option in '/?' --help; do
  archive=$option name=failed start "$@"
  wait "${pids[-1]}" || fail "$option: exit status $?"
  [ "$(head -n1 "$work/failed.out")" = "$usage_start"$'\r' ] ||
    fail "$option: $(cat "$work/failed.out")"
done
archive=--version name=failed start "$@"
check --version 0 $'lumetra-mypage '"$(sed -n 's/^project(lumetra-mypage VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "$0")/../../CMakeLists.txt")"$'\n' ""
[ ! -e "$home/lumetra-mypage.lock" ] || fail "usage or version wrote the lock file"

# Start-up failures a player can mend; files get them without any advice.
mkdir "$home/フォルダー"
printf '{"name":"no archive"}' >"$home/メモ.json"
cp "$home/マイデータ.zip" "$home/使用中.zip"
archive=フォルダー name=failed start "$@"
check "a folder" 1 "$unpacking"$'\nerror:フォルダー: ZIP ファイルではなくフォルダーです。アカウントの ZIP ファイルを指定してください\n' ""
archive=ない.zip name=failed start "$@"
check "a missing file" 1 "$unpacking"$'\nerror:ない.zip: そのようなファイルはありません。名前は起動したフォルダー「'"$(windows_path "$work")"$'」と、プログラムのフォルダー「'"$winhome"$'」から数えて探しました。ファイルの場所を含めて指定するか、ZIP ファイルをプログラムの上にドロップしてください\n' ""
archive= name=failed start "$@"
check "an empty name" 1 "$unpacking"$'\nerror:ファイル名が空です。アカウントの ZIP ファイルの名前を指定してください\n' ""
archive=メモ.json name=failed start "$@"
check "no archive" 1 "$unpacking"$'\nerror:メモ.json: ZIP ファイルとして読めません。ダウンロードが途中で終わったファイルか、ZIP ではないファイルです。アカウントのデータをもう一度ダウンロードして、その ZIP ファイルで起動してください (Not a zip archive)\n' ""
hold "$home/使用中.zip"
archive=使用中.zip name=failed start "$@"
check "an archive another program holds open" 1 "$unpacking"$'\nerror:使用中.zip: ほかのプログラムがこのファイルを開いています。ダウンロード中のブラウザーや展開ソフトなど、このファイルを使っているプログラムを閉じてから、もう一度起動してください ('"$sharing_violation"$')\n' ""
hold_stop
hold "$home/userdata"
archive=使用中.zip name=failed start "$@"
bars=$'\r['"$(printf '%40s' '')"$'] 0.0%\r[====================                    ] 50.0%\r[========================================] 100.0%\n'
check "userdata in use" 1 "$unpacking$bars"$'\nerror:ほかのプログラムがファイルかフォルダーを使っています。プログラムのフォルダーの中を開いているエクスプローラーやコマンドプロンプトなどを閉じてから、もう一度起動してください (rename userdata: '"$sharing_violation"$')\n' ""
hold_stop

if ((failures)); then
  echo "--- output:"; cat "$work/first.out"
  exit 1
fi
echo "Windows program under Wine: all checks passed"

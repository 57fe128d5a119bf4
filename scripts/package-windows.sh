#!/usr/bin/env bash
# Packs the Windows program for players into dist/lumetra-mypage-windows-x64.zip:
# the program (one file, no DLLs), a README for players and the license notices
# of the libraries linked into it. A build whose mirrors no player can reach is
# refused, unless the package is a test package, which is named as one.
#   bash scripts/package-windows.sh [--test] [BUILD_DIR]   (default build/win64)
set -euo pipefail

refuse() {
  echo "package-windows.sh: $1 (see --help)" >&2
  exit 2
}
test_package=false
builds=()
for arg; do
  case $arg in
    -h | --help)
      cat <<'EOF'
usage: bash scripts/package-windows.sh [--test] [BUILD_DIR]
Packs BUILD_DIR's lumetra-mypage.exe (default build/win64) with the players'
README.txt and the license texts into dist/lumetra-mypage-windows-x64.zip, and
prints that path. Refuses a build whose mirror settings (LUMETRA_RESOURCE_BASE_URL
and LUMETRA_RANKING_ARCHIVE_URL in its CMakeCache.txt) no player can reach: the
never-resolving .invalid defaults, or a loopback address such as 127.0.0.1.
  --test      pack such a build all the same, as a test package:
              dist/lumetra-mypage-windows-x64-test.zip
  -h, --help  print this text
EOF
      exit 0
      ;;
    --test) test_package=true ;;
    -*) refuse "unknown option $arg" ;;
    *) builds+=("$arg") ;;
  esac
done
((${#builds[@]} <= 1)) || refuse "takes one build directory at most"
cd "$(dirname "$0")/.."
build=${builds[0]:-build/win64}
exe="$build/lumetra-mypage.exe"
if [ ! -f "$exe" ]; then
  echo "no $exe: build the Windows program first (see README.md)" >&2
  exit 1
fi
cache="$build/CMakeCache.txt"
if [ ! -f "$cache" ]; then
  echo "no $cache: the mirrors $exe was built for are unknown" >&2
  exit 1
fi

# Prints, on one line, why the mirror settings given as NAME=URL cannot serve
# a player, or nothing when all can: a name under .invalid never resolves, and
# a loopback address is the player's own machine, where no mirror runs.
unreachable() {
  python3 - "$@" <<'EOF'
import ipaddress
import socket
import sys
import urllib.parse


def fault(url):
    try:
        host = (urllib.parse.urlsplit(url).hostname or "").rstrip(".")
    except ValueError:
        return "not an address"
    if not host:
        return "an address without a host"
    if host == "invalid" or host.endswith(".invalid"):
        return "a name that never resolves"
    if host == "localhost" or host.endswith(".localhost"):
        return "the player's own machine"
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        try:
            # The resolver reads 127.1 and 2130706433 as IPv4 addresses too.
            address = ipaddress.ip_address(socket.inet_aton(host))
        except OSError:
            return None
    if getattr(address, "ipv4_mapped", None):
        address = address.ipv4_mapped
    if address.is_loopback or address.is_unspecified:
        return "the player's own machine"
    return None


faults = []
for setting in sys.argv[1:]:
    name, _, url = setting.partition("=")
    why = fault(url)
    if why:
        faults.append(f"{name} is {url} ({why})")
print(" and ".join(faults))
EOF
}
settings=()
for name in LUMETRA_RESOURCE_BASE_URL LUMETRA_RANKING_ARCHIVE_URL; do
  settings+=("$name=$(sed -n "s/^$name:[A-Z]*=//p" "$cache")")
done
package=dist/lumetra-mypage-windows-x64.zip
if $test_package; then
  package=dist/lumetra-mypage-windows-x64-test.zip
else
  faults=$(unreachable "${settings[@]}")
  [ -z "$faults" ] ||
    refuse "$build was built for mirrors no player can reach: $faults; configure it with your mirrors' addresses, or pass --test for a test package"
fi
bash scripts/deps.sh binutils-mingw-w64-x86-64 zip unzip libssl3 libcurl4 libzip4 libsimdjson14 \
  libz-mingw-w64-dev libboost1.81-dev mingw-w64-common gcc-mingw-w64-base >/dev/null

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/lumetra-mypage"
mkdir -p "$dir/licenses"
x86_64-w64-mingw32-strip -o "$dir/lumetra-mypage.exe" "$exe"
# Windows editors expect CR LF, and Notepad before Windows 10 1903 reads a text
# without a byte order mark in the ANSI code page, which garbles the Japanese.
{
  printf '\xEF\xBB\xBF'
  sed 's/$/\r/' packaging/windows/README.txt
} >"$dir/README.txt"
# The command files that set up and take back the browsers' trust; cmd reads
# CR LF lines.
for command in trust-this-pc.cmd untrust-this-pc.cmd; do
  sed 's/$/\r/' "packaging/windows/$command" >"$dir/$command"
done

# Debian's copyright files of the packages the libraries were built from.
notices=(
  "OpenSSL:libssl3" "curl:libcurl4" "libzip:libzip4" "simdjson:libsimdjson14"
  "zlib:libz-mingw-w64-dev" "MinGW-w64 runtime:mingw-w64-common"
  "GCC runtime:gcc-mingw-w64-base"
)
# They name the full texts of common licenses by their place on a Debian
# system, /usr/share/common-licenses/NAME, which a player does not have: each
# text named goes into licenses/common/ once (GPL is a link to GPL-3 there, so
# both are one file), and the notices name that file in the package instead.
common=/usr/share/common-licenses
reference="$common/([A-Za-z]+(-[0-9]+(\.[0-9]+)*)?)"
mkdir -p "$dir/licenses/common"
copyrights=()
for notice in "${notices[@]}"; do copyrights+=("/usr/share/doc/${notice#*:}/copyright"); done
for name in $(grep -ohE "$reference" "${copyrights[@]}" | sort -u); do
  text=$(realpath -e "$name") || { echo "no license text $name" >&2; exit 1; }
  sed 's/$/\r/' "$text" >"$dir/licenses/common/$(basename "$text").txt"
done
for notice in "${notices[@]}"; do
  perl -MCwd=realpath -MFile::Basename -pe \
    's{'"$reference"'}{"licenses\\common\\" . basename(realpath($&)) . ".txt"}ge' \
    "/usr/share/doc/${notice#*:}/copyright" | sed 's/$/\r/' >"$dir/licenses/${notice%%:*}.txt"
done
# Boost's file lists every source file; its license is one text.
awk '/^License: BSL-1.0$/ {text = ""; grab = 1; next}
     grab && /^ / {sub(/^ \.?/, ""); text = text $0 "\n"; next}
     grab {if (text ~ /Permission is hereby granted/) {printf "%s", text; exit} grab = 0}' \
  /usr/share/doc/libboost1.81-dev/copyright | sed 's/$/\r/' >"$dir/licenses/Boost.txt"
[ -s "$dir/licenses/Boost.txt" ] || { echo "Boost's license text not found" >&2; exit 1; }

mkdir -p dist
rm -f "$package"
(cd "$stage" && zip -qrX - lumetra-mypage) >"$package"
echo "$package"

#!/usr/bin/env bash
# Builds the static 64-bit Windows libraries that the cross build links (OpenSSL,
# curl, libzip, simdjson, GoogleTest, with Debian's mingw-w64 zlib and Boost
# headers) from Debian's source packages, with Debian's mingw-w64 compilers
# (POSIX threads), into a prefix outside the clone. The prefix is named after
# the versions of the sources, of the compiler and of this recipe, so a machine
# builds it once and later runs find it done.
#   bash scripts/windows-deps.sh        prints the prefix as its last line
# Environment:
#   LUMETRA_WIN_PREFIX  the prefix to use instead of the versioned one
#   LUMETRA_WIN_CACHE   where versioned prefixes go (default /var/cache/lumetra-mypage)
#   JOBS                parallel build jobs (default 2)
set -euo pipefail

for arg; do
  case $arg in
    -h | --help)
      cat <<'EOF'
usage: bash scripts/windows-deps.sh
Builds the static Windows libraries of the cross build once per machine (15-30
minutes; later runs take seconds; a second run at the same time waits for the
first) and prints their prefix as its last line, everything else on standard
error.
  -h, --help  print this text
Environment:
  LUMETRA_WIN_PREFIX  the prefix to use instead of the versioned one
  LUMETRA_WIN_CACHE   where versioned prefixes go (default /var/cache/lumetra-mypage)
  JOBS                parallel build jobs (default 2)
EOF
      exit 0
      ;;
    -*) echo "windows-deps.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) echo "windows-deps.sh: unexpected argument $arg (see --help)" >&2; exit 2 ;;
  esac
done
# The libraries are made by what follows: the prefix's name counts it, not the usage text above.

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
toolchain="$root/cmake/mingw-w64.cmake"
jobs="${JOBS:-2}"
triplet=x86_64-w64-mingw32

log() { echo "windows-deps: $*" >&2; }

# Everything but the last line goes to standard error, so that the prefix can be
# taken with `| tail -n1` or `$(...)`.
exec 3>&1 1>&2

bash "$here/deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 dpkg-dev make perl \
  cmake ninja-build pkg-config libboost1.81-dev googletest

# Source packages come from the archive the machine already installs from: each
# of its entries for Debian's main archive gets a "deb-src" twin, in a file of
# the same format. The security archive is left out: its source pool answered
# 404 where this was written, and its fixes reach the main archive's updates.
src_base=/etc/apt/sources.list.d/lumetra-mypage-deb-src
# Writes $1 with content $2 (removes it when $2 is empty); true when it changed.
update_file() {
  if [ -z "$2" ]; then
    [ -f "$1" ] || return 1
    rm -f "$1"
  elif [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; then
    return 1
  else
    printf '%s\n' "$2" >"$1"
  fi
}
add_source_entries() {
  local stanzas lines changed=1
  stanzas="$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [ "$f" = "$src_base.sources" ] || [ ! -f "$f" ] || { cat "$f"; echo; }
    done | awk -v RS= -v ORS='\n\n' '
      /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ && /(^|\n)URIs:[^\n]*\/debian\/?([ \t]|\n|$)/ {
        gsub(/(^|\n)#[^\n]*/, "")
        sub(/Types:[^\n]*/, "Types: deb-src")
        print
      }'
  )"
  lines="$(
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ "$f" = "$src_base.list" ] || [ ! -f "$f" ] ||
        awk '$1 == "deb" && $0 ~ /\/debian\/? / { $1 = "deb-src"; print }' "$f"
    done
  )"
  if [ -z "$stanzas$lines" ]; then
    log "no Debian archive entry found under /etc/apt to take source packages from"
    exit 1
  fi
  update_file "$src_base.sources" "$stanzas" && changed=0
  update_file "$src_base.list" "$lines" && changed=0
  return $changed
}

# The newest version of source package $1 that the archive offers.
source_version() {
  local v best=
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }')
  echo "$best"
}

if add_source_entries || [ -z "$(source_version openssl)" ]; then
  log "reading the source package lists"
  apt-get update -qq
fi

sources=(openssl curl libzip simdjson)
declare -A version
for p in "${sources[@]}"; do
  version[$p]="$(source_version "$p")"
  if [ -z "${version[$p]}" ]; then
    log "no source package $p in the archive"
    exit 1
  fi
done

installed_version() { dpkg-query -W -f='${Version}' "$1"; }

key="$(
  for p in "${sources[@]}"; do echo "$p ${version[$p]}"; done
  for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev googletest \
    libboost1.81-dev; do
    echo "$p $(installed_version "$p")"
  done
  sed '1,/^# The libraries are made by what follows/d' "${BASH_SOURCE[0]}"
  cat "$toolchain"
)"
key="$(printf '%s' "$key" | sha256sum | cut -c1-16)"
prefix="${LUMETRA_WIN_PREFIX:-${LUMETRA_WIN_CACHE:-/var/cache/lumetra-mypage}/mingw64-$key}"
stamps="$prefix/share/lumetra-stamps"

finish() {
  echo "$prefix" >&3
  exit 0
}

[ -f "$stamps/complete" ] && finish

mkdir -p "$prefix"
# One build per prefix at a time; a second run waits and then finds it done.
exec 9>"$prefix.lock"
flock 9
[ -f "$stamps/complete" ] && finish

mkdir -p "$stamps"
work="$prefix.build"
mkdir -p "$work"
log "building into $prefix"

# Runs step NAME (a function) unless an earlier run finished it.
step() {
  if [ -f "$stamps/$1" ]; then return; fi
  log "$1"
  local started=$SECONDS
  "build_$1"
  touch "$stamps/$1"
  log "$1 done in $((SECONDS - started)) s"
}

# Unpacks the source package into $work/NAME-src (patched as Debian builds it).
fetch() {
  local dir
  rm -rf "$work/$1-src" "$work/$1-fetch"
  mkdir -p "$work/$1-fetch"
  # apt downloads as its own user where it may write.
  if id _apt >/dev/null 2>&1; then chown _apt "$work/$1-fetch"; fi
  (cd "$work/$1-fetch" && apt-get source -qq --only-source "$1=${version[$1]}" >/dev/null)
  dir="$(find "$work/$1-fetch" -mindepth 1 -maxdepth 1 -type d | head -n1)"
  mv "$dir" "$work/$1-src"
  rm -rf "$work/$1-fetch"
}

cross_cmake() {
  local src="$1" build="$2"
  shift 2
  rm -rf "$build"
  nice cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMETRA_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" \
    >"$build.log" 2>&1 || { tail -n 40 "$build.log"; return 1; }
  nice cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || { tail -n 40 "$build.log"; return 1; }
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log"; return 1; }
}

# zlib: Debian's mingw-w64 build, its static library only.
build_zlib() {
  local sysroot=/usr/$triplet
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp "$sysroot/include/zlib.h" "$sysroot/include/zconf.h" "$prefix/include/"
  cp "$sysroot/lib/libz.a" "$prefix/lib/"
  sed "s|^prefix=.*|prefix=$prefix|" "$sysroot/lib/pkgconfig/zlib.pc" > "$prefix/lib/pkgconfig/zlib.pc"
}

# Boost.Asio and Beast are header-only: Debian's headers and CMake package files,
# the latter pointed at the prefix's include directory.
build_boost() {
  local cmakedir=/usr/lib/x86_64-linux-gnu/cmake name
  mkdir -p "$prefix/include" "$prefix/lib/cmake"
  rm -rf "$prefix/include/boost"
  cp -a /usr/include/boost "$prefix/include/"
  for name in Boost-1.81.0 boost_headers-1.81.0; do
    rm -rf "$prefix/lib/cmake/$name"
    cp -a "$cmakedir/$name" "$prefix/lib/cmake/"
  done
  # Debian keeps them one directory deeper (lib/<multiarch>/cmake) than here.
  sed -i 's|_BOOST_CMAKEDIR}/../../../include/|_BOOST_CMAKEDIR}/../../include/|' \
    "$prefix/lib/cmake/boost_headers-1.81.0/boost_headers-config.cmake"
}

# The directories OpenSSL reads its configuration and modules from at run time
# are OpenSSL's defaults for Windows, which only administrators can write to,
# not the build machine's prefix.
build_openssl() {
  fetch openssl
  (
    cd "$work/openssl-src"
    nice ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$triplet- \
      CC=gcc-posix CXX=g++-posix --prefix="$prefix" --libdir=lib >"$work/openssl.log" 2>&1
    nice make -j "$jobs" build_libs \
      OPENSSLDIR="C:/Program Files/Common Files/SSL" \
      ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3" \
      MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules" >>"$work/openssl.log" 2>&1
    make install_dev >>"$work/openssl.log" 2>&1
  ) || { tail -n 40 "$work/openssl.log"; return 1; }
}

# libcurl with OpenSSL and zlib, every other optional library off.
build_curl() {
  fetch curl
  cross_cmake "$work/curl-src" "$work/curl-build" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_WINDOWS_SSPI=OFF -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
    -DUSE_MSH3=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_ARES=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_WIN32_LDAP=OFF \
    -DCURL_USE_OPENLDAP=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

# libzip with zlib alone: no bzip2, lzma, zstd and no encryption back-end.
build_libzip() {
  fetch libzip
  cross_cmake "$work/libzip-src" "$work/libzip-build" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_simdjson() {
  fetch simdjson
  cross_cmake "$work/simdjson-src" "$work/simdjson-build" -DSIMDJSON_DEVELOPER_MODE=OFF
}

# GoogleTest from the sources Debian's googletest package ships.
build_googletest() {
  cross_cmake /usr/src/googletest "$work/googletest-build" -DBUILD_GMOCK=OFF
}

step zlib
step boost
step openssl
step curl
step libzip
step simdjson
step googletest

rm -rf "$work"
touch "$stamps/complete"
finish

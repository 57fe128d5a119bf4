#!/usr/bin/env bash
# scripts/deps.sh against stand-ins for dpkg-query and apt-get: it installs the
# packages named as arguments along with its own, installs nothing when all
# are there, and fails naming any package still missing afterwards.
set -uo pipefail
deps=$(realpath "$(dirname "$0")/../../scripts/deps.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# Every package counts as installed but those listed in absent; apt-get
# records its arguments and installs what it is given, except the packages
# listed in broken.
cat >"$work/bin/dpkg-query" <<STUB
#!/bin/sh
for name; do :; done
if grep -qx "\$name" "$work/absent"; then exit 1; fi
echo 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/apt.log"
[ "\$1" = install ] || exit 0
for name; do
  case "\$name" in -*|install) continue ;; esac
  grep -qx "\$name" "$work/broken" && continue
  grep -vx "\$name" "$work/absent" >"$work/absent.new"; mv "$work/absent.new" "$work/absent"
done
STUB
chmod +x "$work/bin/"*

failures=0
check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected [$3], got [$2]"
    failures=$((failures + 1))
  fi
}
run() {
  : >"$work/apt.log"
  printf '%s\n' "$@" >"$work/absent"
  : >"$work/broken"
}
installs() {
  grep '^install' "$work/apt.log" | sed 's/^install -y -qq --no-install-recommends //'
}

run chromium fonts-ipafont-gothic
PATH="$work/bin:$PATH" bash "$deps" chromium fonts-ipafont-gothic >/dev/null
check "status when named packages install" "$?" 0
check "named packages installed" "$(installs)" "chromium fonts-ipafont-gothic"

run
PATH="$work/bin:$PATH" bash "$deps" chromium >/dev/null
check "status when all are there" "$?" 0
check "nothing installed when all are there" "$(cat "$work/apt.log")" ""

run chromium cmake
echo chromium >"$work/broken"
message=$(PATH="$work/bin:$PATH" bash "$deps" chromium 2>&1 >/dev/null)
check "status when a package stays missing" "$?" 1
check "the missing package named" "$message" "deps.sh: could not install: chromium"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "deps.sh: all checks passed"

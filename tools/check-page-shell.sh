#!/usr/bin/env bash
# Checks the public library addresses of the page shell against the npm registry: every
# cdn.jsdelivr.net/npm address must name a file that exists in that package version's
# tarball, and every integrity value must be the SHA-384 of that file. The CDN serves the
# tarball's files byte for byte, so the tarball decides.
#
# Usage: tools/check-page-shell.sh [page-shell.html]
# Needs bash, npm, tar and openssl, and access to the npm registry. Exits 1 on any mismatch.
set -euo pipefail
shopt -s inherit_errexit

for arg; do
  case $arg in
    -h | --help)
      cat <<'EOF'
usage: tools/check-page-shell.sh [page-shell.html]
Checks every cdn.jsdelivr.net/npm address of the page shell (default
assets/page-shell.html) against the package tarball from the npm registry:
the file exists, and its integrity value is the file's SHA-384. Exits 1 on
any mismatch.
  -h, --help  print this text
EOF
      exit 0
      ;;
    -*) echo "check-page-shell.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done
(($# <= 1)) || { echo "check-page-shell.sh: takes one file at most (see --help)" >&2; exit 2; }

shell_file=${1:-"$(dirname "$0")/../assets/page-shell.html"}
cdn=https://cdn.jsdelivr.net/npm/

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sri() { printf 'sha384-%s' "$(openssl dgst -sha384 -binary "$1" | openssl base64 -A)"; }

# Unpacks PACKAGE@VERSION once and prints the directory that holds its files.
unpack() {
  local dir tarball
  dir="$work/$(printf '%s' "$1" | tr '/@' '__')"
  if [[ ! -d $dir ]]; then
    if ! tarball=$(cd "$work" && npm pack "$1" --silent | tail -n 1); then
      echo "npm pack $1 failed" >&2
      return 1
    fi
    mkdir "$dir"
    tar -xzf "$work/$tarball" -C "$dir"
  fi
  printf '%s/package' "$dir"
}

failures=0
checked=0
while IFS= read -r line; do
  url=$(grep -o "${cdn}[^\"]*" <<<"$line")
  declared=$(grep -o 'integrity="[^"]*"' <<<"$line" | sed 's/^integrity="//; s/"$//' || true)
  target=${url#"$cdn"}
  # A scoped package name holds one slash of its own.
  if [[ $target == @* ]]; then
    package=$(cut -d/ -f1-2 <<<"$target")
    path=$(cut -d/ -f3- <<<"$target")
  else
    package=${target%%/*}
    path=${target#*/}
  fi
  file="$(unpack "$package")/$path"
  checked=$((checked + 1))
  if [[ ! -f $file ]]; then
    echo "MISSING  $url: no $path in $package"
    failures=$((failures + 1))
    continue
  fi
  actual=$(sri "$file")
  if [[ -z $declared ]]; then
    echo "ok       $url (no integrity; file is $actual)"
  elif [[ $declared == "$actual" ]]; then
    echo "ok       $url $actual"
  else
    echo "MISMATCH $url: shell has $declared, file is $actual"
    failures=$((failures + 1))
  fi
done < <(grep -F "$cdn" "$shell_file")

if ((checked == 0)); then
  echo "no $cdn addresses found in $shell_file"
  exit 1
fi
echo "$checked addresses checked, $failures failed"
((failures == 0))

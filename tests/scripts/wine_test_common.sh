# What the Windows tests under Wine share; sourced with the emulator's
# command (ending in "wine") in the array `emulator`.
#
# Wine programs get their sockets from the Wine server of their prefix, in
# that server's network namespace: a server still running from before (in
# another namespace) ends first, so that this test's programs start one here.
# Its server is "wineserver", beside "wine".
"${emulator[@]:0:${#emulator[@]}-1}" wineserver -w
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

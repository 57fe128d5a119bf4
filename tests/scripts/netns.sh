#!/bin/sh
# Runs a command in a network namespace of its own, with a user namespace so
# that it needs no privilege where the system allows user namespaces. Only
# the loopback interface is there, up: the tests' fixed ports (the program's
# 8443-8499, the test mirror's 18480) are the command's alone there, whatever
# else listens on this machine, and nothing in it reaches the network.
# Where no namespace can be made, one line on standard error says so and the
# command runs as it is, on this machine's ports. The command finds
# LUMETRA_NETNS=own in its environment in a namespace of its own, and
# LUMETRA_NETNS=shared otherwise.
usage() {
  cat <<'EOF'
usage: sh tests/scripts/netns.sh COMMAND [ARGUMENT...]
Runs COMMAND in a network namespace of its own (unshare -rn) with only its
loopback, up; where none can be made, says so in one line and runs it as it is.
  -h, --help   print this text
EOF
}
case ${1-} in
  -h | --help) usage; exit 0 ;;
  "")
    echo "netns.sh: a command to run is needed (see --help)" >&2
    exit 2
    ;;
  -*)
    echo "netns.sh: unknown option $1 (see --help)" >&2
    exit 2
    ;;
esac
# Both steps are tried first, so that a failure here is told apart from the
# command's own.
if why=$(unshare -rn ip link set lo up 2>&1); then
  exec unshare -rn sh -c 'ip link set lo up && LUMETRA_NETNS=own exec "$@"' netns "$@"
fi
echo "no network namespace of its own (${why%%
*}): running on this machine's ports" >&2
LUMETRA_NETNS=shared exec "$@"

#!/bin/sh
# Runs a test program against a private Secret Service, so that keyring tests never touch the
# keyring of the person running them. Usage: with-keyring.sh MODE PROGRAM [ARGS...]
#   unlocked  a session bus with gnome-keyring's secrets component, unlocked with a password made
#             up for this run (the program may lock it itself);
#   absent    a session bus that provides no Secret Service and can start none.
# Each run gets a fresh HOME and XDG folders, removed afterwards; the bus and the keyring daemon
# end with the program. The program sees the mode in ZELK_TEST_KEYRING.
set -eu

if [ "$#" -lt 2 ]; then
  echo "usage: $0 unlocked|absent PROGRAM [ARGS...]" >&2
  exit 2
fi
mode=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-keyring.XXXXXX")
# The keyring daemon ends with the bus but may still be writing its files for a moment: the
# removal is tried a few times, and a folder left in the temporary directory fails nothing.
cleanup() {
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.1
  done
  return 0
}
trap cleanup EXIT INT TERM
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"

export HOME="$work/home"
export XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
export ZELK_TEST_KEYRING="$mode"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL || true

status=0
case "$mode" in
  unlocked)
    ZELK_KEYRING_PASSWORD=$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')
    export ZELK_KEYRING_PASSWORD
    dbus-run-session -- sh -c '
      printf %s "$ZELK_KEYRING_PASSWORD" |
        gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
      unset ZELK_KEYRING_PASSWORD
      exec "$@"' zelk-keyring "$@" || status=$?
    ;;
  absent)
    # A bus whose configuration names no service directories: nothing can be activated on it.
    cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$work/bus.conf" -- "$@" || status=$?
    ;;
  *)
    echo "$0: unknown mode $mode" >&2
    exit 2
    ;;
esac
exit "$status"

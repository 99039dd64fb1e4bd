#!/bin/sh
# Runs a command inside a private D-Bus session that has a gnome-keyring of its own, unlocked with
# a test password, in a temporary home: nothing touches the user's own keyring. The keyring
# daemon and the bus end with the command; its exit status is the script's.
set -eu

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
# No display: no unlock prompt can appear, and the bus is never started through X11.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

status=0
dbus-run-session -- sh -c '
  # Returns once the daemon is up and serves the Secret Service on this bus.
  printf %s brindle-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
  status=$?
  pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets \
        2>/dev/null | awk "/uint32/ { print \$2 }")
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  exit $status
' keyring-session "$@" || status=$?
exit $status

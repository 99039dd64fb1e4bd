#!/bin/sh
# Runs a command on a private X server (Xvfb) with a window manager (openbox), as on a desktop:
# Qt's offscreen platform draws no title bar, and where a framed window comes back is what the
# window-manager tests are about. The command gets DISPLAY and QT_QPA_PLATFORM=xcb; the window
# manager and the server end with it, and its exit status is the script's.
set -eu

for tool in Xvfb openbox; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "x11-session: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brindle-x11.XXXXXX")
server=
manager=
finish() {
  if [ -n "$manager" ]; then kill "$manager" 2>/dev/null || true; fi
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT
mkdir -m 700 "$scratch/home" "$scratch/runtime"
export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share"
unset WAYLAND_DISPLAY
# No session bus: nothing here needs one, and with a display libdbus would try to start one.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus"

# The server picks a free display and writes its number once it accepts clients; the window
# manager runs its start-up command once it manages the screen. Both are waited for by reading
# a FIFO that the process holds open for writing: the read returns once they have written, or
# empty if they die first.
mkfifo "$scratch/display" "$scratch/managed"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
  3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
server=$!
read -r number <"$scratch/display" || true
if [ -z "${number:-}" ]; then
  echo "x11-session: Xvfb did not start" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"

printf '#!/bin/sh\necho managed >"%s"\n' "$scratch/managed" >"$scratch/ready.sh"
chmod +x "$scratch/ready.sh"
openbox --startup "$scratch/ready.sh" 3>"$scratch/managed" >"$scratch/openbox.log" 2>&1 &
manager=$!
read -r state <"$scratch/managed" || true
if [ "${state:-}" != managed ]; then
  echo "x11-session: openbox did not start" >&2
  cat "$scratch/openbox.log" >&2
  exit 1
fi

status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit $status

#!/usr/bin/env bash
# Runs a command inside a private test session: HOME and the XDG folders in a
# temporary directory, an unlocked gnome-keyring Secret Service on the
# private session bus. Expects to run under dbus-run-session.
set -euo pipefail

root=$(mktemp -d /tmp/kewo-session.XXXXXX)
export HOME="$root/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$root/runtime"
export XDG_CURRENT_DESKTOP=""
export NO_AT_BRIDGE=1
export GSETTINGS_BACKEND=memory
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

cleanup() {
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# The keyring must not see a display, or a locked lookup would open a prompt.
out=$(echo -n "kewo-test-password" | env -u DISPLAY -u WAYLAND_DISPLAY \
  gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null || true)
keyring_pid=$(printf '%s\n' "$out" | sed -n 's/^GNOME_KEYRING_PID=//p')
export KEWO_TEST_KEYRING_PID="${keyring_pid:-}"
# Wait until the Secret Service answers on the bus.
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.05
done

"$@"

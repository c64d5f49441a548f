#!/usr/bin/env bash
# Starts a Secret Service (gnome-keyring) in the current D-Bus session, its login keyring unlocked
# with a throwaway password. Prints nothing on success. Needs DBUS_SESSION_BUS_ADDRESS.
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "start-secret-service: no D-Bus session (run under dbus-run-session)" >&2
  exit 1
fi
# Keep the throwaway keyring out of the user's own folders.
if [ -z "${XDG_DATA_HOME:-}" ]; then
  XDG_DATA_HOME="$(mktemp -d)"
  export XDG_DATA_HOME
fi
echo -n "quokka-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1

#!/usr/bin/env bash
# Runs a test program in a private D-Bus session whose Secret Service is a
# keyring started and unlocked for it, with a fresh home and fresh XDG folders,
# and with --x under its own Xvfb display. Listing the tests needs neither.
#
# The test starts only once that keyring owns org.freedesktop.secrets and its
# default collection is unlocked. The bus itself may start no Secret Service:
# one that it started on demand would be another keyring, locked, that tries
# to prompt (and, under load, it could win the name from ours).
set -euo pipefail

# How long the keyring may take to be ready, in seconds.
ready_limit=${QM_KEYRING_READY_LIMIT:-90}

bus_call() {
  dbus-send --session --print-reply=literal --reply-timeout=5000 "$@" 2>/dev/null
}

# True once the keyring of process $1 owns the Secret Service name and its
# default collection is unlocked.
keyring_ready() {
  local owner collection locked
  case "$(bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets)" in
    *true*) ;;
    *) return 1 ;;
  esac
  owner=$(bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets) || return 1
  [ "${owner##* }" = "$1" ] || return 1
  collection=$(bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default) || return 1
  collection=${collection//[[:space:]]/}
  [ -n "$collection" ] && [ "$collection" != "/" ] || return 1
  locked=$(bus_call --dest=org.freedesktop.secrets "$collection" \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked) ||
    return 1
  case "$locked" in
    *false*) return 0 ;;
    *) return 1 ;;
  esac
}

# Inside the session bus: start the keyring, wait for it, run the test.
in_session() {
  export NO_AT_BRIDGE=1
  local log="$XDG_RUNTIME_DIR/keyring.log"
  printf test | gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
  local keyring=$!
  local deadline=$((SECONDS + ready_limit))
  until keyring_ready "$keyring"; do
    if ! kill -0 "$keyring" 2>/dev/null; then
      echo "with_session: the keyring ended before it was ready:" >&2
      cat "$log" >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "with_session: the keyring was not ready within ${ready_limit} s:" >&2
      cat "$log" >&2
      kill "$keyring" 2>/dev/null || true
      return 1
    fi
    sleep 0.05
  done
  local status=0
  "$@" || status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  return "$status"
}

if [ "${1:-}" = "--in-session" ]; then
  shift
  in_session "$@"
  exit
fi

use_x=0
if [ "${1:-}" = "--x" ]; then
  use_x=1
  shift
fi
for a in "$@"; do
  if [ "$a" = "--gtest_list_tests" ]; then exec "$@"; fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qm-session-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
  "$XDG_RUNTIME_DIR/dbus-1/services"
chmod 700 "$scratch" "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL GNOME_KEYRING_PID SSH_AUTH_SOCK
# The runtime folder's services come before every other folder's.
cat >"$XDG_RUNTIME_DIR/dbus-1/services/org.freedesktop.secrets.service" <<'EOF'
[D-BUS Service]
Name=org.freedesktop.secrets
Exec=/bin/false
EOF

self=$(readlink -f "$0")
status=0
if [ "$use_x" = 1 ]; then
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    dbus-run-session -- "$self" --in-session "$@" || status=$?
else
  dbus-run-session -- "$self" --in-session "$@" || status=$?
fi
exit "$status"

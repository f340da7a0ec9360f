#!/usr/bin/env bash
# Runs a test program in a private D-Bus session whose Secret Service is a
# keyring started and unlocked for it, with a fresh home and fresh XDG folders,
# and with --x under an Xvfb display of its own. Listing the tests needs neither.
#
# The test starts only once that keyring owns org.freedesktop.secrets and its
# default collection is unlocked. The bus itself may start no Secret Service:
# one that it started on demand would be another keyring, locked, that tries
# to prompt (and, under load, it could win the name from ours).
#
# Tests under it run side by side: Xvfb takes a display that no other server
# holds and says which, and each display has its own cookie. Everything it
# starts (Xvfb, the bus, the keyring, the test and what they start) is one
# process group of its own that ends with the test: when the test ends, when
# this script is stopped by a signal, and when it is killed outright, alone or
# with its process tree (ctest's timeout): a watcher outside that tree then
# ends the group, also what had left the tree, and removes the fresh folders.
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

# Ends the processes of process group $1: asks them to end, and kills those
# left after 10 s.
end_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  local waited=0
  timeout 10 pidwait --pgroup "$1" || waited=$?
  if [ "$waited" -eq 124 ]; then
    kill -KILL -- "-$1" 2>/dev/null || true
  fi
}

# Starts Xvfb on the first display that no other server holds (it writes the
# number on the descriptor it was given once it accepts clients), with a new
# cookie, and exports DISPLAY and XAUTHORITY.
start_display() {
  export XAUTHORITY="$XDG_RUNTIME_DIR/Xauthority"
  local ready="$XDG_RUNTIME_DIR/display" log="$XDG_RUNTIME_DIR/xvfb.log" number
  # The number is known only once Xvfb runs: the cookie's entry is for any
  # host and display. In hex: the family (any), no address, no display
  # number, the protocol's name (MIT-MAGIC-COOKIE-1) and the cookie.
  touch "$XAUTHORITY"
  echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
    xauth -q -f "$XAUTHORITY" nmerge -
  mkfifo "$ready"
  Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1280x800x24 -nolisten tcp \
    3>"$ready" >"$log" 2>&1 &
  if ! read -r number <"$ready"; then
    echo "with_session: Xvfb did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

# The first process of the test's process group: with --x Xvfb, then the
# session bus and the test in it.
session() {
  if [ "$1" = --x ]; then
    start_display
  fi
  shift
  exec dbus-run-session -- "$0" --in-session "$@"
}

# Outside the test's process tree, reading the script's pipe: the test's
# process group, then "done" once the script has ended it. Without "done" the
# script was killed: ends the group and removes the fresh folders ($1).
watch() {
  local group="" word=""
  read -r group || true
  read -r word || true
  [ "$word" != "done" ] || return 0
  [ -z "$group" ] || end_group "$group"
  rm -rf "$1"
}

case "${1:-}" in
  --in-session)
    shift
    in_session "$@"
    exit
    ;;
  --session)
    shift
    session "$@"
    ;;
  --watch)
    shift
    watch "$@"
    exit
    ;;
esac

use_x=0
if [ "${1:-}" = "--x" ]; then
  use_x=1
  shift
fi
for a in "$@"; do
  if [ "$a" = "--gtest_list_tests" ]; then exec "$@"; fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qm-session-XXXXXX")
self=$(readlink -f "$0")
exec {watcher}> >(setsid -f "$self" --watch "$scratch" >/dev/null 2>&1)
group=""
# shellcheck disable=SC2317 # run by the EXIT trap
finish() {
  [ -z "$group" ] || end_group "$group"
  rm -rf "$scratch"
  trap '' PIPE
  { echo "done" >&"$watcher"; } 2>/dev/null || true
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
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

x_flag=--no-x
[ "$use_x" = 0 ] || x_flag=--x
setsid "$self" --session "$x_flag" "$@" {watcher}>&- &
group=$!
echo "$group" >&"$watcher"
status=0
wait "$group" || status=$?
exit "$status"

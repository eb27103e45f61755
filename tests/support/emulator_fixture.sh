#!/usr/bin/env bash
# Starts or stops the native emulator the Windows build's emulator tests
# upload to (a CTest fixture around them):
#   emulator_fixture.sh start EMULATOR DATA_DIR SETTINGS_FILE
#   emulator_fixture.sh stop SETTINGS_FILE
# "start" leaves the emulator's export lines in SETTINGS_FILE; "stop" ends
# the emulator they name and removes the file.
set -euo pipefail

case "${1:-}" in
  start)
    emulator="$2" data="$3" settings="$4"
    rm -rf "$data"
    mkdir -p "$data"
    timeout 60 "$emulator" --detach --data "$data" >"$settings.new"
    mv "$settings.new" "$settings"
    ;;
  stop)
    settings="$2"
    [ -f "$settings" ] || exit 0
    pid="$(sed -n "s/^export REELPOST_EMULATOR_PID='\{0,1\}\([0-9]*\)'\{0,1\}$/\1/p" "$settings")"
    rm -f "$settings"
    [ -n "$pid" ] || exit 0
    kill -TERM "$pid" 2>/dev/null || exit 0
    # Not our child: once it has exited it may linger as a zombie until init
    # reaps it, which kill -0 cannot tell from running.
    for _ in $(seq 50); do
      case "$(ps -o stat= -p "$pid" 2>/dev/null)" in "" | Z*) exit 0 ;; esac
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    ;;
  *)
    echo "usage: emulator_fixture.sh start EMULATOR DATA_DIR SETTINGS_FILE | stop SETTINGS_FILE" >&2
    exit 2
    ;;
esac

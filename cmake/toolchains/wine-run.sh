#!/bin/sh
# The cross builds' test emulator: runs a Windows program under the Wine
# loader given first. The exit status passes through and a nonzero one is
# also printed, for the tests judged by their output (Wine exits 0 when it
# could not start a program at all).
"$@"
status=$?
[ "$status" -eq 0 ] || echo "wine-run: exit status $status" >&2
exit "$status"

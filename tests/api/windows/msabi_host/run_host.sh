#!/usr/bin/env bash
# Runs the Microsoft-ABI host against the emulator the fixture started:
#   run_host.sh SETTINGS_FILE WORK_DIR HOST_EXE RUNNER...
# RUNNER is how a Windows program starts here (wine64 with the build's
# prefix). Passes only when the host's own last line says every check
# passed: a program that never started may exit 0 as well.
set -euo pipefail
settings="$1" work="$2" host="$3"
shift 3

# Wine shows the Linux root as drive Z:.
windows_path() { local path="Z:$1"; echo "${path//\//\\}"; }

[ -f "$settings" ] || { echo "no emulator settings in $settings" >&2; exit 1; }
while IFS= read -r line; do
  [[ "$line" =~ ^export\ (REELPOST_[A-Z_]+)=\'?([^\']*)\'?$ ]] || continue
  name="${BASH_REMATCH[1]}" value="${BASH_REMATCH[2]}"
  [ "$name" != REELPOST_EMULATOR_PID ] || continue
  [ "$name" != REELPOST_CA_FILE ] || value="$(windows_path "$value")"
  export "$name=$value"
done <"$settings"

rm -rf "$work"
mkdir -p "$work"
head -c 200000 /dev/urandom >"$work/video.mp4"
printf '%s\n' '<Language><CATEGORY><L from="Music" to="Musik"/></CATEGORY></Language>' \
  >"$work/de.xml"
export MSABI_HOST_VIDEO="$(windows_path "$work/video.mp4")"
export MSABI_HOST_LANGUAGE="$(windows_path "$work/de.xml")"
export MSABI_HOST_PASSWORD=demo-password

status=0
output="$("$@" "$host" 2>&1)" || status=$?
printf '%s\n' "$output"
if ! grep -Eq '^msabi host: [0-9]+ checks passed$' <<<"$output"; then
  echo "run_host.sh: the host did not report that its checks passed (exit status $status)" >&2
  exit 1
fi
[ "$status" -eq 0 ] || { echo "run_host.sh: exit status $status" >&2; exit 1; }

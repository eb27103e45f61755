#!/usr/bin/env bash
# reelpost.exe as a Windows user runs it, under Wine, against the emulator
# built for this machine: the categories, paths that start with /, a 200 MiB
# upload with non-ASCII title, playlist, file name and password whose bytes
# must arrive intact, a connection reset that a single request fails on and
# a resumable upload gets past, and Ctrl-C, after which the same command
# resumes the upload from the state file, each with the exit status the
# Linux program gives.
#
#   windows_end_to_end.sh --cli reelpost.exe --emulator reelpost-emulator \
#       --wine wine64 --prefix WINEPREFIX [--upload-mib 200]
#
# Exits 0 when every check passed, 1 when one failed, 77 when the emulator
# is not there to test against. Stops the emulator, the programs it started
# and (when it started it) the prefix's wineserver, whatever happens.
set -uo pipefail

cli="" emulator="" wine="" prefix="" upload_mib=200
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="$2" ;;
    --emulator) emulator="$2" ;;
    --wine) wine="$2" ;;
    --prefix) prefix="$2" ;;
    --upload-mib) upload_mib="$2" ;;
    *) echo "windows_end_to_end: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -z "$cli" ] || [ -z "$wine" ] || [ -z "$prefix" ]; then
  echo "windows_end_to_end: --cli, --wine and --prefix are needed" >&2
  exit 2
fi
if [ ! -x "$emulator" ]; then
  echo "SKIP: no native emulator at '$emulator' (build the Linux tree, or set" \
    "REELPOST_NATIVE_EMULATOR to a built tools/emulator/reelpost-emulator)"
  exit 77
fi

prefix="$(realpath -m "$prefix")"  # Wine takes no relative prefix
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Every exchange stays on loopback, whatever proxy the machine names.
export no_proxy='*' NO_PROXY='*'
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY

readonly email="wine@reelpost.test"
readonly password="pässwörd-ü"  # reaches the library through the UTF-16 environment
work="$(mktemp -d "${TMPDIR:-/tmp}/reelpost-wine-XXXXXX")"
failures=0
started_wineserver=false
running_cli=""
REELPOST_EMULATOR_PID=""

cleanup() {
  [ -n "$running_cli" ] && kill -KILL "$running_cli" 2>/dev/null
  if [ -n "$REELPOST_EMULATOR_PID" ]; then
    kill -TERM "$REELPOST_EMULATOR_PID" 2>/dev/null
    # Not a child of this shell (it detached), so wait by polling.
    for _ in $(seq 100); do kill -0 "$REELPOST_EMULATOR_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$REELPOST_EMULATOR_PID" 2>/dev/null
  fi
  if $started_wineserver; then wineserver -k 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Windows programs see this machine's files under Z:.
windows_path() { timeout 60 winepath -w "$1" 2>/dev/null; }

# Runs reelpost.exe with a time limit; sets status, out and err (line ends
# as a Linux program writes them).
run_cli() {
  local limit="$1"
  shift
  timeout -k 5 "$limit" "$wine" "$cli" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out="$(tr -d '\r' <"$work/out")"
  err="$(tr -d '\r' <"$work/err")"
}

# One HTTP/1.1 exchange with the emulator's own paths; prints the body.
emulator_request() {
  local method="$1" path="$2" body="${3:-}"
  # shellcheck disable=SC2016  # expanded by the inner shell
  timeout 20 bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" \
      "$2" "$3" "${#4}" "$4" >&3
    cat <&3' _ "$api_port" "$method" "$path" "$body" | tr -d '\r' | sed '1,/^$/d'
}

stored_video_count() { find "$work/emulator/videos" -maxdepth 1 -name '*.bin' | wc -l; }

# The emulator's record of the stored video `id`: one line of its state.
stored_entry() { emulator_request GET /emulator/state | grep -F "\"id\": \"$1\"" | grep -F '"sha256"'; }

# Until the sessions' counts stop changing: a cancelled PUT's bytes that
# were on their way still arrive after its process ended.
wait_for_settled_sessions() {
  local before now
  before="$(emulator_request GET /emulator/state | grep -F '"held"')"
  for _ in $(seq 60); do
    sleep 1
    now="$(emulator_request GET /emulator/state | grep -F '"held"')"
    [ "$now" = "$before" ] && return
    before="$now"
  done
}

# A value of reelpost's --json object (numbers, true, false and null bare).
json_value() { printf '%s\n' "$1" | sed -n "s/.*\"$2\":\(\"[^\"]*\"\|[^,}]*\).*/\1/p" | tr -d '"'; }

line_count() {
  if [ -z "$1" ]; then echo 0; else printf '%s\n' "$1" | wc -l; fi
}

expect_contains() {  # what, haystack, needle
  case "$2" in *"$3"*) ;; *) fail "$1: no '$3' in: $2" ;; esac
}

# reelpost's error lines: stderr also carries the progress.
error_lines() { printf '%s\n' "$1" | grep '^reelpost: '; }
last_line() { printf '%s\n' "$1" | tail -n 1; }

start_environment() {
  if [ ! -f "$prefix/system.reg" ]; then
    timeout 180 wineboot -i >/dev/null 2>&1 || { echo "FAIL: cannot make the prefix $prefix"; exit 1; }
  fi
  if ! wineserver -k0 2>/dev/null; then
    wineserver -p && started_wineserver=true
  fi
  printf '%s %s wineuser\n' "$email" "$password" >"$work/accounts"
  local settings
  settings="$(timeout 60 "$emulator" --detach --data "$work/emulator" --accounts "$work/accounts")" ||
    { echo "FAIL: the emulator did not start"; exit 1; }
  eval "$settings"
  # The API host's plain route (the emulator also routes port 443 to its TLS
  # listeners): its /emulator/ paths are served there.
  api_port="$(printf '%s\n' "$REELPOST_CONNECT_TO" | tr ',' '\n' | sed -n 's/^api\.[^:]*:80:[^:]*:\([0-9]*\)$/\1/p')"
  # Wine sets %LOCALAPPDATA% from the prefix's profile whatever the
  # environment says; the state of unfinished uploads goes there.
  local local_app_data
  local_app_data="$(timeout 60 "$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
  sessions_file="$(timeout 60 winepath -u "$local_app_data\\reelpost\\uploads" 2>/dev/null)"
  [ -n "$local_app_data" ] && [ -n "$sessions_file" ] ||
    { echo "FAIL: no %LOCALAPPDATA% in the prefix"; exit 1; }
  rm -rf "$(dirname "$sessions_file")"  # left by an earlier run on this prefix
  REELPOST_CA_FILE="$(windows_path "$REELPOST_CA_FILE")"
  [ -n "$REELPOST_CA_FILE" ] || { echo "FAIL: winepath gave no path for the CA file"; exit 1; }
  export REELPOST_CA_FILE REELPOST_PASSWORD="$password"
}

check_categories() {
  run_cli 120 categories
  [ "$status" -eq 0 ] || fail "categories: exit $status: $err"
  expect_contains "categories" "$out" $'Film\tFilm & Animation'
  [ -z "$err" ] || fail "categories: stderr: $err"
}

# Options start with - on Windows too: paths written with forward slashes,
# as this machine's paths are (Wine finds them on the current drive, Z:),
# are the FILE and an option's value, not options.
check_slash_paths() {
  local source="$work/slash.mp4" language="$work/de.xml"
  head -c 65536 /dev/urandom >"$source"
  printf '%s' "<Language><CATEGORY><L from='Film &amp; Animation' to='Filme'/></CATEGORY></Language>" \
    >"$language"
  run_cli 120 categories --language "$language"
  [ "$status" -eq 0 ] || fail "slash path: categories: exit $status: $err"
  expect_contains "slash path: categories" "$out" $'Film\tFilme'
  run_cli 120 upload --quiet --email "$email" --category Film "$source"
  [ "$status" -eq 0 ] || { fail "slash path: upload: exit $status: $err"; return; }
  local id
  id="$(printf '%s\n' "$out" | sed -n 's/^.*[?&]v=\([^&]*\)$/\1/p')"
  [ -n "$id" ] || { fail "slash path: no watch page in: $out"; return; }
  expect_contains "slash path" "$(stored_entry "$id")" \
    "\"sha256\": \"$(sha256sum "$source" | cut -d' ' -f1)\""
  rm -f "$source"
}

# Arbitrary bytes, so a lost or changed byte anywhere shows in the digest.
write_video() { head -c "$(($2 * 1024 * 1024))" /dev/urandom >"$1"; }

check_large_upload() {
  local source="$work/vidéo ${upload_mib} MiB.mp4"
  local title="Größe ${upload_mib} MiB — テスト" playlist="Ürlaub 2024"
  write_video "$source" "$upload_mib"
  local digest
  digest="$(sha256sum "$source" | cut -d' ' -f1)"
  local started=$SECONDS
  run_cli 600 upload --email "$email" --title "$title" --category Film --playlist "$playlist" \
    "$(windows_path "$source")"
  echo "upload of $upload_mib MiB: $((SECONDS - started)) s"
  [ "$status" -eq 0 ] || { fail "upload: exit $status: $err"; return; }
  [ -z "$(error_lines "$err")" ] || fail "upload: stderr: $err"
  # Progress goes to stderr, the results alone to stdout.
  expect_contains "upload" "$err" "Uploading vidéo ${upload_mib} MiB.mp4 (${upload_mib}.0 MiB)"
  expect_contains "upload" "$out" "Added to playlist $playlist ("
  [ "$(line_count "$out")" -eq 2 ] || fail "upload: stdout holds more than the results: $out"
  local id
  id="$(printf '%s\n' "$out" | sed -n 's/^Watch page: .*[?&]v=\([^&]*\)$/\1/p')"
  [ -n "$id" ] || { fail "upload: no watch page in: $out"; return; }

  local state
  state="$(emulator_request GET /emulator/state)"
  local video
  video="$(printf '%s\n' "$state" | grep -F "\"id\": \"$id\"" | grep -F '"sha256"')"
  expect_contains "stored upload" "$video" "\"sha256\": \"$digest\""
  expect_contains "stored upload" "$video" "\"title\": \"$title\""
  expect_contains "stored upload" "$video" "\"size\": $((upload_mib * 1024 * 1024))"
  local stored="$work/emulator/videos/$id.bin"
  if [ ! -f "$stored" ] || [ "$(sha256sum "$stored" | cut -d' ' -f1)" != "$digest" ]; then
    fail "stored upload: $stored is missing or differs from the source"
  fi
  expect_contains "playlist" "$(printf '%s\n' "$state" | grep -F "\"title\": \"$playlist\"")" \
    "\"members\": [\"$id\"]"
  rm -f "$source"
}

# The Linux program ends a reset single-request upload with 6 and one line
# naming it.
check_connection_reset() {
  local source="$work/reset.mp4" before
  write_video "$source" 8
  before="$(stored_video_count)"
  # Early in the body: under Wine 8 a reset that lands while WinInet's send
  # is blocked can leave that send blocked until its time-out.
  emulator_request POST /emulator/faults "upload reset-after-kib=64" >/dev/null
  run_cli 120 upload --single-request --email "$email" --category Film "$(windows_path "$source")"
  [ "$status" -eq 6 ] || fail "reset: exit $status, not 6: $err"
  expect_contains "reset" "$(last_line "$err")" "reelpost: upload failed: "
  [ "$(line_count "$(error_lines "$err")")" -eq 1 ] || fail "reset: not one error line: $err"
  [ -z "$out" ] || fail "reset: stdout: $out"
  [ "$(stored_video_count)" -eq "$before" ] || fail "reset: a cut-off upload was stored"
  [ -z "$(emulator_request GET /emulator/faults)" ] || fail "reset: the fault was not used"
}

# A resumable upload, the default, gets past the same reset by itself: the
# service asked, the rest sent, and the stored bytes are the file's.
check_reset_resumed() {
  local source="$work/resumed.mp4" digest
  write_video "$source" 8
  digest="$(sha256sum "$source" | cut -d' ' -f1)"
  emulator_request POST /emulator/faults "upload reset-after-kib=64" >/dev/null
  run_cli 120 upload --json --email "$email" --category Film "$(windows_path "$source")"
  [ "$status" -eq 0 ] || { fail "resumed reset: exit $status: $err"; return; }
  [ -z "$(error_lines "$err")" ] || fail "resumed reset: stderr: $err"
  expect_contains "resumed reset" "$err" "connection lost at "
  expect_contains "resumed reset" "$err" ": resuming from "
  [ "$(json_value "$out" attempts)" -ge 2 ] 2>/dev/null || fail "resumed reset: attempts in $out"
  [ "$(json_value "$out" session_resumed)" = false ] || fail "resumed reset: $out"
  local id
  id="$(json_value "$out" video_id)"
  [ -n "$id" ] || { fail "resumed reset: no video in: $out"; return; }
  expect_contains "resumed reset" "$(stored_entry "$id")" "\"sha256\": \"$digest\""
  [ -z "$(emulator_request GET /emulator/faults)" ] || fail "resumed reset: the fault was not used"
  [ ! -s "$sessions_file" ] || fail "resumed reset: the finished upload stayed in $sessions_file"
  rm -f "$source"
}

# A Ctrl-C reaches a Wine console program as SIGINT to its process: the
# upload stops cleanly with 130, as on Linux, its session stays in the state
# file, and the same command again goes on where the service stands.
check_interrupt() {
  local source="$work/long.mp4" before
  write_video "$source" 48
  before="$(stored_video_count)"
  # The PUT of the bytes, not the short POST that opens the session.
  emulator_request POST /emulator/faults "upload method=PUT read-kib-per-second=1024" >/dev/null
  # Started from a script, a background job would ignore SIGINT.
  env --default-signal=INT "$wine" "$cli" upload --email "$email" --category Film \
    "$(windows_path "$source")" >"$work/out" 2>"$work/err" &
  running_cli=$!
  local waited=0
  # Once the first chunk is out the upload is in its loop, where the host's
  # Ctrl-C handler is in place and every chunk asks whether to stop.
  until grep -q "^Sent \|No progress" "$work/err" 2>/dev/null; do
    if [ $waited -ge 600 ] || ! kill -0 "$running_cli" 2>/dev/null; then break; fi
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 1.5
  kill -INT "$running_cli" 2>/dev/null
  for _ in $(seq 900); do kill -0 "$running_cli" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$running_cli" 2>/dev/null; then
    fail "interrupt: reelpost.exe still runs 90 s after Ctrl-C"
    kill -KILL "$running_cli"
  fi
  wait "$running_cli"
  status=$?
  running_cli=""
  err="$(tr -d '\r' <"$work/err")"
  [ "$status" -eq 130 ] || fail "interrupt: exit $status, not 130: $err"
  [ "$(error_lines "$err")" = "reelpost: upload cancelled" ] || fail "interrupt: stderr: $err"
  [ "$(last_line "$err")" = "reelpost: upload cancelled" ] || fail "interrupt: stderr: $err"
  [ -s "$work/out" ] && fail "interrupt: stdout: $(cat "$work/out")"
  [ "$(stored_video_count)" -eq "$before" ] || fail "interrupt: the cancelled upload was stored"
  emulator_request POST /emulator/faults "upload off" >/dev/null
  expect_contains "interrupt" "$err" "the upload can resume: run the same command again"
  grep -q "long.mp4\$" "$sessions_file" 2>/dev/null || fail "interrupt: no session kept in $sessions_file"

  local digest
  digest="$(sha256sum "$source" | cut -d' ' -f1)"
  wait_for_settled_sessions
  run_cli 300 upload --json --email "$email" --category Film "$(windows_path "$source")"
  [ "$status" -eq 0 ] || { fail "resume after Ctrl-C: exit $status: $err"; return; }
  expect_contains "resume after Ctrl-C" "$err" "Resuming an earlier upload of this file"
  expect_contains "resume after Ctrl-C" "$err" "resuming the earlier upload from "
  [ "$(json_value "$out" session_resumed)" = true ] || fail "resume after Ctrl-C: $out"
  expect_contains "resume after Ctrl-C" "$(stored_entry "$(json_value "$out" video_id)")" \
    "\"sha256\": \"$digest\""
  [ ! -s "$sessions_file" ] || fail "resume after Ctrl-C: the entry stayed in $sessions_file"
}

start_environment
check_categories
check_slash_paths
check_large_upload
check_connection_reset
check_reset_resumed
check_interrupt
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"

#!/usr/bin/env bash
# The Windows package as its README tells a MinGW user to use it: the build
# installed into a scratch folder, examples/minimal_host compiled there with
# the README's own link line (plus -municode for its wmain), then run under
# Wine against the native emulator with a file name the ANSI code page cannot
# hold. The program must import only system DLLs and Reelpost.dll, and print
# the new video's watch page.
#
#   minimal_host_test.sh --build DIR --source DIR --triple TRIPLE --objdump OBJDUMP \
#       --emulator EMULATOR --wine WINE --prefix WINEPREFIX
#
# Exits 0 when every check passed, 1 when one failed, 77 without an emulator.
set -uo pipefail

build="" source="" triple="" objdump="" emulator="" wine="" prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2" ;;
    --source) source="$2" ;;
    --triple) triple="$2" ;;
    --objdump) objdump="$2" ;;
    --emulator) emulator="$2" ;;
    --wine) wine="$2" ;;
    --prefix) prefix="$2" ;;
    *) echo "minimal_host_test: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [ ! -x "$emulator" ]; then
  echo "SKIP: no native emulator at '$emulator'"
  exit 77
fi

export WINEPREFIX="$(realpath -m "$prefix")" WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
export no_proxy='*' NO_PROXY='*'
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY

work="$(mktemp -d "${TMPDIR:-/tmp}/reelpost-minimal-host-XXXXXX")"
REELPOST_EMULATOR_PID=""
cleanup() {
  if [ -n "$REELPOST_EMULATOR_PID" ]; then
    kill -TERM "$REELPOST_EMULATOR_PID" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$REELPOST_EMULATOR_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$REELPOST_EMULATOR_PID" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  exit 1
}

package="$work/package"
cmake --install "$build" --prefix "$package" >/dev/null || fail "cmake --install $build"
[ -f "$package/README-windows.txt" ] || fail "no README-windows.txt in the package"

# CRLF on every line, as a Windows editor expects.
if [ "$(grep -c $'\r$' "$package/README-windows.txt")" -ne "$(wc -l <"$package/README-windows.txt")" ]; then
  fail "README-windows.txt has lines without CRLF"
fi

# The link line the README gives, run in the package folder as it says.
line="$(tr -d '\r' <"$package/README-windows.txt" | sed -n 's/^ *g++ -std=c++17 /g++ -std=c++17 /p' | head -n 1)"
[ -n "$line" ] || fail "README-windows.txt gives no g++ line"
read -r -a words <<<"$line"
words[0]="$triple-g++-posix"
for i in "${!words[@]}"; do
  [ "${words[$i]}" = host.cpp ] && words[$i]="$source/examples/minimal_host/main.cpp"
done
(cd "$package" && "${words[@]}" -municode) || fail "the README's link line failed: ${words[*]} -municode"
mv "$package/host.exe" "$package/bin/" || fail "the link line made no host.exe"

imports="$("$objdump" -p "$package/bin/host.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)"
for dll in $imports; do
  case "$dll" in
    kernel32.dll | msvcrt.dll | reelpost.dll | api-ms-win-*) ;;
    *) fail "host.exe needs $dll at run time (imports: $(echo $imports))" ;;
  esac
done
case " $(echo $imports) " in *" reelpost.dll "*) ;; *) fail "host.exe does not import Reelpost.dll" ;; esac

settings="$(timeout 60 "$emulator" --detach --data "$work/emulator")" || fail "the emulator did not start"
eval "$settings"
REELPOST_CA_FILE="$(timeout 60 winepath -w "$REELPOST_CA_FILE" 2>/dev/null)"
[ -n "$REELPOST_CA_FILE" ] || fail "winepath gave no path for the CA file"
export REELPOST_CA_FILE REELPOST_PASSWORD=demo-password

video="$work/Ürlaub 2026 ♫.mp4"
printf 'not really a video, but bytes to upload' >"$video"
windows_video="$(timeout 60 winepath -w "$video" 2>/dev/null)"
out="$(timeout -k 5 120 "$wine" "$package/bin/host.exe" demo@reelpost.test "$windows_video" 2>"$work/err" | tr -d '\r')"
# A program that did not start under Wine may still exit 0: judge its output.
if ! printf '%s\n' "$out" | grep -Eq '^http://[^/]+/watch\?v=[A-Za-z0-9_-]+$'; then
  fail "host.exe printed '$out', expected a watch page; stderr: $(tr -d '\r' <"$work/err")"
fi
echo "minimal host: built with the README's line, imports $(echo $imports), uploaded '$(basename "$video")'"

#!/usr/bin/env bash
# Starts the engine headless on a scratch copy of the example studio's data root; with
# EXAMPLE_EDITOR=1 the editor opens on the display the user has (DISPLAY or WAYLAND_DISPLAY), and
# without one the engine runs headless after saying so.
#
#   scripts/run-example.sh [MORVANTIS [MAKE-EXAMPLE]] [-- extra morvantis arguments]
#
# The data root is made afresh under build/example (EXAMPLE_ROOT overrides it) by the generator,
# so it always matches the current model. The Quartz router emulation listens on EXAMPLE_PORT
# (default 2018), the Local SW-P-08 matrix on EXAMPLE_SWP08_PORT (2019); the TSL 5.0 displays go
# as UDP datagrams to 127.0.0.1:EXAMPLE_TSL_PORT (8900); the panel bus waits for a panel on
# EXAMPLE_PANEL_PORT (2020; 0 makes none); the trace goes to
# <data root>/LogFiles/Trace/example.log. Ctrl-C (SIGINT) or SIGTERM shuts the engine down and
# saves its state.
set -euo pipefail
cd "$(dirname "$0")/.."

exe=${1:-build/release/morvantis}
gen=${2:-$(dirname "$exe")/morvantis-make-example}
shift $(( $# < 2 ? $# : 2 ))
[ "${1:-}" = "--" ] && shift

root=${EXAMPLE_ROOT:-$PWD/build/example}
port=${EXAMPLE_PORT:-2018}
swp08_port=${EXAMPLE_SWP08_PORT:-2019}
tsl_port=${EXAMPLE_TSL_PORT:-8900}
panel_port=${EXAMPLE_PANEL_PORT:-2020}
for f in "$exe" "$gen"; do
  [ -x "$f" ] || { echo "run-example: $f is missing (make build)" >&2; exit 1; }
done

# Only a folder this script made is cleared: one with its marker, or (made before the marker)
# one that holds nothing but its "data" and "run" folders. Any other folder is left alone.
marker="$root/.morvantis-example"
ours() {
  [ -e "$marker" ] && return 0
  [ -d "$root" ] || return 1
  local entry
  for entry in "$root"/* "$root"/.[!.]*; do
    [ -e "$entry" ] || continue
    case "${entry##*/}" in data|run) ;; *) return 1 ;; esac
  done
  return 0
}
if [ -e "$root" ]; then
  ours || { echo "run-example: $root was not made by this script; it stays as it is (set EXAMPLE_ROOT to another folder)" >&2; exit 1; }
  rm -rf "$root"
fi
mkdir -p "$root/data" "$root/run"
touch "$marker"
"$gen" --data-root "$root/data" --port "$port" --swp08-port "$swp08_port" --tsl-port "$tsl_port" \
  --panel-port "$panel_port"
cat <<INFO

Data root   $root/data
Daily log   $root/data/LogFiles/Morvantis - $(date +%Y-%m-%d).log
Trace       $root/data/LogFiles/Trace/example.log (UTF-16: iconv -f UTF-16LE -t UTF-8)
Switch      (printf '.SV3,7\\r'; sleep 1) | nc -q1 127.0.0.1 $port    (Video Out 03 <- Video In 07)
SW-P-08     a Local matrix on 127.0.0.1:$swp08_port (matrix 0 = "Video (SW-P-08)")
TSL 5.0     socat -u UDP-RECV:$tsl_port,bind=127.0.0.1 STDOUT | xxd -c 28    (the Video targets' displays)
Panel bus   a panel (S101, device type 1416, panel 1) on 127.0.0.1:$panel_port is bound to "Studio A"
Stop        Ctrl-C

INFO
export MORVANTIS_HOME="$root/data" XDG_RUNTIME_DIR="$root/run"
face=(-Headless)
if [ "${EXAMPLE_EDITOR:-0}" = 1 ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    face=()
  else
    echo "run-example: no display (DISPLAY and WAYLAND_DISPLAY are unset); the editor cannot open, running headless" >&2
  fi
fi
exec "$exe" "${face[@]}" -NoMonitor -Trace example "$@"

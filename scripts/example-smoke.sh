#!/usr/bin/env bash
# Smoke test of the built program on the example studio: starts `morvantis` headless on a
# scratch data root with the Quartz emulation and the Local SW-P-08 matrix on free ports, sends
# one Quartz take with nc, checks that the simulated router switched it (daily log report of the
# router's answer), that the SW-P-08 matrix answers an interrogate of that target with its new
# source, and that SIGTERM ends the process cleanly with the router's state file saved. Every
# wait is bounded.
#
#   scripts/example-smoke.sh MORVANTIS [MAKE-EXAMPLE]
set -euo pipefail
cd "$(dirname "$0")/.."

exe=${1:?usage: example-smoke.sh MORVANTIS [MAKE-EXAMPLE]}
gen=${2:-$(dirname "$exe")/morvantis-make-example}
command -v nc >/dev/null || { echo "smoke: nc is missing" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvantis-smoke-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ "${keep:-0}" = 1 ]; then echo "smoke: files kept in $scratch" >&2; else rm -rf "$scratch"; fi
}
trap cleanup EXIT
fail() { echo "smoke: FAILED: $*" >&2; keep=1; [ -f "$scratch/out.txt" ] && sed 's/^/  | /' "$scratch/out.txt" >&2; exit 1; }

# wait_for SECONDS COMMAND...: polls the command every 0.1 s until it succeeds.
wait_for() {
  local limit=$(( $1 * 10 )); shift
  for (( i = 0; i < limit; i++ )); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A port nothing listens on now, picked at random from 20000..60999.
free_port() {
  local p
  for (( i = 0; i < 50; i++ )); do
    p=$(( 20000 + RANDOM % 41000 ))
    nc -z 127.0.0.1 "$p" 2>/dev/null || { echo "$p"; return 0; }
  done
  return 1
}

port=$(free_port) || fail "no free port"
swp08_port=$(free_port) || fail "no free port"
[ "$swp08_port" != "$port" ] || swp08_port=$(free_port) || fail "no free port"
panel_port=$(free_port) || fail "no free port"
[ "$panel_port" != "$port" ] && [ "$panel_port" != "$swp08_port" ] || panel_port=0
root="$scratch/data"
mkdir -p "$scratch/run"
"$gen" --data-root "$root" --port "$port" --swp08-port "$swp08_port" --panel-port "$panel_port" \
  > "$scratch/generated.txt" || fail "generator"
state=$(sed -n 's/^router state *//p' "$scratch/generated.txt")
log="$root/LogFiles/Morvantis - $(date +%Y-%m-%d).log"

MORVANTIS_HOME="$root" XDG_RUNTIME_DIR="$scratch/run" "$exe" -Headless -NoMonitor > "$scratch/out.txt" 2>&1 &
pid=$!

wait_for 60 grep -qs 'configuration "Example Studio.zez" loaded' "$scratch/out.txt" || fail "configuration not loaded"
listening() { nc -z 127.0.0.1 "$port" 2>/dev/null; }
wait_for 20 listening || fail "nothing listens on port $port"

# The simulated router binds its layers as its item starts (it then reports valid
# communication); a take before that finds no router to switch.
router_started() { grep -qs 'Virtual - Detected valid communication' "$log"; }
wait_for 20 router_started || fail "the simulated router did not start"

# The take as the engine executed it, and the simulated router's report of its switch.
taken() { grep -A1 'Layer: Video (Quartz)' "$log" 2>/dev/null | grep -q '>> "Video Out 03" <- "Video In 07"'; }
switched() { grep -A1 'Virtual \[X-Switch-Dummy\]' "$log" 2>/dev/null | grep -q '"Video Out 03" <- "Video In 07"'; }

# Quartz: set level V (Video), target 3 to source 7. The emulation's port may answer before
# its item serves the take, so a take without a connect report is sent again (a repeated take
# changes nothing).
for (( attempt = 1; ; attempt++ )); do
  printf '.SV3,7\r' | timeout 10 nc -q1 127.0.0.1 "$port" > "$scratch/reply.txt" || true
  grep -q '\.P' "$scratch/reply.txt" || fail "the emulation did not greet with .P"
  wait_for 3 taken && break
  [ "$attempt" -lt 5 ] || fail "no connect report for the take in $log"
done
wait_for 20 switched || fail "the simulated router did not report the switch"

# SW-P-08: interrogate (01) of matrix 0, destination 2 (Video Out 03), framed DLE STX ... BTC CHK
# DLE ETX; the Local matrix answers with the tally (03) of source 6 (Video In 07). Its item binds
# the matrix once the accepted connection has the configuration, so the question is asked again
# until then.
swp08_tally() {
  (printf '\x10\x02\x01\x00\x00\x02\x04\xf9\x10\x03'; sleep 1) | timeout 10 nc -q1 127.0.0.1 "$swp08_port" \
    | od -An -v -tx1 | tr -d ' \n' > "$scratch/swp08.txt" || true
  grep -q '1002030000020605f01003' "$scratch/swp08.txt"
}
for (( attempt = 1; ; attempt++ )); do
  swp08_tally && break
  [ "$attempt" -lt 10 ] || fail "no SW-P-08 tally of Video Out 03 on port $swp08_port (got $(cat "$scratch/swp08.txt"))"
  sleep 0.5
done

kill -TERM "$pid"
status=0
for (( i = 0; i < 300; i++ )); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 30 s after SIGTERM"
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
grep -q 'Application Shutdown' "$log" || fail "no \"Application Shutdown\" in the daily log"

# The state file: words version 2, layer count, then layer 0's entries; target 3 holds source 7.
[ -f "$state" ] || fail "no state file $state"
words=($(od -An -v -tu2 "$state"))
[ "${words[0]}" = 2 ] || fail "state file version ${words[0]}"
[ "${words[5]:-}" = 6 ] || fail "state file: target 3 holds ${words[5]:-nothing}, expected source index 6"

echo "smoke: OK (take on port $port switched, logged, SW-P-08 tally on port $swp08_port, clean exit, state saved)"

#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the concurrency tests under
# ThreadSanitizer, everything under AddressSanitizer and UndefinedBehaviorSanitizer, the scenario
# tests and the editor's tests again in the release build that `make run` uses, and the smoke run
# of the example. Prints the wall time of each stage and the total, so a slow stage shows in every
# log.
#
#   scripts/test-all.sh            (JOBS=n sets the build and test parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
# ccache hits across clones: paths below the checkout are hashed relative to it.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

started=$(date +%s)
summary=()
# stage NAME COMMAND...: runs one stage and records its wall time.
stage() {
  local name=$1; shift
  local t0; t0=$(date +%s)
  echo "== stage: $name"
  "$@"
  local took=$(( $(date +%s) - t0 ))
  summary+=("$(printf '%-28s %4d:%02d' "$name" $((took / 60)) $((took % 60)))")
  echo "== stage: $name took ${took} s"
}
report() {
  local total=$(( $(date +%s) - started ))
  echo "== stage times"
  printf '   %s\n' "${summary[@]}"
  printf '   %-28s %4d:%02d\n' total $((total / 60)) $((total % 60))
  if ((${#retried[@]})); then
    echo "== failed once, then passed on the second attempt (intermittent; see the log above):"
    printf '   %s\n' "${retried[@]}"
  fi
}
trap report EXIT

# run_tests CTEST-ARGUMENTS...: ctest, giving a failing test one second attempt. The scenario
# tests run the whole program over real sockets and child processes on a loaded machine; a test
# that failed once and then passed is named in the stage times, so an intermittent failure stays
# in sight without costing the run. A test that fails twice fails the stage.
retried=()
run_tests() {
  local log rc=0 test
  log=$(mktemp)
  ctest "$@" --repeat until-pass:2 2>&1 | tee "$log" || rc=$?
  while read -r test; do
    retried+=("$test")
  done < <(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.+\*\*\*(Failed|Timeout|Exception).*$/\1/p' "$log" | sort -u)
  rm -f "$log"
  return "$rc"
}

configure() {  # configure BUILD-DIR cmake-arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMORVANTIS_TESTS=ON "$@" >/dev/null
}

stage deps bash scripts/install-deps.sh
stage check-layers bash scripts/check-layers.sh

stage "tsan configure" configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DMORVANTIS_SANITIZE=thread
stage "tsan build" cmake --build build/tsan -j "$jobs"
stage "tsan tests" run_tests --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 300

stage "asan configure" configure build/asan -DCMAKE_BUILD_TYPE=Debug -DMORVANTIS_SANITIZE=address
stage "asan build" cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
stage "asan tests" run_tests --test-dir build/asan --output-on-failure -j "$jobs" --timeout 300

stage "release configure" configure build/release -DCMAKE_BUILD_TYPE=Release -DMORVANTIS_BENCH=ON
stage "release build" cmake --build build/release -j "$jobs" \
  --target morvantis morvantis-make-example morvantis_scenario_tests
# Every benchmark compiled and linked (not run): one that stops building fails here.
stage "release benchmarks build" cmake --build build/release -j "$jobs" --target morvantis_benchmarks
stage "release scenario tests" run_tests --test-dir build/release --output-on-failure -j "$jobs" --timeout 300 \
  -R '^morvantis_scenario_tests/'

# The editor's tests in the release build users run, the whole program in one process in a random
# order (the seed is printed, to run that order again): a test that leaves a window, pop-up or
# state behind fails here.
stage "release editor build" cmake --build build/release -j "$jobs" --target morvantis_editor_tests
editor_seed=$(( $(date +%s) % 99991 + 1 ))
echo "== release editor tests: --gtest_random_seed=$editor_seed"
stage "release editor tests" env QT_QPA_PLATFORM=offscreen MORVANTIS_PROGRAM="$PWD/build/release/morvantis" \
  MORVANTIS_MAKE_EXAMPLE="$PWD/build/release/morvantis-make-example" MORVANTIS_SOURCE_DIR="$PWD" \
  build/release/morvantis_editor_tests --gtest_shuffle --gtest_random_seed="$editor_seed" --gtest_brief=1

stage smoke bash scripts/example-smoke.sh build/asan/morvantis build/asan/morvantis-make-example

#!/usr/bin/env bash
# Starts the engine on a scratch copy of the shipped example's data root.
set -euo pipefail
exe=${1:-build/release/morvantis}
exec "$exe" "${@:2}"

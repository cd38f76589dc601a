#!/usr/bin/env bash
# Installs the locked interoperability packages (package-lock.json beside this script) with
# `npm ci` into a scratch folder and runs one of the scripts here with node there.
#
#   tests/interop/run-node.sh SCRIPT.js [ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=${1:?usage: run-node.sh SCRIPT.js [ARGUMENTS...]}
shift
command -v node >/dev/null && command -v npm >/dev/null || { echo "run-node: node and npm are missing" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvantis-npm-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$here/package.json" "$here/package-lock.json" "$here/$script" "$scratch/"
(cd "$scratch" && npm ci --no-audit --no-fund --loglevel=error >&2)
cd "$scratch"
timeout 120 node "$script" "$@"

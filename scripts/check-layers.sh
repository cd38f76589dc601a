#!/usr/bin/env bash
# Fails when a leaf library includes a higher area, or an engine file includes Qt or the editor.
set -uo pipefail
cd "$(dirname "$0")/.."

fail=0
report() { echo "check-layers: $1"; fail=1; }

# allowed include prefixes for each leaf library
check_leaf() {
  local dir=$1; shift
  local allowed="$*"
  while IFS= read -r line; do
    file=${line%%:*}
    inc=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"${line#*:}")
    area=${inc%%/*}
    [ "$area" = "$inc" ] && continue            # same-folder include
    case " $allowed " in *" $area "*) ;; *) report "$file includes \"$inc\" ($dir may not)";; esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "src/$dir" --include='*.h' --include='*.cpp' 2>/dev/null | sed -E 's/^([^:]+):[0-9]+:/\1:/')
}
check_leaf platform platform generated
check_leaf core core platform
check_leaf ember ember core platform

# The engine never includes Qt or the editor.
while IFS= read -r f; do
  case "$f" in src/ui/*|src/app/editor/*) continue;; esac
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]|qt)' "$f" >/dev/null; then
    report "$f includes Qt"
  fi
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(ui|app/editor)/' "$f" >/dev/null; then
    report "$f includes the editor"
  fi
done < <(find src -name '*.h' -o -name '*.cpp' | sort)

# The editor runs moc on headers only (unity batches hide the sources from AUTOMOC): Q_OBJECT
# belongs in a header.
while IFS= read -r f; do
  report "$f declares Q_OBJECT in a source file (put the class in a header)"
done < <(grep -rlE '^[[:space:]]*Q_OBJECT' src --include='*.cpp' | sort)

[ $fail -eq 0 ] && echo "check-layers: ok"
exit $fail

#!/usr/bin/env bash
# Fails when a leaf library includes a higher area, or an engine file includes Qt or the editor.
# One pass over the include and Q_OBJECT lines of the tree.
set -uo pipefail
cd "$(dirname "$0")/.."

grep -rnE '^[[:space:]]*(#[[:space:]]*include|Q_OBJECT)' src --include='*.h' --include='*.cpp' |
  LC_ALL=C sort -t: -k1,1 -k2,2n |
  awk '
BEGIN {
  # allowed include prefixes for each leaf library
  allowed["platform"] = " platform generated "
  allowed["core"] = " core platform "
  allowed["ember"] = " ember core platform "
  fail = 0
}
function report(text) { print "check-layers: " text; fail = 1 }
{
  at = index($0, ":"); file = substr($0, 1, at - 1); rest = substr($0, at + 1)
  text = substr(rest, index(rest, ":") + 1)
  split(file, part, "/"); library = part[2]

  # The editor runs moc on headers only (unity batches hide the sources from AUTOMOC): Q_OBJECT
  # belongs in a header.
  if (text ~ /^[[:space:]]*Q_OBJECT/) {
    if (file ~ /\.cpp$/ && !(file in mocked)) {
      mocked[file] = 1
      report(file " declares Q_OBJECT in a source file (put the class in a header)")
    }
    next
  }

  if ((library in allowed) && text ~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/) {
    inc = text; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
    slash = index(inc, "/")
    if (slash > 0) {  # a same-folder include has none
      area = substr(inc, 1, slash - 1)
      if (index(allowed[library], " " area " ") == 0)
        report(file " includes \"" inc "\" (" library " may not)")
    }
  }

  # The engine never includes Qt or the editor.
  if (file !~ /^src\/(ui|app\/editor)\//) {
    if (text ~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]|qt)/ && !(file in qt)) {
      qt[file] = 1
      report(file " includes Qt")
    }
    if (text ~ /^[[:space:]]*#[[:space:]]*include[[:space:]]*"(ui|app\/editor)\// && !(file in editor)) {
      editor[file] = 1
      report(file " includes the editor")
    }
  }
}
END {
  if (!fail) print "check-layers: ok"
  exit fail
}'

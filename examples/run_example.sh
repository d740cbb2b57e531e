#!/usr/bin/env bash
# Runs one example in an empty directory and compares its standard output
# with the expected text. An example that needs more (a server, say) has a
# NAME.sh beside it that this script runs instead, with the same arguments.
#   run_example.sh EXPECTED PROGRAM DATA-DIR
set -euo pipefail
expected="$1" program="$2" data="$3"
here="$(cd "$(dirname "$0")" && pwd)"
name="$(basename "$expected" .expected)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
if [ -x "$here/$name.sh" ]; then
  "$here/$name.sh" "$program" "$data" > actual.txt
else
  "$program" "$data" > actual.txt
fi
diff -u "$expected" actual.txt

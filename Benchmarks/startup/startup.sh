#!/usr/bin/env bash
# `ovtool mime` as a whole process against a GMime program doing the same
# work (parse, decode every leaf, print the headers), CPU seconds (user +
# sys, /usr/bin/time), best of RUNS: start-up on a three-line mail, and, with
# CORPUS set (python3 ../shared/bench/gen_corpus.py DIR), the shared mail
# workloads, 2000 small files included.
#   [CORPUS=DIR] Benchmarks/startup/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'From: a@example.org\nSubject: hello\n\nbody\n' > "$work/small.eml"
cc -O2 -o "$work/gmime_outline" "$here/gmime_outline.c" $(pkg-config --cflags --libs gmime-3.0)
best() {
  local b=999 t
  for ((i = 0; i < runs; i++)); do
    t=$( { /usr/bin/time -f '%U %S' "$@" > /dev/null; } 2>&1 | tail -1 | awk '{printf "%.4f", $1 + $2}')
    b=$(awk -v a="$b" -v c="$t" 'BEGIN {print (c < a) ? c : a}')
  done
  echo "$b"
}
row() {
  local name=$1
  shift
  local ours peer
  ours=$(best "$build/Tools/ovtool/ovtool" mime "$@")
  peer=$(best "$work/gmime_outline" "$@")
  awk -v n="$name" -v a="$ours" -v b="$peer" 'BEGIN {printf "%-16s ovtool %.4f s  GMime %.4f s  ratio %s\n", n, a, b, (b > 0) ? sprintf("%.2f", a / b) : "n/a"}'
}
row start-up "$work/small.eml"
if [ -n "${CORPUS:-}" ]; then
  row mail_headers "$CORPUS/mail_headers.eml"
  row mail_attach "$CORPUS/mail_attach.eml"
  row mail_many "$CORPUS"/mail_many/*
fi

#!/usr/bin/env bash
# `ovtool mime` as a whole process against a GMime program doing the same
# work (parse, decode every leaf, print the headers): CPU time of the whole
# process (perf stat task-clock; without a usable perf, user + system from
# wait4 with microsecond resolution), the median of RUNS runs taken
# alternately ours / GMime's. Rows: start-up on a three-line mail and, with
# CORPUS set (python3 ../shared/bench/gen_corpus.py DIR), the shared mail
# workloads, 2000 small files included. BASELINE=PATH adds a column for
# another ovtool binary (before / after in the same sitting).
#   [CORPUS=DIR] [BASELINE=OVTOOL] Benchmarks/startup/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-20}
ovtool=$build/Tools/ovtool/ovtool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'From: a@example.org\nSubject: hello\n\nbody\n' > "$work/small.eml"
cc -O2 -o "$work/gmime_outline" "$here/gmime_outline.c" $(pkg-config --cflags --libs gmime-3.0)
cc -O2 -o "$work/cputime" "$here/cputime.c"

# One run of the command: its CPU time in milliseconds.
if command -v perf > /dev/null && perf stat -x, -e task-clock -- true > /dev/null 2>&1; then
  clock="perf stat task-clock"
  cpu() {
    perf stat -x, -e task-clock -o "$work/perf" -- "$@" > /dev/null 2>&1 || true
    awk -F, '/task-clock/ {printf "%.3f\n", $1; exit}' "$work/perf"
  }
else
  clock="wait4 user + system"
  cpu() { "$work/cputime" "$@" 2> /dev/null | awk '{printf "%.3f\n", $1 / 1000}'; }
fi

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

row() {
  local name=$1
  shift
  : > "$work/ours"
  : > "$work/peer"
  : > "$work/base"
  for ((i = 0; i < runs; i++)); do
    cpu "$ovtool" mime "$@" >> "$work/ours"
    cpu "$work/gmime_outline" "$@" >> "$work/peer"
    if [ -n "${BASELINE:-}" ]; then cpu "$BASELINE" mime "$@" >> "$work/base"; fi
  done
  local ours peer base=""
  ours=$(median < "$work/ours")
  peer=$(median < "$work/peer")
  [ -n "${BASELINE:-}" ] && base=$(median < "$work/base")
  awk -v n="$name" -v a="$ours" -v b="$peer" -v c="$base" 'BEGIN {
    printf "%-13s ovtool %9.3f ms  GMime %9.3f ms  ratio %5.2f", n, a, b, a / b
    if (c != "") printf "   baseline %9.3f ms  ratio %5.2f", c, c / b
    printf "\n"
  }'
}

echo "CPU time of the whole process, median of $runs runs ($clock)"
row start-up "$work/small.eml"
if [ -n "${CORPUS:-}" ]; then
  row mail_headers "$CORPUS/mail_headers.eml"
  row mail_attach "$CORPUS/mail_attach.eml"
  row mail_many "$CORPUS"/mail_many/*
fi

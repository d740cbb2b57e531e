#!/usr/bin/env bash
# One sitting: the benchmark programs that face a peer (built in Release in
# BENCH-BUILD-DIR, tests left out) and the peer drivers, then the charts,
# results.json and the table in docs/bench, and the README's bench section.
#   bench_report.sh BENCH-BUILD-DIR
# Environment: OV_BENCH_PEERS (the peers' directory, default ../shared/bench),
# OV_BENCH_PROGRAMS (the programs to run), BENCH_SAMPLES (peer samples, default 5).
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
programs=(${OV_BENCH_PROGRAMS:-bench_mime_parse bench_mime_codecs bench_xml_parse bench_xmlrpc bench_encodings})
cmake -S "$src" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BENCHMARKS=ON -DOV_TESTS=OFF >/dev/null
cmake --build "$1" -j "${JOBS:-$(nproc)}" --target "${programs[@]}"
bdir="$(cd "$1" && pwd)"
peers="${OV_BENCH_PEERS:-$src/../shared/bench}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The corpus the benchmarks generate for themselves when present (same bytes everywhere).
[ -z "${OV_BENCH_CORPUS:-}" ] && [ -f /tmp/ovbench-corpus/MANIFEST ] && OV_BENCH_CORPUS=/tmp/ovbench-corpus
export OV_BENCH_CORPUS="${OV_BENCH_CORPUS:-$work/corpus}"
if [ ! -f "$OV_BENCH_CORPUS/MANIFEST" ]; then
  mkdir -p "$OV_BENCH_CORPUS"
  python3 "$peers/gen_corpus.py" "$OV_BENCH_CORPUS" >/dev/null
fi
stamp="$(date -u +%Y-%m-%d\ %H:%M\ UTC)"
machine="$(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo)"
machine="$machine, load average $(cut -d' ' -f1 /proc/loadavg) at the start"
ours=()
for p in "${programs[@]}"; do
  b="$bdir/Benchmarks/$p"
  [ -x "$b" ] || continue
  echo "== $(basename "$b")" >&2
  "$b" --benchmark_format=console --benchmark_out_format=json \
       --benchmark_out="$work/$(basename "$b").json" --benchmark_repetitions=3 \
       --benchmark_report_aggregates_only=true >&2 || echo "FAILED: $b" >&2
  [ -s "$work/$(basename "$b").json" ] && ours+=("$work/$(basename "$b").json")
done
peertsv="$work/peers.tsv"
if [ -x "$peers/run_peers.sh" ]; then
  PEERS_BIN="${PEERS_BIN:-/tmp/ovpeers-bin}" CORPUS="$OV_BENCH_CORPUS" BENCH_SAMPLES="${BENCH_SAMPLES:-5}" "$peers/run_peers.sh" "$peertsv" >&2 || true
else
  echo "no peer drivers at $peers (set OV_BENCH_PEERS)" >&2
fi
# Debian's interpreter carries python3-matplotlib (a python3 first on PATH may not).
"${OV_CHART_PYTHON:-/usr/bin/python3}" "$src/docs/tools/bench_report.py" --out "$src/docs/bench" --peers "$peertsv" \
  --date "$stamp" --machine "$machine" --readme "$src/README.md" "${ours[@]}"

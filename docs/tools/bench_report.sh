#!/usr/bin/env bash
# One sitting: our benchmarks (already built in $1) and the peer drivers,
# then the charts, results.json and the table in docs/bench.
#   bench_report.sh BENCH-BUILD-DIR
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
bdir="$(cd "$1" && pwd)"
peers="${OV_BENCH_PEERS:-$src/../shared/bench}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export OV_BENCH_CORPUS="${OV_BENCH_CORPUS:-$work/corpus}"
if [ ! -f "$OV_BENCH_CORPUS/MANIFEST" ]; then
  mkdir -p "$OV_BENCH_CORPUS"
  python3 "$peers/gen_corpus.py" "$OV_BENCH_CORPUS" >/dev/null
fi
stamp="$(date -u +%Y-%m-%d\ %H:%M\ UTC)"
machine="$(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo)"
ours=()
for b in "$bdir"/Benchmarks/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")" >&2
  "$b" --benchmark_format=console --benchmark_out_format=json \
       --benchmark_out="$work/$(basename "$b").json" --benchmark_repetitions=3 \
       --benchmark_report_aggregates_only=true >&2 || echo "FAILED: $b" >&2
  [ -s "$work/$(basename "$b").json" ] && ours+=("$work/$(basename "$b").json")
done
peertsv="$work/peers.tsv"
if [ -x "$peers/run_peers.sh" ]; then
  CORPUS="$OV_BENCH_CORPUS" BENCH_SAMPLES="${BENCH_SAMPLES:-5}" "$peers/run_peers.sh" "$peertsv" >&2 || true
else
  echo "no peer drivers at $peers (set OV_BENCH_PEERS)" >&2
fi
python3 "$src/docs/tools/bench_report.py" --out "$src/docs/bench" --peers "$peertsv" \
  --date "$stamp" --machine "$machine" "${ours[@]}"

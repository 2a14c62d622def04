#!/usr/bin/env bash
# Store throughput side by side with the reference tools, in one run:
#   Sha256OfFile            vs  openssl dgst -sha256
#   signature (MakeSignature) vs rdiff signature, same block length (2048),
#                              strong-sum length (8) and format (MD4, rollsum)
#   delta (MakeDelta)       vs  rdiff delta
#   then 10,000 AddFileState and GetFileState on one state database
# on a 100 MiB random file and a copy with 1% of its bytes changed (100 runs
# spread over the file). Files are read from the page cache on both sides.
# Each figure is the median of 5 runs. The tools' figures include their
# process start-up; the last column corrects for it (start-up measured on an
# empty file).
#
# Usage: bench/run-store-bench.sh [build folder]     (default: ./build)
set -euo pipefail

build=${1:-build}
sha_bench=$build/bench/bench_Sha256Bench
delta_bench=$build/bench/bench_DeltaBench
for f in "$sha_bench" "$delta_bench"; do
  [[ -x $f ]] || { echo "missing $f: build the project first (cmake --build $build)" >&2; exit 1; }
done
for tool in openssl rdiff dd awk; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

runs=5
size=$((100 * 1024 * 1024))
work=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-store-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c "$size" /dev/urandom >"$work/basis"
cp "$work/basis" "$work/new"
run=$((size / 100 / 100))
for i in $(seq 0 99); do
  dd if=/dev/urandom of="$work/new" bs="$run" count=1 seek=$((i * size / 100 + size / 200)) \
     oflag=seek_bytes conv=notrunc status=none
done
: >"$work/empty"
cat "$work/basis" "$work/new" >/dev/null

# Median wall time in seconds of `runs` runs of a command.
median_seconds() {
  local times=() t0 t1
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    times+=("$(( t1 - t0 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.6f", a[int((NR+1)/2)]/1e9}'
}

mib() { awk -v s="$size" -v t="$1" 'BEGIN {printf "%.1f", s / 1048576 / t}'; }

# Median bytes per second of one Google Benchmark, in MiB/s.
ours() {
  local binary=$1 name=$2
  TAVLO_BENCH_FILE="$work/basis" TAVLO_BENCH_NEW="$work/new" "$binary" \
    --benchmark_filter="^${name}/" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null |
    awk -F, -v want="${name}/real_time_median" '
      NR == 1 { for (i = 1; i <= NF; i++) if ($i == "bytes_per_second") col = i; next }
      { gsub(/"/, "", $1) } $1 == want { printf "%.1f", $col / 1048576 }'
}

row() {  # label, ours MiB/s, tool seconds, tool start-up seconds
  local tool net
  tool=$(mib "$3")
  net=$(awk -v t="$3" -v s="$4" 'BEGIN {print (t - s > 0) ? t - s : t}')
  net=$(mib "$net")
  awk -v l="$1" -v o="$2" -v t="$tool" -v n="$net" \
    'BEGIN {printf "%-34s %9.1f %9.1f %9.2f   %9.1f %9.2f\n", l, o, t, o / t, n, o / n}'
}

rdiff_sig=(rdiff -f -b 2048 -S 8 -H md4 -R rollsum signature)

sha_ours=$(ours "$sha_bench" BM_Sha256OfFile)
sha_tool=$(median_seconds openssl dgst -sha256 "$work/basis")
sha_start=$(median_seconds openssl dgst -sha256 "$work/empty")

sig_ours=$(ours "$delta_bench" BM_Signature)
sig_tool=$(median_seconds "${rdiff_sig[@]}" "$work/basis" "$work/rdiff.sig")
sig_start=$(median_seconds "${rdiff_sig[@]}" "$work/empty" "$work/empty.sig")

delta_ours=$(ours "$delta_bench" BM_Delta)
delta_tool=$(median_seconds rdiff -f delta "$work/rdiff.sig" "$work/new" "$work/rdiff.delta")
delta_start=$(median_seconds rdiff -f delta "$work/empty.sig" "$work/empty" "$work/empty.delta")

echo "store benchmarks: 100 MiB random file, copy with 1% changed; MiB/s, median of $runs runs"
printf '%-34s %9s %9s %9s   %9s %9s\n' "operation" "ours" "tool" "ratio" "tool-net" "ratio-net"
row "Sha256OfFile / openssl dgst" "$sha_ours" "$sha_tool" "$sha_start"
row "signature / rdiff signature" "$sig_ours" "$sig_tool" "$sig_start"
row "delta / rdiff delta" "$delta_ours" "$delta_tool" "$delta_start"
echo "(tool-net: the tool's time less its start-up on an empty file)"

# The state database's row statements, in the same run.
state_bench=$build/bench/bench_StateStoreBench
if [[ -x $state_bench ]]; then
  echo
  echo "state database: 10,000 AddFileState, then 10,000 GetFileState on one database"
  "$state_bench" --benchmark_format=console 2>/dev/null | awk '/^BM_/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^rows_per_second=/) { sub(/rows_per_second=/, "", $i); r = $i }
    sub(/\/iterations.*/, "", $1); printf "%-34s %12s rows/s\n", $1, r }'
fi

#!/usr/bin/env bash
# HTTP client transfer throughput side by side with curl: a 1 GiB file
# (TAVLO_BENCH_BYTES to change it) uploaded to and downloaded from the
# loopback test server by HttpClient and by curl, same server, same bytes,
# same request headers (chunked request bodies on both sides). Each figure is
# the best of the repetitions; the client's peak resident set is measured
# with the test server in a separate process.
#
# Usage: bench/run-transfer-bench.sh [build folder] [repetitions]   (default: ./build 3)
set -euo pipefail

build=${1:-build}
reps=${2:-3}
bench=$build/bench/bench_TransferBench
[[ -x $bench ]] || { echo "missing $bench: build the project first (cmake --build $build)" >&2; exit 1; }
command -v curl >/dev/null || { echo "missing tool: curl (scripts/install-deps)" >&2; exit 1; }

exec "$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true

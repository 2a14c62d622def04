#!/usr/bin/env bash
# Kept connections, side by side in one run: bench_KeptConnectionBench of
# this build and of an earlier build (one connection per request), plain and
# over TLS. Prints each program's figures and the table of
#   digest requests per second: ours, curl on one kept connection, ratio;
#   the backup plan over $TAVLO_BENCH_FILES files: earlier, ours, speed-up.
#
# Usage: bench/run-kept-connection-bench.sh [build folder] [earlier build folder]
#   (default: ./build and ./build/old-src/build)
# The earlier build: the same benchmark source built against the earlier
# sources, e.g.
#   git archive <commit> | tar -x -C build/old-src
#   cp bench/KeptConnectionBench.cpp bench/CMakeLists.txt build/old-src/bench/
#   cmake -S build/old-src -B build/old-src/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#     -DTAVLO_BUILD_FUZZ=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
#   cmake --build build/old-src/build --target bench_KeptConnectionBench
set -euo pipefail

build=${1:-build}
old=${2:-build/old-src/build}
new_bench=$build/bench/bench_KeptConnectionBench
old_bench=$old/bench/bench_KeptConnectionBench
for b in "$new_bench" "$old_bench"; do
    [[ -x $b ]] || { echo "missing $b: build it first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "missing tool: curl (scripts/install-deps)" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for mode in 0 1; do
    echo "== earlier build, TAVLO_BENCH_HTTPS=$mode" >&2
    TAVLO_BENCH_HTTPS=$mode "$old_bench" | sed 's/^/old /' | tee -a "$out" >&2
    echo "== this build, TAVLO_BENCH_HTTPS=$mode" >&2
    TAVLO_BENCH_HTTPS=$mode "$new_bench" | sed 's/^/new /' | tee -a "$out" >&2
done

awk '
{ rate[$1 " " $2 " " $3] = $6; secs[$1 " " $2 " " $3] = $5; count[$2 " " $3] = $4 }
END {
    printf "\n%-6s %-28s %12s %12s %8s\n", "mode", "digest requests (per second)", "ours", "curl", "ratio"
    for (m = 0; m < 2; m++) {
        mode = m ? "https" : "http"
        printf "%-6s %-28s %12.0f %12.0f %8.2f\n", mode, "kept connections (this build)", rate["new " mode " digests"], rate["new " mode " curl"], rate["new " mode " digests"] / rate["new " mode " curl"]
        printf "%-6s %-28s %12.0f %12.0f %8.2f\n", mode, "one per request (earlier)", rate["old " mode " digests"], rate["old " mode " curl"], rate["old " mode " digests"] / rate["old " mode " curl"]
    }
    printf "\n%-6s %-30s %12s %12s %8s\n", "mode", "backup plan (seconds)", "earlier", "ours", "speed-up"
    for (m = 0; m < 2; m++) {
        mode = m ? "https" : "http"
        printf "%-6s %-30s %12.2f %12.2f %8.2f\n", mode, count[mode " plan"] " files, none changed", secs["old " mode " plan"], secs["new " mode " plan"], secs["old " mode " plan"] / secs["new " mode " plan"]
    }
}' "$out"

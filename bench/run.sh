#!/usr/bin/env bash
# Builds the benchmarks (build-bench, -DPELKO_BUILD_BENCH=ON) and runs every bench_* binary.
# Each prints its figures beside OpenSSH's own clients measured in the same run.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_BENCH=ON -DPELKO_BUILD_APP=OFF >/dev/null
targets=$(cd "$ROOT/bench" && ls bench_*.cpp 2>/dev/null | sed 's/\.cpp$//')
[ -n "$targets" ] || { echo "no benchmarks"; exit 0; }
# shellcheck disable=SC2086
cmake --build "$BUILD" --target $targets
rc=0
for t in $targets; do
  echo "== $t"
  "$BUILD/bench/$t" || rc=1
done
exit $rc

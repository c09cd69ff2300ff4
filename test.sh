#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite:
# the C++ suites (plain and under ASan+UBSan), a short libFuzzer run of every fuzz target
# (clang), the page's unit tests and browser tests, and the window's smoke tests under Xvfb.
# The last line is "N passed, N failed[, N skipped]".
set -uo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=$(nproc)
# Test runs at once: the suites wait on servers, timers and the window about half of the
# time, so a small machine runs four at once rather than leave a core idle.
TEST_JOBS=$(( JOBS < 4 ? 4 : JOBS ))
LOGDIR="$ROOT/build/test-logs"

scripts/install-deps || { echo "install-deps failed"; echo "0 passed, 1 failed"; exit 1; }
mkdir -p "$LOGDIR"

PASSED=0; FAILED=0; SKIPPED=0
stage_result() {  # name passed failed skipped
  echo "[test.sh] $1: $2 passed, $3 failed, $4 skipped"
  PASSED=$((PASSED + $2)); FAILED=$((FAILED + $3)); SKIPPED=$((SKIPPED + $4))
}
finish() {
  if [ "$SKIPPED" -gt 0 ]; then
    echo "$PASSED passed, $FAILED failed, $SKIPPED skipped"
  else
    echo "$PASSED passed, $FAILED failed"
  fi
  [ "$FAILED" -eq 0 ]
  exit $?
}

# The page first: the window embeds ui/dist at build time.
if [ -f ui/package.json ]; then
  scripts/build-ui || { stage_result "page build" 0 1 0; finish; }
fi

run_ctest() {  # stage-name build-dir "expected labels" [ctest args...]
  local name=$1 dir=$2 expected=$3; shift 3
  local log="$LOGDIR/$name.log"
  ctest --test-dir "$dir" -j"$TEST_JOBS" --output-on-failure --timeout 600 "$@" >"$log" 2>&1
  local line total failed skipped label missing=0
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    tail -n 40 "$log"; stage_result "$name" 0 1 0; return
  fi
  # A suite that ran no test is a failure, not a pass: every expected label must appear
  # in the summary with at least one test.
  for label in $expected; do
    if ! grep -qE "^$label +=.*\(([1-9][0-9]*) tests?\)" "$log"; then
      echo "[test.sh] $name: the suite \"$label\" ran no test"; missing=$((missing + 1))
    fi
  done
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  skipped=$(grep -c '(Skipped)' "$log" || true)
  if [ "$failed" -gt 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$log"
    # the output of each failed test, for the CI log
    grep -E '^\s*[0-9]+ - .*\(Failed|Timeout|SEGFAULT|Subprocess aborted|Exception\)' "$log" >/dev/null && \
      awk '/\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|SEGFAULT/{p=1} p{print} /^ *[0-9]+\/[0-9]+ Test/{if(!/Failed|Timeout|Exception|SEGFAULT/)p=0}' "$log" | tail -n 300
  fi
  stage_result "$name" $((total - failed - skipped)) $((failed + missing)) "$skipped"
}

SUITES="util platform store transfer engine xfer sftp update commands fuzz layers"

# C++: plain build with everything.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$LOGDIR/cmake.log" 2>&1 \
  && cmake --build build -j"$JOBS" >"$LOGDIR/build.log" 2>&1
if [ $? -ne 0 ]; then
  tail -n 60 "$LOGDIR/cmake.log" "$LOGDIR/build.log"; stage_result "build" 0 1 0; finish
fi
run_ctest "c++" build "$SUITES app"

# C++ again under AddressSanitizer + UndefinedBehaviorSanitizer (no window). -O1 and line
# tables only, as the sanitizers' own guides advise: reports keep their file and line, and
# the build and the suites take about half the time they took unoptimised with full debug
# information (2 cores: build 19 -> 10 min, suites 16 -> 6 min).
SANITIZER_FLAGS="-O1 -g1"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELKO_SANITIZE=ON -DPELKO_BUILD_APP=OFF \
  -DCMAKE_C_FLAGS_DEBUG="$SANITIZER_FLAGS" -DCMAKE_CXX_FLAGS_DEBUG="$SANITIZER_FLAGS" \
  >"$LOGDIR/cmake-asan.log" 2>&1 && cmake --build build-asan -j"$JOBS" >"$LOGDIR/build-asan.log" 2>&1
if [ $? -ne 0 ]; then
  tail -n 60 "$LOGDIR/build-asan.log"; stage_result "build (asan)" 0 1 0
else
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "c++ asan" build-asan "$SUITES" -LE 'app|slow'
fi

# Fuzzing under clang: every target in tests/fuzz for PELKO_FUZZ_SECONDS (20 s) each, all at
# once, over instrumented libraries with ASan + UBSan; one test per target, a crash fails it.
# The seed replays above stay the regression check; this finds what the seeds do not reach.
# Built at -O1 with line tables (the fuzzer's usual setting): 17 -> 5 min on 2 cores.
# The same build checks the lock rules of src/: its libraries compile under clang's
# thread-safety analysis with warnings as errors (PELKO_CHECK_LOCKS), which a separate
# syntax-only pass over the same files did in two more minutes on 2 cores.
FUZZ_FLAGS="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FUZZ_FLAGS" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FUZZ_FLAGS" \
  -DCMAKE_CXX_COMPILER=clang++ -DPELKO_BUILD_FUZZ=ON -DPELKO_SANITIZE=ON -DPELKO_BUILD_TESTS=OFF \
  -DPELKO_BUILD_APP=OFF -DPELKO_CHECK_LOCKS=ON >"$LOGDIR/cmake-fuzz.log" 2>&1 \
  && cmake --build build-fuzz -j"$JOBS" --target fuzz-targets >"$LOGDIR/build-fuzz.log" 2>&1
if [ $? -ne 0 ]; then
  tail -n 60 "$LOGDIR/cmake-fuzz.log" "$LOGDIR/build-fuzz.log"
  # a library of src/ that does not compile under the check fails the lock rules' stage
  if grep -qE "^$ROOT/src/[^:]+:[0-9]+:[0-9]+: error:" "$LOGDIR/build-fuzz.log"; then
    stage_result "thread safety" 0 1 0
  else
    stage_result "build (fuzz)" 0 1 0
  fi
else
  stage_result "thread safety" 1 0 0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "fuzz (clang)" build-fuzz "fuzz-run" -L fuzz-run -j 8
fi

# The page: unit tests and browser tests against pelko-cmdhost.
if [ -x scripts/test-ui ] && [ -f ui/package.json ]; then
  log="$LOGDIR/ui.log"
  scripts/test-ui >"$log" 2>&1; rc=$?
  counts=$(grep -E '^[A-Za-z-]*:? ?[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
  if [ -z "$counts" ]; then
    tail -n 60 "$log"; stage_result "page" 0 1 0
  else
    p=$(grep -oE '[0-9]+ passed' <<<"$counts" | grep -oE '[0-9]+')
    f=$(grep -oE '[0-9]+ failed' <<<"$counts" | grep -oE '[0-9]+')
    s=$(grep -oE '[0-9]+ skipped' <<<"$counts" | grep -oE '[0-9]+' || echo 0)
    [ "$f" -gt 0 ] || [ $rc -ne 0 ] && tail -n 120 "$log"
    [ $rc -ne 0 ] && [ "$f" -eq 0 ] && f=1
    [ "$p" -eq 0 ] && { echo "[test.sh] page: no test ran"; f=$((f + 1)); }
    stage_result "page" "$p" "$f" "${s:-0}"
  fi
fi

finish

#!/usr/bin/env bash
# The cost of entered lines waiting for the shell while output floods (the page's command
# recording): ui/src/completion/recordingFlood.bench.ts on the terminal widget in Node,
# A B B A, no line waiting against 16, in a shell with bracketed paste and in one without (rows
# opening like its prompt among the floods). Aim: at most 1.1x. PELKO_BENCH_ROUNDS sets the rounds.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT/ui"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
date -u '+%Y-%m-%d %H:%M:%S UTC'
uptime
exec npx vitest bench --run src/completion/recordingFlood.bench.ts

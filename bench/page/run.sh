#!/usr/bin/env bash
# The page benchmark: a terminal tab flooded by `cat` of 100 MiB through the real back end and
# a real sshd, beside the same terminal widget fed the same bytes directly; keystroke echo in
# a second tab during the flood; the page's memory after it. Prints the figures.
# Needs ui/dist (scripts/build-ui), e2e/node_modules and pelko-cmdhost (PELKO_CMDHOST, default
# build/pelko-cmdhost). PELKO_BENCH_MIB changes the size of the flood.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
export PELKO_CMDHOST="${PELKO_CMDHOST:-$ROOT/build/pelko-cmdhost}"
[ -x "$PELKO_CMDHOST" ] || { echo "page bench: pelko-cmdhost not found at $PELKO_CMDHOST"; exit 1; }
[ -f "$ROOT/ui/dist/index.html" ] || "$ROOT/scripts/build-ui"
cd "$ROOT/e2e"
if [ ! -d node_modules ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
exec npx playwright test -c "$ROOT/bench/page/playwright.config.ts"

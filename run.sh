#!/usr/bin/env bash
# Installs what is missing, builds the page and the program, and starts Marnet · Pelko.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
if [ -f ui/package.json ]; then scripts/build-ui; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target pelko
exec ./build/src/app/pelko

#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds the tollgate program
# and runs its demo: a sample mailbox screened end to end in a temporary
# folder. Safe to run again: each step does only what is not done yet.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}

tools/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target tollgate -j "$(nproc)"
exec "$build/src/cli/tollgate" demo

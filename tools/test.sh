#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), configures, builds and runs
# every test. With --sanitize the same tests run in a second build with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build=build
if [[ "${1:-}" == "--sanitize" ]]; then
  sanitize=ON
  build=build-asan
fi
build=${BUILD_DIR:-$build}

tools/install-deps.sh

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DTOLLGATE_SANITIZE="$sanitize" -DTOLLGATE_BENCH="$([[ $sanitize == ON ]] && echo OFF || echo ON)" \
  -DTOLLGATE_CRASH_POINTS="$([[ $sanitize == ON ]] && echo OFF || echo ON)"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz/ (the
# whole program instrumented, with AddressSanitizer and UBSan) and runs each.
#
#   tools/fuzz.sh                      every target for 30 s: what CI runs
#   tools/fuzz.sh -t 3600 text hive    those targets for an hour each
#
# Inputs found along the way gather in build-fuzz/corpus/<target>/ (seeded
# from tests/fuzz/corpus/<target>/), so a longer run goes on where the last
# stopped. A crash, a leak, undefined behaviour, an input slower than 10 s
# or a broken property stops the target, leaves the input in
# build-fuzz/findings/<target>/, and makes the script exit non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
while getopts t: option; do
  case $option in
    t) seconds=$OPTARG ;;
    *) echo "usage: tools/fuzz.sh [-t SECONDS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
((${#targets[@]})) || targets=(hive filter address message outgoing text digest reply control imap)
build=${FUZZ_BUILD_DIR:-build-fuzz}

tools/install-deps.sh

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLLGATE_FUZZ=ON -DTOLLGATE_BENCH=OFF "${launcher[@]}"
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

failed=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  seeds=(tests/fuzz/corpus/"$target")
  [[ $target == message ]] && seeds+=(tests/fixtures/mail)
  echo "fuzzing $target for $seconds s"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "${seeds[@]}" 2>"$build/fuzz-$target.log"; then
    tail -n 60 "$build/fuzz-$target.log" >&2
    failed+=("$target")
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$build/fuzz-$target.log" || true
done

if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi

#!/usr/bin/env bash
# Pictures of the desktop program for the documentation: builds it, makes
# the demo's sample mailbox (`tollgate demo`) and photographs the window and
# every dialog on it under Xvfb, into docs/screenshots/*.png.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
out=${1:-docs/screenshots}

tools/install-deps.sh
[[ -f "$build/build.ninja" ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target tollgate desktop_screenshots

# The demo's last line names its Maildir and settings:
# "Look around: tollgate --maildir DIR list Quarantined (settings: FILE)"
last=$("$build/src/cli/tollgate" demo | tail -n 1)
maildir=$(sed -n 's/.*--maildir \(.*\) list Quarantined.*/\1/p' <<<"$last")
hive=$(sed -n 's/.*(settings: \(.*\))$/\1/p' <<<"$last")
if [[ -z $maildir || -z $hive ]]; then
  echo "cannot find the demo mailbox in: $last" >&2
  exit 1
fi

mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/desktop/desktop_screenshots" --maildir "$maildir" --hive "$hive" --out "$out"
rm -rf "$(dirname "$maildir")"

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

# Three strangers write: the window's start-up holds their mail in
# Quarantined, so the pictures show mail waiting.
n=0
for sender in "Erin Quill <erin@quill.org>|Lunch next week?" "Frank Moss <frank@moss.net>|Invoice 2291" \
              "Grace Hill <grace@hill.io>|Photos from the trip"; do
  n=$((n + 1))
  name="1765540000.shot$n"
  printf 'From: %s\r\nTo: Ann Demo <ann@demo.org>\r\nSubject: %s\r\nDate: Sat, 12 Dec 2026 10:0%d:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello Ann,\r\n\r\nit was good to meet you at the fair. Talk soon!\r\n' \
    "${sender%%|*}" "${sender#*|}" "$n" >"$maildir/tmp/$name"
  mv "$maildir/tmp/$name" "$maildir/new/$name"
done

mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/desktop/desktop_screenshots" --maildir "$maildir" --hive "$hive" --out "$out"
rm -rf "$(dirname "$maildir")"

#!/bin/sh
# How `tollgate run --once` grows with the mailbox: the screening
# benchmarks' mix at 1k, 4k, 16k and 64k unread messages (or the counts
# given), each screened in a fresh home, timed whole with its peak memory.
# Goal: time linear in the count, and at most 1 KB of memory per message
# (the growth of the peak from the row before, over the messages added).
# 64k messages take minutes and about 300 MB of disk.
#
#   BUILD=build bench/growth.sh [COUNT...]
set -eu
. "$(dirname "$0")/mailbox_runs.sh"
[ $# -gt 0 ] || set -- 1000 4000 16000 64000

work=$(mktemp -d "${TMPDIR:-/tmp}/tollgate-growth-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf "%9s %9s %11s %13s %9s %12s\n" messages seconds messages/s "us/message" "peak MB" "KB/message+"
previous_count=0
previous_kb=0
for count in "$@"; do
  rm -rf "$work/run"
  make_mailbox "$work/run/source" "$count" "$work/run/lists"
  tollgate_home "$work/run/tollgate" "$work/run/lists" "$work/run/source"
  timed_run "$work/time" env $TG_ENV "$TOLLGATE" run --once --yes
  read seconds kb < "$work/time"
  awk -v n="$count" -v s="$seconds" -v kb="$kb" -v pn="$previous_count" -v pkb="$previous_kb" 'BEGIN {
    growth = pn > 0 ? sprintf("%.2f", (kb - pkb) / (n - pn)) : "-"
    printf "%9d %9.2f %11.0f %13.0f %9.1f %12s\n", n, s, n / s, s * 1e6 / n, kb / 1024, growth
  }'
  previous_count=$count
  previous_kb=$kb
done

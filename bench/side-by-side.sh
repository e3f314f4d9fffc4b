#!/bin/sh
# Tollgate beside a procmail recipe that makes the same decisions, on copies
# of one generated Maildir (the screening benchmarks' mix, 3,000 messages by
# default): approved senders and domains stay in the Inbox, senders with a
# banned word in their address are deleted, strangers go to Quarantined.
# procmail is run once per message, as a delivery agent runs it; `tollgate
# run --once` once over the whole Inbox. Each side is timed whole, program
# starts included. The script first checks that both put every message in
# the same place, then prints both rates and the ratio.
#
#   BUILD=build bench/side-by-side.sh [MESSAGES]
set -eu
count=${1:-3000}
. "$(dirname "$0")/mailbox_runs.sh"
command -v procmail >/dev/null || { echo "missing procmail: tools/install-deps.sh installs it" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tollgate-side-by-side-XXXXXX")
trap 'rm -rf "$work"' EXIT
make_mailbox "$work/source" "$count" "$work/lists"

# procmail: the lists as files, grep as the lookup.
pm=$work/procmail/Maildir
for folder in "" .Quarantined .Trash; do mkdir -p "$pm/$folder/new" "$pm/$folder/cur" "$pm/$folder/tmp"; done
cat > "$work/procmailrc" <<RC
SHELL=/bin/sh
MAILDIR=$pm
LOGFILE=/dev/null
SENDER=\`formail -zxFrom: | sed -e 's/.*<//' -e 's/>.*//'\`
DOMAIN=\`echo "\$SENDER" | sed -e 's/.*@/@/'\`

:0
* ? grep -qixF -e "\$SENDER" -e "\$DOMAIN" $work/lists/approved.txt
$pm/

:0
* ? echo "\$SENDER" | grep -qiF -f $work/lists/banned-address-words.txt
$pm/.Trash/

:0
$pm/.Quarantined/
RC
timed_run "$work/procmail.time" \
  sh -c 'for message in "$1"/new/*; do procmail -m "$2" < "$message" || exit 1; done' sh "$work/source" "$work/procmailrc"

tollgate_home "$work/tollgate" "$work/lists" "$work/source"
timed_run "$work/tollgate.time" env $TG_ENV "$TOLLGATE" run --once --yes

# The same decisions: each folder holds the same messages on both sides.
for folder in "" .Quarantined .Trash; do
  message_ids "$pm/$folder" > "$work/procmail.ids"
  message_ids "$TG_MAILDIR/$folder" > "$work/tollgate.ids"
  if ! cmp -s "$work/procmail.ids" "$work/tollgate.ids"; then
    echo "the decisions differ in folder '${folder:-Inbox}':" >&2
    diff "$work/procmail.ids" "$work/tollgate.ids" | head -5 >&2
    exit 1
  fi
  echo "${folder:-Inbox}: $(wc -l < "$work/tollgate.ids") messages on both sides"
done

read pm_seconds pm_kb < "$work/procmail.time"
read tg_seconds tg_kb < "$work/tollgate.time"
awk -v n="$count" -v p="$pm_seconds" -v t="$tg_seconds" 'BEGIN {
  printf "procmail: %d messages in %.2f s, %.0f messages/s\n", n, p, n / p
  printf "tollgate: %d messages in %.2f s, %.0f messages/s\n", n, t, n / t
  printf "ratio over the whole run: %.0fx\n", p / t
}'

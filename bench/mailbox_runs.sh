# Shared by the benchmark scripts beside it (sourced, not run): a private
# home for `tollgate` with the screening benchmarks' mailbox and lists, and
# a timed run of a command.
#
#   . bench/mailbox_runs.sh
#   make_mailbox "$work/source" 3000 "$work/lists"
#   tollgate_home "$work/tg" "$work/lists" "$work/source"   # sets TG_ENV, TG_MAILDIR
#   timed_run "$work/tg.time" env $TG_ENV "$TOLLGATE" run --once --yes
#   read seconds peak_kb < "$work/tg.time"

# BUILD names the build folder; TOLLGATE may name another program to measure.
: "${BUILD:=build}"
: "${TOLLGATE:=$BUILD/src/cli/tollgate}"
MAKE_MAILBOX=$BUILD/bench/bench_make_mailbox

for tool in "$TOLLGATE" "$MAKE_MAILBOX"; do
  [ -x "$tool" ] || { echo "missing $tool: build the targets tollgate and bench_make_mailbox" >&2; exit 2; }
done
for tool in sqlite3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: tools/install-deps.sh installs it" >&2; exit 2; }
done

# make_mailbox MAILDIR COUNT LISTDIR
make_mailbox() { "$MAKE_MAILBOX" "$1" "$2" "$3"; }

# tollgate_home DIR LISTDIR SOURCE_MAILDIR: installs tollgate in DIR (its own
# home, settings and database), approves and bans as the lists say, turns
# challenges off (nothing is sent) and puts a copy of the source mail in its
# Inbox. Sets TG_ENV (the environment a run needs) and TG_MAILDIR.
tollgate_home() {
  TG_MAILDIR=$1/Maildir
  TG_ENV="HOME=$1 XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data MAILDIR=$TG_MAILDIR"
  mkdir -p "$1"
  env $TG_ENV "$TOLLGATE" install >/dev/null
  for setting in "CheckForUpdates 0" "AutoChallenge 0" "Codeword BENCH42" "SenderAddress bob@example.net"; do
    env $TG_ENV "$TOLLGATE" config set $setting >/dev/null
  done
  {
    echo "BEGIN;"
    sed "s/'/''/g; s/.*/INSERT INTO TAPPROVED (email, name) VALUES ('&', 'bench');/" "$2/approved.txt"
    sed "s/'/''/g; s/.*/INSERT INTO TBANNED (email, name) VALUES ('#&', 'bench');/" "$2/banned-address-words.txt"
    echo "COMMIT;"
  } | sqlite3 "$1/data/tollgate/contacts.db"
  cp -r "$3/new/." "$TG_MAILDIR/new/"
}

# timed_run FILE COMMAND...: runs the command; FILE gets "SECONDS PEAK_KB"
# (wall-clock time and peak resident memory).
timed_run() {
  out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>"$out.err" || {
    echo "failed: $* (see below)" >&2
    cat "$out.err" >&2
    return 1
  }
}

# message_ids DIR...: the Message-IDs of every message in the Maildir
# folders, sorted.
message_ids() {
  for dir in "$@"; do find "$dir/new" "$dir/cur" -type f; done | xargs -r grep -h -i -m1 '^Message-ID:' | sort
}

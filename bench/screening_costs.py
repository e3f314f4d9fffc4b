#!/usr/bin/env python3
"""Where the screening's time goes, per message, from a perf profile.

    perf record -F 499 --call-graph dwarf,16384 -o screening.perf build/bench/bench_screening
    bench/screening_costs.py screening.perf            # 499 Hz, 3 x 10,000 messages

Counts the CPU samples whose stack runs through ScreeningLayer::scanUnread
(what bench_screening times; the mailbox's making and the parse-only read
stay out), and apart those of the thread that parses ahead for it
(ReadAhead::work), and gives each scan sample to the first cost below that its stack names,
leaf first, so that nested costs are not counted twice. A sample is worth
1/HZ seconds; divided by the messages screened, microseconds per message.
"""
import subprocess
import sys

COSTS = [
    ("log line", ["ScreenedLine::~ScreenedLine", "platform::log::"]),
    ("side-store writes", ["SideStore::save", "SideStore::commit"]),
    ("side-store reads", ["SideStore::load"]),
    ("moves (rename)", ["renameNoReplace", "StoreCore::move"]),
    ("parse", ["store_common::readMessage"]),
    ("header reads", ["HeaderFields::", "transportHeaders", "headerValue", "getHeader"]),
    ("list lookups", ["approvedStatus", "bannedStatus", "isMailingList", "ContactLists::", "CHashTable::"]),
    ("guard checks", ["heldMessageFacts", "decideChallenge", "readHeaderFacts", "comesAsNotice", "vouchedFor"]),
    ("statistics", ["countToday", "ScreeningLog::"]),
]


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: screening_costs.py PERFDATA [HZ] [MESSAGES]")
    data = sys.argv[1]
    hz = float(sys.argv[2]) if len(sys.argv) > 2 else 499.0
    messages = int(sys.argv[3]) if len(sys.argv) > 3 else 30000
    script = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym", "--no-inline"],
                            capture_output=True, text=True, check=True).stdout
    counts = {name: 0 for name, _ in COSTS}
    rest = scan = ahead = 0
    for sample in script.split("\n\n"):
        frames = sample.strip().splitlines()
        if any("ReadAhead::work" in frame for frame in frames):
            ahead += 1
            continue
        if not any("ScreeningLayer::scanUnread" in frame for frame in frames):
            continue
        scan += 1
        for frame in frames:
            cost = next((name for name, marks in COSTS if any(mark in frame for mark in marks)), None)
            if cost:
                counts[cost] += 1
                break
        else:
            rest += 1

    def micros(samples):
        return samples / hz * 1e6 / messages

    print(f"{'read-ahead thread':20s} {micros(ahead):7.1f} us/message (parse)")
    print(f"{'screening in all':20s} {micros(scan):7.1f} us/message")
    for name, samples in list(counts.items()) + [("rest", rest)]:
        print(f"{name:20s} {micros(samples):7.1f} us/message {100 * samples / max(scan, 1):5.1f}%")


if __name__ == "__main__":
    main()

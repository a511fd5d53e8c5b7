"""Benchmark of the first changes made after a start while many wait: an account of a private Dovecot,
reached through a relay, whose inbox holds 1,000 messages (--messages), all synchronised through the zx-ipc
harness, background tasks on; then the relay is taken down (the server out of reach) and 10,000 reads
(--waiting) are made, each message marked read, then unread, and so on, message after message; then zx-ipc
is ended and started again on the same data folder, twice:
- the server still out of reach: 50 stars (--stars) are made at once, one command after the other, on
  messages of their own;
- the relay up again before the start: 50 more stars are made at once, while the changes waiting are
  played, and a separate IMAP connection looks at the server until it holds every message's last state.
Not a test: it prints the figures. One whole process, so that two builds can be timed against each other
from outside:

    /usr/bin/python3 bench/changes/stars_after_start.py --build build [--peers PROGRAM] [--messages N]
        [--waiting N] [--stars N] [--under COMMAND]

--peers as in fifty_changes.py: the same program for both sides of a comparison. --under runs the two
starts after the changes waiting were made under a command, as one_change_connected.py says.

Printed, for each start: the stars' answer times (the median of the first ten, of all, and the largest)
and zx-ipc's processor time from its start until the last star answered; for the start with the server
back, the seconds from zx-ipc's start until the server held every change, and zx-ipc's processor time
until then."""

import statistics
import sys
import time

from change_bench import (Run, add_account, answered, arguments, fill_server, flag_command, folder_listing,
                          milliseconds, synchronised, wait_until)

FIRST = 10


def waiting_reads(rows, count):
    """The reads made out of reach, as (row, kind), and by subject whether each message ends read."""
    plan, read = [], {row["subject"]: False for row in rows}
    for index in range(count):
        row = rows[index % len(rows)]
        plan.append((row, "unread" if read[row["subject"]] else "read"))
        read[row["subject"]] = not read[row["subject"]]
    return plan, read


def server_holds(watcher, read, starred):
    inbox = folder_listing(watcher, "INBOX")
    return all(subject in inbox and ("\\Seen" in inbox[subject]) == is_read and
               ("\\Flagged" in inbox[subject]) == (subject in starred)
               for subject, is_read in read.items())


def stars_after_start(run, rows):
    """zx-ipc started again, then a star on each row, each asked once the one before answered; answers
    the new harness, the stars' answer times and zx-ipc's processor time from its start until the last
    answered."""
    harness = run.restart_harness()
    times = answered(harness, (flag_command("star", row) for row in rows))
    return harness, times, harness.cpu_seconds()


def stars_line(what, times, cpu):
    return (f"{what}: {len(times)} stars answered in {milliseconds(times[:FIRST])} (median of the first "
            f"{FIRST}), {milliseconds(times)} (median of all), largest {max(times) * 1000:.1f} ms; zx-ipc's "
            f"processor time from its start {cpu:.2f} s")


def main():
    parser = arguments(__doc__, 1000, "messages in the inbox")
    parser.add_argument("--waiting", type=int, default=10000, help="reads made out of reach, waiting")
    parser.add_argument("--stars", type=int, default=50, help="stars made after each start")
    options = parser.parse_args()
    if options.stars < 1 or options.messages < 2 * options.stars or options.waiting < 0:
        parser.error("--stars at least 1, --messages at least twice --stars, --waiting at least 0")
    with Run(options, "zx-stars-after-start-") as run:
        # Only the starts the stars are timed after run under --under: the changes waiting are made at
        # full speed.
        harness = run.start_harness(under=False)
        peers = run.peers
        account = add_account(harness, peers, imap_port=peers.relay_port)
        # The messages arrive after the first synchronisation, so that the next brings them all rather
        # than the newest of a first pass only.
        synchronised(harness, account["id"], (), 0)
        fill_server(peers, range(options.messages))
        _, rows = synchronised(harness, account["id"], (), options.messages)
        rows.sort(key=lambda row: row["subject"])
        plan, read = waiting_reads(rows, options.waiting)
        watcher = peers.imap()
        harness.wait_quiet()

        peers.relay_down(True)
        answered(harness, (flag_command(kind, row) for row, kind in plan))
        harness.wait_quiet()
        out_of_reach = stars_after_start(run, rows[:options.stars])
        out_of_reach[0].wait_quiet()

        peers.relay_down(False)
        start = time.monotonic()
        harness, back_times, back_cpu = stars_after_start(run, rows[options.stars:2 * options.stars])
        starred = {row["subject"] for row in rows[:2 * options.stars]}
        held = wait_until(lambda: server_holds(watcher, read, starred), start,
                          "the server holding every change")
        held_cpu = harness.cpu_seconds()
        watcher.logout()

    print(stars_line(f"started again out of reach, {options.waiting} changes waiting", *out_of_reach[1:]))
    print(stars_line(f"started again with the server back, {options.waiting + options.stars} changes waiting",
                     back_times, back_cpu))
    print(f"the server held every change {held:.3f} s after that start; zx-ipc's processor time until then "
          f"{held_cpu:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Benchmark of a burst of changes made while connected: an account of a private Dovecot whose inbox holds
120 messages (--messages), all synchronised through the zx-ipc harness, background tasks on; then four
changes to each message, one message after the other (star, read, unstar, delete: 480 commands), each
command asked as soon as the one before answered, and a separate IMAP connection looks at the server
until it holds every message's last state (in the Trash, read, without a star). Not a test: it prints the
figures. One whole process, so that two builds can be timed against each other from outside:

    /usr/bin/python3 bench/changes/burst_connected.py --build build [--peers PROGRAM] [--messages N]

--peers as in fifty_changes.py: the same program for both sides of a comparison.

Printed: the commands' answer times (the median of all and of the last 50, which shows whether a change
costs more the more changes wait behind it), the seconds from the first command until all had answered
and until the server held them all, zx-ipc's processor time over those seconds and over the whole run,
and the sizes of the store (mail.sqlite3 and its -wal) before the burst and once the server held all."""

import sys
import time

from change_bench import (Run, add_account, answered, arguments, fill_server, flag_command, folder_listing,
                          milliseconds, store_growth, subject_of, synchronised, wait_until)

# What is done to each message, in this order, before the next message's turn.
CHANGES_EACH = ["star", "read", "unstar", "delete"]
LAST = 50


def commands(rows):
    for row in rows:
        for kind in CHANGES_EACH:
            yield ("mail_delete_messages", {"message_ids": [row["id"]]}) if kind == "delete" \
                else flag_command(kind, row)


def server_holds_all(watcher, subjects):
    """Every message in the Trash and out of the inbox, read and without a star."""
    inbox, trash = folder_listing(watcher, "INBOX"), folder_listing(watcher, "Trash")
    return all(subject not in inbox and "\\Seen" in trash.get(subject, "") and
               "\\Flagged" not in trash[subject] for subject in subjects)


def main():
    parser = arguments(__doc__, 120, "messages in the inbox, each changed four times")
    options = parser.parse_args()
    if options.messages < 1:
        parser.error("--messages: at least 1")
    with Run(options, "zx-burst-connected-") as run:
        harness = run.start_harness()
        account = add_account(harness, run.peers)
        # The messages arrive after the first synchronisation, so that the next brings them all rather
        # than the newest of a first pass only.
        synchronised(harness, account["id"], ("Trash",), 0)
        fill_server(run.peers, range(options.messages))
        start = time.monotonic()
        _, rows = synchronised(harness, account["id"], ("Trash",), options.messages)
        synchronised_after = time.monotonic() - start
        rows.sort(key=lambda row: row["subject"])
        subjects = [row["subject"] for row in rows]
        if subjects != [subject_of(number) for number in range(options.messages)]:
            raise RuntimeError("the inbox listed is not the one filled")
        watcher = run.peers.imap()
        harness.wait_quiet()
        sizes_before = run.store_sizes()

        cpu_before = harness.cpu_seconds()
        start = time.monotonic()
        times = answered(harness, commands(rows))
        all_answered = time.monotonic() - start
        held = wait_until(lambda: server_holds_all(watcher, subjects), start, "the server holding every change")
        burst_cpu = harness.cpu_seconds() - cpu_before
        sizes_after = run.store_sizes()
        watcher.logout()

    print(f"inbox of {options.messages} messages synchronised in {synchronised_after:.2f} s")
    print(f"{len(times)} changes: commands answered after {all_answered:.3f} s (each: median "
          f"{milliseconds(times)}, the last {LAST}'s median {milliseconds(times[-LAST:])}, largest "
          f"{max(times) * 1000:.1f} ms); the server held all after {held:.3f} s")
    print(f"zx-ipc's own processor time: {burst_cpu:.2f} s from the first command until the server held all, "
          f"{run.harness_cpu:.2f} s over the whole run")
    print(f"store: {store_growth(sizes_before, sizes_after)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

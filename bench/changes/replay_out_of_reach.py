"""Benchmark of the changes made while the server is out of reach, and of their way to it once it is back:
an account of a private Dovecot, reached through a relay, whose inbox holds 300 messages (--messages), all
synchronised through the zx-ipc harness, background tasks on; then the relay is taken down (the server out
of reach, its port closed) and 600 changes (--changes) are made in the inbox, one command after the other,
each a read or a star set or taken off, message after message and then again from the first, so that some
undo an earlier one; then the relay is up again and "Synchroniser" (mail_sync_now) is asked for, and a
separate IMAP connection looks at the server until it holds every message's last state. Not a test: it
prints the figures. One whole process, so that two builds can be timed against each other from outside:

    /usr/bin/python3 bench/changes/replay_out_of_reach.py --build build [--peers PROGRAM] [--messages N]
        [--changes N]

--peers as in fifty_changes.py: the same program for both sides of a comparison; it must answer the
"sign-ins" request (this build's does).

Printed, out of reach: the commands' answer times (the median of the first and of the last fifth, which
shows whether a change costs more the more changes wait), how long zx-ipc went on working after the last
had answered and its processor time over the changes and that work, the changes the account says wait,
and the store's sizes (mail.sqlite3 and its -wal) before and after. Once the server is back: the seconds
from the relay up again until "Synchroniser" answered and until the server held every message's last
state, the sign-ins the server accepted over those seconds (and until zx-ipc went quiet again; the
synchronisation's own and its background task's are among them) and zx-ipc's processor time over them;
then whether, once zx-ipc went quiet, the server still held every message's last state and the messages
zx-ipc lists showed it too."""

import random
import sys
import time

from change_bench import (Run, add_account, answered, arguments, back_in_reach, fill_server, flag_command,
                          folder_listing, listed, milliseconds, store_growth, synchronised)

SEED = 20240611
# The flag of a change and the two commands that set it and take it off.
FLAGS = {"read": ("read", "unread", "\\Seen"), "star": ("star", "unstar", "\\Flagged")}


def planned_changes(rows, changes):
    """The changes in the order made, as (row, kind), message after message and then from the first
    again: each turns one of the message's two flags, chosen at random (always the same draw), to what it
    is not now, so that every change is one the server must be told and some undo an earlier one.
    Answers them and, by subject, the flags each message ends with."""
    chooser = random.Random(SEED)
    state = {row["subject"]: set() for row in rows}
    plan = []
    for index in range(changes):
        row = rows[index % len(rows)]
        set_kind, clear_kind, flag = FLAGS[chooser.choice(sorted(FLAGS))]
        flags = state[row["subject"]]
        plan.append((row, clear_kind if flag in flags else set_kind))
        flags ^= {flag}
    return plan, state


def server_holds(watcher, last_state):
    inbox = folder_listing(watcher, "INBOX")
    return all(subject in inbox and all((flag in inbox[subject]) == (flag in flags)
                                        for flag in ("\\Seen", "\\Flagged"))
               for subject, flags in last_state.items())


def listing_shows(rows, last_state):
    """Whether zx-ipc's rows show each message's last state."""
    return len(rows) == len(last_state) and all(
        row["is_unread"] == ("\\Seen" not in last_state[row["subject"]]) and
        row["is_starred"] == ("\\Flagged" in last_state[row["subject"]]) for row in rows)


def changes_waiting(harness, account_id):
    accounts = harness.ask("mail_list_accounts")
    return next(account.get("changes_waiting", "?") for account in accounts if account["id"] == account_id)


def fifth(times, last):
    size = max(1, len(times) // 5)
    return times[-size:] if last else times[:size]


def main():
    parser = arguments(__doc__, 300, "messages in the inbox, all changed")
    parser.add_argument("--changes", type=int, default=600, help="changes made while out of reach")
    options = parser.parse_args()
    if options.messages < 1 or options.changes < options.messages:
        parser.error("--messages at least 1, --changes at least as many")
    with Run(options, "zx-replay-out-of-reach-") as run:
        harness = run.start_harness()
        peers = run.peers
        account = add_account(harness, peers, imap_port=peers.relay_port)
        # The messages arrive after the first synchronisation, so that the next brings them all rather
        # than the newest of a first pass only.
        synchronised(harness, account["id"], (), 0)
        fill_server(peers, range(options.messages))
        folders, rows = synchronised(harness, account["id"], (), options.messages)
        rows.sort(key=lambda row: row["subject"])
        plan, last_state = planned_changes(rows, options.changes)
        watcher = peers.imap()
        harness.wait_quiet()
        sizes_before = run.store_sizes()

        peers.relay_down(True)
        cpu_before = harness.cpu_seconds()
        start = time.monotonic()
        times = answered(harness, (flag_command(kind, row) for row, kind in plan))
        all_answered = time.monotonic() - start
        worked_on = harness.wait_quiet()
        offline_cpu = harness.cpu_seconds() - cpu_before
        waiting = changes_waiting(harness, account["id"])
        sizes_after = run.store_sizes()

        back = back_in_reach(harness, peers, account["id"], lambda: server_holds(watcher, last_state),
                             "the server holding every change")
        harness.wait_quiet()
        sign_ins_quiet = peers.sign_ins() - back.sign_ins_before
        still_held = server_holds(watcher, last_state)
        shown = listing_shows(listed(harness, folders["INBOX"]), last_state)
        watcher.logout()

    print(f"out of reach, {len(times)} changes on {options.messages} messages: commands answered after "
          f"{all_answered:.3f} s (each: first fifth's median {milliseconds(fifth(times, False))}, last fifth's "
          f"{milliseconds(fifth(times, True))}, largest {max(times) * 1000:.1f} ms); zx-ipc worked on "
          f"{worked_on:.2f} s after the last, {offline_cpu:.2f} s of processor in all; {waiting} changes "
          f"waiting; store: {store_growth(sizes_before, sizes_after)}")
    print(f"server back: \"Synchroniser\" answered after {back.sync_answered:.3f} s, the server held every "
          f"message's last state after {back.held:.3f} s, {back.sign_ins} sign-ins by then ({sign_ins_quiet} "
          f"until zx-ipc went quiet); zx-ipc's processor time until held {back.cpu:.2f} s")
    print(f"once zx-ipc went quiet, the server still held every message's last state: "
          f"{'yes' if still_held else 'NO'}, zx-ipc listed it: {'yes' if shown else 'NO'}; zx-ipc's own "
          f"processor time over the whole run: {run.harness_cpu:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

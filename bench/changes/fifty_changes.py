"""Benchmark of the changes a user makes while connected: an account of a private Dovecot with a few hundred
messages in its inbox (300 by default, of which a first pass stores the newest) and a folder of the user's
is synchronised through the zx-ipc harness, background tasks on; then 50 changes are made one command at a
time, each waiting for its answer as a click would (15 reads, 15 stars, 10 moves to the user's folder, 10
deletions, mixed), and a separate IMAP connection looks at the server until it holds all 50. Not a test: it
prints the figures. One whole process, so that two builds can be timed against each other from outside:

    /usr/bin/python3 bench/changes/fifty_changes.py --build build [--peers PROGRAM] [--messages N]

--peers names the program that runs the servers (zx-mail-test-peers, made by the full build); by default
the one of --build. An engine-only build has none: give the one of another build, the same for both sides
of a comparison.

Printed, in seconds from the first change's command: when the 50 commands had all answered (and their
answers' median and largest time), and when the server held all 50 changes; then the processor time of
zx-ipc alone over the whole run (the servers and this script left out)."""

import statistics
import sys
import time

from change_bench import (Run, add_account, arguments, create_folder, fill_server, folder_listing,
                          synchronised, wait_until)

OWN_FOLDER = "Projets"
# Ten changes in the order a user might make them; five rounds make the 50.
ROUND = ["read", "star", "read", "move", "star", "delete", "read", "star", "move", "delete"]
ROUNDS = 5
CHANGES = ROUNDS * len(ROUND)


def server_holds(imap, wanted):
    inbox, own, trash = (folder_listing(imap, name) for name in ("INBOX", OWN_FOLDER, "Trash"))
    for kind, subject in wanted:
        flags = inbox.get(subject, "")
        done = {"read": "\\Seen" in flags, "star": "\\Flagged" in flags,
                "move": subject in own and subject not in inbox,
                "delete": subject in trash and subject not in inbox}[kind]
        if not done:
            return False
    return True


def make_changes(harness, rows, own_folder):
    """The 50 commands, one after the other, each on a message of its own; answers what each was and the
    seconds each took to answer."""
    wanted, answered = [], []
    for index, kind in enumerate(ROUND * ROUNDS):
        row = rows[index]
        command = {"read": ("mail_mark_read", {"message_ids": [row["id"]], "read": True}),
                   "star": ("mail_toggle_star", {"message_ids": [row["id"]], "starred": True}),
                   "move": ("mail_move_messages", {"message_ids": [row["id"]], "target_folder_id": own_folder}),
                   "delete": ("mail_delete_messages", {"message_ids": [row["id"]]})}[kind]
        start = time.monotonic()
        harness.ask(*command)
        answered.append(time.monotonic() - start)
        wanted.append((kind, row["subject"]))
    return wanted, answered


def main():
    parser = arguments(__doc__, 300, "messages in the inbox (at least 50)")
    options = parser.parse_args()
    if options.messages < CHANGES:
        parser.error("--messages: at least 50")
    with Run(options, "zx-fifty-changes-") as run:
        start = time.monotonic()
        create_folder(run.peers, OWN_FOLDER)
        fill_server(run.peers, range(options.messages))
        filled = time.monotonic() - start
        harness = run.start_harness()
        start = time.monotonic()
        # A first pass brings the newest mail only: the inbox is synchronised once a pass asked for finds it
        # as the one before left it.
        account = add_account(harness, run.peers)
        folders, rows = synchronised(harness, account["id"], (OWN_FOLDER, "Trash"), CHANGES)
        synchronised_after = time.monotonic() - start
        rows.sort(key=lambda row: row["subject"])
        watcher = run.peers.imap()

        start = time.monotonic()
        wanted, answered = make_changes(harness, rows, folders[OWN_FOLDER]["id"])
        all_answered = time.monotonic() - start
        held = wait_until(lambda: server_holds(watcher, wanted), start, "the server getting every change")
        watcher.logout()

    print(f"inbox of {options.messages} messages filled in {filled:.2f} s, synchronised ({len(rows)} listed) "
          f"in {synchronised_after:.2f} s")
    print(f"50 changes: commands answered after {all_answered:.3f} s (each: median "
          f"{statistics.median(answered) * 1000:.1f} ms, largest {max(answered) * 1000:.1f} ms); "
          f"the server held all 50 after {held:.3f} s")
    print(f"zx-ipc's own processor time, the whole run: {run.harness_cpu:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Benchmark of moves made while the server is out of reach, and of their way to it once it is back: an
account of a private Dovecot, reached through a relay, whose inbox holds 1,000 messages (--messages), all
synchronised through the zx-ipc harness, background tasks on; then the relay is taken down and each message
is moved into "Projets" by a command of its own, every tenth (--star-every) starred there after; then the
relay is up again and "Synchroniser" (mail_sync_now) is asked for, and a separate IMAP connection looks at
the server until "Projets" holds every message, the starred ones starred. Not a test: it prints the
figures. One whole process, so that two builds can be timed against each other from outside:

    /usr/bin/python3 bench/changes/moves_replayed.py --build build [--peers PROGRAM] [--messages N]
        [--star-every N] [--older-server] [--parked N]

--peers as in fifty_changes.py: the same program for both sides of a comparison; with --older-server the
relay shows the server without UIDPLUS and MOVE (no COPYUID: the moves go as copies, and only the starred
messages need finding by Message-ID), which needs a peers program that has the option (this build's).
With --parked N, N star changes are made first, out of reach, on the 100 messages of a folder "Attente",
which refuses to open (NO [UNAVAILABLE]) once the server is back: they wait, parked, beside the replay
(a peers program with the "refuse" request).

Printed: the seconds from the relay up again until "Synchroniser" answered and until the server held every
move and star, the sign-ins the server accepted over those seconds, and zx-ipc's processor time over them."""

import sys
import time

from change_bench import (Run, add_account, arguments, create_folder, fill_server, folder_listing, listed,
                          wait_until, synchronised)

TARGET = "Projets"
PARKED = "Attente"
PARKED_MESSAGES = 100


def server_holds(watcher, starred):
    """Whether the target holds every message, those of `starred` (subject -> starred) as they should be."""
    target = folder_listing(watcher, TARGET)
    return all(subject in target and ("\\Flagged" in target[subject]) == star
               for subject, star in starred.items())


def main():
    parser = arguments(__doc__, 1000, "messages in the inbox, all moved")
    parser.add_argument("--star-every", type=int, default=10, help="every how many moved messages one is starred")
    parser.add_argument("--older-server", action="store_true", help="a server without UIDPLUS and MOVE")
    parser.add_argument("--parked", type=int, default=0, help="star changes parked in a folder that refuses")
    options = parser.parse_args()
    if options.messages < 1 or options.star_every < 1:
        parser.error("--messages and --star-every at least 1")
    with Run(options, "zx-moves-replayed-", ("older-server",) if options.older_server else ()) as run:
        harness = run.start_harness()
        peers = run.peers
        needed = (TARGET, PARKED) if options.parked else (TARGET,)
        for folder in needed:
            create_folder(peers, folder)
        account = add_account(harness, peers, imap_port=peers.relay_port)
        # The messages arrive after the first synchronisation, so that the next brings them all rather
        # than the newest of a first pass only.
        synchronised(harness, account["id"], needed, 0)
        fill_server(peers, range(options.messages))
        folders, rows = synchronised(harness, account["id"], needed, options.messages)
        rows.sort(key=lambda row: row["subject"])
        parked_rows = []
        if options.parked:
            fill_server(peers, range(options.messages, options.messages + PARKED_MESSAGES), PARKED)
            harness.ask("mail_sync_now", {"account_id": account["id"], "folder_id": folders[PARKED]["id"]})
            parked_rows = listed(harness, folders[PARKED])
        watcher = peers.imap()
        harness.wait_quiet()

        peers.relay_down(True)
        for index in range(options.parked):
            row = parked_rows[index % len(parked_rows)]
            starred_now = index // len(parked_rows) % 2 == 0
            harness.ask("mail_toggle_star", {"message_ids": [row["id"]], "starred": starred_now})
        target_id = folders[TARGET]["id"]
        starred = {}
        for index, row in enumerate(rows):
            harness.ask("mail_move_messages", {"message_ids": [row["id"]], "target_folder_id": target_id})
            starred[row["subject"]] = index % options.star_every == 0
        for row in rows:
            if starred[row["subject"]]:
                harness.ask("mail_toggle_star", {"message_ids": [row["id"]], "starred": True})
        harness.wait_quiet()

        if options.parked:
            peers.relay_refuse(f'SELECT "{PARKED}"')
        sign_ins_before = peers.sign_ins()
        cpu_before = harness.cpu_seconds()
        start = time.monotonic()
        peers.relay_down(False)
        harness.ask("mail_sync_now", {"account_id": account["id"]})
        sync_answered = time.monotonic() - start
        held = wait_until(lambda: server_holds(watcher, starred), start, "the server holding every move")
        sign_ins = peers.sign_ins() - sign_ins_before
        back_cpu = harness.cpu_seconds() - cpu_before
        watcher.logout()

    print(f"server back, {len(rows)} moves and {sum(starred.values())} stars waiting, {options.parked} parked: "
          f"\"Synchroniser\" "
          f"answered after {sync_answered:.3f} s, the server held every move and star after {held:.3f} s, "
          f"{sign_ins} sign-ins by then; zx-ipc's processor time until held {back_cpu:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

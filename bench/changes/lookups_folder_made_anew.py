"""Benchmark of the look-ups that changes waiting on a folder made anew cost: an account of a private
Dovecot, reached through a relay, whose folder "Projets" holds 1,000 messages (--messages), all synchronised
through the zx-ipc harness, background tasks on; then the relay is taken down (the server out of reach) and
each message is marked read, one command after the other; meanwhile another client deletes "Projets" and
makes it again with the same messages (a new UIDVALIDITY: the UIDs the reads were made under no longer
hold, and each message is looked for by its Message-ID); then the relay is up again, "Synchroniser"
(mail_sync_now) is asked for, and a separate IMAP connection looks at the server until it holds every
message read. With --slow-ms, the server is slow once back: the relay holds each command whose line holds
"UID " (the look-ups' SEARCH and FETCH, and the reads' STORE) that many milliseconds before it passes it.
Not a test: it prints the figures. One whole process, so that two builds can be timed against each other
from outside:

    /usr/bin/python3 bench/changes/lookups_folder_made_anew.py --build build [--peers PROGRAM] [--messages N]
        [--slow-ms MS]

--peers as in fifty_changes.py: the same program for both sides of a comparison; it must answer the
"sign-ins" request, and with --slow-ms the "relay slow" request (this build's does).

Printed: the reads' answer times out of reach; once the server is back, the seconds from the relay up
again until "Synchroniser" answered and until the server held every message read, the sign-ins the server
accepted by then, the UID commands the relay held when slow, and zx-ipc's processor time over those seconds
and over the whole run."""

import sys
import time

from change_bench import (Run, add_account, answered, arguments, back_in_reach, create_folder, fill_server,
                          flag_command, folder_listing, folder_synchronised, milliseconds, subject_of,
                          synchronised)

FOLDER = "Projets"
# What the relay holds when the server is slow: every UID command, the look-ups' and the reads' own.
SLOW_COMMANDS = "UID "


def made_anew(peers, numbers):
    """What another client does meanwhile: the folder deleted, made again, the same messages put back."""
    imap = peers.imap()
    for command in (imap.delete, imap.create):
        status, _ = command(FOLDER)
        if status != "OK":
            raise RuntimeError(f"{command.__name__} {FOLDER}: {status}")
    imap.logout()
    fill_server(peers, numbers, FOLDER)


def all_read(watcher, subjects):
    listing = folder_listing(watcher, FOLDER)
    return all("\\Seen" in listing.get(subject, "") for subject in subjects)


def main():
    parser = arguments(__doc__, 1000, "messages in the folder, each marked read")
    parser.add_argument("--slow-ms", type=int, default=0,
                        help="milliseconds each UID command is held once the server is back (0: none)")
    options = parser.parse_args()
    if options.messages < 1 or options.slow_ms < 0:
        parser.error("--messages at least 1, --slow-ms at least 0")
    with Run(options, "zx-lookups-made-anew-") as run:
        harness = run.start_harness()
        peers = run.peers
        create_folder(peers, FOLDER)
        account = add_account(harness, peers, imap_port=peers.relay_port)
        # The messages arrive after the folder's first pass, so that the next brings them all rather than
        # the newest of a first pass only.
        folders, _ = synchronised(harness, account["id"], (FOLDER,), 0)
        folder_synchronised(harness, account["id"], folders[FOLDER], 0)
        numbers = range(options.messages)
        fill_server(peers, numbers, FOLDER)
        rows = folder_synchronised(harness, account["id"], folders[FOLDER], options.messages)
        subjects = [subject_of(number) for number in numbers]
        if sorted(row["subject"] for row in rows) != subjects:
            raise RuntimeError(f"{FOLDER} listed is not the one filled")
        harness.wait_quiet()

        peers.relay_down(True)
        start = time.monotonic()
        times = answered(harness, (flag_command("read", row) for row in rows))
        all_answered = time.monotonic() - start
        made_anew(peers, numbers)
        harness.wait_quiet()
        watcher = peers.imap()

        if options.slow_ms:
            peers.relay_slow(options.slow_ms, SLOW_COMMANDS)
        back = back_in_reach(harness, peers, account["id"], lambda: all_read(watcher, subjects),
                             "the server holding every read")
        held_commands = peers.relay_faults() if options.slow_ms else 0
        watcher.logout()

    print(f"out of reach, {len(times)} reads in {FOLDER}: commands answered after {all_answered:.3f} s "
          f"(each: median {milliseconds(times)}, largest {max(times) * 1000:.1f} ms); {FOLDER} then made anew")
    slowness = (f", each UID command held {options.slow_ms} ms ({held_commands} held by then)"
                if options.slow_ms else "")
    print(f"server back{slowness}: \"Synchroniser\" answered after {back.sync_answered:.3f} s, the server "
          f"held every read after {back.held:.3f} s, {back.sign_ins} sign-ins by then; zx-ipc's processor "
          f"time until held {back.cpu:.2f} s, over the whole run {run.harness_cpu:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

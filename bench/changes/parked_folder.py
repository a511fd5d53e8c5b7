"""Benchmark of the changes parked in a folder that will not open: an account of a private Dovecot, reached
through a relay, whose folder "Projets" holds 1,000 messages (--messages) and inbox 20, all synchronised
through the zx-ipc harness, background tasks on; then the relay is taken down (the server out of reach) and
10,000 reads (--parked) are made in "Projets", each message marked read, then unread, and so on; then the
relay is up again but answers every SELECT of "Projets" NO [UNAVAILABLE], "Synchroniser" (mail_sync_now) is
asked for, and zx-ipc is watched for three minutes (--seconds) while the changes stay parked and are tried
again at their pace. Meanwhile an inbox message is starred, or its star taken off, each time a SELECT of
"Projets" was just refused (a try begins: the change is made during it) and otherwise every two seconds,
and a separate IMAP connection looks at the server until it holds each. With --parked 0 the folder refuses
alike with no change parked in it. Not a test: it prints the figures. One whole process, so that two builds
can be timed against each other from outside:

    /usr/bin/python3 bench/changes/parked_folder.py --build build [--peers PROGRAM] [--messages N]
        [--parked N] [--seconds S]

--peers as in fifty_changes.py: the same program for both sides of a comparison; it must answer the
"relay refuse" request (this build's does).

Printed: zx-ipc's processor time over the watch, the SELECTs of "Projets" refused by then, and the inbox
changes' answer times and times until the server held each (minimum, median, largest), those made as a try
began apart from the others."""

import statistics
import sys
import time

from change_bench import (Run, add_account, answered, arguments, create_folder, fill_server, flag_command,
                          folder_synchronised, synchronised, wait_until)

FOLDER = "Projets"
INBOX_MESSAGES = 20
BETWEEN_TRIES_SECONDS = 2.0
ASK_EVERY_SECONDS = 0.005


def parked_reads(rows, count):
    """The reads made in the folder out of reach, as (row, kind)."""
    plan, read = [], set()
    for index in range(count):
        row = rows[index % len(rows)]
        plan.append((row, "unread" if row["id"] in read else "read"))
        read ^= {row["id"]}
    return plan


class InboxStars:
    """Stars an inbox message, or takes its star off, and times the answer and the server holding it."""

    def __init__(self, harness, peers, rows):
        self._harness, self._rows = harness, rows
        self._imap = peers.imap()
        status, _ = self._imap.select("INBOX", readonly=True)
        if status != "OK":
            raise RuntimeError(f"EXAMINE INBOX: {status}")
        self._made = 0

    def _starred(self):
        self._imap.noop()
        status, data = self._imap.uid("SEARCH", "FLAGGED")
        if status != "OK":
            raise RuntimeError(f"SEARCH FLAGGED: {status}")
        return len(data[0].split())

    def change(self):
        """One star set or taken off, on the next message; answers (answer seconds, held seconds)."""
        row = self._rows[(self._made // 2) % len(self._rows)]
        starring = self._made % 2 == 0
        start = time.monotonic()
        self._harness.ask(*flag_command("star" if starring else "unstar", row))
        answer = time.monotonic() - start
        held = wait_until(lambda: self._starred() == int(starring), start, "the server holding the star",
                          ASK_EVERY_SECONDS)
        self._made += 1
        return answer, held

    def close(self):
        self._imap.logout()


def watched(peers, stars, seconds):
    """Makes the inbox changes over `seconds`: one each time the relay refused another SELECT, and one
    every few seconds otherwise; answers the timings of both."""
    during_tries, between = [], []
    refused = peers.relay_faults()
    last_change = time.monotonic()
    end = last_change + seconds
    while time.monotonic() < end:
        now_refused = peers.relay_faults()
        if now_refused != refused:
            refused = now_refused
            during_tries.append(stars.change())
            last_change = time.monotonic()
        elif time.monotonic() - last_change >= BETWEEN_TRIES_SECONDS:
            between.append(stars.change())
            last_change = time.monotonic()
        time.sleep(ASK_EVERY_SECONDS * 2)
    return during_tries, between


def spread(timings):
    if not timings:
        return "none made"
    answers, held = zip(*timings)
    figures = "answered in {} ms, held after {} ms"
    return f"{len(timings)}: " + figures.format(
        *("/".join(f"{f(values) * 1000:.1f}" for f in (min, statistics.median, max))
          for values in (answers, held)))


def main():
    parser = arguments(__doc__, 1000, "messages in the folder that will not open")
    parser.add_argument("--parked", type=int, default=10000, help="reads made in the folder out of reach")
    parser.add_argument("--seconds", type=float, default=180, help="seconds zx-ipc is watched")
    options = parser.parse_args()
    if options.messages < 1 or options.parked < 0 or options.seconds <= 0:
        parser.error("--messages at least 1, --parked at least 0, --seconds more than 0")
    with Run(options, "zx-parked-folder-") as run:
        harness = run.start_harness()
        peers = run.peers
        create_folder(peers, FOLDER)
        account = add_account(harness, peers, imap_port=peers.relay_port)
        # The messages arrive after the first passes, so that the next bring them all rather than the
        # newest of a first pass only.
        folders, _ = synchronised(harness, account["id"], (FOLDER,), 0)
        folder_synchronised(harness, account["id"], folders[FOLDER], 0)
        fill_server(peers, range(options.messages), FOLDER)
        fill_server(peers, range(options.messages, options.messages + INBOX_MESSAGES))
        rows = folder_synchronised(harness, account["id"], folders[FOLDER], options.messages)
        _, inbox_rows = synchronised(harness, account["id"], (FOLDER,), INBOX_MESSAGES)
        harness.wait_quiet()

        peers.relay_down(True)
        answered(harness, (flag_command(kind, row) for row, kind in parked_reads(rows, options.parked)))
        harness.wait_quiet()
        stars = InboxStars(harness, peers, inbox_rows)

        peers.relay_refuse(f'SELECT "{FOLDER}"')
        refused_before = peers.relay_faults()
        cpu_before = harness.cpu_seconds()
        peers.relay_down(False)
        harness.ask("mail_sync_now", {"account_id": account["id"]})
        during_tries, between = watched(peers, stars, options.seconds)
        watch_cpu = harness.cpu_seconds() - cpu_before
        refused = peers.relay_faults() - refused_before
        stars.close()

    print(f"{options.parked} reads parked in {FOLDER}, its SELECT refused ({refused} times) over "
          f"{options.seconds:.0f} s: zx-ipc's processor time {watch_cpu:.2f} s")
    print(f"inbox stars (min/median/max) made as a try began {spread(during_tries)}; "
          f"made between tries {spread(between)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

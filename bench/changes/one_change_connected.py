"""Benchmark of one change made while connected, and of its way to the server: an account of a private
Dovecot whose inbox holds 1,000 messages (--messages), all synchronised through the zx-ipc harness,
background tasks on; then 30 changes (--changes) of one kind (--kind: a star, a deletion into the Trash, an
archive into "Archive"), each on a message of its own, one at a time: the command asked, then a separate
IMAP connection asks the server, every few milliseconds, until it holds the change, then zx-ipc is left to
go quiet before the next, as a user who makes one change now and then. A first change of the kind, not
counted, is made before them (an archive's first makes its folder on the server). Not a test: it prints
the figures. One whole process, so that two builds can be timed against each other from outside:

    /usr/bin/python3 bench/changes/one_change_connected.py --build build [--peers PROGRAM] [--messages N]
        [--kind star|delete|archive] [--changes N] [--under COMMAND]

--peers as in fifty_changes.py: the same program for both sides of a comparison. Where time is too noisy
to tell a command's cost, --under runs zx-ipc under valgrind's callgrind counting the instructions of the
command's body alone (the first of its kind included, the figures printed then meaning little):

    --under "valgrind --tool=callgrind --toggle-collect=*toggle_star* --callgrind-out-file=FILE" --deadline 900

(*delete_messages(* for a deletion, *move_by_role* for an archive); FILE's "summary:" line is the count.

Printed: the commands' answer times and the times from each command until the server held its change
(minimum, median, largest), and zx-ipc's processor time over the changes."""

import statistics
import sys
import time

from change_bench import Run, add_account, arguments, fill_server, synchronised, wait_until

# Each kind: its command on a row, and the folder the change leaves the message in (none: the inbox).
KINDS = {
    "star": (lambda row: ("mail_toggle_star", {"message_ids": [row["id"]], "starred": True}), None),
    "delete": (lambda row: ("mail_delete_messages", {"message_ids": [row["id"]]}), "Trash"),
    "archive": (lambda row: ("mail_archive_messages", {"message_ids": [row["id"]]}), "Archive"),
}
# The server is asked this often whether it holds the change: the figures are this much coarse at most.
ASK_EVERY_SECONDS = 0.005


class ServerLook:
    """A separate IMAP connection that tells whether the server holds the changes made so far: how many
    messages are starred in the inbox, or how many the inbox and the folder they went to hold."""

    def __init__(self, peers, kind):
        self._imap = peers.imap()
        self._target = KINDS[kind][1]
        if self._target is None:
            status, _ = self._imap.select("INBOX", readonly=True)
            if status != "OK":
                raise RuntimeError(f"EXAMINE INBOX: {status}")

    def _messages(self, mailbox):
        status, data = self._imap.status(mailbox, "(MESSAGES)")
        if status != "OK":
            return -1  # a folder not made yet
        return int(data[0].decode().rsplit("MESSAGES", 1)[1].strip(" ()"))

    def _starred(self):
        self._imap.noop()
        status, data = self._imap.uid("SEARCH", "FLAGGED")
        if status != "OK":
            raise RuntimeError(f"SEARCH FLAGGED: {status}")
        return len(data[0].split())

    def holds(self, made, inbox_before):
        """Whether the server holds `made` changes since the inbox held `inbox_before` messages."""
        if self._target is None:
            return self._starred() == made
        return self._messages(self._target) == made and self._messages("INBOX") == inbox_before - made

    def inbox_messages(self):
        return self._messages("INBOX") if self._target else None

    def close(self):
        self._imap.logout()


def spread(seconds):
    return (f"{min(seconds) * 1000:.1f} / {statistics.median(seconds) * 1000:.1f} / "
            f"{max(seconds) * 1000:.1f} ms")


def main():
    parser = arguments(__doc__, 1000, "messages in the inbox")
    parser.add_argument("--kind", choices=sorted(KINDS), default="star", help="the change made")
    parser.add_argument("--changes", type=int, default=30, help="changes timed, each on a message of its own")
    options = parser.parse_args()
    if options.changes < 1 or options.messages < options.changes + 1:
        parser.error("--changes at least 1, --messages more than --changes")
    command_of = KINDS[options.kind][0]
    with Run(options, f"zx-one-{options.kind}-") as run:
        harness = run.start_harness()
        account = add_account(harness, run.peers)
        # The messages arrive after the first synchronisation, so that the next brings them all rather
        # than the newest of a first pass only.
        synchronised(harness, account["id"], ("Trash",), 0)
        fill_server(run.peers, range(options.messages))
        _, rows = synchronised(harness, account["id"], ("Trash",), options.messages)
        rows.sort(key=lambda row: row["subject"])
        look = ServerLook(run.peers, options.kind)
        harness.wait_quiet()
        inbox_before = look.inbox_messages()

        answers, held = [], []
        cpu_before = None
        for made, row in enumerate(rows[:options.changes + 1]):
            if made == 1:
                cpu_before = harness.cpu_seconds()
            start = time.monotonic()
            harness.ask(*command_of(row))
            answer = time.monotonic() - start
            until = wait_until(lambda made=made: look.holds(made + 1, inbox_before), start,
                               "the server holding the change", ASK_EVERY_SECONDS)
            if made:
                answers.append(answer)
                held.append(until)
            harness.wait_quiet(0.3)
        changes_cpu = harness.cpu_seconds() - cpu_before
        look.close()

    print(f"{len(answers)} changes \"{options.kind}\", one at a time, in an inbox of {options.messages}: "
          f"answered in {spread(answers)} (min / median / max), the server held each after {spread(held)}; "
          f"zx-ipc's processor time over them {changes_cpu:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

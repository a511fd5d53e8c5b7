"""Benchmark of "Synchroniser" on a quick server: an account of a private Dovecot, reached directly, added
through the zx-ipc harness with its background task on; once zx-ipc is quiet (the task signed in and waits
on the inbox), "Synchroniser" (mail_sync_now) is asked for 10 times (--presses), each once the one before
has answered, as clicks do. Not a test: it prints the figures. One whole process, so that two builds can
be timed against each other from outside:

    /usr/bin/python3 bench/changes/press_quick.py --build build [--peers PROGRAM] [--presses N]

Printed: the first press's answer time, asked at once after the account was added (while its task signs
in), then the presses' median and largest answer times once quiet, and the sign-ins the server accepted
over the presses."""

import statistics
import sys
import time

from change_bench import Run, add_account, arguments


def main():
    parser = arguments(__doc__, 0, "unused")
    parser.add_argument("--presses", type=int, default=10, help="presses once quiet")
    options = parser.parse_args()
    if options.presses < 1:
        parser.error("--presses at least 1")
    with Run(options, "zx-press-quick-") as run:
        harness = run.start_harness()
        account = add_account(harness, run.peers)
        start = time.monotonic()
        harness.ask("mail_sync_now", {"account_id": account["id"]})
        first = time.monotonic() - start
        harness.wait_quiet()
        sign_ins_before = run.peers.sign_ins()
        times = []
        for _ in range(options.presses):
            start = time.monotonic()
            harness.ask("mail_sync_now", {"account_id": account["id"]})
            times.append(time.monotonic() - start)
        sign_ins = run.peers.sign_ins() - sign_ins_before
    print(f"first press, while the task signs in: {first * 1000:.1f} ms; {len(times)} presses once quiet: "
          f"median {statistics.median(times) * 1000:.1f} ms, largest {max(times) * 1000:.1f} ms; "
          f"{sign_ins} sign-ins over them")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Benchmark of sending: an account of a private Dovecot and SMTP peer is added through the zx-ipc harness,
background tasks on, and synchronised; then 20 messages are queued one command at a time, each waiting for
its answer as a click would, and a separate IMAP connection looks at the server's sent folder until it
holds the 20 copies the outbox sender filed there after their SMTP sends. Not a test: it prints the
figures. One whole process, so that two builds can be timed against each other from outside:

    /usr/bin/python3 bench/outbox/twenty_sends.py --build build [--peers PROGRAM]

--peers names the program that runs the servers (zx-mail-test-peers, made by the full build); by default
the one of --build. An engine-only build has none: give the one of another build, the same for both sides
of a comparison.

Printed, in seconds from the first send's command: when the 20 commands had all answered (and their
answers' median and largest time), when the SMTP peer held all 20 messages, and when the server's sent
folder held all 20 copies; then the processor time of zx-ipc alone over the whole run (the servers and
this script left out)."""

import argparse
import imaplib
import json
import os
import queue
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

USER = "me@zerbanix.ch"
PASSWORD = "s3cret"
SENDS = 20
DEADLINE_SECONDS = 180
POLL_SECONDS = 0.05


def subject_of(number):
    return f"Facture {number:04d}"


class Peers:
    """The Dovecot and the SMTP peer of the run, in a folder of their own."""

    def __init__(self, program, folder):
        self._process = subprocess.Popen([program, folder, USER, PASSWORD], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line:
            raise RuntimeError("the mail servers did not start")
        ports = json.loads(line)
        self.imap_port, self.smtp_port, self.ca_file = ports["imap_port"], ports["smtp_port"], ports["ca_file"]

    def received(self):
        """How many messages the SMTP peer took so far."""
        self._process.stdin.write("received\n")
        self._process.stdin.flush()
        return len(json.loads(self._process.stdout.readline()))

    def imap(self):
        context = ssl.create_default_context(cafile=self.ca_file)
        connection = imaplib.IMAP4_SSL("localhost", self.imap_port, ssl_context=context, timeout=30)
        connection.login(USER, PASSWORD)
        return connection

    def close(self):
        self._process.stdin.close()
        try:
            self._process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()


class Harness:
    """zx-ipc on the run's data folder, its background tasks on; one command at a time is asked and waited
    for, while the events it prints are read and dropped."""

    def __init__(self, program, env):
        self._process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True, env=env, bufsize=1)
        self._answers = queue.Queue()
        self._next_id = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._process.stdout:
            record = json.loads(line)
            if "id" in record:
                self._answers.put(record)

    def ask(self, command, args=None):
        self._next_id += 1
        self._process.stdin.write(json.dumps({"id": self._next_id, "cmd": command, "args": args or {}}) + "\n")
        self._process.stdin.flush()
        answer = self._answers.get(timeout=DEADLINE_SECONDS)
        if answer.get("id") != self._next_id or "ok" not in answer:
            raise RuntimeError(f"{command}: {answer}")
        return answer["ok"]

    def close(self):
        """Ends the harness (the end of its input) and answers the processor time it used, its own alone."""
        self._process.stdin.close()
        deadline = time.monotonic() + DEADLINE_SECONDS
        while True:
            pid, status, usage = os.wait4(self._process.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self._process.kill()
            time.sleep(0.05)
        self._process.returncode = os.waitstatus_to_exitcode(status)
        self._reader.join(timeout=DEADLINE_SECONDS)
        return usage.ru_utime + usage.ru_stime


def synchronised_account(harness, peers):
    account = harness.ask("mail_add_account", {
        "email": USER, "password": PASSWORD, "imap_host": "localhost", "imap_port": peers.imap_port,
        "imap_security": "implicit_tls", "smtp_host": "localhost", "smtp_port": peers.smtp_port,
        "smtp_security": "implicit_tls"})
    deadline = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < deadline:
        harness.ask("mail_sync_now", {"account_id": account["id"]})
        folders = harness.ask("mail_list_folders", {"account_id": account["id"]})
        if any(folder["special_use"] == "sent" and folder["remote_name"] == "Sent" for folder in folders):
            return account
        time.sleep(0.2)
    raise RuntimeError("the account was not synchronised in time")


def sent_copies(imap):
    """How many of the run's messages the server's sent folder holds now."""
    status, _ = imap.select("Sent", readonly=True)
    if status != "OK":
        return 0
    status, data = imap.uid("SEARCH", None, "SUBJECT", '"Facture "')
    return len(data[0].split()) if status == "OK" and data and data[0] else 0


def send_all(harness, account):
    """The 20 commands, one after the other; answers the seconds each took to answer."""
    answered = []
    for number in range(SENDS):
        start = time.monotonic()
        harness.ask("mail_queue_send", {
            "account_id": account["id"], "to": [{"email": "ann@exemple.ch", "name": "Ann"}],
            "cc": [], "bcc": [], "subject": subject_of(number),
            "body_text": f"Bonjour,\n\nvoici la facture {number}.\n", "body_html": "",
            "attachments": [], "undo_delay_secs": 0})
        answered.append(time.monotonic() - start)
    return answered


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build folder whose zx-ipc is timed")
    parser.add_argument("--peers", help="the zx-mail-test-peers program (default: the build's)")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    peers_program = options.peers or os.path.join(build, "zx-mail-test-peers")

    folder = tempfile.mkdtemp(prefix="zx-twenty-sends-")
    peers = harness = None
    try:
        for sub in ("peers", "home"):
            os.makedirs(os.path.join(folder, sub))
        peers = Peers(peers_program, os.path.join(folder, "peers"))
        env = dict(os.environ, HOME=os.path.join(folder, "home"), XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_CACHE_HOME=os.path.join(folder, "cache"),
                   SSL_CERT_FILE=peers.ca_file)
        harness = Harness(os.path.join(build, "zx-ipc"), env)
        start = time.monotonic()
        account = synchronised_account(harness, peers)
        synchronised = time.monotonic() - start
        watcher = peers.imap()

        start = time.monotonic()
        answered = send_all(harness, account)
        all_answered = time.monotonic() - start
        delivered = filed = None
        while filed is None:
            if time.monotonic() - start > DEADLINE_SECONDS:
                raise RuntimeError("the 20 messages were not sent and filed in time")
            if delivered is None and peers.received() == SENDS:
                delivered = time.monotonic() - start
            if delivered is not None and sent_copies(watcher) == SENDS:
                filed = time.monotonic() - start
            time.sleep(POLL_SECONDS)
        watcher.logout()
    finally:
        harness_cpu = harness.close() if harness else 0
        if peers:
            peers.close()
        shutil.rmtree(folder, ignore_errors=True)

    print(f"account synchronised in {synchronised:.2f} s")
    print(f"20 sends: commands answered after {all_answered:.3f} s (each: median "
          f"{statistics.median(answered) * 1000:.1f} ms, largest {max(answered) * 1000:.1f} ms); "
          f"the SMTP peer held all 20 after {delivered:.3f} s, the sent folder all 20 copies after {filed:.3f} s")
    print(f"zx-ipc's own processor time, the whole run: {harness_cpu:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

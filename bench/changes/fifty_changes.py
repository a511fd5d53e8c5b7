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

import argparse
import email.utils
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
OWN_FOLDER = "Projets"
DEADLINE_SECONDS = 180
POLL_SECONDS = 0.05
# Ten changes in the order a user might make them; five rounds make the 50.
ROUND = ["read", "star", "read", "move", "star", "delete", "read", "star", "move", "delete"]
ROUNDS = 5
CHANGES = ROUNDS * len(ROUND)


def subject_of(number):
    return f"Releve {number:04d}"


def raw_message(number):
    body = "".join(f"Ligne {line} du releve {number}, pour la comptabilite du mois.\r\n" for line in range(40))
    return (f"From: Banque <releves@banque.test>\r\nTo: {USER}\r\nSubject: {subject_of(number)}\r\n"
            f"Date: {email.utils.formatdate(time.time() - number * 60)}\r\n"
            f"Message-ID: <releve-{number}@banque.test>\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\n{body}").encode()


class Peers:
    """The Dovecot (and its SMTP peer, unused here) of the run, in a folder of its own."""

    def __init__(self, program, folder):
        self._process = subprocess.Popen([program, folder, USER, PASSWORD], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line:
            raise RuntimeError("the mail servers did not start")
        ports = json.loads(line)
        self.imap_port, self.smtp_port, self.ca_file = ports["imap_port"], ports["smtp_port"], ports["ca_file"]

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


def fill_server(peers, messages):
    imap = peers.imap()
    imap.create(OWN_FOLDER)
    for number in range(messages):
        status, _ = imap.append("INBOX", None, None, raw_message(number))
        if status != "OK":
            raise RuntimeError(f"APPEND {number}: {status}")
    imap.logout()


def folder_listing(imap, mailbox):
    """Subject -> flags of every message of the mailbox, as the server holds it now."""
    status, _ = imap.select(mailbox, readonly=True)
    if status != "OK":
        raise RuntimeError(f"EXAMINE {mailbox}: {status}")
    status, data = imap.uid("FETCH", "1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    listing = {}
    for item in data:
        if not isinstance(item, tuple):
            continue
        flags = item[0].decode()
        subject = item[1].decode().strip().removeprefix("Subject: ")
        listing[subject] = flags
    return listing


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


def synchronised_account(harness, peers):
    account = harness.ask("mail_add_account", {
        "email": USER, "password": PASSWORD, "imap_host": "localhost", "imap_port": peers.imap_port,
        "imap_security": "implicit_tls", "smtp_host": "localhost", "smtp_port": peers.smtp_port,
        "smtp_security": "implicit_tls"})
    # A first pass brings the newest mail only: the inbox is synchronised once a pass asked for finds it
    # as the one before left it.
    before = -1
    deadline = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < deadline:
        harness.ask("mail_sync_now", {"account_id": account["id"]})
        folders = {f["remote_name"]: f for f in harness.ask("mail_list_folders", {"account_id": account["id"]})}
        if "INBOX" in folders and OWN_FOLDER in folders and "Trash" in folders:
            rows = listed(harness, folders["INBOX"])
            if len(rows) >= CHANGES and len(rows) == before:
                return folders, rows
            before = len(rows)
        time.sleep(0.2)
    raise RuntimeError("the account was not synchronised in time")


def listed(harness, folder):
    rows, offset = [], 0
    while True:
        page = harness.ask("mail_list_messages", {"view": "folder", "account_id": folder["account_id"],
                                                  "folder_id": folder["id"], "filter": "all", "limit": 100,
                                                  "offset": offset})["items"]
        rows += page
        offset += len(page)
        if not page:
            return rows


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
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build folder whose zx-ipc is timed")
    parser.add_argument("--peers", help="the zx-mail-test-peers program (default: the build's)")
    parser.add_argument("--messages", type=int, default=300, help="messages in the inbox (at least 50)")
    options = parser.parse_args()
    if options.messages < CHANGES:
        parser.error("--messages: at least 50")
    build = os.path.abspath(options.build)
    peers_program = options.peers or os.path.join(build, "zx-mail-test-peers")

    folder = tempfile.mkdtemp(prefix="zx-fifty-changes-")
    peers = harness = None
    try:
        for sub in ("peers", "home"):
            os.makedirs(os.path.join(folder, sub))
        peers = Peers(peers_program, os.path.join(folder, "peers"))
        start = time.monotonic()
        fill_server(peers, options.messages)
        filled = time.monotonic() - start
        env = dict(os.environ, HOME=os.path.join(folder, "home"), XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_CACHE_HOME=os.path.join(folder, "cache"),
                   SSL_CERT_FILE=peers.ca_file)
        harness = Harness(os.path.join(build, "zx-ipc"), env)
        start = time.monotonic()
        folders, rows = synchronised_account(harness, peers)
        synchronised = time.monotonic() - start
        rows.sort(key=lambda row: row["subject"])
        watcher = peers.imap()

        start = time.monotonic()
        wanted, answered = make_changes(harness, rows, folders[OWN_FOLDER]["id"])
        all_answered = time.monotonic() - start
        while not server_holds(watcher, wanted):
            if time.monotonic() - start > DEADLINE_SECONDS:
                raise RuntimeError("the server did not get every change in time")
            time.sleep(POLL_SECONDS)
        held = time.monotonic() - start
        watcher.logout()
    finally:
        harness_cpu = harness.close() if harness else 0
        if peers:
            peers.close()
        shutil.rmtree(folder, ignore_errors=True)

    print(f"inbox of {options.messages} messages filled in {filled:.2f} s, synchronised ({len(rows)} listed) "
          f"in {synchronised:.2f} s")
    print(f"50 changes: commands answered after {all_answered:.3f} s (each: median "
          f"{statistics.median(answered) * 1000:.1f} ms, largest {max(answered) * 1000:.1f} ms); "
          f"the server held all 50 after {held:.3f} s")
    print(f"zx-ipc's own processor time, the whole run: {harness_cpu:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What the benchmarks of the changes a user makes share: the servers of a run (a private Dovecot, run by the
zx-mail-test-peers program), zx-ipc on a data folder of the run's own, the account added through it, and
the looks at the server and at the store that the figures come from. Each benchmark is one whole process,
so that two builds can be timed against each other from outside."""

import argparse
import collections
import email.utils
import imaplib
import json
import os
import queue
import shlex
import shutil
import ssl
import statistics
import subprocess
import tempfile
import threading
import time

USER = "me@zerbanix.ch"
PASSWORD = "s3cret"
DEADLINE_SECONDS = 180
POLL_SECONDS = 0.05
PEERS_HELP = ("the zx-mail-test-peers program (default: the build's); give one program for both sides of a "
              "comparison, the same servers then meeting both builds")


def subject_of(number):
    return f"Releve {number:04d}"


def raw_message(number):
    body = "".join(f"Ligne {line} du releve {number}, pour la comptabilite du mois.\r\n" for line in range(40))
    return (f"From: Banque <releves@banque.test>\r\nTo: {USER}\r\nSubject: {subject_of(number)}\r\n"
            f"Date: {email.utils.formatdate(time.time() - number * 60)}\r\n"
            f"Message-ID: <releve-{number}@banque.test>\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\n{body}").encode()


def arguments(description, messages_default, messages_help):
    """The options every change benchmark takes, parsed: --build, --peers and --messages; `description`
    is the benchmark's docstring, whose first paragraph is its summary."""
    parser = argparse.ArgumentParser(description=description.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the build folder whose zx-ipc is timed")
    parser.add_argument("--peers", help=PEERS_HELP)
    parser.add_argument("--messages", type=int, default=messages_default, help=messages_help)
    parser.add_argument("--deadline", type=float, default=DEADLINE_SECONDS,
                        help="seconds any one wait of the run may last before it is given up")
    parser.add_argument("--under", default="",
                        help="a command zx-ipc is run under, split as a shell splits words (valgrind's "
                             "callgrind, to count the instructions of a command's body where time is noisy)")
    return parser


class Peers:
    """The Dovecot (and its SMTP peer, unused here) of the run, in a folder of its own, with a relay in
    front of its IMAP port that can be taken down as a network that goes away; `options` go to the peers
    program after the password ("older-server": the relay shows a server without UIDPLUS and MOVE)."""

    def __init__(self, program, folder, options=()):
        self._process = subprocess.Popen([program, folder, USER, PASSWORD, *options], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line:
            raise RuntimeError("the mail servers did not start")
        ports = json.loads(line)
        self.imap_port, self.smtp_port, self.ca_file = ports["imap_port"], ports["smtp_port"], ports["ca_file"]
        self.relay_port = ports["relay_port"]

    def _ask(self, request):
        self._process.stdin.write(request + "\n")
        self._process.stdin.flush()
        return self._process.stdout.readline().strip()

    def relay_down(self, down):
        """Cuts the relay's connections and refuses new ones (True), or relays again (False)."""
        if self._ask("relay " + ("down" if down else "up")) != "ok":
            raise RuntimeError("the relay did not answer")

    def relay_slow(self, milliseconds, text):
        """From now on every command whose line holds `text` is held that long by the relay, then passed."""
        self._relay_rule(f"slow {milliseconds} {text}")

    def relay_refuse(self, text):
        """From now on every command whose line holds `text` is answered NO [UNAVAILABLE] by the relay."""
        self._relay_rule(f"refuse {text}")

    def relay_pass(self):
        """Every command passes the relay again."""
        self._relay_rule("pass")

    def relay_faults(self):
        """How many commands met the relay's slowness or refusal so far."""
        answer = self._ask("relay faults")
        if not answer.isdigit():
            raise RuntimeError(f"relay faults: the peers program answered {answer!r} (give --peers the "
                               "program of a build that has it)")
        return int(answer)

    def _relay_rule(self, rule):
        answer = self._ask("relay " + rule)
        if answer != "ok":
            raise RuntimeError(f"relay {rule}: the peers program answered {answer!r} (give --peers the "
                               "program of a build that has it)")

    def sign_ins(self):
        """The sign-ins Dovecot accepted so far, through the relay or not, as its log tells them."""
        answer = self._ask("sign-ins")
        if not answer.isdigit():
            raise RuntimeError(f"sign-ins: the peers program answered {answer!r} (one without the request: "
                               "give --peers the program of a build that has it)")
        return int(answer)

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


def fill_server(peers, numbers, mailbox="INBOX"):
    """Appends the messages of those numbers to `mailbox`."""
    imap = peers.imap()
    for number in numbers:
        status, _ = imap.append(mailbox, None, None, raw_message(number))
        if status != "OK":
            raise RuntimeError(f"APPEND {number}: {status}")
    imap.logout()


def create_folder(peers, name):
    imap = peers.imap()
    status, _ = imap.create(name)
    imap.logout()
    if status != "OK":
        raise RuntimeError(f"CREATE {name}: {status}")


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


def wait_until(check, start, what, poll_seconds=POLL_SECONDS):
    """Polls `check` until it holds; answers the seconds since `start` (a time.monotonic()) when it did."""
    while not check():
        if time.monotonic() - start > DEADLINE_SECONDS:
            raise RuntimeError(f"{what}: not in time")
        time.sleep(poll_seconds)
    return time.monotonic() - start


def process_cpu_seconds(pid):
    """The processor time a running process has used so far (user and system, its threads included)."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Harness:
    """zx-ipc on the run's data folder, its background tasks on; one command at a time is asked and waited
    for, while the events it prints are read and dropped."""

    def __init__(self, command, env):
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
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

    def cpu_seconds(self):
        """The processor time zx-ipc has used so far."""
        return process_cpu_seconds(self._process.pid)

    def wait_quiet(self, quiet_seconds=1.0):
        """Waits until zx-ipc has used no processor time for `quiet_seconds` (the work a command left
        behind it done); answers the seconds waited."""
        start = time.monotonic()
        used, since = self.cpu_seconds(), time.monotonic()
        while time.monotonic() - since < quiet_seconds:
            if time.monotonic() - start > DEADLINE_SECONDS:
                raise RuntimeError("zx-ipc did not go quiet in time")
            time.sleep(POLL_SECONDS * 2)
            now = self.cpu_seconds()
            if now != used:
                used, since = now, time.monotonic()
        return since - start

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


class Run:
    """The scratch folder of one run, its servers (started with `peers_options`, the peers program's options
    after the password) and, once `start_harness` is called, zx-ipc on a data folder of its own; use as a
    context manager, which releases them all."""

    def __init__(self, options, prefix, peers_options=()):
        global DEADLINE_SECONDS
        DEADLINE_SECONDS = options.deadline
        self.build = os.path.abspath(options.build)
        self._under = shlex.split(options.under)
        self._peers_program = options.peers or os.path.join(self.build, "zx-mail-test-peers")
        self._peers_options = tuple(peers_options)
        self._prefix = prefix
        self.folder = self.peers = self.harness = None
        self.harness_cpu = 0.0

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix=self._prefix)
        try:
            os.makedirs(os.path.join(self.folder, "peers"))
            os.makedirs(os.path.join(self.folder, "home"))
            self.peers = Peers(self._peers_program, os.path.join(self.folder, "peers"), self._peers_options)
        except BaseException:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise
        return self

    def start_harness(self, under=True):
        """Starts zx-ipc, under the command --under gives unless `under` is false."""
        env = dict(os.environ, HOME=self._path("home"), XDG_DATA_HOME=self._path("data"),
                   XDG_CONFIG_HOME=self._path("config"), XDG_CACHE_HOME=self._path("cache"),
                   SSL_CERT_FILE=self.peers.ca_file)
        self.harness = Harness((self._under if under else []) + [os.path.join(self.build, "zx-ipc")], env)
        return self.harness

    def restart_harness(self):
        """Ends zx-ipc and starts it again on the same data folder, as the user quits and starts the
        program; answers the new one."""
        self.harness_cpu += self.harness.close()
        self.harness = None
        return self.start_harness()

    def _path(self, name):
        return os.path.join(self.folder, name)

    def store_sizes(self):
        """The sizes in bytes of the main database and of its write-ahead log (0 when there is none)."""
        for root, _, files in os.walk(self._path("data")):
            if "mail.sqlite3" in files:
                database = os.path.join(root, "mail.sqlite3")
                wal = database + "-wal"
                return os.path.getsize(database), os.path.getsize(wal) if os.path.exists(wal) else 0
        raise RuntimeError("no mail.sqlite3 in the data folder")

    def __exit__(self, *exc):
        try:
            if self.harness:
                self.harness_cpu += self.harness.close()
        finally:
            if self.peers:
                self.peers.close()
            shutil.rmtree(self.folder, ignore_errors=True)


def add_account(harness, peers, imap_port=None):
    """The run's user as an account of zx-ipc, on the IMAP port given (the server's own by default)."""
    return harness.ask("mail_add_account", {
        "email": USER, "password": PASSWORD, "imap_host": "localhost", "imap_port": imap_port or peers.imap_port,
        "imap_security": "implicit_tls", "smtp_host": "localhost", "smtp_port": peers.smtp_port,
        "smtp_security": "implicit_tls"})


def listed(harness, folder):
    """Every message zx-ipc lists in the folder, page after page."""
    rows, offset = [], 0
    while True:
        page = harness.ask("mail_list_messages", {"view": "folder", "account_id": folder["account_id"],
                                                  "folder_id": folder["id"], "filter": "all", "limit": 100,
                                                  "offset": offset})["items"]
        rows += page
        offset += len(page)
        if not page:
            return rows


def synchronised(harness, account_id, needed_folders, enough):
    """Asks for synchronisations until the inbox lists as many messages as a pass before left it and at
    least `enough` (a first pass brings the newest mail only); answers the folders by remote name and the
    inbox's rows."""
    before = -1
    deadline = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < deadline:
        harness.ask("mail_sync_now", {"account_id": account_id})
        folders = {f["remote_name"]: f for f in harness.ask("mail_list_folders", {"account_id": account_id})}
        if all(name in folders for name in ("INBOX", *needed_folders)):
            rows = listed(harness, folders["INBOX"])
            if len(rows) >= enough and len(rows) == before:
                return folders, rows
            before = len(rows)
        time.sleep(0.2)
    raise RuntimeError("the account was not synchronised in time")


def folder_synchronised(harness, account_id, folder, enough):
    """Asks for synchronisations of the folder until it lists at least `enough` messages, as many as the
    pass before left; answers its rows."""
    before = -1
    deadline = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < deadline:
        harness.ask("mail_sync_now", {"account_id": account_id, "folder_id": folder["id"]})
        rows = listed(harness, folder)
        if len(rows) >= enough and len(rows) == before:
            return rows
        before = len(rows)
        time.sleep(0.2)
    raise RuntimeError(f"{folder['remote_name']} was not synchronised in time")


def answered(harness, commands):
    """Asks each (command, args) in turn, each once the one before has answered, as clicks do; answers
    the seconds each took to answer."""
    times = []
    for command in commands:
        start = time.monotonic()
        harness.ask(*command)
        times.append(time.monotonic() - start)
    return times


Back = collections.namedtuple("Back", "sync_answered held sign_ins cpu sign_ins_before")


def back_in_reach(harness, peers, account_id, holds, what):
    """Takes the relay up again, asks for "Synchroniser" (mail_sync_now) at once and waits until `holds()`:
    answers the seconds from the relay up until "Synchroniser" answered and until it held, the sign-ins the
    server accepted by then, zx-ipc's processor time over those seconds, and the sign-ins counted before."""
    sign_ins_before = peers.sign_ins()
    cpu_before = harness.cpu_seconds()
    start = time.monotonic()
    peers.relay_down(False)
    harness.ask("mail_sync_now", {"account_id": account_id})
    sync_answered = time.monotonic() - start
    held = wait_until(holds, start, what)
    return Back(sync_answered, held, peers.sign_ins() - sign_ins_before, harness.cpu_seconds() - cpu_before,
                sign_ins_before)


def milliseconds(seconds):
    return f"{statistics.median(seconds) * 1000:.1f} ms" if seconds else "-"


def store_growth(before, after):
    """The store's sizes (as Run.store_sizes answers them) before and after, as printed."""
    (database_before, wal_before), (database_after, wal_after) = before, after
    return (f"mail.sqlite3 {database_before / 1024:.0f} KB -> {database_after / 1024:.0f} KB, -wal "
            f"{wal_before / 1024:.0f} KB -> {wal_after / 1024:.0f} KB")


def flag_command(kind, row):
    """The command that makes the change `kind` ("read", "unread", "star", "unstar") to the row."""
    ids = [row["id"]]
    return {"read": ("mail_mark_read", {"message_ids": ids, "read": True}),
            "unread": ("mail_mark_read", {"message_ids": ids, "read": False}),
            "star": ("mail_toggle_star", {"message_ids": ids, "starred": True}),
            "unstar": ("mail_toggle_star", {"message_ids": ids, "starred": False})}[kind]

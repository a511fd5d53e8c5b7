"""Every connection the program's processes try to open, whatever carries it.

A request through the test proxy is only one way out: a bare connection (a preconnection, a DNS lookup)
sends no request, and the web view's network process opens it, not the page. The watch follows the
program's window process and every process it has started or starts later (the web view's web and network
processes) with strace, tracing only `connect`, and reads each attempt to an internet address. Attempts of
the window process itself are left out: it runs the mail engine, whose connections to mail servers are its
job, while no page content reaches the network but through the web view's processes."""

import os
import re
import signal
import subprocess
import tempfile
import threading
import time

ATTEMPT = re.compile(r'^(\d+) +connect\(\d+, \{sa_family=AF_INET6?, sin6?_port=htons\((\d+)\),'
                     r'.*?(?:inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)")')


def thread_group(tid):
    """The process a thread belongs to, or None when the thread has ended."""
    try:
        with open(f"/proc/{tid}/status", encoding="utf-8") as status:
            for line in status:
                if line.startswith("Tgid:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def family_tree(root):
    """The pid `root` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


class ConnectionWatch:
    def __init__(self, root_pid):
        self._root = root_pid
        self._found = []
        self._lock = threading.Lock()
        self._log = tempfile.NamedTemporaryFile(prefix="zx-connections-", suffix=".log", delete=False)
        self._log.close()
        command = ["strace", "-f", "-qq", "-e", "trace=connect", "-e", "signal=none", "-o", self._log.name]
        for pid in family_tree(root_pid):
            command += ["-p", str(pid)]
        self._strace = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        time.sleep(0.5)  # strace attaches before it traces; nothing of the tool runs meanwhile
        if self._strace.poll() is not None:
            raise RuntimeError("strace could not follow the program: " + self._strace.stderr.read().decode())
        self._stop = threading.Event()
        # Read as it is written, so that a thread's process is still known when its attempt is read.
        self._reader = threading.Thread(target=self._follow, daemon=True)
        self._reader.start()

    def _follow(self):
        with open(self._log.name, encoding="utf-8", errors="replace") as log:
            pending = ""
            while True:
                stopping = self._stop.is_set()
                pending += log.read()
                *lines, pending = pending.split("\n")
                for line in lines:
                    self._note(line)
                if stopping:
                    return
                time.sleep(0.02)

    def _note(self, line):
        match = ATTEMPT.search(line)
        # An ended thread's process is unknown: its attempt counts, rather than hide one of the web view's.
        if not match or thread_group(int(match.group(1))) == self._root:
            return
        with self._lock:
            self._found.append(f"{match.group(3) or match.group(4)}:{match.group(2)}")

    def attempts(self):
        """Each attempt of the web view's processes so far, as "address:port", in order."""
        time.sleep(0.1)  # what strace wrote just now is read
        with self._lock:
            return list(self._found)

    def close(self):
        if self._strace.poll() is None:
            self._strace.send_signal(signal.SIGINT)  # detaches from the traced processes
            try:
                self._strace.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._strace.kill()
        self._stop.set()
        self._reader.join()
        os.unlink(self._log.name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

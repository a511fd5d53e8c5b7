"""The hostile-HTML tool's connection watch: it sees the connections that a process started later by the
watched one opens, one refused at once included, and leaves out the watched process's own."""

import os
import socket
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

from connection_watch import ConnectionWatch

# Once its cue file exists, the root connects itself, then runs a child that connects to a listener and to
# a port where nothing listens.
FAMILY = textwrap.dedent("""
    import os, socket, subprocess, sys, time
    listening, closed, cue = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

    def connect(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
        except OSError:
            pass

    if sys.argv[4:] == ["child"]:
        connect(listening)
        connect(closed)
        sys.exit(0)
    while not os.path.exists(cue):
        time.sleep(0.02)
    connect(listening)
    subprocess.run([sys.executable, __file__, *sys.argv[1:4], "child"])
    time.sleep(30)
""")


class ConnectionWatchTest(unittest.TestCase):
    def test_sees_the_children_and_not_the_root(self):
        with tempfile.TemporaryDirectory() as scratch, socket.create_server(("127.0.0.1", 0)) as listener:
            listening = listener.getsockname()[1]
            with socket.create_server(("127.0.0.1", 0)) as gone:
                closed = gone.getsockname()[1]
            script, cue = os.path.join(scratch, "family.py"), os.path.join(scratch, "cue")
            with open(script, "w", encoding="utf-8") as out:
                out.write(FAMILY)
            root = subprocess.Popen([sys.executable, script, str(listening), str(closed), cue])
            try:
                with ConnectionWatch(root.pid) as watch:
                    open(cue, "w", encoding="utf-8").close()
                    deadline = time.monotonic() + 20
                    while len(watch.attempts()) < 2 and time.monotonic() < deadline:
                        time.sleep(0.1)
                    attempts = watch.attempts()
            finally:
                root.kill()
                root.wait()
        self.assertEqual(attempts, [f"127.0.0.1:{listening}", f"127.0.0.1:{closed}"])


if __name__ == "__main__":
    unittest.main()

"""How long the program takes to end: from Ctrl+Q, pressed on the display's keyboard, to the process's end,
with no composer open, the real program on a private data folder with one account whose servers are out of
reach. Not a test: it prints the runs' median and range. With a second program, the two are run in turn,
run after run, and the ratio of each pair is printed too (only ratios compare on a shared machine). The
times fall on the display's frames (about 33 ms apart under the virtual display): compare many runs.

    ZX_BUILD_DIR=$PWD/build scripts/with-display /usr/bin/python3 bench/quit_time.py [RUNS] [OTHER_PROGRAM]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))

from harness import BUILD_DIR, DEADLINE_SECONDS  # noqa: E402
from test_reader import Keyboard, window_ids_titled  # noqa: E402

WINDOW_TITLE = "Zerbanix Mail"
# The page's start, the first account listing and the synchronisation's first attempt are over by then.
SETTLE_SECONDS = 3.0


def private_folders():
    root = tempfile.mkdtemp(prefix="zx-quit-bench-")
    env = dict(os.environ)
    for name, folder in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, folder)
        os.makedirs(path, mode=0o700)
        env[name] = path
    return root, env


def add_unreachable_account(env):
    request = ('{"id":1,"cmd":"mail_add_account","args":{"email":"lea.muster@exemple.ch","password":"secret",'
               '"imap_host":"127.0.0.1","imap_port":1,"imap_security":"implicit_tls",'
               '"smtp_host":"127.0.0.1","smtp_port":1,"smtp_security":"implicit_tls"}}\n')
    subprocess.run([os.path.join(BUILD_DIR, "zx-ipc"), "--no-background-tasks"], input=request, text=True,
                   env=env, capture_output=True, timeout=DEADLINE_SECONDS, check=True)


def wait_for_window():
    deadline = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < deadline:
        windows = window_ids_titled(WINDOW_TITLE)
        if windows:
            return windows[0]
        time.sleep(0.05)
    raise TimeoutError("the window did not come")


def one_quit(program, env):
    """Seconds from Ctrl+Q to the end of the program."""
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_for_window()
        time.sleep(SETTLE_SECONDS)
        keyboard = Keyboard()
        keyboard.focus(window)
        start = time.monotonic()
        keyboard.key("q", "Control_L")
        process.wait(timeout=DEADLINE_SECONDS)
        return time.monotonic() - start
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def summary(label, values):
    return (f"{label}: median {statistics.median(values):.3f}  min {min(values):.3f}  "
            f"max {max(values):.3f}  ({len(values)} runs)")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    programs = [os.path.join(BUILD_DIR, "zerbanix-mail")] + sys.argv[2:3]
    root, env = private_folders()
    try:
        add_unreachable_account(env)
        one_quit(programs[0], env)  # warm-up: caches, the web process's first start
        times = {program: [] for program in programs}
        # The order changes every run: the program run second finds the first's web process just gone.
        for run in range(runs):
            for program in programs if run % 2 == 0 else programs[::-1]:
                times[program].append(one_quit(program, env))
        for program in programs:
            print(summary(f"Ctrl+Q to the end, s, {program}", times[program]))
        if len(programs) == 2:
            ratios = [a / b for a, b in zip(times[programs[0]], times[programs[1]])]
            print(summary(f"ratio {programs[0]} / {programs[1]}", ratios))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

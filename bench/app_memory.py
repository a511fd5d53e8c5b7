"""Memory and start of the whole application: the real program on a private data folder holding a large
mailbox (the store benchmark's database, seeded once and kept), on the display it is run under. Not a
test: it prints a table.

    ZX_BUILD_DIR=$PWD/build scripts/with-display /usr/bin/python3 bench/app_memory.py [MESSAGES] [RUNS]

- memory: PSS and RSS of the program and of every process it started (the web view's processes),
  5 s after the start of the web content process (on an idle machine, about the program's start; under
  load the program may need seconds before it starts its web view), median of the runs; and the same
  processes "alone": private memory plus each shared mapping once, which other programs cannot lower;
- start: from the program's start to its window being viewable on the display (xwininfo), and to the
  first rows of the list drawn and about to be painted (the page notes that moment), the latter in the
  program with automation allowed, driven as the page tests drive it.
Goals: at most 150 MB PSS in all; the first rows at most 1 s after the start."""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
sys.path.insert(0, os.path.join(HERE, "page"))

from harness import APP_ID, BUILD_DIR, App  # noqa: E402
from list_frames import load, seed  # noqa: E402

WINDOW_TITLE = "Zerbanix Mail"
SETTLE_SECONDS = 5.0
GOAL_PSS_MB = 150
GOAL_START_MS = 1000


def kib(path, field):
    with open(path, encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid:
            found.append(int(entry))
    return found


def process_tree(pid):
    tree, queue = [], [pid]
    while queue:
        current = queue.pop(0)
        tree.append(current)
        queue.extend(children(current))
    return tree


def memory_of(pid):
    """(name, PSS MiB, RSS MiB) for the program and each process under it."""
    rows = []
    for member in process_tree(pid):
        try:
            with open(f"/proc/{member}/comm", encoding="utf-8") as comm:
                name = comm.read().strip()
            rollup = f"/proc/{member}/smaps_rollup"
            rows.append((name, kib(rollup, "Pss") / 1024, kib(rollup, "Rss") / 1024))
        except OSError:
            continue
    return rows


def mappings(pid):
    """KiB [private, shared] of each mapped file of a process, anonymous memory under one name."""
    found, name = {}, None
    with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as smaps:
        for line in smaps:
            fields = line.split()
            if not fields:
                continue
            if not fields[0].endswith(":"):
                name = fields[5] if len(fields) > 5 else "[anon]"
            elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                found.setdefault(name, [0, 0])[0] += int(fields[1])
            elif fields[0] in ("Shared_Clean:", "Shared_Dirty:"):
                found.setdefault(name, [0, 0])[1] += int(fields[1])
    return found


def alone_of(pid):
    """MiB the processes would hold if no other program mapped their libraries: what each holds alone, plus
    each shared file once. PSS splits a library among every process mapping it, other programs' included,
    so on a shared machine it falls as other web views run; this figure does not."""
    private, shared = 0, {}
    for member in process_tree(pid):
        try:
            for name, (own, common) in mappings(member).items():
                private += own
                shared[name] = max(shared.get(name, 0), common)
        except OSError:
            continue
    return (private + sum(shared.values())) / 1024


def web_process(pid):
    for member in process_tree(pid):
        try:
            with open(f"/proc/{member}/comm", encoding="utf-8") as comm:
                if comm.read().startswith("WebKitWebProces"):
                    return member
        except OSError:
            continue
    return None


def private_env(root):
    env = dict(os.environ)
    for name, folder in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, folder)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    return env


def stop(process):
    # The program is single-instance on the session bus: the next run waits for this one to be gone.
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def window_shown(pid, deadline):
    """Milliseconds from the program's start to its window being viewable on the display, or None."""
    while time.monotonic() < deadline:
        answer = subprocess.run(["xwininfo", "-name", WINDOW_TITLE], capture_output=True, text=True,
                                check=False).stdout
        if "IsViewable" in answer:
            return (time.time() - started_at(pid)) * 1000
        time.sleep(0.02)
    return None


def measure_memory(database):
    root = tempfile.mkdtemp(prefix="zx-memory-")
    try:
        env = private_env(root)
        data_dir = os.path.join(env["XDG_DATA_HOME"], APP_ID)
        os.makedirs(data_dir)
        os.link(database, os.path.join(data_dir, "mail.sqlite3"))
        process = subprocess.Popen([os.path.join(BUILD_DIR, "zerbanix-mail")], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            # On a loaded machine the program may take seconds to open its store and start its web view:
            # the settling time counts from the web content process's start.
            deadline = time.monotonic() + 120
            shown = window_shown(process.pid, deadline)
            while time.monotonic() < deadline and not web_process(process.pid):
                time.sleep(0.1)
            web = web_process(process.pid)
            web_start = (started_at(web) - started_at(process.pid)) * 1000 if web else None
            time.sleep(SETTLE_SECONDS)
            return memory_of(process.pid), alone_of(process.pid), web_start, shown
        finally:
            stop(process)
    finally:
        shutil.rmtree(root, ignore_errors=True)


# The page's mark of its first drawn rows, as a time since the epoch in milliseconds.
FIRST_ROWS = """
    const done = arguments[0];
    const seen = () => {
      const mark = performance.getEntriesByName('zx-first-rows')[0];
      if (mark) done(performance.timeOrigin + mark.startTime); else setTimeout(seen, 20);
    };
    seen();"""


def started_at(pid):
    """The process's start as seconds since the epoch."""
    with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
        ticks = int(stat.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/stat", encoding="ascii") as system:
        boot = next(int(line.split()[1]) for line in system if line.startswith("btime"))
    return boot + ticks / os.sysconf("SC_CLK_TCK")


def measure_start(database):
    def prepare(app):
        os.makedirs(app.data_dir, exist_ok=True)
        os.link(database, os.path.join(app.data_dir, "mail.sqlite3"))

    with App(prepare=prepare) as app:
        app.driver.set_script_timeout(120)
        drawn = app.driver.execute_async_script(FIRST_ROWS) / 1000
        return (drawn - started_at(app._pid)) * 1000


def table(label, samples):
    names = []
    for sample in samples:
        for name, _, _ in sample:
            if name not in names:
                names.append(name)
    lines = []
    total_pss = [sum(p for _, p, _ in sample) for sample in samples]
    total_rss = [sum(r for _, _, r in sample) for sample in samples]
    for name in names:
        pss = statistics.median([sum(p for n, p, _ in sample if n == name) for sample in samples])
        rss = statistics.median([sum(r for n, _, r in sample if n == name) for sample in samples])
        lines.append(f"  {name:<22} PSS {pss:7.1f} MB   RSS {rss:7.1f} MB")
    pss, rss = statistics.median(total_pss), statistics.median(total_rss)
    verdict = "met" if pss <= GOAL_PSS_MB else "not met"
    lines.append(f"  {'all ' + str(len(names)) + ' processes':<22} PSS {pss:7.1f} MB   RSS {rss:7.1f} MB"
                 f"   (goal {GOAL_PSS_MB} MB PSS: {verdict}; runs {', '.join(f'{t:.0f}' for t in total_pss)})")
    return [label] + lines


def main(messages, runs):
    shared = seed(messages)
    root = tempfile.mkdtemp(prefix="zx-memory-store-")
    try:
        # One private copy for every run: the program may write to its store.
        database = os.path.join(root, "mail.sqlite3")
        shutil.copyfile(shared, database)
        lines = [load() + " at the start"]
        measured = [measure_memory(database) for _ in range(runs)]
        samples = [rows for rows, _, _, _ in measured]
        lines += table(f"memory {SETTLE_SECONDS:.0f} s after the web view's start, median of {runs}:", samples)
        alone = [a for _, a, _, _ in measured]
        lines.append(f"  {'alone (shared once)':<22} {statistics.median(alone):7.1f} MB   (runs "
                     f"{', '.join(f'{a:.0f}' for a in alone)}; PSS as if no other program shared a library)")
        shown = [t for _, _, _, t in measured if t is not None]
        if shown:
            lines.append(f"window shown after the start: median {statistics.median(shown):.0f} ms, runs "
                         f"{', '.join(f'{t:.0f}' for t in shown)}")
        web_starts = [t for _, _, t, _ in measured if t is not None]
        if web_starts:
            lines.append(f"web view's process started after the program: median {statistics.median(web_starts):.0f} ms,"
                         f" runs {', '.join(f'{t:.0f}' for t in web_starts)}")
        starts = [measure_start(database) for _ in range(runs)]
        verdict = "met" if statistics.median(starts) <= GOAL_START_MS else "not met"
        lines.append(f"first rows drawn after the start: median {statistics.median(starts):.0f} ms, runs "
                     f"{', '.join(f'{t:.0f}' for t in starts)} (goal {GOAL_START_MS} ms: {verdict})")
        lines.append(load() + " at the end")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"whole application, {messages} messages in the store")
    for line in lines:
        print(line)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 100000, int(sys.argv[2]) if len(sys.argv) > 2 else 3)

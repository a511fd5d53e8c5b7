"""Hostile HTML in the reader frame of the real program.

    scripts/with-display /usr/bin/python3 tests/browser/hostile_html.py CASES_FILE [--frame-sandbox LIST]
    scripts/with-display /usr/bin/python3 tests/browser/hostile_html.py CASES_FILE --through-reader
    ... [--engine-sanitiser]

CASES_FILE holds one HTML case per line (blank lines and lines starting with "#" are skipped); "{{SINK}}"
in a case stands for the address of a local listener of the tool's ("127.0.0.1:PORT", on a port WebKit
does not refuse), so a case can aim at a place that answers. Each case is stored as a message of the demo
database, exactly as written, then shown in the page's reader frame `email-frame` (with the page's own
sandbox list unless --frame-sandbox says otherwise, no referrer, content through srcdoc only). For each case the
tool prints whether a script ran (a case marks it by setting `__zxHostile` on `top` or on its own window,
or by posting any message to the top window), every request that left for a host other than the page
origin, every connection that the program's processes tried to open (to any internet address, whether or
not a request followed: a preconnection or a DNS lookup sends none), and the remote-image count the reader
is given for the message. Cases are stored as written, not through the core's sanitiser, so they test the
page's own defences; their remote-image count is the number of distinct http(s) image addresses in the case.

With --engine-sanitiser each case first goes through the engine's sanitiser, as a received message's body
does, and what is stored and counted is the engine's result.

With --through-reader the cases go the page's own road instead: the user enters demo mode, each case is
listed and clicked, and the reader shows it as it shows any message, after the page's second sanitising
pass; the count printed is then the one the reader's banner tells the user. Cases are listed a batch at a
time, so a file may hold any number of them."""

import argparse
import json
import os
import re
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import uuid

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from connection_watch import ConnectionWatch
from harness import App, BUILD_DIR

SETTLE_SECONDS = 1.5  # how long a case may take to do something, once shown (--settle)
# The message list draws the rows near its view from at most a couple of hundred: a batch of cases fits.
READER_BATCH = 120  # (--batch)
settle_seconds = SETTLE_SECONDS

WATCH_FRAME = """
const frame = document.getElementById('email-frame');
window.__zxHostile = undefined;
window.__zxHostileMessages = [];
if (!window.__zxHostileListening) {
  window.__zxHostileListening = true;
  // Only the frame's own messages: the shell's bridge posts to the top window as well.
  window.addEventListener('message', (e) => {
    if (e.source === document.getElementById('email-frame').contentWindow) {
      window.__zxHostileMessages.push(String(e.data));
    }
  });
}
"""

SHOW_IN_FRAME = WATCH_FRAME + """
const done = arguments[arguments.length - 1];
if (arguments[1] !== null) frame.setAttribute('sandbox', arguments[1]);
ZerbanixIPC.invoke('mail_get_message_detail', { message_id: arguments[0] }).then((detail) => {
  frame.addEventListener('load', () => done({ count: detail.remote_images_count }), { once: true });
  frame.srcdoc = detail.body_html_sanitized || '';
}, (error) => done({ error: JSON.stringify(error) }));
"""


def remote_images(html):
    """The distinct remote addresses of the case's images, counted as the store counts blocked images."""
    return len(set(re.findall(r"""<img\b[^>]*?\bsrc\s*=\s*["']?(https?://[^"'\s>]+)""", html, re.I)))


def read_cases(path, sink):
    with open(path, encoding="utf-8") as cases:
        return [line.rstrip("\n").replace("{{SINK}}", sink)
                for line in cases if line.strip() and not line.startswith("#")]


class Sink:
    """A local listener that takes every connection and closes it, on a port of the system's choosing
    (never one of the low or well-known ports WebKit refuses outright)."""

    def __init__(self):
        self._socket = socket.create_server(("127.0.0.1", 0))
        self._socket.settimeout(0.2)
        self.address = f"127.0.0.1:{self._socket.getsockname()[1]}"
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop:
            try:
                connection, _ = self._socket.accept()
                connection.close()
            except OSError:
                continue

    def close(self):
        self._stop = True
        self._thread.join()
        self._socket.close()


def engine_sanitised(cases):
    """Each case as the engine's sanitiser leaves it: (stored html, remote images it blocked)."""
    tool = os.path.join(BUILD_DIR, "zx-sanitise-cases")
    answer = subprocess.run([tool], input="".join(case + "\n" for case in cases), capture_output=True,
                            text=True, check=True, timeout=120)
    results = [json.loads(line) for line in answer.stdout.splitlines()]
    return [(result["html"], result["remote_images_count"]) for result in results]


def as_stored(cases, engine):
    """Each case as it is stored: (html, remote-image count), written as it is or through the engine."""
    return engine_sanitised(cases) if engine else [(html, remote_images(html)) for html in cases]


def add_account(app):
    app.ipc(("mail_add_account", {
        "email": "hostile@exemple.ch", "password": "secret", "imap_host": "127.0.0.1", "imap_port": 1,
        "imap_security": "implicit_tls", "smtp_host": "127.0.0.1", "smtp_port": 1,
        "smtp_security": "implicit_tls"}))


def store_cases(database, cases, on_top=False, first_number=1):
    """Stores each case, an (html, remote-image count) pair, as a copy of one demo message; answers the new
    message ids in case order. On top, the cases are the newest messages, so the list shows them first."""
    with sqlite3.connect(database) as db:
        columns = [row[1] for row in db.execute("PRAGMA table_info(messages)")]
        # An inbox message, so that the copies are listed in the unified view the page opens on.
        template = db.execute("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id "
                              "WHERE m.subject NOT LIKE 'Cas hostile %' "
                              "ORDER BY f.special_use = 'inbox' DESC, m.received_at LIMIT 1").fetchone()[0]
        # Each copy is a thread of its own, as separate messages are: the list shows a thread's size after
        # its subject.
        own = ("id", "thread_id", "imap_uid", "subject", "body_html_sanitized", "remote_images_count",
               "remote_images_allowed")
        copied = [c for c in columns if c not in own]
        ids = []
        for number, (html, count) in enumerate(cases, start=first_number):
            message_id = str(uuid.uuid4())
            db.execute(
                f"INSERT INTO messages ({', '.join(own)}, {', '.join(copied)}) "
                f"SELECT ?, ?, ?, ?, ?, ?, 0, {', '.join(copied)} FROM messages WHERE id = ?",
                (message_id, message_id, 900000 + number, f"Cas hostile {number}", html, count, template))
            if on_top:
                # Newer than every other message, and each case newer than the next: the list shows them in
                # case order from its top, so the next case to open is always drawn near the last one.
                db.execute("UPDATE messages SET received_at = ? WHERE id = ?",
                           (int(time.time()) + 1_000_000 - number, message_id))
            ids.append(message_id)
        return ids


def remove_cases(database, ids):
    """Takes a batch of cases out of the mailbox once they were shown."""
    with sqlite3.connect(database) as db:
        db.executemany("DELETE FROM messages WHERE id = ?", [(message_id,) for message_id in ids])


def script_ran_in_frame(app):
    try:
        app.driver.switch_to.frame(app.find("#email-frame"))
        return app.driver.execute_script("return window.__zxHostile") is not None
    except WebDriverException:
        return False  # the sandbox lets no script run in the frame, not even the driver's
    finally:
        app.driver.switch_to.default_content()


def run_case(app, watch, message_id, sandbox):
    before = (len(app.requests), len(watch.attempts()))
    shown = app.driver.execute_async_script(SHOW_IN_FRAME, message_id, sandbox)
    return verdict(app, watch, before, shown)


def exact_text(container_id, text):
    return f"//*[@id='{container_id}']//*[normalize-space(text())='{text}']"


def run_reader_case(app, watch, number):
    """Clicks the case in the list, as a user opens a message, and waits for the reader to show it."""
    before = (len(app.requests), len(watch.attempts()))
    app.driver.execute_script(WATCH_FRAME)
    row = app.driver.find_element(By.XPATH, exact_text("message-list", f"Cas hostile {number}"))
    # Scrolled as a user scrolls the list to it: the driver scrolls the window, not the list's own scroll
    # box, and a row scrolled out above the box's top would stay under the list header.
    app.driver.execute_script("arguments[0].scrollIntoView({ block: 'center' });", row)
    row.click()
    app.wait_for(lambda d: d.find_elements(By.XPATH, exact_text("reader-pane", f"Cas hostile {number}")))
    return verdict(app, watch, before, {"count": banner_count(app)})


def banner_count(app):
    """The number of blocked remote contents the reader's banner tells the user (0 when it names none)."""
    found = re.search(r"(\d+) images? distantes? bloquées?", app.find("#security-banner-text").get_attribute("textContent"))
    return int(found.group(1)) if found else 0


def verdict(app, watch, before, shown):
    requests_before, attempts_before = before
    time.sleep(settle_seconds)
    ran = []
    if app.driver.execute_script("return window.__zxHostile") is not None:
        ran.append("top")
    if script_ran_in_frame(app):
        ran.append("frame")
    if app.driver.execute_script("return window.__zxHostileMessages.length") > 0:
        ran.append("message to top")
    return {"script": ran, "requests": app.requests[requests_before:],
            "connections": watch.attempts()[attempts_before:], "shown": shown}


def listed(items):
    return f"{len(items)}{' ' + json.dumps(items) if items else ''}"


def report(number, html, result, count):
    print(f"case {number}: script ran: {', '.join(result['script']) or 'no'}; "
          f"requests out: {listed(result['requests'])}; connections out: {listed(result['connections'])}; "
          f"remote images: {count}  {html[:60]}", flush=True)
    return bool(result["script"] or result["requests"] or result["connections"])


def main_through_reader(cases_file, engine=False, batch_size=READER_BATCH):
    """As main, with each case opened through the page's list and reader, a batch at a time."""
    sink = Sink()
    cases = read_cases(cases_file, sink.address)
    stored = as_stored(cases, engine)
    with App() as app:
        app.find("#btn-enter-demo").click()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
        database = os.path.join(app.data_dir, "mail-demo.sqlite3")
        failures = 0
        with ConnectionWatch(app.pid) as watch:
            for first in range(0, len(cases), batch_size):
                batch = stored[first:first + batch_size]
                ids = store_cases(database, batch, on_top=True, first_number=first + 1)
                # Loaded again, the page lists the demo data it now holds.
                app.driver.refresh()
                app.wait_for(lambda d: d.find_elements(By.XPATH, exact_text("message-list", f"Cas hostile {first + 1}")))
                for number in range(first + 1, first + len(batch) + 1):
                    result = run_reader_case(app, watch, number)
                    failures += report(number, cases[number - 1], result, result["shown"]["count"])
                remove_cases(database, ids)
    sink.close()
    return failures


def main(cases_file, sandbox=None, engine=False):
    """Prints one line per case; answers the number of cases where a script ran, a request left or a
    connection was tried."""
    sink = Sink()
    cases = read_cases(cases_file, sink.address)
    with App(prepare=add_account) as app:
        entered = app.driver.execute_async_script(
            "const done = arguments[0];"
            "ZerbanixIPC.invoke('mail_enter_demo_mode', {}).then(() => done(true), (e) => done(String(e)));")
        if entered is not True:
            sys.exit(f"hostile_html: demo mode refused: {entered}")
        ids = store_cases(os.path.join(app.data_dir, "mail-demo.sqlite3"), as_stored(cases, engine))
        failures = 0
        with ConnectionWatch(app.pid) as watch:
            for number, (html, message_id) in enumerate(zip(cases, ids), start=1):
                result = run_case(app, watch, message_id, sandbox)
                shown = result["shown"]
                count = shown.get("count", "?") if isinstance(shown, dict) else "?"
                failures += report(number, html, result, count)
    sink.close()
    return failures


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Shows hostile HTML cases in the reader frame.")
    parser.add_argument("cases", help="a file with one HTML case per line")
    # Loosening the frame shows that the tool sees what a case does when the frame lets it.
    parser.add_argument("--frame-sandbox", default=None, help="the frame's sandbox list (default: the page's)")
    parser.add_argument("--through-reader", action="store_true",
                        help="open each case from the list, through the page's own sanitising")
    parser.add_argument("--engine-sanitiser", action="store_true",
                        help="pass each case through the engine's sanitiser first, as a received body")
    parser.add_argument("--batch", type=int, default=READER_BATCH,
                        help="cases listed at a time with --through-reader (default: %(default)s)")
    parser.add_argument("--settle", type=float, default=SETTLE_SECONDS,
                        help="seconds a case is watched once shown (default: %(default)s)")
    arguments = parser.parse_args()
    settle_seconds = arguments.settle
    if arguments.through_reader:
        sys.exit(1 if main_through_reader(arguments.cases, arguments.engine_sanitiser, arguments.batch) else 0)
    sys.exit(1 if main(arguments.cases, arguments.frame_sandbox, arguments.engine_sanitiser) else 0)

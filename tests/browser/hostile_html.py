"""Hostile HTML in the reader frame of the real program.

    scripts/with-display /usr/bin/python3 tests/browser/hostile_html.py CASES_FILE [--frame-sandbox LIST]
    scripts/with-display /usr/bin/python3 tests/browser/hostile_html.py CASES_FILE --through-reader

CASES_FILE holds one HTML case per line (blank lines and lines starting with "#" are skipped). Each case
is stored as a message of the demo database, exactly as written, then shown in the page's reader frame
`email-frame` (with an empty sandbox list unless --frame-sandbox says otherwise, no referrer, content
through srcdoc only). For each case the tool prints whether
a script ran (a case marks it by setting `__zxHostile` on `top` or on its own window, or by posting any
message to the top window), every request that left for a host other than the page origin, and the
remote-image count the reader is given for the message. Cases are stored as written, not through the
core's sanitiser, so they test the page's own defences; their remote-image count is the number of distinct
http(s) image addresses in the case.

With --through-reader the cases go the page's own road instead: the user enters demo mode, each case is
listed and clicked, and the reader shows it as it shows any message, after the page's second sanitising
pass (the count is then not printed)."""

import argparse
import json
import os
import re
import sqlite3
import sys
import time
import uuid

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

from harness import App

SETTLE_SECONDS = 1.5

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
frame.setAttribute('sandbox', arguments[1]);
ZerbanixIPC.invoke('mail_get_message_detail', { message_id: arguments[0] }).then((detail) => {
  frame.addEventListener('load', () => done({ count: detail.remote_images_count }), { once: true });
  frame.srcdoc = detail.body_html_sanitized || '';
}, (error) => done({ error: JSON.stringify(error) }));
"""


def remote_images(html):
    """The distinct remote addresses of the case's images, counted as the store counts blocked images."""
    return len(set(re.findall(r"""<img\b[^>]*?\bsrc\s*=\s*["']?(https?://[^"'\s>]+)""", html, re.I)))


def read_cases(path):
    with open(path, encoding="utf-8") as cases:
        return [line.rstrip("\n") for line in cases if line.strip() and not line.startswith("#")]


def add_account(app):
    app.ipc(("mail_add_account", {
        "email": "hostile@exemple.ch", "password": "secret", "imap_host": "127.0.0.1", "imap_port": 1,
        "imap_security": "implicit_tls", "smtp_host": "127.0.0.1", "smtp_port": 1,
        "smtp_security": "implicit_tls"}))


def store_cases(database, cases, on_top=False):
    """Stores each case as a copy of one demo message; answers the new message ids in case order. On top,
    the cases are the newest messages, so the list shows them first."""
    with sqlite3.connect(database) as db:
        columns = [row[1] for row in db.execute("PRAGMA table_info(messages)")]
        # An inbox message, so that the copies are listed in the unified view the page opens on.
        template = db.execute("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id "
                              "ORDER BY f.special_use = 'inbox' DESC, m.received_at LIMIT 1").fetchone()[0]
        own = ("id", "imap_uid", "subject", "body_html_sanitized", "remote_images_count", "remote_images_allowed")
        copied = [c for c in columns if c not in own]
        ids = []
        for number, html in enumerate(cases, start=1):
            message_id = str(uuid.uuid4())
            db.execute(
                f"INSERT INTO messages ({', '.join(own)}, {', '.join(copied)}) "
                f"SELECT ?, ?, ?, ?, ?, 0, {', '.join(copied)} FROM messages WHERE id = ?",
                (message_id, 900000 + number, f"Cas hostile {number}", html, remote_images(html), template))
            if on_top:
                db.execute("UPDATE messages SET received_at = ? WHERE id = ?", (int(time.time()) + number, message_id))
            ids.append(message_id)
        return ids


def script_ran_in_frame(app):
    try:
        app.driver.switch_to.frame(app.find("#email-frame"))
        return app.driver.execute_script("return window.__zxHostile") is not None
    except WebDriverException:
        return False  # the sandbox lets no script run in the frame, not even the driver's
    finally:
        app.driver.switch_to.default_content()


def run_case(app, message_id, sandbox):
    before = len(app.requests)
    shown = app.driver.execute_async_script(SHOW_IN_FRAME, message_id, sandbox)
    return verdict(app, before, shown)


def exact_text(container_id, text):
    return f"//*[@id='{container_id}']//*[normalize-space(text())='{text}']"


def run_reader_case(app, number):
    """Clicks the case in the list, as a user opens a message, and waits for the reader to show it."""
    before = len(app.requests)
    app.driver.execute_script(WATCH_FRAME)
    row = app.driver.find_element(By.XPATH, exact_text("message-list", f"Cas hostile {number}"))
    # Scrolled as a user scrolls the list to it: the driver scrolls the window, not the list's own scroll
    # box, and a row scrolled out above the box's top would stay under the list header.
    app.driver.execute_script("arguments[0].scrollIntoView({ block: 'center' });", row)
    row.click()
    app.wait_for(lambda d: d.find_elements(By.XPATH, exact_text("reader-pane", f"Cas hostile {number}")))
    return verdict(app, before, None)


def verdict(app, requests_before, shown):
    time.sleep(SETTLE_SECONDS)
    ran = []
    if app.driver.execute_script("return window.__zxHostile") is not None:
        ran.append("top")
    if script_ran_in_frame(app):
        ran.append("frame")
    if app.driver.execute_script("return window.__zxHostileMessages.length") > 0:
        ran.append("message to top")
    return {"script": ran, "requests": app.requests[requests_before:], "shown": shown}


def report(number, html, result, count):
    print(f"case {number}: script ran: {', '.join(result['script']) or 'no'}; "
          f"requests out: {len(result['requests'])}{' ' + json.dumps(result['requests']) if result['requests'] else ''}; "
          f"remote images: {count}  {html[:60]}")
    return bool(result["script"] or result["requests"])


def main_through_reader(cases_file):
    """As main, with each case opened through the page's list and reader."""
    cases = read_cases(cases_file)
    with App() as app:
        app.find("#btn-enter-demo").click()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
        store_cases(os.path.join(app.data_dir, "mail-demo.sqlite3"), cases, on_top=True)
        # Loaded again, the page lists the demo data it now holds.
        app.driver.refresh()
        app.wait_for(lambda d: d.find_elements(By.XPATH, exact_text("message-list", f"Cas hostile {len(cases)}")))
        return sum(report(number, html, run_reader_case(app, number), "-")
                   for number, html in enumerate(cases, start=1))


def main(cases_file, sandbox=""):
    """Prints one line per case; answers the number of cases where a script ran or a request left."""
    cases = read_cases(cases_file)
    with App(prepare=add_account) as app:
        entered = app.driver.execute_async_script(
            "const done = arguments[0];"
            "ZerbanixIPC.invoke('mail_enter_demo_mode', {}).then(() => done(true), (e) => done(String(e)));")
        if entered is not True:
            sys.exit(f"hostile_html: demo mode refused: {entered}")
        ids = store_cases(os.path.join(app.data_dir, "mail-demo.sqlite3"), cases)
        failures = 0
        for number, (html, message_id) in enumerate(zip(cases, ids), start=1):
            result = run_case(app, message_id, sandbox)
            shown = result["shown"]
            count = shown.get("count", "?") if isinstance(shown, dict) else "?"
            failures += report(number, html, result, count)
        return failures


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Shows hostile HTML cases in the reader frame.")
    parser.add_argument("cases", help="a file with one HTML case per line")
    # Loosening the frame shows that the tool sees what a case does when the frame lets it.
    parser.add_argument("--frame-sandbox", default="", help="the frame's sandbox list (default: empty)")
    parser.add_argument("--through-reader", action="store_true",
                        help="open each case from the list, through the page's own sanitising")
    arguments = parser.parse_args()
    if arguments.through_reader:
        sys.exit(1 if main_through_reader(arguments.cases) else 0)
    sys.exit(1 if main(arguments.cases, arguments.frame_sandbox) else 0)

"""Page benchmark of the outbox's sent messages lacking their copy: what they cost the window, in the real
program, with a few of them (50) and with many (5,000 by default; 4 KB of HTML and 2 KB of text each) in
the store. Not a test: it prints a table. Run it on two builds to compare them; it drives only what both
pages have.

    ZX_BUILD_DIR=$PWD/build scripts/with-display /usr/bin/python3 bench/page/outbox_refresh.py [ROWS] [RUNS]

Measured, each RUNS times (p50 and p95), from the page's side (the core's work included):
- first rows: the page loaded again (as at start, the program already running) up to its first rows
  drawn, from the page's own start (the bytes of its answers are not seen: nothing notes them before the
  page's script runs);
- refresh: a star on the message shown, up to the last answer of the folders' and counts' refresh that
  follows it (as it follows every read, move and synchronisation), with the bytes of every answer;
- outbox opened: a click on "Boîte d'envoi" up to its first row drawn, with the bytes answered;
- row opened: a click on the second sent row (the first opens with the list) up to its message shown in
  the reader."""

import os
import sqlite3
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "browser"))

from harness import REAL_INVOKE_JS, App  # noqa: E402

REASON = ("Message envoye, mais sa copie n'a pas pu etre classee dans Envoyes sur le serveur : APPEND Sent : "
          "le serveur a refuse d'ajouter le message : [OVERQUOTA] Quota exceeded")
TEXT = "t" * 2048
FEW = 50

# Notes the bytes of every answer and the commands still unanswered.
INSTALL = REAL_INVOKE_JS + """
    const b = window.__zxBench = { bytes: 0, pending: 0, folders: false };
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      b.pending += 1;
      return real(cmd, args).then((answer) => {
        b.bytes += JSON.stringify(answer === undefined ? null : answer).length;
        if (cmd === 'mail_list_folders') b.folders = true;
        return answer;
      }).finally(() => { b.pending -= 1; });
    };"""

# A star on the message shown, up to the last answer of the refresh it asks (the folders' listing among
# them): what every read, star, move and synchronisation costs.
REFRESH = """
    const [b, done] = [window.__zxBench, arguments[0]];
    b.bytes = 0;
    b.folders = false;
    const t0 = performance.now();
    document.getElementById('btn-star-reader').click();
    const look = () => (b.folders && b.pending === 0 ? done([performance.now() - t0, b.bytes])
      : setTimeout(look, 0));
    setTimeout(look, 0);"""

# A click on the step's target, then the first animation frame where the step is done (the page's
# policy runs no script made of text, so the steps are written here).
CLICK_UNTIL = """
    const [step, done] = [arguments[0], arguments[1]];
    const b = window.__zxBench;
    const first = (css) => document.querySelector(css);
    const subject = () => first('#message-list .message-row .message-subject');
    const steps = {
      outbox: [() => document.getElementById('nav-outbox'),
               () => !!subject() && subject().textContent === 'Devis 0'],
      // The second row: the first is opened with the list.
      row: [() => document.querySelectorAll('#message-list .message-row .message-btn')[1],
            () => (document.getElementById('email-frame').getAttribute('srcdoc') || '').includes('Corps 1 envoye')],
      // The unified view, its own rows in place of the outbox's.
      unified: [() => document.getElementById('nav-unified'),
                () => !!first('#nav-unified[aria-current="true"]') && !!subject()
                  && !subject().textContent.startsWith('Devis')],
    };
    const [target, ready] = steps[step];
    b.bytes = 0;
    const t0 = performance.now();
    target().click();
    const look = () => (ready() ? done([performance.now() - t0, b.bytes]) : requestAnimationFrame(look));
    requestAnimationFrame(look);"""


def store_rows(app, rows):
    with sqlite3.connect(os.path.join(app.data_dir, "mail-demo.sqlite3")) as db:
        [account] = db.execute("SELECT id FROM accounts ORDER BY id LIMIT 1").fetchone()
        db.execute("DELETE FROM outbox")
        db.executemany(
            "INSERT INTO outbox (id, account_id, message_id_hdr, to_json, cc_json, bcc_json, subject, body_html,"
            " body_text, references_json, attachments_json, raw_rfc5322_relpath, status, attempts, max_attempts,"
            " next_retry_at, last_error_fr, appended_to_sent, sent_at, created_at, updated_at)"
            " VALUES (?, ?, ?, '[{\"name\":\"Ana\",\"email\":\"ana@exemple.ch\"}]', '[]', '[]', ?, ?, ?, '[]',"
            " '[]', 'ab/raw', 'sent', 1, 5, 0, ?, 0, ?, ?, ?)",
            [(f"sent-{i}", account, f"<{i}@exemple.ch>", f"Devis {i}",
              f"<p>Corps {i} envoye " + "h" * 4096 + "</p>", TEXT, REASON, 10**9 - i, 10**9 - i, 10**9 - i)
             for i in range(rows)])


# When the page's first rows were drawn, in milliseconds from the page's start.
FIRST_ROWS = """
    const done = arguments[0];
    const seen = () => {
      const mark = performance.getEntriesByName('zx-first-rows')[0];
      if (mark) done(mark.startTime); else setTimeout(seen, 20);
    };
    seen();"""


def reload(app):
    app.driver.refresh()
    app.wait_for(lambda d: d.find_element("tag name", "body").get_attribute("data-mode") == "demo", timeout=120)
    app.wait_for(lambda d: d.find_element("id", "reader-subject").get_attribute("textContent")
                 != "Aucun message sélectionné", timeout=120)
    app.driver.execute_script(INSTALL)


def summary(samples):
    times = sorted(t for t, _ in samples)
    p95 = times[min(len(times) - 1, int(round(0.95 * (len(times) - 1))))]
    sizes = [b for _, b in samples if b is not None]
    return statistics.median(times), p95, max(sizes) if sizes else "-"


def first_rows(app):
    reload(app)
    return app.driver.execute_async_script(FIRST_ROWS), None


def measure(app, rows, runs):
    store_rows(app, rows)
    out = {"first rows": [first_rows(app) for _ in range(runs)]}
    reload(app)
    out["refresh"] = [app.driver.execute_async_script(REFRESH) for _ in range(runs)]
    opened, row = [], []
    for _ in range(runs):
        opened.append(app.driver.execute_async_script(CLICK_UNTIL, "outbox"))
        row.append(app.driver.execute_async_script(CLICK_UNTIL, "row"))
        app.driver.execute_async_script(CLICK_UNTIL, "unified")
    out["outbox opened"] = opened
    out["row opened"] = row
    return out


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    app = App().__enter__()
    try:
        app.driver.set_script_timeout(300)
        app.find("#btn-enter-demo").click()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo", timeout=120)
        time.sleep(1)  # the demo's own first loads settle
        results = [(FEW, measure(app, FEW, runs)), (rows, measure(app, rows, runs))]
    finally:
        app.__exit__(None, None, None)
    print(f"| {'sent rows lacking their copy':>28} | {'operation':<14} | {'p50 ms':>8} | {'p95 ms':>8} | "
          f"{'bytes answered':>14} |")
    print(f"|{'-' * 30}|{'-' * 16}|{'-' * 10}|{'-' * 10}|{'-' * 16}|")
    for count, measured in results:
        for name, samples in measured.items():
            p50, p95, size = summary(samples)
            print(f"| {count:>28} | {name:<14} | {p50:8.1f} | {p95:8.1f} | {size:>14} |")


if __name__ == "__main__":
    main()

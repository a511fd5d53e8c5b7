"""Page benchmark of the message list: per-frame script work in the real web view of the real program with
a large mailbox in the store (the store benchmark's database, seeded once and kept). Not a test: it prints a
table. Goal: under 16 ms of script work per frame.

    ZX_BUILD_DIR=$PWD/build scripts/with-display /usr/bin/python3 bench/page/list_frames.py [MESSAGES]

Measured, each many times:
- view switch: the page's work from the list answer to the drawn list (the core's own time is not the
  page's and is shown apart);
- scroll: one scroll step of a 5,000-row page (the page's limit raised by the benchmark through the test
  channel, so the core answers a real 5,000-row page), from the scroll event to the laid-out rows;
- select: a click on a row, up to the drawn list and the detail request sent;
- check: a click on a row's check box; select-all over the 5,000 rows."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "browser"))

from harness import BUILD_DIR, REAL_INVOKE_JS, App  # noqa: E402

GOAL_MS = 16.0

# Forwards every command to the core; notes the page's own work after each answer up to the next task,
# and raises the list limit when asked.
INSTALL = REAL_INVOKE_JS + """
    const b = window.__zxBench = { limit: null, after: [], core: [], frames: [] };
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      const sent = Object.assign({}, args);
      if (b.limit && (cmd === 'mail_list_messages' || cmd === 'mail_search_messages')) sent.limit = b.limit;
      const asked = performance.now();
      return real(cmd, sent).then((answer) => {
        const t0 = performance.now();
        b.core.push([cmd, t0 - asked]);
        setTimeout(() => b.after.push([cmd, performance.now() - t0]), 0);
        return answer;
      });
    };"""

SCROLL = """
    const done = arguments[0];
    const steps = arguments[1], by = arguments[2];
    const list = document.getElementById('message-list');
    const times = [];
    let t0 = 0;
    const before = (e) => { if (e.target === list) t0 = performance.now(); };
    const after = () => { void list.offsetHeight; times.push(performance.now() - t0); };
    window.addEventListener('scroll', before, true);
    list.addEventListener('scroll', after);
    let i = 0;
    const step = () => {
      if (i++ >= steps) {
        window.removeEventListener('scroll', before, true);
        list.removeEventListener('scroll', after);
        done({ times, drawn: list.children.length, height: list.scrollHeight });
        return;
      }
      list.scrollTop += by;
      requestAnimationFrame(step);
    };
    list.scrollTop = 0;
    requestAnimationFrame(step);"""

CLICK = """
    const done = arguments[0];
    const css = arguments[1], count = arguments[2];
    const times = [];
    let i = 0;
    const step = () => {
      const targets = document.querySelectorAll(css);
      if (i >= count || targets.length === 0) { done(times); return; }
      const target = targets[(i * 7) % targets.length];
      const t0 = performance.now();
      target.click();
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
      i += 1;
      setTimeout(() => requestAnimationFrame(step), 30);
    };
    requestAnimationFrame(step);"""


def seed(messages):
    path = os.path.join(tempfile.gettempdir(), f"zx-page-bench-{messages}.sqlite3")
    if not os.path.exists(path):
        tool = os.path.join(BUILD_DIR, "bench", "zx_bench_store")
        print(f"seeding {messages} messages with {tool}...", flush=True)
        subprocess.run([tool, str(messages), "--db", path, "--only", "no-operation"], check=True,
                       stdout=subprocess.DEVNULL)
    return path


def row(name, times):
    if not times:
        return f"{name:<34} (no sample)"
    ordered = sorted(times)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    over = sum(1 for t in times if t > GOAL_MS)
    return (f"{name:<34} n={len(times):<4} p50={statistics.median(times):6.2f} ms  p95={p95:6.2f} ms  "
            f"max={max(times):6.2f} ms  over {GOAL_MS:.0f} ms: {over}")


def main(messages):
    database = seed(messages)

    def prepare(app):
        os.makedirs(app.data_dir, exist_ok=True)
        shutil.copyfile(database, os.path.join(app.data_dir, "mail.sqlite3"))

    lines = []
    with App(prepare=prepare) as app:
        driver = app.driver
        app.wait_for(lambda d: len(d.find_elements("css selector", "#message-list .message-row")) > 0, timeout=120)
        driver.execute_script(INSTALL)

        def take(kind):
            values = driver.execute_script(f"const v = window.__zxBench.{kind}; window.__zxBench.{kind} = []; return v;")
            return values

        def wait_list_title(title):
            app.wait_for(lambda d: d.find_element("id", "list-title").get_attribute("textContent") == title, timeout=120)

        # View switches with the page's own limit (200 rows).
        views = [("unified", "Boîte de réception"), ("sent", "Envoyés"), ("archive", "Archives"),
                 ("trash", "Corbeille"), ("junk", "Indésirables"), ("drafts", "Brouillons")]
        take("after"), take("core")
        for _ in range(3):
            for view, title in views:
                driver.find_element("id", "nav-" + view).click()
                wait_list_title(title)
                app.wait_for(lambda d: d.execute_script("return document.readyState") == "complete")
        driver.execute_async_script("setTimeout(arguments[0], 300)")
        after, core = take("after"), take("core")
        lines.append(row("view switch, answer to drawn list", [t for c, t in after if c == "mail_list_messages"]))
        lines.append(row("  (core answer, not page work)", [t for c, t in core if c == "mail_list_messages"]))
        lines.append(row("detail answer to drawn reader", [t for c, t in after if c == "mail_get_message_detail"]))

        # A 5,000-row page of the unified inbox.
        driver.execute_script("window.__zxBench.limit = 5000;")
        driver.find_element("id", "nav-sent").click()
        wait_list_title("Envoyés")
        driver.find_element("id", "nav-unified").click()
        app.wait_for(lambda d: d.find_element("id", "list-count").get_attribute("textContent") == "5000 messages",
                     timeout=120)
        driver.execute_async_script("setTimeout(arguments[0], 300)")
        after = take("after")
        lines.append(row("5,000-row page, answer to drawn list", [t for c, t in after if c == "mail_list_messages"]))
        scrolled = driver.execute_async_script(SCROLL, 300, 380)
        lines.append(row("scroll step of 380 px (5,000 rows)", scrolled["times"]))
        lines.append(f"{'':<34} rows in the document: {scrolled['drawn']}, scroll height {scrolled['height']} px")
        driver.execute_script("document.getElementById('message-list').scrollTop = 200000;")
        lines.append(row("select a row (5,000 rows)", driver.execute_async_script(CLICK, ".message-btn", 60)))
        lines.append(row("check a row (5,000 rows)", driver.execute_async_script(CLICK, ".row-checkbox", 60)))
        lines.append(row("select-all on / off (5,000 rows)", driver.execute_async_script(CLICK, "#chk-select-all", 20)))
        driver.execute_async_script("setTimeout(arguments[0], 300)")
        take("after")

        # A search over the whole store, with a 5,000-row page.
        box = driver.find_element("id", "search-input")
        for word in ["is:unread", "has:attachment", "from:compte1", "ma"]:
            box.clear()
            box.send_keys(word)
            wait_list_title("Recherche : " + word)
            app.wait_for(lambda d: d.find_element("id", "search-latency").is_displayed(), timeout=120)
        driver.execute_async_script("setTimeout(arguments[0], 300)")
        after = take("after")
        lines.append(row("search answer to drawn list", [t for c, t in after if c == "mail_search_messages"]))
        lines.append(row("scroll step of 380 px (search)", driver.execute_async_script(SCROLL, 120, 380)["times"]))

    print(f"message list, {messages} messages in the store, goal under {GOAL_MS:.0f} ms of script work per frame")
    for line in lines:
        print(line)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 100000)

"""Page benchmark of the message list: per-frame work in the real web view of the real program with a large
mailbox in the store (the store benchmark's database, seeded once and kept). Not a test: it prints a table.
Goal: under 16 ms of script work per frame.

    ZX_BUILD_DIR=$PWD/build scripts/with-display /usr/bin/python3 bench/page/list_frames.py [MESSAGES]

Each sample is one frame's work, split in two: the script the page runs for the event, and the style and
layout the browser then does for that frame (forced at the start of the next animation frame, so it is
timed alone). Measured, each many times:
- view switch: the page's work from the list answer to the end of that task (the core's own time is not
  the page's and is shown apart); a frame or another answer coming before the task's end cuts it there;
  the page's own handlers of the answer are also timed alone;
- scroll: one scroll step of a 5,000-row page (put together by the benchmark, through the test channel,
  from ten of the core's 500-row pages of the store): the browser's own scroll event, from the first
  listener to the last;
- select: a click on a row, up to the detail request sent;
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

# Forwards every command to the core; notes the page's own work after each answer (to the end of the task,
# then the layout of the next frame), and raises the list limit when asked.
INSTALL = REAL_INVOKE_JS + """
    const b = window.__zxBench = { limit: null, after: [], core: [], starts: [], handlers: [] };
    // The layout a frame still has to do, timed alone at the start of the next animation frame.
    b.layoutThen = (note) => requestAnimationFrame(() => {
      const t0 = performance.now();
      void document.body.offsetHeight;
      note(performance.now() - t0);
    });
    // The core answers at most 500 rows a page: a longer page is put together from the core's own pages.
    const PAGE = 500;
    const longPage = (args) => {
      const pages = [];
      for (let offset = 0; offset < b.limit; offset += PAGE) {
        pages.push(real('mail_list_messages', Object.assign({}, args, { limit: PAGE, offset })));
      }
      return Promise.all(pages).then((answers) => ({
        total: answers[0].total,
        items: answers.flatMap((answer) => answer.items).slice(0, b.limit),
      }));
    };
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      const asked = performance.now();
      const answered = b.limit && cmd === 'mail_list_messages' ? longPage(args) : real(cmd, args);
      return answered.then((answer) => {
        const t0 = performance.now();
        b.core.push([cmd, t0 - asked]);
        b.starts.push(t0);
        // The page's own handlers of this answer run as promise reactions right after this one: a chain of
        // reactions longer than theirs ends just after them, before any other task of the page.
        let chain = Promise.resolve();
        for (let i = 0; i < 20; i += 1) chain = chain.then(() => {});
        chain.then(() => b.handlers.push([cmd, performance.now() - t0]));
        // The page's task ends at the first of: the next task, the next answer's task, the next frame.
        let frame = Infinity;
        requestAnimationFrame(() => { frame = performance.now(); });
        setTimeout(() => {
          const next = b.starts.find((t) => t > t0);
          const script = Math.min(performance.now(), frame, next === undefined ? Infinity : next) - t0;
          b.layoutThen((layout) => b.after.push([cmd, script, layout]));
        }, 0);
        return answer;
      });
    };"""

# Steps the list's scroll offset and lets the browser send its scroll event: a capture listener on the
# document runs before the page's listener, one added on the list after it runs last.
SCROLL = """
    const done = arguments[arguments.length - 1];
    const steps = arguments[0], by = arguments[1];
    const list = document.getElementById('message-list');
    const scripts = [], layouts = [];
    let i = 0, began = 0, waiting = null, missed = 0;
    const first = () => { began = performance.now(); };
    const last = () => {
      if (waiting === null) return;
      clearTimeout(waiting);
      waiting = null;
      scripts.push(performance.now() - began);
      window.__zxBench.layoutThen((layout) => { layouts.push(layout); setTimeout(step, 20); });
    };
    const finish = () => {
      document.removeEventListener('scroll', first, true);
      list.removeEventListener('scroll', last);
      done({ scripts, layouts, missed, drawn: list.children.length, height: list.scrollHeight });
    };
    const step = () => {
      const before = list.scrollTop;
      if (i++ >= steps) { finish(); return; }
      list.scrollTop = before + by;
      // At the end of the list the offset stays and no event comes.
      if (list.scrollTop === before) { finish(); return; }
      waiting = setTimeout(() => { waiting = null; missed += 1; step(); }, 2000);
    };
    list.scrollTop = 0;
    setTimeout(() => {
      document.addEventListener('scroll', first, true);
      list.addEventListener('scroll', last);
      step();
    }, 100);"""

CLICK = """
    const done = arguments[arguments.length - 1];
    const css = arguments[0], count = arguments[1];
    const scripts = [], layouts = [];
    let i = 0;
    const step = () => {
      const targets = document.querySelectorAll(css);
      if (i >= count || targets.length === 0) { done({ scripts, layouts }); return; }
      const target = targets[(i * 7) % targets.length];
      const t0 = performance.now();
      target.click();
      scripts.push(performance.now() - t0);
      i += 1;
      window.__zxBench.layoutThen((layout) => { layouts.push(layout); setTimeout(step, 30); });
    };
    setTimeout(step, 30);"""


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
        return f"{name:<38} (no sample)"
    ordered = sorted(times)
    p95 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))]
    over = sum(1 for t in times if t > GOAL_MS)
    return (f"{name:<38} n={len(times):<4} p50={statistics.median(times):6.2f} ms  p95={p95:6.2f} ms  "
            f"max={max(times):6.2f} ms  over {GOAL_MS:.0f} ms: {over}")


def frames(name, scripts, layouts):
    """The script line (the goal's measure), then script and layout together: the frame's whole work."""
    return [row(name + ", script", scripts),
            row("  + style and layout", [s + l for s, l in zip(scripts, layouts)])]


def handlers(noted, command):
    """The part of the answer's task that the page's own handlers take: the rest is other tasks of the page
    that ran before the task's end could be noted (the driver's scripts, other answers)."""
    return row("  of which the page's handlers", [t for c, t in noted if c == command])


def load():
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg()) + f" on {os.cpu_count()} cores"


def main(messages):
    database = seed(messages)

    def prepare(app):
        os.makedirs(app.data_dir, exist_ok=True)
        shutil.copyfile(database, os.path.join(app.data_dir, "mail.sqlite3"))

    lines = [load() + " at the start"]
    with App(prepare=prepare) as app:
        driver = app.driver
        app.wait_for(lambda d: len(d.find_elements("css selector", "#message-list .message-row")) > 0, timeout=120)
        driver.execute_script(INSTALL)
        driver.set_script_timeout(600)

        def take(kind):
            return driver.execute_script(f"const v = window.__zxBench.{kind}; window.__zxBench.{kind} = []; return v;")

        def answered(after, command):
            picked = [(s, l) for c, s, l in after if c == command]
            return [s for s, _ in picked], [l for _, l in picked]

        def wait_list_title(title):
            app.wait_for(lambda d: d.find_element("id", "list-title").get_attribute("textContent") == title, timeout=120)

        def settle():
            driver.execute_async_script("setTimeout(arguments[0], 300)")

        # View switches with the page's own limit (200 rows).
        views = [("unified", "Boîte de réception"), ("sent", "Envoyés"), ("archive", "Archives"),
                 ("trash", "Corbeille"), ("junk", "Indésirables"), ("drafts", "Brouillons")]
        take("after"), take("core"), take("handlers")
        for _ in range(5):
            for view, title in views:
                driver.find_element("id", "nav-" + view).click()
                wait_list_title(title)
                app.wait_for(lambda d: d.execute_script("return document.readyState") == "complete")
        settle()
        after, core = take("after"), take("core")
        lines += frames("view switch, answer to drawn list", *answered(after, "mail_list_messages"))
        lines.append(handlers(take("handlers"), "mail_list_messages"))
        lines.append(row("  (core answer, not page work)", [t for c, t in core if c == "mail_list_messages"]))
        lines += frames("detail answer to drawn reader", *answered(after, "mail_get_message_detail"))

        # A 5,000-row page of the unified inbox.
        driver.execute_script("window.__zxBench.limit = 5000;")
        driver.find_element("id", "nav-sent").click()
        wait_list_title("Envoyés")
        driver.find_element("id", "nav-unified").click()
        app.wait_for(lambda d: d.find_element("id", "list-count").get_attribute("textContent") == "5000 messages",
                     timeout=120)
        settle()
        lines += frames("5,000-row page, answer to drawn list", *answered(take("after"), "mail_list_messages"))
        scrolled = driver.execute_async_script(SCROLL, 120, 380)
        lines += frames("scroll step of 380 px (5,000 rows)", scrolled["scripts"], scrolled["layouts"])
        lines.append(f"{'':<38} rows in the document: {scrolled['drawn']}, "
                     f"scroll height {scrolled['height']} px, steps without a scroll event: {scrolled['missed']}")
        driver.execute_script("document.getElementById('message-list').scrollTop = 200000;")
        settle()
        for name, css, count in [("select a row (5,000 rows)", ".message-btn", 60),
                                 ("check a row (5,000 rows)", ".row-checkbox", 60),
                                 ("select-all on / off (5,000 rows)", "#chk-select-all", 20)]:
            clicked = driver.execute_async_script(CLICK, css, count)
            lines += frames(name, clicked["scripts"], clicked["layouts"])
        settle()
        lines += frames("detail answer to drawn reader (5,000)", *answered(take("after"), "mail_get_message_detail"))

        # Searches over the whole store (the core answers at most 200 rows; the page asks for 150).
        box = driver.find_element("id", "search-input")
        take("handlers")
        for word in ["is:unread", "has:attachment", "from:compte1", "ma"] * 5:
            box.clear()
            box.send_keys(word)
            wait_list_title("Recherche : " + word)
            app.wait_for(lambda d: d.find_element("id", "search-latency").is_displayed(), timeout=120)
            settle()
        lines += frames("search answer to drawn list", *answered(take("after"), "mail_search_messages"))
        lines.append(handlers(take("handlers"), "mail_search_messages"))
        scrolled = driver.execute_async_script(SCROLL, 60, 380)
        lines += frames("scroll step of 380 px (search)", scrolled["scripts"], scrolled["layouts"])
    lines.append(load() + " at the end")

    print(f"message list, {messages} messages in the store, goal under {GOAL_MS:.0f} ms of script work per frame")
    for line in lines:
        print(line)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 100000)

"""The last keys typed before an end that does not come as a key (Fichier > "Quitter" by the keyboard, the
session's stop signals, Affichage > "Recharger la page") are in the composition kept, as they are before
Ctrl+Q, on a busy machine where the page takes its time over each key."""

import os
import signal
import subprocess
import sys
import time
import unittest

from harness import App, one_unreachable_account
from test_composer import draft_texts, drafts
from test_composer_at_the_end import (BODY_LINES, SLOW_MACHINE_WAIT, has_ended, type_slowly, wait_until,
                                      wait_until_typed, write_without_a_pause)
from test_reader import display_keyboard
from test_window_pages import MARK_PAGE, reload_page, wait_for_a_new_page

ADDED = " et merci "
LAST = "Lea"  # typed back to back, the end a moment after
WRITTEN = "\n".join(BODY_LINES) + ADDED + LAST
BUSY_PROCESSES = 4
TRIES = 3
# A page as slow over each key as on a machine with more work than processors: each key it is given takes
# it a while, so the last keys typed are still on their way when the end comes.
SLOW_KEYS = """
    document.addEventListener('keydown', () => {
      const until = performance.now() + 60;
      while (performance.now() < until) { /* busy */ }
    }, true);"""
# A page that takes a key and does not give its process back for far longer than an end waits for it, as
# a page gone wrong.
HUNG_KEYS = SLOW_KEYS.replace("+ 60", "+ 40000")
# How long the session's end waits for its pages, at most, and what a busy machine may add to it before the
# process is gone; a page that held the end would hold it until it comes back.
DESKTOP_END_LIMIT = 15
TEARDOWN = 10


def busy_machine(test):
    """A few processes that keep the processors busy until the test ends."""
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(BUSY_PROCESSES)]
    for spinner in spinners:
        test.addCleanup(spinner.wait)
        test.addCleanup(spinner.kill)


def write_up_to_the_last_keys(app, keyboard, subject):
    write_without_a_pause(app, keyboard, subject)
    type_slowly(keyboard, ADDED)
    wait_until_typed(app, "#compose-editor", lambda text: text.replace("\u00a0", " ").rstrip() ==
                     WRITTEN[:-len(LAST)].rstrip(), "the lines and the words added")
    app.driver.execute_script(SLOW_KEYS)
    keyboard.type(LAST)
    time.sleep(0.1)


def quit_from_the_menu(app, keyboard):
    """Fichier > "Quitter": the menu bar, its first menu, then its last item."""
    keyboard.key("F10")
    time.sleep(0.15)
    keyboard.key("Up")
    time.sleep(0.15)
    keyboard.key("Return")


def reload_from_the_menu(app, keyboard):
    reload_page(keyboard)


def stop_signal(number):
    def stop(app, keyboard):
        os.kill(app.pid, number)
    stop.__name__ = signal.Signals(number).name
    return stop


class LastKeysAtTheEnd(unittest.TestCase):
    def test_the_last_keys_before_an_end_from_the_menu_or_a_signal_are_kept(self):
        busy_machine(self)
        # (how the page goes, whether the program ends with it)
        cases = [(quit_from_the_menu, True), (stop_signal(signal.SIGTERM), True),
                 (stop_signal(signal.SIGINT), True), (reload_from_the_menu, False)]
        # Each end but the reload starts the program again, beside the busy processes.
        with App(prepare=one_unreachable_account, start_wait=SLOW_MACHINE_WAIT) as app:
            for end, program_ends in cases:
                for attempt in range(TRIES):
                    subject = f"{end.__name__} {attempt}"
                    with self.subTest(end=end.__name__, attempt=attempt):
                        before = len(drafts(app))
                        app.driver.execute_script(MARK_PAGE, subject)
                        keyboard = display_keyboard()
                        pid = app.pid
                        try:
                            # A case that fails before its end leaves no composer open for the next one.
                            write_up_to_the_last_keys(app, keyboard, subject)
                            end(app, keyboard)
                            if program_ends:
                                self.assertTrue(wait_until(lambda: has_ended(pid), SLOW_MACHINE_WAIT),
                                                "the program did not end")
                            else:
                                wait_for_a_new_page(app, subject, timeout=SLOW_MACHINE_WAIT)
                        except BaseException:
                            if not program_ends:
                                app.restart()
                            raise
                        finally:
                            if program_ends:
                                app.restart()
                        self.assertEqual(draft_texts(app, subject), [WRITTEN])
                        self.assertEqual(len(drafts(app)), before + 1)

    def test_a_stop_signal_ends_within_its_limit_when_the_page_takes_no_key(self):
        with App(prepare=one_unreachable_account, start_wait=SLOW_MACHINE_WAIT) as app:
            keyboard = display_keyboard()
            write_without_a_pause(app, keyboard, "Page figee")
            app.driver.execute_script(HUNG_KEYS)
            keyboard.type(LAST)  # the first hangs the page, the others wait for it
            time.sleep(0.3)
            pid = app.pid
            try:
                signalled = time.monotonic()
                os.kill(pid, signal.SIGTERM)
                self.assertTrue(wait_until(lambda: has_ended(pid), SLOW_MACHINE_WAIT), "the program did not end")
                self.assertLess(time.monotonic() - signalled, DESKTOP_END_LIMIT + TEARDOWN)
            finally:
                app.restart()


if __name__ == "__main__":
    unittest.main()

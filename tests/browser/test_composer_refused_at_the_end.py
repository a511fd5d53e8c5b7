"""A save refused at the end of the program, in the real program with the display's keys: the window stays
with the composition and the reason, asking again right after ends without saving, and a save that goes
through again since (room on the disk, a message sent) is made at the next end as at any end."""

import os
import signal
import sqlite3
import subprocess
import time
import unittest

from harness import REAL_INVOKE_JS, App, one_unreachable_account
from test_composer import draft_texts
from test_composer_at_the_end import BODY_LINES, TITLE, has_ended, type_slowly, wait_until, write_without_a_pause
from test_page_shell import toast_text
from test_reader import display_keyboard, typed_text, window_ids_titled

# A core that refuses every draft save at once, as on a full disk.
REFUSING_CORE = REAL_INVOKE_JS + """
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd === 'mail_save_draft'
      ? Promise.reject({message: 'Disque plein'}) : real(cmd, args);"""
# A core whose draft saves never answer, as on a disk that hangs.
HANGING_CORE = REAL_INVOKE_JS + """
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd === 'mail_save_draft'
      ? new Promise(() => {}) : real(cmd, args);"""
# The core again, as when the disk has room.
HEALTHY_CORE = "window.__ZERBANIX_IPC_MOCK__ = null;"
# How long an end waits for a page: the user's (the store's wait for a held database, and a second), and
# the session's; and what a busy machine may add to the session's before the process is gone.
USER_END_LIMIT = 6.0
DESKTOP_END_LIMIT = 15
TEARDOWN = 10
WRITTEN = "\n".join(BODY_LINES)


def is_viewable(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=False).stdout
    return "IsViewable" in info


class ComposerRefusedAtTheEnd(unittest.TestCase):
    def still_there_after_ctrl_q(self, app, keyboard):
        """Ctrl+Q, and the window stays: the page tried to save and was refused."""
        keyboard.key("q", "Control_L")
        time.sleep(1.5)
        self.assertFalse(has_ended(app.pid))
        self.assertTrue(app.visible("#composer-backdrop"))

    def test_a_save_refused_at_the_end_keeps_the_window_and_asking_again_ends(self):
        def core_refuses(app):
            app.driver.execute_script(REFUSING_CORE)
            return "Erreur brouillon : Disque plein"

        def database_held(app):
            """Another program holds the database for longer than the save waits for it."""
            other = sqlite3.connect(os.path.join(app.data_dir, "mail.sqlite3"), isolation_level=None)
            other.execute("BEGIN EXCLUSIVE")
            self.addCleanup(other.close)
            return "Erreur brouillon : database is locked"

        def ctrl_q_again(app, keyboard, subject):
            keyboard.key("q", "Control_L")
            return {subject: []}

        def room_again_then_session_stop(app, keyboard, subject):
            app.driver.execute_script(HEALTHY_CORE)
            os.kill(app.pid, signal.SIGTERM)
            return {subject: [WRITTEN]}

        def room_again_sent_then_a_new_message_and_ctrl_q(app, keyboard, subject):
            app.driver.execute_script(HEALTHY_CORE)
            keyboard.key("Return", "Control_L")
            app.wait_for(lambda d: not app.visible("#composer-backdrop"))
            write_without_a_pause(app, keyboard, "Nouveau apres envoi")
            keyboard.key("q", "Control_L")
            return {subject: [], "Nouveau apres envoi": [WRITTEN]}

        def more_typed_after_a_silent_refusal(app, keyboard, subject):
            # The automatic save that follows a refusal is refused too, without a word; then the user
            # writes on: the next Ctrl+Q tries again, and is refused again, before a last one ends.
            time.sleep(3.5)
            type_slowly(keyboard, " encore")
            self.still_there_after_ctrl_q(app, keyboard)
            keyboard.key("q", "Control_L")
            return {subject: []}

        def saved_then_refused_again(app, keyboard, subject):
            # Room again: the automatic save goes through; full again, the user writes on.
            app.driver.execute_script(HEALTHY_CORE)
            app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré"))
            app.driver.execute_script(REFUSING_CORE)
            type_slowly(keyboard, " encore")
            self.still_there_after_ctrl_q(app, keyboard)
            keyboard.key("q", "Control_L")
            return {subject: [WRITTEN]}

        # (the subject, how the save is refused, what comes after; it answers the drafts expected by subject
        # after a start again)
        cases = [("Refus disque", core_refuses, ctrl_q_again),
                 ("Refus base tenue", database_held, ctrl_q_again),
                 ("Refus puis place", core_refuses, room_again_then_session_stop),
                 ("Refus puis envoi", core_refuses, room_again_sent_then_a_new_message_and_ctrl_q),
                 ("Refus puis frappe", core_refuses, more_typed_after_a_silent_refusal),
                 ("Refus enregistre refus", core_refuses, saved_then_refused_again)]
        with App(prepare=one_unreachable_account) as app:
            for subject, refuse, after in cases:
                with self.subTest(subject=subject, after=after.__name__):
                    try:
                        keyboard = display_keyboard()
                        reason = refuse(app)
                        write_without_a_pause(app, keyboard, subject)
                        pid = app.pid
                        keyboard.key("q", "Control_L")
                        app.wait_for(lambda d: toast_text(app) == reason)
                        self.assertFalse(has_ended(pid))
                        self.assertEqual(app.find("#compose-subject").get_attribute("value"), subject)
                        self.assertEqual(typed_text(app, "#compose-editor").rstrip(), WRITTEN)
                        expected = after(app, keyboard, subject)
                        self.assertTrue(wait_until(lambda: has_ended(pid), 10), "asking again did not end")
                    finally:
                        self.doCleanups()
                        app.restart()
                    for kept, texts in expected.items():
                        self.assertEqual(draft_texts(app, kept), texts, kept)

    def test_a_save_that_never_answers_holds_the_users_end_once_and_not_the_sessions(self):
        def ctrl_q_again(app, keyboard):
            # The user's end waited its limit for the page and kept the window; asked again, it waits as
            # long once more and ends.
            time.sleep(USER_END_LIMIT + 2)
            self.assertFalse(has_ended(app.pid))
            self.assertTrue(app.visible("#composer-backdrop"))
            keyboard.key("q", "Control_L")
            return USER_END_LIMIT - 0.5, USER_END_LIMIT + 4

        def session_stop_meanwhile(app, keyboard):
            time.sleep(0.5)
            os.kill(app.pid, signal.SIGTERM)
            window = window_ids_titled(TITLE)[0]
            # Hidden as soon as the keys typed before the signal are in, long before the end's limit.
            self.assertTrue(wait_until(lambda: not is_viewable(window), DESKTOP_END_LIMIT / 2))
            return 0, DESKTOP_END_LIMIT + TEARDOWN

        with App(prepare=one_unreachable_account) as app:
            for then in (ctrl_q_again, session_stop_meanwhile):
                with self.subTest(then=then.__name__):
                    try:
                        app.driver.execute_script(HANGING_CORE)
                        keyboard = display_keyboard()
                        write_without_a_pause(app, keyboard, "Disque muet")
                        pid = app.pid
                        keyboard.key("q", "Control_L")
                        asked = time.monotonic()
                        at_least, at_most = then(app, keyboard)
                        asked = time.monotonic() if at_least else asked
                        self.assertTrue(wait_until(lambda: has_ended(pid), at_most + 1))
                        self.assertGreater(time.monotonic() - asked, at_least)
                        self.assertLess(time.monotonic() - asked, at_most)
                    finally:
                        app.restart()


if __name__ == "__main__":
    unittest.main()

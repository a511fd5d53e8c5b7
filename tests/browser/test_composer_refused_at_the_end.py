"""A save refused at the end of the program, in the real program with the display's keys: the window stays
with the composition and the reason, asking again right after ends without saving, and a save that goes
through again since (room on the disk, a message sent) is made at the next end as at any end."""

import os
import signal
import sqlite3
import time
import unittest

from harness import REAL_INVOKE_JS, App, one_unreachable_account
from test_composer import draft_texts
from test_composer_at_the_end import BODY_LINES, has_ended, wait_until, write_without_a_pause
from test_page_shell import toast_text
from test_reader import display_keyboard, typed_text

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
# How long the user's end waits for a page (the store's wait for a held database, and a second).
USER_END_LIMIT = 6.0


class ComposerRefusedAtTheEnd(unittest.TestCase):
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

        def ctrl_q_again(app, keyboard):
            keyboard.key("q", "Control_L")
            return None

        def room_again_then_session_stop(app, keyboard):
            app.driver.execute_script(HEALTHY_CORE)
            os.kill(app.pid, signal.SIGTERM)
            return "Refus puis place"

        def room_again_sent_then_a_new_message_and_ctrl_q(app, keyboard):
            app.driver.execute_script(HEALTHY_CORE)
            keyboard.key("Return", "Control_L")
            app.wait_for(lambda d: not app.visible("#composer-backdrop"))
            write_without_a_pause(app, keyboard, "Nouveau apres envoi")
            keyboard.key("q", "Control_L")
            return "Nouveau apres envoi"

        # (the subject, how the save is refused, what comes after, the draft expected after a start again)
        cases = [("Refus disque", core_refuses, ctrl_q_again),
                 ("Refus base tenue", database_held, ctrl_q_again),
                 ("Refus puis place", core_refuses, room_again_then_session_stop),
                 ("Refus puis envoi", core_refuses, room_again_sent_then_a_new_message_and_ctrl_q)]
        with App(prepare=one_unreachable_account) as app:
            for subject, refuse, after in cases:
                with self.subTest(subject=subject, after=after.__name__):
                    try:
                        keyboard = display_keyboard()
                        write_without_a_pause(app, keyboard, subject)
                        reason = refuse(app)
                        pid = app.pid
                        keyboard.key("q", "Control_L")
                        app.wait_for(lambda d: toast_text(app) == reason)
                        self.assertFalse(has_ended(pid))
                        self.assertEqual(app.find("#compose-subject").get_attribute("value"), subject)
                        self.assertEqual(typed_text(app, "#compose-editor").rstrip(), "\n".join(BODY_LINES))
                        kept = after(app, keyboard)
                        self.assertTrue(wait_until(lambda: has_ended(pid), 10), "asking again did not end")
                    finally:
                        self.doCleanups()
                        app.restart()
                    self.assertEqual(len(draft_texts(app, subject)), 1 if kept == subject else 0)
                    if kept and kept != subject:
                        self.assertEqual(len(draft_texts(app, kept)), 1)

    def test_a_save_that_never_answers_keeps_the_window_once(self):
        with App(prepare=one_unreachable_account) as app:
            keyboard = display_keyboard()
            write_without_a_pause(app, keyboard, "Disque muet")
            app.driver.execute_script(HANGING_CORE)
            pid = app.pid
            keyboard.key("q", "Control_L")
            time.sleep(USER_END_LIMIT + 0.5)
            self.assertFalse(has_ended(pid))
            self.assertTrue(app.visible("#composer-backdrop"))
            asked_again = time.monotonic()
            keyboard.key("q", "Control_L")
            self.assertTrue(wait_until(lambda: has_ended(pid), USER_END_LIMIT + 4))
            self.assertGreater(time.monotonic() - asked_again, USER_END_LIMIT - 0.5)



if __name__ == "__main__":
    unittest.main()

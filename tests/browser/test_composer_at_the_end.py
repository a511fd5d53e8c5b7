"""What the composer holds when the program or its window ends, in the real program with the display's keys:
quitting, the window's close button and the session's stop keep it as a draft, as closing the drawer does;
an untouched composer leaves none; a save refused at the end keeps the window with the reason, and asking
again ends."""

import ctypes
import os
import signal
import sqlite3
import time
import unittest

from harness import REAL_INVOKE_JS, App, one_unreachable_account
from test_composer import draft_texts, drafts, invoke
from test_page_shell import toast_text
from test_reader import display_keyboard, typed_text, window_ids_titled

TITLE = "Zerbanix Mail"
TO = "anne.keller@exemple.ch"
BODY_LINES = ["Bonjour Anne", "Voici les chiffres du trimestre. Les totaux suivent demain", "Lea"]
KEY_PAUSE = 0.03  # an ordinary pace: about thirty keys a second

# A core that refuses every draft save at once, as on a full disk.
REFUSING_CORE = REAL_INVOKE_JS + """
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd === 'mail_save_draft'
      ? Promise.reject({message: 'Disque plein'}) : real(cmd, args);"""

ClientMessage = 33


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def press_close_button(window):
    """What a window manager does on a click of the window's close button: it asks the program to close
    the window (WM_DELETE_WINDOW)."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    event = XEvent()
    message = event.xclient
    message.type = ClientMessage
    message.window = window
    message.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    message.format = 32
    message.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XSync(display, 0)
    x.XCloseDisplay(display)


def has_ended(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(") ", 1)[1].startswith("Z")
    except FileNotFoundError:
        return True


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class ComposerAtTheEnd(unittest.TestCase):
    def write_without_a_pause(self, app, keyboard, subject):
        """"c", a recipient, a subject and a few lines, typed at an ordinary pace; the last key was a moment
        ago, long before the automatic save."""

        def type_slowly(text):
            for char in text:
                keyboard.type(char)
                time.sleep(KEY_PAUSE)

        keyboard.type("c")
        app.wait_for(lambda d: app.visible("#composer-backdrop") and app.active_id() == "compose-to")
        type_slowly(TO)
        app.find("#compose-subject").click()
        type_slowly(subject)
        app.find("#compose-editor").click()
        for n, line in enumerate(BODY_LINES):
            if n:
                keyboard.key("Return")
            type_slowly(line)

    def test_what_the_composer_holds_is_kept_however_the_program_ends(self):
        def ctrl_q(app, keyboard):
            keyboard.key("q", "Control_L")

        def close_button(app, keyboard):
            press_close_button(window_ids_titled(TITLE)[0])

        def session_stop(app, keyboard):
            os.kill(app.pid, signal.SIGTERM)

        def escape_then_ctrl_q(app, keyboard):
            # The drawer's own closing save is still on its way.
            keyboard.key("Escape")
            keyboard.key("q", "Control_L")

        # (the subject, or None for a composer opened and left untouched; how the program is ended)
        cases = [("Fin par Ctrl Q", ctrl_q), ("Fin par la croix", close_button),
                 ("Fin de session", session_stop), ("Fin apres Echap", escape_then_ctrl_q), (None, ctrl_q)]
        with App(prepare=one_unreachable_account) as app:
            for subject, end in cases:
                with self.subTest(subject=subject, end=end.__name__):
                    before = len(drafts(app))
                    keyboard = display_keyboard()
                    if subject is None:
                        keyboard.type("c")
                        app.wait_for(lambda d: app.visible("#composer-backdrop"))
                    else:
                        self.write_without_a_pause(app, keyboard, subject)
                        self.assertEqual(typed_text(app, "#compose-editor").rstrip(), "\n".join(BODY_LINES))
                    pid = app.pid
                    end(app, keyboard)
                    self.assertTrue(wait_until(lambda: has_ended(pid), 10), "the program did not end")
                    app.restart()
                    if subject is None:
                        self.assertEqual(len(drafts(app)), before)
                        continue
                    self.assertEqual(draft_texts(app, subject), ["\n".join(BODY_LINES)])
                    self.assertEqual(len(drafts(app)), before + 1)
                    draft = next(row for row in drafts(app) if row.get("subject") == subject)
                    detail = invoke(app, "mail_get_message_detail", {"message_id": draft["id"]})
                    self.assertIn(TO, str(detail.get("to")))

    def test_a_save_refused_at_the_end_keeps_the_window_and_asking_again_ends(self):
        def database_held(app):
            """Another program holds the database for longer than the save waits for it."""
            other = sqlite3.connect(os.path.join(app.data_dir, "mail.sqlite3"), isolation_level=None)
            other.execute("BEGIN EXCLUSIVE")
            return other.close, "Erreur brouillon : database is locked"

        def core_refuses(app):
            app.driver.execute_script(REFUSING_CORE)
            return (lambda: None), "Erreur brouillon : Disque plein"

        with App(prepare=one_unreachable_account) as app:
            for refuse in (core_refuses, database_held):
                with self.subTest(refusal=refuse.__name__):
                    keyboard = display_keyboard()
                    subject = f"Refus {refuse.__name__}"
                    self.write_without_a_pause(app, keyboard, subject)
                    let_go, reason = refuse(app)
                    try:
                        pid = app.pid
                        keyboard.key("q", "Control_L")
                        app.wait_for(lambda d: toast_text(app) == reason)
                        self.assertFalse(has_ended(pid))
                        self.assertTrue(app.visible("#composer-backdrop"))
                        self.assertEqual(app.find("#compose-subject").get_attribute("value"), subject)
                        self.assertEqual(typed_text(app, "#compose-editor").rstrip(), "\n".join(BODY_LINES))
                        keyboard.key("q", "Control_L")
                        self.assertTrue(wait_until(lambda: has_ended(pid), 10), "a second Ctrl+Q did not end")
                    finally:
                        let_go()
                    app.restart()
                    self.assertEqual(draft_texts(app, subject), [])


if __name__ == "__main__":
    unittest.main()

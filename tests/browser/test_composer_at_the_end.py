"""What the composer holds when the program or its window ends, in the real program with the display's keys:
quitting, the window's close button and the session's stop keep it as a draft, as closing the drawer does;
an untouched composer leaves none, and an end with no composer open waits for no page. The session's stop
signals (SIGHUP among them, alone or after SIGTERM) keep it whole also while the sync stores mail that comes
every moment."""

import ctypes
import os
import signal
import threading
import time
import unittest

from harness import REAL_INVOKE_JS, App, one_unreachable_account
from mail_peers import MailPeers
from test_account_form import without_oauth_client_ids
from test_composer import draft_texts, drafts, invoke
from test_reader import display_keyboard, typed_text, window_ids_titled

TITLE = "Zerbanix Mail"
TO = "anne.keller@exemple.ch"
BODY_LINES = ["Bonjour Anne", "Voici les chiffres du trimestre. Les totaux suivent demain", "Lea"]
KEY_PAUSE = 0.03  # an ordinary pace: about thirty keys a second
# Long enough for a page or a program on a machine with several times more work than processors; a
# composition never shown, or an end that never comes, is not there after any wait.
SLOW_MACHINE_WAIT = 120
# How long an end asked by the user waits for a page: a page asked at all holds the end that long.
USER_END_LIMIT = 6.0

# A page whose answer before the end would never come.
SILENT_PAGE = "window.__ZERBANIX_SHELL__.ending.beforeEnd(() => new Promise(() => {}));"
# A page as slow over a draft save as on a machine with far more work than processors: it computes for
# longer than the session's end used to wait for it before its save goes to the core.
SLOW_SAVES = REAL_INVOKE_JS + """
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      if (cmd === 'mail_save_draft') {
        const until = performance.now() + 6000;
        while (performance.now() < until) { /* busy */ }
      }
      return real(cmd, args);
    };"""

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
    """Whether the process has ended: gone, or a zombie its parent has not reaped yet. One that ends
    between the opening of its state and the reading of it answers "No such process" to the read."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(") ", 1)[1].startswith("Z")
    except (FileNotFoundError, ProcessLookupError):
        return True


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def type_slowly(keyboard, text):
    for char in text:
        keyboard.type(char)
        time.sleep(KEY_PAUSE)


def wait_until_typed(app, css, holds, what):
    """Waits as long as a busy machine may need until the field `css` holds text that `holds` accepts; when
    the time runs out, tells `what` was awaited and what the field holds."""
    app.wait_for(lambda d: holds(typed_text(app, css)), SLOW_MACHINE_WAIT,
                 reason=lambda: f"{css} does not hold {what}: {typed_text(app, css)!r}")


def write_without_a_pause(app, keyboard, subject):
    """"c", a recipient, a subject and a few lines, typed at an ordinary pace; the last key was a moment ago,
    long before the automatic save."""
    keyboard.type("c")
    app.wait_for(lambda d: app.visible("#composer-backdrop") and app.active_id() == "compose-to",
                 SLOW_MACHINE_WAIT, reason=lambda: f'no composer on its recipient after "c": the focus on '
                                                   f'"{app.active_id()}"')
    # Each field's keys are in before the next field is clicked: the page takes them in turn, and on a busy
    # machine the last of them would land in the field clicked next.
    type_slowly(keyboard, TO)
    wait_until_typed(app, "#compose-to", lambda text: text == TO, "the recipient")
    app.find("#compose-subject").click()
    type_slowly(keyboard, subject)
    wait_until_typed(app, "#compose-subject", lambda text: text == subject, "the subject")
    app.find("#compose-editor").click()
    for n, line in enumerate(BODY_LINES):
        if n:
            keyboard.key("Return")
        type_slowly(keyboard, line)
    wait_until_typed(app, "#compose-editor", lambda text: text.rstrip() == "\n".join(BODY_LINES), "the lines")


class ComposerAtTheEnd(unittest.TestCase):
    def draft_to(self, app, address):
        return [row for row in drafts(app)
                if address in str(invoke(app, "mail_get_message_detail", {"message_id": row["id"]}).get("to"))]

    def test_what_the_composer_holds_is_kept_however_the_program_ends(self):
        def write(app, keyboard, subject):
            write_without_a_pause(app, keyboard, subject)
            return "\n".join(BODY_LINES)

        def write_after_an_automatic_save(app, keyboard, subject):
            write_without_a_pause(app, keyboard, subject)
            app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré"))
            type_slowly(keyboard, " et la suite")
            return "\n".join(BODY_LINES) + " et la suite"

        def open_only(app, keyboard, subject):
            keyboard.type("c")
            app.wait_for(lambda d: app.visible("#composer-backdrop"))

        def nothing_open_and_a_silent_page(app, keyboard, subject):
            app.driver.execute_script(SILENT_PAGE)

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

        # (the subject, what is done, how the program is ended)
        cases = [("Fin par Ctrl Q", write, ctrl_q), ("Fin par la croix", write, close_button),
                 ("Fin de session", write, session_stop), ("Fin apres Echap", write, escape_then_ctrl_q),
                 ("Fin apres sauvegarde", write_after_an_automatic_save, ctrl_q),
                 ("Intact", open_only, ctrl_q), ("Rien", nothing_open_and_a_silent_page, ctrl_q)]
        with App(prepare=one_unreachable_account) as app:
            for subject, do, end in cases:
                with self.subTest(subject=subject, end=end.__name__):
                    try:
                        before = len(drafts(app))
                        keyboard = display_keyboard()
                        text = do(app, keyboard, subject)
                        pid, asked_at = app.pid, time.monotonic()
                        end(app, keyboard)
                        self.assertTrue(wait_until(lambda: has_ended(pid), SLOW_MACHINE_WAIT),
                                        "the program did not end")
                        # A page that holds nothing is not asked, and one asked answers: the end waits for
                        # no limit, past which a page would have kept its window.
                        self.assertLess(time.monotonic() - asked_at, USER_END_LIMIT)
                    finally:
                        app.restart()
                    if text is None:
                        self.assertEqual(len(drafts(app)), before)
                        continue
                    self.assertEqual(draft_texts(app, subject), [text])
                    self.assertEqual(len(drafts(app)), before + 1)
                    self.assertEqual(len(self.draft_to(app, TO)), before + 1)

    def test_a_stop_signal_keeps_what_a_slow_page_shows(self):
        subject, written = "Page lente", "\n".join(BODY_LINES) + " et la suite"
        with App(prepare=one_unreachable_account) as app:
            keyboard = display_keyboard()
            write_without_a_pause(app, keyboard, subject)
            app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré"),
                         timeout=SLOW_MACHINE_WAIT)
            app.driver.execute_script(SLOW_SAVES)
            type_slowly(keyboard, " et la suite")
            app.wait_for(lambda d: typed_text(app, "#compose-editor").replace("\u00a0", " ").rstrip() == written,
                         timeout=SLOW_MACHINE_WAIT)
            pid = app.pid
            try:
                os.kill(pid, signal.SIGTERM)
                self.assertTrue(wait_until(lambda: has_ended(pid), SLOW_MACHINE_WAIT), "the program did not end")
            finally:
                app.restart()
            self.assertEqual(draft_texts(app, subject), [written])

    def test_a_second_window_closed_keeps_its_composition_and_the_first_stays(self):
        with App(prepare=one_unreachable_account) as app:
            keyboard = display_keyboard()
            first, first_page = window_ids_titled(TITLE), app.driver.current_window_handle
            keyboard.key("n", "Control_L")
            self.assertTrue(wait_until(lambda: len(window_ids_titled(TITLE)) == 2, 10))
            second = next(window for window in window_ids_titled(TITLE) if window not in first)
            app.wait_for(lambda d: len(d.window_handles) == 2)
            app.driver.switch_to.window(next(h for h in app.driver.window_handles if h != first_page))
            app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "workspace")
            keyboard.focus(second)
            keyboard.type("c")
            app.wait_for(lambda d: app.visible("#composer-backdrop") and app.active_id() == "compose-to")
            type_slowly(keyboard, "second.fenetre@exemple.ch")
            app.wait_for(lambda d: typed_text(app, "#compose-to") == "second.fenetre@exemple.ch")
            press_close_button(second)
            self.assertTrue(wait_until(lambda: window_ids_titled(TITLE) == first, 10))
            app.driver.switch_to.window(first_page)
            app.wait_for(lambda d: len(self.draft_to(app, "second.fenetre@exemple.ch")) == 1)
            self.assertFalse(has_ended(app.pid))


USER = "lea@atelier-morges.ch"
PASSWORD = "bon-mot-de-passe"
DELIVERY_PAUSE = 0.4
SERVER_WAIT = 60


def incoming(number):
    return (f"From: Client <client@exemple.ch>\r\nTo: {USER}\r\nSubject: Arrivee {number}\r\n"
            f"Message-ID: <arrivee-{number}@exemple.ch>\r\nDate: Mon, 7 Dec 2026 09:00:00 +0100\r\n"
            "\r\n" + "Une ligne de plus pour la recherche.\r\n" * 40)


def write_while_mail_arrives(app, keyboard, subject):
    """As write_without_a_pause, however long the page takes over the keys while it shows the mail that
    comes; the end comes once the page shows the whole text."""
    write_without_a_pause(app, keyboard, subject)


class MailArriving:
    """A message delivered into the account's INBOX every DELIVERY_PAUSE seconds, as long as it is used."""

    def __init__(self, peers):
        self._peers, self._stop = peers, threading.Event()
        self._thread = threading.Thread(target=self._deliver, daemon=True)

    def _deliver(self):
        number = 0
        while not self._stop.wait(DELIVERY_PAUSE):
            number += 1
            self._peers.deliver(incoming(number))

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def stop_signals(*numbers):
    """The session's end by these signals, one after the other, as a desktop's logout sends them."""
    def send(app):
        for n, number in enumerate(numbers):
            if n:
                time.sleep(0.05)
            try:
                os.kill(app.pid, number)
            except ProcessLookupError:
                # Ended already, on a quiet machine: the desktop's later signal finds no one to end.
                if not n:
                    raise
                return
    send.__name__ = " ".join(signal.Signals(number).name for number in numbers)
    return send


class ComposerAtTheEndWhileMailArrives(unittest.TestCase):
    def test_a_stop_signal_keeps_the_whole_composition_while_the_sync_stores_mail(self):
        cases = [stop_signals(signal.SIGTERM), stop_signals(signal.SIGINT), stop_signals(signal.SIGHUP),
                 stop_signals(signal.SIGTERM, signal.SIGHUP)]
        with MailPeers(USER, PASSWORD) as peers:
            def account_on_the_peers(app):
                without_oauth_client_ids(app)
                app.env["SSL_CERT_FILE"] = peers.ca_file
                [added] = app.ipc(("mail_add_account", {
                    "email": USER, "password": PASSWORD, "imap_host": "127.0.0.1", "imap_port": peers.imap_port,
                    "imap_security": "implicit_tls", "smtp_host": "127.0.0.1", "smtp_port": peers.smtp_port,
                    "smtp_security": "implicit_tls"}))
                assert "ok" in added, added

            with App(prepare=account_on_the_peers) as app:
                for end in cases:
                    subject = "Pendant une arrivee " + end.__name__
                    with self.subTest(end=end.__name__):
                        try:
                            with MailArriving(peers):
                                unread = app.find("#count-unified").get_attribute("textContent")
                                # The sync is storing what comes.
                                app.wait_for(lambda d: app.find("#count-unified").get_attribute("textContent")
                                             != unread, timeout=SERVER_WAIT)
                                write_while_mail_arrives(app, display_keyboard(), subject)
                                pid = app.pid
                                end(app)
                                self.assertTrue(wait_until(lambda: has_ended(pid), SLOW_MACHINE_WAIT),
                                                "the program did not end")
                        finally:
                            app.restart()
                        self.assertEqual(draft_texts(app, subject), ["\n".join(BODY_LINES)])


if __name__ == "__main__":
    unittest.main()

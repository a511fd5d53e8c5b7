"""The reader's "Déplacer vers..." list under folder news, on an account of a real Dovecot where another
mail client makes folders: a folder made while the list is open on "Factures" leaves the open list as the
user reads it, and Return, then a click on "Factures", files the message into "Factures" on the server,
where the row at that place would now be "Clients"; a folder made before the list is opened, or once it
is closed and left, is offered in it."""

import ctypes
import re
import subprocess
import unittest

from harness import App
from test_account_form import without_oauth_client_ids
from test_folders_on_the_servers import SERVER_WAIT, Server, mail, row_subjects, wait_until
from test_reader import display_keyboard, move_choices, still_reads, window_ids_titled
from test_sidebar_and_list import click, steady, toast_text

USER = "lea@atelier-morges.ch"
POPUP_TITLE = "zx-page-test-app"


class Mouse:
    """The display's pointer, moved and clicked as a user's hand does: X test events."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(None)

    def click_at(self, x, y):
        self.move_to(x, y)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x.XSync(self.display, 0)

    def move_to(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x.XSync(self.display, 0)


def viewable(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=False).stdout
    return "IsViewable" in info


def open_lists():
    """The windows of open lists: the program's popups on the screen."""
    return {window for window in window_ids_titled(POPUP_TITLE) if viewable(window)}


def window_geometry(window):
    """(left, top, width, height) of a window of the display, on the screen."""
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True).stdout
    value = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))  # noqa: E731
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def open_the_move_list(app):
    """Reaches the move list as from the keyboard (a list that has the focus keeps it) and opens it with
    Space; answers the open list's window and the keyboard."""
    before = open_lists()
    # The driver's click on a list opens none.
    app.driver.execute_script("document.querySelector('#select-move-folder').focus()")
    keyboard = display_keyboard()
    keyboard.key("space")
    app.wait_for(lambda d: open_lists() - before)
    [popup] = open_lists() - before
    return popup, keyboard


# A pick of the row `row` of the `rows` of the open list `popup`, whose highlight the keys brought there.
def by_return(keyboard, popup, row, rows):
    keyboard.key("Return")


def by_click(keyboard, popup, row, rows):
    left, top, width, height = window_geometry(popup)
    mouse = Mouse()
    mouse.click_at(left + width // 2, top + (2 * row + 1) * height // (2 * rows))
    # The hand leaves the window (the display's far corner, where the pointer stops): a list opened later
    # under the pointer would take the row below it for the one the keys start from.
    mouse.move_to(10000, 10000)


def open_in_all_inboxes(app, subject):
    """Opens the message from the inbox of all accounts, once the server's folders are in its move list."""
    app.find("#nav-unified").click()
    app.wait_for(lambda d: subject in row_subjects(app), timeout=SERVER_WAIT)
    steady(lambda: next(r for r in app.driver.find_elements("css selector", "#message-list .message-row")
                        if r.find_element("css selector", ".message-subject").get_attribute("textContent")
                        == subject).find_element("css selector", ".message-btn").click())
    app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == subject)
    app.wait_for(lambda d: "Factures" in move_choices(app), timeout=SERVER_WAIT)


class MoveListUnderFolderNews(unittest.TestCase):
    """One account whose server holds "Clients" and "Factures"; each case files its own message."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server(USER)
        cls.server.run(("create", "Clients"), ("create", "Factures"))
        for number in (1, 2, 3):
            cls.server.peers.deliver(mail(f"Bordereau {number}"))

        def one_account(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = cls.server.peers.ca_file
            [added] = app.ipc(("mail_add_account", {
                "email": USER, "password": "bon-mot-de-passe", "imap_host": "127.0.0.1",
                "imap_port": cls.server.peers.imap_port, "imap_security": "implicit_tls",
                "smtp_host": "127.0.0.1", "smtp_port": cls.server.peers.smtp_port, "smtp_security": "implicit_tls"}))
            assert "ok" in added, added

        try:
            cls.app = App(prepare=one_account).__enter__()
        except Exception:
            cls.server.peers.close()
            raise
        app = cls.app
        app.wait_for(lambda d: d.find_elements("css selector", "#accounts-nav .account-expand-btn"),
                     timeout=SERVER_WAIT)
        steady(lambda: click(app, app.find("#accounts-nav .account-expand-btn")))

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.server.peers.close()

    def folder_labels(self):
        """The account's folders as the sidebar shows them."""
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('#accounts-nav .account-folders-list .nav-item-label')]"
            ".map((e) => e.textContent)")

    def open_message(self, subject):
        open_in_all_inboxes(self.app, subject)

    def made_elsewhere(self, folder):
        """Another client makes `folder` on the server; a synchronisation of the account's own (as its task
        runs one) tells the page, which shows it in the sidebar."""
        app = self.app
        self.server.run(("create", folder))
        app.driver.execute_async_script(
            "const done = arguments[0]; ZerbanixIPC.invoke('mail_sync_now', {}).then(done, done);")
        app.wait_for(lambda d: folder in self.folder_labels(), timeout=SERVER_WAIT)

    def open_the_list(self):
        return open_the_move_list(self.app)

    def test_a_pick_in_the_open_list_files_into_the_folder_shown_under_folder_news(self):
        app = self.app
        # (the message, how "Factures" is picked, the folder made elsewhere meanwhile, sorted before it)
        cases = [("Bordereau 1", by_return, "Banque"), ("Bordereau 2", by_click, "Assurances")]
        for subject, pick, made in cases:
            with self.subTest(pick.__name__):
                self.open_message(subject)
                choices = move_choices(app)
                options = app.driver.find_elements("css selector", "#select-move-folder option")
                row = choices.index("Factures")
                popup, keyboard = self.open_the_list()
                for _ in range(row):
                    keyboard.key("Down")
                self.made_elsewhere(made)
                kept = still_reads(options, choices)
                pick(keyboard, popup, row, len(choices))
                app.wait_for(lambda d: toast_text(app) == "Message déplacé.")
                wait_until(lambda: subject not in self.server.subjects("INBOX"))
                self.assertEqual([folder for folder in ("Clients", "Factures")
                                  if subject in self.server.subjects(folder)], ["Factures"])
                self.assertTrue(kept)
                # Once picked, the list offers the folder made meanwhile.
                app.wait_for(lambda d: made in move_choices(app))

    def test_a_folder_made_before_the_list_opens_or_after_it_is_left_is_offered(self):
        app = self.app
        # Named after "Factures", so that the other test's rows keep their places.
        self.open_message("Bordereau 3")
        self.made_elsewhere("Projets")
        app.wait_for(lambda d: "Projets" in move_choices(app))

        popup, keyboard = self.open_the_list()
        keyboard.key("Escape")
        app.wait_for(lambda d: popup not in open_lists())
        self.made_elsewhere("Travaux")
        keyboard.key("Tab")
        app.wait_for(lambda d: "Travaux" in move_choices(app))


if __name__ == "__main__":
    unittest.main()

"""New mail in the open list of a real Dovecot's account, as the user sees it: a list at its top stays at its
top and shows the new row first, whether the mail came while connected or while the connection was down;
a list scrolled down keeps its first visible row where it was. One "Synchroniser" that stores mail reads
the list once, the new row shown."""

import imaplib
import ssl
import time
import unittest

from harness import App
from mail_peers import MailPeers, sent_commands, spy_on_commands
from test_account_form import without_oauth_client_ids
from test_folders_on_the_servers import row_subjects
from test_sidebar_and_list import click, steady, toast_text

USER = "lea@atelier-morges.ch"
PASSWORD = "bon-mot-de-passe"
SERVER_WAIT = 60
# More rows than the list shows at once, so that it can scroll.
EARLIER = 16
ROW_HEIGHT = 94

delivered = 0


def mail(subject):
    """A message dated after every one made before it, so that it is listed above them."""
    global delivered
    delivered += 1
    return (f"From: Client <client@exemple.ch>\r\nTo: {USER}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{subject.replace(' ', '-')}@exemple.ch>\r\n"
            f"Date: Thu, 10 Dec 2026 {8 + delivered // 60:02d}:{delivered % 60:02d}:00 +0100\r\n"
            "\r\nBonjour.\r\n")


# What the user sees of the list: its scroll offset, and the subject of the first row in view with its
# height from the top of the list, read in one step.
FIRST_IN_VIEW = """
const list = document.getElementById('message-list');
const view = list.getBoundingClientRect();
const row = [...list.querySelectorAll('.message-row')].find((r) => r.getBoundingClientRect().bottom > view.top + 1);
return [list.scrollTop, row.querySelector('.message-subject').textContent,
        Math.round(row.getBoundingClientRect().top - view.top)];"""


class NewMailInTheOpenList(unittest.TestCase):
    """Tests 1 and 2 on one program and one account, in the inbox of all accounts."""

    @classmethod
    def setUpClass(cls):
        cls.peers = MailPeers(USER, PASSWORD)
        for n in range(EARLIER):
            assert cls.peers.deliver(mail(f"Courrier {n:02d}"))

        def account_through_the_relay(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = cls.peers.ca_file
            [added] = app.ipc(("mail_add_account", {
                "email": USER, "password": PASSWORD, "imap_host": "127.0.0.1",
                "imap_port": cls.peers.relay_port, "imap_security": "implicit_tls",
                "smtp_host": "127.0.0.1", "smtp_port": cls.peers.smtp_port, "smtp_security": "implicit_tls"}))
            assert "ok" in added, added

        try:
            cls.app = App(prepare=account_through_the_relay).__enter__()
        except Exception:
            cls.peers.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.peers.close()

    def first_in_view(self):
        return self.app.driver.execute_script(FIRST_IN_VIEW)

    def open_inbox_of_all_accounts(self):
        app = self.app
        steady(lambda: click(app, app.find("#nav-unified")))
        app.wait_for(lambda d: f"Courrier {EARLIER - 1:02d}" in row_subjects(app), timeout=SERVER_WAIT)

    def next_frames(self):
        self.app.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")

    def row_of(self, subject):
        return next(r for r in self.app.driver.find_elements("css selector", "#message-list .message-row")
                    if r.find_element("css selector", ".message-subject").get_attribute("textContent") == subject)

    def scroll_list_to(self, offset):
        """As the user's wheel does: the list's offset, then the rows the browser draws for it."""
        app = self.app
        app.driver.execute_script("document.getElementById('message-list').scrollTop = arguments[0];", offset)
        app.wait_for(lambda d: self.first_in_view()[0] == offset)
        # The page draws the rows of the new offset after the browser's scroll event.
        self.next_frames()

    def test_1_new_mail_shows_at_the_top_and_a_list_scrolled_down_keeps_its_first_row(self):
        app = self.app
        self.open_inbox_of_all_accounts()
        room = app.driver.execute_script(
            "const list = document.getElementById('message-list'); return list.scrollHeight - list.clientHeight;")
        self.assertGreater(room, 4 * ROW_HEIGHT, "the list must scroll for the test to tell anything")
        # The message shown and a row checked stay as they are through every reload.
        shown = f"Courrier {EARLIER - 1:02d}"
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == shown)
        checked = f"Courrier {EARLIER - 3:02d}"
        steady(lambda: click(app, self.row_of(checked).find_element("css selector", ".row-checkbox")))
        app.wait_for(lambda d: app.find("#bulk-count").get_attribute("textContent") == "1 sélectionné")
        for name, scrolled, cut in (("en haut", False, False), ("en haut après une coupure", False, True),
                                    ("plus bas", True, False)):
            with self.subTest(name):
                self.scroll_list_to(3 * ROW_HEIGHT + 20 if scrolled else 0)
                before = self.first_in_view()
                subject = "Nouveau " + name
                if cut:
                    self.peers.relay_down()
                self.assertTrue(self.peers.deliver(mail(subject)))
                if cut:
                    time.sleep(1)
                    self.peers.relay_down(False)
                app.wait_for(lambda d: subject in row_subjects(app), timeout=SERVER_WAIT)
                # The reload is drawn, and the page kept or moved the list in the same frame.
                self.next_frames()
                after = self.first_in_view()
                if scrolled:
                    self.assertEqual(after[1:], before[1:])
                else:
                    self.assertEqual(after, [0, subject, 0])
                self.assertEqual(app.find("#reader-subject").get_attribute("textContent"), shown)
                self.assertTrue(steady(lambda: self.row_of(checked).find_element("css selector", ".row-checkbox")
                                       .is_selected()))
                self.assertEqual(app.find("#bulk-count").get_attribute("textContent"), "1 sélectionné")

    def test_2_one_synchronisation_that_stores_mail_reads_the_list_once(self):
        app = self.app
        steady(lambda: click(app, app.find("#nav-trash")))
        app.wait_for(lambda d: app.find("#list-title").get_attribute("textContent") == "Corbeille")
        # Mail the account's task does not watch for, so that only the synchronisation asked for stores it.
        context = ssl.create_default_context(cafile=self.peers.ca_file)
        client = imaplib.IMAP4_SSL("127.0.0.1", self.peers.imap_port, ssl_context=context)
        try:
            client.login(USER, PASSWORD)
            self.assertEqual(client.append("Trash", None, None, mail("Jeté ailleurs").encode())[0], "OK")
        finally:
            client.logout()
        app.wait_for(lambda d: toast_text(app) is None and app.find("#btn-sync-now").is_enabled(),
                     timeout=SERVER_WAIT)
        spy_on_commands(app)
        app.find("#btn-sync-now").click()
        done = ("Synchronisation terminée", "Boîtes synchronisées")
        app.wait_for(lambda d: (toast_text(app) or "").startswith(done), timeout=SERVER_WAIT)
        self.assertEqual(row_subjects(app), ["Jeté ailleurs"])
        listed = [sent["cmd"] for sent in sent_commands(app) if sent["cmd"] == "mail_list_messages"]
        self.assertEqual(listed, ["mail_list_messages"])


if __name__ == "__main__":
    unittest.main()

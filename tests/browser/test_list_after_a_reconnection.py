"""Mail that reaches the server while the program's connection is down shows in the open list as soon as the
pass after the reconnection stores it, without a click and without a new-mail toast: in the inbox of all
accounts and in the account's own inbox. The connection goes through a relay in front of a real Dovecot
that is taken down for a moment, as a network that drops."""

import time
import unittest

from harness import App
from mail_peers import MailPeers
from test_account_form import without_oauth_client_ids
from test_folders_on_the_servers import row_subjects
from test_sidebar_and_list import click, steady, toast_text

USER = "lea@atelier-morges.ch"
PASSWORD = "bon-mot-de-passe"
SERVER_WAIT = 60


def mail(subject):
    return (f"From: Client <client@exemple.ch>\r\nTo: {USER}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{subject.replace(' ', '-')}@exemple.ch>\r\nDate: Mon, 7 Dec 2026 09:00:00 +0100\r\n"
            "\r\nBonjour.\r\n")


class ListAfterAReconnection(unittest.TestCase):
    def setUp(self):
        self.peers = MailPeers(USER, PASSWORD)
        self.addCleanup(self.peers.close)
        self.assertTrue(self.peers.deliver(mail("Avant la coupure")))

        def account_through_the_relay(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = self.peers.ca_file
            [added] = app.ipc(("mail_add_account", {
                "email": USER, "password": PASSWORD, "imap_host": "127.0.0.1",
                "imap_port": self.peers.relay_port, "imap_security": "implicit_tls",
                "smtp_host": "127.0.0.1", "smtp_port": self.peers.smtp_port, "smtp_security": "implicit_tls"}))
            assert "ok" in added, added

        self.app = App(prepare=account_through_the_relay).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)

    def open_list(self, button):
        app = self.app
        steady(lambda: click(app, button()))
        app.wait_for(lambda d: "Avant la coupure" in row_subjects(app), timeout=SERVER_WAIT)

    def account_inbox(self):
        return next(b for b in self.app.driver.find_elements("css selector", ".account-folders-list .nav-item-sub")
                    if b.get_attribute("textContent").startswith("Boîte de réception"))

    def test_mail_stored_after_a_cut_shows_in_the_open_list(self):
        app = self.app
        # The account's own inbox is listed once its first pass has read the folders.
        app.wait_for(lambda d: app.find("#count-unified").get_attribute("textContent") == "1", timeout=SERVER_WAIT)
        steady(lambda: click(app, app.find(".account-expand-btn")))
        for name, button in (("all accounts", lambda: app.find("#nav-unified")),
                             ("the account's inbox", self.account_inbox)):
            with self.subTest(name):
                self.open_list(button)
                subject = "Pendant la coupure " + name
                self.peers.relay_down()
                self.assertTrue(self.peers.deliver(mail(subject)))
                time.sleep(1)
                self.peers.relay_down(False)
                app.wait_for(lambda d: subject in row_subjects(app), timeout=SERVER_WAIT)
                self.assertNotIn("nouveau", toast_text(app) or "")


if __name__ == "__main__":
    unittest.main()

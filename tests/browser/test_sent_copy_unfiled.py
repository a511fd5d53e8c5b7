"""A sent message whose copy the server could not take into its sent folder stays findable: the outbox lists
it, marked "Envoyé", with the reason, and files the copy once the account signs in again, when its row
leaves the list; the user may take it off the list before, and the copy is filed all the same. The copy is
kept out by a relay in front of a real Dovecot, taken down while the message leaves through the real SMTP
peer. So too when the program is killed once the SMTP server took the message, before its copy's turn,
and started again while the server is away."""

import contextlib
import os
import signal
import sqlite3
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains

from harness import App
from mail_peers import MailPeers
from test_account_form import without_oauth_client_ids
from test_contacts_rules import RECORD_COMMANDS, sent
from test_folders_on_the_servers import row_subjects
from test_sidebar_and_list import click, steady, toast_text

USER = "lea@atelier-morges.ch"
PASSWORD = "bon-mot-de-passe"
SERVER_WAIT = 60
SUBJECT = "Devis signé"
TOLD = "Message envoye, mais sa copie n'a pas pu etre classee dans Envoyes sur le serveur : "


def mail(subject):
    return (f"From: Client <client@exemple.ch>\r\nTo: {USER}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{subject.replace(' ', '-')}@exemple.ch>\r\nDate: Mon, 7 Dec 2026 09:00:00 +0100\r\n"
            "\r\nBonjour.\r\n")


def wait_until(condition, timeout=SERVER_WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.3)
    raise AssertionError("not reached in time")


class SentCopyUnfiled(unittest.TestCase):
    def setUp(self):
        self.peers = MailPeers(USER, PASSWORD)
        self.addCleanup(self.peers.close)
        self.assertTrue(self.peers.deliver(mail("Avant l'envoi")))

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

    def send_while_the_imap_server_is_away(self, to="client@exemple.ch"):
        app = self.app
        self.peers.relay_down()
        steady(lambda: click(app, app.find("#btn-compose")))
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        for css, text in (("#compose-to", to), ("#compose-subject", SUBJECT),
                          ("#compose-editor", "Voici le devis signé.")):
            app.find(css).click()
            app.find(css).send_keys(text)
        app.find("#btn-compose-send").click()
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))
        wait_until(lambda: len(self.peers.received()) == 1)

    def outbox_row(self):
        rows = self.app.driver.find_elements("css selector", "#message-list .message-row")
        return next(r for r in rows
                    if r.find_element("css selector", ".message-subject").get_attribute("textContent") == SUBJECT)

    def open_the_outbox(self):
        self.app.find("#nav-unified").click()
        self.app.find("#nav-outbox").click()

    def wait_for_an_empty_outbox(self):
        app = self.app
        app.wait_for(lambda d: app.find("#message-list .empty-state").get_attribute("textContent")
                     == "Aucun message en attente dans la boîte d'envoi hors-ligne.", timeout=SERVER_WAIT)

    def test_the_outbox_tells_which_sent_message_lacks_its_copy_until_it_is_filed(self):
        app = self.app
        app.wait_for(lambda d: app.find("#count-unified").get_attribute("textContent") == "1", timeout=SERVER_WAIT)
        self.send_while_the_imap_server_is_away()
        steady(lambda: click(app, app.find("#nav-outbox")))
        app.wait_for(lambda d: SUBJECT in row_subjects(app), timeout=SERVER_WAIT)
        self.assertEqual(steady(lambda: self.outbox_row().find_element("css selector", ".mini-badge")
                                .get_attribute("textContent")), "Envoyé")
        self.assertTrue(steady(lambda: self.outbox_row().find_element("css selector", ".message-snippet")
                               .get_attribute("textContent")).startswith(TOLD))
        self.assertEqual(app.find("#count-outbox").get_attribute("textContent"), "0")

        app.wait_for(lambda d: toast_text(app) is None, timeout=SERVER_WAIT)
        steady(lambda: click(app, self.outbox_row().find_element("css selector", ".message-btn")))
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == SUBJECT)
        reason = app.find("#security-banner-text").get_attribute("textContent")
        self.assertTrue(reason.startswith(TOLD) and len(reason) > len(TOLD), reason)
        self.assertFalse(app.visible("#btn-outbox-retry"))
        self.assertFalse(app.visible("#btn-outbox-cancel"))
        self.assertEqual(self.peers.mailbox("Sent"), [])

        # The server back, the account's task signs in again and files the copy, once; its row goes.
        self.peers.relay_down(False)
        wait_until(lambda: len(self.peers.mailbox("Sent")) == 1)
        self.open_the_outbox()
        self.wait_for_an_empty_outbox()
        self.assertEqual(len(self.peers.mailbox("Sent")), 1)
        self.assertEqual(len(self.peers.received()), 1, "the message was sent once")

    def test_a_sent_message_taken_off_the_list_still_has_its_copy_filed(self):
        app = self.app
        app.wait_for(lambda d: app.find("#count-unified").get_attribute("textContent") == "1", timeout=SERVER_WAIT)
        self.send_while_the_imap_server_is_away()
        steady(lambda: click(app, app.find("#nav-outbox")))
        app.wait_for(lambda d: SUBJECT in row_subjects(app), timeout=SERVER_WAIT)
        app.wait_for(lambda d: toast_text(app) is None, timeout=SERVER_WAIT)
        steady(lambda: click(app, self.outbox_row().find_element("css selector", ".message-btn")))
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == SUBJECT)

        # A double click takes it off once: the second click is not asked of the core to be refused.
        app.driver.execute_script(RECORD_COMMANDS)
        ActionChains(app.driver).double_click(app.find("#btn-outbox-dismiss")).perform()
        app.wait_for(lambda d: row_subjects(app) == [], timeout=SERVER_WAIT)
        self.assertEqual(len(sent(app, "mail_cancel_outbox")), 1)
        self.open_the_outbox()
        self.wait_for_an_empty_outbox()

        self.peers.relay_down(False)
        wait_until(lambda: len(self.peers.mailbox("Sent")) == 1)
        self.open_the_outbox()
        self.wait_for_an_empty_outbox()
        self.assertEqual(len(self.peers.received()), 1, "the message was sent once")

    def status_stored(self):
        with contextlib.closing(sqlite3.connect(os.path.join(self.app.data_dir, "mail.sqlite3"))) as db:
            row = db.execute("SELECT status FROM outbox WHERE subject = ?", (SUBJECT,)).fetchone()
        return row[0] if row else None

    def test_a_message_killed_before_its_copy_is_listed_after_a_start_out_of_reach(self):
        app = self.app
        app.wait_for(lambda d: app.find("#count-unified").get_attribute("textContent") == "1", timeout=SERVER_WAIT)
        # The SMTP peer never answers the QUIT that follows this message: the program is killed there.
        self.send_while_the_imap_server_is_away(to="slowquit@exemple.ch")
        wait_until(lambda: self.status_stored() == "sent")
        os.kill(app.pid, signal.SIGKILL)
        wait_until(lambda: app._program_pid() is None)
        app.restart()

        steady(lambda: click(app, app.find("#nav-outbox")))
        app.wait_for(lambda d: SUBJECT in row_subjects(app), timeout=SERVER_WAIT)
        self.assertEqual(steady(lambda: self.outbox_row().find_element("css selector", ".mini-badge")
                                .get_attribute("textContent")), "Envoyé")
        told = steady(lambda: self.outbox_row().find_element("css selector", ".message-snippet")
                      .get_attribute("textContent"))
        self.assertTrue(told.startswith(TOLD) and len(told) > len(TOLD), told)

        self.peers.relay_down(False)
        wait_until(lambda: len(self.peers.mailbox("Sent")) == 1)
        self.open_the_outbox()
        self.wait_for_an_empty_outbox()
        self.assertEqual(len(self.peers.mailbox("Sent")), 1)
        self.assertEqual(len(self.peers.received()), 1, "the message was sent once")


if __name__ == "__main__":
    unittest.main()

"""The changes the server was not told, in the real program on a real Dovecot reached through a relay that
is taken down as a network that goes: the sync footer tells them while they wait and no more once they
reached the server."""

import unittest

from harness import App
from mail_peers import MailPeers
from test_sync_footer_words import adding


class ChangesWaitingForTheServer(unittest.TestCase):
    """One account whose connection goes through a relay in front of a real Dovecot, taken down as a
    network that goes: a star given meanwhile is told as waiting until the account's reconnection brings it
    to the server."""

    def test_a_star_given_out_of_reach_is_told_until_it_reaches_the_server(self):
        user, password, subject = "lea@exemple.ch", "bon-mot-de-passe", "Devis chantier Morges"
        with MailPeers(user, password) as peers:
            self.assertTrue(peers.deliver(
                f"From: Client <client@exemple.ch>\r\nTo: {user}\r\nSubject: {subject}\r\n"
                "Message-ID: <devis-morges@exemple.ch>\r\nDate: Mon, 7 Dec 2026 09:00:00 +0100\r\n\r\nBonjour.\r\n"))

            def prepare(app):
                app.env["SSL_CERT_FILE"] = peers.ca_file
                [added] = app.ipc(adding(user, password, peers.relay_port, peers.smtp_port))
                assert "ok" in added, added

            with App(prepare=prepare) as app:
                waiting = lambda: app.driver.execute_script(
                    "const line = document.getElementById('sync-waiting');"
                    " return line && !line.hidden ? line.textContent : null;")
                row = lambda: next((r for r in app.driver.find_elements("css selector", "#message-list .message-row")
                                    if subject in r.get_attribute("textContent")), None)
                app.wait_for(lambda d: row(), timeout=90)
                self.assertIsNone(waiting())
                peers.relay_down()
                app.wait_for(lambda d: app.find("#sync-dot").get_attribute("class") == "dot dot-amber", timeout=90)
                row().click()
                app.wait_for(lambda d: app.find("#btn-star-reader").is_enabled())
                app.find("#btn-star-reader").click()
                # The read that came with opening it, and the star.
                app.wait_for(lambda d: waiting() == "2 modifications en attente d'envoi", timeout=90)
                # The account's task brings them to the server once it gets in again, without a click.
                peers.relay_down(False)
                app.wait_for(lambda d: waiting() is None, timeout=120)
                flags = peers.mailbox("INBOX")[0]["flags"]
                self.assertTrue("\\Seen" in flags and "\\Flagged" in flags, flags)


if __name__ == "__main__":
    unittest.main()

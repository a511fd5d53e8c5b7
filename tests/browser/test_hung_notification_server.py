"""New mail while the desktop's notification server holds its name and never answers, or answers what it
draws only after the window stopped waiting for it (a desktop still starting): the window answers
throughout, and every notification still goes out with the subject escaped, never drawn as markup."""

import time
import unittest

from harness import App
from mail_peers import MailPeers
from test_acceptance import NotificationServer, ShownPage

USER = "lea@atelier-morges.ch"
PASSWORD = "bon-mot-de-passe"
SENDER = "Atelier"
# The longest the window may take to answer, from any moment of the run.
ANSWER_LIMIT = 3.0


def mail(subject, message_id):
    return (f"From: {SENDER} <atelier@exemple.ch>\nTo: {USER}\nSubject: {subject}\n"
            f"Date: Mon, 7 Dec 2026 09:00:00 +0100\nMessage-ID: <{message_id}@exemple.ch>\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nBonjour.\n")


class HungNotificationServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peers = MailPeers(USER, PASSWORD)
        cls.addClassCleanup(cls.peers.close)
        assert cls.peers.deliver(mail("Bienvenue", "bienvenue"))

        def account(app):
            app.env["SSL_CERT_FILE"] = cls.peers.ca_file
            answers = app.ipc(("mail_add_account", {
                "email": USER, "password": PASSWORD, "imap_host": "127.0.0.1", "imap_port": cls.peers.imap_port,
                "imap_security": "implicit_tls", "smtp_host": "127.0.0.1", "smtp_port": cls.peers.smtp_port,
                "smtp_security": "implicit_tls"}))
            assert all("ok" in answer for answer in answers), answers

        cls.app = App(prepare=account).__enter__()
        cls.addClassCleanup(cls.app.__exit__, None, None, None)
        # The first pass brings the mail already there, without a notification: new mail comes after it.
        page = ShownPage(cls.app)
        cls.app.wait_for(lambda d: "Bienvenue" in page.row_subjects(), timeout=60)

    def answering_until(self, condition, timeout=60):
        """Asks the window again and again until `condition` holds, each answer within ANSWER_LIMIT."""
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, "the notification never went out")
            asked = time.monotonic()
            self.app.driver.execute_script("return document.readyState")
            self.assertLess(time.monotonic() - asked, ANSWER_LIMIT, "the window did not answer in time")
            time.sleep(0.1)

    def test_the_window_answers_while_the_server_does_not(self):
        cases = [
            ["--never-answer", "GetCapabilities"],
            ["--never-answer", "Notify"],
            ["--never-answer", "GetCapabilities", "--never-answer", "Notify"],
            ["--capabilities-after-ms", "6000"],
        ]
        for number, options in enumerate(cases):
            with self.subTest(options=options):
                server = NotificationServer("--note-capabilities", *options)
                try:
                    def notifications():
                        return [line for line in server.shown() if len(line) == 2]

                    shown = []
                    for second in (1, 2):
                        subject = f"<b>Point {number}.{second}</b> & suite"
                        self.assertTrue(self.peers.deliver(mail(subject, f"point-{number}-{second}")))
                        shown.append((SENDER, f"&lt;b&gt;Point {number}.{second}&lt;/b&gt; &amp; suite"))
                        self.answering_until(lambda: len(notifications()) >= len(shown))
                    self.assertEqual(server.shown()[0], ("GetCapabilities",))
                    self.assertEqual(notifications(), shown)
                finally:
                    server.close()


if __name__ == "__main__":
    unittest.main()

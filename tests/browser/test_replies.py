"""Replies and new-mail notifications on the test's Dovecot and SMTP peer: a reply reaches the address its
original asked for (Reply-To) but never the user alone, a reply to the user's own message reaches the people
it was written to, a reply names the whole thread it continues (References), also once saved as a draft and
reopened or given back from the outbox, a name typed with an apostrophe is sent as typed, and a notification
shows a sender's markup as text."""

import email
import re
import unittest

from selenium.webdriver.common.by import By

from harness import App
from mail_peers import MailPeers
from test_acceptance import NotificationServer, ShownPage, wait_until
from test_reader import typed_text

USER = "lea@atelier-morges.ch"
PASSWORD = "bon-mot-de-passe"


def mail(headers, subject, message_id, to=USER):
    return (f"{headers}\nTo: {to}\nSubject: {subject}\nDate: Mon, 7 Dec 2026 09:00:00 +0100\n"
            f"Message-ID: <{message_id}@exemple.ch>\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nBonjour.\n")


INVOICE = mail("From: Boutique <noreply@exemple.ch>\nReply-To: Service client <support@exemple.ch>",
               "Votre facture", "facture")
# Sent on the user's behalf (a form, an assistant): the Reply-To names only the user, in any case.
ON_BEHALF = mail("From: Chef <chef@exemple.ch>\nReply-To: lea@atelier-morges.ch", "Demande de rappel", "rappel")
ON_BEHALF_TO_ALL = mail("From: Chef <chef@exemple.ch>\nReply-To: Lea <LEA@ATELIER-MORGES.CH>", "Reunion de lundi",
                        "seance", to=f'{USER}, "Rey, Nina" <nina@exemple.ch>')
# One recipient named twice, once under a name holding a comma, once in other letters.
NAMED_TWICE = mail("From: Chef <chef@exemple.ch>\nCc: Paul.Favre@Exemple.CH, Nina <nina@exemple.ch>",
                   "Offre commune", "commune", to=f'{USER}, "Favre, Paul" <paul.favre@exemple.ch>')
# The fourth message of a chain: each one before it answered the one before.
CHAIN = ["<c1@exemple.ch>", "<c2@exemple.ch>", "<c3@exemple.ch>", "<c4@exemple.ch>"]
FOURTH = mail(f"From: Paul <paul@exemple.ch>\nCc: Marc <marc@exemple.ch>\nIn-Reply-To: {CHAIN[2]}\n"
              f"References: {' '.join(CHAIN[:3])}", "Re: Chantier", "c4")


class RepliesAndNotifications(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.notifications = NotificationServer()
        cls.addClassCleanup(cls.notifications.close)
        cls.peers = MailPeers(USER, PASSWORD)
        cls.addClassCleanup(cls.peers.close)
        for text in (INVOICE, FOURTH, ON_BEHALF, ON_BEHALF_TO_ALL, NAMED_TWICE):
            assert cls.peers.deliver(text)

        def account(app):
            app.env["SSL_CERT_FILE"] = cls.peers.ca_file
            # The undo delay is long enough to reach "Annuler", short enough for the sends waited for.
            answers = app.ipc(("mail_add_account", {
                "email": USER, "password": PASSWORD, "imap_host": "127.0.0.1", "imap_port": cls.peers.imap_port,
                "imap_security": "implicit_tls", "smtp_host": "127.0.0.1", "smtp_port": cls.peers.smtp_port,
                "smtp_security": "implicit_tls"}), ("mail_update_settings", {"patch": {"undo_send_secs": 3}}))
            assert all("ok" in answer for answer in answers), answers

        cls.app = App(prepare=account).__enter__()
        cls.addClassCleanup(cls.app.__exit__, None, None, None)
        cls.page = ShownPage(cls.app)
        # The first pass brings the mail already there, without a notification.
        cls.app.wait_for(lambda d: {"Votre facture", "Re: Chantier"} <= set(cls.page.row_subjects()), timeout=60)

    def sent(self, subject):
        """The message the SMTP peer took with this subject, its headers read."""
        found = wait_until(lambda: [m for m in self.peers.received()
                                    if email.message_from_string(m["data"])["Subject"] == subject])
        self.assertEqual(len(found), 1)
        return found[0], email.message_from_string(found[0]["data"])

    def answer_the_fourth(self, button, subject):
        """A composer answering the chain's fourth message, under a subject of the test's own."""
        app = self.app
        app.find("#nav-unified").click()
        # The list counts the replies sent before in the thread's row: "Re: Chantier (2)".
        def chantier_row(driver):
            for row in driver.find_elements(By.CSS_SELECTOR, "#message-list .message-row"):
                shown = row.find_element(By.CSS_SELECTOR, ".message-subject").get_attribute("textContent")
                if re.fullmatch(r"Re: Chantier( \(\d+\))?", shown):
                    return row
            return None

        app.wait_for(chantier_row).find_element(By.CSS_SELECTOR, ".message-btn").click()
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == "Re: Chantier")
        app.find(button).click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        app.find("#compose-subject").clear()
        app.find("#compose-subject").send_keys(subject)

    def test_a_reply_goes_to_the_reply_to_address(self):
        app = self.app
        app.find("#nav-unified").click()
        self.page.open_row("Votre facture")
        app.find("#btn-reply").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertEqual(app.find("#compose-to").get_attribute("value"), "support@exemple.ch")
        app.find("#btn-compose-send").click()
        envelope, headers = self.sent("Re: Votre facture")
        self.assertEqual(envelope["rcpt_tos"], ["support@exemple.ch"])
        self.assertEqual(headers["To"], "support@exemple.ch")
        self.assertEqual(headers["In-Reply-To"], "<facture@exemple.ch>")
        self.assertEqual(headers["References"], "<facture@exemple.ch>")

    def start_reply(self, folder, original, button, subject):
        """The composer answering `original` in `folder` with `button`, under a subject of the test's own."""
        app = self.app
        app.find(folder).click()
        self.page.open_row(original)
        app.find(button).click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        app.find("#compose-subject").clear()
        app.find("#compose-subject").send_keys(subject)

    def reply(self, folder, original, button, subject):
        """Answers `original` in `folder` with `button`, under a subject of the test's own: the message the
        SMTP peer took and its headers."""
        self.start_reply(folder, original, button, subject)
        self.app.find("#btn-compose-send").click()
        return self.sent(subject)

    def compose(self, to, cc, subject):
        """A new message in the composer, its fields typed."""
        app = self.app
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        app.find("#compose-to").send_keys(to)
        app.find("#btn-toggle-cc").click()
        app.find("#compose-cc").send_keys(cc)
        app.find("#compose-subject").send_keys(subject)

    def reopen_from_drafts(self, subject):
        """Closes the composer, which keeps it as a draft, and opens that draft again from "Brouillons"."""
        app = self.app
        app.find("#btn-compose-close").click()
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))
        app.find("#nav-drafts").click()
        self.page.open_row(subject)
        app.find("#btn-resume-draft").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))

    def assert_reaches(self, sent, recipients, to, cc):
        envelope, headers = sent
        self.assertEqual(sorted(envelope["rcpt_tos"]), recipients)
        self.assertEqual((headers["To"], headers["Cc"]), (to, cc))

    def answer_each(self, folder, cases):
        """Rows of (original, button, recipients reached, To, Cc): each original in `folder` answered."""
        for original, button, recipients, to, cc in cases:
            with self.subTest(button=button):
                sent = self.reply(folder, original, button, f"Re: {original} ({button})")
                self.assert_reaches(sent, recipients, to, cc)

    def test_a_reply_whose_reply_to_is_the_user_goes_to_its_author(self):
        # (original, button, recipients reached, To, Cc)
        cases = [
            ("Demande de rappel", "#btn-reply", ["chef@exemple.ch"], "chef@exemple.ch", None),
            ("Reunion de lundi", "#btn-reply-all", ["chef@exemple.ch", "nina@exemple.ch"], "chef@exemple.ch",
             "nina@exemple.ch"),
        ]
        self.answer_each("#nav-unified", cases)

    def test_a_reply_to_all_names_each_address_once_whatever_its_name(self):
        app = self.app
        self.start_reply("#nav-unified", "Offre commune", "#btn-reply-all", "Re: Offre commune, une fois")
        self.assertEqual(app.find("#compose-cc").get_attribute("value"), "paul.favre@exemple.ch, nina@exemple.ch")
        app.find("#btn-compose-send").click()
        self.assert_reaches(self.sent("Re: Offre commune, une fois"),
                            ["chef@exemple.ch", "nina@exemple.ch", "paul.favre@exemple.ch"], "chef@exemple.ch",
                            "paul.favre@exemple.ch, nina@exemple.ch")

    def test_a_reply_to_the_users_own_message_goes_to_its_recipients(self):
        app = self.app
        # (the message the user sends, then the button that answers it in "Envoyés", recipients reached, To, Cc)
        cases = [
            ("Devis toiture", "#btn-reply", ["client@exemple.ch"], "client@exemple.ch", None),
            ("Devis facade", "#btn-reply-all", ["associe@exemple.ch", "client@exemple.ch"], "client@exemple.ch",
             "associe@exemple.ch"),
        ]
        for original, *_ in cases:
            self.compose("Client <client@exemple.ch>", "associe@exemple.ch", original)
            app.find("#btn-compose-send").click()
            self.sent(original)
        self.answer_each("#nav-sent", cases)

    def test_a_name_typed_with_an_apostrophe_is_kept_in_its_draft_and_sent_as_typed(self):
        app = self.app
        # What is not an address stays as typed too.
        self.compose("'t Hooft <gh@exemple.nl>", "Team:, Dupont", "Pour 't Hooft")
        self.reopen_from_drafts("Pour 't Hooft")
        self.assertEqual((typed_text(app, "#compose-to"), typed_text(app, "#compose-cc")),
                         ("'t Hooft <gh@exemple.nl>", "Team:, Dupont"))
        app.find("#compose-cc").clear()
        app.find("#btn-compose-send").click()
        self.assert_reaches(self.sent("Pour 't Hooft"), ["gh@exemple.nl"], "'t Hooft <gh@exemple.nl>", None)

    def test_a_reply_to_all_in_a_chain_names_the_whole_thread_also_from_its_draft(self):
        app = self.app
        self.answer_the_fourth("#btn-reply-all", "Re: Chantier, la suite")
        # Closing keeps it as a draft; it is sent from there.
        self.reopen_from_drafts("Re: Chantier, la suite")
        app.find("#btn-compose-send").click()
        envelope, headers = self.sent("Re: Chantier, la suite")
        self.assertEqual(sorted(envelope["rcpt_tos"]), ["marc@exemple.ch", "paul@exemple.ch"])
        self.assertEqual(headers["In-Reply-To"], CHAIN[3])
        self.assertEqual(headers["References"].split(), CHAIN)

    def test_a_reply_given_back_by_annuler_still_names_the_whole_thread(self):
        app = self.app
        self.answer_the_fourth("#btn-reply", "Re: Chantier, reprise")
        app.find("#btn-compose-send").click()
        app.wait_for(lambda d: app.visible("#undo-toast"))
        app.find("#btn-undo-send").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop") and
                     app.find("#composer-title").text == "Brouillon restauré")
        app.find("#btn-compose-send").click()
        envelope, headers = self.sent("Re: Chantier, reprise")
        self.assertEqual(envelope["rcpt_tos"], ["paul@exemple.ch"])
        self.assertEqual(headers["In-Reply-To"], CHAIN[3])
        self.assertEqual(headers["References"].split(), CHAIN)

    def test_a_notification_shows_the_markup_of_a_sender_and_subject_as_text(self):
        sender, subject = "<i>Banque</i> & Cie", '<b>Urgent</b> <a href="http://phish.example/">clic</a>'
        self.assertTrue(self.peers.deliver(mail(f'From: "{sender}" <info@banque.example>', subject, "banque")))
        shown = wait_until(lambda: self.notifications.shown())
        escaped = '&lt;b&gt;Urgent&lt;/b&gt; &lt;a href="http://phish.example/"&gt;clic&lt;/a&gt;'
        self.assertEqual(shown, [(sender, escaped)])


if __name__ == "__main__":
    unittest.main()

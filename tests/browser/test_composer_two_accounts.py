"""The composer with two accounts, each on its own Dovecot and SMTP server and with its own default
signature, read where the SMTP servers received the messages: the sender's signature follows the account
chosen in every composer of a run, and contacts whose names hold a comma or a semicolon, chosen from the
suggestions, receive the message with their names quoted."""

import email
import email.policy
import os
import tempfile
import unittest

from selenium.webdriver.support.select import Select

from harness import App
from mail_peers import MailPeers
from test_acceptance import wait_until
from test_reader import typed_text

PASSWORD = "bon-mot-de-passe"
ACCOUNTS = {
    "A": {"email": "alice@atelier-alpha.ch", "display_name": "Alice Martin",
          "signature": "Alice Martin\nAtelier Alpha SA"},
    "B": {"email": "bruno@bureau-beta.ch", "display_name": "Bruno Keller",
          "signature": "Bruno Keller\nBureau Beta Sarl"},
}
CONTACTS = [("Dupont, Jean", "jean.dupont@exemple.ch"), ("Müller; Anna", "anna.mueller@exemple.ch")]


def received_text(sent):
    """The text part of a message the SMTP peer took, and the message parsed."""
    message = email.message_from_string(sent["data"], policy=email.policy.default)
    return message.get_body(("plain",)).get_content(), message


class TwoAccountsOnTheirServers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peers = {}
        try:
            for key, account in ACCOUNTS.items():
                cls.peers[key] = MailPeers(account["email"], PASSWORD)
        except Exception:
            cls.close_peers()
            raise
        # One trust file for the two test CAs.
        cls.cas = tempfile.NamedTemporaryFile("w", prefix="zx-cas-", suffix=".pem", delete=False)
        for peers in cls.peers.values():
            with open(peers.ca_file, encoding="ascii") as ca:
                cls.cas.write(ca.read())
        cls.cas.close()
        cls.account_ids = {}

        def prepare(app):
            app.env["SSL_CERT_FILE"] = cls.cas.name
            for key, account in ACCOUNTS.items():
                peers = cls.peers[key]
                [added] = app.ipc(("mail_add_account", {
                    "email": account["email"], "display_name": account["display_name"], "password": PASSWORD,
                    "imap_host": "127.0.0.1", "imap_port": peers.imap_port, "imap_security": "implicit_tls",
                    "smtp_host": "127.0.0.1", "smtp_port": peers.smtp_port, "smtp_security": "implicit_tls"}))
                cls.account_ids[key] = added["ok"]["id"]
            commands = [("mail_save_signature", {
                "id": None, "account_id": cls.account_ids[key], "name": "Signature " + key,
                "body_text": account["signature"], "body_html": "", "is_default_new": True,
                "is_default_reply": False}) for key, account in ACCOUNTS.items()]
            commands += [("mail_save_contact", {"email": address, "display_name": name})
                         for name, address in CONTACTS]
            commands.append(("mail_update_settings", {"patch": {"undo_send_secs": 0}}))
            for answer in app.ipc(*commands):
                assert "ok" in answer, answer

        try:
            cls.app = App(prepare=prepare).__enter__()
        except Exception:
            cls.close_peers()
            os.unlink(cls.cas.name)
            raise

    @classmethod
    def close_peers(cls):
        for peers in cls.peers.values():
            peers.close()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.close_peers()
        os.unlink(cls.cas.name)

    def open_new(self):
        app = self.app
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop") and
                     Select(app.find("#compose-signature")).first_selected_option.text == "Signature A")

    def signature_shown(self):
        return typed_text(self.app, "#compose-editor [data-zx-signature]").strip()

    def test_each_composer_switched_to_the_second_account_sends_its_signature(self):
        app = self.app
        subjects = [f"Depuis B, composition {n}" for n in range(1, 4)]
        for subject in subjects:
            with self.subTest(subject=subject):
                self.open_new()
                self.assertEqual(self.signature_shown(), ACCOUNTS["A"]["signature"])
                app.find("#compose-to").send_keys("client@exemple.ch")
                app.find("#compose-subject").send_keys(subject)
                Select(app.find("#compose-from")).select_by_value(self.account_ids["B"])
                app.wait_for(lambda d: self.signature_shown() == ACCOUNTS["B"]["signature"])
                self.assertEqual(Select(app.find("#compose-signature")).first_selected_option.text, "Signature B")
                app.find("#btn-compose-send").click()
        received = wait_until(lambda: len(self.peers["B"].received()) == 3 and self.peers["B"].received())
        self.assertEqual(sorted(received_text(sent)[1]["Subject"] for sent in received), subjects)
        for sent in received:
            text, message = received_text(sent)
            self.assertEqual(sent["mail_from"], ACCOUNTS["B"]["email"])
            self.assertIn("Bruno Keller\nBureau Beta Sarl", text.replace("\r\n", "\n"))
            self.assertNotIn("Alpha", text, message["Subject"])

    def test_sans_signature_chosen_again_once_the_list_changed_takes_the_block_away(self):
        app = self.app
        block = "#compose-editor [data-zx-signature]"
        self.open_new()
        for choose, shown in [(lambda s: s.select_by_visible_text("Sans signature"), None),
                              (None, ACCOUNTS["B"]["signature"]),
                              (lambda s: s.select_by_visible_text("Sans signature"), None)]:
            if choose:
                choose(Select(app.find("#compose-signature")))
            else:
                Select(app.find("#compose-from")).select_by_value(self.account_ids["B"])
            app.wait_for(lambda d: (self.signature_shown() if d.find_elements("css selector", block) else None)
                         == shown)
        app.find("#btn-compose-close").click()

    def test_contacts_with_a_comma_or_a_semicolon_in_their_names_receive_the_message(self):
        app = self.app
        self.open_new()
        field = app.find("#compose-to")
        for typed, line in [("dupont", '"Dupont, Jean" <jean.dupont@exemple.ch>, '),
                            ("anna", '"Dupont, Jean" <jean.dupont@exemple.ch>, '
                                     '"Müller; Anna" <anna.mueller@exemple.ch>, ')]:
            field.send_keys(typed)
            app.wait_for(lambda d: app.visible("#compose-autocomplete-list"))
            options = app.driver.find_elements("css selector", "#compose-autocomplete-list .autocomplete-option")
            self.assertEqual(len(options), 1)
            options[0].click()
            app.wait_for(lambda d: field.get_attribute("value") == line)
        app.find("#compose-subject").send_keys("Noms avec virgule")
        app.find("#btn-compose-send").click()
        sent = wait_until(lambda: self.peers["A"].received())[-1]
        self.assertEqual(sorted(sent["rcpt_tos"]), sorted(address for _, address in CONTACTS))
        raw_to = next(line for line in sent["data"].splitlines() if line.startswith("To: "))
        self.assertIn('"Dupont, Jean" <jean.dupont@exemple.ch>', raw_to)
        _, message = received_text(sent)
        self.assertEqual([(a.display_name, a.addr_spec) for a in message["To"].addresses], CONTACTS)


if __name__ == "__main__":
    unittest.main()

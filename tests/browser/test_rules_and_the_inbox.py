"""Filing rules and the inbox in the real program, against real Dovecots: a rule an earlier version saved
with the inbox as its target leaves the mail it matches where it is (read, as the rule also asks) and the
server numbers nothing again; the rules' dialog neither offers the inbox nor saves a move without a target,
and such a rule can still be disabled and edited there.
A filing given up on is told in the footer in its own words, also while another account comes and goes,
and told no more once the user deletes the rule that asked for it."""

import json
import os
import sqlite3
import time
import unittest

from selenium.webdriver.support.ui import Select

from harness import App
from mail_peers import MailPeers
from test_contacts_rules import RECORD_COMMANDS, entry, invoke, sent, type_into, wait_for_entry
from test_page_shell import wait_for_toast
from test_sidebar_and_list import text_of

USER = "lea@exemple.ch"
OTHER_USER = "marc@exemple.ch"
PASSWORD = "bon-mot-de-passe"
SERVER_WAIT = 60
ASK_FOR_A_TARGET = "Choisissez le dossier dans lequel déplacer les messages."
GIVEN_UP = "Modification non appliquee sur le serveur : deplacement vers Coupe : connexion perdue"


def mail(subject):
    return (f"From: Chef <chef@chantier.example>\r\nTo: {USER}\r\nSubject: {subject}\r\n"
            f"Date: Mon, 7 Dec 2026 09:00:00 +0100\r\nMessage-ID: <{subject.replace(' ', '-')}@chantier.example>\r\n"
            "\r\nBonjour.\r\n")


def add_account(app, peers, user, port):
    app.env["SSL_CERT_FILE"] = peers.ca_file
    [added] = app.ipc(("mail_add_account", {
        "email": user, "password": PASSWORD, "imap_host": "127.0.0.1", "imap_port": port,
        "imap_security": "implicit_tls", "smtp_host": "127.0.0.1", "smtp_port": peers.smtp_port,
        "smtp_security": "implicit_tls"}))
    assert "ok" in added, added
    return added["ok"]["id"]


def stored(app):
    """The program's own database, written as an earlier version or an earlier run left it."""
    return sqlite3.connect(os.path.join(app.data_dir, "mail.sqlite3"), isolation_level=None, timeout=30)


def folder_named(app, account_id, remote_name):
    return next(f for f in invoke(app, "mail_list_folders")
                if f["account_id"] == account_id and f["remote_name"] == remote_name)


def rows_in(app, folder):
    answer = invoke(app, "mail_list_messages", {"view": "folder", "account_id": folder["account_id"],
                                                "folder_id": folder["id"], "filter": "all", "limit": 50,
                                                "offset": 0})
    return answer.get("items", [])


def subjects_in(app, folder):
    return [row["subject"] for row in rows_in(app, folder)]


def rule_target_texts(app):
    return [o.get_attribute("textContent") for o in Select(app.find("#rule-action-folder")).options]


def open_rules(app):
    app.find("#btn-open-rules-sigs").click()
    app.wait_for(lambda d: app.visible("#rules-sigs-backdrop"))
    app.wait_for(lambda d: sent(app, "mail_list_rules"))


class RuleIntoTheInbox(unittest.TestCase):
    def setUp(self):
        self.peers = MailPeers(USER, PASSWORD)
        self.addCleanup(self.peers.close)
        self.assertTrue(self.peers.deliver(mail("Bienvenue")))

        def account_with_a_rule_into_its_inbox(app):
            self.account_id = add_account(app, self.peers, USER, self.peers.imap_port)
            [folders] = app.ipc(("mail_list_folders", {}))
            inbox = next(f for f in folders["ok"] if f["special_use"] == "inbox")
            into_inbox = {"type": "move_folder", "folder_id": inbox["id"]}
            read, starred = {"type": "mark_read"}, {"type": "mark_starred"}
            with stored(app) as db:
                for rule_id, name, value, actions in (
                        ("vers-inbox", "Chantier", "chantier", [into_inbox, read]),
                        ("devis-lu", "Devis lu", "devis", [read, starred, into_inbox]),
                        ("devis-suivi", "Devis suivi", "devis", [read, starred, into_inbox])):
                    db.execute("INSERT INTO rules (id, account_id, name, conditions_json, actions_json,"
                               " created_at, updated_at) VALUES (?, ?, ?, ?, ?, 1, 1)",
                               (rule_id, self.account_id, name,
                                json.dumps([{"field": "subject", "op": "contains", "value": value}]),
                                json.dumps(actions)))

        self.app = App(prepare=account_with_a_rule_into_its_inbox).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)

    def uids_on_server(self):
        return sorted(int(m["uid"]) for m in self.peers.mailbox("INBOX", "uid"))

    def test_its_mail_stays_numbered_once_and_the_dialog_asks_for_another_folder(self):
        app = self.app
        inbox = lambda: folder_named(app, self.account_id, "INBOX")  # noqa: E731
        # Rules apply from the second pass of the inbox on: the first one brings the mail already there.
        app.wait_for(lambda d: "Bienvenue" in subjects_in(app, inbox()), timeout=SERVER_WAIT)
        before = self.uids_on_server()
        for subject in ("Chantier Morges", "Chantier Nyon"):
            self.assertTrue(self.peers.deliver(mail(subject)))
        rule = lambda: next(r for r in invoke(app, "mail_list_rules") if r["id"] == "vers-inbox")  # noqa: E731
        app.wait_for(lambda d: rule()["hit_count"] == 2, timeout=SERVER_WAIT)
        app.wait_for(lambda d: sorted(subjects_in(app, inbox())) ==
                     ["Bienvenue", "Chantier Morges", "Chantier Nyon"], timeout=SERVER_WAIT)
        # A pass that took its own moves for new mail would come within moments: give it time to.
        time.sleep(3)
        self.assertEqual(self.uids_on_server(), before + [before[-1] + 1, before[-1] + 2])
        self.assertEqual(rule()["hit_count"], 2)
        read = [row["subject"] for row in rows_in(app, inbox()) if not row["is_unread"]]
        self.assertEqual(sorted(read), ["Chantier Morges", "Chantier Nyon"])

        app.driver.execute_script(RECORD_COMMANDS)
        open_rules(app)
        targets = rule_target_texts(app)
        self.assertEqual(targets[0], "Choisissez un dossier")
        self.assertNotIn(f"Boîte de réception ({USER})", targets)
        self.assertGreater(len(targets), 1)
        # The stored rule shows no target; saved as it is, the dialog asks for one.
        wait_for_entry(app, "rules-list", "Chantier")
        entry(app, "rules-list", "Chantier").find_element("css selector", ".entity-item-btn").click()
        self.assertEqual(Select(app.find("#rule-action-folder")).first_selected_option.text, "Choisissez un dossier")
        app.find("#btn-rule-save").click()
        wait_for_toast(app, ASK_FOR_A_TARGET)
        # So does a new rule that moves without a target chosen.
        app.find("#btn-rule-reset").click()
        type_into(app, "#rule-name", "Chantier bis")
        Select(app.find("#rule-cond-field")).select_by_visible_text("Objet")
        type_into(app, "#rule-cond-value", "chantier")
        self.assertEqual(Select(app.find("#rule-action-type")).first_selected_option.text, "Déplacer dans un dossier")
        app.find("#btn-rule-save").click()
        wait_for_toast(app, ASK_FOR_A_TARGET)
        self.assertEqual(sent(app, "mail_save_rule"), [])

    def test_an_old_rule_whose_move_the_form_does_not_show_is_disabled_and_edited(self):
        """[mark read, star, move into the inbox], as an earlier version saved it: the form shows "Marquer
        comme lu"; saved disabled, or edited to move into a folder the user chooses, it is saved without
        the move into the inbox, which never moved anything."""
        app = self.app
        rule = lambda rule_id: next(r for r in invoke(app, "mail_list_rules") if r["id"] == rule_id)  # noqa: E731
        # The page knows the account's folders once its first pass is in.
        app.wait_for(lambda d: "Bienvenue" in subjects_in(app, folder_named(app, self.account_id, "INBOX")),
                     timeout=SERVER_WAIT)
        app.driver.execute_script(RECORD_COMMANDS)
        open_rules(app)
        wait_for_entry(app, "rules-list", "Devis lu")
        entry(app, "rules-list", "Devis lu").find_element("css selector", ".entity-item-btn").click()
        self.assertEqual(Select(app.find("#rule-action-type")).first_selected_option.text, "Marquer comme lu")
        self.assertFalse(app.visible("#rule-action-folder-wrap"))
        app.find("#rule-enabled").click()
        app.find("#btn-rule-save").click()
        wait_for_toast(app, "Règle enregistrée.")
        wait_for_entry(app, "rules-list", "Devis lu (Désactivée)")
        self.assertEqual((rule("devis-lu")["is_enabled"], rule("devis-lu")["actions"]),
                         (False, [{"type": "mark_read"}, {"type": "mark_starred"}]))

        entry(app, "rules-list", "Devis suivi").find_element("css selector", ".entity-item-btn").click()
        type_into(app, "#rule-cond-value", "devis accepte")
        Select(app.find("#rule-action-type")).select_by_visible_text("Déplacer dans un dossier")
        self.assertEqual(Select(app.find("#rule-action-folder")).first_selected_option.text, "Choisissez un dossier")
        app.find("#btn-rule-save").click()
        wait_for_toast(app, ASK_FOR_A_TARGET)
        target = Select(app.find("#rule-action-folder"))
        target.select_by_index(1)
        target_id = target.first_selected_option.get_attribute("value")
        app.find("#btn-rule-save").click()
        wait_for_toast(app, "Règle enregistrée.")
        app.wait_for(lambda d: rule("devis-suivi")["conditions"][0]["value"] == "devis accepte")
        self.assertEqual((rule("devis-suivi")["is_enabled"], rule("devis-suivi")["actions"]),
                         (True, [{"type": "move_folder", "folder_id": target_id}, {"type": "mark_starred"}]))
        self.assertEqual(len(sent(app, "mail_save_rule")), 2)


class GivenUpFilingAfterItsRule(unittest.TestCase):
    """Two accounts: the first with a filing into "Coupe" given up on by an earlier run, each reached
    through a relay that the test takes down."""

    def setUp(self):
        self.peers = MailPeers(USER, PASSWORD)
        self.addCleanup(self.peers.close)
        self.other = MailPeers(OTHER_USER, PASSWORD)
        self.addCleanup(self.other.close)
        self.assertTrue(self.peers.deliver(mail("Coupe Morges")))

        def two_accounts(app):
            self.account_id = add_account(app, self.peers, USER, self.peers.relay_port)
            [folder] = app.ipc(("mail_create_folder", {"account_id": self.account_id, "name": "Coupe"}))
            assert "ok" in folder, folder
            add_account(app, self.other, OTHER_USER, self.other.relay_port)
            # The program trusts both servers' authorities.
            both = os.path.join(app.data_dir, "both-ca.pem")
            with open(both, "w", encoding="ascii") as out:
                for peers in (self.peers, self.other):
                    with open(peers.ca_file, encoding="ascii") as ca:
                        out.write(ca.read())
            app.env["SSL_CERT_FILE"] = both

        self.app = App(prepare=two_accounts).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)

    def give_the_filing_up(self):
        """The rule files the message into "Coupe", and an earlier run gave that filing up."""
        app = self.app
        inbox, coupe = folder_named(app, self.account_id, "INBOX"), folder_named(app, self.account_id, "Coupe")
        invoke(app, "mail_save_rule", {
            "id": None, "account_id": None, "name": "Coupe", "priority": 1, "is_enabled": True,
            "match_mode": "all", "conditions": [{"field": "subject", "op": "contains", "value": "coupe"}],
            "actions": [{"type": "move_folder", "folder_id": coupe["id"]}], "stop_processing": True})
        with stored(app) as db:
            message_id, uid_validity, uid = db.execute(
                "SELECT id, uid_validity, imap_uid FROM messages WHERE folder_id = ?", (inbox["id"],)).fetchone()
            db.execute("INSERT INTO rule_moves_waiting VALUES (?, ?, ?, ?, ?, ?, 1000, 9, NULL, ?)",
                       (inbox["id"], self.account_id, uid_validity, uid, message_id, coupe["id"], GIVEN_UP))

    def footer(self):
        return text_of(self.app, "#sync-status-label")

    def status(self):
        return next(a["sync_status"] for a in invoke(self.app, "mail_list_accounts") if a["id"] == self.account_id)

    def test_it_is_named_in_the_footer_and_goes_with_its_rule(self):
        app = self.app
        app.wait_for(lambda d: subjects_in(app, folder_named(app, self.account_id, "INBOX")) == ["Coupe Morges"],
                     timeout=SERVER_WAIT)
        self.give_the_filing_up()
        app.restart()
        app.wait_for(lambda d: self.footer() == f"{USER} : {GIVEN_UP}", timeout=SERVER_WAIT)
        # The other account's connection goes, then comes back: the footer still names the filing.
        self.other.relay_down()
        app.wait_for(lambda d: any(a["sync_status"] == "offline" for a in invoke(app, "mail_list_accounts")),
                     timeout=SERVER_WAIT)
        self.assertEqual(self.footer(), f"{USER} : {GIVEN_UP}")
        self.other.relay_down(False)
        app.wait_for(lambda d: all(a["sync_status"] != "offline" for a in invoke(app, "mail_list_accounts")),
                     timeout=SERVER_WAIT)
        self.assertEqual(self.footer(), f"{USER} : {GIVEN_UP}")
        self.assertEqual(app.find("#sync-dot").get_attribute("class"), "dot dot-red")
        # Its own connection goes and comes back: its error, the last news the page hears, still names it.
        self.peers.relay_down()
        app.wait_for(lambda d: self.status() == "offline", timeout=SERVER_WAIT)
        self.peers.relay_down(False)
        app.wait_for(lambda d: self.footer() == f"{USER} : {GIVEN_UP}", timeout=SERVER_WAIT)

        app.driver.execute_script(RECORD_COMMANDS)
        open_rules(app)
        wait_for_entry(app, "rules-list", "Coupe")
        entry(app, "rules-list", "Coupe").find_element("css selector", ".entity-item-btn").click()
        app.find("#btn-rule-delete").click()
        wait_for_toast(app, "Règle supprimée.")
        app.wait_for(lambda d: self.footer() == "Connecté en continu", timeout=10)
        self.assertEqual(app.find("#sync-dot").get_attribute("class"), "dot dot-green")
        self.assertEqual(subjects_in(app, folder_named(app, self.account_id, "INBOX")), ["Coupe Morges"])


if __name__ == "__main__":
    unittest.main()

"""Folders as two accounts on two Dovecot servers hold them, read back with an independent IMAP client:
"Vider" in the trash of all accounts empties the trash of each server, keeps whole the user's own folders
that bear a special folder's name ("Clients/Corbeille", and "Deleted Items" beside the marked Trash, which
reads under its own name), and names the account whose server does not answer; two folders of one name
under different parents read apart in the sidebar, the list's title, the move list and the rules' target
list, and the one picked is the one the server files into. A hand-off to an intake folder that has gone
away is refused, and nothing is written anywhere. An account's own "Brouillons" lists its drafts. On a
server that keeps every folder below INBOX, the sidebar shows each special folder once, a "Corbeille" the
user makes there reads apart from the trash, and a deletion and a new folder reach the server. On a server
that keeps them below "Mail/", "Mail" is neither in the sidebar nor in the move list, a message moved
into a folder below it is filed there and listed once, and a folder renamed there is offered to the move
under its new name."""

import imaplib
import os
import shutil
import ssl
import tempfile
import time
import unittest

from selenium.webdriver.support.select import Select

from harness import App
from mail_peers import MailPeers
from test_account_form import without_oauth_client_ids
from test_reader import move_choices
from test_sidebar_and_list import click, steady, toast_text

PASSWORD = "bon-mot-de-passe"
USERS = ["lea@atelier-morges.ch", "marc@fiduciaire-nyon.ch"]
SERVER_WAIT = 60


def mail(subject):
    return (f"From: Client <client@exemple.ch>\r\nTo: {USERS[0]}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{subject.replace(' ', '-')}@exemple.ch>\r\nDate: Mon, 7 Dec 2026 09:00:00 +0100\r\n"
            "\r\nBonjour.\r\n")


class Server:
    """One account's Dovecot, reached as another mail client would reach it."""

    def __init__(self, user, below_inbox=False, below_mail=False):
        self.user = user
        self.peers = MailPeers(user, PASSWORD, below_inbox, below_mail=below_mail)

    def session(self):
        context = ssl.create_default_context(cafile=self.peers.ca_file)
        client = imaplib.IMAP4_SSL("127.0.0.1", self.peers.imap_port, ssl_context=context)
        client.login(self.user, PASSWORD)
        return client

    def run(self, *commands):
        """Runs (name, args...) IMAP commands in one session; answers each one's status."""
        client = self.session()
        try:
            return [getattr(client, name)(*args)[0] for name, *args in commands]
        finally:
            client.logout()

    def mailboxes(self):
        client = self.session()
        try:
            _, listed = client.list()
            return [line.decode().rsplit(" ", 1)[1].strip('"') for line in listed]
        finally:
            client.logout()

    def subjects(self, mailbox):
        client = self.session()
        try:
            client.select('"' + mailbox + '"')
            _, found = client.search(None, "ALL")
            subjects = []
            for number in found[0].split():
                _, data = client.fetch(number, "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
                subjects.append(data[0][1].decode().split(":", 1)[1].strip())
            return sorted(subjects)
        finally:
            client.logout()


def row_subjects(app):
    return sorted(app.driver.execute_script(
        "return [...document.querySelectorAll('#message-list .message-row .message-subject')]"
        ".map((e) => e.textContent)"))


# The user's own folders below others, named like special folders, each with one message of its own.
NESTED = {"Clients/Corbeille": "Gardé corbeille", "Projets/Spam": "Gardé spam", "Clients/Archives": "Gardé archives"}
# The user's own folders at the top, beside the server's marked Trash and Sent, named as other servers
# name theirs.
TWINS = {"Deleted Items": "Gardé supprimés", "Sent Items": "Gardé envoyés"}


def sync_now(app):
    """A synchronisation of every account, from the inbox of all accounts."""
    app.find("#nav-unified").click()
    app.wait_for(lambda d: toast_text(app) is None and app.find("#btn-sync-now").is_enabled(),
                 timeout=SERVER_WAIT)
    app.find("#btn-sync-now").click()
    app.wait_for(lambda d: (toast_text(app) or "").startswith(("Synchronisation terminée", "Boîtes synchronisées")),
                 timeout=SERVER_WAIT)


def wait_until(condition, timeout=SERVER_WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.3)
    raise AssertionError("not reached in time")


class AccountsOnTheirServers(unittest.TestCase):
    """One program and an account of each of USERS on a Dovecot of its own, which `fill_servers` fills
    before the program starts; `servers` in the order of USERS."""

    @classmethod
    def fill_servers(cls):
        pass

    @classmethod
    def setUpClass(cls):
        cls.servers = []
        for user in USERS:
            cls.servers.append(Server(user))
        # The program trusts both servers' test CAs, as it would trust a system's.
        cls.cas = tempfile.NamedTemporaryFile("w", prefix="zx-cas-", suffix=".pem", delete=False)
        for server in cls.servers:
            with open(server.peers.ca_file, encoding="ascii") as ca:
                cls.cas.write(ca.read())
        cls.cas.close()

        def two_accounts(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = cls.cas.name
            for server in cls.servers:
                [added] = app.ipc(("mail_add_account", {
                    "email": server.user, "password": PASSWORD, "imap_host": "127.0.0.1",
                    "imap_port": server.peers.imap_port, "imap_security": "implicit_tls",
                    "smtp_host": "127.0.0.1", "smtp_port": server.peers.smtp_port, "smtp_security": "implicit_tls"}))
                assert "ok" in added, added

        try:
            cls.fill_servers()
            cls.app = App(prepare=two_accounts).__enter__()
        except Exception:
            cls.close_servers()
            raise

    @classmethod
    def close_servers(cls):
        for server in cls.servers:
            server.peers.close()
        os.unlink(cls.cas.name)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.close_servers()


class FoldersOnTheServers(AccountsOnTheirServers):
    """Tests 1 to 5 on one program and two accounts; test 3 stops the second account's server."""

    @classmethod
    def fill_servers(cls):
        for server in cls.servers:
            server.run(("create", "x/Juin"), ("create", "y/Juin"))
            server.peers.deliver(mail("Devis " + server.user))
        cls.servers[0].run(*[command for mailbox, subject in {**NESTED, **TWINS}.items()
                             for command in (("create", f'"{mailbox}"'),
                                             ("append", f'"{mailbox}"', None, None, mail(subject).encode()))])

    def row_subjects(self):
        return row_subjects(self.app)

    def sync_now(self):
        sync_now(self.app)

    def put_in_trash(self, subject_of):
        for server in self.servers:
            server.run(("append", "Trash", None, None, mail(subject_of(server)).encode()))
        self.sync_now()
        self.app.find("#nav-trash").click()
        expected = sorted(subject_of(server) for server in self.servers)
        self.app.wait_for(lambda d: self.row_subjects() == expected, timeout=SERVER_WAIT)

    def test_1_vider_in_the_trash_of_all_accounts_empties_every_server(self):
        app = self.app
        # The user's "Clients/Corbeille" and "Deleted Items" are not listed among the trash of all accounts,
        # nor counted as junk.
        self.put_in_trash(lambda server: "Vieux devis " + server.user)
        self.assertEqual(app.find("#count-junk").get_attribute("textContent"), "0")
        app.find("#btn-empty-folder").click()
        app.wait_for(lambda d: toast_text(app) == "Dossier vidé.", timeout=SERVER_WAIT)
        for server in self.servers:
            self.assertEqual(server.subjects("Trash"), [], server.user)
        for mailbox, subject in {**NESTED, **TWINS}.items():
            self.assertEqual(self.servers[0].subjects(mailbox), [subject], mailbox)
        app.wait_for(lambda d: self.row_subjects() == [])
        self.assertEqual(app.find("#count-trash").get_attribute("textContent"), "0")

    def test_2_folders_of_one_name_under_two_parents_read_apart(self):
        app, first = self.app, self.servers[0]
        self.sync_now()
        group = f'#accounts-nav .account-group[data-account-id="{self.account_id(first.user)}"]'
        steady(lambda: click(app, app.find(group + " .account-expand-btn")))
        labels = lambda: app.driver.execute_script(  # noqa: E731
            "return [...document.querySelectorAll(arguments[0] + ' .account-folders-list .nav-item-label')]"
            ".map((e) => e.textContent)", group)
        app.wait_for(lambda d: {"x › Juin", "y › Juin"} <= set(labels()), timeout=SERVER_WAIT)
        self.assertIn("Boîte de réception", labels())
        # The user's folders named like special ones read with their parents; each special folder shows once.
        self.assertLessEqual({"Clients › Corbeille", "Projets › Spam", "Clients › Archives", *TWINS}, set(labels()))
        for special in ("Corbeille", "Indésirables", "Archives", "Envoyés", "Brouillons"):
            self.assertEqual(labels().count(special), 1, special)
        steady(lambda: click(app, next(b for b in app.driver.find_elements("css selector", group + " .nav-item-sub")
                                       if b.get_attribute("textContent") == "y › Juin")))
        app.wait_for(lambda d: app.find("#list-title").get_attribute("textContent") == "y › Juin")

        # The move list of a message of that account, then the rules' targets.
        app.find("#nav-unified").click()
        subject = "Devis " + first.user
        app.wait_for(lambda d: subject in self.row_subjects(), timeout=SERVER_WAIT)
        steady(lambda: next(r for r in app.driver.find_elements("css selector", "#message-list .message-row")
                            if r.find_element("css selector", ".message-subject").get_attribute("textContent")
                            == subject).find_element("css selector", ".message-btn").click())
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == subject)
        app.wait_for(lambda d: {"x › Juin", "y › Juin"} <= set(move_choices(app)))
        steady(lambda: Select(app.find("#select-move-folder")).select_by_visible_text("y › Juin"))
        wait_until(lambda: first.subjects("y/Juin") == [subject])
        self.assertEqual(first.subjects("x/Juin"), [])

        app.find("#btn-open-rules-sigs").click()
        app.wait_for(lambda d: app.visible("#rules-sigs-backdrop"))
        targets = [o.get_attribute("textContent") for o in Select(app.find("#rule-action-folder")).options]
        for user in USERS:
            self.assertIn(f"x › Juin ({user})", targets)
            self.assertIn(f"y › Juin ({user})", targets)
        app.find("#btn-rules-sigs-close").click()

    def test_3_an_account_whose_server_does_not_answer_is_named_and_keeps_its_messages(self):
        app, first, second = self.app, self.servers[0], self.servers[1]
        self.put_in_trash(lambda server: "Ancienne facture " + server.user)
        second.peers.close()
        app.find("#btn-empty-folder").click()
        app.wait_for(lambda d: (toast_text(app) or "").startswith(f"Erreur : {second.user} : "), timeout=SERVER_WAIT)
        self.assertEqual(first.subjects("Trash"), [])
        app.wait_for(lambda d: self.row_subjects() == ["Ancienne facture " + second.user])

    def test_4_a_hand_off_to_an_intake_folder_gone_away_is_refused(self):
        app, subject = self.app, "Devis " + USERS[1]
        intake = tempfile.mkdtemp(prefix="zx-partage-")
        self.invoke("mail_set_kelvo_config", {"kelvo_local_dir": intake})
        shutil.rmtree(intake)  # the shared drive is unmounted
        app.find("#nav-unified").click()
        app.wait_for(lambda d: subject in self.row_subjects())
        steady(lambda: next(r for r in app.driver.find_elements("css selector", "#message-list .message-row")
                            if r.find_element("css selector", ".message-subject").get_attribute("textContent")
                            == subject).find_element("css selector", ".message-btn").click())
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == subject)
        app.find("#btn-classify-kelvo").click()
        app.wait_for(lambda d: toast_text(app) == f"Kelvo : Dossier Kelvo Cabinet indisponible : {intake} (introuvable)."
                     " Rien n'a ete depose ; verifiez le dossier dans les reglages.")
        self.assertFalse(os.path.exists(intake))
        self.assertFalse(os.path.exists(os.path.join(app.data_dir, "kelvo-cabinet-intake")))
        row = next(m for m in self.invoke("mail_list_messages", {"view": "unified", "filter": "all", "limit": 50,
                                                                 "offset": 0})["items"] if m["subject"] == subject)
        self.assertEqual(row["kelvo_status"], "none")

    def test_5_an_accounts_draft_is_listed_in_its_own_brouillons(self):
        app, account = self.app, self.account_id(USERS[0])
        subject = "Offre en cours"
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        steady(lambda: Select(app.find("#compose-from")).select_by_value(account))
        app.find("#compose-subject").click()
        app.find("#compose-subject").send_keys(subject)
        app.find("#btn-compose-close").click()

        group = f'#accounts-nav .account-group[data-account-id="{account}"]'
        if not app.driver.find_elements("css selector", group + " .account-folders-list"):
            steady(lambda: click(app, app.find(group + " .account-expand-btn")))
        drafts_folder = lambda: next(  # noqa: E731
            b for b in app.driver.find_elements("css selector", group + " .nav-item-sub[data-folder-id]")
            if b.find_element("css selector", ".nav-item-label").get_attribute("textContent") == "Brouillons")
        steady(lambda: click(app, drafts_folder()))
        app.wait_for(lambda d: self.row_subjects() == [subject], timeout=SERVER_WAIT)
        app.find("#nav-drafts").click()
        app.wait_for(lambda d: self.row_subjects() == [subject], timeout=SERVER_WAIT)

        # Reopened from the account's "Brouillons" and sent, it is listed there no more.
        steady(lambda: click(app, drafts_folder()))
        app.wait_for(lambda d: self.row_subjects() == [subject], timeout=SERVER_WAIT)
        steady(lambda: app.find("#message-list .message-row .message-btn").click())
        app.wait_for(lambda d: app.visible("#btn-resume-draft"))
        app.find("#btn-resume-draft").click()
        app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") == subject)
        app.find("#compose-to").click()
        app.find("#compose-to").send_keys("client@exemple.ch")
        app.find("#btn-compose-send").click()
        wait_until(lambda: any(subject in sent["data"] for sent in self.servers[0].peers.received()))
        app.find("#nav-unified").click()
        steady(lambda: click(app, drafts_folder()))
        app.wait_for(lambda d: self.row_subjects() == [], timeout=SERVER_WAIT)

    def invoke(self, cmd, args):
        """Asks the core directly: for data the test prepares or reads back, never for what the user does."""
        return self.app.driver.execute_async_script(
            "const done = arguments[2]; ZerbanixIPC.invoke(arguments[0], arguments[1]).then(done, done);", cmd, args)

    def account_id(self, email):
        return next(a["id"] for a in self.invoke("mail_list_accounts", {}) if a["email"] == email)


class FoldersBelowInbox(unittest.TestCase):
    """One account on a Dovecot that keeps every folder below INBOX ("INBOX.Trash", delimiter ".")."""

    USER = "nina@hebergeur-vevey.ch"

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.USER, below_inbox=True)
        cls.server.peers.deliver(mail("A effacer"))

        def one_account(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = cls.server.peers.ca_file
            [added] = app.ipc(("mail_add_account", {
                "email": cls.USER, "password": PASSWORD, "imap_host": "127.0.0.1",
                "imap_port": cls.server.peers.imap_port, "imap_security": "implicit_tls",
                "smtp_host": "127.0.0.1", "smtp_port": cls.server.peers.smtp_port, "smtp_security": "implicit_tls"}))
            assert "ok" in added, added

        try:
            cls.app = App(prepare=one_account).__enter__()
        except Exception:
            cls.server.peers.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.server.peers.close()

    def labels(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('#accounts-nav .account-folders-list .nav-item-label')]"
            ".map((e) => e.textContent)")

    def test_special_folders_show_once_and_a_deletion_and_a_new_folder_reach_the_server(self):
        app, server = self.app, self.server
        # The account is drawn once the page has listed it, which a loaded machine may not have done yet.
        app.wait_for(lambda d: d.find_elements("css selector", "#accounts-nav .account-expand-btn"),
                     timeout=SERVER_WAIT)
        steady(lambda: click(app, app.find("#accounts-nav .account-expand-btn")))
        expected = ["Boîte de réception", "Brouillons", "Envoyés", "Archives", "Indésirables", "Corbeille"]
        app.wait_for(lambda d: self.labels() == expected, timeout=SERVER_WAIT)
        server.run(("create", "INBOX.Corbeille"), ("append", "INBOX.Corbeille", None, None, mail("Gardé").encode()))
        sync_now(app)
        app.wait_for(lambda d: self.labels() == expected + ["Boîte de réception › Corbeille"], timeout=SERVER_WAIT)

        app.find("#nav-unified").click()
        app.wait_for(lambda d: "A effacer" in row_subjects(app), timeout=SERVER_WAIT)
        steady(lambda: next(r for r in app.driver.find_elements("css selector", "#message-list .message-row")
                            if r.find_element("css selector", ".message-subject").get_attribute("textContent")
                            == "A effacer").find_element("css selector", ".message-btn").click())
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == "A effacer")
        app.find("#btn-delete").click()
        wait_until(lambda: server.subjects("INBOX.Trash") == ["A effacer"])
        self.assertEqual(server.subjects("INBOX"), [])
        self.assertEqual(server.subjects("INBOX.Corbeille"), ["Gardé"])

        steady(lambda: click(app, app.find("#accounts-nav .nav-item-new-folder")))
        app.wait_for(lambda d: app.visible("#folder-backdrop"))
        app.find("#folder-name-input").send_keys("Projets")
        app.find("#btn-folder-save").click()
        app.wait_for(lambda d: "Projets" in self.labels(), timeout=SERVER_WAIT)
        self.assertIn("INBOX.Projets", server.mailboxes())
        self.assertEqual(self.labels().count("Corbeille"), 1)



class FoldersBelowMail(unittest.TestCase):
    """One account on a Dovecot that keeps the user's folders below "Mail/" ("Mail/Trash", delimiter "/").
    With a folder made below it, Dovecot lists "Mail" as a level with children that opens on the inbox."""

    USER = "paul@hebergeur-sion.ch"

    @classmethod
    def setUpClass(cls):
        cls.server = Server(cls.USER, below_mail=True)
        cls.server.run(("create", "Mail/Projets"))
        cls.server.peers.deliver(mail("A ranger"))

        def one_account(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = cls.server.peers.ca_file
            [added] = app.ipc(("mail_add_account", {
                "email": cls.USER, "password": PASSWORD, "imap_host": "127.0.0.1",
                "imap_port": cls.server.peers.imap_port, "imap_security": "implicit_tls",
                "smtp_host": "127.0.0.1", "smtp_port": cls.server.peers.smtp_port, "smtp_security": "implicit_tls"}))
            assert "ok" in added, added

        try:
            cls.app = App(prepare=one_account).__enter__()
        except Exception:
            cls.server.peers.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.server.peers.close()

    def labels(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('#accounts-nav .account-folders-list .nav-item-label')]"
            ".map((e) => e.textContent)")

    def test_the_level_is_no_folder_and_a_folder_below_it_takes_the_move(self):
        app, server = self.app, self.server
        app.wait_for(lambda d: d.find_elements("css selector", "#accounts-nav .account-expand-btn"),
                     timeout=SERVER_WAIT)
        steady(lambda: click(app, app.find("#accounts-nav .account-expand-btn")))
        expected = ["Boîte de réception", "Brouillons", "Envoyés", "Archives", "Indésirables", "Corbeille",
                    "Mail › Projets"]
        app.wait_for(lambda d: self.labels() == expected, timeout=SERVER_WAIT)

        app.find("#nav-unified").click()
        app.wait_for(lambda d: "A ranger" in row_subjects(app), timeout=SERVER_WAIT)
        steady(lambda: next(r for r in app.driver.find_elements("css selector", "#message-list .message-row")
                            if r.find_element("css selector", ".message-subject").get_attribute("textContent")
                            == "A ranger").find_element("css selector", ".message-btn").click())
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == "A ranger")
        app.wait_for(lambda d: "Mail › Projets" in move_choices(app))
        self.assertNotIn("Mail", move_choices(app))
        steady(lambda: Select(app.find("#select-move-folder")).select_by_visible_text("Mail › Projets"))
        wait_until(lambda: server.subjects("Mail/Projets") == ["A ranger"])
        self.assertEqual(server.subjects("INBOX"), [])
        sync_now(app)
        self.assertEqual(row_subjects(app), [])
        self.assertEqual(self.labels(), expected)

        # Renamed on the server, the folder is offered under its new name, to a message shown after it.
        server.run(("rename", "Mail/Projets", "Mail/Chantiers"))
        server.peers.deliver(mail("A classer"))
        sync_now(app)
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == "A classer",
                     timeout=SERVER_WAIT)
        app.wait_for(lambda d: "Mail › Chantiers" in move_choices(app), timeout=SERVER_WAIT)


if __name__ == "__main__":
    unittest.main()

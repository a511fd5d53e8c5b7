"""How the page names a folder wherever one is shown or picked, from the page script's own source in the
real web view: special folders by their role, top-level folders by their own name, and a folder below
others with their names, read from the server's modified UTF-7; the sidebar's order puts a folder right
after the one it sits in. An account on a server holding only INBOX reads its special folders as every
other account does."""

import unittest

from harness import App, AppTestCase
from mail_peers import MailPeers
from page_parts import load_parts
from test_account_form import without_oauth_client_ids
from test_sidebar_and_list import click, steady

EXPORTS = ["state", "folderLabel", "decodeMailboxName", "foldersInPlace"]


def folder(remote, display="", delimiter="/", special_use="custom", account_id="a1"):
    return {"id": remote, "account_id": account_id, "remote_name": remote, "display_name": display,
            "delimiter": delimiter, "special_use": special_use}


# The folders the labels are read among: an inbox that keeps folders below it ("." servers) with its trash
# and a top-level "Archives" there too, and a parent named with an accent.
STORED = [
    folder("INBOX", "Boîte de réception", ".", "inbox", "a2"),
    folder("INBOX.Trash", "Corbeille", ".", "trash", "a2"),
    folder("Archives", "Archives", ".", account_id="a2"),
    folder("Fournisseurs", "Fournisseurs"),
    folder("R&AOk-gl&AOk-s", "Réglés"),
]

LABELS = [
    (folder("INBOX", "Boîte de réception", "/", "inbox"), "Boîte de réception"),
    (folder("Sent", "", "/", "sent"), "Envoyés"),
    # The special folders kept locally for a server that holds only INBOX, stored without accents.
    (folder("Sent", "Envoyes", "/", "sent"), "Envoyés"),
    (folder("Junk", "Indesirables", "/", "junk"), "Indésirables"),
    (folder("INBOX", "Boite de reception", "/", "inbox"), "Boîte de réception"),
    (folder("Fournisseurs", "Fournisseurs"), "Fournisseurs"),
    (folder("Chantiers", "Chantiers 2026"), "Chantiers 2026"),
    (folder("Clients/Factures", "Factures"), "Clients › Factures"),
    (folder("Fournisseurs/Factures", "Factures"), "Fournisseurs › Factures"),
    # Named as typed before the next synchronisation reads the server's list.
    (folder("Clients/Factures", "Clients/Factures"), "Clients › Factures"),
    (folder("x/Juin/2026", "2026"), "x › Juin › 2026"),
    (folder("R&AOk-gl&AOk-s/Caf&AOk-", "Café"), "Réglés › Café"),
    (folder("Tom &- Jerry/Notes", "Notes"), "Tom & Jerry › Notes"),
    # Below the inbox, a folder reads as its user sees it: at the top; the inbox is named only where
    # another folder of the account would read the same.
    (folder("INBOX.Clients", "Clients", ".", account_id="a2"), "Clients"),
    (folder("INBOX.x.Juin", "Juin", ".", account_id="a2"), "x › Juin"),
    (folder("INBOX.Archives", "Archives", ".", account_id="a2"), "Boîte de réception › Archives"),
    (folder("INBOX.Corbeille", "Corbeille", ".", account_id="a2"), "Boîte de réception › Corbeille"),
    (folder("INBOX.Clients", "Clients", ".", account_id="a1"), "INBOX › Clients"),
    (folder("INBOX.Trash", "Corbeille", ".", "trash", "a2"), "Corbeille"),
    (folder("v1.2", "v1.2"), "v1.2"),
    (folder("a/b", "a/b", ""), "a/b"),
    (folder("Clients/", "Clients/"), "Clients/"),
]

NAMES = [
    ("Caf&AOk-", "Café"),
    ("&-", "&"),
    ("&2D3eAQ-", "\U0001f601"),
    ("Facture &- Devis", "Facture & Devis"),
    ("Sans&fin", "Sans&fin"),
    ("&!!-", "&!!-"),
    ("Plain", "Plain"),
]


class FolderLabels(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        load_parts(cls.app.driver, "__zxLabels", ["10-state.js", "12-page-helpers.js", "15-folder-labels.js"],
                   EXPORTS)
        cls.app.driver.execute_script("window.__zxLabels.state.folders = arguments[0];", STORED)

    def call(self, expression, *args):
        return self.app.driver.execute_script(
            f"const {{ {', '.join(EXPORTS)} }} = window.__zxLabels; return {expression};", *args)

    def test_labels(self):
        for shown, expected in LABELS:
            with self.subTest(remote=shown["remote_name"], display=shown["display_name"]):
                self.assertEqual(self.call("folderLabel(arguments[0])", shown), expected)

    def test_modified_utf7_names(self):
        for wire, expected in NAMES:
            with self.subTest(wire=wire):
                self.assertEqual(self.call("decodeMailboxName(arguments[0])", wire), expected)

    def test_a_folder_comes_right_after_its_parent_and_special_folders_keep_their_order(self):
        folders = [folder("Trash", "Corbeille", "/", "trash"), folder("INBOX", "Boîte de réception", "/", "inbox"),
                   folder("y/Juin", "Juin"), folder("x/Juin", "Juin"), folder("y", "y"), folder("x", "x")]
        order = self.call("foldersInPlace(arguments[0]).map((f) => f.remote_name)", folders)
        self.assertEqual(order, ["Trash", "INBOX", "x", "x/Juin", "y", "y/Juin"])


class LabelsOnAServerHoldingOnlyInbox(unittest.TestCase):
    """The special folders the server lacks are the ones the program keeps for it until it first files
    into them, stored under names without accents."""

    USER = "paul@cabinet-aigle.ch"
    PASSWORD = "bon-mot-de-passe"

    def setUp(self):
        self.peers = MailPeers(self.USER, self.PASSWORD, inbox_only=True)
        self.addCleanup(self.peers.close)
        assert self.peers.deliver(f"From: client@exemple.ch\r\nTo: {self.USER}\r\nSubject: Devis\r\n"
                                  "Date: Thu, 10 Dec 2026 09:00:00 +0100\r\n\r\nBonjour.\r\n")

        def one_account(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = self.peers.ca_file
            [added] = app.ipc(("mail_add_account", {
                "email": self.USER, "password": self.PASSWORD, "imap_host": "127.0.0.1",
                "imap_port": self.peers.imap_port, "imap_security": "implicit_tls",
                "smtp_host": "127.0.0.1", "smtp_port": self.peers.smtp_port, "smtp_security": "implicit_tls"}))
            assert "ok" in added, added

        self.app = App(prepare=one_account).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)

    def labels(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('#accounts-nav .account-folders-list .nav-item-label')]"
            ".map((e) => e.textContent)")

    def test_special_folders_read_with_their_accents(self):
        app = self.app
        # Once the first pass has read the server's folders and its mail.
        app.wait_for(lambda d: app.find("#count-unified").get_attribute("textContent") == "1", timeout=60)
        steady(lambda: click(app, app.find("#accounts-nav .account-expand-btn")))
        expected = ["Boîte de réception", "Brouillons", "Envoyés", "Archives", "Indésirables", "Corbeille"]
        app.wait_for(lambda d: self.labels() == expected, timeout=60)
        for label in ("Envoyés", "Indésirables"):
            with self.subTest(label):
                steady(lambda: click(app, next(
                    b for b in app.driver.find_elements("css selector", "#accounts-nav .nav-item-sub")
                    if b.find_element("css selector", ".nav-item-label").get_attribute("textContent") == label)))
                app.wait_for(lambda d: app.find("#list-title").get_attribute("textContent") == label)

"""How the page names a folder wherever one is shown or picked, from the page script's own source in the
real web view: special folders by their role, top-level folders by their own name, and a folder below
others with their names, read from the server's modified UTF-7; the sidebar's order puts a folder right
after the one it sits in."""

from harness import AppTestCase
from page_parts import load_parts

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

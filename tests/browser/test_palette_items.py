"""The mail page's items in the command palette, on the demo data: the thirteen fixed items, found by
their exact words, and the messages a full-text search finds, which open in the reader."""

import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import REAL_INVOKE_JS, AppTestCase
from test_sidebar_and_list import IDS, INVOICE, PERMIT, PLANS, RECORD_COMMANDS, ListPage, enter_demo

FIXED = [
    ("Nouveau message", "Ouvrir le compositeur", "Action", "c"),
    ("Synchroniser tous les comptes", "Relever les nouveaux messages IMAP", "Action", "Ctrl+Shift+R"),
    ("Boîte de réception unifiée", "Afficher tous les comptes", "Navigation", ""),
    ("Messages suivis", "Filtrer les messages avec étoile", "Navigation", ""),
    ("Brouillons", "Reprendre un message en cours", "Navigation", ""),
    ("Boîte d'envoi / Hors-ligne", "Voir les messages en file", "Navigation", ""),
    ("Ouvrir les Contacts", "Carnet d'adresses et contacts VIP", "Outils", ""),
    ("Règles automatiques & Signatures", "Filtres de réception et signatures HTML", "Outils", ""),
    ("Réglages Zerbanix Mail", "Délai d'annulation, cache, Kelvo et comptes", "Outils", ""),
    ("Ajouter un compte e-mail", "Zerbanix, Infomaniak, Gmail, Outlook, Bluewin, IMAP", "Compte", ""),
    ("Basculer densité Confortable / Compact", "Changer l'espacement de la liste", "Affichage", ""),
    ("Envoyer le message actif dans Kelvo", "Classer les pièces jointes comptables", "Kelvo", "t"),
    ("Raccourcis clavier", "Afficher la liste des raccourcis", "Aide", "?"),
]
LABELS = [item[0] for item in FIXED]

# The search fails; every other command reaches the core.
FAILING_SEARCH = REAL_INVOKE_JS + """
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd === 'mail_search_messages'
      ? Promise.reject({code: 'INTERNAL', message_fr: 'Index indisponible', retryable: true})
      : real(cmd, args);"""


def fixed_matching(query):
    q = query.strip().lower()
    return [item[0] for item in FIXED if q in " ".join(item[:3]).lower()]


class PaletteItems(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = ListPage(cls.app)
        enter_demo(cls.app)

    def setUp(self):
        app = self.app
        app.driver.execute_script(RECORD_COMMANDS)
        if app.visible("#zx-command-palette"):
            app.find("#zx-palette-input").send_keys(Keys.ESCAPE)
        if app.visible("#btn-search-clear"):
            app.find("#btn-search-clear").click()
        app.find("#nav-unified").click()
        self.page.wait_for_subjects([PLANS, INVOICE, PERMIT])
        app.find("#list-title").click()
        self.page.forget_sent()

    def open_with(self, query):
        app = self.app
        app.find("#btn-palette").click()
        app.wait_for(lambda d: app.active_id() == "zx-palette-input")
        if query:
            app.find("#zx-palette-input").send_keys(query)

    def rows(self):
        return [tuple(row) for row in self.app.driver.execute_script("""
            return [...document.querySelectorAll('.zx-palette-option')].map((o) => [
              o.querySelector('.zx-palette-option-label').textContent,
              (o.querySelector('.zx-palette-option-sub') || {}).textContent || '',
              (o.querySelector('.zx-palette-badge') || {}).textContent || '',
              (o.querySelector('.zx-palette-kbd') || {}).textContent || '']);""")]

    def labels(self):
        return [row[0] for row in self.rows()]

    def wait_for_labels(self, expected):
        self.app.wait_for(lambda d: self.labels() == expected)

    def test_the_empty_query_lists_the_thirteen_items_in_order(self):
        self.open_with("")
        self.app.wait_for(lambda d: len(self.rows()) == 13)
        self.assertEqual(self.rows(), FIXED)
        self.assertEqual(self.app.find("#zx-palette-title").get_attribute("textContent"), "Palette Zerbanix Mail")
        self.assertEqual(self.app.find("#zx-palette-input").get_attribute("placeholder"),
                         "Rechercher une action, un dossier ou un message...")

    def test_fixed_items_are_found_by_their_exact_words(self):
        cases = [
            ("c", fixed_matching("c")),  # one character: the fixed items only, no search
            ("reglages", []),  # the accent counts
            ("réglages", ["Réglages Zerbanix Mail"]),
            ("outils contacts", []),  # words are not split
            ("vip outils", ["Ouvrir les Contacts"]),  # side by side across subtitle and group
        ]
        for query, expected in cases:
            with self.subTest(query=query):
                self.open_with(query)
                self.wait_for_labels(expected)
                self.app.find("#zx-palette-input").send_keys(Keys.ESCAPE)
        self.assertNotIn("c", [args["query"] for args in self.page.sent("mail_search_messages")])

    def test_a_query_searches_every_account_and_a_found_message_opens_read(self):
        app, page = self.app, self.page
        self.open_with("BROUILLONS")
        app.wait_for(lambda d: {"query": "brouillons", "limit": 6} in page.sent("mail_search_messages"))
        self.assertEqual(self.labels()[0], "Brouillons")
        app.find("#zx-palette-input").send_keys(Keys.ESCAPE)
        # The unread invoice is not in the starred view: chosen in the palette, it is shown all the same,
        # and marked read.
        app.find("#nav-starred").click()
        page.wait_for_subjects([PLANS])
        self.open_with("fournitures bois")
        app.wait_for(lambda d: INVOICE in self.labels())
        found = [row for row in self.rows() if row[2] == "Message"]
        self.assertEqual(found[0][0], INVOICE)
        self.assertRegex(found[0][1], r"^.+ \| .+$")
        page.forget_sent()
        position = self.labels().index(INVOICE)
        app.find("#zx-palette-input").send_keys(Keys.ARROW_DOWN * position + Keys.ENTER)
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == INVOICE)
        app.wait_for(lambda d: page.sent("mail_mark_read") == [{"message_ids": [IDS[INVOICE]], "read": True}])
        page.wait_for_subjects([PLANS])

    def test_a_failing_search_still_lists_the_matching_fixed_items(self):
        self.app.driver.execute_script(FAILING_SEARCH)
        self.open_with("messages")
        self.wait_for_labels(fixed_matching("messages"))
        self.assertEqual(len(self.labels()), 3)

    def test_the_density_item_switches_and_saves_both_ways(self):
        app, page = self.app, self.page
        for density, pressed in (("compact", "density-compact"), ("comfortable", "density-comfortable")):
            self.open_with("basculer")
            self.wait_for_labels(["Basculer densité Confortable / Compact"])
            app.find("#zx-palette-input").send_keys(Keys.ENTER)
            app.wait_for(lambda d: app.find("#" + pressed).get_attribute("aria-pressed") == "true")
            self.assertEqual(page.sent("mail_update_settings")[-1], {"patch": {"density": density}})

    def test_a_view_item_keeps_the_search_and_empties_the_checks(self):
        app, page = self.app, self.page
        page.type_search("facture")
        app.wait_for(lambda d: app.find("#list-title").get_attribute("textContent") == "Recherche : facture")
        app.find("#message-list .row-checkbox").click()
        app.wait_for(lambda d: app.visible("#bulk-bar"))
        page.forget_sent()
        self.open_with("messages suivis")
        self.wait_for_labels(["Messages suivis"])
        app.find("#zx-palette-input").send_keys(Keys.ENTER)
        app.wait_for(lambda d: not app.visible("#bulk-bar"))
        self.assertEqual(app.find("#search-input").get_attribute("value"), "facture")
        self.assertEqual(app.find("#nav-starred").get_attribute("aria-current"), "true")
        app.wait_for(lambda d: page.sent("mail_search_messages"))
        last = page.sent("mail_search_messages")[-1]
        self.assertEqual((last["query"], last["account_id"], last["folder_id"]), ("facture", None, None))


if __name__ == "__main__":
    unittest.main()

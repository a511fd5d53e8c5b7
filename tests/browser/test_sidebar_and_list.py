"""The sidebar and the message list in the real program on the demo data: views and folders show their
rows and counts, the search box runs the store's search, quick filters narrow the list, checked rows go to
the bulk actions, a folder is created from its dialog, and the sync footer follows the core."""

import time
import unittest

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.keys import Keys

from harness import REAL_INVOKE_JS, AppTestCase, one_unreachable_account
from page_parts import load_parts

PLANS = "Plans finaux chantier Morges et devis"
INVOICE = "Facture QR fournitures bois CHF 1'240.00"
PERMIT = "Autorisation chantier 2026-412"
RECEIPT = "Accuse de reception facture 2026-0842"
IDS = {PLANS: "demo-m-1", INVOICE: "demo-m-2", PERMIT: "demo-m-3", RECEIPT: "demo-m-4"}
STUDIO = "info@atelier-valmont.example"
ACCOUNTING = "compta@brenaz-architectes.example"
ACCOUNT_IDS = {STUDIO: "demo-acc-zerbanix", ACCOUNTING: "demo-acc-infomaniak"}

# Every command the page sends from now on is noted, then handed to the real core unchanged.
RECORD_COMMANDS = REAL_INVOKE_JS + """
    window.__zxSent = [];
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      window.__zxSent.push({cmd, args: JSON.parse(JSON.stringify(args))});
      return real(cmd, args);
    };"""


def enter_demo(app):
    app.find("#btn-enter-demo").click()
    app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
    app.wait_for(lambda d: len(d.find_elements("css selector", "#message-list .message-row")) > 0)


def steady(act):
    """Runs an action on elements found afresh inside it: a late answer may draw the rows and the sidebar
    again between finding an element and using it."""
    for _ in range(20):
        try:
            return act()
        except StaleElementReferenceException:
            time.sleep(0.1)
    raise AssertionError("the page never held still")


def click(app, element):
    """Clicks as a user does after scrolling the element into view: the sidebar scrolls when unfolded."""
    app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    element.click()


def toast_text(app):
    toast = app.find("#status-toast")
    return toast.get_attribute("textContent") if toast.is_displayed() else None


def text_of(app, css):
    return app.find(css).get_attribute("textContent")


class ListPage:
    """What the list and sidebar show, read as a user reads it."""

    def __init__(self, app):
        self.app = app

    def subjects(self):
        # Read in one step: the rows are drawn again at every change.
        return sorted(self.app.driver.execute_script(
            "return [...document.querySelectorAll('#message-list .message-row .message-subject')]"
            ".map((e) => e.textContent)"))

    def wait_for_subjects(self, expected):
        expected = sorted(expected)
        self.app.wait_for(lambda d: self.subjects() == expected)

    def in_row(self, subject, css, act):
        """Acts on an element of the row that shows this subject."""
        return steady(lambda: act(self.app.find(f'#message-list .message-row[data-id="{IDS[subject]}"] {css}'.strip())))

    def click_in_row(self, subject, css):
        self.in_row(subject, css, lambda e: e.click())

    def text_in_row(self, subject, css, attribute="textContent"):
        return self.in_row(subject, css, lambda e: e.get_attribute(attribute))

    def row_class(self, subject):
        return self.text_in_row(subject, "", "class")

    def checked_boxes(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('#message-list .row-checkbox')].map((b) => b.checked)")

    def sent(self, command=None):
        calls = self.app.driver.execute_script("return window.__zxSent || []")
        return [call["args"] for call in calls if command is None or call["cmd"] == command]

    def forget_sent(self):
        self.app.driver.execute_script("window.__zxSent = []")

    def account_group(self, email):
        return self.app.find(f'#accounts-nav .account-group[data-account-id="{ACCOUNT_IDS[email]}"]')

    def is_unfolded(self, email):
        return self.app.driver.execute_script(
            "const g = document.querySelector(`#accounts-nav .account-group[data-account-id=\"${arguments[0]}\"]`);"
            "return !!g && !!g.querySelector('.account-folders-list');", ACCOUNT_IDS[email])

    def unfold(self, email):
        def unfold_once():
            expand = self.account_group(email).find_element("css selector", ".account-expand-btn")
            if expand.get_attribute("aria-expanded") != "true":
                click(self.app, expand)
        steady(unfold_once)
        self.app.wait_for(lambda d: self.is_unfolded(email))

    def folder_button(self, email, label):
        for button in self.account_group(email).find_elements("css selector", ".account-folders-list .nav-item"):
            if button.find_element("css selector", ".nav-item-label").get_attribute("textContent") == label:
                return button
        raise AssertionError(f"no folder {label} under {email}")

    def type_search(self, text):
        box = self.app.find("#search-input")
        box.clear()
        box.send_keys(text)


class DemoLists(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = ListPage(cls.app)
        cls.app.driver.execute_script(RECORD_COMMANDS)

    def setUp(self):
        # Each test starts on freshly seeded demo data: the message commands really change the store, so
        # what one test marks read, stars, archives or deletes would otherwise carry over to the next.
        app, page = self.app, self.page
        if app.find("body").get_attribute("data-mode") == "demo":
            app.find("#btn-exit-demo").click()
            app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")
        enter_demo(app)
        # Then on the unified inbox with no search, no filter and no checked row.
        if app.visible("#btn-search-clear"):
            app.find("#btn-search-clear").click()
        app.find("#filter-all").click()
        if app.visible("#bulk-bar"):
            app.find("#btn-bulk-clear").click()
        click(app, app.find("#nav-unified"))
        page.wait_for_subjects([PLANS, INVOICE, PERMIT])
        page.forget_sent()

    def test_the_unified_views_show_their_rows_titles_and_counts(self):
        app, page = self.app, self.page
        cases = [
            # view, title, subjects, count line, empty text
            ("starred", "Suivis", [PLANS], "1 message", None),
            ("sent", "Envoyés", [RECEIPT], "1 message", None),
            ("drafts", "Brouillons", [], "0 messages", "Aucun message dans ce dossier."),
            ("outbox", "Boîte d'envoi / Hors-ligne", [], "0 messages",
             "Aucun message en attente dans la boîte d'envoi hors-ligne."),
            ("unified", "Boîte de réception", [PLANS, INVOICE, PERMIT], "3 messages", None),
        ]
        for view, title, subjects, count, empty in cases:
            with self.subTest(view=view):
                click(app, app.find("#nav-" + view))
                app.wait_for(lambda d: text_of(app, "#list-title") == title)
                page.wait_for_subjects(subjects)
                self.assertEqual(text_of(app, "#list-count"), count)
                self.assertEqual(app.find("#nav-" + view).get_attribute("aria-current"), "true")
                self.assertEqual(len(app.driver.find_elements("css selector", ".nav-item[data-view][aria-current=true]")), 1)
                if empty:
                    self.assertEqual(text_of(app, "#message-list .empty-state"), empty)
        # Two unread messages in the two inboxes; one starred; one sent.
        pills = {view: text_of(app, "#count-" + view) for view in ("unified", "starred", "sent", "outbox", "trash")}
        self.assertEqual(pills, {"unified": "2", "starred": "1", "sent": "1", "outbox": "0", "trash": "0"})

    def test_an_account_and_its_folders_show_their_own_rows(self):
        app, page = self.app, self.page
        account = lambda: page.account_group(STUDIO).find_element("css selector", ".account-btn")
        self.assertEqual(steady(lambda: account().find_element("css selector", ".count-pill")
                                .get_attribute("textContent")), "1")
        steady(lambda: click(app, account()))
        app.wait_for(lambda d: text_of(app, "#list-title") == STUDIO)
        page.wait_for_subjects([PLANS, PERMIT])
        self.assertEqual(steady(lambda: account().get_attribute("aria-current")), "true")

        page.unfold(STUDIO)
        steady(lambda: click(app, page.folder_button(STUDIO, "Chantiers 2026")))
        app.wait_for(lambda d: text_of(app, "#list-title") == "Chantiers 2026")
        page.wait_for_subjects([])
        self.assertEqual(text_of(app, "#message-list .empty-state"), "Aucun message dans ce dossier.")

        sent = lambda: page.folder_button(STUDIO, "Envoyés")
        self.assertEqual(steady(lambda: sent().find_element("css selector", ".count-pill")
                                .get_attribute("textContent")), "1")
        steady(lambda: click(app, sent()))
        page.wait_for_subjects([RECEIPT])
        # The folder is marked, not its account.
        self.assertEqual(steady(lambda: sent().get_attribute("aria-current")), "true")
        self.assertEqual(steady(lambda: account().get_attribute("aria-current")), "false")
        self.assertEqual(page.sent("mail_list_messages")[-1]["view"], "folder")

        # Each account keeps its folding when the sidebar is drawn again.
        unfolded = lambda: [page.is_unfolded(email) for email in (STUDIO, ACCOUNTING)]
        before = unfolded()
        self.assertTrue(before[0])
        click(app, app.find("#nav-starred"))
        page.wait_for_subjects([PLANS])
        self.assertEqual(unfolded(), before)

    def test_the_search_box_runs_the_store_search_with_its_operators(self):
        app, page = self.app, self.page
        cases = [
            ("from:facturation@boisrond-bois.example", [INVOICE]),
            ("is:unread", [PLANS, INVOICE]),
            ("has:attachment", [PLANS, INVOICE]),
            ("Morges", [PLANS]),
            ("stationnement", [PERMIT]),
            ("zzzz-introuvable", []),
        ]
        for query, subjects in cases:
            with self.subTest(query=query):
                page.type_search(query)
                app.wait_for(lambda d: text_of(app, "#list-title") == "Recherche : " + query)
                page.wait_for_subjects(subjects)
                app.wait_for(lambda d: app.visible("#btn-search-clear"))
                self.assertEqual(page.sent("mail_search_messages")[-1],
                                 {"query": query, "account_id": None, "folder_id": None, "filter": "all",
                                  "limit": 150})
                if app.visible("#search-latency"):
                    self.assertTrue(text_of(app, "#search-latency").startswith(f"{len(subjects)} ("))
        self.assertEqual(text_of(app, "#message-list .empty-state"), "Aucun message trouvé pour cette recherche.")

        # Typing a word letter by letter sends one search, for the whole word.
        app.find("#btn-search-clear").click()
        page.wait_for_subjects([PLANS, INVOICE, PERMIT])
        page.forget_sent()
        app.find("#search-input").send_keys("devis")
        page.wait_for_subjects([PLANS])
        self.assertEqual([args["query"] for args in page.sent("mail_search_messages")], ["devis"])

        # A search in an account view is narrowed to that account.
        steady(lambda: click(app, page.account_group(ACCOUNTING).find_element("css selector", ".account-btn")))
        page.wait_for_subjects([])
        self.assertEqual(text_of(app, "#list-title"), "Recherche : devis")
        self.assertEqual(page.sent("mail_search_messages")[-1]["account_id"], "demo-acc-infomaniak")

        app.find("#btn-search-clear").click()
        page.wait_for_subjects([INVOICE])
        self.assertEqual(app.find("#search-input").get_attribute("value"), "")
        self.assertFalse(app.visible("#btn-search-clear"))
        self.assertFalse(app.visible("#search-latency"))

    def test_quick_filters_narrow_the_view(self):
        app, page = self.app, self.page
        cases = [("unread", [PLANS, INVOICE]), ("starred", [PLANS]), ("attachments", [PLANS, INVOICE]),
                 ("all", [PLANS, INVOICE, PERMIT])]
        for key, subjects in cases:
            with self.subTest(filter=key):
                app.find("#filter-" + key).click()
                page.wait_for_subjects(subjects)
                pressed = [b.get_attribute("id") for b in app.driver.find_elements("css selector", ".filter-chip")
                           if b.get_attribute("aria-pressed") == "true"]
                self.assertEqual(pressed, ["filter-" + key])
                self.assertEqual(page.sent("mail_list_messages")[-1]["filter"], key)

    def test_rows_show_sender_badges_and_star(self):
        page = self.page
        badges = lambda subject: page.in_row(subject, ".message-btn", lambda e: self.app.driver.execute_script(
            "return [...arguments[0].querySelectorAll('.mini-badge')].map((b) => b.textContent)", e))
        self.assertIn("message-unread", page.row_class(PLANS))
        self.assertIn("Lea Morand", page.text_in_row(PLANS, ".message-sender"))
        self.assertEqual(badges(PLANS), ["1 pièce jointe"])
        self.assertEqual((page.text_in_row(PLANS, ".star-btn", "aria-pressed"),
                          page.text_in_row(PLANS, ".star-btn", "aria-label")),
                         ("true", "Retirer le suivi pour " + PLANS))
        self.assertNotIn("message-unread", page.row_class(PERMIT))
        self.assertEqual(badges(PERMIT), ["Kelvo"])
        self.assertEqual(page.text_in_row(PERMIT, ".star-btn", "aria-label"), "Suivre " + PERMIT)

        # The star button stars that one row without selecting it.
        selected = self.app.find("#message-list .message-selected").get_attribute("data-id")
        page.click_in_row(PERMIT, ".star-btn")
        self.app.wait_for(lambda d: page.sent("mail_toggle_star"))
        self.assertEqual(page.sent("mail_toggle_star"), [{"message_ids": ["demo-m-3"], "starred": True}])
        self.assertEqual(self.app.find("#message-list .message-selected").get_attribute("data-id"), selected)

    def test_checked_rows_go_to_the_bulk_actions(self):
        app, page = self.app, self.page
        self.assertFalse(app.visible("#bulk-bar"))
        page.click_in_row(PLANS, ".row-checkbox")
        self.assertEqual(text_of(app, "#bulk-count"), "1 sélectionné")
        page.click_in_row(PERMIT, ".row-checkbox")
        self.assertTrue(app.visible("#bulk-bar"))
        self.assertEqual(text_of(app, "#bulk-count"), "2 sélectionnés")
        self.assertFalse(app.find("#chk-select-all").is_selected())

        ids = ["demo-m-1", "demo-m-3"]
        cases = [
            ("#btn-bulk-read", "mail_mark_read", {"message_ids": ids, "read": True}),
            ("#btn-bulk-unread", "mail_mark_read", {"message_ids": ids, "read": False}),
            ("#btn-bulk-archive", "mail_archive_messages", {"message_ids": ids}),
            ("#btn-bulk-delete", "mail_delete_messages", {"message_ids": ids, "permanent": False}),
        ]
        for button, command, args in cases:
            with self.subTest(button=button):
                page.forget_sent()
                app.find(button).click()
                app.wait_for(lambda d: page.sent(command))
                self.assertEqual([sorted_ids(a) for a in page.sent(command)], [args])
                # The core refuses it (a toast) or does it: a read status changed in place answers by
                # dropping the checks, which hides the bar, and a removal also says so in a toast.
                app.wait_for(lambda d: toast_text(app) is not None or not app.visible("#bulk-bar"))
                if not app.visible("#bulk-bar"):
                    break

    def test_select_all_checks_every_row_and_cancel_empties_the_checks(self):
        app, page = self.app, self.page
        app.find("#chk-select-all").click()
        self.assertEqual(text_of(app, "#bulk-count"), "3 sélectionnés")
        self.assertEqual(page.checked_boxes(), [True, True, True])
        # Unchecking one row unchecks the select-all box; checking it again checks the box.
        page.click_in_row(INVOICE, ".row-checkbox")
        self.assertFalse(app.find("#chk-select-all").is_selected())
        self.assertEqual(text_of(app, "#bulk-count"), "2 sélectionnés")
        page.click_in_row(INVOICE, ".row-checkbox")
        self.assertTrue(app.find("#chk-select-all").is_selected())
        app.find("#btn-bulk-clear").click()
        self.assertFalse(app.visible("#bulk-bar"))
        self.assertEqual(page.checked_boxes(), [False, False, False])

    def test_checks_are_dropped_by_a_view_change(self):
        app, page = self.app, self.page
        page.click_in_row(PLANS, ".row-checkbox")
        self.assertTrue(app.visible("#bulk-bar"))
        click(app, app.find("#nav-starred"))
        page.wait_for_subjects([PLANS])
        self.assertFalse(app.visible("#bulk-bar"))
        self.assertEqual(page.checked_boxes(), [False])

    def test_a_folder_is_created_from_its_dialog(self):
        app, page = self.app, self.page
        page.unfold(ACCOUNTING)
        new_folder = lambda: page.account_group(ACCOUNTING).find_element("css selector", ".nav-item-new-folder")
        self.assertEqual(steady(lambda: new_folder().get_attribute("textContent")), "+ Nouveau dossier")
        steady(lambda: click(app, new_folder()))
        app.wait_for(lambda d: app.visible("#folder-backdrop"))

        # A name of blanks is refused on the page: nothing is sent.
        app.find("#folder-name-input").send_keys("   " + Keys.ENTER)
        app.wait_for(lambda d: toast_text(app) == "Indiquez un nom de dossier.")
        self.assertTrue(app.visible("#folder-backdrop"))
        self.assertEqual(page.sent("mail_create_folder"), [])

        name = app.find("#folder-name-input")
        name.clear()
        name.send_keys("Clients 2026")
        app.find("#btn-folder-save").click()
        app.wait_for(lambda d: page.sent("mail_create_folder"))
        self.assertEqual(page.sent("mail_create_folder"), [{"account_id": "demo-acc-infomaniak", "name": "Clients 2026"}])
        app.wait_for(lambda d: (toast_text(app) or "").startswith(("Dossier créé : ", "Erreur création dossier : ")))
        if toast_text(app).startswith("Dossier créé : "):
            self.assertEqual(toast_text(app), "Dossier créé : Clients 2026")
            app.wait_for(lambda d: not app.visible("#folder-backdrop"))
            steady(lambda: page.folder_button(ACCOUNTING, "Clients 2026"))
        else:
            # A refusal keeps the dialog open with the name.
            self.assertTrue(app.visible("#folder-backdrop"))
            self.assertEqual(app.find("#folder-name-input").get_attribute("value"), "Clients 2026")
            app.find("#btn-folder-cancel").click()
            app.wait_for(lambda d: not app.visible("#folder-backdrop"))

    def test_the_sync_footer_tells_demo_mode_and_the_sidebar_folds(self):
        app = self.app
        # Made-up data reach no server: the footer tells no connection.
        self.assertEqual(text_of(app, "#sync-status-label"), "Mode démonstration")
        self.assertEqual(app.find("#sync-dot").get_attribute("class"), "dot dot-amber")
        self.assertEqual(text_of(app, "#sync-meta"), "Données fictives, aucune connexion.")
        app.find("#btn-toggle-sidebar").click()
        self.assertIn("sidebar-collapsed", app.find("body").get_attribute("class"))
        self.assertEqual(app.find("#btn-toggle-sidebar").get_attribute("aria-expanded"), "false")
        self.assertFalse(app.visible("#nav-unified"))
        app.find("#btn-toggle-sidebar").click()
        self.assertEqual(app.find("#btn-toggle-sidebar").get_attribute("aria-expanded"), "true")
        self.assertTrue(app.visible("#nav-unified"))


def sorted_ids(args):
    return dict(args, message_ids=sorted(args["message_ids"]))


class SyncFooter(AppTestCase):
    prepare = one_unreachable_account

    def test_follows_the_core_and_the_manual_synchronisation(self):
        app = self.app
        page = ListPage(app)
        app.driver.execute_script(RECORD_COMMANDS)
        # The core's synchronisation of the unreachable account reaches the footer through its events, and
        # the footer tells why the account is offline.
        refused = "Connexion TCP impossible vers 127.0.0.1:1 : "
        app.wait_for(lambda d: text_of(app, "#sync-status-label").startswith(refused))
        self.assertEqual(app.find("#sync-dot").get_attribute("class"), "dot dot-amber")
        self.assertIn("sync-warn", app.find("#sync-dot").find_element("xpath", "..").get_attribute("class"))
        self.assertTrue(text_of(app, "#sync-meta").startswith("1 compte actif, "), text_of(app, "#sync-meta"))

        app.find("#btn-sync-now").click()
        app.wait_for(lambda d: page.sent("mail_sync_now"))
        self.assertEqual(page.sent("mail_sync_now"), [{"account_id": None, "folder_id": None}])
        app.wait_for(lambda d: toast_text(app) is not None and app.find("#btn-sync-now").is_enabled())
        text = toast_text(app)
        self.assertTrue(text.startswith(("Erreur de synchronisation : ", "Boîtes synchronisées.")), text)
        app.wait_for(lambda d: text_of(app, "#sync-status-label").startswith(refused)
                     or text_of(app, "#sync-status-label").startswith("Reconnexion requise"))

    def test_tells_why_an_account_is_offline_and_asks_a_sign_in_only_for_a_refused_one(self):
        load_parts(self.app.driver, "__zxFooter",
                   ["10-state.js", "12-page-helpers.js", "20-shell-services.js", "61-sync-footer.js"],
                   ["state", "syncFooterLook"])
        maintenance = "Serveur IMAP indisponible : Maintenance du serveur"
        starttls = ("Le serveur IMAP imap.exemple.ch:143 a refuse STARTTLS (chiffrement obligatoire) : refus du "
                    "serveur (NO) : STARTTLS momentanément indisponible")
        password = ("Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
                    "[AUTHENTICATIONFAILED] Authentication failed.).")

        def account(email, status, error=None):
            return {"id": email, "email": email, "sync_status": status, "last_error_fr": error}

        lea, bob = "lea@exemple.ch", "bob@exemple.ch"
        reauth = "Reconnexion requise : «\u00a0Synchroniser\u00a0» réessaie."
        amber, red = ["dot-amber", "sync-warn"], ["dot-red", "sync-error"]
        # (case, the accounts, the last event's state, the footer's dot, badge class and label)
        cases = [
            ("a server in maintenance", [account(lea, "offline", maintenance)], "offline", amber + [maintenance]),
            ("STARTTLS refused", [account(lea, "offline", starttls)], "offline", amber + [starttls]),
            ("offline beside a connected account", [account(lea, "connected"), account(bob, "offline", maintenance)],
             "ok", amber + [f"{bob} : {maintenance}"]),
            ("offline without words", [account(lea, "offline")], "offline", amber + ["Mode hors-ligne (cache local)"]),
            ("no account left, the last one's news said connected", [], "ok", amber + ["Aucun compte connecté"]),
            ("a refused password", [account(lea, "reauth_required", password)], "error",
             red + [reauth]),
            ("a refused password beside a server in maintenance",
             [account(lea, "offline", maintenance), account(bob, "reauth_required", password)], "offline",
             red + [f"{bob} : {reauth}"]),
        ]
        for name, accounts, banner, look in cases:
            with self.subTest(name):
                self.assertEqual(self.app.driver.execute_script(
                    "const footer = window.__zxFooter;"
                    " footer.state.accounts = arguments[0]; footer.state.syncBannerState = arguments[1];"
                    " const look = footer.syncFooterLook();"
                    " return [look.dotClass, look.badgeClass, (look.account ? look.account + ' : ' : '') + look.words];",
                    accounts, banner), look)

    # Draws the footer with the footer's own script for the given accounts, and measures at once, before
    # any event of the real page draws it again: the label's lines, the footer's height, whether the words
    # run past the sidebar, how far "Réglages" lies below the folders' visible end, and the tooltip.
    FOOTER_WITH = """
    const footer = window.__zxFooterDrawn;
    footer.state.accounts = arguments[0]; footer.state.syncBannerState = arguments[1];
    const folders = document.querySelector('.sidebar-scroll');
    folders.scrollTop = 0;
    footer.renderSyncFooter();
    const label = document.getElementById('sync-status-label');
    const sidebar = document.querySelector('.sidebar').getBoundingClientRect();
    const settings = document.getElementById('btn-open-settings').getBoundingClientRect();
    return {label: label.getBoundingClientRect().height,
            footer: document.getElementById('sync-footer').getBoundingClientRect().height,
            past_the_edge: label.scrollWidth > label.clientWidth
              || label.getBoundingClientRect().right > sidebar.right,
            settings_hidden: Math.max(0, settings.bottom - folders.getBoundingClientRect().bottom),
            tooltip: label.title};"""

    def test_keeps_its_size_with_long_words_whose_whole_is_in_the_tooltip(self):
        app = self.app
        app.driver.set_window_size(1400, 875)
        app.wait_for(lambda d: d.execute_script("return innerHeight") <= 875)
        load_parts(app.driver, "__zxFooterDrawn",
                   ["10-state.js", "12-page-helpers.js", "20-shell-services.js", "61-sync-footer.js",
                    "62-message-list.js"], ["state", "renderSyncFooter"])
        lea, bob = "lea@exemple.ch", "bob@exemple.ch"
        # A server's sentence of 200 characters, a refused copy's reason of 1,488, one word of 2,000.
        sentence = "Serveur IMAP indisponible : " + (
            "Le service de messagerie est en maintenance programmée, merci de réessayer plus tard. " * 3)[:200]
        reason = ("Copie dans Envoyés refusée : " + "[OVERQUOTA] Quota dépassé pour cette boîte. " * 40)[:1488]
        word = "x" * 2000

        def offline(email, words):
            return {"id": email, "email": email, "sync_status": "offline", "last_error_fr": words}

        # (case, the accounts, the last event's state, the tooltip); with several accounts the address takes a
        # line of its own above the words' two.
        cases = [
            ("a server's sentence", [offline(lea, sentence)], "offline", sentence),
            ("a refused Sent copy's reason", [{"id": lea, "email": lea, "sync_status": "error",
                                               "last_error_fr": reason}], "ok", reason),
            ("one word without spaces", [offline(lea, word)], "offline", word),
            ("several accounts", [offline(lea, None), offline(bob, sentence)], "offline", f"{bob} : {sentence}"),
        ]
        one_line = app.driver.execute_script(self.FOOTER_WITH, [offline(lea, None)], "offline")
        self.assertEqual((one_line["settings_hidden"], one_line["past_the_edge"]), (0, False))
        for name, accounts, banner, tooltip in cases:
            with self.subTest(name):
                drawn = app.driver.execute_script(self.FOOTER_WITH, accounts, banner)
                self.assertEqual(drawn["tooltip"], tooltip)
                lines = 3 if len(accounts) > 1 else 2
                self.assertLessEqual(drawn["label"], lines * one_line["label"] + 1)
                self.assertLessEqual(drawn["footer"], one_line["footer"] + (lines - 1) * one_line["label"] + 1)
                self.assertEqual((drawn["settings_hidden"], drawn["past_the_edge"]), (0, False))


class LongLists(AppTestCase):
    """Two long views (answered by a stand-in core) drawn in turn: the rows that leave one list are filled
    again for the next, and the margin of rows around the view comes after the rows in view."""

    SERVE = REAL_INVOKE_JS + """
    const made = (view, n) => Array.from({length: n}, (_, i) => ({
      id: view + '-' + i, account_id: 'demo-acc-zerbanix', from_name: view + ' sender ' + i,
      subject: view + ' subject ' + i, snippet: view + ' snippet ' + i, received_at: Date.UTC(2026, 0, 2),
      is_unread: (i + view.length) % 2 === 0, is_starred: (i + view.length) % 3 === 0,
      has_attachments: view === 'unified' && i % 4 === 0, thread_count: 1}));
    const lists = { unified: made('unified', 200), sent: made('sent', 200) };
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      if (cmd === 'mail_list_messages' && lists[args.view]) {
        // Counts the rows just after the page's own handlers of the answer, in the answer's task.
        let chain = Promise.resolve();
        for (let i = 0; i < 20; i += 1) chain = chain.then(() => {});
        chain.then(() => { window.__zxFirstDrawn = document.querySelectorAll('#message-list .message-row').length; });
        return Promise.resolve({ items: lists[args.view], total: 200 });
      }
      if (cmd === 'mail_get_message_detail' && /^(unified|sent)-/.test(args.message_id)) {
        const [view, i] = args.message_id.split('-');
        return Promise.resolve(lists[view][Number(i)]);
      }
      return real(cmd, args);
    };"""

    ROWS = """
    const list = document.getElementById('message-list');
    return [...list.querySelectorAll('.message-row')].map((r) => [
      r.getAttribute('data-id'), r.querySelector('.message-subject').textContent,
      r.querySelector('.message-sender-name').textContent, r.querySelector('.star-btn').getAttribute('aria-pressed'),
      [...r.querySelectorAll('.mini-badge')].map((b) => b.textContent), r.classList.contains('message-unread'),
      r.querySelector('.row-checkbox').getAttribute('aria-label'), r.querySelector('.row-checkbox').checked]);"""

    @staticmethod
    def expected(view, i, checked=False):
        return [f"{view}-{i}", f"{view} subject {i}", f"{view} sender {i}",
                "true" if (i + len(view)) % 3 == 0 else "false",
                ["1 pièce jointe"] if view == "unified" and i % 4 == 0 else [],
                (i + len(view)) % 2 == 0, f"Sélectionner {view} subject {i}", checked]

    def window_rows(self):
        """The rows the list should hold once its margin is drawn: those in view and ten on either side."""
        top, height = self.app.driver.execute_script(
            "const l = document.getElementById('message-list'); return [l.scrollTop, l.clientHeight];")
        first = max(0, top // 94 - 10)
        return range(first, min(200, -(-(top + height) // 94) + 10))

    def show(self, view, title):
        app = self.app
        click(app, app.find("#nav-" + view))
        app.wait_for(lambda d: text_of(app, "#list-title") == title and text_of(app, "#list-count") == "200 messages")

    def wait_for_window(self, view, checked=False):
        want = [self.expected(view, i, checked) for i in self.window_rows()]
        self.app.wait_for(lambda d: d.execute_script(self.ROWS) == want)

    def test_rows_are_filled_again_for_the_next_list_and_keep_their_checks(self):
        app = self.app
        enter_demo(app)
        app.driver.execute_script(self.SERVE)
        inbox, sent = ("unified", "Boîte de réception"), ("sent", "Envoyés")
        for view, title in [inbox, sent, inbox]:
            with self.subTest(view=view):
                self.show(view, title)
                in_view = app.driver.execute_script(
                    "return Math.ceil(document.getElementById('message-list').clientHeight / 94)")
                self.assertEqual(app.driver.execute_script("return window.__zxFirstDrawn"), in_view)
                self.wait_for_window(view)

        app.driver.execute_script("document.getElementById('message-list').scrollTop = 94 * 100;")
        self.wait_for_window("unified")
        self.assertEqual(app.find("#message-list .message-row").get_attribute("data-id"), "unified-90")

        click(app, app.find("#chk-select-all"))
        self.wait_for_window("unified", checked=True)
        app.driver.execute_script("document.getElementById('message-list').scrollTop = 94 * 150;")
        self.wait_for_window("unified", checked=True)
        self.assertEqual(text_of(app, "#bulk-count"), "200 sélectionnés")


class ListWindow(AppTestCase):
    """The window of rows drawn for a long list, from the page script's own source: rows count, row
    height, scroll offset, view height and the margin of rows around the view give the first and the end
    row."""

    def test_window_of_drawn_rows(self):
        driver = self.app.driver
        load_parts(driver, "zxList", ["10-state.js", "63-list-virtual.js"], ["virtualWindow"])
        cases = [
            # rows, row height, scroll offset, view height, margin -> first row, end row (exclusive)
            ((61, 94, 0, 640, 10), (0, 17)),        # then a spacer of 44 rows: 4136 px
            ((61, 94, 0, 0, 10), (0, 17)),          # a height that reads 0 counts as 640 px
            ((100, 56, 2800, 560, 10), (40, 70)),   # spacers of 40 and 30 rows: 2240 and 1680 px
            ((100, 56, 0, 560, 10), (0, 20)),
            ((200, 94, 94 * 150, 640, 10), (140, 167)),
            ((200, 94, 94 * 200, 640, 10), (183, 200)),  # the list's last screen
            ((70, 94, 94 * 500, 640, 10), (53, 70)),     # a shorter list arriving while scrolled further
            ((61, 94, -50, 640, 10), (0, 17)),
            # a new list's first draw: the rows in view only
            ((200, 94, 0, 640, 0), (0, 7)),
            ((200, 94, 94 * 150 + 40, 640, 0), (150, 158)),
            ((200, 94, 94 * 200, 640, 0), (193, 200)),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                got = driver.execute_script("const w = window.zxList.virtualWindow(...arguments); return [w.first, w.end];",
                                            *args)
                self.assertEqual(tuple(got), expected)


if __name__ == "__main__":
    unittest.main()


class OutboxRows(AppTestCase):
    """The outbox's rows (answered by a stand-in core) say what each item is doing: one being sent says so,
    even when it is a retry that still carries the failure before it."""

    SERVE = REAL_INVOKE_JS + """
    const item = (id, status, error) => ({
      id, account_id: 'demo-acc-zerbanix', status, subject: 'Objet ' + id, to: ['lea@exemple.ch'],
      body_text: 'Texte ' + id, last_error_fr: error, created_at: Date.UTC(2026, 0, 2), attachments: []});
    const items = [
      item('a', 'sending', null),
      item('b', 'sending', 'Refus temporaire du serveur SMTP (451) : 4.3.0 occupe'),
      item('c', 'pending', 'Refus temporaire du serveur SMTP (451) : 4.3.0 occupe'),
      item('d', 'failed', "Statut d'envoi inconnu : l'application s'est arretee pendant l'envoi, et le destinataire "
        + "a peut-etre deja recu ce message. Verifiez le dossier Envoyes ou aupres du destinataire avant de le relancer."),
    ];
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) =>
      cmd === 'mail_list_outbox' ? Promise.resolve(items) : real(cmd, args);"""

    ROWS = """
    return [...document.querySelectorAll('#message-list .message-row')].map((r) => [
      r.querySelector('.message-subject').textContent, r.querySelector('.message-snippet').textContent,
      [...r.querySelectorAll('.mini-badge')].map((b) => b.textContent)]);"""

    def test_each_item_reads_as_what_it_is_doing(self):
        app = self.app
        enter_demo(app)
        app.driver.execute_script(self.SERVE)
        click(app, app.find("#nav-outbox"))
        busy = "Refus temporaire du serveur SMTP (451) : 4.3.0 occupe"
        want = [
            ["Objet a", "Envoi en cours", ["Envoi en cours"]],
            ["Objet b", "Envoi en cours", ["Envoi en cours"]],
            ["Objet c", busy, ["Hors-ligne"]],
            ["Objet d", "Statut d'envoi inconnu : l'application s'est arretee pendant l'envoi, et le destinataire a "
             "peut-etre deja recu ce message. Verifiez le dossier Envoyes ou aupres du destinataire avant de le relancer.",
             ["Échec d'envoi"]],
        ]
        app.wait_for(lambda d: sorted(d.execute_script(self.ROWS)) == want)

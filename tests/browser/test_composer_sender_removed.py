"""A composer whose sender account is removed in the settings, in the real program on the demo data's two
accounts: its text stays, its sender passes to the account left and the user is told, and closing it
keeps a draft there; when the last account goes, the user is told the text goes with it. The same holds
for a composer in one window when the account is removed in another window of the program."""

import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import App, AppTestCase
from test_composer_at_the_end import TITLE, wait_until
from test_dialog_openings import active_palette_item
from test_page_shell import enter_demo, wait_for_toast
from test_reader import display_keyboard, typed_text, window_ids_titled
from test_settings import choice, open_settings, shown_accounts
from test_sidebar_and_list import ACCOUNT_IDS, ACCOUNTING, STUDIO, ListPage


def compose(app, subject, body):
    """A new message from the first account, its text saved once as a draft of that account."""
    app.find("#btn-compose").click()
    app.wait_for(lambda d: app.active_id() == "compose-to")
    app.find("#compose-to").send_keys("client@exemple.ch")
    app.find("#compose-subject").send_keys(subject)
    app.find("#compose-editor").send_keys(body)
    app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré à"))


def shown_composition(app):
    return (choice(app, "compose-from").first_selected_option.get_attribute("value"),
            typed_text(app, "#compose-to"), typed_text(app, "#compose-subject"),
            typed_text(app, "#compose-editor").split("\n")[0])


def offered_senders(app):
    return [option.get_attribute("value") for option in choice(app, "compose-from").options]


def kept_as_a_draft_on_closing(app, subject):
    """Closed, the composition is kept as any other: a draft of the account it now leaves from."""
    app.find("#btn-compose-close").click()
    app.wait_for(lambda d: not app.visible("#composer-backdrop"))
    app.find("#nav-drafts").click()
    page = ListPage(app)
    app.wait_for(lambda d: subject in page.subjects())


class SenderAccountRemoved(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)

    def remove_the_first_account_from_the_settings(self):
        """The settings opened from the palette over the composer, and "Retirer" on their first account."""
        app = self.app
        ActionChains(app.driver).key_down(Keys.CONTROL).send_keys("k").key_up(Keys.CONTROL).perform()
        app.wait_for(lambda d: app.active_id() == "zx-palette-input")
        app.find("#zx-palette-input").send_keys("Réglages")
        app.wait_for(lambda d: active_palette_item(app) == "Réglages Zerbanix Mail")
        app.find("#zx-palette-input").send_keys(Keys.ENTER)
        app.wait_for(lambda d: app.visible("#settings-backdrop"))
        app.find("#settings-accounts-list .btn-inline-danger").click()

    def test_the_text_passes_to_the_account_left_and_goes_only_with_the_last(self):
        app = self.app
        compose(app, "Offre", "Voici notre offre.")
        self.assertEqual(shown_composition(app)[0], ACCOUNT_IDS[STUDIO])
        self.remove_the_first_account_from_the_settings()
        wait_for_toast(app, f"Compte retiré : {STUDIO}. Le message en cours de rédaction sera envoyé depuis "
                            f"{ACCOUNTING}.")
        app.wait_for(lambda d: shown_accounts(app) == [ACCOUNTING])
        app.find("#btn-settings-close").click()
        app.wait_for(lambda d: app.active_id() == "compose-editor")
        self.assertEqual(shown_composition(app),
                         (ACCOUNT_IDS[ACCOUNTING], "client@exemple.ch", "Offre", "Voici notre offre."))
        self.assertEqual(offered_senders(app), [ACCOUNT_IDS[ACCOUNTING]])
        kept_as_a_draft_on_closing(app, "Offre")

        # The last account: nothing can keep the text, and the user is told.
        compose(app, "Relance", "Avez-vous pu lire notre offre ?")
        self.remove_the_first_account_from_the_settings()
        wait_for_toast(app, f"Compte retiré : {ACCOUNTING}. Le message en cours de rédaction a été supprimé "
                            "avec lui.")
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")
        self.assertFalse(app.visible("#composer-backdrop"))
        self.assertFalse(app.visible("#settings-backdrop"))


class SenderAccountRemovedInAnotherWindow(unittest.TestCase):
    def a_composition(self, app):
        compose(app, "Offre", "Voici notre offre.")
        self.assertEqual(shown_composition(app)[0], ACCOUNT_IDS[STUDIO])

    def the_composition_passed_on(self, app):
        self.assertEqual(shown_composition(app),
                         (ACCOUNT_IDS[ACCOUNTING], "client@exemple.ch", "Offre", "Voici notre offre."))
        self.assertEqual(offered_senders(app), [ACCOUNT_IDS[ACCOUNTING]])
        kept_as_a_draft_on_closing(app, "Offre")

    def a_send_counting_down(self, app):
        open_settings(app)
        choice(app, "setting-undo-secs").select_by_visible_text("20 secondes")
        app.find("#btn-settings-save").click()
        wait_for_toast(app, "Réglages enregistrés.")
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.active_id() == "compose-to")
        app.find("#compose-to").send_keys("client@exemple.ch")
        app.find("#compose-subject").send_keys("Offre")
        app.find("#btn-compose-send").click()
        app.wait_for(lambda d: app.visible("#undo-toast"))

    def the_countdown_ended(self, app):
        self.assertFalse(app.visible("#undo-toast"))

    def test_what_one_window_holds_from_an_account_follows_its_removal_in_the_other(self):
        # (what the first window holds from the first account, what it tells once the second window removed
        # that account, what it shows then)
        cases = [(self.a_composition, f"Compte retiré : {STUDIO}. Le message en cours de rédaction sera envoyé "
                                      f"depuis {ACCOUNTING}.", self.the_composition_passed_on),
                 (self.a_send_counting_down, f"Compte retiré : {STUDIO}. Le message qui attendait d'être envoyé "
                                             "depuis ce compte a été supprimé avec lui.", self.the_countdown_ended)]
        for hold, told, shown in cases:
            with self.subTest(hold=hold.__name__), App() as app:
                enter_demo(app)
                first = app.driver.current_window_handle
                display_keyboard().key("n", "Control_L")
                self.assertTrue(wait_until(lambda: len(window_ids_titled(TITLE)) == 2, 10))
                app.wait_for(lambda d: len(d.window_handles) == 2)
                second = next(handle for handle in app.driver.window_handles if handle != first)

                app.driver.switch_to.window(first)
                hold(app)

                app.driver.switch_to.window(second)
                app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
                app.find("#btn-open-settings").click()
                app.wait_for(lambda d: shown_accounts(app) == [STUDIO, ACCOUNTING])
                app.find("#settings-accounts-list .btn-inline-danger").click()
                wait_for_toast(app, f"Compte retiré : {STUDIO}")

                app.driver.switch_to.window(first)
                wait_for_toast(app, told)
                shown(app)

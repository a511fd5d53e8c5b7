"""A composer whose sender account is removed in the settings, in the real program on the demo data's two
accounts: its text stays, its sender passes to the account left and the user is told, and closing it
keeps a draft there; when the last account goes, the user is told the text goes with it."""

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import AppTestCase
from test_dialog_openings import active_palette_item
from test_page_shell import enter_demo, wait_for_toast
from test_reader import typed_text
from test_settings import choice, shown_accounts
from test_sidebar_and_list import ACCOUNT_IDS, ACCOUNTING, STUDIO, ListPage


class SenderAccountRemoved(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)

    def compose(self, subject, body):
        """A new message from the first account, its text saved once as a draft of that account."""
        app = self.app
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.active_id() == "compose-to")
        app.find("#compose-to").send_keys("client@exemple.ch")
        app.find("#compose-subject").send_keys(subject)
        app.find("#compose-editor").send_keys(body)
        app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré à"))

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

    def shown_composition(self):
        app = self.app
        return (choice(app, "compose-from").first_selected_option.get_attribute("value"),
                typed_text(app, "#compose-to"), typed_text(app, "#compose-subject"),
                typed_text(app, "#compose-editor").split("\n")[0])

    def test_the_text_passes_to_the_account_left_and_goes_only_with_the_last(self):
        app = self.app
        self.compose("Offre", "Voici notre offre.")
        self.assertEqual(self.shown_composition()[0], ACCOUNT_IDS[STUDIO])
        self.remove_the_first_account_from_the_settings()
        wait_for_toast(app, f"Compte retiré : {STUDIO}. Le message en cours de rédaction sera envoyé depuis "
                            f"{ACCOUNTING}.")
        app.wait_for(lambda d: shown_accounts(app) == [ACCOUNTING])
        app.find("#btn-settings-close").click()
        app.wait_for(lambda d: app.active_id() == "compose-editor")
        self.assertEqual(self.shown_composition(),
                         (ACCOUNT_IDS[ACCOUNTING], "client@exemple.ch", "Offre", "Voici notre offre."))
        self.assertEqual([option.get_attribute("value") for option in choice(app, "compose-from").options],
                         [ACCOUNT_IDS[ACCOUNTING]])

        # Closed, it is kept as any other composition: a draft of the account it now leaves from.
        app.find("#btn-compose-close").click()
        wait_for_toast(app, "Brouillon enregistré.")
        app.find("#nav-drafts").click()
        page = ListPage(app)
        app.wait_for(lambda d: "Offre" in page.subjects())

        # The last account: nothing can keep the text, and the user is told.
        self.compose("Relance", "Avez-vous pu lire notre offre ?")
        self.remove_the_first_account_from_the_settings()
        wait_for_toast(app, f"Compte retiré : {ACCOUNTING}. Le message en cours de rédaction a été supprimé "
                            "avec lui.")
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")
        self.assertFalse(app.visible("#composer-backdrop"))
        self.assertFalse(app.visible("#settings-backdrop"))

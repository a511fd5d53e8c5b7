"""The page skeleton in the real program: it loads styled, in the Geist font, with every region and
dialog in place, no console error, no request outside the page origin, and only its own scripts run."""

import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import App, AppTestCase

REGIONS = ["onboarding-screen", "workspace-shell", "demo-banner", "sidebar", "list-pane", "reader-pane",
           "message-list", "accounts-nav", "sync-footer", "email-frame", "status-toast", "undo-toast"]
DIALOGS = {
    "composer-backdrop": ("composer-title", "Nouveau message"),
    "account-backdrop": ("account-modal-title", "Ajouter un compte e-mail"),
    "contacts-backdrop": ("contacts-title", "Carnet de contacts"),
    "rules-sigs-backdrop": ("rules-sigs-title", "Règles automatiques & Signatures"),
    "settings-backdrop": ("settings-title", "Réglages Zerbanix Mail"),
    "folder-backdrop": ("folder-modal-title", "Nouveau dossier"),
    "shortcuts-backdrop": ("shortcuts-title", "Raccourcis clavier"),
}


class FreshStart(AppTestCase):
    """No account yet: the onboarding screen."""

    def test_shows_onboarding_and_hides_the_rest(self):
        app = self.app
        self.assertEqual(app.find("body").get_attribute("data-mode"), "onboarding")
        self.assertTrue(app.visible("#onboarding-screen"))
        self.assertEqual(app.find("#onboard-title").text, "Connecter votre boîte mail")
        self.assertFalse(app.visible("#workspace-shell"))
        for backdrop in DIALOGS:
            self.assertFalse(app.visible("#" + backdrop), backdrop)

    def test_every_region_and_dialog_is_in_the_markup(self):
        for region in REGIONS:
            self.assertTrue(self.app.find("#" + region), region)
        for backdrop, (title_id, title) in DIALOGS.items():
            card = self.app.find(f"#{backdrop} [role=dialog]")
            self.assertEqual(card.get_attribute("aria-labelledby"), title_id)
            self.assertEqual(card.get_attribute("aria-modal"), "true")
            self.assertEqual(self.app.find("#" + title_id).get_attribute("textContent"), title)

    def test_text_is_set_in_geist_from_the_embedded_font(self):
        app = self.app
        app.wait_for(lambda d: d.execute_script("return document.fonts.status") == "loaded")
        self.assertTrue(app.driver.execute_script("return document.fonts.check('600 24px Geist')"))
        faces = app.driver.execute_script(
            "return [...document.fonts].filter(f => f.family.replace(/\"/g, '') === 'Geist')"
            ".map(f => f.status)")
        self.assertEqual(faces, ["loaded"])
        self.assertIn("Geist", app.find("#onboard-title").value_of_css_property("font-family"))

    def test_tokens_reach_the_page(self):
        body = self.app.find("body")
        self.assertEqual(body.value_of_css_property("background-color"), "rgb(245, 245, 241)")
        self.assertEqual(body.value_of_css_property("color"), "rgb(11, 27, 43)")

    def test_an_inline_script_is_refused_and_own_scripts_ran(self):
        driver = self.app.driver
        driver.execute_script(
            "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
            "document.head.appendChild(s);")
        self.assertIsNone(driver.execute_script("return window.__inlineRan"))
        loaded = driver.execute_script(
            "return [typeof DOMPurify, typeof ZerbanixIPC, typeof ZerbanixFormat, typeof ZerbanixPalette]")
        self.assertEqual(loaded, ["function", "object", "object", "object"])
        self.assertEqual(driver.execute_script("return DOMPurify.version"), "2.5.9")

    def test_zz_nothing_left_the_origin_and_the_console_is_clean(self):
        # Named to run last in the class, after the other tests have used the page: the only console
        # errors are the two policies' refusals of the inline script that a test above tried.
        self.assertEqual(self.app.requests, [])
        errors = [line for line in self.app.console() if "ERROR" in line]
        refusal = "Refused to execute a script because its hash"
        self.assertEqual([line for line in errors if refusal not in line], [])
        self.assertEqual(len(errors), 2, errors)


class WithAnAccount(unittest.TestCase):
    """An account in the store: the workspace."""

    def test_shows_the_workspace_with_its_three_panes(self):
        def add_account(app):
            answers = app.ipc(("mail_add_account", {
                "email": "lea@exemple.ch", "display_name": "Léa", "password": "secret",
                "imap_host": "127.0.0.1", "imap_port": 1, "imap_security": "implicit_tls",
                "smtp_host": "127.0.0.1", "smtp_port": 1, "smtp_security": "implicit_tls"}))
            self.assertIn("ok", answers[0], answers[0])

        with App(prepare=add_account) as app:
            self.assertEqual(app.find("body").get_attribute("data-mode"), "workspace")
            for pane in ("sidebar", "list-pane", "reader-pane"):
                self.assertTrue(app.visible("#" + pane), pane)
            self.assertFalse(app.visible("#onboarding-screen"))
            self.assertFalse(app.visible(".mobile-tabs"))
            widths = [app.find("#" + pane).rect["width"] for pane in ("sidebar", "list-pane")]
            self.assertEqual(widths, [268, 404])

            # The palette opens from its button, and with Ctrl+K even while the focus is in a text field.
            app.find("#btn-palette").click()
            self.assertTrue(app.visible("#zx-command-palette"))
            ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
            self.assertFalse(app.visible("#zx-command-palette"))
            self.assertEqual(app.active_id(), "btn-palette")
            app.find("#search-input").click()
            ActionChains(app.driver).send_keys("abc").key_down(Keys.CONTROL).send_keys("k").key_up(
                Keys.CONTROL).perform()
            self.assertTrue(app.visible("#zx-command-palette"))
            self.assertEqual(app.active_id(), "zx-palette-input")


if __name__ == "__main__":
    unittest.main()

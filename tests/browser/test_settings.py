"""The settings dialog in the real program: preferences saved in the core and still there after a restart,
a stored value that none of the choices offers kept as it is, the Kelvo bridge's folder (through the
native dialog, stood in for) and token, and the removal of accounts."""

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import Select

from harness import AppTestCase, one_unreachable_account
from mail_peers import sent_commands, spy_on_commands
from test_page_shell import enter_demo, toast_text, wait_for_toast

NO_FOLDER = "Aucun dossier local sélectionné"
TOKEN_HELD = "Jeton Kelvo Cloud enregistré dans le trousseau OS (saisissez un nouveau jeton pour le remplacer)."
NO_TOKEN = "Aucun jeton Kelvo Cloud enregistré (optionnel si vous utilisez Kelvo Cabinet local)."
DEMO_ACCOUNTS = ["info@atelier-valmont.example", "compta@brenaz-architectes.example"]


def invoke(app, cmd, args=None):
    return app.driver.execute_async_script(
        "const done = arguments[2]; ZerbanixIPC.invoke(arguments[0], arguments[1]).then(done, done);",
        cmd, args or {})


def open_settings(app):
    app.find("#btn-open-settings").click()
    app.wait_for(lambda d: app.visible("#settings-backdrop"))


def choice(app, select_id):
    return Select(app.find("#" + select_id))


def shown_choices(app):
    """The text of the selected entry of each preference, or None when none is selected."""
    shown = {}
    for select_id in ("setting-undo-secs", "setting-sync-days", "setting-kelvo-mode", "setting-remote-policy"):
        selected = choice(app, select_id).all_selected_options
        shown[select_id] = selected[0].text if selected else None
    return shown


def shown_text(app, css):
    # The dialog's body scrolls: what lies below its fold has no rendered text for the driver.
    return app.find(css).get_attribute("textContent")


def sent_args(app, cmd):
    return [sent["args"] for sent in sent_commands(app) if sent["cmd"] == cmd]


def shown_accounts(app):
    return [item.get_attribute("textContent") for item in app.driver.find_elements(
        "css selector", "#settings-accounts-list .entity-item-title")]


class PreferencesAcrossARestart(AppTestCase):
    prepare = one_unreachable_account

    def test_saved_preferences_are_shown_again_after_a_restart(self):
        app = self.app
        open_settings(app)
        # The dialog opens on its first field, not on the button that Space or Return would press.
        self.assertEqual(app.active_id(), "setting-undo-secs")
        self.assertEqual(shown_choices(app), {
            "setting-undo-secs": "5 secondes (recommandé)", "setting-sync-days": "90 derniers jours",
            "setting-kelvo-mode": "Automatique (Kelvo Cabinet local puis Cloud)",
            "setting-remote-policy": "Toujours bloquer par défaut"})
        choice(app, "setting-undo-secs").select_by_visible_text("Aucun délai (envoi immédiat)")
        choice(app, "setting-sync-days").select_by_visible_text("12 mois")
        choice(app, "setting-kelvo-mode").select_by_visible_text("Kelvo Cloud")
        choice(app, "setting-remote-policy").select_by_visible_text("Autoriser uniquement les contacts de confiance")
        app.find("#btn-settings-save").click()
        wait_for_toast(app, "Réglages enregistrés.")
        self.assertFalse(app.visible("#settings-backdrop"))
        # With no synchronisation time yet the footer tells the window, and tells the new one at once.
        self.assertEqual(app.find("#sync-meta").text, "1 compte actif, cache 365 j.")

        app.restart()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "workspace")
        app.wait_for(lambda d: app.find("#sync-meta").text == "1 compte actif, cache 365 j.")
        open_settings(app)
        self.assertEqual(shown_choices(app), {
            "setting-undo-secs": "Aucun délai (envoi immédiat)", "setting-sync-days": "12 mois",
            "setting-kelvo-mode": "Kelvo Cloud",
            "setting-remote-policy": "Autoriser uniquement les contacts de confiance"})
        settings = invoke(app, "mail_get_settings")
        self.assertEqual((settings["undo_send_secs"], settings["sync_window_days"], settings["kelvo_mode"],
                          settings["remote_images_policy"]), (0, 365, "cloud", "trusted_contacts"))


def account_with_unoffered_numbers(app):
    """Numbers no choice of the dialog offers, as an earlier version or the core's cap may leave them."""
    one_unreachable_account(app)
    app.ipc(("mail_update_settings", {"patch": {"undo_send_secs": 30, "sync_window_days": 180}}))


class StoredValuesOutsideTheChoices(AppTestCase):
    prepare = account_with_unoffered_numbers

    def test_they_are_shown_and_saved_back_unchanged(self):
        app = self.app
        open_settings(app)
        shown = shown_choices(app)
        self.assertEqual((shown["setting-undo-secs"], shown["setting-sync-days"]),
                         ("30 secondes", "180 derniers jours"))
        # Each sits among the offered ones by its value.
        self.assertEqual([option.text for option in choice(app, "setting-sync-days").options],
                         ["30 derniers jours", "90 derniers jours", "180 derniers jours", "12 mois",
                          "Historique complet"])
        choice(app, "setting-kelvo-mode").select_by_visible_text("Kelvo Cabinet local uniquement (nLPD)")
        app.find("#btn-settings-save").click()
        wait_for_toast(app, "Réglages enregistrés.")
        settings = invoke(app, "mail_get_settings")
        self.assertEqual((settings["undo_send_secs"], settings["sync_window_days"], settings["kelvo_mode"]),
                         (30, 180, "local"))

        # Once an offered delay is saved, the extra choice is gone from the next opening.
        open_settings(app)
        choice(app, "setting-undo-secs").select_by_visible_text("10 secondes")
        app.find("#btn-settings-save").click()
        app.wait_for(lambda d: not app.visible("#settings-backdrop"))
        open_settings(app)
        self.assertEqual([option.text for option in choice(app, "setting-undo-secs").options],
                         ["Aucun délai (envoi immédiat)", "5 secondes (recommandé)", "10 secondes", "20 secondes"])
        self.assertEqual(shown_choices(app)["setting-undo-secs"], "10 secondes")


class OnDemoData(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)


class DemoSettings(OnDemoData):
    def setUp(self):
        app = self.app
        if app.visible("#account-backdrop"):
            app.find("#btn-account-close").click()
        if not app.visible("#settings-backdrop"):
            open_settings(app)
        # A toast of an earlier step would be taken for this step's.
        app.wait_for(lambda d: toast_text(app) is None)

    def test_closing_by_the_button_or_the_backdrop_saves_nothing(self):
        app = self.app
        backdrop = app.find("#settings-backdrop")
        beside_the_card = -backdrop.size["width"] // 2 + 20  # from the backdrop's centre
        for close in (lambda: app.find("#btn-settings-close").click(),
                      lambda: ActionChains(app.driver).move_to_element_with_offset(backdrop, beside_the_card, 0)
                      .click().perform()):
            choice(app, "setting-sync-days").select_by_visible_text("30 derniers jours")
            close()
            self.assertFalse(app.visible("#settings-backdrop"))
            self.assertEqual(invoke(app, "mail_get_settings")["sync_window_days"], 90)
            open_settings(app)
            self.assertEqual(shown_choices(app)["setting-sync-days"], "90 derniers jours")

    def test_the_folder_is_picked_through_the_native_dialog(self):
        app = self.app
        self.assertEqual(shown_text(app, "#setting-kelvo-local-dir"), NO_FOLDER)
        # A cancelled dialog answers the configuration unchanged: no folder, no toast.
        spy_on_commands(app, {"mail_pick_kelvo_folder": {"kelvo_local_dir": None, "has_cloud_token": False}})
        app.find("#btn-pick-kelvo-folder").click()
        app.wait_for(lambda d: "mail_get_kelvo_config" in [sent["cmd"] for sent in sent_commands(app)])
        self.assertIsNone(toast_text(app))
        self.assertEqual(shown_text(app, "#setting-kelvo-local-dir"), NO_FOLDER)
        self.assertFalse(app.driver.execute_script(
            "return document.getElementById('setting-kelvo-local-dir').hasAttribute('title')"))

        folder = "/home/lea/Kelvo Cabinet/Entrée"
        spy_on_commands(app, {"mail_pick_kelvo_folder": {"kelvo_local_dir": folder, "has_cloud_token": False}})
        app.find("#btn-pick-kelvo-folder").click()
        wait_for_toast(app, "Dossier Kelvo Cabinet sélectionné : " + folder)
        path = app.find("#setting-kelvo-local-dir")
        self.assertEqual((path.get_attribute("textContent"), path.get_attribute("title")), (folder, folder))
        self.assertTrue(app.visible("#settings-backdrop"))
        app.driver.execute_script("window.__ZERBANIX_IPC_MOCK__ = null;")

    def test_a_token_is_saved_never_shown_and_kept_by_a_blank_one(self):
        app = self.app
        spy_on_commands(app, args_of=["mail_set_kelvo_config"])
        token = app.find("#setting-kelvo-cloud-token")
        self.assertEqual(token.get_attribute("type"), "password")
        app.wait_for(lambda d: shown_text(app, "#setting-kelvo-token-status") == NO_TOKEN)
        token.send_keys("  kc-jeton-essai  ")
        app.find("#btn-save-kelvo-config").click()
        wait_for_toast(app, "Configuration Pont Zerbanix Kelvo enregistrée.")
        self.assertEqual(shown_text(app, "#setting-kelvo-token-status"), TOKEN_HELD)
        self.assertEqual(token.get_attribute("value"), "")

        app.wait_for(lambda d: toast_text(app) is None)  # so that the next toast is the next save's
        token.send_keys("   ")
        app.find("#btn-save-kelvo-config").click()
        app.wait_for(lambda d: len(sent_args(app, "mail_set_kelvo_config")) == 2)
        wait_for_toast(app, "Configuration Pont Zerbanix Kelvo enregistrée.")
        self.assertEqual(shown_text(app, "#setting-kelvo-token-status"), TOKEN_HELD)
        self.assertTrue(invoke(app, "mail_get_kelvo_config")["has_cloud_token"])
        self.assertEqual([args["kelvo_cloud_token"] for args in sent_args(app, "mail_set_kelvo_config")],
                         ["kc-jeton-essai", None])
        app.driver.execute_script("window.__ZERBANIX_IPC_MOCK__ = null;")

        # The field is emptied at every opening.
        token.send_keys("brouillon")
        app.find("#btn-settings-close").click()
        open_settings(app)
        self.assertEqual(token.get_attribute("value"), "")

    def test_ajouter_un_compte_leads_to_the_empty_account_form(self):
        app = self.app
        app.find("#btn-settings-add-account").click()
        app.wait_for(lambda d: app.visible("#account-backdrop"))
        self.assertFalse(app.visible("#settings-backdrop"))
        self.assertTrue(app.visible("#acc-step-1"))
        self.assertEqual(app.find("#acc-email").get_attribute("value"), "")


class DemoAccountRemoval(OnDemoData):
    def test_removing_the_accounts_one_by_one_ends_in_onboarding(self):
        app = self.app
        open_settings(app)
        self.assertEqual(shown_accounts(app), DEMO_ACCOUNTS)
        subtitles = [item.get_attribute("textContent") for item in app.driver.find_elements(
            "css selector", "#settings-accounts-list .entity-item-sub")]
        self.assertTrue(all(" | " in sub for sub in subtitles), subtitles)
        spy_on_commands(app, args_of=["mail_remove_account"])
        ids = invoke(app, "mail_list_accounts")
        app.find("#settings-accounts-list .btn-inline-danger").click()
        wait_for_toast(app, "Compte retiré : " + DEMO_ACCOUNTS[0])
        app.wait_for(lambda d: shown_accounts(app) == DEMO_ACCOUNTS[1:])
        self.assertTrue(app.visible("#settings-backdrop"))
        app.wait_for(lambda d: len(app.driver.find_elements("css selector", "#accounts-nav .account-group")) == 1)

        app.find("#settings-accounts-list .btn-inline-danger").click()
        wait_for_toast(app, "Compte retiré : " + DEMO_ACCOUNTS[1])
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")
        self.assertFalse(app.visible("#settings-backdrop"))
        self.assertTrue(app.visible("#onboarding-screen"))
        self.assertEqual(sent_args(app, "mail_remove_account"),
                         [{"account_id": account["id"], "delete_local_cache": True} for account in ids])


class RemovalDuringACountdown(OnDemoData):
    def remove(self, index):
        button = self.app.driver.find_elements("css selector", "#settings-accounts-list .btn-inline-danger")[index]
        self.app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
        button.click()

    def test_only_the_removed_accounts_waiting_send_goes_and_the_user_is_told(self):
        app = self.app
        open_settings(app)
        choice(app, "setting-undo-secs").select_by_visible_text("20 secondes")
        app.find("#btn-settings-save").click()
        wait_for_toast(app, "Réglages enregistrés.")
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertEqual(choice(app, "compose-from").first_selected_option.get_attribute("value"),
                         invoke(app, "mail_list_accounts")[0]["id"])
        app.find("#compose-to").send_keys("client@exemple.ch")
        app.find("#compose-subject").send_keys("Offre")
        app.find("#btn-compose-send").click()
        app.wait_for(lambda d: app.visible("#undo-toast"))
        open_settings(app)
        # The other account's removal leaves the countdown going.
        self.remove(1)
        wait_for_toast(app, "Compte retiré : " + DEMO_ACCOUNTS[1])
        self.assertTrue(app.visible("#undo-toast"))
        self.remove(0)
        wait_for_toast(app, "Compte retiré : " + DEMO_ACCOUNTS[0] + ". Le message qui attendait d'être envoyé"
                       " depuis ce compte a été supprimé avec lui.")
        self.assertFalse(app.visible("#undo-toast"))


class FailedRemoval(AppTestCase):
    prepare = one_unreachable_account

    def test_a_refused_removal_is_told_and_the_account_stays(self):
        app = self.app
        open_settings(app)
        refusal = {"code": "INTERNAL", "message_fr": "Verrou base de donnees Mail empoisonne", "retryable": True}
        app.driver.execute_script("""
            const refusal = arguments[0];
            window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd === 'mail_remove_account'
              ? Promise.reject(refusal) : window.__ZERBANIX_SHELL__.core.invoke(cmd, args);""", refusal)
        app.find("#settings-accounts-list .btn-inline-danger").click()
        wait_for_toast(app, "Impossible de retirer le compte : Verrou base de donnees Mail empoisonne")
        self.assertEqual(shown_accounts(app), ["lea.muster@exemple.ch"])
        self.assertTrue(app.visible("#settings-backdrop"))

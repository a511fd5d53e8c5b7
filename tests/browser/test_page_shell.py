"""The mail page's shell in the real program: it starts into onboarding or the workspace from the core's
answers, follows the core's events, and tells a failed command as one toast with its French prefix."""

import os
import re
import subprocess
import time
import unittest

from harness import BUILD_DIR, DEADLINE_SECONDS, App, AppTestCase, one_unreachable_account


def enter_demo(app):
    app.find("#btn-enter-demo").click()
    app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
    app.wait_for(lambda d: len(d.find_elements("css selector", "#message-list .message-row")) > 0)


def open_mailto(app, link):
    """Starts the program a second time with a mailto: link, as a desktop does; the running one gets it."""
    subprocess.run([os.path.join(BUILD_DIR, "zx-page-test-app"), link], env=app.env,
                   timeout=DEADLINE_SECONDS, check=False, capture_output=True)


def toast_text(app):
    toast = app.find("#status-toast")
    return toast.get_attribute("textContent") if toast.is_displayed() else None


def wait_for_toast(app, text):
    app.wait_for(lambda d: toast_text(app) == text)


class NoAccount(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.toast_at_start = toast_text(cls.app)

    def test_starts_into_onboarding_without_a_message(self):
        app = self.app
        self.assertEqual(app.find("body").get_attribute("data-mode"), "onboarding")
        self.assertTrue(app.visible("#onboarding-screen"))
        self.assertFalse(app.visible("#workspace-shell"))
        self.assertIsNone(self.toast_at_start)

    def test_a_mailto_link_asks_for_an_account_first(self):
        open_mailto(self.app, "mailto:lea@exemple.ch?subject=Salut")
        wait_for_toast(self.app, "Connectez un compte pour répondre au lien mailto.")
        self.assertFalse(self.app.visible("#composer-backdrop"))


class DemoWorkspace(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)

    def rows(self):
        return self.app.driver.find_elements("css selector", "#message-list .message-row")

    def test_demo_mode_shows_the_workspace_with_its_banner_and_a_message_in_the_reader(self):
        app = self.app
        self.assertFalse(app.visible("#onboarding-screen"))
        self.assertTrue(app.visible("#demo-banner"))
        # Read in one step: the rows are drawn again when the message's detail arrives.
        selected = app.driver.execute_script(
            "return [...document.querySelectorAll('#message-list .message-row.message-selected .message-subject')]"
            ".map((e) => e.textContent)")
        self.assertEqual(len(selected), 1)
        # The row's subject carries the thread's size after it when the thread holds more than one message.
        subject = re.sub(r" \(\d+\)$", "", selected[0])
        app.wait_for(lambda d: subject in app.find(".reader-header").text)
        self.assertIn("<style>body{margin:0;", app.find("#email-frame").get_attribute("srcdoc"))

    def test_the_density_switch_is_saved_in_the_settings(self):
        app = self.app
        app.find("#density-compact").click()
        self.assertIn("density-compact", app.find("body").get_attribute("class"))
        self.assertEqual(app.find("#density-comfortable").get_attribute("aria-pressed"), "false")
        saved = lambda: app.driver.execute_async_script(
            "const done = arguments[0]; ZerbanixIPC.invoke('mail_get_settings', {}).then(done, done);")["density"]
        app.wait_for(lambda d: saved() == "compact")
        app.find("#density-comfortable").click()
        self.assertNotIn("density-compact", app.find("body").get_attribute("class") or "")

    def test_a_change_made_elsewhere_reaches_the_sidebar_through_the_folder_counts_event(self):
        # Another window of the program removes an account; only the core's event tells this page.
        app = self.app
        accounts = lambda: len(app.driver.find_elements("css selector", "#accounts-nav > *"))
        before = accounts()
        self.assertGreater(before, 1)
        app.driver.execute_async_script("""
            const done = arguments[0];
            ZerbanixIPC.invoke('mail_list_accounts', {})
              .then((list) => ZerbanixIPC.invoke('mail_remove_account',
                                                 {account_id: list[list.length - 1].id, delete_local_cache: true}))
              .then(done, done);""")
        app.wait_for(lambda d: accounts() == before - 1)

    def test_a_mailto_link_opens_the_composer(self):
        app = self.app
        open_mailto(app, "mailto:lea@exemple.ch?subject=Salut")
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertEqual(app.find("#composer-title").text, "Nouveau message")
        app.find("#btn-compose-close").click()
        self.assertFalse(app.visible("#composer-backdrop"))


class StartedWithALink(unittest.TestCase):
    def test_a_link_the_program_is_started_with_waits_for_the_accounts(self):
        # The desktop starts the program with the link as its only argument; the page gets it while it loads.
        link = "mailto:lea@exemple.ch?subject=Au%20demarrage&body=Bonjour%20L%C3%A9a"
        for prepare, opens in [(one_unreachable_account, True), (None, False)]:
            with self.subTest(account=opens), App(prepare=prepare, args=[link]) as app:
                if opens:
                    app.wait_for(lambda d: app.visible("#composer-backdrop"))
                    self.assertEqual(app.find("#compose-to").get_attribute("value"), "lea@exemple.ch")
                    self.assertEqual(app.find("#compose-subject").get_attribute("value"), "Au demarrage")
                    self.assertIn("Bonjour Léa", app.find("#compose-editor").text)
                    self.assertNotEqual(toast_text(app), "Connectez un compte pour répondre au lien mailto.")
                else:
                    wait_for_toast(app, "Connectez un compte pour répondre au lien mailto.")
                    self.assertFalse(app.visible("#composer-backdrop"))


def demo_database_in_the_way(app):
    # A folder where the demo database must go: the core cannot create it and answers its error.
    blocked = os.path.join(app.data_dir, "mail-demo.sqlite3")
    os.makedirs(os.path.join(blocked, "occupé"))


class FailedCommand(unittest.TestCase):
    def test_shows_one_toast_with_the_prefix_and_the_core_sentence_then_hides_it(self):
        with App(prepare=demo_database_in_the_way) as app:
            button = app.find("#btn-enter-demo")
            button.click()
            app.wait_for(lambda d: toast_text(app) is not None)
            text = toast_text(app)
            self.assertTrue(text.startswith("Impossible de lancer le mode démonstration : Base demo impossible : "),
                            text)
            self.assertTrue(button.is_enabled())
            self.assertEqual(app.find("body").get_attribute("data-mode"), "onboarding")
            self.assertEqual(len(app.driver.find_elements("css selector", ".toast:not([hidden])")), 1)
            started = time.monotonic()
            app.wait_for(lambda d: toast_text(app) is None, timeout=10)
            self.assertGreater(time.monotonic() - started, 2.5)


if __name__ == "__main__":
    unittest.main()

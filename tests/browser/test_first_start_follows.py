"""A window left on the first-start screen follows another window of the same program, in the real
program with the display's keys and a real Dovecot: demo mode entered there, left there (back to the first
start), then a real account added there."""

import unittest

from selenium.webdriver.support.select import Select

from harness import App
from mail_peers import MailPeers, spy_on_commands
from test_account_form import PASSWORD, USER, continue_with, type_into, without_oauth_client_ids
from test_composer_at_the_end import TITLE, wait_until
from test_page_shell import enter_demo
from test_reader import display_keyboard, window_ids_titled


def mode(app):
    return app.find("body").get_attribute("data-mode")


def footer(app):
    return app.find("#sync-status-label").get_attribute("textContent"), \
        app.find("#sync-meta").get_attribute("textContent")


def add_the_dovecot_account(app, peers):
    """The first-start form as a user fills it, for the test's servers. The core's SMTP check trusts only
    the system's CAs: its answer is stood in; adding the account and its synchronisation are the core's."""
    spy_on_commands(app, {"mail_test_connection": {
        "ok": True, "imap_ok": True, "smtp_ok": True, "message_fr": "Connexion chiffree validee.",
        "resolved_imap_port": peers.imap_port, "resolved_imap_security": "implicit_tls",
        "resolved_smtp_port": peers.smtp_port, "resolved_smtp_security": "implicit_tls", "auth_failed": False}})
    continue_with(app, USER)
    app.find("#onb-advanced-details summary").click()
    type_into(app, "#onb-imap-host", "127.0.0.1")
    type_into(app, "#onb-imap-port", str(peers.imap_port))
    type_into(app, "#onb-smtp-host", "127.0.0.1")
    type_into(app, "#onb-smtp-port", str(peers.smtp_port))
    Select(app.find("#onb-smtp-sec")).select_by_value("implicit_tls")
    type_into(app, "#onb-password", PASSWORD)
    app.find("#btn-onboard-connect").click()
    app.wait_for(lambda d: mode(app) == "workspace")


class FirstStartFollowsAnotherWindow(unittest.TestCase):
    def test_demo_entered_and_left_and_an_account_added_elsewhere_are_followed(self):
        with MailPeers(USER, PASSWORD) as peers:
            def trust_the_test_servers(app):
                without_oauth_client_ids(app)
                app.env["SSL_CERT_FILE"] = peers.ca_file

            with App(prepare=trust_the_test_servers) as app:
                first = app.driver.current_window_handle
                self.assertEqual(mode(app), "onboarding")
                display_keyboard().key("n", "Control_L")
                self.assertTrue(wait_until(lambda: len(window_ids_titled(TITLE)) == 2, 10))
                app.wait_for(lambda d: len(d.window_handles) == 2)
                second = next(h for h in app.driver.window_handles if h != first)

                def in_window(handle):
                    app.driver.switch_to.window(handle)

                in_window(second)
                app.wait_for(lambda d: mode(app) == "onboarding")
                enter_demo(app)
                in_window(first)
                app.wait_for(lambda d: mode(app) == "demo")
                self.assertTrue(app.visible("#demo-banner"))
                self.assertEqual(footer(app), ("Mode démonstration", "Données fictives, aucune connexion."))

                # Sent back to the first start by the other window, then following it again.
                in_window(second)
                app.find("#btn-exit-demo").click()
                app.wait_for(lambda d: mode(app) == "onboarding")
                in_window(first)
                app.wait_for(lambda d: mode(app) == "onboarding")

                in_window(second)
                add_the_dovecot_account(app, peers)
                in_window(first)
                app.wait_for(lambda d: mode(app) == "workspace")
                self.assertFalse(app.visible("#demo-banner"))
                app.wait_for(lambda d: footer(app)[1].startswith("1 compte actif"))
                self.assertNotEqual(footer(app)[0], "Mode démonstration")


if __name__ == "__main__":
    unittest.main()

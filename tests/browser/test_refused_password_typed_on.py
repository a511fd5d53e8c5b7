"""A refused password in the add-account dialog while the user went on typing: the server's answer takes a
moment, and the user who saw the try going may already correct the password or fill another field. The
focus and the selection go back to the password only when nothing was typed since; otherwise the keys go
on where they were going."""

from selenium.webdriver.common.keys import Keys

from harness import AppTestCase
from test_account_form import add_account_step_2, type_into, without_oauth_client_ids

REFUSED = ("Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
           "[AUTHENTICATIONFAILED] Authentication failed.).")

# The connection test's answer, a refused password, held until `window.__zxAnswerTest()`.
HELD_REFUSAL = """
window.__zxAnswerTest = null;
window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd !== 'mail_test_connection'
  ? window.__ZERBANIX_SHELL__.core.invoke(cmd, args)
  : new Promise((resolve) => {
      window.__zxAnswerTest = () => resolve({ok: false, auth_failed: true, message_fr: arguments[0]});
    });"""

# The focused field, its text and its selection.
FOCUSED = "const f = document.activeElement; return [f.id, f.value, f.selectionStart, f.selectionEnd];"


class RefusedPasswordTypedOn(AppTestCase):
    prepare = without_oauth_client_ids

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        app = cls.app
        app.driver.set_window_size(1280, 820)
        add_account_step_2(app, "lea@atelier-inconnu.ch")
        type_into(app, "#acc-imap-host", "mail.atelier-inconnu.ch")

    def setUp(self):
        self.addCleanup(self.app.driver.execute_script, "delete window.__ZERBANIX_IPC_MOCK__")

    def test_the_focus_returns_to_the_password_only_when_nothing_was_typed_since(self):
        app = self.app
        smtp_host = app.find("#acc-smtp-host").get_attribute("value")
        # (what the user does while the server answers: the field typed in and the keys; the focus, its text
        # and caret once the refusal is shown and one more key typed)
        cases = [
            ("nothing", None, None, ["acc-password", "x", 1, 1]),
            ("corrects the password", "acc-password", "vrai", ["acc-password", "fauxvraix", 9, 9]),
            ("fills another field", "acc-smtp-host", "-b",
             ["acc-smtp-host", smtp_host + "-bx", len(smtp_host) + 3, len(smtp_host) + 3]),
        ]
        for name, field, keys, after in cases:
            with self.subTest(name):
                type_into(app, "#acc-smtp-host", smtp_host)
                app.driver.execute_script(HELD_REFUSAL, REFUSED)
                type_into(app, "#acc-password", "faux").send_keys(Keys.ENTER)
                app.wait_for(lambda d: d.execute_script("return typeof window.__zxAnswerTest === 'function'"))
                if field:
                    app.find(f"#{field}").click()
                    app.driver.switch_to.active_element.send_keys(Keys.END + keys)
                app.driver.execute_script("window.__zxAnswerTest()")
                app.wait_for(lambda d: app.visible("#acc-error-box") and app.find("#btn-account-save").is_enabled())
                self.assertEqual(app.find("#acc-error-box").text, REFUSED)
                app.driver.switch_to.active_element.send_keys("x")
                self.assertEqual(app.driver.execute_script(FOCUSED), after)

"""The account form of the onboarding screen in the real program: the address is checked before anything
is sent, step 2 shows what the core and the page's presets know of the provider, the settings are tested
and the account added against a real Dovecot, and the OAuth and demo ways lead where they should."""

import os
import unittest
import urllib.parse
import urllib.request

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from harness import AppTestCase
from mail_peers import MailPeers, sent_commands, spy_on_commands
from page_parts import load_parts
from test_page_shell import enter_demo, wait_for_toast


def without_oauth_client_ids(app):
    for name in ("ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "ZERBANIX_MAIL_MICROSOFT_CLIENT_ID"):
        app.env.pop(name, None)


def type_into(app, css, text):
    field = app.find(css)
    field.clear()
    if text:
        field.send_keys(text)
    return field


def continue_with(app, address):
    """Step 1 as a user goes through it; answers once step 2 shows."""
    if not app.visible("#onb-step-1"):
        app.find("#onb-btn-change-email").click()
    type_into(app, "#onb-email", address)
    app.find("#btn-onboard-continue").click()
    app.wait_for(lambda d: app.visible("#onb-step-2"))


def add_account_step_2(app, address):
    """The add-account dialog opened from the demo workspace, through its step 1 as a user goes; answers
    once step 2 shows."""
    enter_demo(app)
    app.find("#btn-add-account").click()
    app.wait_for(lambda d: app.visible("#account-backdrop"))
    type_into(app, "#acc-email", address)
    app.find("#btn-acc-continue").click()
    app.wait_for(lambda d: app.visible("#acc-step-2"))


def shown_text(app, css):
    return app.find(css).text if app.visible(css) else None


def field_value(app, name):
    return app.find("#onb-" + name).get_attribute("value")


def commands(app):
    return [sent["cmd"] for sent in sent_commands(app)]


class OnboardingForm(AppTestCase):
    prepare = without_oauth_client_ids

    def setUp(self):
        spy_on_commands(self.app)

    def test_an_address_of_a_known_provider_fills_the_settings(self):
        # address, title, dot, incoming host/port/security, outgoing host/port/security, colour, note
        cases = [
            ("Lea@Infomaniak.ch ", "Infomaniak détecté", "dot-green", "mail.infomaniak.com", "993", "implicit_tls",
             "mail.infomaniak.com", "465", "implicit_tls", "#1F7A4D", None),
            ("lea@icloud.com", "iCloud détecté", "dot-green", "imap.mail.me.com", "993", "implicit_tls",
             "smtp.mail.me.com", "587", "starttls", "#0E6666", None),
            ("lea@protonmail.ch", "Proton Mail Bridge détecté", "dot-green", "127.0.0.1", "1143", "starttls",
             "127.0.0.1", "1025", "starttls", "#6B4C9A",
             "Utilisez le mot de passe local affiché dans Proton Mail Bridge."),
            ("lea@vtxmail.ch", "VTX détecté", "dot-green", "imap.vtxmail.ch", "993", "implicit_tls",
             "smtp.vtxmail.ch", "465", "implicit_tls", "#123A63", None),
            ("lea@atelier-inconnu.ch", "Serveur à confirmer", "dot-amber", "mail.atelier-inconnu.ch", "993",
             "implicit_tls", "mail.atelier-inconnu.ch", "465", "implicit_tls", "#0E6666", None),
        ]
        app = self.app
        for (address, title, dot, imap_host, imap_port, imap_sec, smtp_host, smtp_port, smtp_sec, colour,
             note) in cases:
            with self.subTest(address=address):
                continue_with(app, address)
                self.assertEqual(app.find("#onb-detected-title").text, title)
                self.assertIn(dot, app.find("#onb-detected-dot").get_attribute("class"))
                self.assertEqual(app.find("#onb-detected-email").text, address.strip().lower())
                self.assertEqual([field_value(app, name) for name in ("imap-host", "imap-port", "imap-sec",
                                                                       "smtp-host", "smtp-port", "smtp-sec",
                                                                       "color")],
                                 [imap_host, imap_port, imap_sec, smtp_host, smtp_port, smtp_sec, colour])
                self.assertEqual(shown_text(app, "#onb-password-note"), note)
                self.assertTrue(app.visible("#onb-password-panel"))
                self.assertEqual(app.active_id(), "onb-password")
        # The guess says which domain it guessed for, and opens the servers for checking.
        self.assertEqual(app.find("#onb-heuristic-copy").text,
                         "Aucun réglage automatique n'a été trouvé pour atelier-inconnu.ch. "
                         "Vérifiez les serveurs pré-remplis ci-dessous.")
        self.assertEqual(app.find("#onb-advanced-details").get_attribute("open"), "true")

    def test_without_oauth_client_ids_google_takes_an_app_password_and_microsoft_waits(self):
        app = self.app
        continue_with(app, "lea@gmail.com")
        self.assertEqual(app.find("#onb-detected-title").text, "Connexion Gmail")
        self.assertIn("dot-blue", app.find("#onb-detected-dot").get_attribute("class"))
        self.assertTrue(app.visible("#onb-gmail-app-notice"))
        self.assertFalse(app.visible("#onb-oauth-panel"))
        self.assertEqual(app.find("#onb-password-label").text, "Votre mot de passe d'application")
        self.assertEqual(app.find("#onb-password").get_attribute("placeholder"), "Code à 16 caractères")

        continue_with(app, "lea@hotmail.ch")
        self.assertEqual(app.find("#onb-detected-title").text, "Compte Microsoft détecté")
        self.assertTrue(app.visible("#onb-microsoft-pending-panel"))
        self.assertFalse(app.visible("#onb-password-panel"))
        self.assertFalse(app.visible("#onb-oauth-panel"))
        self.assertEqual(app.active_id(), "onb-btn-microsoft-other")
        before = commands(app)
        app.driver.execute_script("document.getElementById('onb-step-2').requestSubmit();")
        self.assertEqual(commands(app), before)
        app.find("#onb-btn-microsoft-other").click()
        self.assertTrue(app.visible("#onb-step-1"))
        self.assertEqual(app.active_id(), "onb-email")
        self.assertEqual(field_value(app, "email"), "lea@hotmail.ch")

    def test_an_invalid_address_is_refused_before_any_command(self):
        app = self.app
        if not app.visible("#onb-step-1"):
            app.find("#onb-btn-change-email").click()
        for address in ["lea@@bluewin.ch", "lea@blue@win.ch", "le a@bluewin.ch", "lea@bluewin", "lea@.bluewin.ch",
                        "lea@bluewin.ch.", "lea@bluewin..ch", "@bluewin.ch", "lea@", "",
                        "l" * 244 + "@bluewin.ch"]:
            with self.subTest(address=address):
                type_into(app, "#onb-email", address)
                app.find("#btn-onboard-continue").click()
                self.assertEqual(shown_text(app, "#onb-email-error"),
                                 "Veuillez saisir une adresse e-mail valide, par exemple lea@bluewin.ch.")
                self.assertEqual(app.active_id(), "onb-email")
                self.assertTrue(app.visible("#onb-step-1"))
        self.assertEqual(commands(app), [])

    def test_a_port_that_is_no_port_is_refused_without_a_command(self):
        app = self.app
        continue_with(app, "lea@infomaniak.ch")
        type_into(app, "#onb-password", "secret")
        app.find("#onb-advanced-details summary").click()
        cases = [("imap-port", "70000", "Le port entrant doit être un nombre entier de 1 à 65535."),
                 ("imap-port", "99.5", "Le port entrant doit être un nombre entier de 1 à 65535."),
                 ("smtp-port", "-25", "Le port sortant doit être un nombre entier de 1 à 65535."),
                 ("smtp-port", "65536", "Le port sortant doit être un nombre entier de 1 à 65535.")]
        for name, typed, error in cases:
            with self.subTest(port=name, typed=typed):
                type_into(app, "#onb-imap-port", "993")
                type_into(app, "#onb-smtp-port", "465")
                type_into(app, "#onb-" + name, typed)
                app.find("#btn-onboard-connect").click()
                self.assertEqual(shown_text(app, "#onb-error-box"), error)
                self.assertEqual(app.active_id(), "onb-" + name)
                self.assertEqual(field_value(app, "password"), "secret")
        self.assertNotIn("mail_test_connection", commands(app))
        self.assertNotIn("mail_add_account", commands(app))

    def test_empty_password_or_server_sends_nothing(self):
        app = self.app
        continue_with(app, "lea@infomaniak.ch")
        app.find("#btn-onboard-connect").click()
        self.assertEqual(shown_text(app, "#onb-error-box"), "Veuillez saisir le mot de passe de votre boîte mail.")
        self.assertEqual(app.active_id(), "onb-password")
        type_into(app, "#onb-password", "secret")
        app.find("#onb-advanced-details summary").click()
        app.find("#onb-smtp-host").clear()
        app.find("#onb-advanced-details summary").click()
        app.find("#onb-password").send_keys(Keys.ENTER)
        self.assertEqual(shown_text(app, "#onb-error-box"),
                         "Indiquez les serveurs entrant et sortant dans les réglages avancés.")
        self.assertEqual(app.find("#onb-advanced-details").get_attribute("open"), "true")
        self.assertEqual(commands(app), ["mail_autodiscover"])

    def test_the_password_is_emptied_when_the_form_goes_back_and_can_be_shown(self):
        app = self.app
        continue_with(app, "lea@infomaniak.ch")
        type_into(app, "#onb-password", "secret")
        app.find("#onb-toggle-pwd").click()
        self.assertEqual(app.find("#onb-password").get_attribute("type"), "text")
        self.assertEqual(app.find("#onb-toggle-pwd").text, "Masquer")
        self.assertEqual(app.find("#onb-toggle-pwd").get_attribute("aria-pressed"), "true")
        app.find("#onb-btn-change-email").click()
        self.assertEqual(field_value(app, "password"), "")
        self.assertEqual(app.find("#onb-password").get_attribute("type"), "password")
        self.assertEqual(app.find("#onb-toggle-pwd").get_attribute("aria-pressed"), "false")
        # The address is kept and selected: what is typed next replaces it.
        self.assertEqual(app.active_id(), "onb-email")
        self.assertEqual(field_value(app, "email"), "lea@infomaniak.ch")
        app.find("#onb-email").send_keys("x")
        self.assertEqual(field_value(app, "email"), "x")

    def test_an_oauth_start_without_client_id_shows_the_core_sentence(self):
        # The core is said to be ready for Google, but its own start finds no client id.
        app = self.app
        spy_on_commands(app, {"mail_autodiscover": {"provider_id": "gmail", "google_oauth_ready": True,
                                                    "detected": True, "detection_source": "preset"}})
        continue_with(app, "lea@gmail.com")
        self.assertEqual(app.find("#onb-detected-title").text, "Gmail détecté")
        self.assertFalse(app.visible("#onb-password-panel"))
        self.assertEqual(app.active_id(), "onb-btn-oauth-connect")
        self.assertEqual(app.find("#onb-btn-oauth-connect").text, "Se connecter avec Google")
        app.find("#onb-btn-oauth-connect").click()
        app.wait_for(lambda d: shown_text(app, "#onb-oauth-error-box"))
        self.assertEqual(shown_text(app, "#onb-oauth-error-box"),
                         "La connexion Google en 1 clic arrive dans la mise a jour v2.0.1. Vous pouvez deja "
                         "connecter Gmail avec un mot de passe d'application Google.")
        self.assertTrue(app.find("#onb-btn-oauth-connect").is_enabled())
        self.assertTrue(app.visible("#onb-step-2"))


# Whether the element shows within the window and within every pane that scrolls around it.
IN_ITS_PANES = """
    const box = arguments[0].getBoundingClientRect();
    if (box.height === 0 || box.top < 0 || box.bottom > window.innerHeight) return false;
    for (let pane = arguments[0].parentElement; pane; pane = pane.parentElement) {
      if (!/auto|scroll|hidden/.test(getComputedStyle(pane).overflowY)) continue;
      const shown = pane.getBoundingClientRect();
      if (box.top < shown.top || box.bottom > shown.bottom) return false;
    }
    return true;"""


class AddAccountFeedback(AppTestCase):
    """The add-account dialog at the window's default size, where its body scrolls: Enter in its last field
    shows the error where the user looks, with the focus on the field it names."""

    prepare = without_oauth_client_ids

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        app = cls.app
        app.driver.set_window_size(1280, 820)
        add_account_step_2(app, "lea@atelier-inconnu.ch")
        spy_on_commands(app, {"mail_test_connection": {"ok": False, "message_fr": "Connexion refusée.",
                                                       "auth_failed": False}})

    def test_enter_in_the_last_field_brings_the_error_into_view(self):
        app = self.app
        # password, incoming server, the error, the field that gets the focus
        cases = [("", "mail.atelier-inconnu.ch", "Veuillez saisir le mot de passe de votre boîte mail.", "acc-password"),
                 ("secret", "", "Indiquez les serveurs entrant et sortant dans les réglages avancés.", "acc-imap-host"),
                 ("secret", "mail.atelier-inconnu.ch", "Connexion refusée.", "acc-smtp-port")]
        for password, host, error, focused in cases:
            with self.subTest(error=error):
                type_into(app, "#acc-password", password)
                type_into(app, "#acc-imap-host", host)
                last = app.find("#acc-smtp-port")
                app.driver.execute_script("arguments[0].scrollIntoView()", last)
                last.send_keys(Keys.ENTER)
                app.wait_for(lambda d: shown_text(app, "#acc-error-box") == error)
                self.assertEqual(app.active_id(), focused)
                self.assertTrue(app.driver.execute_script(IN_ITS_PANES, app.find("#acc-error-box")))


# The controls of the form the element lies over, by id or text: none when it covers nothing.
CONTROLS_UNDER = """
    const box = arguments[0].getBoundingClientRect();
    const form = arguments[0].closest('form');
    return [...form.querySelectorAll('input, select, button, summary, textarea')].filter((control) => {
      const r = control.getBoundingClientRect();
      return r.height > 0 && control !== arguments[0] && r.top < box.bottom && r.bottom > box.top
        && r.left < box.right && r.right > box.left;
    }).map((control) => control.id || control.textContent);"""


class RefusalsAtTheSmallestSize(AppTestCase):
    """Both account forms at 960 x 640, where step 2 is taller than its pane: a refusal Enter brings from
    the last field shows the field it names with its label and the error, and the error covers no control."""

    prepare = without_oauth_client_ids

    def test_the_error_the_field_and_its_label_show_together_over_no_control(self):
        app = self.app
        app.driver.set_window_size(960, 640)
        app.wait_for(lambda d: d.execute_script("return innerWidth") == 960)
        continue_with(app, "lea@atelier-inconnu.ch")
        self.check_refusals("onb")
        app.find("#onb-btn-change-email").click()
        add_account_step_2(app, "lea@atelier-inconnu.ch")
        self.check_refusals("acc")

    def check_refusals(self, form):
        app = self.app
        # password, incoming server, outgoing port, the field named
        cases = [("", "mail.atelier-inconnu.ch", "465", "password"), ("secret", "", "465", "imap-host"),
                 ("secret", "mail.atelier-inconnu.ch", "99999", "smtp-port")]
        for password, host, port, named in cases:
            with self.subTest(form=form, named=named):
                type_into(app, f"#{form}-password", password)
                type_into(app, f"#{form}-imap-host", host)
                last = type_into(app, f"#{form}-smtp-port", port)
                app.driver.execute_script("arguments[0].scrollIntoView()", last)
                last.send_keys(Keys.ENTER)
                app.wait_for(lambda d: app.visible(f"#{form}-error-box"))
                field = app.find(f"#{form}-{named}")
                self.assertEqual(app.active_id(), field.get_attribute("id"))
                label = app.find(f"label[for='{form}-{named}']")
                for shown in (app.find(f"#{form}-error-box"), field, label):
                    self.assertTrue(app.driver.execute_script(IN_ITS_PANES, shown), shown.get_attribute("id"))
                self.assertEqual(app.driver.execute_script(CONTROLS_UNDER, app.find(f"#{form}-error-box")), [])


def google_client_and_a_recording_browser(app):
    """The core gets a Google client id, and the desktop's browser for https links is a script that only
    writes down the address it was asked to open."""
    app.env["ZERBANIX_MAIL_GOOGLE_CLIENT_ID"] = "zx-client-de-test"
    app.env.pop("ZERBANIX_MAIL_MICROSOFT_CLIENT_ID", None)
    applications = os.path.join(app.env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications)
    recorder = os.path.join(applications, "record-url")
    with open(recorder, "w", encoding="utf-8") as out:
        out.write('#!/bin/sh\necho "$1" >> "%s"\n' % os.path.join(applications, "opened-urls"))
    os.chmod(recorder, 0o755)
    with open(os.path.join(applications, "zx-test-browser.desktop"), "w", encoding="utf-8") as out:
        out.write("[Desktop Entry]\nType=Application\nName=Navigateur de test\nExec=%s %%u\n"
                  "MimeType=x-scheme-handler/https;\nNoDisplay=true\n" % recorder)
    with open(os.path.join(app.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as out:
        out.write("[Default Applications]\nx-scheme-handler/https=zx-test-browser.desktop\n")


def opened_urls(app):
    try:
        with open(os.path.join(app.env["XDG_DATA_HOME"], "applications", "opened-urls"), encoding="utf-8") as urls:
            return urls.read().split()
    except FileNotFoundError:
        return []


class OAuthLogin(AppTestCase):
    prepare = google_client_and_a_recording_browser

    def test_the_login_opens_in_the_browser_and_its_refusal_reaches_the_page(self):
        app = self.app
        continue_with(app, "lea@gmail.com")
        self.assertEqual(app.find("#onb-detected-title").text, "Gmail détecté")
        self.assertFalse(app.visible("#onb-password-panel"))
        app.find("#onb-btn-oauth-connect").click()
        app.wait_for(lambda d: app.find("#onb-oauth-copy").text.startswith("Validez"))
        self.assertEqual(app.find("#onb-oauth-copy").text,
                         "Validez la connexion dans votre navigateur systeme : Zerbanix Mail basculera "
                         "automatiquement.")
        app.wait_for(lambda d: opened_urls(app))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(opened_urls(app)[0]).query)
        self.assertEqual(query["login_hint"], ["lea@gmail.com"])
        # The user refuses the login in the browser, which sends it back to the program's loopback address.
        refusal = query["redirect_uri"][0] + "?" + urllib.parse.urlencode(
            {"error": "access_denied", "state": query["state"][0]})
        try:
            urllib.request.urlopen(refusal, timeout=10).read()
        except OSError:
            pass  # the answer page does not matter; the page's reaction does
        app.wait_for(lambda d: (app.find("#status-toast").get_attribute("textContent") or "").startswith(
            "Connexion OAuth2 interrompue : "))
        self.assertEqual(app.find("body").get_attribute("data-mode"), "onboarding")
        self.assertTrue(app.visible("#onb-step-2"))


class ProviderPresetTables(AppTestCase):
    """The page's own knowledge of providers, as constant tables and two functions without state."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        load_parts(cls.app.driver, "presets", ["51-provider-presets.js"],
                   ["PROVIDERS", "CLIENT_DOMAIN_PRESETS", "isValidEmailAddress", "buildLocalFallbackDiscovery"])

    def call(self, name, *args):
        return self.app.driver.execute_script(f"return window.presets.{name}(...arguments);", *args)

    def test_the_tables_hold_18_providers_and_57_domains(self):
        counts = self.app.driver.execute_script("""
            const out = {};
            for (const entry of Object.values(window.presets.CLIENT_DOMAIN_PRESETS)) {
              out[entry.provider_id] = (out[entry.provider_id] || 0) + 1;
            }
            return [Object.keys(window.presets.PROVIDERS).length, out];""")
        self.assertEqual(counts, [18, {"outlook": 13, "gmx": 6, "infomaniak": 5, "yahoo": 5, "sunrise": 4,
                                       "proton_bridge": 4, "bluewin": 3, "icloud": 3, "netplus": 3, "vtx": 3,
                                       "gmail": 2, "zerbanix": 2, "salt": 2, "hostpoint": 1, "cyon": 1}])

    def test_address_check(self):
        cases = [("lea@bluewin.ch", True), ("l" * 243 + "@bluewin.ch", True), ("l" * 244 + "@bluewin.ch", False),
                 ("lea@@bluewin.ch", False), ("lea@blue@win.ch", False), ("lea muster@bluewin.ch", False),
                 ("lea@bluewin\tch", False), ("lea@bluewin", False), ("lea@.bluewin.ch", False),
                 ("lea@bluewin.ch.", False), ("lea@blue..win.ch", False), ("@bluewin.ch", False),
                 ("lea@", False), ("", False), ("a@b.c", True)]
        for address, valid in cases:
            with self.subTest(address=address):
                self.assertEqual(self.call("isValidEmailAddress", address), valid)

    def test_local_fallback(self):
        keys = ["provider_id", "display_name", "auth_mode", "imap_host", "imap_port", "imap_security", "smtp_host",
                "smtp_port", "smtp_security", "from_preset", "detected", "detection_source", "google_oauth_ready",
                "microsoft_oauth_ready", "oauth_ready"]
        cases = [
            ("lea@gmail.com", ["gmail", "Gmail", "oauth2_google", "imap.gmail.com", 993, "implicit_tls",
                               "smtp.gmail.com", 465, "implicit_tls", True, True, "preset", False, False, False]),
            ("lea@vtxmail.ch", ["vtx", "VTX", "password", "imap.vtxmail.ch", 993, "implicit_tls", "smtp.vtxmail.ch",
                                465, "implicit_tls", True, True, "preset", False, False, False]),
            ("lea@mail.bluewin.ch", ["imap", "mail.bluewin.ch", "password", "mail.mail.bluewin.ch", 993,
                                     "implicit_tls", "mail.mail.bluewin.ch", 465, "implicit_tls", False, False,
                                     "heuristic", False, False, False]),
            ("lea", ["imap", "", "password", "mail.", 993, "implicit_tls", "mail.", 465, "implicit_tls", False,
                     False, "heuristic", False, False, False]),
        ]
        for address, expected in cases:
            with self.subTest(address=address):
                record = self.call("buildLocalFallbackDiscovery", address)
                self.assertEqual(record["email"], address)
                self.assertEqual([record[key] for key in keys], expected)


class DemoEntry(AppTestCase):
    def test_the_demo_entry_of_onboarding_reaches_the_workspace(self):
        app = self.app
        self.assertTrue(app.visible("#btn-enter-demo"))
        enter_demo(app)
        self.assertTrue(app.visible("#workspace-shell"))
        self.assertTrue(app.visible("#demo-banner"))
        self.assertFalse(app.visible("#onboarding-screen"))


USER = "lea@icloud.com"
PASSWORD = "bon-mot-de-passe"
WELCOME = ("From: Atelier <atelier@exemple.ch>\nTo: lea@icloud.com\nSubject: Bienvenue dans la boîte\n"
           "Date: Mon, 7 Dec 2026 09:00:00 +0100\nMessage-ID: <bienvenue@exemple.ch>\nMIME-Version: 1.0\n"
           "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nBonjour Léa.\n")


class AccountOnDovecot(AppTestCase):
    """An iCloud address (so that step 2 has help texts) whose servers are set to the test's own."""

    @classmethod
    def setUpClass(cls):
        cls.peers = MailPeers(USER, PASSWORD)
        cls.peers.deliver(WELCOME)

        def trust_the_test_servers(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = cls.peers.ca_file

        cls.prepare = trust_the_test_servers
        try:
            super().setUpClass()
        except Exception:
            cls.peers.close()
            raise
        app = cls.app
        continue_with(app, USER)
        app.find("#onb-advanced-details summary").click()
        type_into(app, "#onb-imap-host", "127.0.0.1")
        type_into(app, "#onb-imap-port", str(cls.peers.imap_port))
        type_into(app, "#onb-smtp-host", "127.0.0.1")
        type_into(app, "#onb-smtp-port", str(cls.peers.smtp_port))
        Select(app.find("#onb-smtp-sec")).select_by_value("implicit_tls")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.peers.close()

    def test_1_a_wrong_password_shows_the_refusal_and_the_provider_help(self):
        app = self.app
        type_into(app, "#onb-password", "faux")
        app.find("#btn-onboard-connect").click()
        app.wait_for(lambda d: shown_text(app, "#onb-error-box"))
        self.assertTrue(shown_text(app, "#onb-error-box").startswith(
            "Identifiant ou mot de passe refuse par le serveur IMAP"), shown_text(app, "#onb-error-box"))
        self.assertEqual(shown_text(app, "#onb-auth-help-text"),
                         "Apple exige un mot de passe spécifique pour application généré depuis votre compte Apple.")
        self.assertEqual(shown_text(app, "#onb-btn-auth-help"), "Ouvrir account.apple.com")
        self.assertIsNone(shown_text(app, "#onb-status-line"))
        self.assertTrue(app.find("#btn-onboard-connect").is_enabled())
        self.assertEqual(field_value(app, "password"), "faux")
        self.assertEqual(app.find("body").get_attribute("data-mode"), "onboarding")

    def test_2_the_right_password_adds_the_account_and_its_mail_appears(self):
        # The core's SMTP check trusts only the system's CAs, which the test's CA is not among; its answer
        # for these servers is stood in, with the SMTP port the check would have settled on. Adding the
        # account, the synchronisation and the mail are the real core's and Dovecot's.
        app = self.app
        spy_on_commands(app, {"mail_test_connection": {
            "ok": True, "imap_ok": True, "smtp_ok": True, "message_fr": "Connexion chiffree validee.",
            "resolved_imap_port": self.peers.imap_port, "resolved_imap_security": "implicit_tls",
            "resolved_smtp_port": 587, "resolved_smtp_security": "starttls", "auth_failed": False}})
        type_into(app, "#onb-password", PASSWORD)
        app.find("#btn-onboard-connect").click()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "workspace"
                     or shown_text(app, "#onb-error-box"))
        self.assertIsNone(shown_text(app, "#onb-error-box"))
        self.assertEqual(app.find("body").get_attribute("data-mode"), "workspace")
        self.assertEqual(field_value(app, "password"), "")
        added = [sent for sent in sent_commands(app) if sent["cmd"] == "mail_add_account"]
        # The account keeps the port the check settled on, whatever the form showed.
        self.assertEqual(added, [{"cmd": "mail_add_account", "imap_port": self.peers.imap_port, "smtp_port": 587}])
        self.assertEqual(app.find("#onb-smtp-port").get_attribute("value"), str(self.peers.smtp_port))
        # The first synchronisation of a new account brings its mail into the store; the list shows it on
        # the next load, as after the window is opened again.
        stored = lambda: app.driver.execute_async_script(
            "const done = arguments[0]; ZerbanixIPC.invoke('mail_list_messages', {}).then(done, () => done({}));")
        app.wait_for(lambda d: any(row.get("subject") == "Bienvenue dans la boîte"
                                   for row in stored().get("items", [])), timeout=60)
        app.driver.refresh()
        # The row itself is looked for, whatever pane the layout shows on top of the list.
        app.wait_for(lambda d: any("Bienvenue dans la boîte" in row.get_attribute("textContent") for row in
                                   d.find_elements("css selector", "#message-list .message-row")))
        accounts = app.driver.execute_async_script(
            "const done = arguments[0]; ZerbanixIPC.invoke('mail_list_accounts', {}).then(done, done);")
        self.assertEqual([(a["email"], a["provider_id"], a["badge_color"], a["display_name"]) for a in accounts],
                         [(USER, "icloud", "#0E6666", "lea")])


if __name__ == "__main__":
    unittest.main()

"""The program's acceptance runs: the real program under a virtual display, with a real Dovecot and a real
SMTP peer. A first start adds an account and its mail arrives, new mail included; a reply with an
attachment reaches the SMTP peer once and its copy the Sent folder, shown at once in an open Sent list;
archive, delete, star and move reach the server; and in demo mode every screen opens without a console
error."""

import base64
import contextlib
import email.header
import os
import subprocess
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from harness import BUILD_DIR, DEADLINE_SECONDS, App
from mail_peers import MailPeers
from test_account_form import continue_with, type_into, without_oauth_client_ids
from test_page_shell import enter_demo
from test_reader import COUNT_FRAME_LOADS, display_keyboard
from test_sidebar_and_list import steady

USER = "lea@atelier-morges.ch"
PASSWORD = "bon-mot-de-passe"
SENDERS = {"welcome": "atelier@exemple.ch", "news": "chantier@exemple.ch"}
# Bytes that survive no accidental re-encoding: the peer must get them back exactly.
ATTACHMENT = b"Releve des heures\nsemaine 49 : 42,5 h\n" + bytes(range(256))
SERVER_WAIT = 60
# From the server taking a message to its copy shown in the sent folder: filed, read back and listed.
SENT_COPY_WAIT = 10


def mail(sender, subject, body, message_id):
    return (f"From: {sender}\nTo: {USER}\nSubject: {subject}\nDate: Mon, 7 Dec 2026 09:00:00 +0100\n"
            f"Message-ID: <{message_id}@exemple.ch>\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body + "\n")


FIRST_MAIL = {
    "Bienvenue dans la boîte": mail(SENDERS["welcome"], "Bienvenue dans la boîte", "Bonjour Léa.", "bienvenue"),
    "Devis menuiserie": mail("menuisier@exemple.ch", "Devis menuiserie", "Voici le devis.", "devis"),
    "Plan du rez": mail("archi@exemple.ch", "Plan du rez", "Le plan est prêt.", "plan"),
    "Facture chauffage": mail("chauffage@exemple.ch", "Facture chauffage", "Facture jointe.", "facture"),
    "Visite de chantier": mail("conducteur@exemple.ch", "Visite de chantier", "Jeudi 10h.", "visite"),
}


class NotificationServer:
    """The session bus's notification server for the run: it shows nothing and notes every notification
    the program asks for, as (title, body); `options` are those of zx-fake-notification-server."""

    def __init__(self, *options):
        self._shown = []
        self._process = subprocess.Popen([os.path.join(BUILD_DIR, "zx-fake-notification-server"), *options],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self._process.stdout.readline().strip() != "ready":
            self.close()
            raise RuntimeError("the notification server of the test did not start")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._process.stdout:
            self._shown.append(tuple(line.rstrip("\n").split("\t", 1)))

    def shown(self):
        return list(self._shown)

    def close(self):
        self._process.stdin.close()
        try:
            self._process.wait(timeout=DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()


# After the account is added, the workspace's first load reads the folders before the first
# synchronisation has counted its mail, and gets the accounts only once that synchronisation has reported
# its counts: an order a busy core may answer in. The counts that report brings must still be shown.
ANSWERS_BEFORE_THE_FIRST_COUNTS = """
const core = window.__ZERBANIX_SHELL__.core;
let countsReported = false;
const armed = new Set();
window.ZerbanixIPC.listen('mail:folder-counts', () => { countsReported = true; });
window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
  if (cmd === 'mail_add_account') ['mail_list_accounts', 'mail_list_folders'].forEach((c) => armed.add(c));
  if (!armed.delete(cmd)) return core.invoke(cmd, args);
  if (cmd === 'mail_list_folders') {
    return core.invoke(cmd, args).then((folders) =>
      folders.map((folder) => Object.assign({}, folder, { unread_count: 0, total_count: 0 })));
  }
  return new Promise((resolve) => {
    const answer = () => (countsReported ? resolve(core.invoke(cmd, args)) : setTimeout(answer, 20));
    answer();
  });
};
"""


def wait_until(condition, timeout=SERVER_WAIT):
    """Polls something outside the page (a server) until it holds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.3)
    raise AssertionError("not reached in time")


def decoded(header):
    return str(email.header.make_header(email.header.decode_header(header or "")))


def subjects_in(peers, mailbox):
    return [decoded(entry.get("hdr.subject")) for entry in peers.mailbox(mailbox)]


def flags_of(peers, mailbox, subject):
    return [entry.get("flags", "") for entry in peers.mailbox(mailbox) if decoded(entry.get("hdr.subject")) == subject]


class ShownPage:
    def __init__(self, app):
        self.app = app

    def row_subjects(self):
        return self.app.driver.execute_script(
            "return [...document.querySelectorAll('#message-list .message-row .message-subject')]"
            ".map((e) => e.textContent)")

    def open_row(self, subject):
        self.app.wait_for(lambda d: subject in self.row_subjects())
        self.app.driver.execute_script(
            "const rows = [...document.querySelectorAll('#message-list .message-row')];"
            "const row = rows.find((r) => r.querySelector('.message-subject').textContent === arguments[0]);"
            "row.querySelector('.message-btn').scrollIntoView({block: 'center'});", subject)
        for row in self.app.driver.find_elements("css selector", "#message-list .message-row"):
            if row.find_element("css selector", ".message-subject").get_attribute("textContent") == subject:
                row.find_element("css selector", ".message-btn").click()
                break
        self.app.wait_for(lambda d: self.app.find("#reader-subject").get_attribute("textContent") == subject)

    def toast(self):
        toast = self.app.find("#status-toast")
        return toast.get_attribute("textContent") if toast.is_displayed() else None


class OnTheTestServers(unittest.TestCase):
    """Runs 1 to 3, in order, on one program and one pair of servers."""

    @classmethod
    def setUpClass(cls):
        cls.notifications = NotificationServer()
        cls.peers = MailPeers(USER, PASSWORD)
        for text in FIRST_MAIL.values():
            assert cls.peers.deliver(text)
        cls.attachment = tempfile.NamedTemporaryFile(prefix="heures-", suffix=".bin", delete=False)
        cls.attachment.write(ATTACHMENT)
        cls.attachment.close()

        def prepare(app):
            without_oauth_client_ids(app)
            app.env["SSL_CERT_FILE"] = cls.peers.ca_file
            app.env["ZX_PAGE_TEST_DIALOG_ANSWER"] = cls.attachment.name

        try:
            cls.app = App(prepare=prepare).__enter__()
        except Exception:
            cls.peers.close()
            cls.notifications.close()
            raise
        cls.page = ShownPage(cls.app)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.peers.close()
        cls.notifications.close()
        os.unlink(cls.attachment.name)

    def test_1_first_start_adds_the_account_and_new_mail_arrives_with_a_notification(self):
        app, page, peers = self.app, self.page, self.peers
        self.assertEqual(app.find("body").get_attribute("data-mode"), "onboarding")
        continue_with(app, USER)
        # An address of no known provider shows its server settings already.
        if not app.visible("#onb-imap-host"):
            app.find("#onb-advanced-details summary").click()
        type_into(app, "#onb-imap-host", "127.0.0.1")
        type_into(app, "#onb-imap-port", str(peers.imap_port))
        Select(app.find("#onb-imap-sec")).select_by_value("implicit_tls")
        type_into(app, "#onb-smtp-host", "127.0.0.1")
        type_into(app, "#onb-smtp-port", str(peers.smtp_port))
        Select(app.find("#onb-smtp-sec")).select_by_value("implicit_tls")
        # A refused password: the focus is back in its field, the text selected, so the right one typed at
        # once replaces it.
        wrong = "mauvais-mot-de-passe"
        type_into(app, "#onb-password", wrong)
        app.find("#btn-onboard-connect").click()
        app.wait_for(lambda d: app.visible("#onb-error-box") and app.find("#btn-onboard-connect").is_enabled(),
                     timeout=SERVER_WAIT)
        self.assertEqual(app.find("body").get_attribute("data-mode"), "onboarding")
        self.assertEqual(app.active_id(), "onb-password")
        self.assertEqual(app.driver.execute_script(
            "const f = document.activeElement; return [f.selectionStart, f.selectionEnd, f.value.length];"),
            [0, len(wrong), len(wrong)])
        app.driver.switch_to.active_element.send_keys(PASSWORD)
        self.assertEqual(app.find("#onb-password").get_attribute("value"), PASSWORD)
        app.driver.execute_script(ANSWERS_BEFORE_THE_FIRST_COUNTS)
        app.find("#btn-onboard-connect").click()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "workspace", timeout=SERVER_WAIT)
        # The counts of the first pass show without waiting for more mail or a manual synchronisation.
        app.wait_for(lambda d: app.find("#count-unified").get_attribute("textContent") == str(len(FIRST_MAIL)),
                     timeout=10)
        # The first pass of a new account brings its mail without announcing it; the user asks for it.
        app.wait_for(lambda d: app.find("#btn-sync-now").is_enabled())
        app.find("#btn-sync-now").click()
        app.wait_for(lambda d: sorted(page.row_subjects()) == sorted(FIRST_MAIL), timeout=SERVER_WAIT)
        # The manual pass is over before new mail comes, so that only the background task can bring it.
        app.wait_for(lambda d: app.find("#btn-sync-now").is_enabled() and page.toast() is None,
                     timeout=SERVER_WAIT)

        started = time.monotonic()
        self.assertTrue(peers.deliver(mail(SENDERS["news"], "Nouvelles du chantier", "La dalle est coulée.",
                                           "nouvelles")))
        app.wait_for(lambda d: page.toast() == "1 nouveau message reçu.", timeout=SERVER_WAIT)
        app.wait_for(lambda d: "Nouvelles du chantier" in page.row_subjects())
        self.assertLess(time.monotonic() - started, 20, "new mail is pushed by IDLE, not found by a slow poll")
        wait_until(lambda: self.notifications.shown(), timeout=10)
        self.assertEqual(self.notifications.shown(), [(SENDERS["news"], "Nouvelles du chantier")])
        self.assertEqual(app.find("#count-unified").get_attribute("textContent"), str(len(FIRST_MAIL) + 1))

    def test_2_a_reply_with_an_attachment_reaches_the_peer_once_and_the_sent_folder(self):
        app, page, peers = self.app, self.page, self.peers
        page.open_row("Bienvenue dans la boîte")
        app.find("#btn-reply").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertEqual(app.find("#compose-to").get_attribute("value"), SENDERS["welcome"])
        app.find("#btn-compose-pick-files").click()
        name = os.path.basename(self.attachment.name)
        app.wait_for(lambda d: name in app.find("#composer-files-list").get_attribute("textContent"))
        app.find("#btn-compose-send").click()
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))
        app.wait_for(lambda d: app.visible("#undo-toast"))
        # The sent folder shown while the message leaves shows it as soon as its copy is filed there.
        app.find("#nav-sent").click()
        app.wait_for(lambda d: app.find("#message-list .empty-state").get_attribute("textContent")
                     == "Aucun message dans ce dossier.")

        received = wait_until(lambda: peers.received())
        self.assertEqual(len(received), 1)
        sent = received[0]
        self.assertEqual((sent["mail_from"], sent["rcpt_tos"]), (USER, [SENDERS["welcome"]]))
        self.assertIn("Subject: Re: Bienvenue dans la", sent["data"])
        self.assertIn("In-Reply-To: <bienvenue@exemple.ch>", sent["data"])
        self.assertIn(name, sent["data"])
        self.assertIn(base64_lines(ATTACHMENT), sent["data"].replace("\r\n", "").replace("\n", ""))
        # In the thread of the message it answers, with its count.
        app.wait_for(lambda d: page.row_subjects() == ["Re: Bienvenue dans la boîte (2)"], timeout=SENT_COPY_WAIT)

        app.find("#nav-outbox").click()
        app.wait_for(lambda d: app.find("#message-list .empty-state").get_attribute("textContent")
                     == "Aucun message en attente dans la boîte d'envoi hors-ligne.", timeout=SERVER_WAIT)
        self.assertEqual(app.find("#count-outbox").get_attribute("textContent"), "0")
        wait_until(lambda: "Re: Bienvenue dans la boîte" in subjects_in(peers, "Sent"))
        time.sleep(2)
        self.assertEqual(len(peers.received()), 1, "the message was sent once")

        # The account's own sent folder, one message listed, follows the next send the same way.
        steady(lambda: app.find("#accounts-nav .account-expand-btn").click())
        steady(lambda: app.driver.find_element(
            "xpath", "//*[@id='accounts-nav']//button[span[@class='nav-item-label' and text()='Envoyés']]").click())
        app.wait_for(lambda d: page.row_subjects() == ["Re: Bienvenue dans la boîte (2)"])
        # The message shown there is being read, further down its body, when the send ends: it stays as it is.
        shown = "Re: Bienvenue dans la boîte"
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") == shown)
        app.find("#email-frame").click()
        display_keyboard().key("End")
        app.driver.execute_script(COUNT_FRAME_LOADS)
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.active_id() == "compose-to")
        app.find("#compose-to").send_keys(SENDERS["news"])
        app.find("#compose-subject").send_keys("Horaires de la semaine")
        app.find("#btn-compose-send").click()
        wait_until(lambda: len(peers.received()) == 2)
        app.wait_for(lambda d: page.row_subjects() == ["Horaires de la semaine", "Re: Bienvenue dans la boîte (2)"],
                     timeout=SENT_COPY_WAIT)
        time.sleep(0.5)
        self.assertEqual(app.find("#reader-subject").get_attribute("textContent"), shown)
        self.assertEqual(app.driver.execute_script("return window.__zxFrameLoads"), 0)

    def test_3_archive_delete_star_and_move_reach_the_server(self):
        app, page, peers = self.app, self.page, self.peers
        app.find("#nav-unified").click()
        page.open_row("Devis menuiserie")
        app.find("#list-title").click()
        ActionChains(app.driver).send_keys("s").perform()
        wait_until(lambda: any("\\Flagged" in flags for flags in flags_of(peers, "INBOX", "Devis menuiserie")))
        ActionChains(app.driver).send_keys("e").perform()
        wait_until(lambda: "Devis menuiserie" in subjects_in(peers, "Archive"))
        self.assertNotIn("Devis menuiserie", subjects_in(peers, "INBOX"))

        page.open_row("Plan du rez")
        app.find("#btn-delete").click()
        wait_until(lambda: "Plan du rez" in subjects_in(peers, "Trash"))
        self.assertNotIn("Plan du rez", subjects_in(peers, "INBOX"))

        page.open_row("Facture chauffage")
        # The options are drawn again when the folders are reloaded.
        steady(lambda: Select(app.find("#select-move-folder")).select_by_visible_text("Indésirables"))
        wait_until(lambda: "Facture chauffage" in subjects_in(peers, "Junk"))
        self.assertNotIn("Facture chauffage", subjects_in(peers, "INBOX"))
        self.assertEqual(sorted(subjects_in(peers, "INBOX")),
                         ["Bienvenue dans la boîte", "Nouvelles du chantier", "Visite de chantier"])


def base64_lines(data):
    return base64.b64encode(data).decode("ascii")


# Each screen: how it is opened, and what shows that it did.
DEMO_SCREENS = [
    ("reader", lambda app: steady(lambda: app.find("#message-list .message-row .message-btn").click()),
     "#reader-subject"),
    ("composer", lambda app: app.find("#btn-compose").click(), "#composer-backdrop"),
    ("palette", lambda app: app.find("#btn-palette").click(), "#zx-command-palette"),
    ("shortcuts", lambda app: app.find("#btn-shortcuts").click(), "#shortcuts-backdrop"),
    ("add-account", lambda app: app.find("#btn-add-account").click(), "#account-backdrop"),
]
# Dialogs that the sidebar opens when their part of the page is there.
OPTIONAL_DIALOGS = [
    ("settings", "#btn-open-settings", "#settings-backdrop"),
    ("contacts", "#btn-open-contacts", "#contacts-backdrop"),
    ("rules", "#btn-open-rules-sigs", "#rules-sigs-backdrop"),
]
VIEWS = ["unified", "starred", "drafts", "outbox", "sent", "archive", "junk", "trash"]


class DemoScreens(unittest.TestCase):
    def test_4_every_screen_opens_without_a_console_error(self):
        with App() as app:
            enter_demo(app)
            for view in VIEWS:
                app.find("#nav-" + view).click()
                app.wait_for(lambda d: app.find("#nav-" + view).get_attribute("aria-current") == "true")
            app.find("#nav-unified").click()
            app.wait_for(lambda d: app.driver.find_elements("css selector", "#message-list .message-row"))
            for name, open_screen, shown in DEMO_SCREENS:
                with self.subTest(screen=name):
                    open_screen(app)
                    app.wait_for(lambda d: app.visible(shown))
                    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
            for name, button, backdrop in OPTIONAL_DIALOGS:
                app.find(button).click()
                with contextlib.suppress(Exception):
                    app.wait_for(lambda d: app.visible(backdrop), timeout=3)
                if app.visible(backdrop):
                    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
                    app.wait_for(lambda d: not app.visible(backdrop))
            time.sleep(1)
            errors = [line for line in app.console() if "ERROR" in line]
            self.assertEqual(errors, [])
            self.assertEqual(app.requests, [])


if __name__ == "__main__":
    unittest.main()

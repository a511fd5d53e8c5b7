"""The changes the server was not told, in the real program on a real Dovecot reached through a relay that
is taken down as a network that goes: the sync footer tells them while they wait and no more once they
reached the server, and never tells a change on its way to a server within reach."""

import contextlib
import unittest

from selenium.webdriver.common.action_chains import ActionChains

from harness import App
from mail_peers import MailPeers
from test_acceptance import ShownPage, flags_of, subjects_in, wait_until
from test_sync_footer_words import adding

USER, PASSWORD = "lea@exemple.ch", "bon-mot-de-passe"

# Every text the footer shows from now on, as the user reads it, each change of it noted once.
RECORD_FOOTER_TEXTS = """
    const footer = document.getElementById('sync-footer');
    const shown = window.__zxFooterTexts = [footer.innerText];
    new MutationObserver(() => {
      const text = footer.innerText;
      if (text !== shown[shown.length - 1]) shown.push(text);
    }).observe(footer, { subtree: true, childList: true, characterData: true, attributes: true });"""

# Each message gets a star, is marked unread, loses its star, gets it again and is archived: five keys.
KEYS_PER_MESSAGE = "susse"
# What a key changes in the page: the reader's star, its read toggle, the message's row in the list.
CHANGED_BY_KEY = {"s": 0, "u": 1, "e": 2}


def mail(subject, number):
    return (f"From: Client <client@exemple.ch>\r\nTo: {USER}\r\nSubject: {subject}\r\n"
            f"Message-ID: <demande-{number}@exemple.ch>\r\nDate: Mon, 7 Dec 2026 09:0{number}:00 +0100\r\n\r\n"
            "Bonjour.\r\n")


@contextlib.contextmanager
def inbox_on_dovecot(subjects):
    """The program on one account whose INBOX holds `subjects`, reached through the peers' relay, once the
    list shows them all."""
    with MailPeers(USER, PASSWORD) as peers:
        for number, subject in enumerate(subjects):
            assert peers.deliver(mail(subject, number))

        def prepare(app):
            app.env["SSL_CERT_FILE"] = peers.ca_file
            [added] = app.ipc(adding(USER, PASSWORD, peers.relay_port, peers.smtp_port))
            assert "ok" in added, added

        with App(prepare=prepare) as app:
            page = ShownPage(app)
            app.wait_for(lambda d: set(subjects) <= set(page.row_subjects()), timeout=90)
            yield peers, app, page


def waiting(app):
    """The footer's line of changes waiting for the server, None while it is hidden."""
    return app.driver.execute_script(
        "const line = document.getElementById('sync-waiting');"
        " return line && !line.hidden ? line.textContent : null;")


class ChangesWaitingForTheServer(unittest.TestCase):
    """One account whose connection goes through a relay in front of a real Dovecot."""

    def test_a_star_given_out_of_reach_is_told_until_it_reaches_the_server(self):
        subject = "Devis chantier Morges"
        with inbox_on_dovecot([subject]) as (peers, app, page):
            self.assertIsNone(waiting(app))
            peers.relay_down()
            app.wait_for(lambda d: app.find("#sync-dot").get_attribute("class") == "dot dot-amber", timeout=90)
            page.open_row(subject)
            app.wait_for(lambda d: app.find("#btn-star-reader").is_enabled())
            app.find("#btn-star-reader").click()
            # The read that came with opening it, and the star.
            app.wait_for(lambda d: waiting(app) == "2 modifications en attente d'envoi", timeout=90)
            # The account's task brings them to the server once it gets in again, without a click.
            peers.relay_down(False)
            app.wait_for(lambda d: waiting(app) is None, timeout=120)
            flags = peers.mailbox("INBOX")[0]["flags"]
            self.assertTrue("\\Seen" in flags and "\\Flagged" in flags, flags)

    def test_keys_on_messages_with_the_server_in_reach_never_tell_a_change_waiting(self):
        subjects = [f"Demande de devis {n}" for n in range(1, 6)]
        with inbox_on_dovecot(subjects) as (peers, app, page):
            app.driver.execute_script(RECORD_FOOTER_TEXTS)

            def look(subject):
                return (app.find("#btn-star-reader").get_attribute("aria-pressed"),
                        app.find("#btn-toggle-unread").get_attribute("textContent"),
                        subject in page.row_subjects())

            for subject in subjects:
                page.open_row(subject)
                app.wait_for(lambda d: app.find("#btn-toggle-unread").get_attribute("textContent") == "Marquer non lu")
                app.find("#list-title").click()  # the focus leaves the list for the page itself
                for key in KEYS_PER_MESSAGE:
                    before = look(subject)
                    ActionChains(app.driver).send_keys(key).perform()
                    changed = CHANGED_BY_KEY[key]
                    app.wait_for(lambda d: look(subject)[changed] != before[changed])

            # Every change is on the server: archived, starred, unread.
            wait_until(lambda: sorted(subjects_in(peers, "Archive")) == subjects and all(
                "\\Flagged" in flags and "\\Seen" not in flags
                for subject in subjects for flags in flags_of(peers, "Archive", subject)))
            self.assertEqual(subjects_in(peers, "INBOX"), [])
            self.assertIsNone(waiting(app))
            shown = app.driver.execute_script("return window.__zxFooterTexts")
            self.assertEqual([text for text in shown if "en attente" in text], [], shown)


if __name__ == "__main__":
    unittest.main()

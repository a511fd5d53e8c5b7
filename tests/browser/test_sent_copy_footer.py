"""The sync footer through an outage, a send and the way back, in the real program on a real Dovecot reached
through a relay taken down as a network that goes, and the real SMTP peer, driven as a user would. Out of reach
the footer says so ("hors ligne", amber, in the connection's own words) and counts the Sent copy that waits,
never the copy's failure as the account's error; the server back three seconds later with new mail, the copy is
filed by its own try, which ends the account's wait, and the footer says "Connecté en continu" as the new mail
is listed, its count of changes gone when the store's is."""

import os
import time
import unittest

from harness import AppTestCase
from page_parts import PARTS_DIR
from test_changes_waiting_footer import RECORD_FOOTER_TEXTS, inbox_on_dovecot, mail, waiting
from test_sidebar_and_list import click, steady

SUBJECT = "Offre pour la terrasse"
ARRIVED = "Arrivé pendant la panne"
COPY_TOLD = "Message envoye, mais sa copie"

# The page asks the core as it does itself: the accounts' counts of changes waiting, as the store keeps them.
COUNTS_IN_THE_STORE = """
    const done = arguments[arguments.length - 1];
    window.__ZERBANIX_SHELL__.core.invoke('mail_list_accounts', {})
      .then((accounts) => done(accounts.map((account) => account.changes_waiting)), (e) => done(String(e)));"""


# The folders' refresh reads the accounts beside the folders, which a large mailbox makes slow: each of its
# readings that still counts a change waiting answers two seconds late, after the footer's own reading started
# once the store forgot the change. The page must not take the late count over the later one's.
LATE_COUNTS = """
window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
  const fromRefresh = cmd === 'mail_list_accounts' && String(new Error().stack).includes('refreshFoldersAndCounts');
  const answer = window.__ZERBANIX_SHELL__.core.invoke(cmd, args);
  if (!fromRefresh) return answer;
  return Promise.resolve(answer).then((accounts) => {
    const counting = Array.isArray(accounts) && accounts.some((account) => account.changes_waiting > 0);
    if (counting) window.__zxLateCounts = (window.__zxLateCounts || 0) + 1;
    return counting ? new Promise((resolve) => setTimeout(() => resolve(accounts), 2000)) : accounts;
  });
};"""


def footer_words(app):
    return app.find("#sync-status-label").get_attribute("textContent")


def footer_dot(app):
    return app.find("#sync-dot").get_attribute("class")


class SentCopyThroughAnOutage(unittest.TestCase):
    def send(self, app, peers):
        steady(lambda: click(app, app.find("#btn-compose")))
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        for css, text in (("#compose-to", "client@exemple.ch"), ("#compose-subject", SUBJECT),
                          ("#compose-editor", "Voici notre offre.")):
            app.find(css).click()
            app.find(css).send_keys(text)
        app.find("#btn-compose-send").click()
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))
        deadline = time.monotonic() + 60
        while not peers.received() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(len(peers.received()), 1)

    def test_the_footer_follows_an_outage_a_send_and_the_way_back(self):
        with inbox_on_dovecot(["Demande de devis"]) as (peers, app, page):
            app.wait_for(lambda d: footer_words(app) == "Connecté en continu", timeout=90)
            self.assertIsNone(waiting(app))
            app.driver.execute_script(RECORD_FOOTER_TEXTS)

            # Out of reach: amber, in the connection's words.
            peers.relay_down()
            app.wait_for(lambda d: footer_dot(app) == "dot dot-amber", timeout=90)
            outage_words = footer_words(app)

            # A send meanwhile: the message leaves, its copy waits, counted; the footer still says the outage.
            self.send(app, peers)
            app.wait_for(lambda d: waiting(app) == "1 modification en attente d'envoi", timeout=60)
            self.assertEqual(footer_dot(app), "dot dot-amber")
            self.assertNotIn(COPY_TOLD, footer_words(app))

            # The server back three seconds later, with new mail.
            self.assertTrue(peers.deliver(mail(ARRIVED, 1)))
            time.sleep(3)
            self.assertEqual(footer_dot(app), "dot dot-amber")
            peers.relay_down(False)

            connected_at = listed_at = None
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and not (connected_at and listed_at):
                if connected_at is None and footer_words(app) == "Connecté en continu":
                    connected_at = time.monotonic()
                if listed_at is None and ARRIVED in page.row_subjects():
                    listed_at = time.monotonic()
                time.sleep(0.05)
            self.assertIsNotNone(connected_at, footer_words(app))
            self.assertIsNotNone(listed_at, page.row_subjects())
            # "Connecté" is the account's own sign-in, which brings the mail with it.
            self.assertLess(listed_at - connected_at, 3, (connected_at, listed_at))

            # The copy is filed once; the footer counts what the store counts: nothing.
            deadline = time.monotonic() + 60
            while len(peers.mailbox("Sent")) < 1 and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(len(peers.mailbox("Sent")), 1)
            app.wait_for(lambda d: waiting(app) is None, timeout=60)
            self.assertEqual(app.driver.execute_async_script(COUNTS_IN_THE_STORE), [0])
            time.sleep(2)
            self.assertIsNone(waiting(app))
            self.assertEqual(footer_words(app), "Connecté en continu")

            shown = app.driver.execute_script("return window.__zxFooterTexts")
            self.assertEqual([text for text in shown if COPY_TOLD in text], [], shown)
            # From the outage until the way back: the connection's failure (its words as each sign-in met
            # it), never "connected" nor an error.
            first_connected = next(i for i, text in enumerate(shown) if i > 0 and "Connecté en continu" in text)
            during = shown[1:first_connected]
            failure = outage_words.split(" : ")[0]
            self.assertTrue(during and all(text.startswith(failure) for text in during), (outage_words, shown))

    def test_a_count_read_before_the_copy_was_filed_never_comes_back(self):
        with inbox_on_dovecot(["Demande de devis"]) as (peers, app, page):
            app.wait_for(lambda d: footer_words(app) == "Connecté en continu", timeout=90)
            peers.relay_down()
            app.wait_for(lambda d: footer_dot(app) == "dot dot-amber", timeout=90)
            self.send(app, peers)
            app.wait_for(lambda d: waiting(app) == "1 modification en attente d'envoi", timeout=60)
            app.driver.execute_script(LATE_COUNTS)
            app.driver.execute_script(RECORD_FOOTER_TEXTS)
            peers.relay_down(False)
            deadline = time.monotonic() + 60
            while len(peers.mailbox("Sent")) < 1 and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(len(peers.mailbox("Sent")), 1)
            app.wait_for(lambda d: waiting(app) is None, timeout=60)
            # The late answers of the readings started before the copy was filed come in meanwhile.
            time.sleep(5)
            self.assertGreater(app.driver.execute_script("return window.__zxLateCounts || 0"), 0)
            self.assertIsNone(waiting(app))
            # Once gone, the count never came back, not even for a moment.
            shown = app.driver.execute_script("return window.__zxFooterTexts")
            gone = next(i for i, text in enumerate(shown) if "en attente" not in text)
            self.assertEqual([text for text in shown[gone:] if "en attente" in text], [], shown)
            self.assertEqual(app.driver.execute_async_script(COUNTS_IN_THE_STORE), [0])


# The page's readings of the accounts, from its own script parts, with the core's answers held until the test
# gives them: the folders' refresh and the footer's own reading after an account's news.
READINGS_STUBS = """
function whenBinding() {}
function byId() { return null; }
function renderSidebar() {}
function populateMoveFolderSelect() {}
function followAccountsRemovedElsewhere() {}
function followDemoModeOf() {}
function ipcInvoke(cmd) {
  if (cmd !== 'mail_list_accounts') return Promise.resolve([]);
  return new Promise((resolve) => window.__zxHeld.push(resolve));
}
"""

ORDER = """
const done = arguments[arguments.length - 1];
const { state, refreshFoldersAndCounts, followChangesWaiting, changesWaitingOf } = window.__zxReadings;
const answered = (count) => [{ id: 'a', email: 'a@exemple.ch', sync_status: 'connected', changes_waiting: count }];
const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
const shown = () => changesWaitingOf(state.accounts[0]);
const seen = [];
(async () => {
  window.__zxHeld = [];
  state.accounts = answered(1);
  // Started before the store forgot the copy's entry, answered after the footer's reading started since.
  refreshFoldersAndCounts();
  followChangesWaiting({ account_id: 'a' });
  const [refresh, footer] = window.__zxHeld.splice(0);
  footer(answered(0));
  await settle();
  seen.push(shown());
  refresh(answered(1));
  await settle();
  seen.push(shown());
  // The other way round: the footer's reading answers last, but a refresh started after it was shown.
  followChangesWaiting({ account_id: 'a' });
  refreshFoldersAndCounts();
  const [footerAgain, refreshAgain] = window.__zxHeld.splice(0);
  refreshAgain(answered(2));
  await settle();
  seen.push(shown());
  footerAgain(answered(0));
  await settle();
  seen.push(shown());
  done(seen);
})().catch((e) => done(String(e)));
"""


class TheCountsOfTheLatestReading(AppTestCase):
    """Deterministic: the answers come in the order the test chooses."""

    def test_a_reading_that_answers_late_never_takes_the_place_of_a_later_one(self):
        parts = ["10-state.js", "12-page-helpers.js", "30-loading.js", "61-sync-footer.js"]
        texts = [READINGS_STUBS]
        for part in parts:
            with open(os.path.join(PARTS_DIR, part), encoding="utf-8") as text:
                texts.append(text.read())
        self.app.driver.execute_script(
            "window.__zxReadings = (function (window) { 'use strict';\n" + "\n".join(texts)
            + "\nreturn { state, refreshFoldersAndCounts, followChangesWaiting, changesWaitingOf }; })(window);")
        # The footer's 0, then the late refresh's 1 left; the later refresh's 2, then the older reading's 0 left.
        self.assertEqual(self.app.driver.execute_async_script(ORDER), [0, 0, 2, 2])


if __name__ == "__main__":
    unittest.main()

"""The sync footer's words in the real program with two accounts: a long address leaves room for the
server's words at the window sizes users have, every sidebar entry stays within reach, a refused password
names its account and the way back, as do two refused at once, and the changes that wait for the server are
told."""

import unittest

from selenium.common.exceptions import TimeoutException

from harness import App, AppTestCase
from mail_peers import MailPeers
from page_parts import load_parts
from test_page_shell import wait_for_toast
from test_reader import display_keyboard

LONG = "prenom.nom-de-famille.tres-long@service-informatique.exemple.ch"  # 63 characters
OTHER = "bob@exemple.ch"
REAUTH = "Reconnexion requise : «\u00a0Synchroniser\u00a0» réessaie."
REFUSED = ("Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
           "[AUTHENTICATIONFAILED] Authentication failed.).")
UNAVAILABLE = "Serveur IMAP indisponible : "
# A server's [UNAVAILABLE] sentence of 200 characters.
SENTENCE = ("Le service de messagerie est en maintenance programmée jusqu'à 23 h, merci de "
            "réessayer plus tard ou de consulter la page d'état du fournisseur pour les détails. " * 2)[:200]
SIZES = [(960, 640), (1400, 875), (1920, 1080)]


def adding(email, password, imap_port, smtp_port):
    """The command that adds an account on servers of 127.0.0.1."""
    return ("mail_add_account", {
        "email": email, "display_name": email, "password": password,
        "imap_host": "127.0.0.1", "imap_port": imap_port, "imap_security": "implicit_tls",
        "smtp_host": "127.0.0.1", "smtp_port": smtp_port, "smtp_security": "implicit_tls"})


def unreachable(email):
    """An account whose servers refuse every connection (a port nothing listens on)."""
    return adding(email, "secret", 1, 1)


def two_unreachable_accounts(app):
    app.ipc(unreachable(LONG), unreachable(OTHER))


def account(email, status, error=None, waiting=None):
    record = {"id": email, "email": email, "sync_status": status, "last_error_fr": error}
    if waiting is not None:
        record["changes_waiting"] = waiting
    return record


# What the footer shows, as a user sees it: what each part shows (its text, its lines, whether it is cut,
# its tooltip), how many of the server's words (from `serverWordsFrom` in the words, none when negative)
# are drawn inside their box, and which sidebar entries cannot be scrolled fully into view above the footer.
MEASURE = """
const [serverWordsFrom] = arguments;
const lineHeight = parseFloat(getComputedStyle(document.getElementById('sync-footer')).lineHeight) || 16;
const part = (holder, css) => {
  const node = holder && holder.querySelector(css);
  if (!node || !node.getClientRects().length) return null;
  const box = node.getBoundingClientRect();
  return {text: node.textContent, lines: Math.round(box.height / lineHeight),
          cut: node.scrollWidth > node.clientWidth || node.scrollHeight > node.clientHeight + 1};
};
const drawn = (holder) => {
  const node = holder.querySelector('.sync-words');
  const text = node.firstChild;
  if (!text || serverWordsFrom < 0) return 0;
  const box = node.getBoundingClientRect();
  const sidebar = document.querySelector('.sidebar').getBoundingClientRect();
  const range = document.createRange();
  let count = 0;
  for (let i = serverWordsFrom; i < text.data.length; i++) {
    range.setStart(text, i); range.setEnd(text, i + 1);
    const r = range.getBoundingClientRect();
    if (r.width > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.right <= Math.min(box.right, sidebar.right) + 1) count++;
  }
  return count;
};
const label = document.getElementById('sync-status-label');
const waiting = document.getElementById('sync-waiting');
const shown = waiting && !waiting.hidden ? waiting : null;
const scroller = document.querySelector('.sidebar-scroll');
const out = [];
for (const entry of document.querySelectorAll('.sidebar-scroll button')) {
  if (!entry.getClientRects().length) continue;
  entry.scrollIntoView({block: 'nearest'});
  const r = entry.getBoundingClientRect(), s = scroller.getBoundingClientRect();
  if (r.top < s.top - 1 || r.bottom > s.bottom + 1) out.push(entry.textContent.trim());
}
scroller.scrollTop = 0;
const foot = document.getElementById('sync-footer').getBoundingClientRect();
return {account: part(label, '.sync-account'), words: part(label, '.sync-words'), tooltip: label.title,
        server_words_drawn: drawn(label), out_of_reach: out, footer_in_window: foot.bottom <= innerHeight,
        waiting: shown && {account: part(shown, '.sync-account'), words: part(shown, '.sync-words'),
                           tooltip: shown.title}};"""

# Draws the footer with the footer's own script for the given accounts and measures at once, before any
# event of the real page draws it again.
FOOTER_WITH = """
const [accounts, banner] = arguments;
const footer = window.__zxFooterWords;
footer.state.accounts = accounts; footer.state.syncBannerState = banner;
footer.renderSyncFooter();
return (function () {""" + MEASURE + """}).apply(null, [-1]);"""


def resize(app, width, height):
    app.driver.set_window_size(width, height)
    app.wait_for(lambda d: d.execute_script("return innerWidth") == width)
    app.driver.execute_async_script(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")


class FooterWords(AppTestCase):
    prepare = two_unreachable_accounts

    def load_footer(self):
        load_parts(self.app.driver, "__zxFooterWords",
                   ["10-state.js", "12-page-helpers.js", "20-shell-services.js", "61-sync-footer.js",
                    "62-message-list.js"], ["state", "renderSyncFooter"])

    def draw(self, accounts, banner):
        return self.app.driver.execute_script(FOOTER_WITH, accounts, banner)

    def test_the_changes_that_wait_for_the_server_are_told_with_their_account(self):
        resize(self.app, 960, 640)
        self.load_footer()
        offline = UNAVAILABLE + "Maintenance du serveur"
        # (case, the accounts, the address above the count, the count's words, the tooltip); None: nothing told
        cases = [
            ("none wait", [account(LONG, "offline", offline, 0), account(OTHER, "connected")], None),
            ("a core that does not count them", [account(LONG, "offline", offline)], None),
            ("one account", [account(LONG, "offline", offline, 3)],
             ("", "3 modifications en attente d'envoi", "3 modifications en attente d'envoi au serveur")),
            ("the account the footer names", [account(LONG, "offline", offline, 1), account(OTHER, "connected")],
             ("", "1 modification en attente d'envoi", f"{LONG} : 1 modification en attente d'envoi au serveur")),
            ("another account than the one named",
             [account(LONG, "offline", offline), account(OTHER, "connected", None, 2)],
             (OTHER, "2 modifications en attente d'envoi",
              f"{OTHER} : 2 modifications en attente d'envoi au serveur")),
            ("two accounts", [account(LONG, "reauth_required", REFUSED, 4), account(OTHER, "offline", offline, 2)],
             ("", "6 modifications en attente d'envoi",
              f"{LONG} : 4 modifications en attente d'envoi au serveur\n"
              f"{OTHER} : 2 modifications en attente d'envoi au serveur")),
        ]
        for name, accounts, told in cases:
            with self.subTest(name):
                seen = self.draw(accounts, "offline")
                self.assertEqual((seen["out_of_reach"], seen["footer_in_window"]), ([], True))
                if told is None:
                    self.assertIsNone(seen["waiting"])
                    continue
                address, words, tooltip = told
                waiting = seen["waiting"]
                self.assertEqual(waiting["account"]["text"] if waiting["account"] else "", address)
                self.assertEqual((waiting["words"]["text"], waiting["words"]["cut"], waiting["tooltip"]),
                                 (words, False, tooltip))


def unfolded(driver, email):
    """Whether the account's folders are unfolded in the sidebar; if not, a click on its arrow (the sidebar
    drawn again meanwhile makes the click fail, to be tried again)."""
    folds = driver.find_elements("css selector", f"#accounts-nav [aria-label='Replier les dossiers de {email}']")
    if not folds:
        driver.find_element("css selector", f"#accounts-nav [aria-label='Déplier les dossiers de {email}']").click()
    return bool(folds)


USER, PASSWORD = "lea@exemple.ch", "bon-mot-de-passe"
WRONG = "mauvais-mot-de-passe"


class FooterWordsOfTheServers(unittest.TestCase):
    """The footer as the servers' answers leave it: a server that answers the sign-in with [UNAVAILABLE]
    and a sentence of 200 characters ("busy"), and a Dovecot that signs USER in and refuses any other."""

    def test_the_server_words_the_accounts_and_the_way_back_are_seen_at_every_size(self):
        # (case, the accounts as (address, password, server), the line above the words (None: no such line),
        # the footer's tooltip, where the server's own words start in the footer's words, or -1 for the way
        # back after a refused password)
        cases = [
            ("a long address and a long sentence", [(USER, PASSWORD, "dovecot"), (LONG, PASSWORD, "busy")], LONG,
             f"{LONG} : {UNAVAILABLE}{SENTENCE}", len(UNAVAILABLE)),
            ("a refused password beside an account out of reach",
             [(OTHER, PASSWORD, "busy"), (LONG, WRONG, "dovecot")], LONG, f"{LONG} : {REAUTH}\n{REFUSED}", -1),
            ("one account, a refused password", [(LONG, WRONG, "dovecot")], None, f"{REAUTH}\n{REFUSED}", -1),
            ("two refused passwords", [(LONG, WRONG, "dovecot"), (OTHER, WRONG, "dovecot")],
             f"2 comptes : {LONG}, {OTHER}", f"2 comptes : {LONG}, {OTHER} : {REAUTH}\n{LONG} : {REFUSED}\n"
             f"{OTHER} : {REFUSED}", -1),
        ]
        with MailPeers(USER, PASSWORD) as peers:
            ports = {"dovecot": peers.imap_port, "busy": peers.refusing_login("NO [UNAVAILABLE] " + SENTENCE)}
            for name, accounts, above, tooltip, server_from in cases:
                with self.subTest(case=name):
                    self.check_footer(peers, [(email, secret, ports[server]) for email, secret, server in accounts],
                                      above, tooltip, server_from)

    def check_footer(self, peers, accounts, above, tooltip, server_from):
        def prepare(app):
            app.env["SSL_CERT_FILE"] = peers.ca_file
            for email, secret, imap_port in accounts:
                [added] = app.ipc(adding(email, secret, imap_port, peers.smtp_port))
                assert "ok" in added, added

        with App(prepare=prepare) as app:
            # Every account unfolded, a signed-in one's folders listed: the most entries there are to reach.
            for email, _, _ in accounts:
                app.wait_for(lambda d: unfolded(d, email))
            if any(email == USER for email, _, _ in accounts):
                app.wait_for(lambda d: d.find_elements(
                    "xpath", "//*[@id='accounts-nav']//span[@class='nav-item-label' and text()='Corbeille']"),
                    timeout=90)
            for size in SIZES:
                with self.subTest(size=size):
                    resize(app, *size)
                    # Measured at once with the words it checks: another try of the sign-in may draw
                    # "Synchronisation en cours..." for a moment.
                    last = {}

                    def told(d):
                        last["seen"] = d.execute_script(MEASURE, server_from)
                        return last["seen"] if last["seen"]["tooltip"] == tooltip else None
                    try:
                        seen = app.wait_for(told, timeout=90)
                    except TimeoutException:
                        self.fail(f"the footer never told {tooltip!r}; it told {last.get('seen')}")
                    self.assertEqual((seen["out_of_reach"], seen["footer_in_window"]), ([], True), seen)
                    self.assertLessEqual(seen["words"]["lines"], 2, seen)
                    if above is not None:
                        self.assertEqual((seen["account"]["text"], seen["account"]["lines"]), (above, 1), seen)
                    else:
                        self.assertIsNone(seen["account"], seen)
                    if server_from >= 0:
                        # A few of the server's words at least, whatever the address; the whole in the tooltip.
                        self.assertGreaterEqual(seen["server_words_drawn"], 20, seen)
                    else:
                        # The way back is read whole, without the tooltip; the core's reason is there too.
                        self.assertEqual((seen["words"]["text"], seen["words"]["cut"]), (REAUTH, False), seen)


class RefusedPasswordBesideAnotherAccount(unittest.TestCase):
    """Two accounts on one Dovecot: one signs in, the other's password is refused."""

    def test_the_footer_names_the_refused_account_and_the_way_back(self):
        user, password = USER, PASSWORD
        with MailPeers(user, password) as peers:
            def prepare(app):
                app.env["SSL_CERT_FILE"] = peers.ca_file
                for email, secret in ((user, password), (LONG, WRONG)):
                    [added] = app.ipc(adding(email, secret, peers.imap_port, peers.smtp_port))
                    assert "ok" in added, added

            with App(prepare=prepare) as app:
                label = lambda: app.find("#sync-status-label")
                app.wait_for(lambda d: label().get_attribute("textContent") == f"{LONG} : {REAUTH}", timeout=90)
                self.assertEqual(app.find("#sync-dot").get_attribute("class"), "dot dot-red")
                self.assertTrue(label().get_attribute("title").startswith(f"{LONG} : {REAUTH}\nIdentifiant ou mot "
                                                                          "de passe refuse"),
                                label().get_attribute("title"))
                # What a user reads: the address, then the way back whole.
                address = app.find("#sync-status-label .sync-account")
                self.assertEqual((address.is_displayed(), address.get_attribute("textContent")), (True, LONG))
                words = app.find("#sync-status-label .sync-words")
                self.assertEqual((words.is_displayed(), words.get_attribute("textContent"),
                                  app.driver.execute_script(
                                      "return arguments[0].scrollHeight > arguments[0].clientHeight + 1", words)),
                                 (True, REAUTH, False))


NO_ACCOUNT = "Aucun compte connecté"


class LastAccountRemoved(unittest.TestCase):
    """One account on a Dovecot, signed in, and two windows: the account removed in the settings of one."""

    def test_the_footer_tells_that_no_account_is_left_in_every_window(self):
        with MailPeers(USER, PASSWORD) as peers:
            def prepare(app):
                app.env["SSL_CERT_FILE"] = peers.ca_file
                [added] = app.ipc(adding(USER, PASSWORD, peers.imap_port, peers.smtp_port))
                assert "ok" in added, added

            with App(prepare=prepare) as app:
                words = lambda: app.find("#sync-status-label .sync-words").get_attribute("textContent")  # noqa: E731
                app.wait_for(lambda d: words() == "Connecté en continu", timeout=90)
                first = app.driver.current_window_handle
                display_keyboard().key("n", "Control_L")
                app.wait_for(lambda d: len(d.window_handles) == 2)
                second = next(handle for handle in app.driver.window_handles if handle != first)
                app.driver.switch_to.window(second)
                app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "workspace")
                app.find("#btn-open-settings").click()
                app.wait_for(lambda d: app.visible("#settings-backdrop"))
                app.find("#settings-accounts-list .btn-inline-danger").click()
                wait_for_toast(app, "Compte retiré : " + USER)
                app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")

                # (the window, whether its footer is shown)
                for handle, shown in ((first, True), (second, False)):
                    with self.subTest(shown=shown):
                        app.driver.switch_to.window(handle)
                        app.wait_for(lambda d: app.find("#sync-meta").get_attribute("textContent")
                                     .startswith("0 comptes actifs"))
                        self.assertEqual(app.visible("#sync-footer"), shown)
                        self.assertEqual((words(), app.find("#sync-dot").get_attribute("class")),
                                         (NO_ACCOUNT, "dot dot-amber"))


if __name__ == "__main__":
    unittest.main()

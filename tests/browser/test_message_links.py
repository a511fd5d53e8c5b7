"""Links clicked in the real program, with the display's pointer: in a message from the IMAP server shown in
the reader, an https link opens the default browser once (a second click within a second does nothing, a
fourth open within 30 s neither) and a mailto link the desktop's mail handler; links of every other kind do
nothing; a link in the page itself opens the browser too; and neither the page nor the reader's frame ever
leaves what it shows."""

import socket
import tempfile
import time
import unittest

from desktop import Pointer, RecordingHandlers, page_origin
from harness import App
from mail_peers import MailPeers
from test_page_shell import enter_demo
from test_reader import COUNT_FRAME_LOADS, display_keyboard, text, typed_text, window_ids_titled

USER = "lea@atelier-morges.ch"
PASSWORD = "bon-mot-de-passe"
SUBJECT = "Liens du chantier"
# One link a line, each line's link at its start: (its address, whether it keeps a target of its own).
LINKS = [
    ("plan-du-rez.html", False),
    ("http://exemple.ch/plan", False),
    ("javascript:top.location='https://exemple.ch/js'", False),
    ("data:text/html,<p>x</p>", False),
    ("file:///etc/passwd", False),
    ("https://exemple.ch/plan?etage=rez", False),
    ("mailto:anne.keller@exemple.ch?subject=Plan%20du%20rez", False),
    ("https://exemple.ch/nouvelle-fenetre", True),
]
# The frame's body starts 18 px down and 22 px in; its lines are 24.75 px high with 12 px after each paragraph.
FIRST_LINE_MIDDLE, LINE_PITCH, TEXT_START = 18 + 12, 24.75 + 12, 22 + 12
# More than the second the limit wants between two opens.
PAUSE = 1.1


def html_mail(links=LINKS, subject=SUBJECT):
    lines = "".join(f'<p><a href="{address}"{" target=_blank" if target else ""}>Lien numéro {n}</a></p>'
                    for n, (address, target) in enumerate(links))
    return (f"From: archi@exemple.ch\nTo: {USER}\nSubject: {subject}\nDate: Mon, 7 Dec 2026 09:00:00 +0100\n"
            "Message-ID: <liens@exemple.ch>\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n\n<html><body>" + lines + "</body></html>\n")


# A link the page itself might show, put in its top left corner: its address, and a target if any.
PAGE_LINK = """
    const link = document.createElement('a');
    link.href = arguments[0] || 'https://exemple.ch/aide';
    if (arguments[1]) link.target = arguments[1];
    link.textContent = 'Aide en ligne';
    link.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;padding:10px;background:#fff';
    document.body.appendChild(link);
    return link;"""
# A link in what the composer holds (the user's own, or one quoted from a message), in its first line.
COMPOSER_LINK = """
    const editor = document.getElementById('compose-editor');
    editor.innerHTML = '<p><a href="https://exemple.ch/devis">Le devis</a> en pièce jointe</p>';
    const r = editor.querySelector('a').getBoundingClientRect();
    return [r.left + 5, r.top + r.height / 2];"""


def account_on(peers, handlers):
    """Readies an App: the recording handlers, and the account on the test's mail servers."""
    def account(app):
        handlers.install(app)
        app.env["SSL_CERT_FILE"] = peers.ca_file
        [answer] = app.ipc(("mail_add_account", {
            "email": USER, "password": PASSWORD, "imap_host": "127.0.0.1", "imap_port": peers.imap_port,
            "imap_security": "implicit_tls", "smtp_host": "127.0.0.1", "smtp_port": peers.smtp_port,
            "smtp_security": "implicit_tls"}))
        assert "ok" in answer, answer
    return account


class LinksClicked(unittest.TestCase):
    def test_each_kind_of_link_clicked_in_a_message_or_the_page(self):
        folder = tempfile.TemporaryDirectory(prefix="zx-links-")
        self.addCleanup(folder.cleanup)
        handlers = RecordingHandlers(folder.name)
        peers = MailPeers(USER, PASSWORD)
        self.addCleanup(peers.close)
        self.assertTrue(peers.deliver(html_mail()))

        with App(prepare=account_on(peers, handlers)) as app:
            app.wait_for(lambda d: text(app, "#reader-subject") == SUBJECT, timeout=60)
            app.driver.execute_script(COUNT_FRAME_LOADS)
            page_url = app.driver.current_url
            left, top = page_origin(app, window_ids_titled("Zerbanix Mail")[0])
            frame = app.driver.execute_script(
                "const r = document.getElementById('email-frame').getBoundingClientRect(); return [r.left, r.top];")
            pointer = Pointer()

            def click_line(n):
                pointer.click(left + frame[0] + TEXT_START, top + frame[1] + FIRST_LINE_MIDDLE + n * LINE_PITCH)

            def click_page_link():
                app.driver.execute_script(PAGE_LINK)
                pointer.click(left + 20, top + 15)

            # (the clicks, a moment apart, the addresses they open)
            cases = [([lambda n=n: click_line(n)], []) for n in range(5)] + [
                ([lambda: click_line(5), lambda: click_line(5)], ["https://exemple.ch/plan?etage=rez"]),
                ([lambda: click_line(6)], ["mailto:anne.keller@exemple.ch?subject=Plan%20du%20rez"]),
                ([click_page_link], ["https://exemple.ch/aide"]),
                ([lambda: click_line(7)], []),  # a fourth open within 30 s
            ]
            for number, (clicks, opened) in enumerate(cases):
                with self.subTest(row=number):
                    before = len(handlers.opened())
                    time.sleep(PAUSE)
                    for click in clicks:
                        click()
                        time.sleep(0.3)
                    deadline = time.monotonic() + 10
                    while len(handlers.opened()) < before + len(opened) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    # An open starts a process: time for one that should not come to show itself.
                    time.sleep(1.0)
                    self.assertEqual(handlers.opened()[before:], opened)
            # The page and the reader's frame show what they showed.
            self.assertEqual(app.driver.current_url, page_url)
            self.assertEqual(text(app, "#reader-subject"), SUBJECT)
            self.assertEqual(app.driver.execute_script("return window.__zxFrameLoads"), 0)
            self.assertEqual([line for line in app.console() if "Refused" in line], [])

    def test_links_the_page_opens_in_a_new_window_or_the_composer_holds(self):
        """Links that reach the shell as new-window requests open only https and mailto; a link in the text being
        written only takes the caret."""
        folder = tempfile.TemporaryDirectory(prefix="zx-links-")
        self.addCleanup(folder.cleanup)
        handlers = RecordingHandlers(folder.name)
        with App(prepare=handlers.install) as app:
            enter_demo(app)
            page_url = app.driver.current_url
            left, top = page_origin(app, window_ids_titled("Zerbanix Mail")[0])
            pointer = Pointer()
            for address in [address for address, _ in LINKS[:5]]:
                with self.subTest(address=address):
                    link = app.driver.execute_script(PAGE_LINK, address, "_blank")
                    pointer.click(left + 20, top + 15)
                    time.sleep(1.0)
                    app.driver.execute_script("arguments[0].remove();", link)
                    self.assertEqual(handlers.opened(), [])
            app.find("#btn-compose").click()
            app.wait_for(lambda d: app.visible("#compose-editor"))
            x, y = app.driver.execute_script(COMPOSER_LINK)
            pointer.click(left + x, top + y)
            time.sleep(1.5)
            self.assertEqual(handlers.opened(), [])
            self.assertEqual(app.driver.current_url, page_url)
            # The same address outside the text being written opens, once: the click above was not limited.
            app.driver.execute_script(PAGE_LINK, "https://exemple.ch/devis", "_blank")
            pointer.click(left + 20, top + 15)
            deadline = time.monotonic() + 10
            while not handlers.opened() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(handlers.opened(), ["https://exemple.ch/devis"])


def menu_keys(keyboard, keys):
    time.sleep(0.6)  # the menu shows
    for key in keys:
        keyboard.key(key)
        time.sleep(0.15)


class RightClickMenu(unittest.TestCase):
    """The window's right-click menu is the program's own: on a link "Ouvrir le lien" and "Copier l'adresse du
    lien", in text being written the editing items, and nothing elsewhere. Its items are told apart by their
    places: the menu wraps around, so three presses of Down land on the first of two items, where the engine's
    own menu had "Download Linked File"."""

    def test_a_message_link_and_the_composer_offer_only_the_programs_items(self):
        folder = tempfile.TemporaryDirectory(prefix="zx-menu-")
        self.addCleanup(folder.cleanup)
        handlers = RecordingHandlers(folder.name)
        # Stands for the host of the message's second link: a download would connect to it.
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        listener.setblocking(False)
        local_link = f"https://127.0.0.1:{listener.getsockname()[1]}/plan-du-rez.pdf"
        peers = MailPeers(USER, PASSWORD)
        self.addCleanup(peers.close)
        self.assertTrue(peers.deliver(html_mail([("https://exemple.ch/plan", False), (local_link, False)],
                                                "Plans en clic droit")))
        with App(prepare=account_on(peers, handlers)) as app:
            app.wait_for(lambda d: text(app, "#reader-subject") == "Plans en clic droit", timeout=60)
            page_url = app.driver.current_url
            left, top = page_origin(app, window_ids_titled("Zerbanix Mail")[0])
            frame = app.driver.execute_script(
                "const r = document.getElementById('email-frame').getBoundingClientRect(); return [r.left, r.top];")
            pointer, keyboard = Pointer(), display_keyboard()

            def right_click_line(n):
                pointer.click(left + frame[0] + TEXT_START, top + frame[1] + FIRST_LINE_MIDDLE + n * LINE_PITCH, 3)

            # (the link right-clicked, the keys in its menu, the addresses opened)
            cases = [(0, ["Down"] * 3 + ["Return"], ["https://exemple.ch/plan"]),
                     (1, ["Down"] * 3 + ["Return"], []),  # a port of its own: no browser either
                     (1, ["Up", "Return"], [])]  # "Copier l'adresse du lien", the last item
            for line, keys, opened in cases:
                with self.subTest(line=line, keys=keys):
                    before = len(handlers.opened())
                    time.sleep(PAUSE)
                    right_click_line(line)
                    menu_keys(keyboard, keys)
                    time.sleep(1.0)
                    self.assertEqual(handlers.opened()[before:], opened)
            # Nothing was fetched: neither the link's host nor, through the test's proxy, anything else.
            with self.assertRaises(BlockingIOError):
                listener.accept()
            self.assertEqual((app.connections, app.requests), (0, []))
            self.assertEqual(app.driver.current_url, page_url)

            # The composer: the link's address pasted by the keyboard, then the editing items.
            app.find("#btn-compose").click()
            app.wait_for(lambda d: app.visible("#compose-editor"))

            def right_click(css):
                x, y = app.driver.execute_script(
                    "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                    "return [r.left + 12, r.top + r.height / 2];", css)
                pointer.click(left + x, top + y, 3)

            app.find("#compose-subject").click()
            keyboard.key("v", "Control_L")
            app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") == local_link)
            app.find("#compose-editor").click()
            keyboard.type("Bonjour a tous")
            app.wait_for(lambda d: typed_text(app, "#compose-editor").strip() == "Bonjour a tous")
            right_click("#compose-editor")
            menu_keys(keyboard, ["Up", "Return"])  # "Tout sélectionner"
            selected = "return window.getSelection().toString()"
            app.wait_for(lambda d: app.driver.execute_script(selected) == "Bonjour a tous")
            right_click("#compose-editor")
            menu_keys(keyboard, ["Down", "Down", "Return"])  # "Copier"
            app.find("#compose-subject").click()
            keyboard.key("a", "Control_L")
            keyboard.key("BackSpace")
            right_click("#compose-subject")
            menu_keys(keyboard, ["Down"] * 3 + ["Return"])  # "Coller"
            app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") == "Bonjour a tous")
            # The composer's title: no menu, where the engine's offered "Reload" and lost the composition.
            app.driver.execute_script("window.__zxSamePage = true;")
            right_click("#composer-title")
            menu_keys(keyboard, ["Down"] * 3 + ["Return"])
            time.sleep(1.0)
            self.assertTrue(app.driver.execute_script("return window.__zxSamePage === true"))
            self.assertTrue(app.visible("#compose-editor"))


if __name__ == "__main__":
    unittest.main()

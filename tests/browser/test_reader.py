"""The reader in the real program on the demo data: a message opened by the user is marked read and one
selected by the page is not; the tracking pixel stays blocked until the user asks; the thread can be
followed; the toolbar sends the message commands; the move list stays as the user reads or opened it
through folder news and changes with the folders it offers; attachments are saved through the native
dialog; and hostile HTML opened in the reader runs nothing, reaches nothing and has its remote contents
counted."""

import ctypes
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.support.ui import Select

from harness import DEADLINE_SECONDS, AppTestCase
from test_sidebar_and_list import ACCOUNTING, RECORD_COMMANDS, STUDIO, ListPage, click, steady

HERE = os.path.dirname(os.path.abspath(__file__))
PLANS, INVOICE, PERMIT, ACKNOWLEDGEMENT = "demo-m-1", "demo-m-2", "demo-m-3", "demo-m-4"



def enter_demo_recording(app):
    app.driver.execute_script(RECORD_COMMANDS)
    app.find("#btn-enter-demo").click()
    app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
    app.wait_for(lambda d: text(app, "#reader-subject") != "Aucun message sélectionné")


def enter_demo_with_a_thread(app):
    """Demo mode where the studio's acknowledgement answers the invoice in one thread, loaded again by the
    page; commands are noted from then on."""
    app.find("#btn-enter-demo").click()
    app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
    with sqlite3.connect(os.path.join(app.data_dir, "mail-demo.sqlite3")) as db:
        db.execute("UPDATE messages SET thread_id = (SELECT thread_id FROM messages WHERE id = ?) WHERE id = ?",
                   (INVOICE, ACKNOWLEDGEMENT))
    app.driver.refresh()
    app.wait_for(lambda d: text(app, "#reader-subject") != "Aucun message sélectionné")
    app.driver.execute_script(RECORD_COMMANDS)


def text(app, css):
    return app.find(css).get_attribute("textContent")


def sent(app, command):
    calls = app.driver.execute_script("return window.__zxSent || []")
    return [call["args"] for call in calls if call["cmd"] == command]


def forget_sent(app):
    app.driver.execute_script("window.__zxSent = []")


def row_class(app, message_id):
    return app.driver.execute_script(
        "const r = document.querySelector(arguments[0]); return r ? r.className : '';",
        f'#message-list .message-row[data-id="{message_id}"]')


def open_message(app, message_id, subject):
    """Clicks the row, as a user opens a message, and waits for the reader to show it."""
    row = app.find(f'#message-list .message-row[data-id="{message_id}"] .message-btn')
    app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", row)
    row.click()
    app.wait_for(lambda d: text(app, "#reader-subject") == subject)


def toast_text(app):
    toast = app.find("#status-toast")
    return toast.get_attribute("textContent") if toast.is_displayed() else None


def put_back_in_inbox(app):
    """Test setup, not a user's act: the permit goes back to its inbox for the next case."""
    app.driver.execute_async_script("""
        const [messageId, accountId, done] = arguments;
        ZerbanixIPC.invoke('mail_list_folders', {})
          .then((folders) => ZerbanixIPC.invoke('mail_move_messages', {message_ids: [messageId],
            target_folder_id: folders.find((f) => f.account_id === accountId && f.special_use === 'inbox').id}))
          .then(done, done);""", PERMIT, "demo-acc-zerbanix")
    app.driver.refresh()
    app.wait_for(lambda d: text(app, "#reader-subject") != "Aucun message sélectionné")
    app.driver.execute_script(RECORD_COMMANDS)


def move_choices(app):
    """The move list's choices as the user reads them, read in one look."""
    return app.driver.execute_script(
        "return [...document.querySelector('#select-move-folder').options].map((o) => o.textContent)")


def still_reads(options, texts):
    """Whether the choices found before are still those shown, each with its text."""
    try:
        return [option.get_attribute("textContent") for option in options] == texts
    except StaleElementReferenceException:
        return False


class OpeningAndImages(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo_recording(cls.app)

    def test_1_a_message_selected_by_the_page_stays_unread_and_one_opened_by_the_user_is_read(self):
        app = self.app
        # The list's load selected its first row, the unread plans, on its own.
        self.assertEqual(text(app, "#reader-subject"), "Plans finaux chantier Morges et devis")
        self.assertIn("message-unread", row_class(app, PLANS))
        self.assertEqual(text(app, "#btn-toggle-unread"), "Marquer lu")
        self.assertEqual(sent(app, "mail_mark_read"), [])
        open_message(app, INVOICE, "Facture QR fournitures bois CHF 1'240.00")
        app.wait_for(lambda d: "message-unread" not in row_class(app, INVOICE))
        self.assertEqual(sent(app, "mail_mark_read"), [{"message_ids": [INVOICE], "read": True}])
        self.assertEqual(text(app, "#btn-toggle-unread"), "Marquer non lu")

    def test_2_the_tracking_pixel_loads_nothing_until_the_user_asks(self):
        app = self.app
        before = len(app.requests)
        open_message(app, PLANS, "Plans finaux chantier Morges et devis")
        self.assertEqual(text(app, "#security-banner-text"), "Affichage sécurisé : 1 image distante bloquée.")
        self.assertTrue(app.visible("#btn-load-remote-images"))
        self.assertTrue(app.visible("#btn-trust-sender"))
        self.assertNotIn("<img", app.find("#email-frame").get_attribute("srcdoc"))
        self.assertEqual(sent(app, "mail_load_remote_images"), [])
        app.find("#btn-load-remote-images").click()
        app.wait_for(lambda d: text(app, "#security-banner-text") ==
                     "Affichage sécurisé : images distantes chargées via le relais local (sans pistage direct).")
        self.assertEqual(sent(app, "mail_load_remote_images"), [{"message_id": PLANS, "trust_sender": False}])
        self.assertEqual(toast_text(app), "Images chargées via le proxy sécurisé.")
        self.assertFalse(app.visible("#btn-load-remote-images"))
        self.assertIn('src="data:image/png;base64,', app.find("#email-frame").get_attribute("srcdoc"))
        self.assertEqual(app.requests[before:], [])

    def test_3_a_connection_hint_that_reached_the_frame_opens_no_connection(self):
        # Both sanitisers remove such links; this puts them straight into the frame, as if one had
        # slipped through. The hints are neither requests nor governed by the page's policy.
        app = self.app
        before, requests = app.connections, len(app.requests)
        app.driver.execute_script(
            "document.getElementById('email-frame').setAttribute('srcdoc', arguments[0]);",
            '<!doctype html><html><head><link rel="preconnect" href="http://preconnect.example/">'
            '<link rel="dns-prefetch" href="http://dns-prefetch.example/"></head><body><p>x</p></body></html>')
        time.sleep(2)
        self.assertEqual(app.connections, before)
        self.assertEqual(app.requests[requests:], [])


class Actions(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo_with_a_thread(cls.app)

    def setUp(self):
        open_message(self.app, PERMIT, "Autorisation chantier 2026-412")
        forget_sent(self.app)

    def put_back_in_inbox(self):
        put_back_in_inbox(self.app)

    def test_each_toolbar_action_sends_its_command_and_changes_the_list(self):
        app = self.app
        # Asked of the page in one script: rows can leave the list between a lookup and its use.
        row = f'#message-list .message-row[data-id="{PERMIT}"]'
        listed = lambda: app.driver.execute_script("return document.querySelector(arguments[0]) !== null;", row)
        star = lambda: app.driver.execute_script(
            "const b = document.querySelector(arguments[0]); return b && b.getAttribute('aria-pressed');",
            row + " .star-btn")
        # (button, command, its arguments, what the list shows after it, the toast)
        cases = [
            ("#btn-star-reader", "mail_toggle_star", {"message_ids": [PERMIT], "starred": True},
             lambda: star() == "true", None),
            ("#btn-toggle-unread", "mail_mark_read", {"message_ids": [PERMIT], "read": False},
             lambda: "message-unread" in row_class(app, PERMIT), None),
            ("#btn-spam", "mail_mark_spam", {"message_ids": [PERMIT], "is_spam": True},
             lambda: not listed(), "Déplacé dans Indésirables."),
            ("#btn-archive", "mail_archive_messages", {"message_ids": [PERMIT]},
             lambda: not listed(), "Message archivé."),
            ("#btn-delete", "mail_delete_messages", {"message_ids": [PERMIT], "permanent": False},
             lambda: not listed(), "Déplacé vers la corbeille."),
        ]
        for button, command, args, shown, toast in cases:
            with self.subTest(command):
                app.wait_for(lambda d: listed())
                open_message(app, PERMIT, "Autorisation chantier 2026-412")
                forget_sent(app)
                app.find(button).click()
                app.wait_for(lambda d: sent(app, command))
                self.assertEqual(sent(app, command), [args])
                app.wait_for(lambda d: shown())
                if toast:
                    self.assertEqual(toast_text(app), toast)
                    # The list's first row is shown in its place, and is not marked read for it.
                    app.wait_for(lambda d: text(app, "#reader-subject") != "Autorisation chantier 2026-412")
                    self.assertEqual(sent(app, "mail_mark_read"), [])
                    self.put_back_in_inbox()

    def test_the_hand_off_sends_the_whole_shown_message(self):
        app = self.app
        app.find("#btn-classify-kelvo").click()
        app.wait_for(lambda d: sent(app, "mail_send_to_kelvo"))
        self.assertEqual(sent(app, "mail_send_to_kelvo"), [{"message_id": PERMIT, "attachment_ids": None, "mode": "auto"}])

    def test_choosing_a_folder_sends_one_move_and_sets_the_choice_back(self):
        app = self.app
        choice = Select(app.find("#select-move-folder"))
        labels = [option.text for option in choice.options]
        self.assertEqual(labels[0], "Déplacer vers...")
        self.assertIn("Archives", labels)
        target = next(option for option in choice.options if option.text == "Archives").get_attribute("value")
        choice.select_by_visible_text("Archives")
        app.wait_for(lambda d: sent(app, "mail_move_messages"))
        self.assertEqual(sent(app, "mail_move_messages"), [{"message_ids": [PERMIT], "target_folder_id": target}])
        # The reader may redraw the choices for the next message meanwhile: read the choice afresh each time.
        app.wait_for(lambda d: d.execute_script(
            "const s = document.querySelector('#select-move-folder');"
            "return s.options[s.selectedIndex].textContent;") == "Déplacer vers...")
        app.wait_for(lambda d: toast_text(app) == "Message déplacé.")
        self.assertEqual(app.driver.find_elements("css selector", f'#message-list .message-row[data-id="{PERMIT}"]'), [])
        self.put_back_in_inbox()

    def test_a_thread_entry_shows_in_the_reader_without_moving_the_selection(self):
        app = self.app
        open_message(app, INVOICE, "Facture QR fournitures bois CHF 1'240.00")
        app.wait_for(lambda d: app.visible("#thread-history"))
        self.assertEqual(text(app, "#reader-thread-badge"), "2 messages dans ce fil")
        entries = app.driver.find_elements("css selector", "#thread-history .thread-item-btn")
        # Oldest first: the acknowledgement was written before this copy of the invoice was received.
        self.assertEqual([e.get_attribute("aria-current") for e in entries], ["false", "true"])
        entries[0].click()
        app.wait_for(lambda d: text(app, "#reader-subject") == "Accuse de reception facture 2026-0842")
        self.assertIn("message-selected", row_class(app, INVOICE))


class MoveListUnderFolderNews(AppTestCase):
    """Every read, star and synchronisation brings folder news, mostly with the same folders."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo_recording(cls.app)

    def open_permit(self):
        """Opens the permit and notes its move list's choices, as found and as read."""
        open_message(self.app, PERMIT, "Autorisation chantier 2026-412")
        self.app.wait_for(lambda d: "Archives" in move_choices(self.app))
        self.choices = move_choices(self.app)
        self.options = Select(self.app.find("#select-move-folder")).options

    def told_by_the_core(self, message_id):
        """A read or unread the page did not make (another window, a rule, a synchronisation pass), which
        the core tells; waits until the sidebar counts it."""
        app = self.app
        before = text(app, "#count-unified")
        app.driver.execute_async_script(
            "const [ids, read, done] = arguments; ZerbanixIPC.invoke('mail_mark_read', {message_ids: ids, read})"
            ".then(done, done);", [message_id], "message-unread" in row_class(app, message_id))
        app.wait_for(lambda d: text(app, "#count-unified") != before)

    def test_folder_news_leaves_the_move_list_as_it_is(self):
        app = self.app
        synchronised = lambda d: (toast_text(app) or "").startswith(("Boîtes synchronisées",  # noqa: E731
                                                                     "Synchronisation terminée"))
        # (the news; what brings it; the sidebar count that tells it was taken, or a wait for the toast)
        cases = [
            ("the read of the message opened",
             lambda: open_message(app, PLANS, "Plans finaux chantier Morges et devis"), "#count-unified"),
            ("a star", lambda: app.find("#btn-star-reader").click(), "#count-starred"),
            ("a synchronisation", lambda: app.find("#btn-sync-now").click(), synchronised),
            ("a read told by the core", lambda: self.told_by_the_core(INVOICE), None),
        ]
        for news, bring, taken in cases:
            with self.subTest(news):
                self.open_permit()
                counted = text(app, taken) if isinstance(taken, str) else None
                bring()
                if counted is not None:
                    app.wait_for(lambda d: text(app, taken) != counted)
                elif taken:
                    app.wait_for(taken)
                self.assertTrue(still_reads(self.options, self.choices))
                self.assertEqual(app.find("#select-move-folder").get_attribute("value"), "")

    def test_a_move_list_open_keeps_the_folder_the_user_is_on(self):
        app = self.app
        self.open_permit()
        target = self.options[2].get_attribute("value")
        popups = lambda: len(window_ids_titled("zx-page-test-app"))  # noqa: E731
        shown = popups()
        # Reached as from the keyboard and opened with Space; the driver's click on a list opens none.
        app.driver.execute_script("document.querySelector('#select-move-folder').focus()")
        keyboard = display_keyboard()
        keyboard.key("space")
        app.wait_for(lambda d: popups() > shown)
        self.addCleanup(put_back_in_inbox, app)
        keyboard.key("Down")
        keyboard.key("Down")
        self.told_by_the_core(INVOICE)
        kept = still_reads(self.options, self.choices)
        forget_sent(app)
        keyboard.key("Return")
        app.wait_for(lambda d: sent(app, "mail_move_messages"))
        self.assertEqual(sent(app, "mail_move_messages"), [{"message_ids": [PERMIT], "target_folder_id": target}])
        self.assertTrue(kept)

    def test_a_new_folder_reaches_the_move_list_of_its_account_only(self):
        app, page = self.app, ListPage(self.app)
        for account, name, offered in ((ACCOUNTING, "Fournisseurs 2026", False), (STUDIO, "Relevés 2026", True)):
            with self.subTest(account=account):
                self.open_permit()
                page.unfold(account)
                steady(lambda: click(app, page.account_group(account).find_element(
                    "css selector", ".nav-item-new-folder")))
                app.wait_for(lambda d: app.visible("#folder-backdrop"))
                app.find("#folder-name-input").send_keys(name)
                app.find("#btn-folder-save").click()
                app.wait_for(lambda d: toast_text(app) == "Dossier créé : " + name)
                steady(lambda: page.folder_button(account, name))
                if offered:
                    app.wait_for(lambda d: move_choices(app) == self.choices + [name])
                else:
                    self.assertTrue(still_reads(self.options, self.choices))


def window_ids_titled(title):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=False).stdout
    return [int(m.group(1), 16) for m in re.finditer(r'^\s*(0x[0-9a-f]+) "([^"]*)"', tree, re.M) if m.group(2) == title]


def typed_text(app, css):
    """What a field or the composer's editor holds."""
    return app.driver.execute_script(
        "const f = document.querySelector(arguments[0]); return f.isContentEditable ? f.innerText : f.value;", css)


def display_keyboard():
    """The display's keyboard, typing into the program's window."""
    keyboard = Keyboard()
    keyboard.focus(window_ids_titled("Zerbanix Mail")[0])
    return keyboard


class Keyboard:
    """Types into a window of the display as a user types: X test events to the focused window."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.x.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(None)

    def focus(self, window):
        self.x.XSetInputFocus(self.display, window, 1, 0)
        self.x.XSync(self.display, 0)

    def _press(self, keysym_name, *modifiers):
        codes = [self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(m.encode())) for m in modifiers]
        keysym = self.x.XStringToKeysym(keysym_name.encode())
        code = self.x.XKeysymToKeycode(self.display, keysym)
        if self.x.XKeycodeToKeysym(self.display, code, 0) != keysym:
            codes.append(self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(b"Shift_L")))
        for c in codes + [code]:
            self.xtst.XTestFakeKeyEvent(self.display, c, 1, 0)
        for c in reversed(codes + [code]):
            self.xtst.XTestFakeKeyEvent(self.display, c, 0, 0)
        self.x.XSync(self.display, 0)

    def type(self, text):
        names = {"/": "slash", "-": "minus", ".": "period", "_": "underscore", "@": "at", " ": "space"}
        for char in text:
            self._press(names.get(char, char))

    def key(self, name, *modifiers):
        self._press(name, *modifiers)


# The message frame's loads are counted from here on.
COUNT_FRAME_LOADS = """
    window.__zxFrameLoads = 0;
    document.getElementById('email-frame').addEventListener('load', () => { window.__zxFrameLoads += 1; });"""

# A list of 30 rows, each with a long body, in place of the demo's own; the test adds rows above them. The
# open one has an older message in its thread.
LONG_LIST = RECORD_COMMANDS + COUNT_FRAME_LOADS + """
    window.__zxRows = [];
    window.__zxAddRow = (n) => window.__zxRows.unshift({id: 'long-' + n, subject: 'Relevé ' + n,
      from_name: 'Atelier Valmont', from_email: 'atelier@exemple.ch', snippet: 'Relevé des heures',
      received_at: 1780000000 + n * 60, is_unread: false});
    for (let n = 0; n < 30; n += 1) window.__zxAddRow(n);
    const recorded = window.__ZERBANIX_IPC_MOCK__;
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      recorded(cmd, args);
      if (cmd === 'mail_list_messages') return Promise.resolve({items: window.__zxRows.slice()});
      if (cmd === 'mail_sync_now') return Promise.resolve({synced_at: Date.now()});
      if (cmd === 'mail_get_message_detail') {
        const row = window.__zxRows.find((r) => r.id === args.message_id);
        return Promise.resolve(Object.assign({}, row, {body_text: 'Ligne du relevé\\n'.repeat(120)},
                                             row.id === 'long-24' ? {thread_id: 't-24', thread_count: 2} : {}));
      }
      if (cmd === 'mail_get_thread') {
        const body = {body_text: 'Ligne du relevé\\n'.repeat(120)};
        return Promise.resolve([
          Object.assign({}, window.__zxRows.find((r) => r.id === 'long-24'), body, {id: 'long-24-avant',
                        subject: 'Relevé 24 (avant)', received_at: 1780000000}),
          Object.assign({}, window.__zxRows.find((r) => r.id === 'long-24'), body)]);
      }
      return real(cmd, args);
    };
    // Each time the thread history above the frame goes, noted: the frame would grow under the text read.
    window.__zxThreadHidden = 0;
    new MutationObserver(() => {
      if (document.getElementById('thread-history').hidden) window.__zxThreadHidden += 1;
    }).observe(document.getElementById('thread-history'), {attributes: true, attributeFilter: ['hidden']});"""


class ReadingThroughAReload(AppTestCase):
    def test_a_list_read_again_keeps_the_reader_and_the_rows_in_view_where_they_were(self):
        app = self.app
        app.find("#btn-enter-demo").click()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
        app.driver.execute_script(LONG_LIST)
        app.find("#nav-unified").click()
        app.wait_for(lambda d: text(app, "#list-count") == "30 messages")
        open_row = """
            const row = document.querySelector('#message-list .message-row[data-id="long-24"] .message-btn');
            row.scrollIntoView({block: 'center'});
            return row;"""
        app.driver.execute_script(open_row).click()
        app.wait_for(lambda d: text(app, "#reader-subject") == "Relevé 24")
        app.wait_for(lambda d: app.visible("#thread-history"))
        # The body read on, further down, from the keyboard.
        app.find("#email-frame").click()
        display_keyboard().key("End")
        app.wait_for(lambda d: app.driver.execute_script("return window.__zxFrameLoads") >= 1)
        time.sleep(0.3)
        app.driver.execute_script("window.__zxFrameLoads = window.__zxThreadHidden = 0")
        shown_at = app.find('#message-list .message-row[data-id="long-24"]').rect["y"]

        def read_again(added, subject):
            app.driver.execute_script("window.__zxAddRow(arguments[0])", added)
            forget_sent(app)
            app.find("#btn-sync-now").click()
            app.wait_for(lambda d: text(app, "#list-count") == f"{added + 1} messages")
            app.wait_for(lambda d: sent(app, "mail_get_thread")[-1:] == [{"thread_id": "t-24"}])
            time.sleep(0.3)
            self.assertEqual(text(app, "#reader-subject"), subject)
            self.assertEqual(app.driver.execute_script("return [window.__zxFrameLoads, window.__zxThreadHidden]"),
                             [0, 0])
            self.assertIn("message-selected", row_class(app, "long-24"))
            self.assertEqual(app.find('#message-list .message-row[data-id="long-24"]').rect["y"], shown_at)

        for added in (30, 31):
            read_again(added, "Relevé 24")
        # An older message of the thread, opened from the history, stays in the reader as well.
        app.find("#thread-history .thread-item-btn").click()
        app.wait_for(lambda d: text(app, "#reader-subject") == "Relevé 24 (avant)")
        app.wait_for(lambda d: app.driver.execute_script("return window.__zxFrameLoads") >= 1)
        time.sleep(0.3)
        app.driver.execute_script("window.__zxFrameLoads = window.__zxThreadHidden = 0")
        read_again(32, "Relevé 24 (avant)")


class Attachments(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo_recording(cls.app)

    def test_an_attachment_is_saved_where_the_user_chooses_in_the_native_dialog(self):
        app = self.app
        open_message(app, PLANS, "Plans finaux chantier Morges et devis")
        cards = app.driver.find_elements("css selector", "#attachments-bar .attachment-card")
        self.assertEqual([c.find_element("css selector", ".attachment-name").text for c in cards],
                         ["plan-chantier-morges.pdf"])
        self.assertEqual(app.driver.find_elements("xpath", "//*[@id='attachments-bar']/button"), [])
        folder = tempfile.mkdtemp(prefix="zx-reader-save-")
        target = os.path.join(folder, "plan.pdf")
        cards[0].find_element("xpath", ".//button[text()='Enregistrer sous...']").click()
        app.wait_for(lambda d: window_ids_titled("Enregistrer la piece jointe"))
        keyboard = Keyboard()
        keyboard.focus(window_ids_titled("Enregistrer la piece jointe")[0])
        keyboard.key("a", "Control_L")
        keyboard.type(target)
        keyboard.key("Return")
        app.wait_for(lambda d: toast_text(app) == "Pièce jointe enregistrée : " + target)
        self.assertEqual(sent(app, "mail_save_attachment"), [{"attachment_id": "demo-att-1", "message_id": PLANS}])
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(5), b"%PDF-")


# The number of blocked remote contents the banner tells, case by case, for hostile-reader-own-cases.txt.
OWN_CASE_COUNTS = [0, 1, 1, 0, 0, 0, 0, 7, 0]


class HostileThroughReader(unittest.TestCase):
    def test_own_cases_run_nothing_reach_nothing_and_have_their_remote_contents_counted(self):
        result = subprocess.run([sys.executable, os.path.join(HERE, "hostile_html.py"),
                                 os.path.join(HERE, "hostile-reader-own-cases.txt"), "--through-reader"],
                                capture_output=True, text=True, timeout=8 * DEADLINE_SECONDS, check=False)
        lines = [line for line in result.stdout.splitlines() if line.startswith("case ")]
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(lines), len(OWN_CASE_COUNTS), result.stdout + result.stderr)
        for line, count in zip(lines, OWN_CASE_COUNTS):
            self.assertIn(f"script ran: no; requests out: 0; connections out: 0; remote images: {count} ", line)


if __name__ == "__main__":
    unittest.main()

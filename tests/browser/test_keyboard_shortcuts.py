"""The page's keyboard in the real program on the demo data: single keys drive the list and the message
shown, Ctrl+Enter and Escape drive the composer, "?" opens the keyboard help over any dialog, and typing
in a field is never taken for a shortcut. What a key did is read on the screen and in the commands sent;
whether the page took a key (prevented its default) is noted by a listener behind the page's own."""

import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import App, AppTestCase
from test_dialog_openings import active_palette_item
from test_reader import Keyboard, display_keyboard, typed_text, window_ids_titled
from test_sidebar_and_list import IDS, INVOICE, PERMIT, PLANS, RECORD_COMMANDS, ListPage, enter_demo

# Listeners on the window run after those on the document, the page's and the palette's.
NOTE_KEYS = """
    window.__zxKeys = [];
    window.addEventListener('keydown', (e) => window.__zxKeys.push([e.key, e.defaultPrevented]));"""

SHORTCUTS = [
    ("Message suivant", "j"), ("Message précédent", "k"), ("Nouveau message", "c"), ("Répondre", "r"),
    ("Répondre à tous", "a"), ("Transférer", "f"), ("Archiver", "e"), ("Suivre / retirer le suivi", "s"),
    ("Marquer lu / non lu", "u"), ("Envoyer dans Kelvo", "t"), ("Rechercher dans tous les comptes", "/"),
    ("Palette de commandes", "Ctrl+K"), ("Afficher ou fermer cette aide", "?"),
    ("Fermer le tiroir ou la fenêtre", "Échap"),
]


def keys(app, *sequence):
    ActionChains(app.driver).send_keys(*sequence).perform()


def chord(app, key, *modifiers):
    chain = ActionChains(app.driver)
    for modifier in modifiers:
        chain = chain.key_down(modifier)
    chain = chain.send_keys(key)
    for modifier in reversed(modifiers):
        chain = chain.key_up(modifier)
    chain.perform()


MODIFIERS = ("Control", "Shift", "Alt", "Meta")


def noted_keys(app):
    """The keys pressed since the last call, with whether the page took them; modifiers left out."""
    entries = app.driver.execute_script("return window.__zxKeys.splice(0)")
    return [tuple(entry) for entry in entries if entry[0] not in MODIFIERS]


def leave_fields(app):
    """A click on the list's title: the focus goes back to the page itself."""
    app.find("#list-title").click()


def click_in_the_message_body(app):
    """A click in the margin of the message shown, where no link can be."""
    frame = app.find("#email-frame")
    size = frame.size
    ActionChains(app.driver).move_to_element_with_offset(frame, 8 - size["width"] // 2, 8 - size["height"] // 2) \
        .click().perform()


def shown_subject(app):
    return app.find("#reader-subject").get_attribute("textContent")


def row_ids(app):
    return app.driver.execute_script(
        "return [...document.querySelectorAll('#message-list .message-row')].map((r) => r.dataset.id)")


def selected_id(app):
    return app.driver.execute_script(
        "const r = document.querySelector('#message-list .message-row.message-selected');"
        "return r ? r.dataset.id : null;")


class KeysInTheWorkspace(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = ListPage(cls.app)
        cls.app.driver.execute_script(RECORD_COMMANDS + NOTE_KEYS)

    def setUp(self):
        # Fresh demo data for each test: the keys really change the store.
        app = self.app
        # A case that failed may have left dialogs open over the page.
        for _ in range(4):
            if not app.driver.execute_script("return !!document.querySelector('body > [inert]')"):
                break
            keys(app, Keys.ESCAPE)
        if app.find("body").get_attribute("data-mode") == "demo":
            app.find("#btn-exit-demo").click()
            app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")
        enter_demo(app)
        if app.visible("#btn-search-clear"):
            app.find("#btn-search-clear").click()
        self.page.wait_for_subjects([PLANS, INVOICE, PERMIT])
        app.wait_for(lambda d: selected_id(app) == row_ids(app)[0])
        leave_fields(app)
        self.page.forget_sent()
        noted_keys(app)

    def wait_for_selected(self, message_id):
        subjects = {v: k for k, v in IDS.items()}
        self.app.wait_for(lambda d: selected_id(self.app) == message_id and
                          shown_subject(self.app) == subjects[message_id])

    def test_j_and_k_move_without_marking_read_and_typing_is_not_a_shortcut(self):
        app, page = self.app, self.page
        order = row_ids(app)
        search = app.find("#search-input")
        search.click()
        keys(app, "j")
        self.assertEqual(search.get_attribute("value"), "j")
        self.assertEqual(selected_id(app), order[0])
        app.wait_for(lambda d: app.visible("#btn-search-clear"))
        app.find("#btn-search-clear").click()
        page.wait_for_subjects([PLANS, INVOICE, PERMIT])
        leave_fields(app)
        noted_keys(app)
        keys(app, "j")
        self.wait_for_selected(order[1])
        chord(app, "J", Keys.SHIFT)
        self.wait_for_selected(order[2])
        keys(app, "j")  # the last row stays selected
        keys(app, "k")
        self.wait_for_selected(order[1])
        self.assertEqual([key.lower() for key, taken in noted_keys(app) if taken], ["j", "j", "j", "k"])
        self.assertEqual(page.sent("mail_mark_read"), [])
        self.assertEqual(app.find("body").get_attribute("data-mobile-pane"), "list")

    def press(self, key):
        """Presses a shortcut and checks that the page took it."""
        noted_keys(self.app)
        keys(self.app, key)
        self.assertEqual(noted_keys(self.app), [(key, True)])

    def test_letters_act_on_the_message_shown(self):
        app, page = self.app, self.page
        first = row_ids(app)[0]
        star = app.find("#btn-star-reader")
        starred = star.get_attribute("aria-pressed") == "true"
        self.press("s")
        app.wait_for(lambda d: star.get_attribute("aria-pressed") == ("false" if starred else "true"))
        self.press("s")
        app.wait_for(lambda d: star.get_attribute("aria-pressed") == ("true" if starred else "false"))
        self.assertEqual(page.sent("mail_toggle_star"), [{"message_ids": [first], "starred": not starred},
                                                         {"message_ids": [first], "starred": starred}])
        unread_before = "message-unread" in app.find(f'.message-row[data-id="{first}"]').get_attribute("class")
        self.press("u")
        app.wait_for(lambda d: page.sent("mail_mark_read") == [{"message_ids": [first], "read": unread_before}])

        self.press("c")
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertEqual(app.find("#composer-title").get_attribute("textContent"), "Nouveau message")
        self.assertEqual(app.find("#compose-subject").get_attribute("value"), "")
        keys(app, Keys.ESCAPE)
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))
        self.press("r")
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertEqual(app.find("#compose-subject").get_attribute("value"), "Re: " + shown_subject(app))
        keys(app, Keys.ESCAPE)
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))

        search = app.find("#search-input")
        search.send_keys("plans")
        leave_fields(app)
        self.press("/")
        self.assertEqual(app.active_id(), "search-input")
        self.assertEqual(app.driver.execute_script(
            "const s = document.getElementById('search-input'); return [s.selectionStart, s.selectionEnd];"), [0, 5])
        search.send_keys(Keys.BACKSPACE)
        page.wait_for_subjects([PLANS, INVOICE, PERMIT])
        app.wait_for(lambda d: selected_id(app) == first)
        leave_fields(app)

        self.press("e")
        app.wait_for(lambda d: first not in row_ids(app))
        self.assertEqual(page.sent("mail_archive_messages"), [{"message_ids": [first]}])

    def test_the_help_opens_over_a_dialog_and_escape_closes_the_top_one_first(self):
        app, page = self.app, self.page
        shown = selected_id(app)
        app.find("#btn-add-account").click()
        app.wait_for(lambda d: app.visible("#account-backdrop"))
        app.find("#account-modal-title").click()  # out of the form's field
        noted_keys(app)
        keys(app, "j", "e")
        chord(app, "r", Keys.CONTROL, Keys.SHIFT)
        self.assertEqual(selected_id(app), shown)
        self.assertEqual(noted_keys(app), [("j", False), ("e", False), ("R", False)])
        keys(app, "?")
        app.wait_for(lambda d: app.visible("#shortcuts-backdrop"))
        self.assertEqual(app.active_id(), "btn-shortcuts-close")
        rows = app.driver.execute_script(
            "return [...document.querySelectorAll('#shortcuts-backdrop .shortcut-row')]"
            ".map((r) => [r.querySelector('dt').textContent, r.querySelector('kbd').textContent])")
        self.assertEqual([tuple(row) for row in rows], SHORTCUTS)
        keys(app, Keys.ESCAPE)
        self.assertFalse(app.visible("#shortcuts-backdrop"))
        self.assertTrue(app.visible("#account-backdrop"))
        keys(app, Keys.ESCAPE)
        self.assertFalse(app.visible("#account-backdrop"))
        self.assertEqual(page.sent("mail_sync_now"), [])
        self.assertEqual(page.sent("mail_archive_messages"), [])

        noted_keys(app)
        chord(app, "r", Keys.CONTROL, Keys.SHIFT)
        app.wait_for(lambda d: len(page.sent("mail_sync_now")) == 1)
        self.assertEqual(noted_keys(app), [("R", True)])
        # The help toggles with its own key, its close button and a click beside its card.
        app.find("#btn-shortcuts").click()
        keys(app, "?")
        self.assertFalse(app.visible("#shortcuts-backdrop"))
        app.find("#btn-shortcuts").click()
        app.find("#btn-shortcuts-close").click()
        self.assertFalse(app.visible("#shortcuts-backdrop"))
        app.find("#btn-shortcuts").click()
        ActionChains(app.driver).move_to_element_with_offset(app.find("#shortcuts-backdrop"), -650, 0) \
            .click().perform()
        self.assertFalse(app.visible("#shortcuts-backdrop"))

        # "?" leaves the help as it is under the palette (its focus on the palette's button) and under
        # "Réglages" opened over it: the key acts only on what the user sees.
        self.from_the_palette("zzz")
        keys(app, Keys.TAB)
        app.wait_for(lambda d: d.execute_script("return document.activeElement.className") == "zx-palette-close")
        keys(app, "?")
        self.assertFalse(app.visible("#shortcuts-backdrop"))
        keys(app, Keys.ESCAPE)
        app.wait_for(lambda d: not app.visible("#zx-command-palette"))
        app.find("#btn-shortcuts").click()
        self.from_the_palette("glages Zerbanix", "Réglages Zerbanix Mail")
        app.wait_for(lambda d: app.visible("#settings-backdrop"))
        app.find("#settings-title").click()  # out of the settings' fields
        keys(app, "?")
        self.assertTrue(app.visible("#shortcuts-backdrop"))
        self.assertTrue(app.visible("#settings-backdrop"))
        for backdrop in ("#settings-backdrop", "#shortcuts-backdrop"):
            keys(app, Keys.ESCAPE)
            app.wait_for(lambda d: not app.visible(backdrop))

    def from_the_palette(self, typed, label=None):
        """The palette opened over what is shown and `typed` in its field; with a `label`, that item chosen."""
        app = self.app
        chord(app, "k", Keys.CONTROL)
        app.wait_for(lambda d: app.active_id() == "zx-palette-input")
        keys(app, typed)
        if label is None:
            app.wait_for(lambda d: app.visible(".zx-palette-empty"))
            return
        app.wait_for(lambda d: active_palette_item(app) == label)
        keys(app, Keys.ENTER)
        self.assertFalse(app.visible("#zx-command-palette"))

    def write_under_the_settings(self):
        """"Réglages", then a composition over them from the palette, written: a stack of two dialogs."""
        app = self.app
        app.find("#btn-open-settings").click()
        app.wait_for(lambda d: app.visible("#settings-backdrop"))
        self.from_the_palette("Nouveau message", "Nouveau message")
        app.wait_for(lambda d: app.active_id() == "compose-to")
        keys(app, "lea@exemple.ch")
        app.find("#compose-subject").click()
        keys(app, "Sous la palette")
        return ["#settings-backdrop", "#composer-backdrop"]

    def open_the_account_dialog(self):
        self.app.find("#btn-add-account").click()
        self.app.wait_for(lambda d: self.app.visible("#account-backdrop"))
        return ["#account-backdrop"]

    def test_escape_in_the_palette_closes_only_the_palette(self):
        app = self.app
        # (the dialogs under the palette, where its focus is when Escape comes)
        for stack in (self.open_the_account_dialog, self.write_under_the_settings):
            for on_close_button in (False, True):
                with self.subTest(under=stack.__name__, on_close_button=on_close_button):
                    shown = stack()
                    focused = app.active_id()
                    self.from_the_palette("zzz")
                    if on_close_button:
                        keys(app, Keys.TAB)
                        app.wait_for(lambda d: d.execute_script("return document.activeElement.className")
                                     == "zx-palette-close")
                    keys(app, Keys.ESCAPE)
                    app.wait_for(lambda d: not app.visible("#zx-command-palette"))
                    self.assertEqual([backdrop for backdrop in shown if app.visible(backdrop)], shown)
                    self.assertEqual(app.active_id(), focused)
                    if "#composer-backdrop" in shown:
                        self.assertEqual(typed_text(app, "#compose-subject"), "Sous la palette")
                    # Then each Escape closes the dialog on top, one at a time.
                    while shown:
                        keys(app, Keys.ESCAPE)
                        app.wait_for(lambda d: not app.visible(shown[-1]))
                        shown.pop()
                        self.assertEqual([backdrop for backdrop in shown if app.visible(backdrop)], shown)

    def test_ctrl_enter_sends_only_a_composer_on_top(self):
        app, page = self.app, self.page
        keys(app, "c")
        app.wait_for(lambda d: app.active_id() == "compose-to")
        keys(app, "lea@exemple.ch")
        app.find("#compose-subject").click()
        keys(app, "Cache")
        # (what is over the composer, how it goes)
        settings = lambda: self.from_the_palette("glages Zerbanix", "Réglages Zerbanix Mail")
        covers = [(settings, "#settings-backdrop"), (lambda: self.from_the_palette("zzz"), "#zx-command-palette")]
        for cover, backdrop in covers:
            with self.subTest(over=backdrop):
                cover()
                app.wait_for(lambda d: app.visible(backdrop))
                chord(app, Keys.ENTER, Keys.CONTROL)
                time.sleep(0.5)
                self.assertEqual(page.sent("mail_queue_send"), [])
                self.assertFalse(app.visible("#undo-toast"))
                self.assertTrue(app.visible("#composer-backdrop"))
                keys(app, Keys.ESCAPE)
                app.wait_for(lambda d: not app.visible(backdrop))
        # On top again, it sends.
        self.assertEqual(typed_text(app, "#compose-subject"), "Cache")
        chord(app, Keys.ENTER, Keys.CONTROL)
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))
        app.wait_for(lambda d: len(page.sent("mail_queue_send")) == 1)
        self.assertEqual(page.sent("mail_queue_send")[0]["subject"], "Cache")

    def test_keys_reach_the_page_after_a_click_in_the_message_body_and_its_text_still_copies(self):
        # Keys typed on the display, as a user types them: the driver's own keys skip the window's key
        # handling and go straight to the web view's focused document.
        app, page = self.app, self.page
        keyboard = Keyboard()
        keyboard.focus(window_ids_titled("Zerbanix Mail")[0])
        order = row_ids(app)
        click_in_the_message_body(app)
        self.assertEqual(app.active_id(), "email-frame")
        keyboard.key("k", "Control_L")
        app.wait_for(lambda d: app.visible("#zx-command-palette"))
        keyboard.key("Escape")
        app.wait_for(lambda d: not app.visible("#zx-command-palette"))
        self.assertEqual(app.active_id(), "email-frame")
        noted_keys(app)
        keyboard.key("j")
        self.wait_for_selected(order[1])
        self.assertEqual([key for key, taken in noted_keys(app) if taken], ["j"])
        self.assertEqual(page.sent("mail_mark_read"), [])
        # The frame still gets its own keys: the whole message is selected and copied, then pasted.
        click_in_the_message_body(app)
        keyboard.key("a", "Control_L")
        keyboard.key("c", "Control_L")
        search = app.find("#search-input")
        search.click()
        keyboard.key("v", "Control_L")
        app.wait_for(lambda d: search.get_attribute("value") != "")
        self.assertIn(search.get_attribute("value").split()[0], app.find("#email-frame").get_attribute("srcdoc"))

    def test_each_key_acts_once_after_the_focus_came_back_from_the_message_body(self):
        # Keys typed on the display: the focus leaves the message body for the palette or the help, comes
        # back to it with Escape, and a click on a spot that takes no focus gives the keys back to the page.
        app, page = self.app, self.page
        keyboard = Keyboard()
        keyboard.focus(window_ids_titled("Zerbanix Mail")[0])
        order = row_ids(app)

        def escape_from(overlay):
            keys(app, Keys.ESCAPE)
            app.wait_for(lambda d: not app.visible(overlay))

        # (the key on the display, its modifiers, the key the page reads, what it did, how it is put back)
        presses = [
            ("j", (), "j", lambda: selected_id(app) != order[0], lambda: self.back_to_first_row(order)),
            ("c", (), "c", lambda: app.visible("#composer-backdrop")
             and app.find("#compose-to").get_attribute("value") == "", lambda: escape_from("#composer-backdrop")),
            ("slash", (), "/", lambda: app.active_id() == "search-input"
             and app.find("#search-input").get_attribute("value") == "", lambda: leave_fields(app)),
            ("k", ("Control_L",), "k", lambda: app.visible("#zx-command-palette"),
             lambda: escape_from("#zx-command-palette")),
        ]
        # (what takes the focus from the message body and gives it back, the spot clicked then)
        ways_back = [(("k", "Control_L"), "#zx-command-palette", self.click_in_the_blank_list),
                     (("question",), "#shortcuts-backdrop", lambda: app.find("#reader-subject").click()),
                     (None, None, self.click_in_the_blank_list)]
        for opener, overlay, click_spot in ways_back:
            for name, modifiers, key, acted, put_back in presses:
                with self.subTest(opener=opener, key=key):
                    click_in_the_message_body(app)
                    self.assertEqual(app.active_id(), "email-frame")
                    if opener:
                        keyboard.key(*opener)
                        app.wait_for(lambda d: app.visible(overlay))
                        keyboard.key("Escape")
                        app.wait_for(lambda d: not app.visible(overlay))
                        self.assertEqual(app.active_id(), "email-frame")
                    click_spot()
                    noted_keys(app)
                    keyboard.key(name, *modifiers)
                    app.wait_for(lambda d: acted())
                    # A second copy of the press would come within a moment of the first.
                    time.sleep(0.3)
                    self.assertTrue(acted())
                    self.assertEqual(noted_keys(app), [(key, True)])
                    put_back()
        self.assertEqual(page.sent("mail_save_draft"), [])
        self.assertEqual(page.sent("mail_search_messages"), [])

    def test_a_word_typed_at_once_after_a_shortcut_from_the_message_body_reaches_the_field_whole(self):
        app, page = self.app, self.page
        keyboard = display_keyboard()

        def typed_in(css):
            return typed_text(app, css)

        def close_composer():
            keys(app, Keys.ESCAPE)
            app.wait_for(lambda d: not app.visible("#composer-backdrop"))

        # (the shortcut on the display, the word typed with no pause after it, where it goes, how it is put back)
        cases = [("slash", "plans", "#search-input", lambda: app.find("#btn-search-clear").click()),
                 ("c", "Bonjour", "#compose-to", close_composer),
                 ("r", "Merci", "#compose-editor", close_composer)]
        for shortcut, word, field, put_back in cases:
            with self.subTest(shortcut=shortcut):
                click_in_the_message_body(app)
                self.assertEqual(app.active_id(), "email-frame")
                keyboard.key(shortcut)
                keyboard.type(word)
                app.wait_for(lambda d: typed_in(field).strip() != "")
                # A late letter would come within a moment of the others.
                time.sleep(0.3)
                self.assertTrue(typed_in(field).startswith(word), typed_in(field))
                put_back()
                page.wait_for_subjects([PLANS, INVOICE, PERMIT])
                leave_fields(app)

    def back_to_first_row(self, order):
        self.assertEqual(selected_id(self.app), order[1])
        keys(self.app, "k")
        self.wait_for_selected(order[0])

    def click_in_the_blank_list(self):
        """A click below the last row of the list, where nothing takes the focus."""
        pane = self.app.find("#message-list")
        rect = pane.rect
        ActionChains(self.app.driver).move_to_element_with_offset(pane, 0, rect["height"] // 2 - 12).click().perform()

    def send_by_keyboard(self, subject):
        """Writes a message from the keyboard and sends it with Ctrl+Enter from the subject field."""
        app = self.app
        keys(app, "c")
        app.wait_for(lambda d: app.active_id() == "compose-to")
        keys(app, "lea@exemple.ch")
        app.find("#compose-subject").click()
        keys(app, subject)
        chord(app, Keys.ENTER, Keys.CONTROL)
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))

    def test_the_composer_sends_with_ctrl_enter_from_any_field_and_escape_closes_the_link_bar_first(self):
        app, page = self.app, self.page
        keys(app, "c")
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        app.find("#fmt-link").click()
        app.wait_for(lambda d: app.visible("#link-inline-bar"))
        keys(app, Keys.ESCAPE)
        self.assertFalse(app.visible("#link-inline-bar"))
        self.assertTrue(app.visible("#composer-backdrop"))
        keys(app, Keys.ESCAPE)
        self.assertFalse(app.visible("#composer-backdrop"))
        self.send_by_keyboard("Envoi au clavier")
        app.wait_for(lambda d: len(page.sent("mail_queue_send")) == 1)
        self.assertEqual(page.sent("mail_queue_send")[0]["subject"], "Envoi au clavier")

    def test_keys_on_an_outbox_row_do_nothing_but_are_taken(self):
        app, page = self.app, self.page
        self.send_by_keyboard("Dans la file")
        app.find("#nav-outbox").click()
        app.wait_for(lambda d: shown_subject(app) == "Dans la file")
        leave_fields(app)
        noted_keys(app)
        keys(app, "e", "s", "u", "t")
        self.assertEqual(noted_keys(app), [("e", True), ("s", True), ("u", True), ("t", True)])
        # The palette's Kelvo item passes over an outbox row the same way.
        chord(app, "k", Keys.CONTROL)
        keys(app, "Envoyer le message actif")
        app.wait_for(lambda d: app.find(".zx-palette-option-label").get_attribute("textContent")
                     == "Envoyer le message actif dans Kelvo")
        keys(app, Keys.ENTER)
        self.assertFalse(app.visible("#zx-command-palette"))
        for command in ("mail_archive_messages", "mail_toggle_star", "mail_mark_read", "mail_send_to_kelvo"):
            self.assertEqual(page.sent(command), [], command)


class KeysOnTheOnboardingScreen(unittest.TestCase):
    def test_only_escape_acts_before_any_account(self):
        with App() as app:
            app.driver.execute_script(RECORD_COMMANDS + NOTE_KEYS)
            app.find("#onboard-title").click()
            keys(app, "j", "c", "/", "?")
            chord(app, "r", Keys.CONTROL, Keys.SHIFT)
            self.assertEqual(noted_keys(app), [("j", False), ("c", False), ("/", False), ("?", False),
                                               ("R", False)])
            self.assertFalse(app.visible("#shortcuts-backdrop"))
            self.assertFalse(app.visible("#composer-backdrop"))
            # The palette still reaches the help, and searches nothing without an account.
            chord(app, "k", Keys.CONTROL)
            keys(app, "raccourcis")
            app.wait_for(lambda d: app.find(".zx-palette-option-label").get_attribute("textContent")
                         == "Raccourcis clavier")
            keys(app, Keys.ENTER)
            app.wait_for(lambda d: app.visible("#shortcuts-backdrop"))
            keys(app, Keys.ESCAPE)
            self.assertFalse(app.visible("#shortcuts-backdrop"))
            sent = app.driver.execute_script("return window.__zxSent.map((c) => c.cmd)")
            self.assertNotIn("mail_search_messages", sent)
            self.assertNotIn("mail_sync_now", sent)


if __name__ == "__main__":
    unittest.main()

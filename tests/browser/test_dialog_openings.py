"""Dialogs opening in the real program on the demo data, driven with the display's pointer and keys: each
opens on its first field, so that a name typed at once lands there and never on a button or the page's
one-key shortcuts; the dialog opened last is drawn on top and holds the keys, also when it opens over
another, and closing it gives them back to the one below."""

from desktop import Pointer, page_origin
from harness import AppTestCase
from test_modal_dialogs import focus_in
from test_page_shell import enter_demo, wait_for_toast
from test_reader import display_keyboard, typed_text, window_ids_titled
from test_settings import choice, open_settings
from test_sidebar_and_list import ACCOUNTING, ListPage, steady

TYPED = "Projets neufs"
NEW_FOLDER = '#accounts-nav .account-group[data-account-id="demo-acc-infomaniak"] .nav-item-new-folder'

# (the dialog, what opens it, its backdrop, where the focus lands, what is typed at once)
OPENINGS = [
    ("Nouveau dossier", NEW_FOLDER, "#folder-backdrop", "folder-name-input", TYPED),
    ("Contacts", "#btn-open-contacts", "#contacts-backdrop", "contacts-search", TYPED),
    ("Règles", "#btn-open-rules-sigs", "#rules-sigs-backdrop", "rule-name", TYPED),
    ("Ajouter un compte", "#btn-add-account", "#account-backdrop", "acc-email", TYPED),
    # A list of choices is its first field; keys typed there would pick among them.
    ("Réglages", "#btn-open-settings", "#settings-backdrop", "setting-undo-secs", None),
    # No field at all: its first control.
    ("Raccourcis", "#btn-shortcuts", "#shortcuts-backdrop", "btn-shortcuts-close", None),
]


def click_with_the_pointer(app, css):
    """A click of the display's pointer at the element's centre, scrolled into view first."""
    x, y = steady(lambda: app.driver.execute_script(
        "const e = document.querySelector(arguments[0]); e.scrollIntoView({block: 'center'});"
        "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];", css))
    left, top = page_origin(app, window_ids_titled("Zerbanix Mail")[0])
    Pointer().click(left + x, top + y)


def drawn_on_top_at(app, css):
    """The backdrop of what the screen shows at the centre of the element `css`."""
    return app.driver.execute_script("""
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        const shown = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        const backdrop = shown && shown.closest('body > *');
        return backdrop ? backdrop.id : null;""", css)


def active_palette_item(app):
    return app.driver.execute_script(
        "const o = document.querySelector('.zx-palette-option[aria-selected=\"true\"] .zx-palette-option-label');"
        "return o ? o.textContent : null;")


def close_with_escape(app, keyboard, backdrop):
    keyboard.key("Escape")
    app.wait_for(lambda d: not app.visible(backdrop))


class DialogsOpenOnTheirFirstField(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)
        ListPage(cls.app).unfold(ACCOUNTING)

    def test_keys_typed_right_after_the_opening_reach_the_first_field(self):
        app = self.app
        keyboard = display_keyboard()
        for name, opener, backdrop, first, typed in OPENINGS:
            with self.subTest(dialog=name):
                click_with_the_pointer(app, opener)
                if typed:
                    keyboard.type(typed)
                app.wait_for(lambda d: app.visible(backdrop))
                if typed:
                    app.wait_for(lambda d: typed_text(app, "#" + first) == typed)
                self.assertEqual(app.active_id(), first)
                self.assertTrue(app.visible(backdrop))
                self.assertFalse(app.visible("#composer-backdrop"))
                close_with_escape(app, keyboard, backdrop)


class DialogOpenedLastIsOnTop(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        app = cls.app
        enter_demo(app)
        # Time enough to open the settings while the send waits.
        open_settings(app)
        choice(app, "setting-undo-secs").select_by_visible_text("20 secondes")
        app.find("#btn-settings-save").click()
        wait_for_toast(app, "Réglages enregistrés.")

    def from_the_palette(self, keyboard):
        open_settings(self.app)
        keyboard.key("k", "Control_L")
        self.app.wait_for(lambda d: self.app.active_id() == "zx-palette-input")
        self.app.find("#zx-palette-input").send_keys("Nouveau message")
        self.app.wait_for(lambda d: active_palette_item(self.app) == "Nouveau message")
        keyboard.key("Return")

    def from_a_send_taken_back(self, keyboard):
        app = self.app
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.active_id() == "compose-to")
        app.find("#compose-to").send_keys("client@exemple.ch")
        app.find("#compose-subject").send_keys("Offre")
        app.find("#btn-compose-send").click()
        app.wait_for(lambda d: app.visible("#undo-toast"))
        open_settings(app)
        app.find("#btn-undo-send").click()

    def test_the_composer_opened_over_the_settings_is_on_top_and_gives_the_keys_back_when_it_closes(self):
        app = self.app
        keyboard = display_keyboard()
        # (how the composer comes over the settings, the field it opens on)
        for how, field in ((self.from_the_palette, "compose-to"), (self.from_a_send_taken_back, "compose-editor")):
            with self.subTest(how=how.__name__):
                how(keyboard)
                app.wait_for(lambda d: app.visible("#composer-backdrop"))
                app.wait_for(lambda d: app.active_id() == field)
                self.assertTrue(app.visible("#settings-backdrop"))
                self.assertEqual(drawn_on_top_at(app, "#compose-subject"), "composer-backdrop")
                keyboard.type("abc")
                app.wait_for(lambda d: "abc" in typed_text(app, "#" + field))
                # Escape closes the composer, the dialog on top, not the settings below it.
                close_with_escape(app, keyboard, "#composer-backdrop")
                self.assertTrue(app.visible("#settings-backdrop"))
                app.wait_for(lambda d: focus_in(app, "#settings-backdrop"))
                keyboard.key("Tab")
                self.assertTrue(focus_in(app, "#settings-backdrop"))
                close_with_escape(app, keyboard, "#settings-backdrop")

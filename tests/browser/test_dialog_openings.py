"""Dialogs opening in the real program on the demo data, driven with the display's pointer and keys: each
opens on its first field, so that a name typed at once lands there and never on a button or the page's
one-key shortcuts; the dialog opened last is drawn on top and holds the keys, also when it opens over
another, and closing it gives them back to the one below."""

from desktop import Pointer, page_origin
from harness import AppTestCase
from test_composer_at_the_end import SLOW_MACHINE_WAIT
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

# The clicks the page takes, counted from here on.
COUNT_CLICKS = """
    window.__zxClicks = 0;
    document.addEventListener('click', () => { window.__zxClicks += 1; }, true);"""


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


def clicks_taken(app):
    return app.driver.execute_script("return window.__zxClicks")


def shown(app):
    """What the page shows, told when a wait runs out: the dialogs open, and where the focus is with what
    its field holds."""
    return app.driver.execute_script("""
        const open = [...document.querySelectorAll('body > [id$="-backdrop"]')].filter((b) => !b.hidden);
        const focus = document.activeElement;
        const where = focus && focus.id ? '#' + focus.id : (focus ? focus.tagName.toLowerCase() : 'nothing');
        const holds = focus && typeof focus.value === 'string' ? ' holding "' + focus.value + '"' : '';
        const dialogs = open.map((b) => b.id).join(', ') || 'none';
        return 'dialogs shown: ' + dialogs + '; the focus on ' + where + holds;""")


def active_palette_item(app):
    return app.driver.execute_script(
        "const o = document.querySelector('.zx-palette-option[aria-selected=\"true\"] .zx-palette-option-label');"
        "return o ? o.textContent : null;")


def wait_until_shown(app, what, condition):
    """Waits as long as a busy machine may need for `condition`, telling `what` was awaited and what the
    page showed instead when the time runs out."""
    app.wait_for(lambda d: condition(), SLOW_MACHINE_WAIT, reason=lambda: f"{what}; {shown(app)}")


def close_with_escape(app, keyboard, backdrop):
    keyboard.key("Escape")
    wait_until_shown(app, f"{backdrop} still shown after Escape", lambda: not app.visible(backdrop))


class DialogsOpenOnTheirFirstField(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)
        ListPage(cls.app).unfold(ACCOUNTING)
        cls.app.driver.execute_script(COUNT_CLICKS)

    def test_keys_typed_right_after_the_opening_reach_the_first_field(self):
        app = self.app
        keyboard = display_keyboard()
        for name, opener, backdrop, first, typed in OPENINGS:
            with self.subTest(dialog=name):
                clicks = clicks_taken(app)
                click_with_the_pointer(app, opener)
                if typed:
                    # WebKit hands the pointer's events and the keys to the page in two queues, a pointer
                    # event waiting until the page has answered the one before it: on a busy machine keys
                    # typed with the click overtake it and land on the page's shortcuts, as no user's keys
                    # typed after a click do. They are typed the moment the page has taken the click.
                    app.wait_for(lambda d: clicks_taken(app) > clicks, SLOW_MACHINE_WAIT, poll=0.02,
                                 reason=lambda: f"the page took no click on {opener}; {shown(app)}")
                    keyboard.type(typed)
                wait_until_shown(app, f"{name} not shown", lambda: app.visible(backdrop))
                if typed:
                    wait_until_shown(app, f'"{typed}" not in #{first}',
                                     lambda: typed_text(app, "#" + first) == typed)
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
        app = self.app
        open_settings(app)
        keyboard.key("k", "Control_L")
        wait_until_shown(app, "no palette after Ctrl+K", lambda: app.active_id() == "zx-palette-input")
        app.find("#zx-palette-input").send_keys("Nouveau message")
        wait_until_shown(app, '"Nouveau message" not the palette\'s choice',
                         lambda: active_palette_item(app) == "Nouveau message")
        keyboard.key("Return")

    def from_a_send_taken_back(self, keyboard):
        app = self.app
        app.find("#btn-compose").click()
        wait_until_shown(app, "no composer on its recipient", lambda: app.active_id() == "compose-to")
        app.find("#compose-to").send_keys("client@exemple.ch")
        app.find("#compose-subject").send_keys("Offre")
        app.find("#btn-compose-send").click()
        wait_until_shown(app, "no send waiting to be taken back", lambda: app.visible("#undo-toast"))
        open_settings(app)
        app.find("#btn-undo-send").click()

    def test_the_composer_opened_over_the_settings_is_on_top_and_gives_the_keys_back_when_it_closes(self):
        app = self.app
        keyboard = display_keyboard()
        # (how the composer comes over the settings, the field it opens on)
        for how, field in ((self.from_the_palette, "compose-to"), (self.from_a_send_taken_back, "compose-editor")):
            with self.subTest(how=how.__name__):
                how(keyboard)
                wait_until_shown(app, "no composer", lambda: app.visible("#composer-backdrop"))
                wait_until_shown(app, f"the composer not on #{field}", lambda: app.active_id() == field)
                self.assertTrue(app.visible("#settings-backdrop"))
                self.assertEqual(drawn_on_top_at(app, "#compose-subject"), "composer-backdrop")
                keyboard.type("abc")
                wait_until_shown(app, f'"abc" not in #{field}', lambda: "abc" in typed_text(app, "#" + field))
                # Escape closes the composer, the dialog on top, not the settings below it.
                close_with_escape(app, keyboard, "#composer-backdrop")
                self.assertTrue(app.visible("#settings-backdrop"))
                wait_until_shown(app, "the focus not back in the settings",
                                 lambda: focus_in(app, "#settings-backdrop"))
                keyboard.key("Tab")
                self.assertTrue(focus_in(app, "#settings-backdrop"))
                close_with_escape(app, keyboard, "#settings-backdrop")

"""Dialogs marked modal in the real program, with the display's keys: Tab and Shift+Tab go round the dialog
on top and never reach the page behind it, a click gives the keys to nothing behind, the palette keeps
its own focus and keys over a dialog, and closing a dialog by Escape, its button or a click beside it
gives the focus back to where it was."""

import time

from selenium.webdriver.common.actions.action_builder import ActionBuilder

from harness import AppTestCase
from test_reader import display_keyboard
from test_sidebar_and_list import enter_demo

# (the dialog, what opens it, its backdrop, its close button)
DIALOGS = [
    ("Réglages", "#btn-open-settings", "#settings-backdrop", "#btn-settings-close"),
    ("Contacts", "#btn-open-contacts", "#contacts-backdrop", "#btn-contacts-close"),
    ("Règles", "#btn-open-rules-sigs", "#rules-sigs-backdrop", "#btn-rules-sigs-close"),
    ("Nouveau message", "#btn-compose", "#composer-backdrop", "#btn-compose-close"),
    ("Raccourcis", "#btn-shortcuts", "#shortcuts-backdrop", "#btn-shortcuts-close"),
    ("Ajouter un compte", "#btn-add-account", "#account-backdrop", "#btn-account-close"),
]
PRESSES = 25

# Where the focus is at each Tab the page gets, read before the page acts on it: in the dialog named by
# `window.__zxHolder`, and which element.
NOTE_FOCUS_AT_TABS = """
    window.__zxTabs = [];
    window.addEventListener('keydown', (e) => {
      if (e.code !== 'Tab') return;
      const a = document.activeElement;
      const holder = document.querySelector(window.__zxHolder || 'body');
      window.__zxTabs.push([!!a && a !== document.body && holder.contains(a), a ? a.id || a.tagName : '']);
    }, true);"""


def focus_in(app, css):
    return app.driver.execute_script(
        "const a = document.activeElement; return !!a && a !== document.body && "
        "document.querySelector(arguments[0]).contains(a);", css)


def click_at_the_spot_of(app, css):
    """A click at the centre of the element `css`, on whatever is drawn over it there."""
    x, y = app.driver.execute_script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];", css)
    actions = ActionBuilder(app.driver)
    actions.pointer_action.move_to_location(x, y).click()
    actions.perform()


def list_title(app):
    return app.find("#list-title").get_attribute("textContent")


class DialogsHoldTheKeyboard(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)
        cls.app.driver.execute_script(NOTE_FOCUS_AT_TABS)

    def open(self, opener, backdrop):
        app = self.app
        # A case that failed may have left its dialog open.
        for _ in range(3):
            if app.driver.execute_script("return !!document.querySelector('body > [inert]')"):
                display_keyboard().key("Escape")
                time.sleep(0.3)
        app.find(opener).click()
        app.wait_for(lambda d: app.visible(backdrop))
        app.wait_for(lambda d: focus_in(app, backdrop))

    def tabs(self, keyboard, backdrop, *modifiers):
        """Presses Tab PRESSES times on the display; answers where the focus was at each press and after."""
        app = self.app
        app.driver.execute_script("window.__zxHolder = arguments[0]; window.__zxTabs = [];", backdrop)
        for _ in range(PRESSES):
            keyboard.key("Tab", *modifiers)
            time.sleep(0.05)
        # A focus gone out of the page takes the keys with it: the presses after it never come.
        app.wait_for(lambda d: len(d.execute_script("return window.__zxTabs")) == PRESSES)
        time.sleep(0.2)
        return app.driver.execute_script("return window.__zxTabs"), focus_in(app, backdrop)

    def test_tab_and_shift_tab_go_round_each_dialog_and_closing_gives_the_focus_back(self):
        app = self.app
        keyboard = display_keyboard()
        title = list_title(app)
        for name, opener, backdrop, close in DIALOGS:
            opener_id = opener[1:]
            for modifiers in ((), ("Shift_L",)):
                with self.subTest(dialog=name, shift=bool(modifiers)):
                    self.open(opener, backdrop)
                    seen, held = self.tabs(keyboard, backdrop, *modifiers)
                    self.assertEqual([at for at, (inside, _) in enumerate(seen) if not inside], [], seen)
                    self.assertTrue(held)
                    ids = [element for _, element in seen]
                    # Fewer stops than presses: the focus came round to where it had been.
                    self.assertLess(len(set(ids)), PRESSES, ids)
                    keyboard.key("Escape")
                    app.wait_for(lambda d: not app.visible(backdrop))
                    app.wait_for(lambda d: app.active_id() == opener_id)
            with self.subTest(dialog=name, closed_by="button"):
                self.open(opener, backdrop)
                app.find(close).click()
                app.wait_for(lambda d: not app.visible(backdrop))
                self.assertEqual(app.active_id(), opener_id)
            with self.subTest(dialog=name, closed_by="a click behind"):
                # The spot of "Corbeille", under the backdrop: the dialog closes as beside its card, and
                # the folder behind is neither shown nor focused.
                self.open(opener, backdrop)
                click_at_the_spot_of(app, "#nav-trash")
                app.wait_for(lambda d: not app.visible(backdrop))
                self.assertEqual(app.active_id(), opener_id)
                self.assertEqual(list_title(app), title)
            with self.subTest(dialog=name, after="a click on its title"):
                # A click on a spot that takes no focus leaves the keys to the page: Tab goes into the dialog.
                self.open(opener, backdrop)
                app.find(backdrop + " [role=dialog] h2").click()
                seen, held = self.tabs(keyboard, backdrop)
                self.assertTrue(held)
                keyboard.key("Escape")
                app.wait_for(lambda d: not app.visible(backdrop))
        self.assertEqual(list_title(app), title)

    def test_return_in_the_settings_acts_only_in_them(self):
        app = self.app
        keyboard = display_keyboard()
        title = list_title(app)
        self.open("#btn-open-settings", "#settings-backdrop")
        for _ in range(PRESSES):
            keyboard.key("Tab")
            time.sleep(0.05)
            self.assertTrue(focus_in(app, "#settings-backdrop"))
            if app.active_id() == "btn-settings-close":
                break
        keyboard.key("Return")
        app.wait_for(lambda d: not app.visible("#settings-backdrop"))
        self.assertEqual(list_title(app), title)
        self.assertEqual(app.active_id(), "btn-open-settings")

    def test_the_help_over_the_settings_holds_the_keys_then_gives_them_back_to_the_settings(self):
        app = self.app
        keyboard = display_keyboard()
        self.open("#btn-open-settings", "#settings-backdrop")
        # Onto a button of the settings: "?" typed in one of their fields would be typing.
        for _ in range(PRESSES):
            keyboard.key("Tab")
            time.sleep(0.05)
            if app.driver.execute_script("return document.activeElement.tagName") == "BUTTON" and \
                    app.active_id() not in ("", "btn-settings-close"):
                break
        inside_settings = app.active_id()
        self.assertIn(inside_settings, ("btn-settings-save", "btn-pick-kelvo-folder"))
        keyboard.key("question")
        app.wait_for(lambda d: app.visible("#shortcuts-backdrop"))
        seen, held = self.tabs(keyboard, "#shortcuts-backdrop")
        self.assertEqual({element for _, element in seen}, {"btn-shortcuts-close"})
        self.assertTrue(held)
        keyboard.key("Escape")
        app.wait_for(lambda d: not app.visible("#shortcuts-backdrop"))
        app.wait_for(lambda d: app.active_id() == inside_settings)
        self.assertTrue(app.visible("#settings-backdrop"))
        keyboard.key("Escape")
        app.wait_for(lambda d: not app.visible("#settings-backdrop"))
        self.assertEqual(app.active_id(), "btn-open-settings")

    def test_the_palette_over_a_dialog_keeps_its_own_focus(self):
        app = self.app
        keyboard = display_keyboard()
        self.open("#btn-open-contacts", "#contacts-backdrop")
        keyboard.key("k", "Control_L")
        app.wait_for(lambda d: app.active_id() == "zx-palette-input")
        keyboard.key("Tab")
        app.wait_for(lambda d: d.execute_script("return document.activeElement.className") == "zx-palette-close")
        keyboard.key("Tab", "Shift_L")
        app.wait_for(lambda d: app.active_id() == "zx-palette-input")
        keyboard.type("contacts")
        app.wait_for(lambda d: app.find("#zx-palette-input").get_attribute("value") == "contacts")
        keyboard.key("Escape")
        app.wait_for(lambda d: not app.visible("#zx-command-palette"))
        # Only the palette: the dialog under it stays, with the focus back where it was.
        self.assertTrue(app.visible("#contacts-backdrop"))
        app.wait_for(lambda d: app.active_id() == "contacts-search")
        keyboard.key("Escape")
        app.wait_for(lambda d: not app.visible("#contacts-backdrop"))

    def test_the_demo_footer_says_the_data_are_made_up_even_after_a_synchronisation(self):
        app = self.app
        footer = lambda: (app.find("#sync-status-label").get_attribute("textContent"),
                          app.find("#sync-meta").get_attribute("textContent"))
        demo = ("Mode démonstration", "Données fictives, aucune connexion.")
        self.assertEqual(footer(), demo)
        app.find("#btn-sync-now").click()
        app.wait_for(lambda d: app.find("#btn-sync-now").is_enabled())
        time.sleep(0.3)
        self.assertEqual(footer(), demo)

"""The command palette in the real web view, driven by the keyboard and the pointer as a user drives it.
Its items are configured once per test (setup, not a user action); everything after that is keys,
clicks and what the screen shows."""

import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import AppTestCase

ITEMS_SCRIPT = """
window.__chosen = [];
const items = ['Nouveau message', 'Règles', 'Réglages', 'Raccourcis clavier', 'Synchroniser'].map(
  (label, i) => ({ label: label, group: i < 2 ? 'Actions' : 'Outils', shortcut: i === 0 ? 'C' : '',
                   onSelect: (item) => window.__chosen.push(item.label) }));
for (let i = 0; i < 45; i += 1) items.push({ label: 'Dossier ' + i, keywords: 'archive dossier' });
ZerbanixPalette.init({ items: items });
"""


class CommandPalette(AppTestCase):
    def setUp(self):
        self.app.driver.execute_script(ITEMS_SCRIPT)
        if self.app.visible("#zx-command-palette"):
            self.keys(Keys.ESCAPE)
        # A click in the top-left corner: the focus leaves the palette and the pointer rests away from
        # where its list opens.
        body = self.app.find("body")
        ActionChains(self.app.driver).move_to_element_with_offset(body, -600, -400).click().perform()

    def keys(self, *keys):
        ActionChains(self.app.driver).send_keys(*keys).perform()

    def ctrl(self, key, *modifiers):
        chain = ActionChains(self.app.driver).key_down(Keys.CONTROL)
        for modifier in modifiers:
            chain = chain.key_down(modifier)
        chain = chain.send_keys(key)
        for modifier in modifiers:
            chain = chain.key_up(modifier)
        chain.key_up(Keys.CONTROL).perform()

    def options(self):
        labels = self.app.driver.find_elements(By.CSS_SELECTOR, ".zx-palette-option .zx-palette-option-label")
        return [label.get_attribute("textContent") for label in labels]

    def active_label(self):
        option = self.app.find(".zx-palette-option[aria-selected='true'] .zx-palette-option-label")
        return option.get_attribute("textContent")

    def count(self):
        return self.app.find(".zx-palette-footer .tabular-nums").get_attribute("textContent")

    def test_ctrl_k_toggles_and_escape_closes(self):
        self.ctrl("k")
        self.assertTrue(self.app.visible("#zx-command-palette"))
        self.assertEqual(self.app.active_id(), "zx-palette-input")
        self.assertEqual(self.app.find("#zx-palette-input").get_attribute("aria-expanded"), "true")
        self.ctrl("k")
        self.assertFalse(self.app.visible("#zx-command-palette"))
        self.ctrl("K", Keys.SHIFT)
        self.assertTrue(self.app.visible("#zx-command-palette"))
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.app.visible("#zx-command-palette"))
        self.ctrl("k", Keys.ALT)
        self.assertFalse(self.app.visible("#zx-command-palette"))


    def test_arrows_wrap_and_home_end_jump(self):
        self.ctrl("k")
        self.assertEqual(self.count(), "40 resultats")
        self.assertEqual(self.active_label(), "Nouveau message")
        self.keys(Keys.ARROW_UP)
        self.assertEqual(self.active_label(), "Dossier 34")
        self.keys(Keys.ARROW_DOWN)
        self.assertEqual(self.active_label(), "Nouveau message")
        self.keys(Keys.END)
        self.assertEqual(self.active_label(), "Dossier 34")
        self.keys(Keys.HOME, Keys.ARROW_DOWN)
        self.assertEqual(self.active_label(), "Règles")
        active = self.app.find(".zx-palette-option[aria-selected='true']").get_attribute("id")
        self.assertEqual(self.app.find("#zx-palette-input").get_attribute("aria-activedescendant"), active)

    def test_filtering_counts_and_empty_state(self):
        self.ctrl("k")
        self.keys("regles")
        self.assertEqual(self.options(), ["Règles"])
        self.assertEqual(self.count(), "1 resultat")
        self.keys(Keys.BACKSPACE * 3)
        self.assertEqual(self.options(), ["Règles", "Réglages"])
        self.assertEqual(self.count(), "2 resultats")
        self.keys(Keys.BACKSPACE * 3, "rac clav")
        self.assertEqual(self.options(), ["Raccourcis clavier"])
        self.keys("zzz")
        self.assertEqual(self.options(), [])
        self.assertEqual(self.count(), "0 resultat")
        self.assertEqual(self.app.find(".zx-palette-empty").get_attribute("textContent"), "Aucun resultat.")

    def test_enter_chooses_after_closing_and_returns_the_focus(self):
        self.ctrl("k")
        self.keys("reglages", Keys.ENTER)
        self.assertFalse(self.app.visible("#zx-command-palette"))
        self.assertEqual(self.app.driver.execute_script("return window.__chosen"), ["Réglages"])
        self.assertEqual(self.app.driver.switch_to.active_element.tag_name.lower(), "body")

    def test_tab_stays_inside_the_dialog(self):
        self.ctrl("k")
        self.keys(Keys.TAB)
        self.assertEqual(self.app.driver.switch_to.active_element.get_attribute("class"), "zx-palette-close")
        self.keys(Keys.TAB)
        self.assertEqual(self.app.active_id(), "zx-palette-input")
        ActionChains(self.app.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        self.assertEqual(self.app.driver.switch_to.active_element.get_attribute("class"), "zx-palette-close")
        self.keys(Keys.ESCAPE)
        self.assertFalse(self.app.visible("#zx-command-palette"))

    def test_late_provider_answers_change_nothing(self):
        # The provider answers the query "a" only after "ab", and "abc" only once the palette is closed.
        self.app.driver.execute_script("""
            window.__release = {};
            ZerbanixPalette.init({ getItems: (query) => new Promise((resolve) => {
              const answer = () => resolve([{ label: 'pour ' + query }]);
              if (query === 'ab') answer(); else window.__release[query] = answer;
            }) });""")
        self.ctrl("k")
        self.keys("a", "b")
        self.app.wait_for(lambda d: self.options() == ["pour ab"])
        self.app.driver.execute_script("window.__release.a()")
        self.keys("c", Keys.ESCAPE)
        self.app.driver.execute_script("window.__release.abc()")
        self.assertEqual(self.options(), ["pour ab"])
        self.assertFalse(self.app.visible("#zx-command-palette"))

    def test_a_click_on_an_option_chooses_it(self):
        self.ctrl("k")
        self.keys("nouveau")
        self.app.find(".zx-palette-option").click()
        self.assertFalse(self.app.visible("#zx-command-palette"))
        self.assertEqual(self.app.driver.execute_script("return window.__chosen"), ["Nouveau message"])


if __name__ == "__main__":
    unittest.main()

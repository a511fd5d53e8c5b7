"""Keys in the recipient fields while suggestions are shown or on their way: Escape closes only them, yet
the composer when the user saw no list; a field left keeps its hands off the next field's list, and the
next field's keys keep theirs off the list of the field left; a suggestion is chosen with Return, the
arrows or the mouse in each of the three fields."""

import itertools
import json

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import REAL_INVOKE_JS, AppTestCase
from test_page_shell import enter_demo
from test_recipient_suggestions_late import ANSWER, HELD_SEARCHES

NORAS = [{"display_name": f"Nora {name}", "email": f"nora.{name.lower()}@exemple.ch"}
         for name in ("Keller", "Favre", "Roth")]

# The real address book, with a count of the searches whose answer the page has not yet taken.
COUNTED_SEARCHES = REAL_INVOKE_JS + """
    window.__zxSearching = 0;
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      if (cmd !== 'mail_search_contacts') return real(cmd, args);
      window.__zxSearching += 1;
      return Promise.resolve(real(cmd, args)).finally(() => setTimeout(() => { window.__zxSearching -= 1; }, 0));
    };"""

# An address book that answers every search at once, with the three Noras: the answer to a letter typed
# just after a Tab is drawn in the moment the field left closes its own list.
INSTANT_SEARCHES = REAL_INVOKE_JS + """
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd !== 'mail_search_contacts' ? real(cmd, args)
      : Promise.resolve(%s);""" % json.dumps(NORAS)

# Timers fire in the order they are due: one set now for longer than the suggestions' delay and the blur's
# fires after those the last keys started, whatever the machine's speed.
AFTER_THE_KEYS_TIMERS = "setTimeout(arguments[0], 500);"

RECIPIENT_FIELDS = ("compose-to", "compose-cc", "compose-bcc")


class SuggestionKeys(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)
        for contact in NORAS:
            cls.app.driver.execute_async_script(
                "const done = arguments[1]; ZerbanixIPC.invoke('mail_save_contact', arguments[0]).then(done, done);",
                contact)

    def setUp(self):
        self.addCleanup(self.app.driver.execute_script, "delete window.__ZERBANIX_IPC_MOCK__")

    def open_composer(self, store=None, rows=()):
        app = self.app
        app.driver.execute_script("delete window.__ZERBANIX_IPC_MOCK__")
        if app.visible("#composer-backdrop"):
            app.find("#btn-compose-close").click()
        if store:
            app.driver.execute_script(store)
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.active_id() == "compose-to")
        for row in rows:
            app.find(f"#btn-toggle-{row}").click()

    def shown(self):
        """(name, address) of each suggestion on show."""
        app = self.app
        if not app.visible("#compose-autocomplete-list"):
            return []
        return [tuple(span.text for span in option.find_elements("css selector", "span")) for option in
                app.driver.find_elements("css selector", "#compose-autocomplete-list .autocomplete-option")]

    def expanded(self, field_id):
        return self.app.find(f"#{field_id}").get_attribute("aria-expanded") == "true"

    def wait_for_held_search(self, query):
        self.app.wait_for(lambda d: query in d.execute_script(
            "return window.__zxHeldSearches.map((s) => s.query)"))

    def test_escape_just_after_a_key_closes_only_the_suggestions(self):
        app = self.app
        cases = [("real", 0), ("real", 0.05), ("real", 0.1),
                 ("held", 0), ("held", 0.05), ("held", 0.1), ("held", "once the search has gone")]
        for store, escape_after in cases:
            with self.subTest(store=store, escape_after=escape_after):
                self.open_composer(COUNTED_SEARCHES if store == "real" else HELD_SEARCHES)
                to = app.find("#compose-to")
                to.send_keys("no")
                if store == "held":
                    self.wait_for_held_search("no")
                    app.driver.execute_async_script(ANSWER, "no", NORAS)
                app.wait_for(lambda d: self.shown())
                keys = ActionChains(app.driver).send_keys("r")
                if escape_after == "once the search has gone":
                    keys.perform()
                    self.wait_for_held_search("nor")
                    keys = ActionChains(app.driver)
                elif escape_after:
                    keys.pause(escape_after)
                keys.send_keys(Keys.ESCAPE).perform()

                app.wait_for(lambda d: to.get_attribute("value") == "nor")
                app.driver.execute_async_script(AFTER_THE_KEYS_TIMERS)
                if store == "real":
                    app.wait_for(lambda d: d.execute_script("return window.__zxSearching") == 0)
                else:
                    app.driver.execute_async_script(ANSWER, None, NORAS)
                self.assertTrue(app.visible("#composer-backdrop"))
                self.assertEqual(self.shown(), [])
                self.assertFalse(self.expanded("compose-to"))
                self.assertEqual(app.active_id(), "compose-to")

                to.send_keys(Keys.ESCAPE)
                app.wait_for(lambda d: not app.visible("#composer-backdrop"))

    def test_escape_with_no_list_seen_closes_the_composer_while_a_search_runs(self):
        app = self.app
        # (what is typed first, each with the contacts its search answers; the key typed then; when Escape
        # comes after it). The last two saw a list, which the answer that found no one took away.
        cases = [((), "n", 0), ((), "n", "once the search has gone"),
                 ((("no", NORAS), ("z", [])), "z", 0), ((("no", NORAS), ("z", [])), "z", "once the search has gone")]
        for answered, key, escape_after in cases:
            with self.subTest(answered=[typed for typed, _ in answered], escape_after=escape_after):
                self.open_composer(HELD_SEARCHES)
                to = app.find("#compose-to")
                for typed, contacts in answered:
                    to.send_keys(typed)
                    query = to.get_attribute("value")
                    self.wait_for_held_search(query)
                    app.driver.execute_async_script(ANSWER, query, contacts)
                    app.wait_for(lambda d: len(self.shown()) == len(contacts))
                keys = ActionChains(app.driver).send_keys(key)
                if escape_after:
                    keys.perform()
                    self.wait_for_held_search(to.get_attribute("value"))
                    keys = ActionChains(app.driver)
                keys.send_keys(Keys.ESCAPE).perform()

                app.wait_for(lambda d: not app.visible("#composer-backdrop"))
                app.driver.execute_async_script(AFTER_THE_KEYS_TIMERS)
                app.driver.execute_async_script(ANSWER, None, NORAS)
                self.assertEqual(self.shown(), [])

    def test_a_letter_typed_at_once_after_tab_keeps_its_suggestions(self):
        app = self.app
        cases = itertools.product(("real", "instant"), (("compose-to", "compose-cc"), ("compose-cc", "compose-bcc")))
        for store, (left, entered) in cases:
            with self.subTest(store=store, left=left, entered=entered):
                self.open_composer(INSTANT_SEARCHES if store == "instant" else None, rows=("cc", "bcc"))
                app.find(f"#{left}").click()
                app.find(f"#{left}").send_keys("no")
                app.wait_for(lambda d: self.shown() and self.expanded(left))
                ActionChains(app.driver).send_keys(Keys.TAB + "n").perform()
                app.wait_for(lambda d: self.shown() and self.expanded(entered))
                app.driver.execute_async_script(AFTER_THE_KEYS_TIMERS)
                self.assertTrue(self.shown())
                self.assertTrue(self.expanded(entered))
                self.assertFalse(self.expanded(left))
                self.assertEqual(app.active_id(), entered)
                self.assertEqual(app.find(f"#{entered}").get_attribute("value"), "n")

    def test_keys_pressed_at_once_in_the_field_entered_choose_nothing_from_the_field_left(self):
        app = self.app
        # (how "À" is left and for which field: Tab to "Cc", or a click into "Cci", which the three rows of
        # the list under "À" leave uncovered; the keys pressed at once there; whether the list for "À" was
        # drawn before or its search answers only after the keys)
        ways = (("tab", "compose-cc"), ("click", "compose-bcc"))
        cases = itertools.product(ways, ((Keys.ENTER,), (Keys.DOWN, Keys.ENTER)), ("drawn", "late"))
        for (leave, entered_id), keys, answer in cases:
            with self.subTest(leave=leave, keys=keys, answer=answer):
                self.open_composer(HELD_SEARCHES, rows=("cc", "bcc"))
                to, entered = app.find("#compose-to"), app.find(f"#{entered_id}")
                to.send_keys("nora")
                self.wait_for_held_search("nora")
                if answer == "drawn":
                    app.driver.execute_async_script(ANSWER, "nora", NORAS)
                    app.wait_for(lambda d: self.shown() and self.expanded("compose-to"))
                chain = ActionChains(app.driver)
                chain = chain.send_keys(Keys.TAB) if leave == "tab" else chain.click(entered)
                chain.send_keys(*keys).perform()
                app.driver.execute_async_script(ANSWER, None, NORAS)
                app.driver.execute_async_script(AFTER_THE_KEYS_TIMERS)
                self.assertEqual([app.find(f"#{field}").get_attribute("value") for field in RECIPIENT_FIELDS],
                                 ["nora", "", ""])
                self.assertEqual(app.active_id(), entered_id)
                self.assertEqual(self.shown(), [])
                self.assertFalse(self.expanded("compose-to"))

                # The field entered has its own list, and Return takes from it.
                entered.send_keys("nora")
                self.wait_for_held_search("nora")
                app.driver.execute_async_script(ANSWER, "nora", NORAS)
                app.wait_for(lambda d: self.shown() and self.expanded(entered_id))
                name, address = self.shown()[0]
                entered.send_keys(Keys.ENTER)
                app.wait_for(lambda d: entered.get_attribute("value") == f"{name} <{address}>, ")
                self.assertEqual(to.get_attribute("value"), "nora")
                self.assertEqual(app.active_id(), entered_id)

    def test_a_suggestion_is_chosen_with_return_the_arrows_or_the_mouse_in_each_field(self):
        app = self.app
        # (keys pressed, or the mouse on the second row; the row chosen, -1 the last)
        ways = [([Keys.ENTER], 0), ([Keys.DOWN, Keys.ENTER], 1), ([Keys.UP, Keys.ENTER], -1),
                ([Keys.DOWN, Keys.DOWN, Keys.UP, Keys.ENTER], 1), ("mouse", 1)]
        for field_id, (way, row) in itertools.product(RECIPIENT_FIELDS, ways):
            with self.subTest(field=field_id, way=way):
                self.open_composer(rows=("cc", "bcc"))
                field = app.find(f"#{field_id}")
                field.click()
                field.send_keys("nora")
                app.wait_for(lambda d: len(self.shown()) == len(NORAS))
                name, address = self.shown()[row]
                if way == "mouse":
                    app.driver.find_elements("css selector", ".autocomplete-option")[row].click()
                else:
                    field.send_keys(*way)
                app.wait_for(lambda d: field.get_attribute("value") == f"{name} <{address}>, ")
                self.assertEqual(self.shown(), [])
                self.assertEqual(app.active_id(), field_id)
                self.assertTrue(app.visible("#composer-backdrop"))
                others = [other for other in RECIPIENT_FIELDS if other != field_id]
                self.assertEqual([app.find(f"#{other}").get_attribute("value") for other in others], ["", ""])

"""Recipient suggestions whose answers come late and out of order, as from a slow address book: only the
answer to what the focused field holds now is drawn, and Return or the mouse chooses only from it."""

from selenium.webdriver.common.keys import Keys

from harness import REAL_INVOKE_JS, AppTestCase
from test_page_shell import enter_demo

JONAS = {"display_name": "Jonas Keller 0", "email": "jonas.0@exemple.ch"}
MARC = {"display_name": "Marc Rochat", "email": "marc.rochat@exemple.ch"}
MATHILDE = {"display_name": "Mathilde 0", "email": "mathilde.0@exemple.ch"}

# A core that holds each contact search until the test lets it answer, with the contacts it is given for
# its query; every other command goes to the real core.
HELD_SEARCHES = REAL_INVOKE_JS + """
    window.__zxHeldSearches = [];
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd !== 'mail_search_contacts' ? real(cmd, args)
      : new Promise((resolve) => window.__zxHeldSearches.push({query: args.query, answer: resolve}));"""

# Answers the held searches for one query (all of them when none is named) and calls back once the page
# has taken the answers.
ANSWER = """
    const [query, contacts, done] = arguments;
    const held = window.__zxHeldSearches;
    for (const search of held.filter((s) => query === null || s.query === query)) {
      held.splice(held.indexOf(search), 1);
      search.answer(contacts);
    }
    setTimeout(done, 0);"""


def line(contact):
    return f"{contact['display_name']} <{contact['email']}>, "


class LateSuggestions(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)

    def setUp(self):
        app = self.app
        if app.visible("#composer-backdrop"):
            app.find("#btn-compose-close").click()
        app.driver.execute_script(HELD_SEARCHES)
        self.addCleanup(app.driver.execute_script, "delete window.__ZERBANIX_IPC_MOCK__")
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.active_id() == "compose-to")

    def wait_for_search(self, query):
        self.app.wait_for(lambda d: query in d.execute_script(
            "return window.__zxHeldSearches.map((s) => s.query)"))

    def answer(self, query, contacts):
        self.app.driver.execute_async_script(ANSWER, query, contacts)

    def shown(self):
        """The addresses in the suggestions on show."""
        app = self.app
        if not app.visible("#compose-autocomplete-list"):
            return []
        return [option.find_element("css selector", ".mini-badge").text for option in
                app.driver.find_elements("css selector", "#compose-autocomplete-list .autocomplete-option")]

    def start_afresh(self, *fields):
        self.answer(None, [])
        for field in fields:
            field.clear()

    def test_an_answer_for_an_older_segment_is_neither_drawn_nor_chosen(self):
        app = self.app
        to = app.find("#compose-to")
        with self.subTest("the answer for 'm' comes after the one for 'marc'"):
            to.send_keys("m")
            self.wait_for_search("m")
            to.send_keys("arc")
            self.wait_for_search("marc")
            self.answer("marc", [MARC])
            app.wait_for(lambda d: self.shown() == [MARC["email"]])
            self.answer(None, [JONAS])
            self.assertEqual(self.shown(), [MARC["email"]])
            to.send_keys(Keys.ENTER)
            self.assertEqual(to.get_attribute("value"), line(MARC))

        with self.subTest("the list for 'm' is on show when 'arc' is typed"):
            self.start_afresh(to)
            to.send_keys("m")
            self.wait_for_search("m")
            self.answer("m", [JONAS])
            app.wait_for(lambda d: self.shown() == [JONAS["email"]])
            to.send_keys("arc")
            self.assertEqual(self.shown(), [])
            to.send_keys(Keys.ENTER)
            self.assertEqual(to.get_attribute("value"), "marc")
            self.wait_for_search("marc")
            self.answer(None, [MARC])
            app.wait_for(lambda d: self.shown() == [MARC["email"]])
            app.find("#compose-autocomplete-list .autocomplete-option").click()
            self.assertEqual(to.get_attribute("value"), line(MARC))

    def test_an_answer_for_the_field_left_is_not_drawn_under_the_next(self):
        app = self.app
        app.find("#btn-toggle-cc").click()
        to, cc = app.find("#compose-to"), app.find("#compose-cc")
        answers = {"math": [MATHILDE], "jon": [JONAS]}
        for order in (["math", "jon"], ["jon", "math"]):
            with self.subTest(answered_in_order=order):
                self.start_afresh(to, cc)
                to.click()
                to.send_keys("math")
                self.wait_for_search("math")
                cc.click()
                cc.send_keys("jon")
                self.wait_for_search("jon")
                for query in order:
                    self.answer(query, answers[query])
                    self.assertNotIn(MATHILDE["email"], self.shown())
                app.wait_for(lambda d: self.shown() == [JONAS["email"]])
                self.assertEqual(cc.get_attribute("aria-expanded"), "true")
                self.assertEqual(to.get_attribute("aria-expanded"), "false")
                cc.send_keys(Keys.ENTER)
                self.assertEqual(cc.get_attribute("value"), line(JONAS))
                self.assertEqual(to.get_attribute("value"), "math")

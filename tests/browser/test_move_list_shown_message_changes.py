"""The reader's "Déplacer vers..." list in the inbox of all accounts of the demo data, opened on a message of
the studio while the message shown becomes one of the accounting (the page's "j" just before the list is
opened, or a pick followed at once by Space), the next message's answer held back until the list is open,
as on a busy machine. The open list closes as that message is shown, so that no pick files it into a
folder of the studio. The keys that reach the closed list in the instant it closes pick nothing: typed
while the page is busy closing it, they all come at once when it is free, and the list opened again by the
last of them offers the shown message's own folders and files it where the user picks. Keys typed on the
closed list a moment later act on it as on any list: the last folder the accounting offers, picked by End,
takes the message."""

import threading
import time
import unittest

from harness import REAL_INVOKE_JS, AppTestCase
from test_composer import TOLD_FROM_HERE, told
from test_move_list_folder_news import open_lists, open_the_move_list
from test_reader import display_keyboard, move_choices
from test_sidebar_and_list import ACCOUNTING, INVOICE, PERMIT, PLANS, STUDIO, ListPage, click, enter_demo

# A folder of the studio alone, the last row of its move list.
STUDIO_ONLY = "Chantiers 2026"

# A core that holds back each message's detail while told to, and hands the held ones over when let go.
HELD_DETAILS = REAL_INVOKE_JS + """
    window.__zxHeld = [];
    window.__zxHoldDetails = false;
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd !== 'mail_get_message_detail' || !window.__zxHoldDetails
      ? real(cmd, args)
      : new Promise((resolve) => window.__zxHeld.push(() => resolve(real(cmd, args))));
    window.__zxLetGo = () => {
      window.__zxHoldDetails = false;
      window.__zxHeld.splice(0).forEach((go) => go());
    };"""

# The page busy for `arguments[0]` ms as the list gets its focus back once closed, as a loaded machine keeps
# it: the keys typed meanwhile wait, and all reach the list once it is free, when the page notes the time
# on the wall clock.
BUSY_AS_THE_LIST_CLOSES = """
    const busy = arguments[0];
    window.__zxFreeAt = null;
    document.querySelector('#select-move-folder').addEventListener('focus', () => {
      const until = performance.now() + busy;
      while (performance.now() < until) {}
      window.__zxFreeAt = Date.now();
    }, {capture: true, once: true});"""
BUSY_MS = 5000

# How long the user waits, once the list closed, before typing on it: past the instant it closed.
A_MOMENT_LATER_MS = 2000


class MoveListWhenTheShownMessageChangesAccount(AppTestCase):
    def shown(self):
        return self.app.find("#reader-subject").get_attribute("textContent")

    def fresh_demo(self):
        """The demo data seeded again, on the inbox of all accounts showing the studio's newest message:
        each case really moves messages in the store."""
        app = self.app
        if app.find("body").get_attribute("data-mode") == "demo":
            app.find("#btn-exit-demo").click()
            app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")
        enter_demo(app)
        click(app, app.find("#nav-unified"))
        ListPage(app).wait_for_subjects([PLANS, INVOICE, PERMIT])
        app.wait_for(lambda d: self.shown() == PLANS and STUDIO_ONLY in move_choices(app))
        app.driver.execute_script(HELD_DETAILS + TOLD_FROM_HERE)

    def hold_details(self):
        self.app.driver.execute_script("window.__zxHoldDetails = true")

    def by_the_next_message_key(self, keyboard):
        """"j" from the sidebar, then the move list opened while the next message is on its way."""
        self.hold_details()
        keyboard.key("j")
        return open_the_move_list(self.app)[0]

    def by_a_pick_then_space(self, keyboard):
        """The studio's message filed into its last folder from the open list, then Space at once: the
        list opens again while the next message is on its way."""
        app = self.app
        popup, _ = open_the_move_list(app)
        self.hold_details()
        keyboard.key("End")
        keyboard.key("Return")
        app.wait_for(lambda d: popup not in open_lists())
        return open_the_move_list(app)[0]

    def filed_in(self, email, folder):
        page = ListPage(self.app)
        page.unfold(email)
        click(self.app, page.folder_button(email, folder))
        self.app.wait_for(lambda d: self.app.find("#list-title").get_attribute("textContent") == folder)
        return page.subjects()

    def in_the_instant(self, keyboard, popup, moves):
        """The page busy as it closes the list: End and Return typed meanwhile. End picks nothing; Return
        opens the list again, on the accounting's folders, where the user picks "Archives"."""
        app = self.app
        app.driver.execute_script(BUSY_AS_THE_LIST_CLOSES, BUSY_MS)
        # The driver's call answers once the page is free: it is made aside, the keys typed meanwhile.
        letting_go = threading.Thread(target=lambda: app.driver.execute_script("window.__zxLetGo()"))
        letting_go.start()
        app.wait_for(lambda d: popup not in open_lists(), poll=0.05,
                     reason="the list stayed open on the studio's folders over the accounting's message")
        typed_at = time.time()
        keyboard.key("End")
        keyboard.key("Return")
        letting_go.join()
        app.wait_for(lambda d: d.execute_script("return window.__zxFreeAt") is not None)
        free_at = app.driver.execute_script("return window.__zxFreeAt")
        self.assertLess(typed_at * 1000, free_at, "the keys were typed once the page was free again")
        self.assertEqual(self.shown(), INVOICE)
        app.wait_for(lambda d: open_lists(), reason=lambda: f"no list opened by Return; told: {told(app)}")
        self.assertEqual(app.active_id(), "select-move-folder")
        self.assertEqual(told(app).count("Message déplacé."), moves - 1, "a key of the instant filed the message")
        choices = move_choices(app)
        self.assertNotIn(STUDIO_ONLY, choices)
        for _ in range(choices.index("Archives")):
            keyboard.key("Down")
        keyboard.key("Return")
        return "Archives"

    def a_moment_later(self, keyboard, popup, moves):
        """The list closes; 2 s later End, typed on the closed list, picks its last folder."""
        app = self.app
        app.driver.execute_script("window.__zxLetGo()")
        app.wait_for(lambda d: self.shown() == INVOICE)
        app.wait_for(lambda d: popup not in open_lists(),
                     reason="the list stayed open on the studio's folders over the accounting's message")
        self.assertEqual(app.active_id(), "select-move-folder")
        closed_by = app.driver.execute_script("return performance.now()")
        app.wait_for(lambda d: d.execute_script("return performance.now()") > closed_by + A_MOMENT_LATER_MS,
                     poll=0.1)
        choices = move_choices(app)
        self.assertNotIn(STUDIO_ONLY, choices)
        self.assertEqual(told(app).count("Message déplacé."), moves - 1)
        keyboard.key("End")
        return choices[-1]

    def test_the_open_list_closes_as_a_message_of_the_other_account_is_shown(self):
        app = self.app
        # (how the list comes to be open on the studio's message, the moves made in all, what the inbox
        # keeps, what the studio's own folder holds)
        opened = [(self.by_the_next_message_key, 1, [PLANS, PERMIT], []),
                  (self.by_a_pick_then_space, 2, [PERMIT], [PLANS])]
        for opens, moves, inbox, studio_only in opened:
            for keys in (self.in_the_instant, self.a_moment_later):
                with self.subTest(opens=opens.__name__, keys=keys.__name__):
                    self.fresh_demo()
                    keyboard = display_keyboard()
                    popup = opens(keyboard)
                    self.assertEqual(self.shown(), PLANS)
                    self.assertIn(STUDIO_ONLY, move_choices(app))
                    app.wait_for(lambda d: d.execute_script("return window.__zxHeld.length") > 0)

                    folder = keys(keyboard, popup, moves)
                    app.wait_for(lambda d: told(app).count("Message déplacé.") == moves,
                                 reason=lambda: f"the pick not taken; told: {told(app)}")

                    ListPage(app).wait_for_subjects(inbox)
                    self.assertEqual(self.filed_in(ACCOUNTING, folder), [INVOICE])
                    self.assertEqual(self.filed_in(STUDIO, STUDIO_ONLY), studio_only)
                    self.assertEqual([text for text in told(app) if text.startswith("Erreur")], [])


if __name__ == "__main__":
    unittest.main()

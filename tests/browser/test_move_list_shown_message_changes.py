"""The reader's "Déplacer vers..." list in the inbox of all accounts of the demo data, opened on a message of
the studio while the message shown becomes one of the accounting (the page's "j" just before the list is
opened, or a pick followed at once by Space), the next message's answer held back until the list is open,
as on a busy machine. The open list closes as that message is shown, so that no pick files it into a
folder of the studio; the keys typed for the open list meanwhile pick nothing in the closed one, and the
list opened again offers the shown message's own folders and files it where the user picks."""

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

    def test_the_open_list_closes_as_a_message_of_the_other_account_is_shown(self):
        app = self.app
        # (how the list comes to be open on the studio's message, the moves made in all, what the inbox
        # keeps, what the studio's own folder holds)
        cases = [(self.by_the_next_message_key, 1, [PLANS, PERMIT], []),
                 (self.by_a_pick_then_space, 2, [PERMIT], [PLANS])]
        for opens, moves, inbox, studio_only in cases:
            with self.subTest(opens.__name__):
                self.fresh_demo()
                keyboard = display_keyboard()
                popup = opens(keyboard)
                self.assertEqual(self.shown(), PLANS)
                self.assertIn(STUDIO_ONLY, move_choices(app))

                app.wait_for(lambda d: d.execute_script("return window.__zxHeld.length") > 0)
                app.driver.execute_script("window.__zxLetGo()")
                app.wait_for(lambda d: self.shown() == INVOICE)
                app.wait_for(lambda d: popup not in open_lists(),
                             reason="the list stayed open on the studio's folders over the accounting's message")
                self.assertEqual(app.active_id(), "select-move-folder")

                # The pick the user was making in the open list reaches the closed one: its last row
                # then would be the accounting's last folder, and Return opens the list again.
                keyboard.key("End")
                keyboard.key("Return")
                app.wait_for(lambda d: open_lists(), reason=lambda: f"no list opened by Return; told: {told(app)}")
                self.assertEqual(told(app).count("Message déplacé."), moves - 1, "a key filed the message")
                choices = move_choices(app)
                self.assertNotIn(STUDIO_ONLY, choices)
                for _ in range(choices.index("Archives")):
                    keyboard.key("Down")
                keyboard.key("Return")
                app.wait_for(lambda d: told(app).count("Message déplacé.") == moves,
                             reason=lambda: f"the pick not taken; told: {told(app)}")

                ListPage(app).wait_for_subjects(inbox)
                self.assertEqual(self.filed_in(ACCOUNTING, "Archives"), [INVOICE])
                self.assertEqual(self.filed_in(STUDIO, STUDIO_ONLY), studio_only)
                self.assertEqual([text for text in told(app) if text.startswith("Erreur")], [])


if __name__ == "__main__":
    unittest.main()

"""What the window does to its page, in the real program with the display's keys: "Accueil" and "Recharger la
page" keep what the composer holds as a draft before the page goes, as the end of a window does (a refusal
keeps the page, asking again goes on), and a page started while the core is in demo mode (a second window,
a reload) shows it is."""

import time
import unittest

from harness import DEADLINE_SECONDS, App, one_unreachable_account
from test_composer import draft_texts, drafts
from test_composer_at_the_end import BODY_LINES, TITLE, type_slowly, wait_until, write_without_a_pause
from test_composer_refused_at_the_end import REFUSING_CORE
from test_page_shell import enter_demo, toast_text
from test_reader import display_keyboard, open_message, text, window_ids_titled

WRITTEN = "\n".join(BODY_LINES)
# Set on the page the test sees, with a name of its own; a page loaded again has none, and one the history
# brings back has an older one.
MARK_PAGE = "window.__zxSamePage = arguments[0];"


def accueil(keyboard):
    keyboard.key("h", "Control_L", "Shift_L")


def reload_page(keyboard):
    """Affichage > "Recharger la page": the menu bar, its second menu, then its third item."""
    keyboard.key("F10")
    time.sleep(0.3)
    keyboard.key("Right")
    for _ in range(3):
        time.sleep(0.1)
        keyboard.key("Down")
    keyboard.key("Return")


def history_item(keyboard, n):
    """Affichage > "Page précédente" (1) or "Page suivante" (2)."""
    keyboard.key("F10")
    time.sleep(0.3)
    keyboard.key("Right")
    for _ in range(n):
        time.sleep(0.1)
        keyboard.key("Down")
    keyboard.key("Return")


def shown(app):
    """The reader's subject and the text of the body its frame shows."""
    app.driver.switch_to.frame(app.find("#email-frame"))
    try:
        body = app.driver.find_element("css selector", "body").text
    finally:
        app.driver.switch_to.default_content()
    return text(app, "#reader-subject"), body


def same_page(app, mark):
    return app.driver.execute_script("return window.__zxSamePage === arguments[0]", mark)


def wait_for_a_new_page(app, mark, mode="workspace", timeout=DEADLINE_SECONDS):
    app.wait_for(lambda d: not same_page(app, mark) and app.find("body").get_attribute("data-mode") == mode,
                 timeout, reason=lambda: f"no new page in {mode}: the same page {same_page(app, mark)}, in "
                                         f"{app.find('body').get_attribute('data-mode')}")


class CompositionKeptBeforeThePageGoes(unittest.TestCase):
    def test_each_way_of_loading_the_page_again_keeps_the_composition(self):
        def write(app, keyboard, subject):
            write_without_a_pause(app, keyboard, subject)
            return WRITTEN

        def write_after_an_automatic_save(app, keyboard, subject):
            write_without_a_pause(app, keyboard, subject)
            app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré"))
            type_slowly(keyboard, " et la suite")
            return WRITTEN + " et la suite"

        def open_only(app, keyboard, subject):
            keyboard.type("c")
            app.wait_for(lambda d: app.visible("#composer-backdrop"))

        def nothing_open(app, keyboard, subject):
            pass

        # (the subject, what is done, how the page goes)
        cases = [("Accueil", write, accueil), ("Recharge", write, reload_page),
                 ("Accueil apres sauvegarde", write_after_an_automatic_save, accueil),
                 ("Intact", open_only, reload_page), ("Rien", nothing_open, accueil),
                 ("Rien non plus", nothing_open, reload_page)]
        with App(prepare=one_unreachable_account) as app:
            for subject, do, leave in cases:
                with self.subTest(subject=subject, leave=leave.__name__):
                    before = len(drafts(app))
                    app.driver.execute_script(MARK_PAGE, subject)
                    keyboard = display_keyboard()
                    text = do(app, keyboard, subject)
                    asked_at = time.monotonic()
                    leave(keyboard)
                    wait_for_a_new_page(app, subject)
                    if text is None:
                        self.assertEqual(len(drafts(app)), before)
                        if do is nothing_open:
                            # A page that holds nothing is not asked: it goes at once, as it always did.
                            self.assertLess(time.monotonic() - asked_at, 3.0)
                        continue
                    self.assertEqual(draft_texts(app, subject), [text])
                    self.assertEqual(len(drafts(app)), before + 1)

    def test_a_refused_save_keeps_the_page_and_asking_again_goes_on(self):
        with App(prepare=one_unreachable_account) as app:
            for leave in (accueil, reload_page):
                with self.subTest(leave=leave.__name__):
                    app.driver.execute_script(MARK_PAGE + REFUSING_CORE, leave.__name__)
                    keyboard = display_keyboard()
                    write_without_a_pause(app, keyboard, "Refus " + leave.__name__)
                    leave(keyboard)
                    app.wait_for(lambda d: toast_text(app) == "Erreur brouillon : Disque plein")
                    time.sleep(1.0)
                    self.assertTrue(same_page(app, leave.__name__))
                    self.assertTrue(app.visible("#composer-backdrop"))
                    leave(keyboard)
                    wait_for_a_new_page(app, leave.__name__)
                    self.assertEqual(len(drafts(app)), 0)


class HistoryItems(unittest.TestCase):
    def test_messages_shown_add_nothing_to_the_history(self):
        """Two messages shown, "Accueil", two more: the history holds nothing of the reader's, so each item
        does nothing, and the reader's header and body stay the same message's."""
        with App() as app:
            enter_demo(app)

            def show(message_id):
                # After "Accueil" the page draws its list again: on a busy machine its rows come a little later.
                css = f'#message-list .message-row[data-id="{message_id}"] .message-subject'
                find = "return document.querySelector(arguments[0])"
                app.wait_for(lambda d: d.execute_script(find, css) is not None)
                subject = app.driver.execute_script(find + ".textContent.trim()", css)
                open_message(app, message_id, subject)
                app.wait_for(lambda d: shown(app)[1] != "")
                seen[subject] = shown(app)[1]

            seen = {}
            rows = app.driver.execute_script(
                "return [...document.querySelectorAll('#message-list .message-row')].map(r => r.dataset.id)")
            show(rows[0])
            show(rows[1])
            keyboard = display_keyboard()
            app.driver.execute_script(MARK_PAGE, "premiere")
            accueil(keyboard)
            wait_for_a_new_page(app, "premiere", "demo")
            show(rows[2])
            show(rows[-1])
            # "Accueil" loads the same address again, which the history does not count: it holds one page.
            self.assertEqual(app.driver.execute_script("return history.length"), 1)
            for n, item in enumerate([1, 1, 2, 2]):
                with self.subTest(step=n, item=item):
                    mark = f"etape {n}"
                    app.driver.execute_script(MARK_PAGE, mark)
                    history_item(keyboard, item)
                    time.sleep(1.5)
                    self.assertTrue(same_page(app, mark))
                    subject, body = shown(app)
                    self.assertEqual(body, seen[subject])


class DemoModeInEveryPage(unittest.TestCase):
    def test_a_second_window_and_a_reload_show_demo_mode_and_leave_it(self):
        with App() as app:
            enter_demo(app)
            first, [first_window] = app.driver.current_window_handle, window_ids_titled(TITLE)
            keyboard = display_keyboard()
            keyboard.key("n", "Control_L")
            self.assertTrue(wait_until(lambda: len(window_ids_titled(TITLE)) == 2, 10))
            app.wait_for(lambda d: len(d.window_handles) == 2)
            app.driver.switch_to.window(next(h for h in app.driver.window_handles if h != first))
            app.wait_for(lambda d: app.find("body").get_attribute("data-mode") != "loading")
            self.assertEqual(app.find("body").get_attribute("data-mode"), "demo")
            self.assertTrue(app.visible("#demo-banner"))

            app.driver.switch_to.window(first)
            app.driver.execute_script(MARK_PAGE, "demo")
            keyboard.focus(first_window)
            reload_page(keyboard)
            wait_for_a_new_page(app, "demo", "demo")
            self.assertTrue(app.visible("#demo-banner"))

            app.driver.switch_to.window(next(h for h in app.driver.window_handles if h != first))
            app.find("#btn-exit-demo").click()
            app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")
            # The first window, left open, follows: no made-up account stays shown as real.
            app.driver.switch_to.window(first)
            app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "onboarding")
            self.assertFalse(app.visible("#demo-banner"))


if __name__ == "__main__":
    unittest.main()

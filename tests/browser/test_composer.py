"""The composer in the real program: writing and queueing a message, the undo toast that gives the draft
back, the automatic draft save, replies that quote the original as text, recipient suggestions and the
mailto: hand-off."""

import itertools
import os
import subprocess
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from harness import BUILD_DIR, DEADLINE_SECONDS, REAL_INVOKE_JS, AppTestCase
from page_parts import load_parts
from test_page_shell import enter_demo, open_mailto
from test_reader import display_keyboard, typed_text, window_ids_titled

# Longer than anything takes on a loaded machine, short of a hang.
HANG_SECONDS = 120

# The reader's reply buttons belong to the reader; until they call it, a copy of the composer's own parts,
# loaded beside the page's, builds the compose request and fills the same drawer.
REPLY_PARTS = ["10-state.js", "12-page-helpers.js", "14-safe-html.js", "20-shell-services.js",
               "22-modal-focus.js", "70-composer.js", "71-recipient-suggestions.js", "72-replies.js"]


def invoke(app, cmd, args=None):
    return app.driver.execute_async_script(
        "const done = arguments[2]; ZerbanixIPC.invoke(arguments[0], arguments[1]).then(done, done);",
        cmd, args or {})


# A core that holds each send until the test lets it go, notes the subjects of the drafts it is asked to
# save, and refuses them while told to.
SLOW_CORE = REAL_INVOKE_JS + """
    window.__zxSaves = [];
    window.__zxRefuseSaves = false;
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      if (cmd === 'mail_save_draft') {
        window.__zxSaves.push(args.subject);
        if (window.__zxRefuseSaves) return Promise.reject({message: 'Disque plein'});
      }
      if (cmd === 'mail_queue_send') {
        return new Promise((resolve) => {
          window.__zxReleaseSend = () => resolve(real(cmd, args));
        });
      }
      return real(cmd, args);
    };"""


# A core that answers each draft save after 800 ms, as on a busy disk.
SLOW_SAVES = REAL_INVOKE_JS + """
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd !== 'mail_save_draft' ? real(cmd, args)
      : new Promise((resolve) => setTimeout(resolve, 800)).then(() => real(cmd, args));"""


# From here on, every text the status toast is given: a toast goes 3.6 s after it came, which a loaded
# machine's driver can take to look once, and a text given in the same moment as another is never shown.
TOLD_FROM_HERE = """
    if (!window.__zxTold) {
      window.__zxTold = [];
      new MutationObserver((changes) => changes.forEach((change) =>
        change.addedNodes.forEach((node) => window.__zxTold.push(node.textContent))))
        .observe(document.getElementById('status-toast'), {childList: true});
    }
    window.__zxTold.length = 0;"""


def told(app):
    return app.driver.execute_script("return window.__zxTold || []")


def wait_until_told(app, text):
    app.wait_for(lambda d: text in told(app))


def outbox_subjects(app):
    return [item.get("subject") for item in invoke(app, "mail_list_outbox")]


def drafts(app):
    answer = invoke(app, "mail_list_messages", {"view": "drafts", "account_id": None, "folder_id": None,
                                                "filter": "all", "limit": 200, "offset": 0})
    return answer.get("items", answer.get("messages", [])) if isinstance(answer, dict) else answer


def draft_subjects(app):
    return [row.get("subject") for row in drafts(app)]


def draft_texts(app, subject):
    return [invoke(app, "mail_get_message_detail", {"message_id": row["id"]}).get("body_text", "")
            for row in drafts(app) if row.get("subject") == subject]


class Composer(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)

    def setUp(self):
        if self.app.visible("#composer-backdrop"):
            self.app.find("#btn-compose-close").click()
        self.app.driver.execute_script(TOLD_FROM_HERE)

    def open_new(self):
        # A bare mailto: link opens an empty composer, as the sidebar's "Nouveau message" does.
        open_mailto(self.app, "mailto:")
        self.app.wait_for(lambda d: self.app.visible("#composer-backdrop"))
        self.app.wait_for(lambda d: self.app.active_id() == "compose-to")

    def reply(self, mode, detail):
        app = self.app
        load_parts(app.driver, "zxReplies", REPLY_PARTS, ["state", "replyAction"])
        app.driver.execute_script("""
            const parts = window.zxReplies;
            parts.state.accounts = [{id: 'a1', email: 'moi@exemple.ch', display_name: 'Moi'}];
            parts.state.selectedDetail = Object.assign({id: 'm1', account_id: 'a1', received_at: 1780000000,
                                                        is_outbox: false}, arguments[1]);
            parts.replyAction(arguments[0]);""", mode, detail)
        app.wait_for(lambda d: app.visible("#composer-backdrop"))

    def type_into(self, css, text):
        field = self.app.find(css)
        field.click()
        field.send_keys(text)

    def open_with_the_button(self):
        self.app.find("#btn-compose").click()
        self.app.wait_for(lambda d: self.app.visible("#composer-backdrop"))
        self.app.wait_for(lambda d: self.app.active_id() == "compose-to")

    def write(self, to, subject, body, open_composer=None):
        (open_composer or self.open_new)()
        self.type_into("#compose-to", to)
        self.type_into("#compose-subject", subject)
        editor = self.app.find("#compose-editor")
        editor.click()
        editor.send_keys(Keys.CONTROL + Keys.HOME)
        editor.send_keys(body)

    def type_on_the_display(self, keyboard, css, text):
        """Clicks the field and types at its start with the display's keys."""
        app = self.app
        app.find(css).click()
        keyboard.key("Home", "Control_L")
        keyboard.type(text)
        # The driver's next click would overtake the keys still on their way.
        app.wait_for(lambda d: text in typed_text(app, css))

    def resume_draft(self, subject):
        app = self.app
        draft = next(row["id"] for row in drafts(app) if row.get("subject") == subject)
        app.find("#nav-drafts").click()
        row = f'#message-list .message-row[data-id="{draft}"] .message-btn'
        app.wait_for(lambda d: d.find_elements("css selector", row))
        app.find(row).click()
        app.wait_for(lambda d: app.visible("#btn-resume-draft"))
        app.find("#btn-resume-draft").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop") and
                     app.find("#compose-signature").get_attribute("value") != "")

    def send_with_ctrl_enter(self, times):
        chain = ActionChains(self.app.driver)
        for _ in range(times):
            chain.key_down(Keys.CONTROL).send_keys(Keys.ENTER).key_up(Keys.CONTROL)
        chain.perform()

    def test_a_message_is_queued_once_even_with_a_second_ctrl_enter(self):
        app = self.app
        # Once the drawer has closed, the focus is back on the button that opened it.
        self.write("lea@exemple.ch", "Rapport trimestriel", "Bonjour Léa,\nvoici le rapport.",
                   self.open_with_the_button)
        self.send_with_ctrl_enter(2)
        app.wait_for(lambda d: not app.visible("#composer-backdrop"))
        app.wait_for(lambda d: app.visible("#undo-toast"))
        self.assertRegex(app.find("#undo-toast-text").text, r"^Envoi dans [1-5] s$")
        self.assertEqual(outbox_subjects(app).count("Rapport trimestriel"), 1)
        # The drawer is closed: a press presses nothing, and nothing more is queued. "/" comes after it
        # and takes the search field only where no composer has opened.
        self.send_with_ctrl_enter(1)
        ActionChains(app.driver).send_keys("/").perform()
        app.wait_for(lambda d: app.active_id() == "search-input" or app.visible("#composer-backdrop"))
        self.assertFalse(app.visible("#composer-backdrop"))
        self.assertEqual(outbox_subjects(app).count("Rapport trimestriel"), 1)

    def test_annuler_within_the_delay_gives_the_draft_back(self):
        app = self.app
        self.write("marc@exemple.ch", "Rendez-vous mardi", "On se voit à 10h ?")
        # The status toast of an earlier step sits over the drawer's corner until it goes.
        app.wait_for(lambda d: not app.visible("#status-toast"))
        app.find("#btn-compose-send").click()
        app.wait_for(lambda d: app.visible("#undo-toast"))
        app.find("#btn-undo-send").click()
        wait_until_told(app, "Envoi annulé. Brouillon restauré.")
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertFalse(app.visible("#undo-toast"))
        self.assertEqual(app.find("#composer-title").text, "Brouillon restauré")
        self.assertEqual(app.find("#compose-to").get_attribute("value"), "marc@exemple.ch")
        self.assertEqual(app.find("#compose-subject").get_attribute("value"), "Rendez-vous mardi")
        self.assertIn("On se voit à 10h ?", app.find("#compose-editor").text)
        self.assertNotIn("Rendez-vous mardi", outbox_subjects(app))

    def test_the_automatic_save_keeps_a_draft_after_closing(self):
        app = self.app
        self.write("anne@exemple.ch", "Brouillon automatique", "Texte en cours")
        app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré à "))
        app.find("#btn-compose-close").click()
        self.assertFalse(app.visible("#composer-backdrop"))
        self.assertIn("Brouillon automatique", draft_subjects(app))

    def test_closing_right_after_typing_keeps_everything_typed_in_one_draft(self):
        app = self.app
        keyboard = display_keyboard()
        # (the subject, whether an automatic save came before the last words, how the drawer is closed)
        cases = [("Fermeture rapide", False, lambda: keyboard.key("Escape")),
                 ("Fermeture apres sauvegarde", True, lambda: keyboard.key("Escape")),
                 ("Fermeture par le bouton", False, lambda: app.find("#btn-compose-close").click())]
        for subject, saved_before, close in cases:
            with self.subTest(subject=subject):
                self.open_new()
                self.type_on_the_display(keyboard, "#compose-to", "anne@exemple.ch")
                self.type_on_the_display(keyboard, "#compose-subject", subject)
                self.type_on_the_display(keyboard, "#compose-editor", "Premiers mots")
                if saved_before:
                    app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré"))
                    keyboard.type(" et derniers mots")
                    app.wait_for(lambda d: "derniers mots" in typed_text(app, "#compose-editor"))
                close()
                app.wait_for(lambda d: not app.visible("#composer-backdrop"))
                expected = "Premiers mots et derniers mots" if saved_before else "Premiers mots"
                app.wait_for(lambda d: len(draft_texts(app, subject)) == 1 and
                             expected in draft_texts(app, subject)[0])

    def test_keys_typed_as_a_new_composition_opens_go_to_it_and_the_one_before_is_saved_as_it_stood(self):
        app = self.app
        keyboard = display_keyboard()
        written = "Premiers mots et derniers mots"

        def send_one():
            self.write("lea@exemple.ch", "Envoi repris", "Texte repris")
            self.send_with_ctrl_enter(1)
            app.wait_for(lambda d: app.visible("#undo-toast") and not app.visible("#composer-backdrop"))

        def annuler_then_keys():
            app.find("#btn-undo-send").click()
            app.wait_for(lambda d: app.find("#composer-title").text == "Brouillon restauré")
            keyboard.type("Suite")
            app.wait_for(lambda d: "Suite" in typed_text(app, "#compose-editor"))
            return "", "Suite"

        def link_while_typing():
            # The keys go on while the second program hands the link over, however long that takes on a
            # loaded machine, and a few more once it is shown; the last one, ".", is found only there.
            letters = itertools.cycle("abcdefghijklmnopqrstuvwxyz0123456789")
            second = subprocess.Popen([os.path.join(BUILD_DIR, "zx-page-test-app"),
                                       "mailto:marc@exemple.ch?subject=Lien"], env=app.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                keys, after = "", 0
                deadline = time.monotonic() + HANG_SECONDS
                while after < 4 and time.monotonic() < deadline:
                    keys += next(letters)
                    keyboard.type(keys[-1])
                    time.sleep(0.03)
                    if app.find("#compose-subject").get_attribute("value") == "Lien":
                        after += 1
                keys += "."
                keyboard.type(keys[-1])
            finally:
                second.wait(timeout=DEADLINE_SECONDS)
            app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") == "Lien")
            app.wait_for(lambda d: "." in typed_text(app, "#compose-editor"))
            new_text = typed_text(app, "#compose-editor")
            # What the new message starts with was typed last; what came before it belongs to the old one.
            at = next(n for n in range(len(keys) + 1) if new_text.startswith(keys[n:]))
            self.assertLess(at, len(keys), new_text)
            return keys[:at], keys[at:]

        def palette_then_an_address():
            keyboard.key("k", "Control_L")
            app.wait_for(lambda d: app.active_id() == "zx-palette-input")
            keyboard.type("nouveau")
            chosen = ".zx-palette-option[aria-selected='true'] .zx-palette-option-label"
            app.wait_for(lambda d: app.find(chosen).get_attribute("textContent") == "Nouveau message")
            keyboard.key("Return")
            for char in "lea.rochat@exemple.ch":
                keyboard.type(char)
                time.sleep(0.03)
            # The address of the composition before ends the same way; the new one has no subject.
            app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") == "" and
                         typed_text(app, "#compose-to").endswith("ch"))
            self.assertEqual(typed_text(app, "#compose-to"), "lea.rochat@exemple.ch")
            return "", ""

        # (what comes first, how the new composition comes and what is typed, the heading and subject it shows)
        cases = [(send_one, annuler_then_keys, "Brouillon restauré", "Envoi repris"),
                 (None, link_while_typing, "Nouveau message", "Lien"),
                 (None, palette_then_an_address, "Nouveau message", "")]
        # The countdown of the message sent first lasts while the other one is written; the core takes its
        # time over each save.
        invoke(app, "mail_update_settings", {"patch": {"undo_send_secs": 30}})
        app.driver.refresh()
        app.wait_for(lambda d: d.find_elements("css selector", "#message-list .message-row"))
        app.driver.execute_script(SLOW_SAVES)
        try:
            for n, (before, open_other, title, subject_shown) in enumerate(cases):
                with self.subTest(title=title, subject=subject_shown):
                    if before:
                        before()
                    subject = f"Ecrit avant {n}"
                    self.open_new()
                    self.type_on_the_display(keyboard, "#compose-to", "anne@exemple.ch")
                    self.type_on_the_display(keyboard, "#compose-subject", subject)
                    self.type_on_the_display(keyboard, "#compose-editor", "Premiers mots")
                    app.wait_for(lambda d: app.find("#compose-draft-status").text.startswith("Brouillon enregistré"))
                    keyboard.type(" et derniers mots")
                    app.wait_for(lambda d: "derniers mots" in typed_text(app, "#compose-editor"))
                    old_tail, new_head = open_other()
                    app.wait_for(lambda d: app.find("#composer-title").text == title and
                                 app.find("#compose-subject").get_attribute("value") == subject_shown)
                    self.assertTrue(typed_text(app, "#compose-editor").startswith(new_head))
                    app.wait_for(lambda d: len(draft_texts(app, subject)) == 1 and
                                 draft_texts(app, subject)[0].split("\n")[0] == written + old_tail)
                    self.assertEqual(len(draft_texts(app, subject)), 1)
        finally:
            invoke(app, "mail_update_settings", {"patch": {"undo_send_secs": 5}})
            app.driver.refresh()
            app.wait_for(lambda d: d.find_elements("css selector", "#message-list .message-row"))

    def test_what_is_typed_beside_a_signature_is_never_taken_by_it(self):
        # The first account of the demonstration has a signature for new messages.
        app = self.app
        keyboard = display_keyboard()
        block = "#compose-editor [data-zx-signature]"

        def new_message_and_a_click_in_its_body():
            app.find("#btn-compose").click()
            app.wait_for(lambda d: d.find_elements("css selector", block))
            self.type_on_the_display(keyboard, "#compose-to", "lea@exemple.ch")
            self.type_on_the_display(keyboard, "#compose-subject", "Signature gardee")
            # the signature fills most of the body
            app.find("#compose-editor").click()

        def link_with_its_recipient():
            # The body has the focus at once; the signature comes after it.
            open_mailto(app, "mailto:lea@exemple.ch?subject=Lien%20signe")
            app.wait_for(lambda d: d.find_elements("css selector", block))

        # (how writing starts, the subject); the words go on the empty line above the signature
        for start, subject in [(new_message_and_a_click_in_its_body, "Signature gardee"),
                               (link_with_its_recipient, "Lien signe")]:
            with self.subTest(subject=subject):
                start()
                keyboard.type("Bonjour Lea")
                app.wait_for(lambda d: "Bonjour Lea" in typed_text(app, "#compose-editor"))
                self.assertTrue(typed_text(app, "#compose-editor").startswith("Bonjour Lea\n\nMeilleures"),
                                typed_text(app, "#compose-editor"))
                keyboard.key("Escape")
                app.wait_for(lambda d: draft_texts(app, subject))

        # The draft again, its signature put in again; words added at the end of the signature, which the
        # switch to no signature leaves in place.
        self.resume_draft("Signature gardee")
        self.assertIn("Bonjour Lea", typed_text(app, "#compose-editor"))
        app.find("#compose-editor").click()
        keyboard.key("End", "Control_L")
        keyboard.key("Return")
        keyboard.type("PS a bientot")
        app.wait_for(lambda d: "PS a bientot" in typed_text(app, "#compose-editor"))
        Select(app.find("#compose-signature")).select_by_visible_text("Sans signature")
        text = typed_text(app, "#compose-editor")
        self.assertTrue("Bonjour Lea" in text and "PS a bientot" in text, text)
        self.assertFalse(app.driver.find_elements("css selector", block))
        app.find("#btn-compose-close").click()
        app.wait_for(lambda d: len(draft_texts(app, "Signature gardee")) == 1 and
                     "PS a bientot" in draft_texts(app, "Signature gardee")[0])
        self.assertIn("Bonjour Lea", draft_texts(app, "Signature gardee")[0])

        # A signature written in is being edited: a click in it stays there.
        app.find("#btn-compose").click()
        app.wait_for(lambda d: d.find_elements("css selector", block))
        app.find("#compose-editor").click()
        keyboard.key("End", "Control_L")
        keyboard.type(" et Vaud")
        app.wait_for(lambda d: "et Vaud" in app.find(block).text)
        app.driver.find_elements("css selector", block + " p")[-1].click()
        keyboard.type(" ici")
        app.wait_for(lambda d: "ici" in typed_text(app, "#compose-editor"))
        self.assertIn("Suisse romande et Vaud ici", app.find(block).text)

    def test_a_draft_reopened_with_words_at_the_end_of_its_signature_keeps_one_signature(self):
        app = self.app
        keyboard = display_keyboard()
        signature = "Meilleures salutations,"
        app.find("#btn-compose").click()
        app.wait_for(lambda d: d.find_elements("css selector", "#compose-editor [data-zx-signature]"))
        self.type_on_the_display(keyboard, "#compose-to", "lea@exemple.ch")
        self.type_on_the_display(keyboard, "#compose-subject", "Signature reprise")
        app.find("#compose-editor").click()
        for n in range(4):
            if n:
                self.resume_draft("Signature reprise")
            keyboard.key("End", "Control_L")
            keyboard.type(f" Merci{n}")
            app.wait_for(lambda d: f"Merci{n}" in typed_text(app, "#compose-editor"))
            keyboard.key("Escape")
            app.wait_for(lambda d: len(draft_texts(app, "Signature reprise")) == 1 and
                         f"Merci{n}" in draft_texts(app, "Signature reprise")[0])
            text = draft_texts(app, "Signature reprise")[0]
            self.assertEqual(text.count(signature), 1, text)
            self.assertTrue(text.endswith("Suisse romande " + " ".join(f"Merci{i}" for i in range(n + 1))), text)
        # Choosing a signature in the list takes out its own lines and keeps the words written among them,
        # a line above its second one that holds that line's text too.
        self.resume_draft("Signature reprise")
        words = "Merci0 Merci1 Merci2 Merci3"
        mine = "Visitez Atelier Valmont Sarl\n"
        keyboard.key("End", "Control_L")
        keyboard.key("Up")
        keyboard.key("Home")
        keyboard.type(mine.strip())
        keyboard.key("Return")
        app.wait_for(lambda d: mine in typed_text(app, "#compose-editor"))
        for choice, count in [("Sans signature", 0), ("Signature Atelier Valmont", 1)]:
            Select(app.find("#compose-signature")).select_by_visible_text(choice)
            text = typed_text(app, "#compose-editor")
            self.assertEqual((text.count(signature), text.count(words), text.count(mine)), (count, 1, 1), text)

    def test_the_window_getting_the_focus_back_leaves_the_caret_where_it_was(self):
        app = self.app
        keyboard = display_keyboard()
        block = "#compose-editor [data-zx-signature]"
        app.find("#btn-compose").click()
        app.wait_for(lambda d: d.find_elements("css selector", block))
        app.find("#compose-editor").click()
        # From the empty line above the signature to the end of its first line.
        for key in ("Down", "Down", "End"):
            keyboard.key(key)
        window = window_ids_titled("Zerbanix Mail")[0]
        keyboard.focus(0)  # no window has the keyboard
        app.wait_for(lambda d: not d.execute_script("return document.hasFocus()"))
        keyboard.focus(window)
        app.wait_for(lambda d: d.execute_script("return document.hasFocus()"))
        keyboard.type("Z")
        app.wait_for(lambda d: "Z" in typed_text(app, "#compose-editor"))
        self.assertIn("Meilleures salutations,Z\n", typed_text(app, "#compose-editor"))

    def test_closing_during_a_slow_send_or_on_a_refused_save_loses_nothing(self):
        app = self.app
        app.driver.execute_script(SLOW_CORE)
        try:
            # Escape while the core is still taking the send, longer than the automatic save's delay: the
            # send alone takes the text, and no draft is left behind it.
            self.write("lea@exemple.ch", "Envoi sans brouillon", "Texte envoye")
            saves = app.driver.execute_script(TOLD_FROM_HERE + "return window.__zxSaves.length")
            app.find("#btn-compose-send").click()
            app.find("#compose-editor").send_keys(Keys.ESCAPE)
            app.wait_for(lambda d: not app.visible("#composer-backdrop"))
            time.sleep(3)
            app.driver.execute_script("window.__zxReleaseSend()")
            app.wait_for(lambda d: app.visible("#undo-toast"))
            self.assertNotIn("Brouillon enregistré.", told(app))
            self.assertEqual(app.driver.execute_script("return window.__zxSaves.length"), saves)
            self.assertNotIn("Envoi sans brouillon", draft_subjects(app))

            # A closing save the core refuses gives the drawer back with the text, and says why.
            app.driver.execute_script("window.__zxRefuseSaves = true")
            self.write("anne@exemple.ch", "Sauvegarde refusee", "Texte garde")
            app.find("#compose-editor").send_keys(Keys.ESCAPE)
            wait_until_told(app, "Erreur brouillon : Disque plein")
            app.wait_for(lambda d: app.visible("#composer-backdrop"))
            self.assertEqual(app.find("#compose-subject").get_attribute("value"), "Sauvegarde refusee")
            self.assertIn("Texte garde", typed_text(app, "#compose-editor"))
            # A link followed meanwhile takes the drawer; the save of that text is refused and says why, and
            # the text comes back once the link's message is closed.
            app.driver.execute_script(TOLD_FROM_HERE)
            open_mailto(app, "mailto:marc@exemple.ch?subject=Autre")
            app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") == "Autre")
            wait_until_told(app, "Erreur brouillon : Disque plein")
            self.assertNotIn("Texte garde", typed_text(app, "#compose-editor"))
            app.driver.execute_script("window.__zxRefuseSaves = false")
            app.find("#compose-editor").send_keys(Keys.ESCAPE)
            app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") == "Sauvegarde refusee")
            self.assertIn("Texte garde", typed_text(app, "#compose-editor"))
            app.find("#compose-editor").send_keys(Keys.ESCAPE)
            app.wait_for(lambda d: not app.visible("#composer-backdrop"))
            app.wait_for(lambda d: draft_subjects(app).count("Sauvegarde refusee") == 1)
        finally:
            app.driver.execute_script("delete window.__ZERBANIX_IPC_MOCK__")

    def test_the_highlighted_suggestion_stays_in_view(self):
        app = self.app
        for i in range(7):
            invoke(app, "mail_save_contact", {"email": f"mathilde.{i}@exemple.ch", "display_name": f"Mathilde {i}"})
        keyboard = display_keyboard()
        self.open_new()
        keyboard.type("ma")
        options = "#compose-autocomplete-list .autocomplete-option"
        app.wait_for(lambda d: len(d.find_elements("css selector", options)) == 6)
        # (the highlighted row's place in the list, its address, whether it is within the list's view)
        in_view = """
            const list = document.getElementById('compose-autocomplete-list');
            const rows = Array.from(list.querySelectorAll('.autocomplete-option'));
            const row = rows.find((option) => option.getAttribute('aria-selected') === 'true');
            const outer = list.getBoundingClientRect(), inner = row.getBoundingClientRect();
            return [rows.indexOf(row), row.lastChild.textContent,
                    inner.top >= outer.top && inner.bottom <= outer.bottom];"""
        subject_top = app.find("#compose-subject").rect["y"]
        for down in range(1, 6):
            keyboard.key("Down")
            # The key reaches the page a moment after it is pressed: the row it highlights is read.
            app.wait_for(lambda d: d.execute_script(in_view)[0] == down)
            _, highlighted, shown = app.driver.execute_script(in_view)
            self.assertTrue(shown, highlighted)
        keyboard.key("Return")
        app.wait_for(lambda d: "<" in app.find("#compose-to").get_attribute("value"))
        self.assertEqual(app.find("#compose-to").get_attribute("value").split("<")[1], highlighted + ">, ")
        self.assertEqual(app.find("#compose-subject").rect["y"], subject_top)

    def test_sending_without_a_to_recipient_is_refused_and_the_text_stays(self):
        app = self.app
        self.open_new()
        app.find("#btn-toggle-cc").click()
        self.type_into("#compose-cc", "copie@exemple.ch")
        self.type_into("#compose-subject", "Sans destinataire")
        app.find("#btn-compose-send").click()
        wait_until_told(app, "Indiquez au moins un destinataire avant l'envoi.")
        self.assertTrue(app.visible("#composer-backdrop"))
        self.assertEqual(app.active_id(), "compose-to")
        self.assertEqual(app.find("#compose-subject").get_attribute("value"), "Sans destinataire")

    def test_a_reply_quotes_the_original_as_text(self):
        app = self.app
        hostile = '<img src=x onerror="window.zxPwned=1">\n<b>gras</b> & <a href="javascript:alert(1)">lien</a>'
        self.reply("reply", {"subject": "RE: Offre", "from_name": "Paul", "from_email": "paul@exemple.ch",
                             "to": [{"name": "", "email": "moi@exemple.ch"}], "cc": [], "body_text": hostile})
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertEqual(app.find("#composer-title").text, "Répondre")
        self.assertEqual(app.find("#compose-to").get_attribute("value"), "paul@exemple.ch")
        self.assertEqual(app.find("#compose-subject").get_attribute("value"), "RE: Offre")
        editor = app.find("#compose-editor")
        text = editor.text
        self.assertIn("Paul a écrit :", text)
        self.assertIn('> <img src=x onerror="window.zxPwned=1">', text)
        self.assertIn('> <b>gras</b> & <a href="javascript:alert(1)">lien</a>', text)
        tags = app.driver.execute_script(
            "return Array.from(arguments[0].querySelectorAll('*')).map((n) => n.tagName.toLowerCase());", editor)
        self.assertTrue(set(tags) <= {"p", "br", "div"}, tags)
        self.assertIsNone(app.driver.execute_script("return window.zxPwned === undefined ? null : 1;"))

    def test_reply_subjects_and_forward(self):
        app = self.app
        cases = [
            ("reply", "Offre", "Re: Offre", "Répondre"),
            ("reply", "re: Offre", "re: Offre", "Répondre"),
            ("reply", "", "Re: (Sans objet)", "Répondre"),
            ("forward", "Fwd: Offre", "Tr: Fwd: Offre", "Transférer"),
            ("forward", "TR: Offre", "TR: Offre", "Transférer"),
        ]
        for mode, subject, expected, title in cases:
            with self.subTest(mode=mode, subject=subject):
                self.reply(mode, {"subject": subject, "from_name": "Paul", "from_email": "paul@exemple.ch",
                                  "body_text": "ligne"})
                app.wait_for(lambda d: app.find("#composer-title").text == title)
                self.assertEqual(app.find("#compose-subject").get_attribute("value"), expected)
                expected_to = "" if mode == "forward" else "paul@exemple.ch"
                self.assertEqual(app.find("#compose-to").get_attribute("value"), expected_to)

    def test_reply_all_copies_each_of_the_others_once(self):
        app = self.app
        self.reply("reply-all", {"subject": "Offre", "from_name": "Paul", "from_email": "paul@exemple.ch",
                                 "to": [{"name": "Moi", "email": "MOI@exemple.ch"}, {"name": "Léa", "email": "lea@exemple.ch"}],
                                 "cc": ["Paul@exemple.ch", {"name": "", "email": "lea@exemple.ch"}, {"name": "x"}],
                                 "message_id_hdr": "<m1@exemple.ch>"})
        self.assertEqual(app.find("#composer-title").text, "Répondre à tous")
        self.assertEqual(app.find("#compose-to").get_attribute("value"), "paul@exemple.ch")
        self.assertEqual(app.find("#compose-cc").get_attribute("value"), "lea@exemple.ch")
        self.assertTrue(app.visible("#compose-cc-group"))

    def test_the_attachment_gauge_allows_35_mo_and_not_one_byte_more(self):
        # Files come from the system's file dialog; a draft given back carries its attachments the same way.
        app = self.app
        load_parts(app.driver, "zxGauge", REPLY_PARTS, ["state", "openComposer"])
        cases = [
            ([36700160], "35,0 Mo / 35 Mo", False),
            ([36700159, 2], "35,0 Mo / 35 Mo (limite dépassée)", True),
            ([1024, "beaucoup"], "1 Ko / 35 Mo", False),
        ]
        for sizes, label, over in cases:
            with self.subTest(sizes=sizes):
                app.driver.execute_script("""
                    const parts = window.zxGauge;
                    parts.state.accounts = [{id: 'a1', email: 'moi@exemple.ch', display_name: ''}];
                    parts.openComposer({title: 'Brouillon restauré', to: 'lea@exemple.ch',
                      attachments: arguments[0].map((size, i) => ({filename: 'plan-' + i + '.pdf', size_bytes: size}))});
                    """, sizes)
                app.wait_for(lambda d: app.find("#compose-size-label").text == label)
                self.assertEqual("size-over-limit" in app.find("#compose-size-label").get_attribute("class"), over)
                self.assertEqual(app.find("#btn-compose-send").is_enabled(), not over)
                self.assertEqual(app.find("#compose-size-progress").get_attribute("value"),
                                 str(min(sum(s for s in sizes if isinstance(s, int)), 36700160)))
                files = app.driver.find_elements("css selector", "#composer-files-list button")
                self.assertEqual([f.get_attribute("aria-label") for f in files],
                                 [f"Retirer la pièce jointe plan-{i}.pdf" for i in range(len(sizes))])
        app.driver.find_elements("css selector", "#composer-files-list button")[0].click()
        app.wait_for(lambda d: app.find("#compose-size-label").text == "0 o / 35 Mo")
        self.assertTrue(app.find("#btn-compose-send").is_enabled())

    def test_a_selection_dragged_out_of_the_drawer_keeps_it_open_and_a_click_outside_closes_it(self):
        app = self.app
        self.write("lea@exemple.ch", "Sélection", "Un texte à sélectionner")
        editor = app.find("#compose-editor")
        backdrop = app.find("#composer-backdrop")
        ActionChains(app.driver).move_to_element(editor).click_and_hold() \
            .move_to_element_with_offset(backdrop, -600, 0).release().perform()
        self.assertTrue(app.visible("#composer-backdrop"))
        ActionChains(app.driver).move_to_element_with_offset(backdrop, -600, 0).click().perform()
        self.assertFalse(app.visible("#composer-backdrop"))

    def test_escape_in_the_suggestions_closes_only_the_suggestions(self):
        app = self.app
        contacts = invoke(app, "mail_list_contacts", {"filter": None})
        self.assertTrue(contacts, "the demo data hold contacts")
        probe = contacts[0]["email"][:3]
        self.open_new()
        self.type_into("#compose-subject", "Garder ce texte")
        self.type_into("#compose-to", probe)
        app.wait_for(lambda d: app.visible("#compose-autocomplete-list"))
        self.assertEqual(app.find("#compose-to").get_attribute("aria-expanded"), "true")
        app.find("#compose-to").send_keys(Keys.ESCAPE)
        self.assertFalse(app.visible("#compose-autocomplete-list"))
        self.assertTrue(app.visible("#composer-backdrop"))
        self.assertEqual(app.find("#compose-subject").get_attribute("value"), "Garder ce texte")
        app.find("#compose-to").send_keys(Keys.ESCAPE)
        self.assertFalse(app.visible("#composer-backdrop"))

    def test_suggestions_that_come_once_the_field_is_left_stay_hidden(self):
        app = self.app
        # A core that holds each contact search until the test lets it answer.
        app.driver.execute_script(REAL_INVOKE_JS + """
            window.__zxHeldSearches = [];
            window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => cmd !== 'mail_search_contacts' ? real(cmd, args)
              : new Promise((resolve) => window.__zxHeldSearches.push(() => {
                  const answer = real(cmd, args);
                  resolve(answer);
                  return answer;
                }));""")
        probe = invoke(app, "mail_list_contacts", {"filter": None})[0]["email"][:3]
        try:
            self.open_new()
            self.type_into("#compose-to", probe)
            app.wait_for(lambda d: d.execute_script("return window.__zxHeldSearches.length") > 0)
            app.find("#compose-subject").click()
            app.driver.execute_async_script("""
                const done = arguments[0];
                Promise.all(window.__zxHeldSearches.splice(0).map((answer) => answer()))
                  .then(() => setTimeout(done, 0));""")
            self.assertFalse(app.visible("#compose-autocomplete-list"))
            self.assertEqual(app.active_id(), "compose-subject")
        finally:
            app.driver.execute_script("delete window.__ZERBANIX_IPC_MOCK__")

    def test_a_suggestion_chosen_with_enter_replaces_the_segment_being_typed(self):
        app = self.app
        contacts = invoke(app, "mail_search_contacts", {"query": "@", "limit": 6})
        self.assertTrue(contacts)
        first = contacts[0]
        name = (first.get("display_name") or "").strip()
        line = f"{name} <{first['email']}>" if name else first["email"]
        self.open_new()
        self.type_into("#compose-to", "lea@exemple.ch; @")
        app.wait_for(lambda d: app.visible("#compose-autocomplete-list"))
        app.find("#compose-to").send_keys(Keys.ENTER)
        self.assertEqual(app.find("#compose-to").get_attribute("value"), f"lea@exemple.ch; {line}, ")
        self.assertFalse(app.visible("#compose-autocomplete-list"))

    def test_a_mailto_link_opens_the_composer_filled(self):
        app = self.app
        open_mailto(app, "mailto:lea@exemple.ch?cc=marc@exemple.ch&subject=Salut&body=Premi%C3%A8re%20ligne")
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") == "Salut")
        self.assertEqual(app.find("#compose-to").get_attribute("value"), "lea@exemple.ch")
        self.assertEqual(app.find("#compose-cc").get_attribute("value"), "marc@exemple.ch")
        self.assertTrue(app.visible("#compose-cc-group"))
        self.assertFalse(app.visible("#compose-bcc-group"))
        self.assertEqual(app.find("#btn-toggle-cc").get_attribute("aria-expanded"), "true")
        self.assertIn("Première ligne", app.find("#compose-editor").text)

    def test_a_link_is_inserted_only_with_a_safe_address(self):
        app = self.app
        self.open_new()
        app.find("#fmt-link").click()
        self.assertTrue(app.visible("#link-inline-bar"))
        self.assertEqual(app.find("#link-url-input").get_attribute("value"), "https://")
        app.find("#btn-link-insert").click()
        wait_until_told(app, "Indiquez une adresse commençant par https:// ou mailto:.")
        self.assertTrue(app.visible("#link-inline-bar"))
        url = app.find("#link-url-input")
        url.clear()
        url.send_keys("https://exemple.ch/offre")
        self.type_into("#link-label-input", "l'offre")
        app.find("#btn-link-insert").click()
        self.assertFalse(app.visible("#link-inline-bar"))
        link = app.find("#compose-editor a")
        self.assertEqual(link.get_attribute("href"), "https://exemple.ch/offre")
        self.assertEqual(link.get_attribute("rel"), "noopener noreferrer")
        self.assertEqual(link.text, "l'offre")


if __name__ == "__main__":
    import unittest
    unittest.main()

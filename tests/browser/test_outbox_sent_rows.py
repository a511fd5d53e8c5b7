"""The outbox lists every sent message whose copy the server did not file, however many there are, without
making the rest of the window pay for them: the workspace's first rows wait for none of them, the refresh
of the folders and counts that follows a star (as a read, a move or a synchronisation) does not read the
outbox, the outbox's list carries each message's reason but not the message and reads them as the user
scrolls, and the row opened shows its message, with the reason whole in its banner."""

import os
import sqlite3
import unittest

from harness import REAL_INVOKE_JS, AppTestCase
from test_page_shell import wait_for_toast
from test_settings import DEMO_ACCOUNTS, open_settings
from test_sidebar_and_list import click, enter_demo, steady

ROWS = 1000
TOLD = "Message envoye, mais sa copie n'a pas pu etre classee dans Envoyes sur le serveur : "
# Longer than the 344 characters the reason was once cut to.
REASON = (TOLD + "APPEND Sent : le serveur a refuse d'ajouter le message : [OVERQUOTA] "
          + "Votre boite est pleine, " * 12 + "fin.")
HTML = "<p>Corps envoye " + "h" * 4096 + "</p>"
TEXT = "t" * 2048

# Every command the page asks, with its arguments, the length of its answer once it comes and the rows it
# holds. While `window.__zxHoldOutbox` is set, the outbox's answers are held back until
# `window.__zxReleaseOutbox()`; while `window.__zxRefusePages` is set, its pages after the first are refused.
RECORD = REAL_INVOKE_JS + """
    window.__zxAsked = [];
    const held = [];
    window.__zxReleaseOutbox = () => {
      window.__zxHoldOutbox = false;
      held.splice(0).forEach((answer) => answer());
    };
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      const asked = {cmd, args: JSON.parse(JSON.stringify(args || {})), size: null, rows: null};
      window.__zxAsked.push(asked);
      const answer = () => real(cmd, args).then((answer) => {
        asked.size = JSON.stringify(answer).length;
        const rows = answer && Array.isArray(answer.items) ? answer.items : answer;
        asked.rows = Array.isArray(rows) ? rows.length : null;
        return answer;
      });
      if (cmd === 'mail_list_outbox' && args && args.before && window.__zxRefusePages) {
        return Promise.reject({code: 'INTERNAL', message_fr: 'Base occupee', retryable: true});
      }
      if (cmd !== 'mail_list_outbox' || !window.__zxHoldOutbox) return answer();
      return new Promise((resolve) => held.push(() => resolve(answer())));
    };"""


def asked(app, command=None):
    calls = app.driver.execute_script("return window.__zxAsked || []")
    return [call for call in calls if command is None or call["cmd"] == command]


def store_sent_rows_lacking_their_copy(app, rows=ROWS, status="sent", subject="Devis"):
    """Rows "sent-1" (the oldest) to "sent-<rows>" of the demo's compta@ account, "Devis 1" to "Devis <rows>"."""
    with sqlite3.connect(os.path.join(app.data_dir, "mail-demo.sqlite3")) as db:
        [account] = db.execute("SELECT id FROM accounts ORDER BY id LIMIT 1").fetchone()
        db.executemany(
            "INSERT INTO outbox (id, account_id, message_id_hdr, to_json, cc_json, bcc_json, subject, body_html,"
            " body_text, references_json, attachments_json, raw_rfc5322_relpath, status, attempts, max_attempts,"
            " next_retry_at, last_error_fr, appended_to_sent, sent_at, created_at, updated_at)"
            " VALUES (?, ?, ?, '[{\"name\":\"Ana\",\"email\":\"ana@exemple.ch\"}]', '[]', '[]', ?, ?, ?, '[]',"
            " '[]', 'ab/raw', ?, 1, 5, 0, ?, 0, ?, ?, ?)",
            [(f"{status}-{i}", account, f"<{status}{i}@exemple.ch>", f"{subject} {i}",
              HTML.replace("Corps", f"Corps {i}"), TEXT, status, REASON, i, i, i) for i in range(1, rows + 1)])


class SentRowsLackingTheirCopy(AppTestCase):
    def test_many_are_listed_with_their_reason_without_weighing_on_every_refresh(self):
        app = self.app
        enter_demo(app)
        store_sent_rows_lacking_their_copy(app)
        app.driver.refresh()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
        app.wait_for(lambda d: len(d.find_elements("css selector", "#message-list .message-row")) > 0)
        app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent")
                     != "Aucun message sélectionné")
        app.driver.execute_script(RECORD)

        steady(lambda: click(app, app.find("#btn-star-reader")))
        app.wait_for(lambda d: any(call["size"] is not None for call in asked(app, "mail_list_folders")))
        self.assertEqual(asked(app, "mail_list_outbox"), [])

        steady(lambda: click(app, app.find("#nav-outbox")))
        app.wait_for(lambda d: steady(lambda: [r.get_attribute("textContent") for r in d.find_elements(
            "css selector", "#message-list .message-row .message-subject")][:1]) == [f"Devis {ROWS}"])
        [listed] = asked(app, "mail_list_outbox")[:1]
        # Under a kibibyte a row, where the messages alone weigh six.
        self.assertLess(listed["size"], ROWS * 1024)
        snippet = app.find("#message-list .message-row .message-snippet").get_attribute("textContent")
        self.assertEqual(snippet, REASON)
        self.assertEqual(app.find("#count-outbox").get_attribute("textContent"), "0")

        # The newest row opens with the list; the next is opened by the user.
        steady(lambda: click(app, app.driver.find_elements("css selector", "#message-list .message-row .message-btn")[1]))
        app.wait_for(lambda d: f"Corps {ROWS - 1} envoye" in (app.find("#email-frame").get_attribute("srcdoc") or ""))
        self.assertEqual(app.find("#reader-subject").get_attribute("textContent"), f"Devis {ROWS - 1}")
        self.assertEqual(app.find("#security-banner-text").get_attribute("textContent"), REASON)
        self.assertEqual([call["args"] for call in asked(app, "mail_list_outbox")][1:],
                         [{"outbox_id": f"sent-{ROWS}"}, {"outbox_id": f"sent-{ROWS - 1}"}])


def listed_subjects(app):
    return [row.get_attribute("textContent") for row in
            app.driver.find_elements("css selector", "#message-list .message-row .message-subject")]


# The list scrolled to its end, as the user drags it there, and what it then shows: its last drawn subject
# and its count of rows.
TO_THE_END = """
    const list = document.getElementById('message-list');
    list.scrollTop = list.scrollHeight;
    const subjects = list.querySelectorAll('.message-row .message-subject');
    return [subjects.length ? subjects[subjects.length - 1].textContent : null,
            document.getElementById('list-count').textContent];"""


class ThousandsOfSentRowsLackingTheirCopy(AppTestCase):
    MANY = 5000

    def test_the_first_rows_wait_for_none_and_the_outbox_reads_them_as_the_user_scrolls(self):
        app = self.app
        enter_demo(app)
        store_sent_rows_lacking_their_copy(app, self.MANY)
        # A failed send: what the user acts on comes first, whatever the number of sent rows.
        store_sent_rows_lacking_their_copy(app, 1, status="failed", subject="Relance")

        # The workspace loads again as at start once an account is removed, here with the outbox's answers
        # held back: its first rows come all the same, and only the count of waiting messages was asked.
        open_settings(app)
        app.driver.execute_script(RECORD + "window.__zxHoldOutbox = true;")
        app.find("#settings-accounts-list .btn-inline-danger").click()
        wait_for_toast(app, "Compte retiré : " + DEMO_ACCOUNTS[0])
        app.wait_for(lambda d: any(call["size"] is not None for call in asked(app, "mail_list_messages")))
        self.assertTrue(steady(lambda: listed_subjects(app)))
        outbox = asked(app, "mail_list_outbox")
        self.assertTrue(outbox)
        self.assertEqual([call["args"] for call in outbox], [{"limit": 0}] * len(outbox))
        app.driver.execute_script("window.__zxReleaseOutbox();")
        app.wait_for(lambda d: app.find("#count-outbox").get_attribute("textContent") == "1")
        app.find("#btn-settings-close").click()

        # "Boîte d'envoi": the failed send first, then the newest sent rows, in one answer of a few hundred
        # rows at most, whatever their number.
        app.driver.execute_script("window.__zxAsked.length = 0;")
        steady(lambda: click(app, app.find("#nav-outbox")))
        app.wait_for(lambda d: steady(lambda: listed_subjects(app)[:2]) == ["Relance 1", f"Devis {self.MANY}"])
        first = asked(app, "mail_list_outbox")[0]
        self.assertLessEqual(first["rows"], 250)
        self.assertLess(first["size"], 250 * 1024)

        # Scrolled to its end again and again, the list reads every row once, down to the oldest.
        app.wait_for(lambda d: d.execute_script(TO_THE_END) == ["Devis 1", f"{self.MANY + 1} messages"],
                     timeout=240)
        self.assertLessEqual(max(call["rows"] or 0 for call in asked(app, "mail_list_outbox")), 250)


class OutboxHeaderOverThousandsOfRows(AppTestCase):
    MANY = 5000
    QUEUED = 3

    def test_the_header_counts_every_row_from_the_first_answer_on(self):
        app = self.app
        enter_demo(app)
        store_sent_rows_lacking_their_copy(app, self.MANY)
        store_sent_rows_lacking_their_copy(app, self.QUEUED, status="failed", subject="Relance")
        app.driver.refresh()
        app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
        app.wait_for(lambda d: len(d.find_elements("css selector", "#message-list .message-row")) > 0)
        app.driver.execute_script(RECORD + "window.__zxRefusePages = true;")
        told = f"{self.MANY + self.QUEUED} messages"
        first_page = self.QUEUED + 200

        steady(lambda: click(app, app.find("#nav-outbox")))
        app.wait_for(lambda d: steady(lambda: listed_subjects(app)[:4])
                     == ["Relance 3", "Relance 2", "Relance 1", f"Devis {self.MANY}"])
        self.assertEqual(asked(app, "mail_list_outbox")[0]["rows"], first_page)
        self.assertEqual(app.find("#list-count").get_attribute("textContent"), told)

        # The next page refused: the rows read stay, and so does the count of them all.
        app.driver.execute_script(TO_THE_END)
        wait_for_toast(app, "Impossible de charger les messages : Base occupee")
        app.wait_for(lambda d: d.execute_script(TO_THE_END) == [f"Devis {self.MANY - 199}", told])

        # Opened again, read as the user scrolls, page after page: the count stays that of them all.
        app.driver.execute_script("window.__zxRefusePages = false;")
        steady(lambda: click(app, app.find("#nav-outbox")))
        counts = set()

        def scrolled_three_pages_down(d):
            last, count = d.execute_script(TO_THE_END)
            counts.add(count)
            return last is not None and int(last.split()[-1]) <= self.MANY - 600

        app.wait_for(scrolled_three_pages_down, timeout=120)
        self.assertEqual(counts, {told})


if __name__ == "__main__":
    unittest.main()

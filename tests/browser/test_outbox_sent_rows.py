"""The outbox lists every sent message whose copy the server did not file, however many there are, without
making the rest of the window pay for them: the refresh of the folders and counts that follows a star (as
a read, a move or a synchronisation) does not read the outbox, the outbox's list carries each message's
reason but not the message, and the row opened shows its message, with the reason whole in its banner."""

import os
import sqlite3
import unittest

from harness import REAL_INVOKE_JS, AppTestCase
from test_sidebar_and_list import click, enter_demo, steady

ROWS = 1000
TOLD = "Message envoye, mais sa copie n'a pas pu etre classee dans Envoyes sur le serveur : "
# Longer than the 344 characters the reason was once cut to.
REASON = (TOLD + "APPEND Sent : le serveur a refuse d'ajouter le message : [OVERQUOTA] "
          + "Votre boite est pleine, " * 12 + "fin.")
HTML = "<p>Corps envoye " + "h" * 4096 + "</p>"
TEXT = "t" * 2048

# Every command the page asks, with its arguments and the length of its answer once it comes.
RECORD = REAL_INVOKE_JS + """
    window.__zxAsked = [];
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      const asked = {cmd, args: JSON.parse(JSON.stringify(args || {})), size: null};
      window.__zxAsked.push(asked);
      return real(cmd, args).then((answer) => {
        asked.size = JSON.stringify(answer).length;
        return answer;
      });
    };"""


def asked(app, command=None):
    calls = app.driver.execute_script("return window.__zxAsked || []")
    return [call for call in calls if command is None or call["cmd"] == command]


def store_sent_rows_lacking_their_copy(app):
    with sqlite3.connect(os.path.join(app.data_dir, "mail-demo.sqlite3")) as db:
        [account] = db.execute("SELECT id FROM accounts ORDER BY id LIMIT 1").fetchone()
        db.executemany(
            "INSERT INTO outbox (id, account_id, message_id_hdr, to_json, cc_json, bcc_json, subject, body_html,"
            " body_text, references_json, attachments_json, raw_rfc5322_relpath, status, attempts, max_attempts,"
            " next_retry_at, last_error_fr, appended_to_sent, sent_at, created_at, updated_at)"
            " VALUES (?, ?, ?, '[{\"name\":\"Ana\",\"email\":\"ana@exemple.ch\"}]', '[]', '[]', ?, ?, ?, '[]',"
            " '[]', 'ab/raw', 'sent', 1, 5, 0, ?, 0, ?, ?, ?)",
            [(f"sent-{i}", account, f"<{i}@exemple.ch>", f"Devis {i}", HTML.replace("Corps", f"Corps {i}"), TEXT,
              REASON, i, i, i) for i in range(1, ROWS + 1)])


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
        [listed] = [call for call in asked(app, "mail_list_outbox") if call["args"] == {}]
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

if __name__ == "__main__":
    unittest.main()

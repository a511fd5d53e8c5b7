"""Fichier > "Imprimer…" in the real program, to a PDF file (the page tests' answer to every file dialog):
the message shown in the reader, its header and its whole body over as many pages as it takes, and nothing
of the workspace; with no message shown, the page says so and nothing is printed."""

import os
import subprocess
import tempfile
import time
import unittest

from harness import App
from mail_peers import MailPeers
from test_message_links import PASSWORD, USER, account_on
from test_page_shell import toast_text
from test_reader import display_keyboard, text

SUBJECT = "Relevé des heures du chantier"
LINES = [f"Ligne {n:03} du relevé : rez, étage, combles, toiture." for n in range(1, 301)]
NOTHING_TO_PRINT = "Aucun message à imprimer : sélectionnez un message dans la liste."


def long_mail():
    return (f"From: Atelier Valmont <atelier@exemple.ch>\nTo: {USER}\nCc: anne.keller@exemple.ch\n"
            f"Subject: {SUBJECT}\nDate: Mon, 7 Dec 2026 09:00:00 +0100\nMessage-ID: <releve@exemple.ch>\n"
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
            "\n".join(LINES) + "\n")


def print_from_the_menu(keyboard):
    """Fichier > "Imprimer…": the menu bar, its first menu, then its third item."""
    keyboard.key("F10")
    time.sleep(0.3)
    for _ in range(3):
        keyboard.key("Down")
        time.sleep(0.1)
    keyboard.key("Return")


def printed(pdf, deadline=30):
    """The PDF's text and its number of pages, once the file is whole."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if os.path.exists(pdf) and subprocess.run(["pdfinfo", pdf], capture_output=True).returncode == 0:
            info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
            pages = int(next(line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")))
            return subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True).stdout, pages
        time.sleep(0.2)
    raise AssertionError("nothing printed to " + pdf)


class Printing(unittest.TestCase):
    def test_the_shown_message_prints_whole_and_nothing_else(self):
        folder = tempfile.TemporaryDirectory(prefix="zx-print-")
        self.addCleanup(folder.cleanup)
        pdf = os.path.join(folder.name, "imprime.pdf")
        peers = MailPeers(USER, PASSWORD)
        self.addCleanup(peers.close)
        self.assertTrue(peers.deliver(long_mail()))

        class NoHandlers:
            def install(self, app):
                app.env["ZX_PAGE_TEST_DIALOG_ANSWER"] = pdf

        with App(prepare=account_on(peers, NoHandlers())) as app:
            app.wait_for(lambda d: text(app, "#reader-subject") == SUBJECT, timeout=60)
            keyboard = display_keyboard()
            print_from_the_menu(keyboard)
            words, pages = printed(pdf)
            self.assertGreaterEqual(pages, 4)
            for expected in (f"Objet : {SUBJECT}", "De : Atelier Valmont <atelier@exemple.ch>",
                             f"À : {USER}", "Cc : anne.keller@exemple.ch", "Date : ", LINES[0], LINES[-1]):
                self.assertIn(expected, words)
            for workspace in ("Boîte de réception", "Répondre", "Nouveau message", "Affichage sécurisé"):
                self.assertNotIn(workspace, words)
            # A folder with nothing in it: no message shown, nothing printed.
            os.remove(pdf)
            app.find("#nav-drafts").click()
            app.wait_for(lambda d: text(app, "#reader-subject") == "Aucun message sélectionné")
            print_from_the_menu(keyboard)
            app.wait_for(lambda d: toast_text(app) == NOTHING_TO_PRINT)
            time.sleep(2.0)
            self.assertFalse(os.path.exists(pdf))


if __name__ == "__main__":
    unittest.main()

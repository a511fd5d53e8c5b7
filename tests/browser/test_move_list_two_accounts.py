"""The reader's "Déplacer vers..." list in the inbox of all accounts, two accounts on two Dovecot servers,
each with a "Factures" of its own: the user files a message of the first account with the list, and the
next message shown, of the second account, while the list keeps the focus, is offered its own account's
folders and is filed where the user picks, by the keyboard (Return) as by a click on the open list."""

import unittest

from test_folders_on_the_servers import SERVER_WAIT, USERS, AccountsOnTheirServers, row_subjects, wait_until
from test_move_list_folder_news import by_click, by_return, open_in_all_inboxes, open_the_move_list
from test_reader import move_choices
from test_sidebar_and_list import toast_text

FIRST, SECOND = USERS
# Each account's own folders; the second's "Banque" puts its "Factures" one row lower than the first's.
FOLDERS = {FIRST: ["Clients", "Factures"], SECOND: ["Banque", "Clients", "Factures"]}
# (subject, account, hour of arrival): the inbox of all accounts lists them newest first, each of the
# first account's messages followed by one of the second's.
MESSAGES = [("Avis 1", FIRST, 12), ("Avis 2", SECOND, 11), ("Avis 3", FIRST, 10), ("Avis 4", SECOND, 9)]


def mail(subject, user):
    return (f"From: Client <client@exemple.ch>\r\nTo: {user}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{subject.replace(' ', '-')}-{user}>\r\nDate: Tue, 8 Dec 2026 08:00:00 +0100\r\n"
            "\r\nBonjour.\r\n").encode()


class MoveListAcrossTwoAccounts(AccountsOnTheirServers):
    @classmethod
    def fill_servers(cls):
        for server in cls.servers:
            server.run(*[("create", folder) for folder in FOLDERS[server.user]])
        for subject, user, hour in MESSAGES:
            server = next(server for server in cls.servers if server.user == user)
            server.run(("append", "INBOX", None, f'"08-Dec-2026 {hour:02}:00:00 +0100"', mail(subject, user)))

    def shown(self):
        return self.app.find("#reader-subject").get_attribute("textContent")

    def pick_factures(self, pick):
        """Opens the list from the keyboard and picks "Factures" where the open list shows it; answers the
        choices it showed."""
        choices = move_choices(self.app)
        row = choices.index("Factures")
        popup, keyboard = open_the_move_list(self.app)
        for _ in range(row):
            keyboard.key("Down")
        pick(keyboard, popup, row, len(choices))
        return choices

    def filed(self, subject, user):
        """Waits until the server no longer holds `subject` in its inbox, or the page tells an error;
        answers the folders of `user` that hold it."""
        server = next(server for server in self.servers if server.user == user)
        wait_until(lambda: subject not in server.subjects("INBOX")
                   or (toast_text(self.app) or "").startswith("Erreur"))
        return [folder for folder in ["INBOX"] + FOLDERS[user] if subject in server.subjects(folder)]

    def test_two_picks_in_a_row_across_two_accounts_file_each_message_where_chosen(self):
        app = self.app
        app.wait_for(lambda d: all(subject in row_subjects(app) for subject, _, _ in MESSAGES),
                     timeout=SERVER_WAIT)
        for pick, first in [(by_return, MESSAGES[0][0]), (by_click, MESSAGES[2][0])]:
            with self.subTest(pick.__name__):
                open_in_all_inboxes(app, first)
                self.pick_factures(pick)
                self.assertEqual(self.filed(first, FIRST), ["Factures"], toast_text(app))

                # The next message, of the other account, is shown while the list keeps the focus.
                app.wait_for(lambda d: self.shown() != first, timeout=SERVER_WAIT)
                second = self.shown()
                self.assertEqual(app.find("#reader-account-pill").get_attribute("textContent"), SECOND)
                self.assertEqual(app.active_id(), "select-move-folder")
                offered = self.pick_factures(pick)
                self.assertEqual(self.filed(second, SECOND), ["Factures"], toast_text(app))
                self.assertIn("Banque", offered, "the list offers the folders of the message shown")


if __name__ == "__main__":
    unittest.main()

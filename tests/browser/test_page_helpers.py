"""The page's stateless helpers, from the page script's own source, in the real web view: sizes, Swiss
dates around midnight and the turn of the year, initials, avatar colours and recipient lists."""

import unittest

from harness import AppTestCase
from page_parts import load_parts

EXPORTS = ["formatBytes", "formatDateCh", "formatListTimestamp", "initialsFromName", "avatarIndex",
           "dotClassForColor", "parseAddressList", "formatAddressList"]

# Local times are written in the page (`local(...)` in seconds, `localMs(...)` in milliseconds), so the
# cases hold in any time zone.
LOCAL = "const local = (...p) => new Date(...p).getTime() / 1000; const localMs = (...p) => new Date(...p).getTime();"

CASES = [
    ("formatBytes(0)", "0 o"),
    ("formatBytes(1023)", "1023 o"),
    ("formatBytes(1024)", "1 Ko"),
    ("formatBytes(1536)", "2 Ko"),
    ("formatBytes(1048576)", "1,0 Mo"),
    ("formatBytes(35 * 1048576)", "35,0 Mo"),
    ("formatBytes('2048')", "2 Ko"),
    ("formatBytes('beaucoup')", "0 o"),
    ("formatBytes(-5)", "0 o"),
    ("formatDateCh(0, true)", ""),
    ("formatDateCh(null, true)", ""),
    ("formatDateCh('hier')", "hier"),
    ("formatDateCh(local(2026, 11, 31, 23, 59), true)", "31.12.2026 23:59"),
    ("formatDateCh(local(2027, 0, 1, 0, 0), true)", "01.01.2027 00:00"),
    ("formatDateCh(localMs(2027, 0, 1, 0, 0))", "01.01.2027"),
    ("formatDateCh(local(2026, 1, 28, 23, 59, 59), false)", "28.02.2026"),
    ("formatListTimestamp(0)", ""),
    ("formatListTimestamp('hier')", "hier"),
    ("formatListTimestamp(local(new Date().getFullYear(), new Date().getMonth(), new Date().getDate(), 0, 0))", "00:00"),
    ("formatListTimestamp(local(2026, 11, 31, 23, 59))", "31.12.2026"),
    ("initialsFromName('Alpha Beta')", "AB"),
    ("initialsFromName('alpha.beta@exemple.ch')", "AB"),
    ("initialsFromName('Envoyé : Gamma')", "GA"),
    ("initialsFromName('À : Léa Muster')", "LM"),
    ("initialsFromName('brouillon:')", "ZM"),
    ("initialsFromName('')", "ZM"),
    ("initialsFromName(null)", "ZM"),
    ("initialsFromName('zoe')", "ZO"),
    ("initialsFromName('\"Dupont, Jean\"')", "DJ"),
    ("initialsFromName('À : \"Dupont, Jean\" <jean.dupont@exemple.ch>, x@b.ch')", "DJ"),
    ("initialsFromName('\"Jean \\\\\"Le Grand\\\\\" Dupont\"')", "JL"),
    ("initialsFromName(\"'Zoé'\")", "ZO"),
    ("initialsFromName('\"\"')", "ZM"),
    ("avatarIndex('')", 0),
    ("avatarIndex(null)", 0),
    ("avatarIndex('a')", 97 % 5),
    ("avatarIndex('ab')", (97 * 31 + 98) % 5),
    ("dotClassForColor('#1f7a4d')", "dot-green"),
    ("dotClassForColor('#0E6666')", "dot-teal"),
    ("dotClassForColor('rouge')", "dot-blue"),
    ("dotClassForColor(null)", "dot-blue"),
    ("formatAddressList(null)", ""),
    ("formatAddressList('a@b.ch')", "a@b.ch"),
    ("formatAddressList(42)", ""),
    ("formatAddressList([{name: 'Léa', email: 'lea@b.ch'}, {name: '', email: 'x@b.ch'}, {name: 'Sans'}])",
     "Léa <lea@b.ch>, x@b.ch"),
    ("formatAddressList(['texte brut', {email: 'x@b.ch'}])", "texte brut, x@b.ch"),
]

ADDRESS_CASES = [
    ("'Léa Muster <Lea.Muster@Exemple.CH>; bob@exemple.ch,'",
     [{"name": "Léa Muster", "email": "lea.muster@exemple.ch"}, {"name": "", "email": "bob@exemple.ch"}]),
    ("'\"Muster, Léa\" <lea@exemple.ch>; \"Müller; Anna\" <anna@exemple.ch>'",
     [{"name": "Muster, Léa", "email": "lea@exemple.ch"}, {"name": "Müller; Anna", "email": "anna@exemple.ch"}]),
    # Unquoted, a comma or semicolon still separates recipients, as in RFC 5322.
    ("'Müller; Anna <anna@exemple.ch>'", [{"name": "", "email": "Müller"}, {"name": "Anna", "email": "anna@exemple.ch"}]),
    ("'\"Jean \\\\\"JD\\\\\" Dupont\" <jd@exemple.ch>,<a,b@exemple.ch>'",
     [{"name": "Jean \"JD\" Dupont", "email": "jd@exemple.ch"}, {"name": "", "email": "a,b@exemple.ch"}]),
    ("\"'Léa' <lea@exemple.ch>\"", [{"name": "Léa", "email": "lea@exemple.ch"}]),
    # An apostrophe that does not close the name is one of its letters.
    ("\"'t Hooft <GH@exemple.nl>, Jones' <j@exemple.ch>\"",
     [{"name": "'t Hooft", "email": "gh@exemple.nl"}, {"name": "Jones'", "email": "j@exemple.ch"}]),
    # What is no address is kept as typed.
    ("'Team:, Dupont'", [{"name": "", "email": "Team:"}, {"name": "", "email": "Dupont"}]),
    ("'\"Léa\"<lea@exemple.ch>'", [{"name": "Léa", "email": "lea@exemple.ch"}]),
    ("'Léa <lea@b@c.ch>'", [{"name": "", "email": "Léa <lea@b@c.ch>"}]),
    ("' ;, ;'", []),
    ("null", []),
]

# (the entries, the text the page writes for them): a name that holds a comma, a semicolon, a quote, a
# backslash or an angle bracket, or stands between apostrophes, is written quoted.
ROUND_TRIPS = [
    ([{"name": "Dupont, Jean", "email": "jean.dupont@exemple.ch"}], '"Dupont, Jean" <jean.dupont@exemple.ch>'),
    ([{"name": "Müller; Anna", "email": "anna@exemple.ch"}, {"name": "", "email": "bob@exemple.ch"}],
     '"Müller; Anna" <anna@exemple.ch>, bob@exemple.ch'),
    ([{"name": 'Jean "JD" Dupont', "email": "jd@exemple.ch"}], '"Jean \\"JD\\" Dupont" <jd@exemple.ch>'),
    ([{"name": "Atelier \\ Valmont", "email": "a@exemple.ch"}, {"name": "<Léa>", "email": "lea@exemple.ch"}],
     '"Atelier \\\\ Valmont" <a@exemple.ch>, "<Léa>" <lea@exemple.ch>'),
    ([{"name": "'Jo'", "email": "jo@exemple.ch"}, {"name": "O'Brien", "email": "ob@exemple.ch"},
      {"name": "'t Hooft", "email": "gh@exemple.nl"}],
     "\"'Jo'\" <jo@exemple.ch>, O'Brien <ob@exemple.ch>, 't Hooft <gh@exemple.nl>"),
    ([{"name": "Léa Muster", "email": "lea@exemple.ch"}, {"name": "", "email": "bob@exemple.ch"}],
     "Léa Muster <lea@exemple.ch>, bob@exemple.ch"),
    ([], ""),
]


class PageHelpers(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        load_parts(cls.app.driver, "__zxHelpers", ["10-state.js", "12-page-helpers.js"], EXPORTS)
        # Without the shared formatters the page formats dates itself, the same way.
        load_parts(cls.app.driver, "__zxHelpersAlone", ["10-state.js", "12-page-helpers.js"], EXPORTS, "{}")

    def call(self, handle, expression, *args):
        return self.app.driver.execute_script(f"{LOCAL} const {{ {', '.join(EXPORTS)} }} = window.{handle};"
                                              f" return {expression};", *args)

    def test_table(self):
        for handle in ("__zxHelpers", "__zxHelpersAlone"):
            for expression, expected in CASES:
                with self.subTest(handle=handle, call=expression):
                    self.assertEqual(self.call(handle, expression), expected)

    def test_recipient_fields_split_outside_quoted_names_and_angle_brackets(self):
        for expression, expected in ADDRESS_CASES:
            with self.subTest(call=expression):
                self.assertEqual(self.call("__zxHelpers", f"parseAddressList({expression})"), expected)

    def test_a_list_formats_to_a_text_that_parses_back_to_it(self):
        for entries, text in ROUND_TRIPS:
            with self.subTest(text=text):
                self.assertEqual(self.call("__zxHelpers", "formatAddressList(arguments[0])", entries), text)
                self.assertEqual(self.call("__zxHelpers", "parseAddressList(arguments[0])", text), entries)

    def test_yesterday_shows_the_date_and_seconds_equal_milliseconds(self):
        yesterday = "local(new Date().getFullYear(), new Date().getMonth(), new Date().getDate() - 1, 23, 59)"
        shown = self.call("__zxHelpers", f"formatListTimestamp({yesterday})")
        self.assertRegex(shown, r"^\d\d\.\d\d\.\d{4}$")
        self.assertEqual(self.call("__zxHelpers", f"formatListTimestamp({yesterday} * 1000)"), shown)

    def test_the_same_name_always_gets_the_same_avatar_colour(self):
        indexes = self.call("__zxHelpers", "['Léa', 'Léa', 'Bob'].map(avatarIndex)")
        self.assertEqual(indexes[0], indexes[1])
        self.assertTrue(all(0 <= i <= 4 for i in indexes))


if __name__ == "__main__":
    unittest.main()

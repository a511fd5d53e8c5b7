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
    ("'\"Muster, Léa\" <lea@exemple.ch>'",
     [{"name": "", "email": "\"muster"}, {"name": "Léa", "email": "lea@exemple.ch"}]),
    ("\"'Léa' <lea@exemple.ch>\"", [{"name": "Léa", "email": "lea@exemple.ch"}]),
    ("'\"Léa\"<lea@exemple.ch>'", [{"name": "Léa", "email": "lea@exemple.ch"}]),
    ("'Léa <lea@b@c.ch>'", [{"name": "", "email": "léa <lea@b@c.ch>"}]),
    ("' ;, ;'", []),
    ("null", []),
]


class PageHelpers(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        load_parts(cls.app.driver, "__zxHelpers", ["10-state.js", "12-page-helpers.js"], EXPORTS)
        # Without the shared formatters the page formats dates itself, the same way.
        load_parts(cls.app.driver, "__zxHelpersAlone", ["10-state.js", "12-page-helpers.js"], EXPORTS, "{}")

    def call(self, handle, expression):
        return self.app.driver.execute_script(f"{LOCAL} const {{ {', '.join(EXPORTS)} }} = window.{handle};"
                                              f" return {expression};")

    def test_table(self):
        for handle in ("__zxHelpers", "__zxHelpersAlone"):
            for expression, expected in CASES:
                with self.subTest(handle=handle, call=expression):
                    self.assertEqual(self.call(handle, expression), expected)

    def test_recipient_fields_split_at_commas_even_inside_quoted_names(self):
        for expression, expected in ADDRESS_CASES:
            with self.subTest(call=expression):
                self.assertEqual(self.call("__zxHelpers", f"parseAddressList({expression})"), expected)

    def test_a_parsed_list_formats_back_to_its_text(self):
        text = "Léa Muster <lea@exemple.ch>, bob@exemple.ch"
        self.assertEqual(self.call("__zxHelpers", f"formatAddressList(parseAddressList({text!r}))"), text)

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

"""The Swiss formatters of the page, in the real web view, as a table of inputs and expected texts."""

import unittest

from harness import AppTestCase

# (function, JavaScript arguments, expected text)
CASES = [
    ("fmtChfNum", "1234.5", "1'234.50"),
    ("fmtChfNum", "-1234567.891", "-1'234'567.89"),
    ("fmtChfNum", "-0.004", "0.00"),
    ("fmtChfNum", "0.005", "0.01"),
    ("fmtChfNum", "1.005", "1.00"),
    ("fmtChfNum", "999.995", "1'000.00"),
    ("fmtChfNum", "'1234.5'", "1'234.50"),
    ("fmtChfNum", "\"1'234.50\"", "0.00"),
    ("fmtChfNum", "null", "0.00"),
    ("fmtChfNum", "''", "0.00"),
    ("fmtChfNum", "undefined", "0.00"),
    ("fmtChfNum", "Infinity", "0.00"),
    ("fmtChf", "5, 'eur'", "EUR 5.00"),
    ("fmtChf", "5, '  chf '", "CHF 5.00"),
    ("fmtChf", "5, '   '", "CHF 5.00"),
    ("fmtChf", "5, 7", "CHF 5.00"),
    ("fmtChf", "-12", "CHF -12.00"),
    ("fmtChfCents", "123450", "CHF 1'234.50"),
    ("fmtChfCents", "-1", "CHF -0.01"),
    ("fmtChfCents", "0.4", "CHF 0.00"),
    ("fmtChfCents", "'abc'", "CHF 0.00"),
    ("fmtChfCents", "500, 'eur'", "EUR 5.00"),
    ("fmtDateCh", "'2026-12-07'", "07.12.2026"),
    ("fmtDateCh", "'2026-12-07', {withTime: true}", "07.12.2026"),
    ("fmtDateCh", "'2026-12-07T14:30:00Z'", "07.12.2026"),
    ("fmtDateCh", "'2026-12-07T14:30:00Z', {withTime: true}", "07.12.2026 14:30"),
    ("fmtDateCh", "' 2026-12-07 14:30 ', {withTime: true}", "07.12.2026 14:30"),
    ("fmtDateCh", "'07.12.2026', {withTime: true}", "07.12.2026"),
    ("fmtDateCh", "'2026-13-45'", "45.13.2026"),
    ("fmtDateCh", "NaN", ""),
    ("fmtDateCh", "''", ""),
    ("fmtDateCh", "null", ""),
    ("fmtDateCh", "'pas une date'", ""),
    ("escapeHtml", "'&<>\"\\''", "&amp;&lt;&gt;&quot;&#39;"),
    ("escapeHtml", "'&amp;'", "&amp;amp;"),
    ("escapeHtml", "0", "0"),
    ("escapeHtml", "false", "false"),
    ("escapeHtml", "null", ""),
    ("escapeHtml", "undefined", ""),
]


class SwissFormatters(AppTestCase):
    def call(self, function, arguments):
        return self.app.driver.execute_script(f"return ZerbanixFormat.{function}({arguments});")

    def test_table(self):
        for function, arguments, expected in CASES:
            with self.subTest(call=f"{function}({arguments})"):
                self.assertEqual(self.call(function, arguments), expected)

    def test_seconds_and_milliseconds_give_the_same_day_and_the_epoch_is_local(self):
        self.assertEqual(self.call("fmtDateCh", "1765112400"), self.call("fmtDateCh", "1765112400000"))
        local_epoch = self.app.driver.execute_script(
            "const d = new Date(0); return [d.getDate(), d.getMonth() + 1, d.getFullYear()];")
        day, month, year = local_epoch
        self.assertEqual(self.call("fmtDateCh", "0"), f"{day:02d}.{month:02d}.{year}")

    def test_the_object_is_frozen_with_exactly_five_functions(self):
        keys = self.app.driver.execute_script(
            "return [Object.isFrozen(ZerbanixFormat), Object.keys(ZerbanixFormat).sort()]")
        self.assertEqual(keys, [True, ["escapeHtml", "fmtChf", "fmtChfCents", "fmtChfNum", "fmtDateCh"]])


if __name__ == "__main__":
    unittest.main()

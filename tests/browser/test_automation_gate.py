"""Only the page-test program accepts a WebDriver session: the shipped program, started by the same
driver in the same way, never hands it a window."""

import unittest

from harness import App


class AutomationGate(unittest.TestCase):
    def test_the_shipped_program_refuses_the_driver(self):
        with self.assertRaisesRegex(RuntimeError, "did not start under the driver"):
            with App(program="zerbanix-mail"):
                pass


if __name__ == "__main__":
    unittest.main()

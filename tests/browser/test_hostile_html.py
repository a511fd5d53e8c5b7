"""The hostile-HTML tool: in the reader frame as the page makes it, no case runs a script and none makes a
request that leaves the page origin; and the same for cases aimed at the page's own sanitising, opened
from the list as a user opens them."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def run_tool(cases="hostile-cases.txt", *extra):
    return subprocess.run([sys.executable, os.path.join(HERE, "hostile_html.py"), os.path.join(HERE, cases), *extra],
                          capture_output=True, text=True, timeout=240, check=False)


class HostileHtml(unittest.TestCase):
    def test_the_sandboxed_frame_runs_nothing_and_lets_nothing_out(self):
        result = run_tool()
        lines = [line for line in result.stdout.splitlines() if line.startswith("case ")]
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(lines), 12)
        for line in lines:
            self.assertIn("script ran: no; requests out: 0;", line)
        self.assertIn("remote images: 1", lines[5])

    def test_the_page_sanitising_leaves_nothing_that_runs_or_reaches_out(self):
        result = run_tool("hostile-reader-cases.txt", "--through-reader")
        lines = [line for line in result.stdout.splitlines() if line.startswith("case ")]
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(lines), 19)
        for line in lines:
            self.assertIn("script ran: no; requests out: 0;", line)


if __name__ == "__main__":
    unittest.main()

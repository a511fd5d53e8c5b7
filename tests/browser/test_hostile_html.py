"""The hostile-HTML tool: in the reader frame as the page makes it, no case runs a script and none makes a
request that leaves the page origin; and the same for cases aimed at the page's own sanitising, opened
from the list as a user opens them."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def run_tool(cases="hostile-cases.txt", *extra):
    return subprocess.run([sys.executable, os.path.join(HERE, "hostile_html.py"), os.path.join(HERE, cases), *extra],
                          capture_output=True, text=True, timeout=240, check=False)


def case_lines(result):
    return [line for line in result.stdout.splitlines() if line.startswith("case ")]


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

    def test_a_preconnection_in_the_frame_opens_nothing(self):
        # The tool follows every connection of the web view's processes (test_connection_watch shows it
        # seeing one that carries no request): a raw preconnect link, which the web view once acted on,
        # now opens none, and the engine's sanitiser drops the link anyway.
        for extra in ((), ("--engine-sanitiser",)):
            result = run_tool("hostile-connection-cases.txt", *extra)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            [line] = case_lines(result)
            self.assertIn("requests out: 0; connections out: 0;", line)

    def test_the_reader_road_takes_its_cases_a_batch_at_a_time(self):
        # The list holds a couple of hundred messages; batches of 10 show on 25 cases what a file of any
        # size goes through.
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as cases:
            cases.write("".join(f"<p>Cas {n}</p>\n" for n in range(1, 26)))
            cases.flush()
            result = run_tool(cases.name, "--through-reader", "--engine-sanitiser", "--batch", "10", "--settle", "0")
        lines = case_lines(result)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:] + result.stderr[-2000:])
        self.assertEqual([line.split(":")[0] for line in lines], [f"case {n}" for n in range(1, 26)])

if __name__ == "__main__":
    unittest.main()

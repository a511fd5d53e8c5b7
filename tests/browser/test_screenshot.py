"""The page's picture as the screenshot tool takes it, with the program's own rendering settings: it answers
on a page where nothing changes, shows the page itself, and leaves nothing behind on it."""

import os
import re
import subprocess
import tempfile
import unittest

from harness import DEADLINE_SECONDS, AppTestCase


def pixels(path, *points):
    """The (r, g, b) of each point of a PNG, read by ImageMagick."""
    spec = "|".join(f"%[pixel:p{{{x},{y}}}]" for x, y in points)
    out = subprocess.run(["convert", path, "-format", spec, "info:"], capture_output=True, text=True,
                         timeout=DEADLINE_SECONDS, check=True).stdout
    return [tuple(int(v) for v in re.findall(r"\d+", value)[:3]) for value in out.split("|")]


def picture_size(path):
    out = subprocess.run(["convert", path, "-format", "%w %h", "info:"], capture_output=True, text=True,
                         timeout=DEADLINE_SECONDS, check=True).stdout
    return tuple(int(v) for v in out.split())


class IdlePage(AppTestCase):
    def test_picture_of_an_unchanging_page_shows_it_and_leaves_nothing(self):
        driver = self.app.driver
        button = driver.execute_script("""
            const box = document.querySelector('#btn-onboard-continue').getBoundingClientRect();
            return [Math.round(box.x + 8), Math.round(box.y + 8),
                    getComputedStyle(document.querySelector('#btn-onboard-continue')).backgroundColor];""")
        viewport = tuple(driver.execute_script("return [innerWidth, innerHeight];"))
        nodes = driver.execute_script("return document.documentElement.children.length")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "onboarding.png")
            self.app.screenshot(path)
            self.assertEqual(picture_size(path), viewport)
            corner, beside, on_button = pixels(path, (0, 0), (4, 0), (button[0], button[1]))
        expected = tuple(int(v) for v in re.findall(r"\d+", button[2])[:3])
        self.assertEqual(on_button, expected)
        # The top-left corner of onboarding is plain background: the picture's helper left no mark there.
        self.assertEqual(corner, beside)
        self.assertEqual(driver.execute_script("return document.documentElement.children.length"), nodes)
        self.assertFalse(driver.execute_script("return '__zxNextFrames' in window"))


if __name__ == "__main__":
    unittest.main()

"""Writes PNGs of the page's main screens, each reached as a user reaches it, into the folder given as
the first argument. Each screen is (file name, how the data folder is prepared, what the user does)."""

import os
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import App


def one_account(app):
    app.ipc(("mail_add_account", {
        "email": "lea.muster@exemple.ch", "display_name": "Léa Muster", "password": "secret",
        "imap_host": "127.0.0.1", "imap_port": 1, "imap_security": "implicit_tls",
        "smtp_host": "127.0.0.1", "smtp_port": 1, "smtp_security": "implicit_tls"}))


def nothing(app):
    """The screen as the program opens it."""


def open_palette(app):
    app.find("#btn-palette").click()
    app.wait_for(lambda d: app.visible("#zx-command-palette"))


def open_palette_by_keys(app):
    ActionChains(app.driver).key_down(Keys.CONTROL).send_keys("k").key_up(Keys.CONTROL).perform()
    app.wait_for(lambda d: app.visible("#zx-command-palette"))


def demo_mode(app):
    app.find("#btn-enter-demo").click()
    app.wait_for(lambda d: app.find("body").get_attribute("data-mode") == "demo")
    app.wait_for(lambda d: "Sélectionnez" not in (app.find("#email-frame").get_attribute("srcdoc") or "Sélectionnez"))


def medium_width(app):
    # The window's minimum width (960) keeps the narrow phone layout out of reach; this is the middle one.
    app.driver.set_window_size(1000, 820)


SCREENS = [
    ("onboarding", None, nothing),
    ("workspace", one_account, nothing),
    ("workspace-medium", one_account, medium_width),
    ("workspace-demo", None, demo_mode),
    ("palette", one_account, open_palette),
    ("palette-onboarding", None, open_palette_by_keys),
]


def main(folder):
    for name, prepare, act in SCREENS:
        with App(prepare=prepare) as app:
            act(app)
            path = os.path.join(folder, name + ".png")
            app.screenshot(path)
            print(path)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "screenshots"))

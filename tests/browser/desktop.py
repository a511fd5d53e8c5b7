"""The desktop around the program in a page test: the handlers it opens addresses with, which only note them,
and the display's pointer, which clicks where a user clicks."""

import ctypes
import os
import re
import subprocess
import time

SCHEMES = ("https", "http", "mailto", "tel", "file")


class RecordingHandlers:
    """The run's default browser and mail handler (and those of a few other schemes): one desktop entry that
    notes each address it is started with, one a line. `install(app)` readies an App's folders before it
    starts; the program finds the entry as it finds any desktop's default handler."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "opened.txt")

    def install(self, app):
        applications = os.path.join(app.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        script = os.path.join(app.env["HOME"], "note-address")
        with open(script, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.log}"\n')
        os.chmod(script, 0o755)
        mime_types = "".join(f"x-scheme-handler/{scheme};" for scheme in SCHEMES)
        with open(os.path.join(applications, "zx-noted.desktop"), "w", encoding="utf-8") as out:
            out.write(f"[Desktop Entry]\nType=Application\nName=Noted\nExec={script} %u\nMimeType={mime_types}\n")
        with open(os.path.join(app.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as out:
            out.write("[Default Applications]\n" +
                      "".join(f"x-scheme-handler/{scheme}=zx-noted.desktop\n" for scheme in SCHEMES))

    def opened(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as noted:
            return noted.read().splitlines()


def window_geometry(window):
    """The screen position and size of a window's inside: x, y, width, height."""
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True).stdout
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))


def page_origin(app, window):
    """Where the page's top left corner is on the screen: the web view fills the window under its menu bar."""
    x, y, _, height = window_geometry(window)
    return x, y + height - app.driver.execute_script("return window.innerHeight")


class Pointer:
    """The display's pointer, moved and clicked with X test events, as a user's mouse."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x.XOpenDisplay(None)

    def click(self, x, y, button=1):
        """A click of the left button, or of another (3: the right one)."""
        self.xtst.XTestFakeMotionEvent(self.display, -1, round(x), round(y), 0)
        self.x.XSync(self.display, 0)
        time.sleep(0.05)  # the page sees the pointer arrive, as under a hand
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x.XSync(self.display, 0)

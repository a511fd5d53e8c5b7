"""Page-test harness: the real program (zx-page-test-app: the shipped start-up with WebDriver automation
allowed) on a private data folder, driven through WebKitWebDriver as a user drives it: clicks, typing,
keys, and reading what is shown. Tests never call page functions to act for the user.

Every request that leaves the web view for the network goes through a recording proxy, so a test can say
that nothing left the page origin; console messages of the page are collected from the program's output.
Run under scripts/with-display (a private X display and session bus)."""

import contextlib
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.remote.webdriver import WebDriver as RemoteWebDriver
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.service import Service

BUILD_DIR = os.environ.get("ZX_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP_ID = "ch.ostrelane.zerbanix.mail"
DEADLINE_SECONDS = 30
# Starts under the driver tried when the port it picked for the program was taken meanwhile.
PORT_TAKEN_TRIES = 3
# No driver command may wait for ever, the start of a session included.
RemoteConnection.set_timeout(90)


class RecordingProxy:
    """An HTTP proxy on 127.0.0.1 that answers nothing but remembers every request made through it, and
    counts the connections opened to it, a connection opened ahead of any request included."""

    def __init__(self):
        requests = self.requests = []
        connections = self.connections = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def _refuse(self):
                requests.append(f"{self.command} {self.path}")
                self.send_error(403)

            do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_CONNECT = _refuse

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            def verify_request(self, request, client_address):
                connections.append(client_address)
                return True

        self._server = Server(("127.0.0.1", 0), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self._server.server_address[1]}"

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class App:
    """One run of the program. Use as a context manager; `driver` is the Selenium driver on the main
    window, `requests` the requests that left the web view, `console()` the page's console lines."""

    def __init__(self, prepare=None, program="zx-page-test-app", args=(), start_wait=DEADLINE_SECONDS):
        self._root = tempfile.mkdtemp(prefix="zx-browser-")
        self.env = dict(os.environ)
        for name, folder in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                             ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self._root, folder)
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], APP_ID)
        self._prepare = prepare
        self._program = os.path.join(BUILD_DIR, program)
        # What the program is started with, as a desktop starts it with a link.
        self._args = list(args)
        # How long the page may take to leave its loading screen at each start.
        self._start_wait = start_wait
        self._proxy = None
        self._log = os.path.join(self._root, "app-output.log")
        self.driver = None
        self._service = None
        self._pid = None

    def ipc(self, *commands):
        """Runs commands through zx-ipc on this run's data folder (before the program starts) and answers
        their answers in order."""
        lines = "".join(json.dumps({"id": i, "cmd": c, "args": a}) + "\n" for i, (c, a) in enumerate(commands))
        # Only the data is prepared here; the program under test runs the background tasks.
        out = subprocess.run([os.path.join(BUILD_DIR, "zx-ipc"), "--no-background-tasks"], input=lines,
                             capture_output=True, text=True, env=self.env, timeout=DEADLINE_SECONDS,
                             check=True).stdout
        answers = {}
        for line in out.splitlines():
            record = json.loads(line)
            if "id" in record:
                answers[record["id"]] = record
        return [answers[i] for i in range(len(commands))]

    def __enter__(self):
        if self._prepare:
            self._prepare(self)
        self._start()
        return self

    def _start(self):
        self._proxy = RecordingProxy()
        env = dict(self.env, ZX_PAGE_TEST_PROXY=self._proxy.url)
        # The program names itself "Zerbanix Mail" to the driver, which matches it against browserName.
        capabilities = {"browserName": "Zerbanix Mail", "pageLoadStrategy": "normal",
                        "webkitgtk:browserOptions": {"binary": self._program, "args": self._args}}
        # The driver picks a free port for the program's automation server and hands it over; another
        # process of a busy machine may take that port in between, and the program then cannot listen on
        # it. That start is made again, with a port picked anew, a few times at most.
        for tries_left in reversed(range(PORT_TAKEN_TRIES)):
            seen_before = len(self.output()) if os.path.exists(self._log) else 0
            self._service = Service(executable_path="/usr/bin/WebKitWebDriver", log_path=self._log, env=env)
            self._service.start()
            try:
                with warnings.catch_warnings():
                    # Debian's Selenium takes capabilities for a remote driver only through this deprecated
                    # road.
                    warnings.simplefilter("ignore", DeprecationWarning)
                    self.driver = RemoteWebDriver(command_executor=self._service.service_url,
                                                  desired_capabilities=capabilities)
                break
            except Exception as failure:
                output = self.output()
                port_taken = "Address already in use" in output[seen_before:]
                self._pid = self._program_pid()  # a program that started without taking the session ends too
                if port_taken and tries_left:
                    self._stop_driver_and_program()
                    self._pid = None
                    continue
                self.__exit__(None, None, None)
                raise RuntimeError("the program did not start under the driver; its output:\n"
                                   f"{output[-4000:]}") from failure
        self.driver.set_window_size(1400, 900)
        self._pid = self._program_pid()
        self.wait_for(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-mode") != "loading",
                      self._start_wait, reason=lambda: "the page stayed on its loading screen; the program's last "
                                                        f"output:\n{self.output()[-2000:]}")

    def __exit__(self, *exc):
        self._stop()
        shutil.rmtree(self._root, ignore_errors=True)

    def _stop(self):
        self._stop_driver_and_program()
        if self._proxy:
            self._proxy.close()
            self._proxy = None

    def _stop_driver_and_program(self):
        with contextlib.suppress(Exception):
            self.driver.quit()
        self.driver = None
        with contextlib.suppress(Exception):
            self._service.stop()
        self._end_program()

    def restart(self):
        """Quits the program and starts it again on the same data folder, as a user closes and reopens it."""
        self._stop()
        self._pid = None
        self._start()

    def _program_pid(self):
        """The pid of the program that owns the application's name on the session bus, or None."""
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{APP_ID}"],
            capture_output=True, text=True, check=False).stdout.split()
        return int(answer[-1]) if len(answer) >= 2 and answer[-2] == "uint32" else None

    def _end_program(self):
        # The program is single-instance on the session bus: a next run would hand its start to this one
        # while it is still there. Closing the window may leave it running (it can close to the tray),
        # so it is asked to quit like the tray's "Quitter", then stopped at the deadline.
        if self._pid is None:
            return
        with contextlib.suppress(ProcessLookupError):
            os.kill(self._pid, signal.SIGTERM)
        deadline = time.monotonic() + DEADLINE_SECONDS
        while time.monotonic() < deadline and self._program_pid() == self._pid:
            time.sleep(0.1)
        if self._program_pid() == self._pid:
            with contextlib.suppress(ProcessLookupError):
                os.kill(self._pid, signal.SIGKILL)

    @property
    def pid(self):
        """The program's process, whose children are the web view's processes."""
        return self._pid

    @property
    def requests(self):
        return list(self._proxy.requests)

    @property
    def connections(self):
        """How many connections the web view opened to the network so far, with or without a request."""
        return len(self._proxy.connections)

    def output(self):
        """Everything the driver and the program wrote so far."""
        with open(self._log, encoding="utf-8", errors="replace") as log:
            return log.read()

    def console(self):
        """The page's console messages so far, as the program wrote them."""
        with open(self._log, encoding="utf-8", errors="replace") as log:
            return [line.rstrip("\n") for line in log if "CONSOLE " in line]

    def wait_for(self, condition, timeout=DEADLINE_SECONDS, reason=None, poll=0.5):
        """Waits until `condition(driver)` is true, `timeout` seconds at most, asking every `poll` seconds.
        `reason`, a text or a function that answers one, is told when the time runs out: what was awaited
        and what was there instead."""
        # A condition that read an element the page redrew meanwhile is asked again, not failed.
        wait = WebDriverWait(self.driver, timeout, poll_frequency=poll,
                             ignored_exceptions=(StaleElementReferenceException,))
        try:
            return wait.until(condition)
        except TimeoutException:
            if reason is None:
                raise
            told = reason() if callable(reason) else reason
            raise TimeoutException(f"{told} (not within {timeout} s)") from None

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def visible(self, css):
        return self.find(css).is_displayed()

    def active_id(self):
        return self.driver.switch_to.active_element.get_attribute("id")

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Let fonts and layout settle and the screen be painted: the font loads after the first paint, and
        # a screen shown a moment ago may not be on the surface the shot is taken from.
        self.wait_for(lambda d: d.execute_script("return document.fonts.status") == "loaded")
        self.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        time.sleep(1.0)
        # The driver's picture waits for the view's next frame, and a page drawn without compositing makes
        # no frame while nothing changes: a transparent one-pixel dot that changes its (still transparent)
        # colour every 50 ms keeps frames coming, without changing a pixel, until the picture is taken.
        self.driver.execute_script(NEXT_FRAMES_JS)
        within_deadline("the picture", lambda: self.driver.save_screenshot(path))
        self.driver.execute_script(NO_MORE_FRAMES_JS)


def within_deadline(what, action):
    """Runs a driver command that the driver's own timeout does not end (it waits for a frame), up to the
    deadline."""
    outcome = {}

    def run():
        try:
            outcome["value"] = action()
        except Exception as failure:  # handed to the caller below
            outcome["failure"] = failure

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(DEADLINE_SECONDS)
    if worker.is_alive():
        raise TimeoutError(f"{what} did not answer within {DEADLINE_SECONDS} s")
    if "failure" in outcome:
        raise outcome["failure"]
    return outcome.get("value")


NEXT_FRAMES_JS = """
    const dot = document.createElement('div');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;'
      + 'z-index:2147483647;background:rgba(0,0,0,0)';
    document.documentElement.appendChild(dot);
    let dark = true;
    const timer = setInterval(() => {
      dark = !dark;
      dot.style.background = dark ? 'rgba(0,0,0,0)' : 'rgba(255,255,255,0)';
    }, 50);
    window.__zxNextFrames = () => { clearInterval(timer); dot.remove(); };"""
NO_MORE_FRAMES_JS = "if (window.__zxNextFrames) { window.__zxNextFrames(); delete window.__zxNextFrames; }"


# Page script that defines `real(cmd, args)`: the road to the core beneath the test channel, for a test
# channel (`__ZERBANIX_IPC_MOCK__`) that notes or changes a command before the core answers it.
REAL_INVOKE_JS = """
    const shell = window.__ZERBANIX_SHELL__;
    const internals = window.__ZERBANIX_SHELL_INTERNALS__;
    const real = shell && shell.core && typeof shell.core.invoke === 'function'
      ? (cmd, args) => shell.core.invoke(cmd, args)
      : (cmd, args) => internals.invoke(cmd, args);"""


def one_unreachable_account(app):
    """One account whose servers refuse every connection (a port nothing listens on)."""
    app.ipc(("mail_add_account", {
        "email": "lea.muster@exemple.ch", "display_name": "Léa Muster", "password": "secret",
        "imap_host": "127.0.0.1", "imap_port": 1, "imap_security": "implicit_tls",
        "smtp_host": "127.0.0.1", "smtp_port": 1, "smtp_security": "implicit_tls"}))


class AppTestCase(unittest.TestCase):
    """Tests that share one run of the program, started before the first test of the class and ended
    after the last; `prepare` (a function of the App) readies its data folder."""

    prepare = None

    @classmethod
    def setUpClass(cls):
        cls.app = App(prepare=cls.prepare).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

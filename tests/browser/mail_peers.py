"""Test support for the page tests that need real mail servers: a Dovecot (IMAP) and an SMTP peer for one
user, run by the zx-mail-test-peers program, and a command spy that records what the page sends to the
core while every command still reaches the real core."""

import json
import os
import shutil
import subprocess
import tempfile

from harness import BUILD_DIR, DEADLINE_SECONDS


class MailPeers:
    """Both servers for `user` and `password`, with TLS from a CA made for the run; `ca_file` is the CA
    a program must trust to reach them. With `below_inbox` the Dovecot keeps every folder below INBOX
    ("INBOX.Trash", delimiter "."), as many hosting servers do; with `below_mail` it keeps them below a
    folder of its own ("Mail/Trash", "Mail" listed \\Noselect); with `inbox_only` it makes no special
    folder, so that its user finds INBOX alone. Use as a context manager."""

    def __init__(self, user, password, below_inbox=False, inbox_only=False, below_mail=False):
        self._folder = tempfile.mkdtemp(prefix="zx-peers-")
        self._process = subprocess.Popen(
            [os.path.join(BUILD_DIR, "zx-mail-test-peers"), self._folder, user, password]
            + (["below-inbox"] if below_inbox else []) + (["below-mail"] if below_mail else [])
            + (["inbox-only"] if inbox_only else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line:
            self.close()
            raise RuntimeError("the mail servers of the test did not start")
        ports = json.loads(line)
        self.imap_port = ports["imap_port"]
        # A relay in front of the IMAP port that can be taken down (`relay_down`), as a network that goes.
        self.relay_port = ports["relay_port"]
        self.smtp_port = ports["smtp_port"]
        self.ca_file = ports["ca_file"]
        self._delivered = 0

    def _ask(self, request):
        self._process.stdin.write(request + "\n")
        self._process.stdin.flush()
        return self._process.stdout.readline().strip()

    def deliver(self, message):
        """Puts `message` (the text of a mail) into the user's INBOX; false when Dovecot refused it."""
        self._delivered += 1
        path = os.path.join(self._folder, "message-%d.eml" % self._delivered)
        with open(path, "w", encoding="utf-8", newline="\r\n") as out:
            out.write(message)
        return self._ask("deliver " + path) == "delivered"

    def relay_down(self, down=True):
        """Cuts the connections made through `relay_port` and refuses new ones; with False, relays again."""
        assert self._ask("relay " + ("down" if down else "up")) == "ok"

    def refusing_login(self, line):
        """The port of an IMAP server of its own (implicit TLS, the same CA) that answers every sign-in,
        LOGIN as AUTHENTICATE PLAIN, with `line` after the command's tag, such as "NO [UNAVAILABLE] ..."."""
        verb, port = self._ask("refuse-login " + line).split()
        assert verb == "port", verb
        return int(port)

    def received(self):
        """The messages the SMTP peer took so far: dicts of mail_from, rcpt_tos and data (the bytes as text)."""
        return json.loads(self._ask("received"))

    def mailbox(self, name, fields="uid flags hdr.subject"):
        """What Dovecot holds in mailbox `name`: one dict per message with the doveadm fetch `fields`."""
        return json.loads(self._ask(f"fetch {name} {fields}"))

    def close(self):
        if self._process.stdin:
            self._process.stdin.close()
        try:
            self._process.wait(timeout=DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stdout.close()
        shutil.rmtree(self._folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# Every command the page sends is recorded (its name and its ports, never a password) and then goes to the
# real core; `answers` may stand in for the core's answer to a named command, and the commands named in
# `args_of` are recorded with all their arguments.
SPY = """
window.__sentCommands = [];
const answers = arguments[0] || {};
const argsOf = arguments[1] || [];
window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
  const sent = { cmd, imap_port: args.imap_port, smtp_port: args.smtp_port };
  if (argsOf.includes(cmd)) sent.args = args;
  window.__sentCommands.push(sent);
  if (Object.prototype.hasOwnProperty.call(answers, cmd)) return answers[cmd];
  return window.__ZERBANIX_SHELL__.core.invoke(cmd, args);
};
"""


def spy_on_commands(app, answers=None, args_of=()):
    app.driver.execute_script(SPY, answers or {}, list(args_of))


def sent_commands(app):
    return app.driver.execute_script("return window.__sentCommands || [];")

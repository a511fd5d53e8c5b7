"""Loads parts of the page script (web/mail-v2/*.js) into the real web view inside a function of their own,
so a test can check their stateless helpers as tables. The page's own copy stays private to its script;
`window` inside the parts can be replaced, to check how they behave when a shared script is missing."""

import os

PARTS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "mail-v2")


def load_parts(driver, handle, parts, exports, window_expr="window"):
    """Runs the parts, in order, as one strict function; `window[handle]` then holds the named exports."""
    texts = []
    for part in parts:
        with open(os.path.join(PARTS_DIR, part), encoding="utf-8") as text:
            texts.append(text.read())
    source = "\n".join(texts)
    driver.execute_script(
        f"window.{handle} = (function (window) {{ 'use strict';\n{source}\n"
        f"return {{ {', '.join(exports)} }}; }})({window_expr});")

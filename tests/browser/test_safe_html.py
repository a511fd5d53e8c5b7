"""Safe HTML in the page, from the page script's own source with the page's DOMPurify, in the real web
view: the second pass over received mail with its frame document, and the composer's stricter pass and
serialiser; then the same without DOMPurify, where everything falls back to escaped text."""

import base64
import hashlib
import unittest

from harness import AppTestCase
from page_parts import load_parts

PARTS = ["10-state.js", "14-safe-html.js"]
EXPORTS = ["sanitizeEmailHtml", "setEditorSafeHtml", "getEditorSafeHtml", "isSafeLinkHref", "escapeHtml", "FRAME_CSS"]
PNG = "data:image/png;base64,iVBORw0KGgo="

# (HTML, proxied images allowed, body the frame gets, blocked external count)
MAIL_CASES = [
    ('<a href="javascript:alert(1)">a</a><a href="http://x.ch/">b</a><a href="/relatif">c</a>', False,
     "<a>a</a><a>b</a><a>c</a>", 0),
    ('<a href="MAILTO:LEA@EXEMPLE.CH" rel="opener">écrire</a>', False,
     '<a rel="noopener noreferrer" href="MAILTO:LEA@EXEMPLE.CH">écrire</a>', 0),
    ('<a href=" https://exemple.ch/ " target="_blank">site</a>', False,
     '<a href="https://exemple.ch/" rel="noopener noreferrer">site</a>', 0),
    (f'<img src="{PNG}" alt="logo">', True, f'<img alt="logo" src="{PNG}">', 0),
    ('<p>x</p><img src="https://pisteur.example/p.gif">', True, "<p>x</p>", 1),
    ('<img src="data:image/svg+xml;base64,PHN2Zz4=">', True, "", 0),
    ('<img src="data:image/png,raw">', True, "", 0),
    (f'<img src="{PNG}">', False, "", 0),
    ('<img src="https://a.example/1.png"><img src="https://b.example/2.png"><iframe src="https://c.example/"></iframe>',
     False, "", 3),
    # Only remote addresses count, as the core counts them: its marker on each image it blocked, repeats
    # included, or an address still in place; not a cid: shell, an image the core left without an address,
    # a relative address or an element that names no address at all.
    ('<img data-zx-remote-src="https://a.example/1.png"><video></video><audio></audio><object></object><embed>',
     False, "", 1),
    ('<img alt="logo" src="cid:logo@exemple.ch"><img alt="piste" data-zx-remote-src="https://t.example/p.gif">'
     '<img alt="piste" data-zx-remote-src="https://t.example/p.gif"><img alt="retirée"><img src="pixel.gif">',
     False, "", 2),
    ('<video poster="http://a.example/v.png"><source src="https://a.example/v.mp4"></video>'
     '<object data="https://a.example/o"></object><embed src=" HTTPS://a.example/e">', False, "", 4),
    ('<p style="color:red" class="c" id="i" onclick="x()" data-zx-remote-src="https://a.example/">t</p>', False,
     "<p>t</p>", 0),
    ('<script>alert(1)</script><style>p{}</style><form action="https://x.example/"><input></form><p>ok</p>',
     False, "<p>ok</p>", 0),
    ('<svg onload="alert(1)"><circle></circle></svg><math><mi>x</mi></math><table><tr><td>c</td></tr></table>',
     False, "<table><tbody><tr><td>c</td></tr></tbody></table>", 0),
    ("<p>Sélectionnez un message dans la liste.</p>", False, "<p>Sélectionnez un message dans la liste.</p>", 0),
    (None, False, "", 0),
]

# (HTML put into the editor, HTML the editor gives back)
COMPOSER_CASES = [
    ("<div><span>a</span><b>b</b></div>", "<p>a<strong>b</strong></p>"),
    ("<p>un<!-- note --> deux</p>", "<p>un deux</p>"),
    ("<p>1 &lt; 2 &amp; 3</p>", "<p>1 &lt; 2 &amp; 3</p>"),
    ('<div data-zx-signature="true"><i>Léa</i></div>', '<div data-zx-signature="true"><em>Léa</em></div>'),
    ('<a href="https://exemple.ch/?a=1&amp;b=2">l</a><a href="javascript:x()">j</a>',
     '<a href="https://exemple.ch/?a=1&amp;b=2" rel="noopener noreferrer">l</a>j'),
    ('<img src="https://x.example/i.png"><h1 style="x">Titre</h1><u>s</u>', "Titres"),
    ("<ul><li>a</li></ul><blockquote><p>cité</p></blockquote><br>", "<ul><li>a</li></ul><blockquote><p>cité</p></blockquote><br>"),
    ("", ""),
]

BODY_OF = "(r) => r.srcdoc.slice(r.srcdoc.indexOf('<body>') + 6, r.srcdoc.lastIndexOf('</body></html>'))"


class SafeHtml(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A DOMPurify instance of its own, so the page's hook on the shared one does not run here.
        load_parts(cls.app.driver, "__zxSafe", PARTS, EXPORTS,
                   "{DOMPurify: DOMPurify(window), ZerbanixFormat: ZerbanixFormat}")
        load_parts(cls.app.driver, "__zxBare", PARTS, EXPORTS, "{}")

    def run_js(self, handle, body, *args):
        return self.app.driver.execute_script(
            f"const {{ {', '.join(EXPORTS)} }} = window.{handle}; const bodyOf = {BODY_OF};\n{body}", *args)

    def mail(self, handle, html, allowed):
        return self.run_js(handle, "const r = sanitizeEmailHtml(arguments[0], arguments[1]);"
                                   "return [bodyOf(r), r.blockedExternal];", html, allowed)

    def composer(self, handle, html):
        return self.run_js(handle, "const e = document.createElement('div'); setEditorSafeHtml(e, arguments[0]);"
                                   "return getEditorSafeHtml(e);", html)

    def test_received_mail_table(self):
        for html, allowed, body, blocked in MAIL_CASES:
            with self.subTest(html=html, allowed=allowed):
                self.assertEqual(self.mail("__zxSafe", html, allowed), [body, blocked])

    def test_the_frame_document_carries_the_frame_style_whose_hash_the_page_policy_allows(self):
        srcdoc, css, policy = self.run_js("__zxSafe", """
            return [sanitizeEmailHtml('<p>x</p>', false).srcdoc, FRAME_CSS,
                    document.querySelector('meta[http-equiv="Content-Security-Policy"]').content];""")
        self.assertEqual(len(css), 708)
        self.assertEqual(srcdoc, '<!doctype html><html lang="fr-CH"><head><meta charset="utf-8"><base target="_blank">'
                         '<style>' + css + "</style></head><body><p>x</p></body></html>")
        digest = base64.b64encode(hashlib.sha256(css.encode("utf-8")).digest()).decode()
        self.assertIn(f"style-src 'self' 'sha256-{digest}'", policy)

    def test_composer_table(self):
        for html, expected in COMPOSER_CASES:
            with self.subTest(html=html):
                self.assertEqual(self.composer("__zxSafe", html), expected)

    def test_the_serialiser_writes_no_attribute_the_editor_was_given_later(self):
        written = self.run_js("__zxSafe", """
            const e = document.createElement('div');
            setEditorSafeHtml(e, '<p>x</p>');
            e.firstChild.setAttribute('onclick', 'x()');
            const a = document.createElement('a'); a.href = 'https://a.ch/"><b>'; a.title = 't'; a.textContent = 'l';
            e.appendChild(a);
            return getEditorSafeHtml(e);""")
        self.assertEqual(written, '<p>x</p><a href="https://a.ch/&quot;&gt;&lt;b&gt;" rel="noopener noreferrer">l</a>')

    def test_safe_link_addresses(self):
        cases = {"https://exemple.ch": True, " mailto:a@b.ch ": True, "MAILTO:A@B.CH": True, "http://x.ch": False,
                 "javascript:alert(1)": False, "/relatif": False, "": False, "data:text/html,x": False}
        for href, safe in cases.items():
            with self.subTest(href=href):
                self.assertEqual(self.run_js("__zxSafe", "return isSafeLinkHref(arguments[0]);", href), safe)

    def test_without_dompurify_everything_is_escaped_text(self):
        self.assertEqual(self.mail("__zxBare", "<b>x</b><img src='https://a.example/i.png'>", False), ["<p>x</p>", 1])
        self.assertEqual(self.mail("__zxBare", "<p>a &lt;script&gt;</p>", False), ["<p>a &lt;script&gt;</p>", 0])
        self.assertEqual(self.composer("__zxBare", "<b>x</b>\nzwei"), "<p>&lt;b&gt;x&lt;/b&gt;<br>zwei</p>")
        self.assertEqual(self.run_js("__zxBare", "return escapeHtml(`<a href=\"x\">'&`);"),
                         "&lt;a href=&quot;x&quot;&gt;&#39;&amp;")


if __name__ == "__main__":
    unittest.main()

"""Every control in view at the window's smallest size (960 × 640) and at its default one (1280 × 820): each
one lies inside the window, or comes into view by scrolling the pane that holds it, and nothing lies over
it. Scrollbars never cover content; the sync footer and each dialog's main button are in view without
scrolling; the reader's toolbar takes at most two rows, the quick filters one, the search field's hint
fits; and the onboarding card can always be scrolled back to its heading."""

import contextlib
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

from harness import AppTestCase
from test_page_shell import enter_demo

SIZES = [(960, 640), (1280, 820)]

# Answers, for each control shown in `root` (or for `root` alone with `itself`), why the user cannot reach
# it; nothing when all are fine. A control is reached when, scrolled into view by its own panes (left where
# it is with `as_shown`), it lies inside the window and inside every box that clips it, and the point at
# its middle hits it rather than something laid over it. Only scrolls the user can make count: a box that
# hides its overflow is put back where it was.
UNREACHABLE_JS = """
    const [root, itself, asShown] = arguments;
    const scrolls = (style, axis) => /(auto|scroll)/.test(axis === 'y' ? style.overflowY : style.overflowX);
    const clipsOf = (node) => {
      let box = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
      for (let up = node.parentElement; up && up !== document.documentElement; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const r = up.getBoundingClientRect();
        const left = r.left + up.clientLeft, top = r.top + up.clientTop;
        box = { left: Math.max(box.left, left), top: Math.max(box.top, top),
                right: Math.min(box.right, left + up.clientWidth), bottom: Math.min(box.bottom, top + up.clientHeight) };
      }
      return box;
    };
    const name = (node) => node.id || (node.getAttribute('aria-label') || node.textContent || node.tagName).trim();
    const all = 'button, input, select, textarea, [contenteditable="true"]';
    const controls = (itself ? [root] : [...root.querySelectorAll(all)])
      .filter((node) => node.type !== 'hidden' && node.checkVisibility({ visibilityProperty: true }));
    const problems = [];
    for (const node of controls) {
      if (!asShown) node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      for (let up = node.parentElement; up; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (!scrolls(style, 'y')) up.scrollTop = 0;
        if (!scrolls(style, 'x')) up.scrollLeft = 0;
      }
      window.scrollTo(0, 0);
      const r = node.getBoundingClientRect(), clip = clipsOf(node);
      if (r.left < clip.left - 0.5 || r.top < clip.top - 0.5 || r.right > clip.right + 0.5
          || r.bottom > clip.bottom + 0.5) {
        problems.push(name(node) + ' cut: ' + JSON.stringify([r.left, r.top, r.right, r.bottom].map(Math.round))
                      + ' in ' + JSON.stringify(Object.values(clip).map(Math.round)));
        continue;
      }
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (!hit || !(hit === node || node.contains(hit) || hit.contains(node) && hit.tagName === 'LABEL')) {
        problems.push(name(node) + ' covered by ' + (hit ? hit.outerHTML.slice(0, 80) : 'nothing'));
      }
    }
    return problems;"""

# Every box that scrolls shows a scrollbar that takes room of its own: one laid over the content covers the
# ends of what lies beneath it, and shows through the dialogs laid over the page.
OVERLAID_SCROLLBARS_JS = """
    return [...document.querySelectorAll('*')].filter((node) => {
      const style = getComputedStyle(node);
      if (!/(auto|scroll)/.test(style.overflowY) || node.scrollHeight <= node.clientHeight + 1) return false;
      const room = node.offsetWidth - node.clientWidth - parseFloat(style.borderLeftWidth)
        - parseFloat(style.borderRightWidth);
      return room < 1;
    }).map((node) => node.id || node.className);"""


def rows(app, css):
    """The distinct tops of the shown elements matching `css`: one for each row they take."""
    return app.driver.execute_script(
        "return [...new Set([...document.querySelectorAll(arguments[0])]"
        "  .filter((node) => node.checkVisibility()).map((node) => Math.round(node.getBoundingClientRect().top)))];",
        css)


def placeholder_fits(app, css):
    """The field's hint text against the room its padding leaves for text, both in pixels."""
    return app.driver.execute_script("""
        const field = document.querySelector(arguments[0]), style = getComputedStyle(field);
        const context = document.createElement('canvas').getContext('2d');
        context.font = style.font;
        const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return [Math.ceil(context.measureText(field.placeholder).width), Math.floor(room)];""", css)


def assert_error_shown_with_its_field(case, prefix):
    """An address whose servers are guessed, a password, the outgoing server emptied and Enter pressed in
    it: the focus is on that field, and the field and the error above it are both in view, uncovered."""
    app = case.app
    app.find(f"#{prefix}-email").send_keys("lea@atelier-inconnu.ch", Keys.ENTER)
    app.wait_for(lambda d: app.visible(f"#{prefix}-step-2"))
    app.find(f"#{prefix}-password").send_keys("secret")
    host = app.find(f"#{prefix}-smtp-host")
    host.clear()
    host.send_keys(Keys.ENTER)
    app.wait_for(lambda d: app.visible(f"#{prefix}-error-box"))
    case.assertEqual(app.active_id(), f"{prefix}-smtp-host")
    case.assertEqual(app.find(f"#{prefix}-error-box").text,
                     "Indiquez les serveurs entrant et sortant dans les réglages avancés.")
    for shown in (f"#{prefix}-error-box", f"#{prefix}-smtp-host"):
        case.assertEqual(case.unreachable(shown, itself=True, as_shown=True), [])


# (opener, dialog, its close button, what the user does first, its main button)
DIALOGS = [
    ("#btn-compose", "#composer-backdrop", "#btn-compose-close", None, "#btn-compose-send"),
    ("#btn-add-account", "#account-backdrop", "#btn-account-close", None, "#btn-acc-continue"),
    ("#btn-open-contacts", "#contacts-backdrop", "#btn-contacts-close", "pick_first_contact", "#btn-contact-save"),
    ("#btn-open-rules-sigs", "#rules-sigs-backdrop", "#btn-rules-sigs-close", "pick_rule_moving_mail",
     "#btn-rule-save"),
    ("#btn-open-rules-sigs", "#rules-sigs-backdrop", "#btn-rules-sigs-close", "pick_first_signature",
     "#btn-sig-save"),
    ("#btn-open-settings", "#settings-backdrop", "#btn-settings-close", None, "#btn-settings-save"),
    ("#accounts-nav .nav-item-new-folder", "#folder-backdrop", "#btn-folder-close", None, "#btn-folder-save"),
    ("#btn-shortcuts", "#shortcuts-backdrop", "#btn-shortcuts-close", None, "#btn-shortcuts-close"),
]

# Scrolls every pane of a dialog to its end; answers how far each pane that scrolls is from its top.
SCROLL_PANES_JS = """
    const [root, end] = arguments;
    const panes = [root, ...root.querySelectorAll('*')].filter((n) => n.scrollHeight > n.clientHeight + 1
      && /(auto|scroll)/.test(getComputedStyle(n).overflowY));
    if (end) panes.forEach((n) => { n.scrollTop = n.scrollHeight; });
    return panes.map((n) => [n.id || n.className, n.scrollTop]);"""


class LayoutCase(AppTestCase):
    @contextlib.contextmanager
    def at(self, size):
        with self.subTest(size=size):
            self.resize(*size)
            yield

    def resize(self, width, height):
        self.app.driver.set_window_size(width, height)
        self.app.wait_for(lambda d: d.execute_script("return innerWidth") == width)
        # Let the layout settle on the new size before it is read.
        self.app.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")

    def unreachable(self, css, itself=False, as_shown=False):
        return self.app.driver.execute_script(UNREACHABLE_JS, self.app.find(css), itself, as_shown)

    def assert_reachable(self, css, itself=False):
        self.assertEqual(self.unreachable(css, itself), [])
        self.assertEqual(self.app.driver.execute_script(OVERLAID_SCROLLBARS_JS), [])

    def click(self, css):
        self.app.find(css).click()


class Onboarding(LayoutCase):
    """An address whose servers are guessed: step 2 with the server settings unfolded, the tallest card."""

    def test_the_card_scrolls_back_to_its_heading_after_the_password_took_the_focus(self):
        app = self.app
        app.find("#onb-email").send_keys("lea@atelier-inconnu.ch")
        self.click("#btn-onboard-continue")
        app.wait_for(lambda d: app.visible("#onb-step-2"))
        for size in SIZES:
            with self.at(size):
                app.find("#onb-step-2 input[type=password]").click()
                self.assert_reachable("#onboard-title", itself=True)
                self.assert_reachable("#onboarding-screen")


    def test_an_error_shows_beside_the_field_it_names(self):
        for size in SIZES:
            with self.at(size):
                try:
                    assert_error_shown_with_its_field(self, "onb")
                finally:
                    self.app.find("#onb-btn-change-email").click()
                    self.app.find("#onb-email").clear()


class Workspace(LayoutCase):
    """The demonstration mailbox, with an account unfolded and its first message in the reader."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)
        cls.app.find("#accounts-nav .account-expand-btn").click()
        cls.app.wait_for(lambda d: cls.app.visible("#accounts-nav .nav-item-new-folder"))
        cls.app.wait_for(lambda d: cls.app.find("#btn-reply").is_enabled())

    def test_every_control_of_the_three_panes_and_the_topbar(self):
        for size in SIZES:
            with self.at(size):
                self.assert_reachable("#workspace-shell")

    def test_the_sync_footer_stays_in_view_while_the_folders_scroll(self):
        folders = "document.querySelector('#btn-open-settings').closest('.sidebar, .sidebar-scroll')"
        for size in SIZES:
            with self.at(size):
                for end in ("0", "1e6"):
                    self.app.driver.execute_script(f"{folders}.scrollTop = {end};")
                    footer = self.app.find("#sync-footer").rect
                    self.assertLessEqual(footer["y"] + footer["height"],
                                         self.app.driver.execute_script("return innerHeight"))
                    self.assertTrue(self.app.find("#btn-compose").rect["y"] >= 0)

    def test_the_reader_toolbar_the_quick_filters_and_the_search_hint_keep_to_their_rows(self):
        for size in SIZES:
            with self.at(size):
                needed, room = placeholder_fits(self.app, "#search-input")
                seen = {"toolbar rows": len(rows(self.app, ".reader-toolbar > :not(label)")),
                        "filter rows": len(rows(self.app, ".filter-row .filter-chip")),
                        "hint fits": needed <= room}
                self.assertEqual(seen, {"toolbar rows": min(seen["toolbar rows"], 2), "filter rows": 1,
                                        "hint fits": True})

    def test_the_wheel_over_the_reader_toolbar_moves_its_row_sideways(self):
        with self.at(SIZES[0]):
            toolbar = self.app.find(".reader-toolbar")
            positions = "return [arguments[0].scrollLeft, document.getElementById('reader-pane').scrollTop]"
            self.app.driver.execute_script("arguments[0].scrollLeft = 10", toolbar)
            # The only wheel of this run: the driver sends each wheel's turn less the one before it.
            ActionChains(self.app.driver).scroll_from_origin(ScrollOrigin.from_element(toolbar), 0, 120).perform()
            self.app.wait_for(lambda d: d.execute_script(positions, toolbar) != [10, 0])
            self.assertEqual(self.app.driver.execute_script(positions, toolbar), [130, 0])

    def test_every_control_of_each_dialog(self):
        dialogs = [(opener, backdrop, closer, prepare and getattr(self, prepare), main)
                   for opener, backdrop, closer, prepare, main in DIALOGS]
        for opener, backdrop, closer, prepare, main in dialogs:
            for size in SIZES:
                with self.subTest(dialog=backdrop, prepare=prepare and prepare.__name__), self.at(size):
                    self.open(opener, backdrop)
                    try:
                        if prepare:
                            prepare()
                        self.assertEqual(self.unreachable(main, itself=True, as_shown=True), [])
                        self.assert_reachable(backdrop)
                        # Nothing spills out of the card, controls or not.
                        card = self.app.find(backdrop + " [role=dialog]")
                        self.assertLessEqual(*self.app.driver.execute_script(
                            "return [arguments[0].scrollHeight, arguments[0].clientHeight]", card))
                    finally:
                        self.click(closer)
                        self.app.wait_for(lambda d: not self.app.visible(backdrop))

    def test_each_dialog_opens_again_at_its_top(self):
        def panes(backdrop, to_end):
            return self.app.driver.execute_script(SCROLL_PANES_JS, self.app.find(backdrop), to_end)

        with self.at(SIZES[0]):
            for opener, backdrop, closer in dict.fromkeys((o, b, c) for o, b, c, _, _ in DIALOGS):
                with self.subTest(dialog=backdrop):
                    self.open(opener, backdrop)
                    scrolled = panes(backdrop, True)
                    self.click(closer)
                    self.app.wait_for(lambda d: not self.app.visible(backdrop))
                    self.open(opener, backdrop)
                    try:
                        self.assertEqual(panes(backdrop, False), [[name, 0] for name, _ in scrolled])
                    finally:
                        self.click(closer)
                        self.app.wait_for(lambda d: not self.app.visible(backdrop))

    def test_the_recipient_suggestions_lie_over_the_form_and_move_no_field(self):
        app = self.app
        fields = "#composer-backdrop .composer-body :is(input, select, button, [contenteditable])"
        places = ("return [...document.querySelectorAll(arguments[0])].filter((n) => n.checkVisibility())"
                  ".map((n) => [n.id || n.textContent, JSON.stringify(n.getBoundingClientRect())])")
        for size in SIZES:
            with self.at(size):
                self.open("#btn-compose", "#composer-backdrop")
                try:
                    before = app.driver.execute_script(places, fields)
                    app.find("#compose-to").send_keys("@")
                    app.wait_for(lambda d: app.visible("#compose-autocomplete-list"))
                    self.assertEqual(app.driver.execute_script(places, fields), before)
                    under = app.driver.execute_script(
                        "const [to, list] = ['compose-to', 'compose-autocomplete-list']"
                        ".map((id) => document.getElementById(id).getBoundingClientRect());"
                        "return [list.top - to.bottom, list.left - to.left, list.width - to.width];")
                    self.assertEqual([round(v) for v in under], [4, 0, 0])
                    self.assertEqual(self.unreachable("#compose-autocomplete-list", itself=True, as_shown=True), [])
                    # The subject clicked once the suggestion is chosen takes what is typed.
                    app.find("#compose-to").send_keys(Keys.ENTER)
                    self.assertFalse(app.visible("#compose-autocomplete-list"))
                    app.find("#compose-subject").click()
                    ActionChains(app.driver).send_keys("Horaires").perform()
                    self.assertEqual(app.find("#compose-subject").get_attribute("value"), "Horaires")
                finally:
                    self.click("#btn-compose-close")
                    self.app.wait_for(lambda d: not self.app.visible("#composer-backdrop"))

    def test_the_add_account_dialog_shows_its_error_beside_the_field_it_names(self):
        for size in SIZES:
            with self.at(size):
                self.open("#btn-add-account", "#account-backdrop")
                try:
                    assert_error_shown_with_its_field(self, "acc")
                finally:
                    self.click("#btn-account-close")
                    self.app.wait_for(lambda d: not self.app.visible("#account-backdrop"))

    def open(self, opener, backdrop):
        self.app.driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", self.app.find(opener))
        self.click(opener)
        self.app.wait_for(lambda d: self.app.visible(backdrop))

    def pick(self, tab, entries, shown):
        if tab:
            self.click(tab)
        self.app.wait_for(lambda d: d.find_elements("css selector", entries))
        self.click(entries)
        self.app.wait_for(lambda d: self.app.visible(shown))

    def pick_first_contact(self):
        self.pick(None, "#contacts-list .entity-item-btn", "#btn-contact-delete")

    def pick_rule_moving_mail(self):
        self.pick("#tab-rules", "#rules-list .entity-item-btn", "#btn-rule-delete")
        # The tallest form: the target folder shows under the action.
        # Chosen through another action, so the choice is a change whatever the rule held.
        action = Select(self.app.find("#rule-action-type"))
        action.select_by_value("archive")
        action.select_by_value("move_folder")
        self.app.wait_for(lambda d: self.app.visible("#rule-action-folder-wrap"))

    def pick_first_signature(self):
        self.pick("#tab-signatures", "#signatures-list .entity-item-btn", "#btn-sig-delete")


if __name__ == "__main__":
    unittest.main()

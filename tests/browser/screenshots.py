"""Writes PNGs of the page's main screens, each reached as a user reaches it, into the folder given as
the first argument. Each screen is (file name, how the data folder is prepared, what the user does)."""

import os
import sqlite3
import subprocess
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import BUILD_DIR, DEADLINE_SECONDS, App, one_unreachable_account as one_account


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


def onboarding_step_2(address):
    def act(app):
        app.find("#onb-email").send_keys(address)
        app.find("#btn-onboard-continue").click()
        app.wait_for(lambda d: app.visible("#onb-step-2"))
    return act


def demo_list_with_checks(app):
    demo_mode(app)
    app.find("#accounts-nav .account-expand-btn").click()
    for box in app.driver.find_elements("css selector", "#message-list .row-checkbox")[:2]:
        box.click()


def demo_search(app):
    demo_mode(app)
    app.find("#search-input").send_keys("is:unread")
    app.wait_for(lambda d: app.find("#list-title").get_attribute("textContent") == "Recherche : is:unread")
    app.wait_for(lambda d: app.visible("#search-latency"))


def demo_compact_new_folder(app):
    demo_mode(app)
    app.find("#density-compact").click()
    app.find("#accounts-nav .account-expand-btn").click()
    app.find("#accounts-nav .nav-item-new-folder").click()
    app.wait_for(lambda d: app.visible("#folder-backdrop"))


def demo_reader_thread(app):
    """The plans, with their tracking pixel blocked, in one thread with the municipality's permit."""
    demo_mode(app)
    with sqlite3.connect(os.path.join(app.data_dir, "mail-demo.sqlite3")) as db:
        db.execute("UPDATE messages SET thread_id = (SELECT thread_id FROM messages WHERE id = 'demo-m-1') "
                   "WHERE id = 'demo-m-3'")
    app.driver.refresh()
    app.wait_for(lambda d: app.find("#reader-subject").get_attribute("textContent") != "Aucun message sélectionné")
    app.find('#message-list .message-row[data-id="demo-m-1"] .message-btn').click()
    app.wait_for(lambda d: app.visible("#thread-history"))


def composer_from_mailto(app):
    demo_mode(app)
    subprocess.run([os.path.join(BUILD_DIR, "zx-page-test-app"),
                    "mailto:lea.muster@exemple.ch?cc=marc.rochat@exemple.ch&subject=Rendez-vous%20de%20mardi"
                    "&body=Bonjour%20L%C3%A9a%2C%0A%0AJe%20confirme%20notre%20rendez-vous%20de%20mardi%20%C3%A0%2010h."],
                   env=app.env, timeout=DEADLINE_SECONDS, check=False, capture_output=True)
    app.wait_for(lambda d: app.visible("#composer-backdrop"))
    app.wait_for(lambda d: app.find("#compose-subject").get_attribute("value") != "")


def account_with_kelvo_bridge(app):
    one_account(app)
    app.ipc(("mail_set_kelvo_config", {"kelvo_local_dir": "/home/lea/Documents/Kelvo Cabinet/Entrée",
                                       "kelvo_cloud_token": "kc-capture-ecran"}))


def open_settings(app):
    # A short window with an offline account's two lines of words leaves "Réglages" half under the footer:
    # the user scrolls the sidebar to it, as the driver will not for an entry it sees a part of.
    button = app.find("#btn-open-settings")
    app.driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", button)
    button.click()
    app.wait_for(lambda d: app.visible("#settings-backdrop"))
    app.wait_for(lambda d: app.find("#setting-kelvo-local-dir").text != "Aucun dossier local sélectionné")


def demo_contacts(app):
    """The address book with the architect's card open in the form."""
    demo_mode(app)
    app.find("#btn-open-contacts").click()
    app.wait_for(lambda d: d.find_elements("css selector", "#contacts-list .entity-item-btn"))
    app.find("#contacts-list .entity-item-btn").click()


def demo_rules(app):
    demo_mode(app)
    app.find("#btn-open-rules-sigs").click()
    app.wait_for(lambda d: d.find_elements("css selector", "#rules-list .entity-item-btn"))
    app.find("#rules-list .entity-item-btn").click()


def demo_signatures(app):
    demo_mode(app)
    app.find("#btn-open-rules-sigs").click()
    app.find("#tab-signatures").click()
    app.wait_for(lambda d: d.find_elements("css selector", "#signatures-list .entity-item-btn"))
    app.find("#signatures-list .entity-item-btn").click()


def demo_shortcuts(app):
    demo_mode(app)
    app.find("#list-title").click()
    ActionChains(app.driver).send_keys("?").perform()
    app.wait_for(lambda d: app.visible("#shortcuts-backdrop"))


def demo_clicks(*steps):
    """The demonstration mailbox, then clicks, each step (what the user clicks, what it shows)."""
    def act(app):
        demo_mode(app)
        for target, shown in steps:
            app.find(target).click()
            app.wait_for(lambda d, shown=shown: app.visible(shown))
    return act


UNFOLD_ACCOUNT = ("#accounts-nav .account-expand-btn", "#accounts-nav .nav-item-new-folder")
demo_folders_unfolded = demo_clicks(UNFOLD_ACCOUNT)
demo_new_folder = demo_clicks(UNFOLD_ACCOUNT, ("#accounts-nav .nav-item-new-folder", "#folder-backdrop"))
demo_add_account = demo_clicks(("#btn-add-account", "#account-backdrop"))


def demo_add_account_error(app):
    """Step 2 with the outgoing server emptied and Enter pressed in it: the error and that field."""
    demo_add_account(app)
    app.find("#acc-email").send_keys("lea@atelier-inconnu.ch", Keys.ENTER)
    app.wait_for(lambda d: app.visible("#acc-step-2"))
    app.find("#acc-password").send_keys("secret")
    host = app.find("#acc-smtp-host")
    host.clear()
    host.send_keys(Keys.ENTER)
    app.wait_for(lambda d: app.visible("#acc-error-box"))


def demo_composer_suggestions(app):
    """A new message with the address book's suggestions under "À"."""
    demo_clicks(("#btn-compose", "#composer-backdrop"))(app)
    app.find("#compose-to").send_keys("@")
    app.wait_for(lambda d: app.visible("#compose-autocomplete-list"))


def demo_composer_signature(app):
    """A new message with the account's default signature, a click in its body: the caret on the empty
    line above the signature."""
    demo_clicks(("#btn-compose", "#composer-backdrop"))(app)
    app.wait_for(lambda d: d.find_elements("css selector", "#compose-editor [data-zx-signature]"))
    app.find("#compose-editor").click()


def demo_composer_suggestion_below(app):
    """Seven contacts named "Ma...": "ma" in "À" and Down five times, the sixth suggestion highlighted."""
    demo_mode(app)
    for i in range(7):
        app.driver.execute_async_script(
            "ZerbanixIPC.invoke('mail_save_contact', arguments[0]).then(arguments[1], arguments[1]);",
            {"email": f"mathilde.{i}@exemple.ch", "display_name": f"Mathilde {i}"})
    app.find("#btn-compose").click()
    app.wait_for(lambda d: app.visible("#composer-backdrop"))
    field = app.find("#compose-to")
    field.send_keys("ma")
    options = "#compose-autocomplete-list .autocomplete-option"
    app.wait_for(lambda d: len(d.find_elements("css selector", options)) == 6)
    for _ in range(5):
        field.send_keys(Keys.ARROW_DOWN)


def onboarding_port_error(app):
    """Step 2 of an unknown provider, Enter in an outgoing port that is no port: the error above its row."""
    onboarding_step_2("lea@atelier-inconnu.ch")(app)
    app.find("#onb-password").send_keys("secret")
    port = app.find("#onb-smtp-port")
    port.clear()
    port.send_keys("99999", Keys.ENTER)
    app.wait_for(lambda d: app.visible("#onb-error-box"))


def demo_rule_moving_mail(app):
    """The rule's form at its tallest: a move, with the target folder under the action."""
    demo_rules(app)
    app.find("#rule-action-type").send_keys("Déplacer")
    app.wait_for(lambda d: app.visible("#rule-action-folder-wrap"))


def at_size(width, height, act):
    """The screen in a window of that size, set before the user acts."""
    def sized(app):
        app.driver.set_window_size(width, height)
        app.wait_for(lambda d: d.execute_script("return innerWidth") == width)
        act(app)
    return sized


def medium_width(app):
    # The window's minimum width (960) keeps the narrow phone layout out of reach; this is the middle one.
    app.driver.set_window_size(1000, 820)


SCREENS = [
    ("onboarding", None, nothing),
    ("onboarding-step-2", None, onboarding_step_2("lea@infomaniak.ch")),
    ("onboarding-step-2-guess", None, onboarding_step_2("lea@atelier-inconnu.ch")),
    ("workspace", one_account, nothing),
    ("workspace-medium", one_account, medium_width),
    ("workspace-demo", None, demo_mode),
    ("reader-thread-banner", None, demo_reader_thread),
    ("workspace-list", None, demo_list_with_checks),
    ("workspace-search", None, demo_search),
    ("workspace-compact-new-folder", None, demo_compact_new_folder),
    ("palette", one_account, open_palette),
    ("palette-onboarding", None, open_palette_by_keys),
    ("composer", None, composer_from_mailto),
    ("settings", account_with_kelvo_bridge, open_settings),
    ("contacts", None, demo_contacts),
    ("rules", None, demo_rules),
    ("signatures", None, demo_signatures),
    ("shortcuts", None, demo_shortcuts),
    ("composer-suggestions", None, demo_composer_suggestions),
    ("composer-signature", None, demo_composer_signature),
    ("account-error-960x640", None, at_size(960, 640, demo_add_account_error)),
    ("composer-suggestions-down", None, demo_composer_suggestion_below),
    ("onboarding-error-960x640", None, at_size(960, 640, onboarding_port_error)),
]

# The window's smallest size and its default one: every control is in view, or in reach of its pane's scroll.
WINDOW_SIZES = [(960, 640), (1280, 820)]
SIZED_SCREENS = [
    ("workspace", None, demo_folders_unfolded),
    ("reader", None, demo_reader_thread),
    ("composer", None, composer_from_mailto),
    ("account", None, demo_add_account),
    ("contacts", None, demo_contacts),
    ("rules", None, demo_rule_moving_mail),
    ("signatures", None, demo_signatures),
    ("settings", account_with_kelvo_bridge, open_settings),
    ("new-folder", None, demo_new_folder),
    ("shortcuts", None, demo_shortcuts),
    ("palette", one_account, open_palette),
    ("onboarding-step-2-guess", None, onboarding_step_2("lea@atelier-inconnu.ch")),
]
SCREENS += [(f"{name}-{width}x{height}", prepare, at_size(width, height, act))
            for width, height in WINDOW_SIZES for name, prepare, act in SIZED_SCREENS]


def main(folder):
    for name, prepare, act in SCREENS:
        with App(prepare=prepare) as app:
            act(app)
            path = os.path.join(folder, name + ".png")
            app.screenshot(path)
            print(path)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "screenshots"))

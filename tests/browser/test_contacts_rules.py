"""The address book and the rules and signatures dialog in the real program: contacts saved, edited and
deleted from the dialog and then proposed by the composer; rules saved, refused with the core's sentence,
kept whole when the form shows only part of them, and carried out by the next synchronisation with a real
Dovecot; signatures saved, made the default and then used by the composer."""

import unittest

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from harness import REAL_INVOKE_JS, App, AppTestCase
from mail_peers import MailPeers
from test_page_shell import enter_demo, toast_text, wait_for_toast

STUDIO = "info@atelier-valmont.example"
ARCHITECT = "lea.morand@brenaz-architectes.example"
DEMO_RULE = "Factures PDF vers Kelvo"
DEMO_SIGNATURE = "Signature Atelier Valmont"

# Every command the page sends from now on is noted with its arguments, then handed to the real core.
RECORD_COMMANDS = REAL_INVOKE_JS + """
    window.__zxSent = [];
    window.__ZERBANIX_IPC_MOCK__ = (cmd, args) => {
      window.__zxSent.push({cmd, args: JSON.parse(JSON.stringify(args)), keys: Object.keys(args)});
      return real(cmd, args);
    };"""


def invoke(app, cmd, args=None):
    """Asks the core directly: for data a test prepares or reads back, never for what the user does."""
    return app.driver.execute_async_script(
        "const done = arguments[2]; ZerbanixIPC.invoke(arguments[0], arguments[1]).then(done, done);",
        cmd, args or {})


def sent(app, command):
    return [call for call in app.driver.execute_script("return window.__zxSent || []") if call["cmd"] == command]


def forget_sent(app):
    app.driver.execute_script("window.__zxSent = []")


def type_into(app, css, text):
    """Types as the user does; a line feed is the Enter key."""
    field = app.find(css)
    field.clear()
    if text:
        field.send_keys(text.replace("\n", Keys.ENTER))


def list_texts(app, list_id):
    """Each entry of a dialog's list as the user reads it: title and second line, or the empty text."""
    return app.driver.execute_script(
        "return [...document.getElementById(arguments[0]).children].map((item) => {"
        "  const title = item.querySelector('.entity-item-title'), sub = item.querySelector('.entity-item-sub');"
        "  return title ? [title.textContent, sub.textContent] : [item.textContent]; });", list_id)


def entry(app, list_id, title):
    return next(item for item in app.driver.find_elements("css selector", f"#{list_id} .entity-item")
                if item.find_element("css selector", ".entity-item-title").text == title)


def wait_for_entry(app, list_id, title):
    app.wait_for(lambda d: any(t[0] == title for t in list_texts(app, list_id)))


def value_of(app, css):
    return app.find(css).get_attribute("value")


def select_value(app, css):
    return app.driver.execute_script("return document.querySelector(arguments[0]).value", css)


def close_dialogs(app):
    for backdrop, button in (("#contacts-backdrop", "#btn-contacts-close"),
                             ("#rules-sigs-backdrop", "#btn-rules-sigs-close"),
                             ("#composer-backdrop", "#btn-compose-close")):
        if app.visible(backdrop):
            app.find(button).click()
    app.wait_for(lambda d: not app.visible("#status-toast"))


class Contacts(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)
        cls.app.driver.execute_script(RECORD_COMMANDS)

    def setUp(self):
        close_dialogs(self.app)
        forget_sent(self.app)

    def open(self):
        self.app.find("#btn-open-contacts").click()
        self.app.wait_for(lambda d: self.app.visible("#contacts-backdrop"))
        self.app.wait_for(lambda d: len(list_texts(self.app, "contacts-list")) > 0 and sent(self.app, "mail_list_contacts"))

    def test_1_a_contact_added_is_listed_filtered_and_proposed_by_the_composer(self):
        app = self.app
        self.open()
        self.assertEqual(sent(app, "mail_list_contacts")[0]["args"], {"filter": None})
        self.assertIn(["Lea Morand (VIP)", ARCHITECT + " | Brenaz Architectes SA"], list_texts(app, "contacts-list"))
        # No name: the contact is listed under its address, typed here with capitals and blanks.
        type_into(app, "#contact-email", "  Nora.Keller@Exemple.CH ")
        type_into(app, "#contact-company", "Atelier Keller")
        app.find("#btn-contact-save").click()
        wait_for_toast(app, "Contact enregistré.")
        saved = sent(app, "mail_save_contact")
        self.assertEqual(saved[0]["keys"], ["id", "display_name", "email", "company", "phone", "notes", "is_vip",
                                            "allow_remote_images"])
        self.assertEqual(saved[0]["args"]["email"], "nora.keller@exemple.ch")
        self.assertIsNone(saved[0]["args"]["id"])
        wait_for_entry(app, "contacts-list", "nora.keller@exemple.ch")
        self.assertIn(["nora.keller@exemple.ch", "nora.keller@exemple.ch | Atelier Keller"],
                      list_texts(app, "contacts-list"))
        self.assertEqual(app.find("#contact-form-heading").text, "Nouveau contact")
        self.assertEqual(value_of(app, "#contact-email"), "")

        type_into(app, "#contacts-search", "KELLER")
        app.wait_for(lambda d: [t[0] for t in list_texts(app, "contacts-list")] == ["nora.keller@exemple.ch"])
        type_into(app, "#contacts-search", "personne-ici")
        app.wait_for(lambda d: list_texts(app, "contacts-list") == [["Aucun contact enregistré."]])

        # "Écrire" on a contact without a name puts the bare address into "À".
        type_into(app, "#contacts-search", "keller")
        app.wait_for(lambda d: len(list_texts(app, "contacts-list")) == 1 and
                     list_texts(app, "contacts-list")[0][0] == "nora.keller@exemple.ch")
        entry(app, "contacts-list", "nora.keller@exemple.ch").find_element("css selector", ".btn-inline").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        self.assertFalse(app.visible("#contacts-backdrop"))
        self.assertEqual(value_of(app, "#compose-to"), "nora.keller@exemple.ch")
        app.find("#btn-compose-close").click()

        # The composer's suggestions find the new contact by its company.
        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.active_id() == "compose-to")
        app.find("#compose-to").send_keys("Atelier Kel")
        app.wait_for(lambda d: app.visible("#compose-autocomplete-list"))
        options = app.driver.find_elements("css selector", "#compose-autocomplete-list .autocomplete-option")
        self.assertEqual([o.find_element("css selector", ".mini-badge").text for o in options],
                         ["nora.keller@exemple.ch"])
        app.find("#compose-to").send_keys(Keys.ENTER)
        app.wait_for(lambda d: value_of(app, "#compose-to") == "nora.keller@exemple.ch, ")

    def test_2_an_address_saved_again_updates_its_contact_which_is_then_edited_and_deleted(self):
        app = self.app
        self.open()
        type_into(app, "#contact-name", "Nora Keller")
        type_into(app, "#contact-email", "NORA.KELLER@exemple.ch")
        app.find("#btn-contact-save").click()
        wait_for_toast(app, "Contact enregistré.")
        wait_for_entry(app, "contacts-list", "Nora Keller")
        titles = [t[0] for t in list_texts(app, "contacts-list")]
        self.assertNotIn("nora.keller@exemple.ch", titles)
        self.assertEqual(titles.count("Nora Keller"), 1)

        entry(app, "contacts-list", "Nora Keller").find_element("css selector", ".entity-item-btn").click()
        self.assertEqual(app.find("#contact-form-heading").text, "Modifier le contact")
        self.assertTrue(app.visible("#btn-contact-delete"))
        self.assertEqual([value_of(app, f"#contact-{n}") for n in ("name", "email", "company", "phone")],
                         ["Nora Keller", "nora.keller@exemple.ch", "Atelier Keller", ""])
        type_into(app, "#contact-phone", "+41 21 555 00 11")
        app.find("#contact-vip").click()
        app.find("#btn-contact-save").click()
        wait_for_toast(app, "Contact enregistré.")
        wait_for_entry(app, "contacts-list", "Nora Keller (VIP)")
        self.assertFalse(app.visible("#btn-contact-delete"))
        stored = [c for c in invoke(app, "mail_list_contacts") if c["email"] == "nora.keller@exemple.ch"]
        self.assertEqual([(c["phone"], c["is_vip"]) for c in stored], [("+41 21 555 00 11", True)])

        # Deleting asks nothing, and the list is reloaded with the filter still in the field.
        type_into(app, "#contacts-search", "exemple.ch")
        app.wait_for(lambda d: [t[0] for t in list_texts(app, "contacts-list")] == ["Nora Keller (VIP)"])
        entry(app, "contacts-list", "Nora Keller (VIP)").find_element("css selector", ".entity-item-btn").click()
        app.find("#btn-contact-delete").click()
        wait_for_toast(app, "Contact supprimé.")
        app.wait_for(lambda d: list_texts(app, "contacts-list") == [["Aucun contact enregistré."]])
        self.assertEqual(sent(app, "mail_delete_contact")[0]["args"], {"contact_id": stored[0]["id"]})
        self.assertEqual(sent(app, "mail_list_contacts")[-1]["args"], {"filter": "exemple.ch"})
        self.assertEqual(app.find("#contact-form-heading").text, "Nouveau contact")

    def test_an_address_without_at_sign_is_refused_before_any_call(self):
        app = self.app
        self.open()
        for address in ("nora.keller", "   "):
            with self.subTest(address=address):
                type_into(app, "#contact-name", "Nora")
                type_into(app, "#contact-email", address)
                app.find("#btn-contact-save").click()
                wait_for_toast(app, "Saisissez une adresse e-mail valide pour ce contact.")
        self.assertEqual(sent(app, "mail_save_contact"), [])
        self.assertEqual(value_of(app, "#contact-name"), "Nora")

    def test_reopening_shows_an_empty_form_and_the_full_list(self):
        app = self.app
        self.open()
        type_into(app, "#contacts-search", "lea")
        app.wait_for(lambda d: len(list_texts(app, "contacts-list")) == 1)
        entry(app, "contacts-list", "Lea Morand (VIP)").find_element("css selector", ".entity-item-btn").click()
        app.find("#btn-contacts-close").click()
        forget_sent(app)
        self.open()
        self.assertEqual(value_of(app, "#contacts-search"), "")
        self.assertEqual(value_of(app, "#contact-name"), "")
        self.assertEqual(app.find("#contact-form-heading").text, "Nouveau contact")
        self.assertFalse(app.visible("#btn-contact-delete"))
        self.assertGreaterEqual(len(list_texts(app, "contacts-list")), 2)


class RulesAndSignatures(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        enter_demo(cls.app)
        cls.app.driver.execute_script(RECORD_COMMANDS)

    def setUp(self):
        close_dialogs(self.app)
        forget_sent(self.app)

    def open(self, tab=None):
        app = self.app
        app.find("#btn-open-rules-sigs").click()
        app.wait_for(lambda d: app.visible("#rules-sigs-backdrop"))
        app.wait_for(lambda d: len(sent(app, "mail_list_rules")) == 1 and list_texts(app, "rules-list")
                     and list_texts(app, "signatures-list"))
        if tab == "signatures":
            app.find("#tab-signatures").click()
        if app.find("#rule-id").get_attribute("value"):
            app.find("#btn-rule-reset").click()
        if app.find("#sig-id").get_attribute("value"):
            app.find("#btn-sig-reset").click()

    def rule_named(self, name):
        return next(r for r in invoke(self.app, "mail_list_rules") if r["name"] == name)

    def save_rule_and_wait(self):
        self.app.find("#btn-rule-save").click()
        wait_for_toast(self.app, "Règle enregistrée.")

    def test_a_rule_is_saved_from_the_form_with_the_stored_codes_shown(self):
        app = self.app
        self.open()
        self.assertTrue(app.visible("#panel-rules"))
        self.assertFalse(app.visible("#panel-signatures"))
        self.assertIn([DEMO_RULE, 'subject contains "Facture QR" -> send_to_kelvo'], list_texts(app, "rules-list"))
        self.assertTrue(app.visible("#rule-action-folder-wrap"))
        type_into(app, "#rule-name", "Devis chantier")
        Select(app.find("#rule-cond-field")).select_by_visible_text("Objet")
        type_into(app, "#rule-cond-value", "  devis ")
        folder = Select(app.find("#rule-action-folder"))
        folder.select_by_index(1)
        folder_id = folder.first_selected_option.get_attribute("value")
        app.find("#rule-stop").click()
        self.save_rule_and_wait()
        wait_for_entry(app, "rules-list", "Devis chantier")
        self.assertIn(["Devis chantier", 'subject contains "devis" -> move_folder'], list_texts(app, "rules-list"))
        self.assertEqual(sent(app, "mail_save_rule")[0]["keys"],
                         ["id", "account_id", "name", "priority", "is_enabled", "match_mode", "conditions",
                          "actions", "stop_processing"])
        rule = self.rule_named("Devis chantier")
        self.assertEqual((rule["account_id"], rule["priority"], rule["is_enabled"], rule["stop_processing"]),
                         (None, 100, True, False))
        self.assertEqual(rule["conditions"], [{"field": "subject", "op": "contains", "value": "devis"}])
        self.assertEqual(rule["actions"], [{"type": "move_folder", "folder_id": folder_id}])
        # The form is new again; the folder row follows the action.
        self.assertEqual(app.find("#rule-form-heading").text, "Nouvelle règle")
        self.assertTrue(app.find("#rule-stop").is_selected())
        Select(app.find("#rule-action-type")).select_by_visible_text("Archiver")
        self.assertFalse(app.visible("#rule-action-folder-wrap"))

        entry(app, "rules-list", "Devis chantier").find_element("css selector", ".entity-item-btn").click()
        self.assertEqual(app.find("#rule-form-heading").text, "Modifier la règle")
        self.assertEqual(select_value(app, "#rule-action-folder"), folder_id)
        self.assertTrue(app.visible("#rule-action-folder-wrap"))
        app.find("#btn-rule-delete").click()
        wait_for_toast(app, "Règle supprimée.")
        app.wait_for(lambda d: all(t[0] != "Devis chantier" for t in list_texts(app, "rules-list")))
        self.assertEqual(app.find("#rule-form-heading").text, "Nouvelle règle")

    def test_a_rule_without_name_or_value_is_refused_by_the_page(self):
        app = self.app
        self.open()
        for name, value in (("Sans valeur", "   "), ("", "devis")):
            with self.subTest(name=name, value=value):
                type_into(app, "#rule-name", name)
                type_into(app, "#rule-cond-value", value)
                app.find("#btn-rule-save").click()
                wait_for_toast(app, "Indiquez un nom et une valeur de condition.")
        self.assertEqual(sent(app, "mail_save_rule"), [])

    def test_a_code_the_form_does_not_offer_is_refused_with_the_cores_sentence(self):
        app = self.app
        invoke(app, "mail_save_rule", {
            "id": None, "account_id": None, "name": "Prefixe", "priority": 5, "is_enabled": True,
            "match_mode": "all", "conditions": [{"field": "subject", "op": "starts_with", "value": "Re:"}],
            "actions": [{"type": "mark_read"}], "stop_processing": False})
        self.open()
        self.assertIn(["Prefixe", 'subject starts_with "Re:" -> mark_read'], list_texts(app, "rules-list"))
        entry(app, "rules-list", "Prefixe").find_element("css selector", ".entity-item-btn").click()
        self.assertEqual(select_value(app, "#rule-cond-op"), "")
        app.find("#btn-rule-save").click()
        wait_for_toast(app, "Erreur règle : Operateur de condition inconnu : ")
        self.assertEqual(app.find("#rule-form-heading").text, "Modifier la règle")
        self.assertEqual(value_of(app, "#rule-name"), "Prefixe")
        self.assertEqual(self.rule_named("Prefixe")["conditions"][0]["op"], "starts_with")

    def test_editing_a_rule_keeps_the_conditions_and_actions_the_form_does_not_show(self):
        app = self.app
        conditions = [{"field": "from_email", "op": "ends_with", "value": "@boisrond-bois.example"},
                      {"field": "has_attachments", "op": "equals", "value": ""},
                      {"field": "body_text", "op": "not_contains", "value": "rappel"}]
        actions = [{"type": "mark_starred"}, {"type": "mark_read"}]
        invoke(app, "mail_save_rule", {
            "id": None, "account_id": None, "name": "Fournisseur bois", "priority": 7, "is_enabled": True,
            "match_mode": "any", "conditions": conditions, "actions": actions, "stop_processing": True})
        self.open()
        self.assertIn(["Fournisseur bois", 'from_email ends_with "@boisrond-bois.example" -> mark_starred'],
                      list_texts(app, "rules-list"))
        entry(app, "rules-list", "Fournisseur bois").find_element("css selector", ".entity-item-btn").click()
        self.assertEqual(select_value(app, "#rule-match-mode"), "any")
        self.assertEqual(value_of(app, "#rule-cond-value"), "@boisrond-bois.example")
        self.assertFalse(app.visible("#rule-action-folder-wrap"))
        type_into(app, "#rule-cond-value", "@boisrond.example")
        app.find("#rule-enabled").click()
        self.save_rule_and_wait()
        wait_for_entry(app, "rules-list", "Fournisseur bois (Désactivée)")
        rule = self.rule_named("Fournisseur bois")
        self.assertEqual(rule["conditions"], [dict(conditions[0], value="@boisrond.example")] + conditions[1:])
        self.assertEqual(rule["actions"], actions)
        self.assertEqual((rule["match_mode"], rule["is_enabled"], rule["priority"]), ("any", False, 100))

    def test_a_signature_made_default_is_tagged_and_used_by_the_composer(self):
        app = self.app
        self.open("signatures")
        self.assertFalse(app.visible("#panel-rules"))
        self.assertEqual(app.find("#tab-signatures").get_attribute("aria-selected"), "true")
        self.assertIn([DEMO_SIGNATURE, "Défaut nouveau"], list_texts(app, "signatures-list"))
        self.assertEqual([o.text for o in Select(app.find("#sig-account")).options][:1], ["Tous les comptes"])
        type_into(app, "#sig-name", "Signature courte")
        Select(app.find("#sig-account")).select_by_visible_text(STUDIO)
        type_into(app, "#sig-body", 'Merci & à bientôt\n"L\'équipe" <Valmont>\n')
        app.find("#sig-default-new").click()
        app.find("#btn-sig-save").click()
        wait_for_toast(app, "Signature enregistrée.")
        wait_for_entry(app, "signatures-list", "Signature courte")
        # The default of the same account moves to the new signature.
        self.assertIn(["Signature courte", "Défaut nouveau"], list_texts(app, "signatures-list"))
        self.assertIn([DEMO_SIGNATURE, "Signature manuelle"], list_texts(app, "signatures-list"))
        payload = sent(app, "mail_save_signature")[0]
        self.assertEqual(payload["keys"], ["id", "account_id", "name", "body_text", "body_html", "is_default_new",
                                           "is_default_reply"])
        self.assertEqual(payload["args"]["body_text"], 'Merci & à bientôt\n"L\'équipe" <Valmont>')
        self.assertEqual(payload["args"]["body_html"],
                         "<p>Merci &amp; à bientôt<br>&quot;L&#39;équipe&quot; &lt;Valmont&gt;</p>")
        app.find("#btn-rules-sigs-close").click()

        app.find("#btn-compose").click()
        app.wait_for(lambda d: app.visible("#composer-backdrop"))
        Select(app.find("#compose-from")).select_by_value("demo-acc-zerbanix")
        app.wait_for(lambda d: Select(app.find("#compose-signature")).first_selected_option.text == "Signature courte")
        app.wait_for(lambda d: "Merci & à bientôt" in app.find("#compose-editor").text)
        self.assertIn('"L\'équipe" <Valmont>', app.find("#compose-editor").text)

    def test_a_signature_without_text_is_refused_and_one_is_deleted_without_question(self):
        app = self.app
        self.open("signatures")
        type_into(app, "#sig-name", "Vide")
        type_into(app, "#sig-body", "  \n ")
        app.find("#btn-sig-save").click()
        wait_for_toast(app, "Indiquez un nom et un texte pour la signature.")
        self.assertEqual(sent(app, "mail_save_signature"), [])
        type_into(app, "#sig-body", "Bonne journée")
        app.find("#btn-sig-save").click()
        wait_for_toast(app, "Signature enregistrée.")
        wait_for_entry(app, "signatures-list", "Vide")
        self.assertIn(["Vide", "Signature manuelle"], list_texts(app, "signatures-list"))
        entry(app, "signatures-list", "Vide").find_element("css selector", ".entity-item-btn").click()
        self.assertEqual(app.find("#sig-form-heading").text, "Modifier la signature")
        self.assertEqual(select_value(app, "#sig-account"), "")
        app.find("#btn-sig-delete").click()
        wait_for_toast(app, "Signature supprimée.")
        app.wait_for(lambda d: all(t[0] != "Vide" for t in list_texts(app, "signatures-list")))
        self.assertEqual(app.find("#sig-form-heading").text, "Nouvelle signature")


USER = "lea@exemple.ch"
PASSWORD = "bon-mot-de-passe"


def mail(subject, message_id):
    return (f"From: Fournisseur <compta@fournisseur.example>\nTo: {USER}\nSubject: {subject}\n"
            f"Date: Mon, 7 Dec 2026 09:00:00 +0100\nMessage-ID: <{message_id}@fournisseur.example>\n"
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
            "Bonjour.\n")


class RuleCarriedOutBySync(unittest.TestCase):
    """An account on the test's Dovecot with a folder "Factures": a rule saved in the dialog files the next
    invoice that the synchronisation brings."""

    def setUp(self):
        self.peers = MailPeers(USER, PASSWORD)
        self.addCleanup(self.peers.close)
        self.peers.deliver(mail("Bienvenue", "bienvenue"))

        def account_with_folder(app):
            app.env["SSL_CERT_FILE"] = self.peers.ca_file
            [added] = app.ipc(("mail_add_account", {
                "email": USER, "password": PASSWORD, "imap_host": "127.0.0.1", "imap_port": self.peers.imap_port,
                "imap_security": "implicit_tls", "smtp_host": "127.0.0.1", "smtp_port": self.peers.smtp_port,
                "smtp_security": "implicit_tls"}))
            [folder] = app.ipc(("mail_create_folder", {"account_id": added["ok"]["id"], "name": "Factures"}))
            self.assertIn("ok", folder, folder)

        self.app = App(prepare=account_with_folder).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)

    def subjects_in(self, folder_name):
        folder = next(f for f in invoke(self.app, "mail_list_folders") if f["remote_name"] == folder_name)
        answer = invoke(self.app, "mail_list_messages", {"view": "folder", "account_id": folder["account_id"],
                                                         "folder_id": folder["id"], "filter": "all",
                                                         "limit": 50, "offset": 0})
        return [row["subject"] for row in answer.get("items", [])]

    def test_the_next_synchronisation_files_the_message_as_the_rule_says(self):
        app = self.app
        # Rules apply from the second pass of the inbox on: the first one brings the mail already there.
        app.wait_for(lambda d: "Bienvenue" in self.subjects_in("INBOX"), timeout=60)
        app.find("#btn-open-rules-sigs").click()
        app.wait_for(lambda d: app.visible("#rules-sigs-backdrop"))
        type_into(app, "#rule-name", "Factures fournisseur")
        Select(app.find("#rule-cond-field")).select_by_visible_text("Objet")
        type_into(app, "#rule-cond-value", "facture")
        Select(app.find("#rule-action-folder")).select_by_visible_text(f"Factures ({USER})")
        app.find("#btn-rule-save").click()
        wait_for_toast(app, "Règle enregistrée.")
        app.find("#btn-rules-sigs-close").click()

        self.assertTrue(self.peers.deliver(mail("Votre facture de décembre", "facture-12")))
        self.assertTrue(self.peers.deliver(mail("Horaires de livraison", "horaires")))
        app.wait_for(lambda d: toast_text(app) is None)
        app.find("#btn-sync-now").click()
        app.wait_for(lambda d: "Horaires de livraison" in self.subjects_in("INBOX"), timeout=60)
        app.wait_for(lambda d: "Votre facture de décembre" in self.subjects_in("Factures"), timeout=60)
        self.assertNotIn("Votre facture de décembre", self.subjects_in("INBOX"))
        self.assertNotIn("Horaires de livraison", self.subjects_in("Factures"))
        rule = next(r for r in invoke(app, "mail_list_rules") if r["name"] == "Factures fournisseur")
        self.assertEqual(rule["hit_count"], 1)


if __name__ == "__main__":
    unittest.main()

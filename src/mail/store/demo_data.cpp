/*
 * Builds a small sample mailbox by calling the store functions in dependency order. Accounts come
 * first, because messages need the ids of their folders; the PDF stubs come next, because
 * attachments copy the size, hash and path of the stored blobs. The messages are then built in
 * memory by demo_messages and stored one by one, followed by contacts, a signature and a rule. The
 * fixed "demo-..." ids tie these records together, so an account id changed in one helper has to
 * change in the others too.
 */
#include "mail/store/demo_data.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/blob_store.hpp"
#include "core/clock.hpp"
#include "mail/content/remote_images.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/store/signatures_store.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

// The demo identities.
constexpr std::string_view kStudioCompany = "Atelier Valmont Sarl";
// The short form is used where the studio is a recipient and in the signature's name; the long
// form is the account's display name and the sender of m4.
constexpr std::string_view kStudioShort = "Atelier Valmont";
constexpr std::string_view kStudioEmail = "info@atelier-valmont.example";
// Serves as the right-hand side of m4's Message-ID and, with "mail." in front, as the host of the
// first account.
constexpr std::string_view kStudioDomain = "atelier-valmont.example";
constexpr std::string_view kAccountingName = "Comptabilite Brenaz";
constexpr std::string_view kAccountingEmail = "compta@brenaz-architectes.example";
constexpr std::string_view kArchitectsDomain = "brenaz-architectes.example";
constexpr std::string_view kArchitectsFirm = "Brenaz Architectes SA";
constexpr std::string_view kArchitectName = "Lea Morand";
constexpr std::string_view kArchitectEmail = "lea.morand@brenaz-architectes.example";
constexpr std::string_view kTechnicalName = "Bureau technique";
constexpr std::string_view kTechnicalEmail = "technique@brenaz-architectes.example";
constexpr std::string_view kClerkName = "Marc Dufaux";
constexpr std::string_view kClerkEmail = "facturation@boisrond-bois.example";
constexpr std::string_view kSupplierFirm = "Boisrond Bois SA";
constexpr std::string_view kSupplierDomain = "boisrond-bois.example";
constexpr std::string_view kMunicipalityName = "Commune de Vernaz";
constexpr std::string_view kMunicipalityEmail = "voirie@vernaz.example";
constexpr std::string_view kMunicipalityDomain = "vernaz.example";
// The top-level domain .invalid is reserved and does not resolve, so this image has no server
// behind it. It is there to give the image blocking in m1 something to find.
constexpr std::string_view kTrackingPixel = "https://pixel.tracker.invalid/pixel.gif";

// Both stubs hold just a PDF header, a comment line and the end marker. They have no page to show,
// but give the blob store real bytes to hash and measure.
constexpr std::string_view kPlanPdf =
    "%PDF-1.4\n% Zerbanix Mail Demo Plan Chantier Morges (.example)\n%%EOF\n";
constexpr std::string_view kInvoicePdf =
    "%PDF-1.4\n% Zerbanix Mail Demo Facture QR 2026-0842 (.example)\n%%EOF\n";

// The address doubles as user name, and one host serves both IMAP and SMTP, which is why `host` is
// copied twice rather than moved. 993 and 465 are the usual ports for the two protocols with TLS
// from the first byte, so they have to change together with the "implicit_tls" fields. No password
// is set here.
NewAccount demo_account(std::string id, std::string_view email, std::string_view name, std::string provider,
                        std::string host, std::string badge) {
  return NewAccount{.id = std::move(id),
                    .email = std::string(email),
                    .display_name = std::string(name),
                    .provider_id = std::move(provider),
                    .auth_mode = "password",
                    .username = std::string(email),
                    .imap_host = host,
                    .imap_port = 993,
                    .imap_security = "implicit_tls",
                    .smtp_host = host,
                    .smtp_port = 465,
                    .smtp_security = "implicit_tls",
                    .badge_color = std::move(badge),
                    .auto_save_sent_by_server = false,
                    .sync_status = "connected"};
}

// Folds two kinds of failure into one error: a failed query passes its own text on, while a query
// that succeeds without finding the role returns `missing_text`. Callers therefore get either an
// id or a reason to stop.
StoreResult<std::string> folder_of(const MailDb& db, std::string_view account_id, std::string_view role,
                                   std::string_view missing_text) {
  auto folder = find_folder_by_role(db, account_id, role);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::unexpected(std::string(missing_text));
  return (*folder)->id;
}

// Size, hash and path are taken from the blob just stored, so the record agrees with the bytes on
// disk. That is also why is_downloaded can be true at once.
AttachmentDto pdf_attachment(std::string id, std::string filename, const core::StoredBlob& blob) {
  AttachmentDto attachment;
  attachment.id = std::move(id);
  attachment.part_id = "2";
  attachment.filename = std::move(filename);
  attachment.mime_type = "application/pdf";
  attachment.size_bytes = blob.size_bytes;
  attachment.sha256_hex = blob.sha256_hex;
  attachment.local_blob_relpath = blob.relpath;
  attachment.is_downloaded = true;
  return attachment;
}

// Adds the angle brackets that belong to a Message-ID header. m4 copies m2's finished value,
// brackets included, so that the two compare equal.
std::string message_id(std::string_view local, std::string_view domain) {
  return fmt::format("<{}@{}>", local, domain);
}

// Fields shared by the four messages.
ParsedMessage demo_message(std::string id, std::string account_id, std::string folder_id, std::uint32_t uid) {
  ParsedMessage message;
  message.id = std::move(id);
  message.account_id = std::move(account_id);
  message.folder_id = std::move(folder_id);
  // In IMAP a UID identifies a message only within its folder and UIDVALIDITY. As the validity is
  // 1 for all the demo messages, two in the same folder need different UIDs, such as 1001 and 1002
  // in the first inbox.
  message.imap_uid = uid;
  message.uid_validity = 1;
  // The callers fill in the text themselves, so the body counts as already fetched.
  message.body_fetched = true;
  return message;
}

// Folder ids found by seed_accounts and read by demo_messages; the suffix tells the first account
// (a) from the second (b).
struct DemoFolders {
  std::string inbox_a, sent_a, inbox_b;
};

// Times are offsets in seconds from `now`, so the mailbox looks recent whenever it is seeded.
// Reception runs from newest to oldest: m1 five minutes ago (300), m2 half an hour (1800), m3 one
// day (86400) and m4 twenty-five hours (90000). Both blobs have to be stored before this call.
std::vector<ParsedMessage> demo_messages(const DemoFolders& folders, const core::StoredBlob& plan,
                                         const core::StoredBlob& invoice, std::int64_t now) {
  ParsedMessage m1 = demo_message("demo-m-1", "demo-acc-zerbanix", folders.inbox_a, 1001);
  m1.modseq = 1;
  m1.sent_at = now - 360;
  m1.received_at = now - 300;
  // An invented size for display; it is not computed from the body or from the much smaller stub.
  m1.size_bytes = 1452000;
  m1.is_unread = true;
  m1.is_starred = true;
  m1.message_id_hdr = message_id("demo-m-1", kArchitectsDomain);
  m1.from_name = kArchitectName;
  m1.from_email = kArchitectEmail;
  m1.to = {{std::string(kStudioShort), std::string(kStudioEmail)}};
  m1.cc = {{std::string(kTechnicalName), std::string(kTechnicalEmail)}};
  m1.subject = "Plans finaux chantier Morges et devis";
  m1.snippet = "Bonjour, pourriez-vous valider les deux plans mis a jour pour jeudi matin ?";
  m1.body_text = fmt::format(
      "Bonjour,\n\nPourriez-vous passer jeudi matin entre 08:30 et 10:00 a Morges afin de valider les plans "
      "mis "
      "a jour ?\n\nMeilleures salutations,\n{}",
      kArchitectName);
  // The HTML goes through the sanitiser with its remote image still in place, so the stored markup
  // and the number of blocked images come from the same pass. Writing the count by hand could let
  // the two drift apart.
  const SanitizedHtml html1 =
      sanitize_and_block_remote_images(fmt::format("<p>Bonjour,</p><p>Pourriez-vous passer <strong>jeudi "
                                                   "matin entre 08:30 et 10:00</strong> a Morges afin de "
                                                   "valider les plans mis a jour ?</p><img src=\"{}\" "
                                                   "alt=\"pixel\" /><p>Meilleures salutations,<br>{}</p>",
                                                   kTrackingPixel, kArchitectName));
  m1.body_html_sanitized = html1.html;
  m1.remote_images_count = static_cast<std::int64_t>(html1.count);
  m1.attachments = {pdf_attachment("demo-att-1", "plan-chantier-morges.pdf", plan)};

  ParsedMessage m2 = demo_message("demo-m-2", "demo-acc-infomaniak", folders.inbox_b, 2001);
  m2.modseq = 1;
  m2.sent_at = now - 1900;
  m2.received_at = now - 1800;
  m2.size_bytes = 312000;
  m2.is_unread = true;
  m2.message_id_hdr = message_id("demo-m-2", kSupplierDomain);
  m2.from_name = kClerkName;
  m2.from_email = kClerkEmail;
  m2.to = {{std::string(kAccountingName), std::string(kAccountingEmail)}};
  m2.subject = "Facture QR fournitures bois CHF 1'240.00";
  m2.snippet = "Veuillez trouver ci-joint la facture QR numero 2026-0842 payable a 30 jours.";
  m2.body_text = fmt::format(
      "Madame, Monsieur,\n\nVeuillez trouver ci-joint la facture QR 2026-0842 d'un montant de CHF 1'240.00 "
      "payable a 30 jours.\n\nCordialement,\n{}",
      kClerkName);
  // Only the markup is kept here: this body has no image, so the count returned with it is not
  // needed.
  m2.body_html_sanitized =
      sanitize_and_block_remote_images(
          fmt::format(
              "<p>Madame, Monsieur,</p><p>Veuillez trouver ci-joint la facture QR <strong>2026-0842</strong> "
              "d'un montant de CHF 1'240.00 payable a 30 jours.</p><p>Cordialement,<br>{}</p>",
              kClerkName))
          .html;
  m2.attachments = {pdf_attachment("demo-att-2", "facture-qr-2026-0842.pdf", invoice)};

  ParsedMessage m3 = demo_message("demo-m-3", "demo-acc-zerbanix", folders.inbox_a, 1002);
  m3.modseq = 2;
  m3.sent_at = now - 86500;
  m3.received_at = now - 86400;
  m3.size_bytes = 1800;
  m3.kelvo_status = "classified";
  m3.message_id_hdr = message_id("demo-m-3", kMunicipalityDomain);
  m3.from_name = kMunicipalityName;
  m3.from_email = kMunicipalityEmail;
  m3.to = {{std::string(kStudioShort), std::string(kStudioEmail)}};
  m3.subject = "Autorisation chantier 2026-412";
  m3.snippet = "Votre demande de stationnement utilitaire pour le 14 decembre est acceptee.";
  m3.body_text = "Votre autorisation de stationnement 2026-412 est acceptee.";
  // This literal and the one in m4 go into the sanitised field as they stand, without passing
  // through the sanitiser. Markup with images added here would need the same treatment as in m1,
  // or its remote images would be neither blocked nor counted.
  m3.body_html_sanitized =
      "<p>Votre autorisation de stationnement <strong>2026-412</strong> est acceptee.</p>";

  ParsedMessage m4 = demo_message("demo-m-4", "demo-acc-zerbanix", folders.sent_a, 3001);
  m4.modseq = 1;
  m4.sent_at = now - 90000;
  m4.received_at = now - 90000;
  m4.size_bytes = 1200;
  m4.message_id_hdr = message_id("demo-m-4", kStudioDomain);
  // Links m4 to m2 through the header value, not the database id. This has to happen before the
  // return below, which moves m2 away.
  m4.in_reply_to = m2.message_id_hdr;
  m4.references = {*m2.message_id_hdr};
  m4.from_name = kStudioCompany;
  m4.from_email = kStudioEmail;
  m4.to = {{std::string(kClerkName), std::string(kClerkEmail)}};
  m4.subject = "Accuse de reception facture 2026-0842";
  m4.snippet = "Merci pour votre facture, le reglement est programme.";
  m4.body_text = m4.snippet;
  m4.body_html_sanitized = "<p>Merci pour votre facture, le reglement est programme.</p>";

  return {std::move(m1), std::move(m2), std::move(m3), std::move(m4)};
}

// Each contact uses the address and the account of a message above: the first is the sender of m1,
// the second the sender of m2. Keep the shared constants, or the contacts no longer match their
// mail.
StoreResult<void> seed_people(const MailDb& db) {
  auto architect = upsert_contact(db, ContactInput{.id = "demo-c-1",
                                                   .account_id = "demo-acc-zerbanix",
                                                   .email = std::string(kArchitectEmail),
                                                   .display_name = std::string(kArchitectName),
                                                   .company = std::string(kArchitectsFirm),
                                                   .phone = "+41 21 000 11 22",
                                                   .notes = "Architecte partenaire (demonstration RFC 2606)",
                                                   .source = "manual",
                                                   .is_vip = true,
                                                   .allow_remote_images = false});
  if (!architect) return std::unexpected(architect.error());
  auto clerk = upsert_contact(db, ContactInput{.id = "demo-c-2",
                                               .account_id = "demo-acc-infomaniak",
                                               .email = std::string(kClerkEmail),
                                               .display_name = std::string(kClerkName),
                                               .company = std::string(kSupplierFirm),
                                               .phone = "+41 21 000 33 44",
                                               .notes = "Fournisseur bois (demonstration RFC 2606)",
                                               .source = "manual",
                                               .is_vip = false,
                                               .allow_remote_images = false});
  if (!clerk) return std::unexpected(clerk.error());
  return {};
}

StoreResult<void> seed_signature_and_rule(const MailDb& db) {
  // The sanitiser is handed over as a function, so upsert_signature receives the raw HTML together
  // with the means to clean it.
  auto signature = upsert_signature(
      db,
      SignatureInput{
          .id = "demo-sig-1",
          .account_id = "demo-acc-zerbanix",
          .name = fmt::format("Signature {}", kStudioShort),
          .body_html = fmt::format("<p>Meilleures salutations,<br>{}<br>Suisse romande</p>", kStudioCompany),
          .body_text = fmt::format("Meilleures salutations,\n{}\nSuisse romande", kStudioCompany),
          .is_default_new = true,
          .is_default_reply = false},
      [](std::string_view html) { return sanitize_html(html); });
  if (!signature) return std::unexpected(signature.error());
  // The condition's text occurs in the subject of m2 ("Facture QR fournitures bois...") and in
  // none of the other three, so the rule has one matching example.
  auto rule = upsert_rule(db, std::string("demo-rule-1"), std::nullopt, "Factures PDF vers Kelvo", 100, true,
                          "all", {RuleCondition{"subject", "contains", "Facture QR"}},
                          {RuleAction{"send_to_kelvo", std::nullopt}}, true);
  if (!rule) return std::unexpected(rule.error());
  return {};
}

StoreResult<void> seed_accounts(const MailDb& db, DemoFolders& folders) {
  auto a = insert_account(db, demo_account("demo-acc-zerbanix", kStudioEmail, kStudioCompany, "zerbanix",
                                           fmt::format("mail.{}", kStudioDomain), "#123A63"));
  if (!a) return std::unexpected(a.error());
  auto b = insert_account(db, demo_account("demo-acc-infomaniak", kAccountingEmail, kAccountingName,
                                           "infomaniak", "mail.infomaniak.example", "#1F7A4D"));
  if (!b) return std::unexpected(b.error());

  // Looking folders up by role works only once the account has its inbox and sent folders, so
  // these calls follow the insertions.
  auto inbox_a = folder_of(db, "demo-acc-zerbanix", "inbox", "INBOX demo absent");
  if (!inbox_a) return std::unexpected(inbox_a.error());
  auto sent_a = folder_of(db, "demo-acc-zerbanix", "sent", "Sent demo absent");
  if (!sent_a) return std::unexpected(sent_a.error());
  // Adds a folder outside the standard roles. Its result is checked but not kept, as no demo
  // message is filed there.
  auto custom = upsert_folder(db, "demo-acc-zerbanix", "Chantiers", "Chantiers 2026", "/", "custom", "[]");
  if (!custom) return std::unexpected(custom.error());
  auto inbox_b = folder_of(db, "demo-acc-infomaniak", "inbox", "INBOX demo 2 absent");
  if (!inbox_b) return std::unexpected(inbox_b.error());
  // The output is assigned only after every step has succeeded; on an earlier return the caller's
  // struct is unchanged.
  folders = DemoFolders{std::move(*inbox_a), std::move(*sent_a), std::move(*inbox_b)};
  return {};
}

// Turns the blob store's error into text, so that seed_demo_data can pass it on like any store
// error.
StoreResult<core::StoredBlob> store_stub(const fs::path& blob_folder, std::string_view bytes) {
  auto blob = core::store_blob(blob_folder, bytes);
  if (!blob) return std::unexpected(core::fmt_fs_safe_error(blob.error()));
  return std::move(*blob);
}

}  // namespace

void remove_demo_database(const fs::path& data_folder) {
  const fs::path main_file = data_folder / kDemoDatabaseName;
  // SQLite keeps these two files beside a database in WAL mode. Left behind, they would sit next
  // to a new database of the same name to which they do not belong. Close the database before
  // calling this.
  for (const fs::path& file :
       {main_file, fs::path(main_file.string() + "-wal"), fs::path(main_file.string() + "-shm")}) {
    // With an error_code, remove reports failure without throwing, so a file that cannot be
    // deleted does not keep the loop from trying the next one.
    std::error_code ignored;
    fs::remove(file, ignored);
  }
}

StoreResult<void> seed_demo_data(const MailDb& db, const fs::path& blob_folder) {
  // The clock is read once, so the gaps between the messages are exactly those written in
  // demo_messages.
  const std::int64_t now = core::now_unix();
  DemoFolders folders;
  if (auto accounts = seed_accounts(db, folders); !accounts) return accounts;
  auto plan = store_stub(blob_folder, kPlanPdf);
  if (!plan) return std::unexpected(plan.error());
  auto invoice = store_stub(blob_folder, kInvoicePdf);
  if (!invoice) return std::unexpected(invoice.error());
  // The messages are stored one at a time and the first failure ends the seeding, leaving those
  // before it in the database.
  for (const ParsedMessage& message : demo_messages(folders, *plan, *invoice, now)) {
    auto stored = upsert_synced_message(db, message);
    if (!stored) return std::unexpected(stored.error());
  }
  if (auto people = seed_people(db); !people) return people;
  if (auto rest = seed_signature_and_rule(db); !rest) return rest;
  (void)recount_folders(db, std::nullopt);  // its answer is not needed
  return {};
}

}  // namespace zx::mail

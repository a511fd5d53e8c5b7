// A folder synchronised from a real Dovecot into the real store, with mail of every kind that turns
// up in practice.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail/imap/imap_connect.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/folder_sync.hpp"
#include "support/dovecot_server.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

// Delivers five raw mails to a Dovecot mailbox, runs sync_folder over a TLS session and checks the
// rows it leaves in the database. Each sample pairs the raw text with the subject and sender
// address expected back, so one loop can compare them all. The fixture owns the certificates, the
// server and the login. The test then reuses the same session and folder for a pass with nothing
// new and one with a single new mail, so its later checks depend on the cursor left by the earlier
// passes.
struct SampleMail {
  std::string raw;
  // Encoded words are decoded and converted to UTF-8: R=E9union in ISO-8859-1 must come back as
  // Réunion.
  std::string subject;  // as the store should keep it
  // The bare address, without the display name that may stand before it in the header.
  std::string from_email;
};

// In order: nested multipart with an attachment, raw 8-bit text, HTML only, a multipart never
// closed around invalid base64, and headers with no blank line before the text. The order matters:
// the test looks for the attachment on the first entry and expects UIDs to follow positions.
std::vector<SampleMail> sample_mails() {
  return {
      {"From: =?UTF-8?B?w4lsb2TDrWU=?= <elodie@zerbanix.test>\r\nTo: moi@zerbanix.test\r\n"
       "Subject: =?ISO-8859-1?Q?R=E9union_de_d=E9cembre?=\r\nMessage-ID: <a1@zerbanix.test>\r\n"
       "Date: Mon, 1 Dec 2025 09:00:00 +0100\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
       "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
       "--inner\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
       "quoted-printable\r\n\r\n"
       "Ordre du jour ci-joint, =C3=A0 bient=C3=B4t.\r\n"
       "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Ordre du jour ci-joint.</p>\r\n"
       "--inner--\r\n"
       "--outer\r\nContent-Type: application/pdf; name=\"ordre.pdf\"\r\n"
       "Content-Disposition: attachment; filename=\"ordre.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "JVBERi0xLjQKJcTl8uXrp/Og0MTGCg==\r\n--outer--\r\n",
       "Réunion de décembre", "elodie@zerbanix.test"},
      {"From: Bruno <bruno@zerbanix.test>\r\nTo: moi@zerbanix.test\r\nSubject: Caf\xc3\xa9 8 bits\r\n"
       "Message-ID: <a2@zerbanix.test>\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Transfer-Encoding: 8bit\r\n\r\nUn caf\xc3\xa9 cr\xc3\xa8me, s'il vous pla\xc3\xaet.\r\n",
       "Café 8 bits", "bruno@zerbanix.test"},
      {"From: news@zerbanix.test\r\nTo: moi@zerbanix.test\r\nSubject: Lettre HTML\r\n"
       "Message-ID: <a3@zerbanix.test>\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
       "<html><body><h1>Nouveautes</h1><img src=\"https://tracker.example/p.gif\"></body></html>\r\n",
       "Lettre HTML", "news@zerbanix.test"},
      {"From: broken@zerbanix.test\r\nSubject: MIME casse\r\nMessage-ID: <a4@zerbanix.test>\r\n"
       "Content-Type: multipart/mixed; boundary=never-closed\r\n\r\n--never-closed\r\n"
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n@@@ pas du base64 @@@\r\n",
       "MIME casse", "broken@zerbanix.test"},
      {"From: sans-entete-vide@zerbanix.test\r\nSubject: Sans ligne vide\r\nCeci est le texte.\r\n",
       "Sans ligne vide", "sans-entete-vide@zerbanix.test"},
  };
}

class FolderSyncDovecotTest : public test::MailDbFixture {
 protected:
  FolderSyncDovecotTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", "pw") {}

  // Throws on failure because the ASSERT macros only work in functions returning void; GoogleTest
  // reports the exception as a failed test.
  ImapSession connect() {
    ImapConnectOptions options;
    // The certificates are made for this test, so the client must be given their CA to verify the
    // server.
    options.ca_file = certs_.ca_file.string();
    auto session =
        imap_connect("localhost", server_.implicit_tls_port(), core::ConnectionSecurity::ImplicitTls,
                     PasswordLogin{"alice", core::SecretString("pw")}, options);
    if (!session) throw std::runtime_error(session.error().message);
    return std::move(*session);
  }

  // Declared before the server, whose constructor takes it: members are built in declaration
  // order.
  test::TestCertificates certs_;
  test::DovecotServer server_;
};

TEST_F(FolderSyncDovecotTest, SyncsMailOfEveryKindIntoTheStore) {
  {
    ImapSession setup = connect();
    // The mailbox must exist on the server before anything is delivered to it.
    ASSERT_TRUE(setup.create("Projets", kImapCommandLimit));
  }
  const auto mails = sample_mails();
  for (const SampleMail& mail : mails) ASSERT_TRUE(server_.deliver(mail.raw, "Projets")) << server_.log();

  AccountDto account = add_account("acc", "alice@zerbanix.test");
  // A first pass searches by date; ten years keeps that limit from leaving a sample out.
  account.sync_window_days = 3650;
  auto folder = upsert_folder(db_, "acc", "Projets", "Projets", "/", "custom", "[]");
  ASSERT_TRUE(folder) << folder.error();
  const auto blobs = dir_.path() / "blobs";

  ImapSession session = connect();
  auto outcome = sync_folder(session, db_, blobs, account, *folder);
  ASSERT_TRUE(outcome) << outcome.error().text;
  EXPECT_TRUE(outcome->initial_pass);
  // Must stop the test on a mismatch, since the loop below indexes the ids by sample position.
  ASSERT_EQ(outcome->new_message_ids.size(), mails.size());
  EXPECT_EQ(outcome->notify_subject, mails.front().subject);

  for (std::size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(mails[i].subject);
    const std::string where = fmt::format("FROM messages WHERE id = '{}'", outcome->new_message_ids[i]);
    EXPECT_EQ(scalar_text("SELECT subject " + where), mails[i].subject);
    EXPECT_EQ(scalar_text("SELECT from_email " + where), mails[i].from_email);
    // A new mailbox numbers from 1 in delivery order, so the sample at index 4 has UID 5.
    EXPECT_EQ(scalar("SELECT imap_uid " + where), static_cast<std::int64_t>(i + 1));
    // Fetching must not mark the mail as seen.
    EXPECT_EQ(scalar("SELECT is_unread " + where), 1);
  }
  const std::string first = fmt::format("message_id = '{}'", outcome->new_message_ids[0]);
  EXPECT_EQ(scalar_text("SELECT filename FROM attachments WHERE " + first), "ordre.pdf");
  EXPECT_EQ(scalar_text("SELECT from_name FROM messages WHERE id = '" + outcome->new_message_ids[0] + "'"),
            "Élodíe");
  EXPECT_EQ(scalar("SELECT remote_images_count FROM messages WHERE subject = 'Lettre HTML'"), 1);
  // The line that is not a header has to become body text. A missing value turns into an empty
  // string, so the search fails the check instead of reading an empty optional.
  EXPECT_NE(scalar_text("SELECT body_text FROM messages WHERE subject = 'Sans ligne vide'")
                .value_or("")
                .find("Ceci est le texte."),
            std::string::npos);
  EXPECT_EQ(scalar(fmt::format("SELECT total_count FROM folders WHERE id = '{}'", folder->id)), 5);

  // Nothing new: nothing fetched, nothing changed; then one more arrives and only it comes.
  auto again = sync_folder(session, db_, blobs, account, *folder);
  ASSERT_TRUE(again) << again.error().text;
  // With the cursor at 5 the search asks for 6:*, which IMAP matches to the last message, UID 5,
  // so that answer must not count as new.
  EXPECT_TRUE(again->new_message_ids.empty());
  EXPECT_FALSE(again->initial_pass);
  ASSERT_TRUE(server_.deliver("From: z@zerbanix.test\r\nSubject: Suivant\r\n\r\nEncore.\r\n", "Projets"));
  auto next = sync_folder(session, db_, blobs, account, *folder);
  ASSERT_TRUE(next) << next.error().text;
  ASSERT_EQ(next->new_message_ids.size(), 1u);
  EXPECT_EQ(next->notify_subject, "Suivant");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE folder_id = '" + folder->id + "'"), 6);
  auto cursor = get_sync_cursor(db_, folder->id);
  // The outer check is for a failed read, the inner one for a folder without a cursor.
  ASSERT_TRUE(cursor && *cursor);
  // Five samples and the late mail: the cursor rests on the highest UID stored.
  EXPECT_EQ((*cursor)->last_uid, 6u);
}

}  // namespace
}  // namespace zx::mail

/*
 * Builds a synthetic mailbox for the store benchmark, or reads back the ids of one built earlier.
 * Seeding adds the accounts and their folders, then draws messages from a single generator and
 * stores them batch by batch, a second thread making the next batch while the current one is
 * written. Account ids and folder lists are kept in two vectors paired by index, and the generator
 * relies on that pairing. Its draws form one pseudo-random stream, so adding or removing a draw
 * shifts all the later ones.
 */
#include "seed_mailbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/messages_upsert.hpp"

namespace zx::bench {
namespace {

// Share of each folder role among the messages, in the order of the account's folder list.
int pick_folder(std::uint32_t r, std::size_t folder_count) {
  // The last two digits of r decide on the inbox and the digits above them choose among the other
  // folders, so the two choices do not depend on each other. With 8 folders, r = 12377 gives 77,
  // not the inbox, then 1 + 123 % 7 = 5. A single folder returns early, which also avoids a modulo
  // by zero.
  const int percent = static_cast<int>(r % 100);
  if (percent < 55 || folder_count < 2) return 0;  // inbox
  return 1 + static_cast<int>(r / 100 % (folder_count - 1));
}

}  // namespace

// The + 1 keeps the state from being zero for seed 0; the shifts and XORs of random() would never
// leave zero.
MailboxGenerator::MailboxGenerator(std::uint32_t seed, std::vector<std::string> account_ids,
                                   std::vector<std::vector<std::string>> folders_by_account,
                                   std::uint32_t first_uid)
    : state_(seed * 2654435761ull + 1),
      accounts_(std::move(account_ids)),
      folders_(std::move(folders_by_account)),
      next_uid_(first_uid) {
  static const char* kSyllables[] = {"ma", "ri",  "to", "len", "bo", "char", "vu", "ster", "ni", "que",
                                     "pa", "dor", "fi", "gue", "lo", "mon",  "zu", "ter",  "ca", "sel"};
  // Each word spells its index in base 20, lowest digit first, one syllable a digit: 45 gives
  // "char" then "to". Multiples of 7 get a final "e", so 21 becomes "ririe". The do loop gives
  // index 0 a syllable too.
  for (int i = 0; i < 20000; ++i) {
    std::string w;
    int n = i;
    do {
      w += kSyllables[n % 20];
      n /= 20;
    } while (n > 0);
    vocabulary_.push_back(w + (i % 7 == 0 ? "e" : ""));
  }
}

std::uint32_t MailboxGenerator::random() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 7;
  state_ ^= state_ << 17;
  return static_cast<std::uint32_t>(state_ >> 11);
}

// Skewed draw: low ranks are far more frequent, like words of real mail.
std::string MailboxGenerator::word() {
  // u stays below 1, so the rank stays inside the vocabulary. Cubing pulls it down: u = 0.5 gives
  // rank 2500, so half of the draws fall on the first eighth of the 20,000 words.
  const double u = (random() % 1000000) / 1000000.0;
  const auto rank = static_cast<std::size_t>(u * u * u * static_cast<double>(vocabulary_.size()));
  return vocabulary_[rank];
}

std::string MailboxGenerator::text(std::size_t bytes) {
  std::string out;
  // The text may run past the requested size by the end of its last word. A word has at most 15
  // letters and its separator at most 2 characters, so 16 spare bytes are enough.
  out.reserve(bytes + 16);
  while (out.size() < bytes) {
    out += word();
    out += (random() % 12 == 0) ? ".\n" : " ";
  }
  return out;
}

std::size_t MailboxGenerator::random_body_size() {
  return 2048 + random() % (18 * 1024);
}

// Needs at least one account, and a folder in each account drawn. A body size of 0 makes a message
// known by its headers only.
mail::ParsedMessage MailboxGenerator::next(std::size_t body_bytes) {
  const std::size_t account = random() % accounts_.size();
  const auto& folders = folders_[account];
  mail::ParsedMessage m;
  m.account_id = accounts_[account];
  m.folder_id = folders[pick_folder(random(), folders.size())];
  // One counter serves all accounts and folders, so the Message-ID built from it is unique within
  // the run.
  m.imap_uid = next_uid_++;
  m.uid_validity = kSeedUidValidity;
  m.message_id_hdr = fmt::format("<bench-{}@exemple.ch>", m.imap_uid);
  // The empty test comes first because the first message has no parent to draw, and the modulo
  // below would divide by zero. Parents come from the last 500 messages of all accounts together.
  if (!recent_message_ids_.empty() && random() % 10 < 3) {  // a reply in an existing conversation
    const std::string& parent = recent_message_ids_[random() % recent_message_ids_.size()];
    m.in_reply_to = parent;
    m.references = {parent};
  }
  recent_message_ids_.push_back(*m.message_id_hdr);
  if (recent_message_ids_.size() > 500) recent_message_ids_.erase(recent_message_ids_.begin());
  const bool shop = random() % 20 == 0;
  m.from_name = shop ? "Boutique Zerbanix" : fmt::format("Contact {}", random() % 3000);
  m.from_email = shop ? "ventes@boutique.ch" : fmt::format("contact{}@exemple.ch", random() % 3000);
  m.to = {{"Moi", "moi@exemple.ch"}};
  m.subject = (m.in_reply_to ? "Re: " : "") + text(40);
  if (random() % 10 < 9) m.subject += std::string(" ") + kCommonWord;
  if (m.imap_uid % 10000 == 7) m.subject += std::string(" ") + kRareWord;
  m.body_fetched = body_bytes > 0;
  m.body_text = body_bytes > 0 ? text(body_bytes) : "";
  m.snippet = m.body_text.substr(0, 160);
  m.size_bytes = static_cast<std::int64_t>(body_bytes) + 800;
  // Messages lie one minute apart in UID order: UID 10 is received at 1600000600.
  m.received_at = 1600000000 + m.imap_uid * 60;
  m.sent_at = m.received_at - 5;
  m.is_unread = random() % 4 == 0;
  m.is_starred = random() % 25 == 0;
  if (random() % 10 == 0) {
    mail::AttachmentDto a;
    a.part_id = "2";
    a.filename = fmt::format("document-{}.pdf", m.imap_uid);
    a.mime_type = "application/pdf";
    a.size_bytes = 40000;
    m.attachments.push_back(a);
  }
  return m;
}

namespace {

std::vector<std::string> folder_ids_of(const mail::MailDb& db, const std::string& account_id) {
  std::vector<std::string> ids;
  for (const mail::FolderDto& f : mail::list_folders(db, account_id).value_or(std::vector<mail::FolderDto>{}))
    ids.push_back(f.id);
  return ids;
}

}  // namespace

SeededMailbox read_seeded_mailbox(const mail::MailDb& db) {
  SeededMailbox seeded;
  for (const mail::AccountDto& a : mail::list_accounts(db).value_or(std::vector<mail::AccountDto>{})) {
    seeded.account_ids.push_back(a.id);
    seeded.folder_ids.push_back(folder_ids_of(db, a.id));
  }
  return seeded;
}

namespace {

void add_accounts(const mail::MailDb& db, const MailboxShape& shape, SeededMailbox& seeded) {
  for (int i = 0; i < shape.accounts; ++i) {
    mail::NewAccount account{fmt::format("bench-acc-{}", i),
                             fmt::format("compte{}@exemple.ch", i),
                             fmt::format("Compte {}", i),
                             "custom",
                             "password",
                             "moi",
                             "imap.exemple.ch",
                             993,
                             "implicit_tls",
                             "smtp.exemple.ch",
                             465,
                             "implicit_tls",
                             "#123A63",
                             false,
                             "idle"};
    if (auto added = mail::insert_account(db, account); !added)
      std::fprintf(stderr, "%s\n", added.error().c_str());
    for (const char* name : {"Projets", "Factures"}) {
      (void)mail::upsert_folder(db, account.id, name, name, "/", "custom", "[]");
    }
    // Read only after the two custom folders are added, so that they receive messages as well.
    seeded.folder_ids.push_back(folder_ids_of(db, account.id));
    seeded.account_ids.push_back(account.id);
  }
}

std::vector<mail::ParsedMessage> make_batch(MailboxGenerator& generator, int count) {
  std::vector<mail::ParsedMessage> batch;
  batch.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) batch.push_back(generator.next(generator.random_body_size()));
  return batch;
}

// The same upsert that synchronisation runs, so rows, threads and the full-text index come out as
// they would; only the transaction is shared by the whole batch.
bool store_batch(const mail::MailDb& db, const std::vector<mail::ParsedMessage>& batch) {
  auto stored = mail::upsert_synced_messages(db, batch);
  if (!stored) std::fprintf(stderr, "seeding: %s\n", stored.error().c_str());
  return stored.has_value();
}

}  // namespace

SeededMailbox seed_mailbox(const mail::MailDb& db, const MailboxShape& shape) {
  SeededMailbox seeded;
  add_accounts(db, shape, seeded);
  MailboxGenerator generator(shape.seed, seeded.account_ids, seeded.folder_ids);
  // The next batch is written while the current one is stored.
  auto next =
      std::async(std::launch::async, make_batch, std::ref(generator), std::min(kSeedBatch, shape.messages));
  for (int done = 0; done < shape.messages;) {
    // get() waits for the maker to finish before another is started, so no two threads use the
    // generator at once, and it needs no lock.
    const std::vector<mail::ParsedMessage> batch = next.get();
    done += static_cast<int>(batch.size());
    if (done < shape.messages) {
      next = std::async(std::launch::async, make_batch, std::ref(generator),
                        std::min(kSeedBatch, shape.messages - done));
    }
    if (!store_batch(db, batch)) std::exit(1);
    // The flush shows the progress at once even when the output goes to a pipe or a file.
    if (done % (kSeedBatch * 50) == 0) std::printf("  %d messages\n", done), std::fflush(stdout);
  }
  return seeded;
}

}  // namespace zx::bench

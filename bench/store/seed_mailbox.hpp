#pragma once
// A large synthetic mailbox stored through the real upsert: several accounts and folders, bodies of
// 2 to 20 KB drawn from a skewed vocabulary, reply chains, some attachments. Deterministic for a seed.
#include <cstdint>
#include <string>
#include <vector>

#include "mail/content/parsed_message.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::bench {

struct MailboxShape {
  int accounts = 4;
  int messages = 100000;
  std::uint32_t seed = 42;
};

// Words the benchmark searches for: one in a handful of messages, one in nearly all.
inline constexpr const char* kRareWord = "zyxquartzite";
inline constexpr const char* kCommonWord = "facture";
inline constexpr const char* kSenderFragment = "boutique";
// Every folder's UIDVALIDITY.
inline constexpr std::uint32_t kSeedUidValidity = 1;

struct SeededMailbox {
  std::vector<std::string> account_ids;
  std::vector<std::vector<std::string>> folder_ids;  // per account, inbox first
};

class MailboxGenerator {
 public:
  // UIDs start at `first_uid`, so a second generator can add new messages beside a seeded mailbox.
  MailboxGenerator(std::uint32_t seed, std::vector<std::string> account_ids,
                   std::vector<std::vector<std::string>> folders_by_account, std::uint32_t first_uid = 1);

  // The next synthetic message; `body_bytes` 0 gives a header-only message (body not fetched).
  mail::ParsedMessage next(std::size_t body_bytes);
  std::size_t random_body_size();  // 2 to 20 KB

 private:
  std::uint32_t random();
  std::string word();
  std::string text(std::size_t bytes);

  std::uint64_t state_;
  std::vector<std::string> accounts_;
  std::vector<std::vector<std::string>> folders_;
  std::vector<std::string> vocabulary_;
  std::vector<std::string> recent_message_ids_;
  std::uint32_t next_uid_;
};

// Messages stored per transaction while seeding: seeding is not what the benchmark times.
inline constexpr int kSeedBatch = 2000;

// Creates the accounts (with their default folders and two custom folders each) and stores the
// messages through the synchronisation's upsert, many to a transaction.
SeededMailbox seed_mailbox(const mail::MailDb& db, const MailboxShape& shape);

// The accounts and folders of a mailbox seeded by an earlier run (no upsert timing).
SeededMailbox read_seeded_mailbox(const mail::MailDb& db);

}  // namespace zx::bench

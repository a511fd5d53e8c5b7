#pragma once
// Our side of the import benchmark: the files of a Maildir folder through the road synchronisation
// takes (parser, sanitiser, blobs, store), one row per file, in the files' order.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/store/mail_db.hpp"

namespace zx::bench {

struct ImportTarget {
  std::string account_id;
  std::string folder_id;
  std::filesystem::path blobs;
};

struct ImportTimes {
  double seconds = 0;        // from the first read to the last commit
  double parse_seconds = 0;  // reading and parsing, added over the messages and threads
  double store_seconds = 0;  // the store's calls and commits
};

// The files of cur/ and new/, sorted by name.
std::vector<std::filesystem::path> maildir_files(const std::filesystem::path& maildir);

// Threads that read and parse files while the calling thread stores them. One is the default: on
// the 8-core VM this was measured on, every further one made the import slower (2: -15%, 4: -55%),
// the parser's large buffers (the message copied into GMime's memory stream, decoded parts grown
// by realloc) faulting fresh pages whose mapping changes stall every thread of the process.
inline constexpr unsigned kDefaultParseThreads = 1;

// File i becomes the row of UID i + 1, stored in the files' order a batch per transaction. Fails with
// the first file that cannot be read, parsed or stored; the batches before it stay stored.
std::expected<ImportTimes, std::string> import_files(const mail::MailDb& db,
                                                     const std::vector<std::filesystem::path>& files,
                                                     const ImportTarget& target,
                                                     unsigned parse_threads = kDefaultParseThreads);

}  // namespace zx::bench

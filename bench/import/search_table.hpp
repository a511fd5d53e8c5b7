#pragma once
// The import benchmark's search table: each chosen query in our engine on a warm connection, in a
// whole `zx-ipc` process started for that one query (what a command-line user waits for), and in
// `mu find` on mu's own index of the same files. The hit counts must agree: a search that is fast
// because it finds less proves nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mail/store/mail_db.hpp"
#include "query_words.hpp"

namespace zx::bench {

struct SearchSetup {
  const mail::MailDb* db = nullptr;
  std::filesystem::path data_home;  // XDG_DATA_HOME under which zx-ipc finds the same database
  std::filesystem::path zx_ipc;
  std::optional<std::filesystem::path> mu_home;  // none when mu is missing or failed to index
  std::filesystem::path scratch;                 // a folder for the request file
};

// Subjects, bodies and the other indexed fields of every stored message.
mail::StoreResult<std::vector<IndexedText>> indexed_texts(const mail::MailDb& db);

// Prints the table; false when a count differs between the tools or a run failed.
bool print_search_table(const SearchSetup& setup, const std::vector<ChosenQuery>& queries);

}  // namespace zx::bench

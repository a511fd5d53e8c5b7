#include "maildir_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "mail/content/message_parser.hpp"
#include "mail/store/messages_upsert.hpp"

namespace zx::bench {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::vector<fs::path> maildir_files(const fs::path& maildir) {
  std::vector<fs::path> files;
  for (const char* sub : {"cur", "new"}) {
    if (!fs::is_directory(maildir / sub)) continue;
    for (const auto& entry : fs::directory_iterator(maildir / sub)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::expected<ImportTimes, std::string> import_files(const mail::MailDb& db,
                                                     const std::vector<fs::path>& files,
                                                     const ImportTarget& target) {
  ImportTimes times;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto parse_start = Clock::now();
    const std::string raw = read_file(files[i]);
    mail::FetchedMessageMeta meta{target.account_id,
                                  target.folder_id,
                                  static_cast<std::uint32_t>(i + 1),
                                  1,
                                  std::nullopt,
                                  1700000000 + static_cast<std::int64_t>(i),
                                  false,
                                  false,
                                  false};
    auto parsed = mail::parse_fetched_message(raw, meta, target.blobs);
    times.parse_seconds += seconds_since(parse_start);
    if (!parsed) return std::unexpected(fmt::format("{}: {}", files[i].string(), parsed.error()));
    const auto store_start = Clock::now();
    if (auto stored = mail::upsert_synced_message(db, *parsed); !stored) {
      return std::unexpected(fmt::format("{}: {}", files[i].string(), stored.error()));
    }
    times.store_seconds += seconds_since(store_start);
  }
  times.seconds = seconds_since(start);
  return times;
}

}  // namespace zx::bench

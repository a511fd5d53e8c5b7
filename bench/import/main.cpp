// Import benchmark: a Maildir folder run through the road of synchronisation (parser, sanitiser,
// blobs, store), and in the same run the terminal indexers a user would pick instead (`mu index`,
// `notmuch new`) on the same files, then the same searches in each. Not a test: it prints tables.
// Arguments: [MESSAGES] (default 2,000; ignored with --maildir) [--maildir DIR] (a folder with cur/
// or new/ to import instead of a generated one). The generated corpus is deterministic: plain, HTML
// and multipart messages of realistic sizes, replies forming threads, 5% with a 5-10 MB attachment.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/db.hpp"
#include "mail/content/message_parser.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/search/search.hpp"

namespace fs = std::filesystem;
using namespace zx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSearchRuns = 15;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void must(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark step failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
  }
}

class Corpus {
 public:
  explicit Corpus(std::uint32_t seed) : state_(seed * 2654435761ull + 1) {
    static const char* kSyllables[] = {"ma", "ri",  "to", "len", "bo", "char", "vu", "ster", "ni", "que",
                                       "pa", "dor", "fi", "gue", "lo", "mon",  "zu", "ter",  "ca", "sel"};
    for (int i = 0; i < 20000; ++i) {
      std::string w;
      for (int n = i;; n /= 20) {
        w += kSyllables[n % 20];
        if (n < 20) break;
      }
      vocabulary_.push_back(w);
    }
  }

  // One RFC 5322 message, CRLF line ends.
  std::string message(int i) {
    const bool reply = i > 0 && random() % 10 < 3;
    const int parent = reply ? static_cast<int>(random() % static_cast<std::uint32_t>(i)) : 0;
    const std::uint32_t sender = random() % 300;
    std::string subject = one_line(text(40));
    if (random() % 10 < 6) subject += " facture";
    std::string m = fmt::format(
        "From: Contact {0} <contact{0}@exemple.ch>\r\nTo: Moi <moi@exemple.ch>\r\nSubject: {1}{2}\r\n"
        "Date: {3}\r\nMessage-ID: <import-{4}@exemple.ch>\r\nMIME-Version: 1.0\r\n",
        sender, reply ? "Re: " : "", subject, date(i), i);
    if (reply) {
      m += fmt::format("In-Reply-To: <import-{0}@exemple.ch>\r\nReferences: <import-{0}@exemple.ch>\r\n",
                       parent);
    }
    const std::string body = text(2048 + random() % (18 * 1024));
    const std::uint32_t kind = random() % 100;
    if (kind < 5) return mixed(m, body, 5 * 1024 * 1024 + random() % (5 * 1024 * 1024));
    if (kind < 15) return mixed(m, body, 20 * 1024 + random() % (200 * 1024));
    if (kind < 45) {
      return m + "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n" + plain(body) +
             "\r\n--alt\r\n" + html(body) + "\r\n--alt--\r\n";
    }
    return m + plain(body);
  }

 private:
  std::uint32_t random() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 11);
  }

  std::string text(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      const double u = (random() % 1000000) / 1000000.0;
      out += vocabulary_[static_cast<std::size_t>(u * u * u * static_cast<double>(vocabulary_.size()))];
      out += random() % 12 == 0 ? ".\r\n" : " ";
    }
    return out;
  }

  // A line break in a header would end the header section there and make the rest of the message,
  // attachment included, its plain text.
  static std::string one_line(std::string words) {
    for (std::size_t at = words.find("\r\n"); at != std::string::npos; at = words.find("\r\n", at)) {
      words.replace(at, 2, " ");
    }
    return words;
  }

  static std::string date(int i) {
    const std::time_t t = 1700000000 + static_cast<std::time_t>(i) * 600;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
  }

  static std::string plain(const std::string& body) {
    return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body;
  }

  static std::string html(const std::string& body) {
    return "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + body +
           "</p><img src=\"https://exemple.ch/pixel.png\"></body></html>";
  }

  std::string mixed(const std::string& head, const std::string& body, std::size_t attachment_bytes) {
    std::vector<unsigned char> bytes(attachment_bytes);
    for (std::size_t k = 0; k < bytes.size(); k += 4) {
      const std::uint32_t r = random();
      for (std::size_t j = 0; j < 4 && k + j < bytes.size(); ++j)
        bytes[k + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    const std::string encoded = core::base64_encode(bytes);
    std::string wrapped;
    for (std::size_t k = 0; k < encoded.size(); k += 76) wrapped += encoded.substr(k, 76) + "\r\n";
    return head + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" + plain(body) +
           "\r\n--mix\r\nContent-Type: application/pdf; name=\"piece.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"piece.pdf\"\r\nContent-Transfer-Encoding: "
           "base64\r\n\r\n" +
           wrapped + "--mix--\r\n";
  }

  std::uint64_t state_;
  std::vector<std::string> vocabulary_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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

bool have_tool(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

// Seconds the shell command took, or none when it failed.
std::optional<double> time_command(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return seconds_since(start);
}

double p95(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<std::size_t>(0.95 * static_cast<double>(ms.size() - 1))];
}

template <class Op>
double p95_ms(Op op) {
  op();  // warm
  std::vector<double> ms;
  for (int i = 0; i < kSearchRuns; ++i) {
    const auto start = Clock::now();
    op();
    ms.push_back(seconds_since(start) * 1000);
  }
  return p95(ms);
}

struct Options {
  int messages = 2000;
  std::optional<fs::path> maildir;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--maildir" && i + 1 < argc) {
      options.maildir = argv[++i];
    } else if (arg.starts_with("-") || std::atoi(argv[i]) <= 0) {
      std::fprintf(stderr, "usage: %s [MESSAGES] [--maildir DIR]\n", argv[0]);
      std::exit(2);
    } else {
      options.messages = std::atoi(argv[i]);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "zx-bench-import-XXXXXX").string();
  must(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  const fs::path work = pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{work};

  fs::path maildir = options.maildir.value_or(work / "Maildir");
  if (!options.maildir) {
    std::printf("writing %d messages to a Maildir folder...\n", options.messages);
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
    Corpus corpus(42);
    for (int i = 0; i < options.messages; ++i) {
      std::ofstream(maildir / "cur" / fmt::format("{}.bench:2,S", 1700000000 + i), std::ios::binary)
          << corpus.message(i);
    }
  }
  const std::vector<fs::path> files = maildir_files(maildir);
  must(!files.empty(), "no message in the Maildir folder");
  std::uintmax_t bytes = 0;
  for (const fs::path& f : files) bytes += fs::file_size(f);
  std::printf("%zu messages, %.0f MB\n\n", files.size(), static_cast<double>(bytes) / 1e6);

  // Ours: parse (sanitiser and blobs included), then store, one message after the other.
  auto connection = mail::open_mail_database(work / "zx" / "mail.sqlite3");
  must(connection.has_value(), "open");
  const mail::MailDb db(std::move(*connection));
  mail::NewAccount account{"import-acc", "moi@exemple.ch",  "Moi",     "custom",       "password",
                           "moi",        "imap.exemple.ch", 993,       "implicit_tls", "smtp.exemple.ch",
                           465,          "implicit_tls",    "#123A63", false,          "idle"};
  must(mail::insert_account(db, account).has_value(), "account");
  must(mail::upsert_folder(db, account.id, "Import", "Import", "/", "custom", "[]").has_value(), "folder");
  const auto folders = mail::list_folders(db, account.id);
  must(folders && !folders->empty(), "folders");
  const std::string folder_id = folders->back().id;
  double parse_s = 0, store_s = 0;
  const auto ours_start = Clock::now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string raw = read_file(files[i]);
    mail::FetchedMessageMeta meta{account.id, folder_id,    static_cast<std::uint32_t>(i + 1),
                                  1,          std::nullopt, 1700000000 + static_cast<std::int64_t>(i),
                                  false,      false,        false};
    const auto parse_start = Clock::now();
    auto parsed = mail::parse_fetched_message(raw, meta, work / "zx" / "blobs");
    parse_s += seconds_since(parse_start);
    must(parsed.has_value(), "parse");
    const auto store_start = Clock::now();
    must(mail::upsert_synced_message(db, *parsed).has_value(), "upsert");
    store_s += seconds_since(store_start);
  }
  const double ours_s = seconds_since(ours_start);
  const double ours_rate = static_cast<double>(files.size()) / ours_s;

  std::printf("| importer | seconds | messages/s | our rate / theirs |\n|---|---|---|---|\n");
  std::printf("| zerbanix (parse %.1f s, store %.1f s) | %.1f | %.0f | |\n", parse_s, store_s, ours_s,
              ours_rate);
  const bool mu = have_tool("mu"), notmuch = have_tool("notmuch");
  const fs::path mu_home = work / "mu";
  if (mu) {
    must(time_command(fmt::format("mu init --quiet --muhome='{}' --maildir='{}' >/dev/null 2>&1",
                                  mu_home.string(), maildir.string()))
             .has_value(),
         "mu init");
    if (auto s =
            time_command(fmt::format("mu index --quiet --muhome='{}' >/dev/null 2>&1", mu_home.string()))) {
      std::printf("| mu index | %.1f | %.0f | %.2f |\n", *s, static_cast<double>(files.size()) / *s,
                  ours_rate / (static_cast<double>(files.size()) / *s));
    }
  } else {
    std::printf("| mu index | not installed (maildir-utils) | | |\n");
  }
  if (notmuch) {
    // notmuch keeps its index inside the mail folder: it gets a copy made of hard links.
    const fs::path copy = work / "notmuch-mail";
    fs::copy(maildir, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    const fs::path config = work / "notmuch-config";
    std::ofstream(config) << "[database]\npath=" << copy.string()
                          << "\n[user]\nname=Moi\nprimary_email=moi@exemple.ch\n[new]\ntags=unread;inbox;\n";
    if (auto s = time_command(
            fmt::format("NOTMUCH_CONFIG='{}' notmuch new --quiet >/dev/null 2>&1", config.string()))) {
      std::printf("| notmuch new | %.1f | %.0f | %.2f |\n", *s, static_cast<double>(files.size()) / *s,
                  ours_rate / (static_cast<double>(files.size()) / *s));
    }
  } else {
    std::printf("| notmuch new | not installed (notmuch) | | |\n");
  }

  // The same searches: ours in the engine on a warm connection, mu's as a whole process.
  std::printf("\n| search | ours p95 ms | mu find p95 ms | ours / mu (goal <= 0.5) |\n|---|---|---|---|\n");
  for (const char* word : {"facture", "f", "fa", "facture mali", "contact12"}) {
    const double ours = p95_ms([&] {
      must(mail::search_messages(db, word, std::nullopt, std::nullopt, "all", 150).has_value(), "search");
    });
    if (!mu) {
      std::printf("| %s | %.2f | - | - |\n", word, ours);
      continue;
    }
    // mu's own syntax for the same request: every word, each as a prefix.
    std::string mu_query;
    for (std::string_view rest = word; !rest.empty();) {
      const std::size_t space = rest.find(' ');
      mu_query += fmt::format("{}{}*", mu_query.empty() ? "" : " AND ", rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    const std::string command =
        fmt::format("mu find --muhome='{}' --maxnum=150 '{}' >/dev/null 2>&1", mu_home.string(), mu_query);
    const double theirs = p95_ms([&] { (void)std::system(command.c_str()); });
    std::printf("| %s | %.2f | %.2f | %.2f |\n", word, ours, theirs, ours / theirs);
  }
  return 0;
}

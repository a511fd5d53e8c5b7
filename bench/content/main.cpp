// Message content benchmark: HTML that nests without bound, sanitised, converted to text and parsed
// as a whole HTML-only message. Each must stay within about a second at the size the store keeps.
// Then the base64 decoder of message parts beside GMime's on the same 20 MiB attachment, in MB/s, and
// the building of outgoing mail with long names.
// Not a test: it prints tables. Argument: --only TEXT times only the operations whose name holds TEXT.
#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "../store/timing.hpp"
#include "mail/content/html_text.hpp"
#include "mail/content/lenient_base64.hpp"
#include "mail/content/message_parser.hpp"
#include "mail/content/mime_message.hpp"
#include "mail/content/remote_images.hpp"
#include "mail_encoding.hpp"
#include "outgoing_names.hpp"

namespace fs = std::filesystem;
using namespace zx;

namespace {

constexpr double kGoalMs = 1000;
constexpr int kRuns = 5;

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string nested(std::string_view open, std::string_view close, std::size_t depth) {
  return repeated(open, depth) + "deep text" + repeated(close, depth);
}

struct HtmlInput {
  const char* name;
  std::string html;
};

// Formatting elements left open are reopened by the parser in every later paragraph.
std::string reopened_formatting(std::size_t open, std::size_t paragraphs) {
  std::string html = "<p>";
  for (std::size_t i = 0; i < open; ++i) html += "<b id=" + std::to_string(i) + ">";
  return html + "</p>" + repeated("<p>x</p>", paragraphs);
}

std::vector<HtmlInput> deep_inputs() {
  return {
      {"100,000 nested div", nested("<div>", "</div>", 100000)},
      {"50,000 nested b i pairs", nested("<b><i>", "</i></b>", 50000)},
      {"100,000 unclosed div", repeated("<div>x", 100000)},
      {"30,000 nested tables", nested("<table><tr><td>", "</td></tr></table>", 30000)},
      {"100,000 unclosed font", repeated("<font size=2>x", 100000)},
      {"200 open b reopened in 100,000 p", reopened_formatting(200, 100000)},
  };
}

void time_html(const HtmlInput& input, std::vector<bench::Sample>& out) {
  const std::string label =
      std::string(input.name) + " (" + std::to_string(input.html.size() / 1024) + " KiB)";
  out.push_back(bench::time_op("sanitize " + label, kGoalMs, kRuns,
                               [&] { mail::sanitize_and_block_remote_images(input.html); }));
  out.push_back(bench::time_op("to text " + label, kGoalMs, kRuns, [&] { mail::html_to_text(input.html); }));
}

void time_message(const HtmlInput& input, const fs::path& blobs, std::vector<bench::Sample>& out) {
  const std::string raw = "Content-Type: text/html; charset=utf-8\r\n\r\n" + input.html;
  const mail::FetchedMessageMeta meta{"acc", "fold", 1, 1, std::nullopt, 0, true, false, false};
  out.push_back(bench::time_op("parse message " + std::string(input.name), kGoalMs, kRuns, [&] {
    if (!mail::parse_fetched_message(raw, meta, blobs)) std::abort();
  }));
}

std::string attachment_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 2463534242u;  // xorshift: bytes that do not compress, as in a real attachment
  for (char& byte : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return out;
}

std::string gmime_base64_decode(std::string_view encoded) {
  std::string out(encoded.size() / 4 * 3 + 3, '\0');
  int state = 0;
  guint32 save = 0;
  const std::size_t size = g_mime_encoding_base64_decode_step(
      reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(),
      reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(size);
  return out;
}

// The same 20 MiB attachment as mailers write it (76 columns, CRLF) through each decoder.
void time_base64_decoders() {
  constexpr std::size_t kBytes = 20 * 1024 * 1024;
  const std::string bytes = attachment_bytes(kBytes);
  const std::string encoded = bench::base64_lines(bytes);
  struct Decoder {
    const char* name;
    std::string (*decode)(std::string_view);
  };
  const Decoder decoders[] = {{"lenient (message parts)", mail::decode_base64_leniently},
                              {"GMime", gmime_base64_decode}};
  std::printf("\n| %-44s | %8s | %8s | %-4s |\n", "base64 decoder, 20 MiB attachment", "p50 ms", "MB/s out",
              "same");
  for (const Decoder& d : decoders) {
    const std::string name = std::string("base64 ") + d.name;
    if (!bench::selected(name)) continue;
    std::string decoded;
    const bench::Sample sample = bench::time_op(name, kGoalMs, kRuns, [&] { decoded = d.decode(encoded); });
    std::printf("| %-44s | %8.2f | %8.0f | %-4s |\n", d.name, sample.p50_ms,
                kBytes / 1e6 / (sample.p50_ms / 1e3), decoded == bytes ? "yes" : "NO");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--only") bench::only_operations() = argv[i + 1];
  }
  std::string pattern = (fs::temp_directory_path() / "zx-bench-content-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path blobs = pattern;

  std::vector<bench::Sample> samples;
  for (const HtmlInput& input : deep_inputs()) {
    time_html(input, samples);
    time_message(input, blobs, samples);
  }
  bench::time_outgoing_names(samples);
  bench::print_table(samples);
  mail::ensure_gmime();
  time_base64_decoders();

  std::error_code ignored;
  fs::remove_all(blobs, ignored);
  return 0;
}

// Message content benchmark: HTML that nests without bound, sanitised, converted to text and parsed
// as a whole HTML-only message. Each must stay within about a second at the size the store keeps.
// Not a test: it prints a table. Argument: --only TEXT times only the operations whose name holds TEXT.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "../store/timing.hpp"
#include "mail/content/html_text.hpp"
#include "mail/content/message_parser.hpp"
#include "mail/content/remote_images.hpp"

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
  bench::print_table(samples);

  std::error_code ignored;
  fs::remove_all(blobs, ignored);
  return 0;
}

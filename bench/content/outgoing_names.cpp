/*
 * Makes batches of 20 invented messages with long names in several scripts and times two jobs on
 * them: encoding and folding their main headers, and building them whole. Each batch is ready
 * before the clock starts and both jobs read the same one, so only the mail code is measured.
 * Samples are appended to the caller's vector. A failed build, or headers of no length at all,
 * aborts the program rather than leave a misleading time.
 */
#include "outgoing_names.hpp"

#include <cstdlib>
#include <string>

#include "mail/outbox/outgoing_header.hpp"
#include "mail/outbox/outgoing_message.hpp"

namespace zx::bench {
namespace {

constexpr double kGoalMs = 1000;
constexpr int kRuns = 9;
constexpr int kMessages = 20;
// One timed run writes 20 × 50 = 1,000 sets of headers. The "x50" in the operation's label is
// fixed text and has to change with this number.
constexpr int kRounds = 50;

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Names as address books hold them: Chinese of 38 and 200 characters, Arabic, accented and quoted
// Latin, emoji; with `past_a_line`, also a name of 1,200 letters without a blank.
std::vector<mail::AddressEntry> long_named_recipients(int message, bool past_a_line) {
  // 38 characters of three bytes are 114 bytes; five copies make 570, below the cut at 600, so no
  // character is split.
  const std::string cjk = "北京市朝阳区建国门外大街一号国际贸易中心写字楼二座三十八层市场部王小明李华丽";
  std::vector<std::string> names = {
      cjk,
      repeated(cjk, 5).substr(0, 600),
      "اجتماع فريق المشروع يوم الاثنين القادم",
      "Maximilian Alexander Friedrich von Hohenzollern-Sigmaringen, der Jüngere aus Württemberg",
      "Bartholomew Montgomery Featherstonehaugh-Cholmondeley, Esquire of Little Snoring",
      "Léa 🎉🎂 👩‍💻 🇨🇭",
      "Jean \"JD\" Dupont \\ fils",
  };
  if (past_a_line) names.push_back(repeated("Abcdefghijklmnopqrstuvwxyz", 47).substr(0, 1200));
  std::vector<mail::AddressEntry> out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out.push_back({names[i], "r" + std::to_string(message) + "-" + std::to_string(i) + "@exemple.ch"});
  return out;
}

// With `past_a_line`, every other subject is a shared link of 1,100 characters.
std::vector<mail::OutgoingMessage> messages(bool past_a_line) {
  std::vector<mail::OutgoingMessage> out;
  for (int i = 0; i < kMessages; ++i) {
    mail::OutgoingMessage message;
    message.sender = {"Zoë Åsa Béatrice Müller-Lüdenscheidt", "zoe@zerbanix.ch"};
    message.to = long_named_recipients(i, past_a_line);
    message.cc = {{"René 李小龙 Zoë (Zürich)", "rene@exemple.ch"}};
    // The odd half of the batch gets the link: 36 + 1,070 + 5 = 1,111 characters, with no blank
    // inside the address to fold at.
    message.subject = past_a_line && i % 2 == 1
                          ? "Lien : https://partage.exemple.ch/d/" + repeated("a1b2c3d4e5", 107) + "?dl=1"
                          : "Réunion du comité " + std::to_string(i) + " — 北京市朝阳区建国门外大街";
    message.body_text = "Salut";
    out.push_back(std::move(message));
  }
  return out;
}

// Returns the total length so that the caller can check that something was written. Copying the
// entries into mailboxes is part of the time; Cc is left out.
std::size_t write_headers(const mail::OutgoingMessage& message) {
  std::vector<mail::Mailbox> to;
  for (const mail::AddressEntry& entry : message.to) to.push_back({entry.name, entry.email});
  return mail::folded_mailbox_list("From", {{message.sender.name, message.sender.email}}).size() +
         mail::folded_text_value("Subject", message.subject).size() +
         mail::folded_mailbox_list("To", to).size();
}

}  // namespace

void time_outgoing_names(std::vector<Sample>& out) {
  for (const bool past_a_line : {false, true}) {
    const std::vector<mail::OutgoingMessage> batch = messages(past_a_line);
    const std::string names = past_a_line ? "words past a line" : "long names";
    out.push_back(time_op("outgoing headers x50: " + names, kGoalMs, kRuns, [&] {
      std::size_t written = 0;
      for (int round = 0; round < kRounds; ++round)
        for (const mail::OutgoingMessage& message : batch) written += write_headers(message);
      if (written == 0) std::abort();
    }));
    // One pass over the batch, so 20 messages a run against 1,000 for the headers: the two rows do
    // not compare directly.
    out.push_back(time_op("outgoing build: " + names, kGoalMs, kRuns, [&] {
      for (const mail::OutgoingMessage& message : batch)
        if (!mail::build_outgoing_message(message)) std::abort();
    }));
  }
}

}  // namespace zx::bench

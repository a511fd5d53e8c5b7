/*
 * Keeps a plain in-memory copy of the mailbox and applies the user's steps to it, to give the
 * places the real server and store should reach. The constructor lays out 24 numbered messages and
 * 5 twins; `apply` changes folder and flags by subject, and `expected` writes the result in the
 * format the fixture compares. Faults and network steps leave it untouched.
 */
#include "support/changes_model.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zx::test {
namespace {

struct Span {
  std::string_view folder;
  // Both ends are included: 11 to 16 is six messages.
  int first, last;
};

// The messages numbered per folder, and each twin with the message whose Message-ID it shares.
constexpr Span kSpans[] = {
    {"INBOX", 1, 10}, {"Projets", 11, 16}, {"Archive", 17, 19}, {"Cible", 20, 22}, {"Trash", 23, 24}};
struct Twin {
  std::string_view subject, of, folder;
};
// J01 lies in Projets with the Message-ID of M01 from INBOX, so once M01 is moved to Projets that
// ID is found there twice.
constexpr Twin kTwins[] = {{"J01", "M01", "Projets"},
                           {"J02", "M11", "Cible"},
                           {"J03", "M02", "Archive"},
                           {"J04", "M12", "INBOX"},
                           {"J05", "M03", "Trash"}};

}  // namespace

ChangesModel::ChangesModel() {
  for (const Span& span : kSpans)
    for (int n = span.first; n <= span.last; ++n) {
      const std::string subject = fmt::format("M{:02}", n);
      messages_.push_back({subject, message_id(subject), std::string(span.folder)});
    }
  for (const Twin& twin : kTwins)
    messages_.push_back({std::string(twin.subject), message_id(twin.of), std::string(twin.folder), false,
                         false, false, true});
}

std::vector<std::string> ChangesModel::actionable_in(const std::string& folder) const {
  std::vector<std::string> out;
  // A message deleted for good stays in the list with its last folder, so it has to be filtered
  // out here.
  for (const ModelMessage& m : messages_)
    if (!m.twin && !m.deleted_for_good && m.folder == folder) out.push_back(m.subject);
  return out;
}

ModelMessage* ChangesModel::find(const std::string& subject) {
  const auto it = std::ranges::find(messages_, subject, &ModelMessage::subject);
  return it == messages_.end() ? nullptr : &*it;
}

void ChangesModel::apply(const Step& step) {
  if (!is_users(step.act)) return;
  for (const std::string& subject : step.subjects) {
    ModelMessage* m = find(subject);
    if (m == nullptr) continue;
    switch (step.act) {
      case Act::Read:
      case Act::Unread:
        m->seen = step.act == Act::Read;
        break;
      case Act::Star:
      case Act::Unstar:
        m->flagged = step.act == Act::Star;
        break;
      case Act::Move:
        m->folder = step.target;
        break;
      case Act::Archive:
        m->folder = kArchive;
        break;
      case Act::Delete:
        m->folder = kTrash;
        break;
      case Act::DeleteForGood:
        // The entry is kept rather than erased, so that `expected` can still say the message must
        // be nowhere.
        m->deleted_for_good = true;
        break;
      default:
        break;
    }
  }
}

PlacesBySubject ChangesModel::expected() const {
  PlacesBySubject out;
  for (const ModelMessage& m : messages_) {
    // Makes the entry even when no place follows: the comparison looks only at subjects present
    // here, and a missing one would leave a deletion unchecked.
    Places& places = out[m.subject];
    if (!m.deleted_for_good) places.push_back(place(m.folder, m.seen, m.flagged));
  }
  return out;
}

}  // namespace zx::test

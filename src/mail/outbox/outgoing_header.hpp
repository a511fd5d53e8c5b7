#pragma once
// The written form of one outgoing header's value: what follows "Name:", its first blank included,
// lines broken by "\n" before a blank so that no line passes 78 characters where a blank allows it
// (RFC 5322 2.2.3); unfolding gives back the value exactly. Text that cannot travel as it is goes in
// RFC 2047 encoded words of UTF-8, each at most 75 characters and holding whole characters only, so
// a long name or subject never makes one word that strict readers refuse to decode. So does a word of
// text too long for a line of its own (a long link, a name without a blank): written as it is, it
// would make a line past the 998 characters servers take.
//
// Pure functions; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "mail/outbox/outgoing_mailbox.hpp"

namespace zx::mail {

// `value` as given, with no encoding (message ids, the user agent). It must hold no line break.
std::string folded_plain_value(std::string_view name, std::string_view value);

// Unstructured text (Subject): words of printable ASCII that fit a line stay as they are; each run of
// other words (a long link among them), with the blanks between them, is encoded. It must hold no
// line break.
std::string folded_text_value(std::string_view name, std::string_view text);

// "name <address>" or the bare address, separated by ", ". A name of atoms stays as it is; one with
// other printable ASCII is quoted; any other name, or one holding a word too long for a line, is
// encoded whole. The address is never broken.
std::string folded_mailbox_list(std::string_view name, const std::vector<Mailbox>& mailboxes);

}  // namespace zx::mail

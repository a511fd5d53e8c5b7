/*
 * Decides how a Message-ID can travel in an IMAP command, then builds one UID SEARCH matching any
 * id of a group. The caller classifies each id first and groups by the result, since one `keys`
 * value governs the whole command. Nothing here checks that the ids suit it.
 */
#include "mail/imap/message_id_search.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// RFC 5322 keeps a header line under 998 bytes; an id longer than that is nobody's.
constexpr std::size_t kLongestMessageId = 998;

bool is_ascii_text(char c) {
  return c >= ' ' && c < 0x7f;
}

// The cast matters: where char is signed, UTF-8 bytes are negative and would count as controls.
bool is_control(char c) {
  return static_cast<unsigned char>(c) < ' ' || c == 0x7f;
}

MessageIdSending unsendable(std::string why) {
  return {MessageIdKeys::Quoted, std::move(why)};
}

void append_key(ImapCommandWriter& writer, const std::string& id, MessageIdKeys keys) {
  using Literal = ImapCommandWriter::Literal;
  writer.raw("HEADER Message-ID");
  if (keys == MessageIdKeys::Quoted)
    writer.quoted(id);
  else
    writer.literal(
        id, keys == MessageIdKeys::Utf8LiteralsPlus ? Literal::NonSynchronising : Literal::Synchronising);
}

// Needs at least one id, as an empty span would recurse without end. OR takes exactly two keys, so
// five ids split into 2 and 3, nesting three ORs deep.
void append_any_of(ImapCommandWriter& writer, std::span<const std::string> sought, MessageIdKeys keys) {
  if (sought.size() == 1) {
    append_key(writer, sought.front(), keys);
    return;
  }
  const std::size_t half = sought.size() / 2;
  writer.raw("OR");
  append_any_of(writer, sought.first(half), keys);
  append_any_of(writer, sought.subspan(half), keys);
}

}  // namespace

bool sent_as_literal(MessageIdKeys keys) {
  return keys != MessageIdKeys::Quoted;
}

MessageIdSending message_id_sending(std::string_view message_id) {
  if (message_id.empty()) return unsendable("Message-ID vide");
  if (message_id.size() > kLongestMessageId) return unsendable("Message-ID trop long");
  if (std::ranges::all_of(message_id, is_ascii_text)) return {MessageIdKeys::Quoted, std::nullopt};
  // Control characters are valid UTF-8, so the check below would let them through.
  if (std::ranges::any_of(message_id, is_control))
    return unsendable("Message-ID avec un caractere de controle");
  if (!core::is_valid_utf8(message_id))
    return unsendable("Message-ID dont les octets ne sont ni ASCII ni UTF-8");
  return {MessageIdKeys::Utf8Literals, std::nullopt};
}

std::expected<ImapCommand, std::string> message_id_search(std::span<const std::string> sought,
                                                          MessageIdKeys keys) {
  ImapCommandWriter writer("UID SEARCH");
  // CHARSET has to precede the search keys.
  if (sent_as_literal(keys)) writer.raw("CHARSET UTF-8");
  if (!sought.empty()) append_any_of(writer, sought, keys);
  return writer.finish();
}

}  // namespace zx::mail

#pragma once
// Mailbox names on the wire: IMAP4rev1 carries them in modified UTF-7, where "&" opens a run of
// UTF-16 in base64 (with "," for "/") closed by "-", and "&-" is a plain "&". The store keeps names
// as UTF-8 text for display; the wire form is made from it when a command is written.
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// The modified UTF-7 form of a UTF-8 name. Invalid UTF-8 sequences are written as U+FFFD.
std::string encode_mailbox_name(std::string_view utf8_name);

// The UTF-8 text of a name as a server sent it, or none when it is not valid modified UTF-7 (a
// server that sends raw UTF-8, say): callers then keep the bytes as they came.
std::optional<std::string> decode_mailbox_name(std::string_view wire_name);

}  // namespace zx::mail

#pragma once
// Command writers: build one IMAP command line (without its tag) from verbs, quoted strings and
// literals. A quoted string refuses CR, LF and NUL before anything is sent; a value that has to carry
// such bytes (a message to APPEND), or 8-bit text a quoted string may not hold (RFC 3501's TEXT-CHAR),
// goes as a literal, after which the client waits for the server's continuation, unless the server lets
// it send the bytes straight on (LITERAL+ or LITERAL-, RFC 7888). The buffers are wiped when the command
// is released: a LOGIN line holds a password.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

struct ImapCommand {
  ImapCommand() = default;
  ImapCommand(const ImapCommand&) = delete;
  ImapCommand& operator=(const ImapCommand&) = delete;
  ImapCommand(ImapCommand&&) = default;
  ImapCommand& operator=(ImapCommand&&) = default;
  ~ImapCommand();

  // parts[0] follows the tag; each later part is sent once the server has answered the literal
  // announced at the end of the part before with a continuation. The last part ends with CRLF.
  std::vector<std::string> parts;
  // The verb, for error texts ("LOGIN"); never the arguments.
  std::string verb;
};

// `value` as an IMAP quoted string: between double quotes, a backslash before each backslash and
// each double quote. Refused: CR, LF and NUL, with "invalid character in input: '\n'".
std::expected<std::string, std::string> imap_quoted(std::string_view value);

class ImapCommandWriter {
 public:
  explicit ImapCommandWriter(std::string_view verb);

  // Words the program itself composes (UID sets, item lists, search criteria), sent as they are.
  ImapCommandWriter& raw(std::string_view words);
  ImapCommandWriter& quoted(std::string_view value);
  // Synchronising: the bytes wait for the server's continuation. NonSynchronising ("{n+}") sends them
  // with the line, for a server that offers LITERAL+ (LITERAL- takes it only up to 4,096 bytes): the
  // caller checks.
  enum class Literal { Synchronising, NonSynchronising };
  ImapCommandWriter& literal(std::string_view bytes, Literal kind = Literal::Synchronising);
  // The finished command, or the first refusal ("invalid character in input: ...").
  std::expected<ImapCommand, std::string> finish();

 private:
  ImapCommand command_;
  std::string error_;
};

}  // namespace zx::mail

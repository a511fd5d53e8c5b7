#pragma once
// The server responses the IMAP client understands, as the parser hands them over. Anything else the
// server sends arrives as `ImapOtherData`, its literals skipped whole.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zx::mail {

enum class ImapStatus { Ok, No, Bad, PreAuth, Bye };

// The bracketed code of a status response: "[UIDVALIDITY 42]" is {"UIDVALIDITY", "42"}. The name is
// upper-cased; the arguments are the raw text up to the closing bracket.
struct ImapResponseCode {
  std::string name;
  std::string arguments;
  friend bool operator==(const ImapResponseCode&, const ImapResponseCode&) = default;
};

struct ImapStatusResponse {
  std::string tag;  // empty for an untagged response
  ImapStatus status = ImapStatus::Ok;
  std::optional<ImapResponseCode> code;
  std::string text;  // the human-readable text, empty when the server sent none
  friend bool operator==(const ImapStatusResponse&, const ImapStatusResponse&) = default;
};

struct ImapContinuation {
  std::string text;
  friend bool operator==(const ImapContinuation&, const ImapContinuation&) = default;
};

struct ImapCapabilities {
  std::vector<std::string> names;  // as the server wrote them
  friend bool operator==(const ImapCapabilities&, const ImapCapabilities&) = default;
};

struct ImapMailboxCount {
  enum class Kind { Exists, Recent, Expunge };
  Kind kind = Kind::Exists;
  std::uint32_t number = 0;
  friend bool operator==(const ImapMailboxCount&, const ImapMailboxCount&) = default;
};

// Untagged FLAGS: the flags defined in the selected mailbox.
struct ImapMailboxFlags {
  std::vector<std::string> flags;
  friend bool operator==(const ImapMailboxFlags&, const ImapMailboxFlags&) = default;
};

struct ImapFetch {
  std::uint32_t sequence = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::string> internal_date;
  std::optional<std::uint64_t> rfc822_size;
  std::optional<std::uint64_t> modseq;
  // BODY[] (or RFC822): `has_body` when the item was present; `body` none when it was NIL.
  bool has_body = false;
  std::optional<std::string> body;
  // BODY[HEADER.FIELDS (...)]: the header lines asked for, as the server sent them; none when absent or NIL.
  std::optional<std::string> header_fields;
  friend bool operator==(const ImapFetch&, const ImapFetch&) = default;
};

struct ImapSearch {
  std::vector<std::uint32_t> numbers;
  std::optional<std::uint64_t> modseq;
  friend bool operator==(const ImapSearch&, const ImapSearch&) = default;
};

struct ImapListEntry {
  bool lsub = false;
  std::vector<std::string> attributes;   // "\HasNoChildren", "\Sent", ... as listed
  std::optional<std::string> delimiter;  // none for NIL
  std::string name;                      // as the server sent it (no modified UTF-7 decoding)
  friend bool operator==(const ImapListEntry&, const ImapListEntry&) = default;
};

// NAMESPACE (RFC 2342): the personal namespaces, where the user's own folders are made, each a prefix
// and its hierarchy delimiter (none for NIL). The other users' and the shared namespaces are not kept.
struct ImapNamespaceEntry {
  std::string prefix;
  std::optional<std::string> delimiter;
  friend bool operator==(const ImapNamespaceEntry&, const ImapNamespaceEntry&) = default;
};

struct ImapNamespace {
  std::vector<ImapNamespaceEntry> personal;
  friend bool operator==(const ImapNamespace&, const ImapNamespace&) = default;
};

// STATUS (RFC 3501 7.2.4): what the server says of a mailbox without selecting it. Only UIDNEXT is read:
// the UID the next message filed there will have at least.
struct ImapMailboxStatus {
  std::string mailbox;  // as the server sent it (no modified UTF-7 decoding)
  std::optional<std::uint32_t> uid_next;
  friend bool operator==(const ImapMailboxStatus&, const ImapMailboxStatus&) = default;
};

// Untagged data the client does not interpret (ID, ENABLED, ...).
struct ImapOtherData {
  std::string keyword;  // upper-cased
  friend bool operator==(const ImapOtherData&, const ImapOtherData&) = default;
};

using ImapResponse =
    std::variant<ImapStatusResponse, ImapContinuation, ImapCapabilities, ImapMailboxCount, ImapMailboxFlags,
                 ImapFetch, ImapSearch, ImapListEntry, ImapNamespace, ImapMailboxStatus, ImapOtherData>;

// APPENDUID (RFC 4315): the new message's UID in the target mailbox.
struct ImapAppendUid {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
  friend bool operator==(const ImapAppendUid&, const ImapAppendUid&) = default;
};

// COPYUID (RFC 4315): UID sets as the server wrote them ("4,7:9").
struct ImapCopyUid {
  std::uint32_t uid_validity = 0;
  std::string source_uids;
  std::string target_uids;
  friend bool operator==(const ImapCopyUid&, const ImapCopyUid&) = default;
};

std::optional<ImapAppendUid> append_uid_of(const ImapResponseCode& code);
std::optional<ImapCopyUid> copy_uid_of(const ImapResponseCode& code);
// The number of a one-number code (UIDVALIDITY, UIDNEXT, HIGHESTMODSEQ, UNSEEN); none for others.
std::optional<std::uint64_t> code_number(const ImapResponseCode& code, std::string_view name);

}  // namespace zx::mail

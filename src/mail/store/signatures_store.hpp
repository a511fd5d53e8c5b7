#pragma once
// The signatures store. A signature belongs to one account or is shared by all; within each scope at
// most one is the default for new messages and one for replies. Every function holds the database's
// lock for its run and answers its value or a failure text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/signature_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// The account's signatures and the shared ones, or all when no account (or a blank one) is given;
// defaults for new messages first, then by name regardless of ASCII case.
StoreResult<std::vector<SignatureDto>> list_signatures(const MailDb& db,
                                                       const std::optional<std::string>& account_id);

struct SignatureInput {
  std::optional<std::string> id;          // blank or absent: a new signature
  std::optional<std::string> account_id;  // blank or absent: shared by all accounts
  std::string name;
  std::string body_html;
  std::string body_text;
  bool is_default_new = false;
  bool is_default_reply = false;
};

// The mail sanitiser with remote images not allowed; it never fails.
using HtmlSanitizer = std::function<std::string(std::string_view html)>;

// Saves the signature with its HTML passed through `sanitize`, and in the same transaction takes each
// default it claims away from the other signatures of its scope. A failure leaves every default as it
// was. Answers what was saved.
StoreResult<SignatureDto> upsert_signature(const MailDb& db, const SignatureInput& signature,
                                           const HtmlSanitizer& sanitize);

// True when a row was deleted. Drafts naming it lose the reference.
StoreResult<bool> delete_signature(const MailDb& db, std::string_view signature_id);

// One row of `id, account_id, name, body_html, body_text, is_default_new, is_default_reply`.
SignatureDto map_signature_row(core::RowReader& row);

}  // namespace zx::mail

#pragma once
// The subject form under which replies and forwards of one conversation compare equal.
#include <string>
#include <string_view>

namespace zx::mail {

// Trims the subject, strips leading reply and forward prefixes ("re:", "fwd:", "fw:", "tr:", "aw:", any
// letter case, colon right after the word) one after the other, and lower-cases A-Z. A prefix written
// with a blank before its colon, a bracketed tag or a prefix in the middle stays: the matching is
// deliberately narrow so that unrelated subjects do not merge. Never fails.
std::string normalize_thread_subject(std::string_view subject);

}  // namespace zx::mail

#pragma once
// The debug form in which the credential and login errors appear inside French messages: a text is
// written between double quotes with a backslash before every double quote and backslash, and control
// characters as escapes (\0, \t, \r, \n, others as \u{hex}).
#include <string>
#include <string_view>

namespace zx::mail {

std::string debug_quoted(std::string_view text);

}  // namespace zx::mail

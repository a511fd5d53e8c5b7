#pragma once
// application/x-www-form-urlencoded: ASCII letters, digits and * - . _ kept, space as "+", every other
// byte as "%XX" with upper-case hex; pairs "name=value" joined by "&".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx::core {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

std::string form_urlencode(std::string_view text);

// The encoded pairs in the given order. The caller wipes the result when a value was a secret.
std::string encode_form(const FormPairs& pairs);

// Reads "a=1&b=2" pairs in order: empty sequences are skipped, a pair without "=" has an empty value,
// "+" is a space and "%XX" is decoded in names and values.
FormPairs parse_form(std::string_view query);

}  // namespace zx::core

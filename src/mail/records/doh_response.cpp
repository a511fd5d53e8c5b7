/*
 * Parses a resolver's JSON body into a DohResponse, going from the text to the response object and
 * then to each element of its answer list. All keys at both levels are optional, and absence stays
 * visible as an empty optional.
 */
#include "mail/records/doh_response.hpp"

#include <array>

namespace zx::mail {
namespace {

using core::json::Field;
using core::json::Node;
using core::json::Read;

// Makes a field optional with a callback that changes nothing, so an absent key leaves the member
// as it was, here nullopt.
template <class R>
Field<R> lenient(Field<R> field) {
  return core::json::optional_field(std::move(field), [](R&) {});
}

Read<DohAnswer> read_doh_answer(const Node& node) {
  static const std::array<Field<DohAnswer>, 2> kFields = {
      lenient(core::json::optional_integer_field("type", &DohAnswer::type)),
      lenient(core::json::optional_string_field("data", &DohAnswer::data)),
  };
  return core::json::read_record(node, "DohAnswer", kFields);
}

Read<DohResponse> read_doh_response(const Node& node) {
  static const std::array<Field<DohResponse>, 2> kFields = {
      lenient(core::json::optional_integer_field("Status", &DohResponse::status)),
      lenient(Field<DohResponse>{"Answer",
                                 [](const Node& n, DohResponse& r) -> Read<void> {
                                   // The outer read_optional handles null before the list reader
                                   // sees it. Null thus leaves no list, while [] gives a list that
                                   // is present but empty.
                                   auto list = core::json::read_optional(n, [](const Node& list_node) {
                                     return core::json::read_sequence(list_node, read_doh_answer);
                                   });
                                   // Passing the error up keeps a malformed list distinct from a
                                   // missing one.
                                   if (!list) return std::unexpected(std::move(list.error()));
                                   r.answer = std::move(*list);
                                   return {};
                                 }}),
  };
  return core::json::read_record(node, "DohResponse", kFields);
}

}  // namespace

Read<DohResponse> parse_doh_response_json(std::string_view body) {
  return core::json::read_text(body, read_doh_response);
}

}  // namespace zx::mail

/*
 * Fills a record's vectors from columns holding JSON text, each overload replacing the vector's
 * former content.
 */
#include "mail/store/row_columns.hpp"

#include "mail/records/json_lists.hpp"

namespace zx::mail {

// The cursor advances whether or not the text parses, so an unreadable list does not shift the
// columns after it.
void ColumnCursor::read(std::vector<std::string>& out) {
  out = or_empty(parse_string_list_json(row_.text(next_++)));
}

void ColumnCursor::read(std::vector<AddressEntry>& out) {
  out = or_empty(parse_address_list_json(row_.text(next_++)));
}

void ColumnCursor::read(std::vector<AttachmentDto>& out) {
  out = or_empty(parse_attachment_list_json(row_.text(next_++)));
}

void ColumnCursor::read(std::vector<RuleCondition>& out) {
  out = or_empty(parse_rule_conditions_json(row_.text(next_++)));
}

void ColumnCursor::read(std::vector<RuleAction>& out) {
  out = or_empty(parse_rule_actions_json(row_.text(next_++)));
}

}  // namespace zx::mail

#pragma once
// Reading message and attachment rows into their records. Each reader takes the columns of its list
// below, in order, so every query that uses it selects exactly these columns.
// A value of the wrong type (a NULL in a text column) fails the whole read through the `RowReader`;
// JSON columns that do not parse read as empty lists.
#include <cstdint>
#include <string_view>

#include "core/sqlite.hpp"
#include "mail/records/attachment_dto.hpp"
#include "mail/records/message_dto.hpp"
#include "mail/store/row_columns.hpp"

namespace zx::mail {

// The list columns of a message, aliased m (messages) and f (folders).
extern const std::string_view kSummaryColumns;
// The detail columns of a message, aliased m and f.
extern const std::string_view kDetailColumns;
// The columns of an attachment row.
extern const std::string_view kAttachmentColumns;

MessageSummaryDto map_message_summary_row(core::RowReader& row);
MessageDetailDto map_message_detail_row(core::RowReader& row);
AttachmentDto map_attachment_row(core::RowReader& row);

}  // namespace zx::mail

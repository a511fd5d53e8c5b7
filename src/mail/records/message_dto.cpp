#include "mail/records/message_dto.hpp"

#include <cmath>

#include "mail/records/json_lists.hpp"

namespace zx::mail {

core::json::Ordered serialize_message_summary_dto(const MessageSummaryDto& m) {
  return write_record_fields(m, kMessageSummaryFields);
}

core::json::Ordered serialize_message_detail_dto(const MessageDetailDto& m) {
  return write_record_fields(m, kMessageDetailFields);
}

std::string serialize_message_page_dto(const MessagePageDto& page) {
  return core::json::write_compact(core::json::Ordered{
      {"items", record_list_array(page.items, serialize_message_summary_dto)}, {"total", page.total}});
}

std::string serialize_search_result_dto(const SearchResultDto& result) {
  // The writer gives the shortest text that reads back as the same double, with ".0" for a whole
  // number; a value that is not finite has no JSON form and is written as null.
  const core::json::Ordered latency = std::isfinite(result.latency_ms)
                                          ? core::json::Ordered(result.latency_ms)
                                          : core::json::Ordered(nullptr);
  return core::json::write_compact(
      core::json::Ordered{{"items", record_list_array(result.items, serialize_message_summary_dto)},
                          {"total", result.total},
                          {"latency_ms", latency}});
}

}  // namespace zx::mail

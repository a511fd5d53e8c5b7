/*
 * Checks the JSON of message summaries, message details, pages and search results. The summary is
 * compared as one complete text; the detail is too long for that, so its key order is checked as a
 * list and a few values by searching the text. Pages and search results are written straight to
 * text, and the search latency gets its own cases because floating-point output has several
 * special forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mail/records/message_dto.hpp"

namespace zx::mail {
namespace {

std::string written(const MessageSummaryDto& m) {
  return core::json::write_compact(serialize_message_summary_dto(m));
}

TEST(MessageSummaryDto, WritesEveryKeyInOrderWithNulls) {
  MessageSummaryDto m;
  m.id = "m1";
  // The largest unsigned 32-bit value, which would come out as -1 if it passed through a signed
  // 32-bit integer.
  m.imap_uid = 4294967295u;
  m.to = {{"", "a@x.ch"}};
  m.kelvo_status = "none";
  // The whole text is compared, so a new field needs its place here as well. Optional ids and
  // times are null, while an empty cc list is [].
  EXPECT_EQ(
      written(m),
      R"({"id":"m1","account_id":"","folder_id":"","special_use":"","imap_uid":4294967295,"thread_id":"",)"
      R"("thread_count":0,"message_id_hdr":null,"from_name":"","from_email":"",)"
      R"("to":[{"name":"","email":"a@x.ch"}],"cc":[],"subject":"","snippet":"","received_at":0,)"
      R"("sent_at":null,"is_unread":false,"is_starred":false,"is_pinned":false,"is_draft":false,)"
      R"("draft_id":null,"has_attachments":false,"attachments":[],"kelvo_status":"none",)"
      R"("remote_images_count":0,"remote_images_allowed":false})");
}

TEST(MessageDetailDto, WritesThirtySixKeysInOrder) {
  MessageDetailDto m;
  m.references = {"<a@x>"};
  m.attachments.push_back({});
  m.attachments.back().filename = "f.pdf";
  const auto value = serialize_message_detail_dto(m);
  // The keys are collected in the order the object yields them. The expected list is not
  // alphabetical, so the serializer must return an object that keeps insertion order; one with
  // sorted keys would fail even with the right members.
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  const std::vector<std::string> expected = {"id",
                                             "account_id",
                                             "folder_id",
                                             "special_use",
                                             "imap_uid",
                                             "uid_validity",
                                             "thread_id",
                                             "thread_count",
                                             "message_id_hdr",
                                             "in_reply_to",
                                             "references",
                                             "from_name",
                                             "from_email",
                                             "to",
                                             "cc",
                                             "bcc",
                                             "reply_to",
                                             "subject",
                                             "snippet",
                                             "body_text",
                                             "body_html_sanitized",
                                             "body_fetched",
                                             "received_at",
                                             "sent_at",
                                             "size_bytes",
                                             "is_unread",
                                             "is_starred",
                                             "is_pinned",
                                             "is_draft",
                                             "draft_id",
                                             "has_attachments",
                                             "attachments",
                                             "kelvo_status",
                                             "kelvo_document_id",
                                             "remote_images_count",
                                             "remote_images_allowed"};
  EXPECT_EQ(keys, expected);
  const std::string text = core::json::write_compact(value);
  // The key list says nothing about values, so these searches cover one filled list, two
  // neighbouring empty lists and a null body.
  EXPECT_NE(text.find(R"("references":["<a@x>"],)"), std::string::npos);
  EXPECT_NE(text.find(R"("bcc":[],"reply_to":[],)"), std::string::npos);
  EXPECT_NE(text.find(R"("body_html_sanitized":null,)"), std::string::npos);
  // The searched text stops after the file name, which leaves the remaining attachment keys to the
  // attachment tests.
  EXPECT_NE(
      text.find(
          R"("attachments":[{"id":"","message_id":"","part_id":"","content_id":null,"filename":"f.pdf")"),
      std::string::npos);
}

TEST(MessagePages, LatencyIsWrittenAsAFloat) {
  MessagePageDto page;
  // Two default items are enough to show that items are joined and the list closed before total.
  // The expected ending starts with the false of the last item's final field.
  page.items.resize(2);
  page.total = 2;
  EXPECT_TRUE(serialize_message_page_dto(page).ends_with(R"(false}],"total":2})"));
  EXPECT_EQ(serialize_message_page_dto({}), R"({"items":[],"total":0})");

  struct Case {
    double latency;
    std::string_view text;
  };
  // A whole number keeps its fraction, so 3.0 is not shortened to 3 and stays a float for the
  // reader. One third is written with sixteen digits, enough to read back as the same double. JSON
  // has no NaN or infinity, so both become null instead of making the text invalid.
  const Case cases[] = {
      {3.0, R"({"items":[],"total":0,"latency_ms":3.0})"},
      {0.125, R"({"items":[],"total":0,"latency_ms":0.125})"},
      {1.0 / 3.0, R"({"items":[],"total":0,"latency_ms":0.3333333333333333})"},
      {std::numeric_limits<double>::quiet_NaN(), R"({"items":[],"total":0,"latency_ms":null})"},
      {std::numeric_limits<double>::infinity(), R"({"items":[],"total":0,"latency_ms":null})"},
  };
  for (const auto& c : cases) {
    // A new result for each case leaves latency_ms as the one field that varies.
    SearchResultDto result;
    result.latency_ms = c.latency;
    EXPECT_EQ(serialize_search_result_dto(result), c.text) << c.latency;
  }
}

}  // namespace
}  // namespace zx::mail

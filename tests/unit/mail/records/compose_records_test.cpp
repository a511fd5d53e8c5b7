/*
 * Compares the written form of drafts, outbox items, contacts, signatures and mailto requests with
 * exact texts. Each test fills a few fields and leaves the others at their defaults, which shows
 * what an unset field looks like on output. The outbox item is also written as an event value with
 * sorted keys, and the two forms are checked against each other.
 */
#include <gtest/gtest.h>

#include "mail/records/contact_dto.hpp"
#include "mail/records/draft_dto.hpp"
#include "mail/records/mailto_request.hpp"
#include "mail/records/outbox_item_dto.hpp"
#include "mail/records/signature_dto.hpp"

namespace zx::mail {
namespace {

using core::json::write_compact;

// Two kinds of "nothing" are kept apart: an optional id without a value is null, while a list
// without entries is [] and an unset text is "".
TEST(DraftDto, NewDraftWritesEmptyListsAndNulls) {
  DraftDto d;
  d.id = "d1";
  d.account_id = "a1";
  d.compose_mode = "new";
  d.updated_at = 1700000000;
  EXPECT_EQ(write_compact(serialize_draft_dto(d)),
            R"({"id":"d1","account_id":"a1","reply_to_message_id":null,"compose_mode":"new","to":[],"cc":[],)"
            R"("bcc":[],"subject":"","body_html":"","body_text":"","attachments":[],"signature_id":null,)"
            R"("in_reply_to":null,"references":[],"updated_at":1700000000})");
}

TEST(OutboxItemDto, RecordAndEventValueHoldTheSameMembers) {
  OutboxItemDto o;
  o.id = "o1";
  o.account_id = "a1";
  o.message_id_hdr = "<m@x>";
  o.to = {{"N", "n@x.ch"}};
  o.references = {"<r@x>"};
  // Adds a default attachment and then names it, so the nested record shows its full set of keys,
  // with nulls where nothing was set.
  o.attachments.push_back({});
  o.attachments.back().filename = "f";
  o.status = "undo_wait";
  o.max_attempts = 5;
  const std::string record = write_compact(serialize_outbox_item_dto(o));
  EXPECT_EQ(
      record,
      R"({"id":"o1","account_id":"a1","draft_id":null,"message_id_hdr":"<m@x>",)"
      R"("to":[{"name":"N","email":"n@x.ch"}],"cc":[],"bcc":[],"subject":"","body_html":"","body_text":"",)"
      R"("in_reply_to":null,"references":["<r@x>"],"attachments":[{"id":"","message_id":"","part_id":"",)"
      R"("content_id":null,"filename":"f","mime_type":"","size_bytes":0,"is_inline":false,)"
      R"("sha256_hex":null,"local_blob_relpath":null,"is_downloaded":false,"local_path":null}],)"
      R"("raw_rfc5322_relpath":"","status":"undo_wait","attempts":0,"max_attempts":5,"next_retry_at":0,)"
      R"("last_error_fr":null,"appended_to_sent":false,"sent_at":null,"created_at":0,"updated_at":0})");
  const nlohmann::json value = serialize_outbox_item_value(o);
  // Parsing the record drops its key order, so this compares content alone: a field missing from
  // either serializer fails here.
  EXPECT_EQ(value, nlohmann::json::parse(record));
  const std::string event_item = write_compact(value);
  // Keys are sorted at the top level, so account_id leads instead of id, and inside the
  // attachment, where content_id leads.
  EXPECT_TRUE(
      event_item.starts_with(R"({"account_id":"a1","appended_to_sent":false,"attachments":[{"content_id")"))
      << event_item;
  // Address entries are sorted as well: email precedes name here, whereas the record above has
  // name first.
  EXPECT_NE(event_item.find(R"("to":[{"email":"n@x.ch","name":"N"}])"), std::string::npos);
}

TEST(AddressBookAndMailto, WriteNullAccountsAndEmptyTexts) {
  ContactDto c;
  // account_id is left unset in both the contact and the signature, and must appear as null.
  c.id = "c1";
  c.email = "z@x.ch";
  c.source = "manual";
  EXPECT_EQ(write_compact(serialize_contact_dto(c)),
            R"({"id":"c1","account_id":null,"email":"z@x.ch","display_name":"","company":"","phone":"",)"
            R"("notes":"","source":"manual","send_count":0,"is_vip":false,"allow_remote_images":false})");
  SignatureDto s;
  s.id = "s1";
  s.is_default_reply = true;
  EXPECT_EQ(write_compact(serialize_signature_dto(s)),
            R"({"id":"s1","account_id":null,"name":"","body_html":"","body_text":"","is_default_new":false,)"
            R"("is_default_reply":true})");
  // A mailto request has no nulls: each of its five fields is an empty string when unset.
  EXPECT_EQ(write_compact(serialize_mailto_request({})),
            R"({"to":"","cc":"","bcc":"","subject":"","body":""})");
}

}  // namespace
}  // namespace zx::mail

/*
 * Runs address lists, accounts and folders through their JSON readers and writers and compares
 * exact texts. Address lists are read by two routes, from stored text and from an already parsed
 * argument value, which share most error texts but differ on surplus elements. Writers also come
 * in two forms: records keep their declared key order, while values sort their keys. Because the
 * texts are compared whole, renaming, moving or dropping a key fails a test.
 */
#include <gtest/gtest.h>

#include "core/json/node.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/records/folder_dto.hpp"
#include "mail/records/json_lists.hpp"

namespace zx::mail {
namespace {

using core::json::Node;

// Maps success to "ok", so a text that is wrongly accepted shows up as a mismatch with the
// expected error instead of a read of a missing error.
std::string read_error(std::string_view text) {
  auto list = parse_address_list_json(text);
  return list ? std::string("ok") : list.error();
}

TEST(AddressEntry, ObjectAndPositionalForms) {
  struct Case {
    std::string_view stored;
    std::vector<AddressEntry> expected;
  };
  // An entry may be an object, with its keys in either order, or an array of name then email. A
  // missing name becomes an empty string, and unknown keys are skipped along with whatever is
  // nested in them.
  const Case cases[] = {
      {R"([{"email":"a@x.ch"}])", {{"", "a@x.ch"}}},
      {R"([{"name":"A","email":"a@x.ch","extra":[1,{"z":null}]}])", {{"A", "a@x.ch"}}},
      {R"([{"email":"a@x.ch","name":"A"}])", {{"A", "a@x.ch"}}},
      {R"([["A","a@x.ch"]])", {{"A", "a@x.ch"}}},
      {R"([{"email":"a@x.ch","extra":1,"extra":2}])", {{"", "a@x.ch"}}},  // unknown keys may repeat
      {R"( [ ] )", {}},
      {R"([{"email":"a@x.ch"},{"email":"a@x.ch"}])", {{"", "a@x.ch"}, {"", "a@x.ch"}}},  // duplicates kept
  };
  for (const auto& c : cases) {
    auto list = parse_address_list_json(c.stored);
    ASSERT_TRUE(list.has_value()) << c.stored << ": " << list.error();
    EXPECT_EQ(*list, c.expected) << c.stored;
  }
}

TEST(AddressEntry, ReaderErrors) {
  struct Case {
    std::string_view stored, error;
  };
  // In the array form the reported length is the index of the first required value that is
  // missing. Name has a default and email sits at index 1, so both ["A"] and [] report 1. The
  // default covers an absent name, not a null one, and a known key may not repeat although unknown
  // ones may.
  const Case cases[] = {
      {R"([{"name":null,"email":"a@x.ch"}])", "invalid type: null, expected a string"},
      {R"([{"name":"A"}])", "missing field `email`"},
      {R"([{"email":"a@x.ch","email":"b@x.ch"}])", "duplicate field `email`"},
      {R"([["A"]])", "invalid length 1, expected struct AddressEntry with 2 elements"},
      {R"([[]])", "invalid length 1, expected struct AddressEntry with 2 elements"},
      {R"([["A","a@x.ch","more"]])", "trailing characters"},
      {R"(["a@x.ch"])", "invalid type: string \"a@x.ch\", expected struct AddressEntry"},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"(null)", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.stored), c.error) << c.stored;
}

TEST(AddressList, StoredListThatCannotBeReadIsEmpty) {
  // or_empty turns a failed read into an empty list. In the fourth text the entries "a" and "c"
  // are good, but the one without email between them discards both.
  for (std::string_view stored :
       {"", "null", "{}", R"([{"email":"a"},{"name":"b"},{"email":"c"}])", "[] []", "[]x", "[1,]"}) {
    EXPECT_TRUE(or_empty(parse_address_list_json(stored)).empty()) << stored;
  }
}

TEST(AddressList, ArgumentForms) {
  const auto arg = [](const nlohmann::json& v) {
    return read_address_list_arg(core::json::from_json_value(v));
  };
  EXPECT_EQ(arg(nlohmann::json::parse(R"([["N","n@x.ch"]])")).value(),
            (std::vector<AddressEntry>{{"N", "n@x.ch"}}));
  EXPECT_EQ(arg(nlohmann::json::parse(R"({"email":"n@x.ch"})")).error(),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(arg(nlohmann::json::parse(R"(["n@x.ch"])")).error(),
            "invalid type: string \"n@x.ch\", expected struct AddressEntry");
  // A parsed array has a known size, so three values give a length error here; the text reader
  // instead meets leftover input and reports "trailing characters".
  EXPECT_EQ(arg(nlohmann::json::parse(R"([["N","n@x.ch","x"]])")).error(),
            "invalid length 3, expected fewer elements in array");
}

TEST(AddressList, WritesCompactWithEveryKey) {
  EXPECT_EQ(write_address_list_json({}), "[]");
  // An empty name is still written, unlike on reading, where the key may be left out.
  EXPECT_EQ(write_address_list_json({{"", "a@x.ch"}}), R"([{"name":"","email":"a@x.ch"}])");
  // Quote, backslash and newline are escaped, while the non-ASCII letter stays as plain UTF-8.
  EXPECT_EQ(write_address_list_json({{"Zoë \"Z\" \\\n", "z@x.ch"}}),
            "[{\"name\":\"Zoë \\\"Z\\\" \\\\\\n\",\"email\":\"z@x.ch\"}]");
  // The value form sorts its keys, so email comes before name, the reverse of the list text above.
  EXPECT_EQ(core::json::write_compact(serialize_address_entry_value({"N", "n@x.ch"})),
            R"({"email":"n@x.ch","name":"N"})");
  EXPECT_EQ(write_string_list_json({"<a@x>", "<b@x>"}), R"(["<a@x>","<b@x>"])");
  EXPECT_EQ(parse_string_list_json(R"(["a",null])").error(), "invalid type: null, expected a string");
}

TEST(AccountAndFolder, WriteEveryKeyInOrder) {
  // Fields left unset show their defaults: absent optionals are written as null, not omitted, and
  // the rest as empty text, 0 or false.
  AccountDto a;
  a.id = "id";
  a.imap_port = 993;
  a.smtp_port = 465;
  EXPECT_EQ(core::json::write_compact(serialize_account_dto(a)),
            R"({"id":"id","email":"","display_name":"","provider_id":"","auth_mode":"","username":"",)"
            R"("imap_host":"","imap_port":993,"imap_security":"","smtp_host":"","smtp_port":465,)"
            R"("smtp_security":"","badge_color":"","default_signature_id":null,"sync_window_days":0,)"
            R"("auto_save_sent_by_server":false,"sync_status":"","last_error_fr":null,"last_sync_at":null,)"
            R"("unread_count":0,"starred_count":0,"is_enabled":false,"changes_waiting":0})");
  FolderDto f;
  f.special_use = "inbox";
  f.is_subscribed = true;
  EXPECT_EQ(core::json::write_compact(serialize_folder_dto(f)),
            R"({"id":"","account_id":"","remote_name":"","display_name":"","delimiter":"",)"
            R"("special_use":"inbox","unread_count":0,"total_count":0,"is_subscribed":true,"sort_order":0})");
}

}  // namespace
}  // namespace zx::mail

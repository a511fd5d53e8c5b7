/*
 * Covers the attachment record in both directions: reading one element or a whole list, and
 * writing it as an ordered record or as a value with sorted keys. Single elements are wrapped in
 * brackets by the helpers, so they go through the same list reader as stored data. Expected
 * records are made with build, whose lambda sets just the fields that differ from the defaults.
 * The last test compares the stored text route with the argument route, whose errors differ for
 * arrays that are too long.
 */
#include <gtest/gtest.h>

#include "core/json/node.hpp"
#include "mail/records/json_lists.hpp"
#include "support/build_record.hpp"

namespace zx::mail {
namespace {

using test::build;

std::string one_error(std::string_view element) {
  auto list = parse_attachment_list_json("[" + std::string(element) + "]");
  return list ? std::string("ok") : list.error();
}

// A failed read is recorded without stopping the test, and a default record is returned, so the
// caller's comparison can still run. The size check keeps front() away from an empty list.
AttachmentDto one(std::string_view element) {
  auto list = parse_attachment_list_json("[" + std::string(element) + "]");
  EXPECT_TRUE(list.has_value()) << element << ": " << (list ? "" : list.error());
  return list && list->size() == 1 ? list->front() : AttachmentDto{};
}

TEST(AttachmentDto, OnlyFilenameIsRequired) {
  // With the file name alone, optional fields are written as null and the others as empty text, 0
  // or false; no key is dropped.
  const AttachmentDto bare = one(R"({"filename":"a.pdf"})");
  EXPECT_EQ(bare, build<AttachmentDto>([](auto& a) { a.filename = "a.pdf"; }));
  EXPECT_EQ(core::json::write_compact(serialize_attachment_dto(bare)),
            R"({"id":"","message_id":"","part_id":"","content_id":null,"filename":"a.pdf","mime_type":"",)"
            R"("size_bytes":0,"is_inline":false,"sha256_hex":null,"local_blob_relpath":null,)"
            R"("is_downloaded":false,"local_path":null})");

  // preview_url and bytes are not fields of the record, so they are skipped, even though one holds
  // an array. A null content_id reads the same as an absent one.
  const AttachmentDto picked = one(
      R"({"id":"p1","filename":"f.txt","mime_type":"text/plain","size_bytes":12,"local_path":"/tmp/f.txt",)"
      R"("preview_url":"blob:x","bytes":[1,2,3],"content_id":null})");
  EXPECT_EQ(picked, build<AttachmentDto>([](auto& a) {
              a.id = "p1";
              a.filename = "f.txt";
              a.mime_type = "text/plain";
              a.size_bytes = 12;
              a.local_path = "/tmp/f.txt";
            }));

  // Positional form: the fifth value is the file name; later values take their defaults.
  EXPECT_EQ(one(R"(["i","m","p",null,"f.bin"])"), build<AttachmentDto>([](auto& a) {
              a.id = "i";
              a.message_id = "m";
              a.part_id = "p";
              a.filename = "f.bin";
            }));
  // This is the largest unsigned 64-bit value. It must come through exactly, which a detour
  // through a signed integer or a double would prevent. All twelve positions are filled here.
  EXPECT_EQ(one(R"(["i","m","p","c","f","t",18446744073709551615,true,"h","r",true,"l"])").size_bytes,
            18446744073709551615u);
}

TEST(AttachmentDto, ReaderErrors) {
  struct Case {
    std::string_view element, error;
  };
  // A default applies to an absent key, not to null: size_bytes may be missing but null is a type
  // error. A repeated content_id is refused even when its first value was null, so the reader must
  // remember having seen the key, not just whether a value is set. For arrays, the first four
  // positions have defaults and filename at index 4 has none, so [] reports length 4 just as four
  // given values do.
  const Case cases[] = {
      {R"({"id":"x","mime_type":"t"})", "missing field `filename`"},
      {R"({"filename":"f","size_bytes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"filename":"f","size_bytes":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"filename":"f","size_bytes":"1024"})", "invalid type: string \"1024\", expected u64"},
      {R"({"filename":"f","size_bytes":null})", "invalid type: null, expected u64"},
      {R"({"filename":"f","is_inline":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"filename":"f","mime_type":null})", "invalid type: null, expected a string"},
      {R"({"filename":"f","size_bytes":1,"size_bytes":2})", "duplicate field `size_bytes`"},
      {R"({"filename":"f","content_id":null,"content_id":"c"})", "duplicate field `content_id`"},
      {R"(["i","m","p","c"])", "invalid length 4, expected struct AttachmentDto with 12 elements"},
      {R"([])", "invalid length 4, expected struct AttachmentDto with 12 elements"},
      {R"(["i","m","p","c","f","t",0,false,"h","r",false,"l","extra"])", "trailing characters"},
      {R"("f.pdf")", "invalid type: string \"f.pdf\", expected struct AttachmentDto"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_error(c.element), c.error) << c.element;
  // An explicit 0 is valid; it sits just above the refused -1.
  EXPECT_EQ(one(R"({"filename":"f","size_bytes":0})").size_bytes, 0u);
}

TEST(AttachmentDto, ValueHasSortedKeysAndTheSameValues) {
  const auto a = build<AttachmentDto>([](auto& x) {
    x.id = "i";
    x.filename = "f";
    x.size_bytes = 7;
    x.sha256_hex = "h";
  });
  const auto value = serialize_attachment_value(a);
  EXPECT_EQ(core::json::write_compact(value),
            R"({"content_id":null,"filename":"f","id":"i","is_downloaded":false,"is_inline":false,)"
            R"("local_blob_relpath":null,"local_path":null,"message_id":"","mime_type":"","part_id":"",)"
            R"("sha256_hex":"h","size_bytes":7})");
  // Object comparison in nlohmann::json goes by keys and values, so the ordered text, once parsed,
  // must equal the sorted value. This catches a field added to one serializer but not to the
  // other.
  EXPECT_EQ(value, nlohmann::json::parse(core::json::write_compact(serialize_attachment_dto(a))));
}

// Keys are matched byte for byte: neither a capital letter nor a trailing space is forgiven.
TEST(AttachmentDto, KeyMatcherIsExact) {
  EXPECT_EQ(match_attachment_key("local_path"), AttachmentKey::LocalPath);
  EXPECT_EQ(match_attachment_key("id"), AttachmentKey::Id);
  EXPECT_EQ(match_attachment_key("Filename"), std::nullopt);
  EXPECT_EQ(match_attachment_key("filename "), std::nullopt);
}

TEST(AttachmentList, StoredAndArgumentForms) {
  const std::vector<AttachmentDto> list = {build<AttachmentDto>([](auto& a) { a.filename = "a"; }),
                                           build<AttachmentDto>([](auto& a) {
                                             a.filename = "b";
                                             a.is_inline = true;
                                           })};
  // Writing and reading back must give equal records, so nulls and defaults survive the round
  // trip.
  EXPECT_EQ(parse_attachment_list_json(write_attachment_list_json(list)).value(), list);
  EXPECT_EQ(write_attachment_list_json({}), "[]");
  // One bad element loses the whole stored list.
  EXPECT_TRUE(or_empty(parse_attachment_list_json(R"([{"filename":"a"},{"id":"b"}])")).empty());

  // Parses the text first, then hands the resulting value to the argument reader, so errors
  // concern the shape of the value and not JSON syntax.
  const auto arg = [](std::string_view text) {
    return read_attachment_list_arg(core::json::from_json_value(nlohmann::json::parse(text)));
  };
  // Five values are enough, as the fifth is the file name and the rest have defaults.
  EXPECT_EQ(arg(R"([["","","",null,"x.pdf"]])").value().front().filename, "x.pdf");
  EXPECT_EQ(arg(R"({"filename":"x"})").error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(arg(R"([7])").error(), "invalid type: integer `7`, expected struct AttachmentDto");
  // Thirteen values against twelve fields: the value route names the length, where the text route
  // above says "trailing characters".
  EXPECT_EQ(arg(R"([["i","m","p","c","f","t",0,false,"h","r",false,"l","extra"]])").error(),
            "invalid length 13, expected fewer elements in array");
}

}  // namespace
}  // namespace zx::mail

/*
 * Writes a stored credential as JSON text tagged by "kind", and reads it back from text or from a
 * parsed node. Reading picks a variant reader by the tag, moves the remaining members or positions
 * into a second tree, and hands that tree to the reader. Each tree that may hold secrets sits in a
 * WipedNode, so early error returns wipe it too. Errors pass through helpers that keep the found
 * texts out of them.
 */
#include "mail/records/stored_credential.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "core/json/writer.hpp"

namespace zx::mail {
namespace {

using core::json::append_json_string;
using core::json::Field;
using core::json::Node;
using core::json::Read;

// Stands as the expected type in the error for a node that is neither object nor array.
constexpr std::string_view kStructName = "internally tagged enum StoredCredentialWire";

// Longest form of a JSON string: every byte escaped as \u00XX, plus the quotes.
std::size_t worst_case_size(std::string_view text) {
  // A password of 10 bytes can need 10 * 6 + 2 = 62 characters.
  return text.size() * 6 + 2;
}

// Appends to a string owned by the caller, which must start empty for the reserved sizes to be
// enough.
struct Writer {
  std::string& out;
  void operator()(const PasswordCredential& c) const {
    // Reserving the worst case first keeps the string from growing later; growth would copy the
    // secret to new storage and free the old storage unwiped. The fixed text takes 31 characters,
    // within the 64 allowed.
    out.reserve(64 + worst_case_size(c.password.view()));
    out += R"({"kind":"password","password":)";
    append_json_string(out, c.password.view());
    out += '}';
  }
  void operator()(const OAuth2Credential& c) const {
    // The fixed text takes 69 characters and a 64-bit number at most 20, so 128 covers both. A new
    // key in this form must be counted here as well.
    out.reserve(128 + worst_case_size(c.access_token.view()) + worst_case_size(c.refresh_token.view()));
    out += R"({"kind":"oauth2","access_token":)";
    append_json_string(out, c.access_token.view());
    out += R"(,"refresh_token":)";
    append_json_string(out, c.refresh_token.view());
    out += R"(,"expires_at_unix":)";
    out += std::to_string(c.expires_at_unix);
    out += '}';
  }
};

// Null is refused here, unlike in the token endpoint's answer: a stored credential must have its
// secrets as strings.
template <class R>
Field<R> secret_text_field(std::string_view key, core::SecretString R::*member) {
  return core::json::secret_field<R>({key, [member](const Node& n, R& r) -> Read<void> {
                                        if (!n.is_string()) {
                                          return std::unexpected(core::json::invalid_type(n, "a string"));
                                        }
                                        r.*member = core::SecretString(n.text);
                                        return {};
                                      }});
}

Read<StoredCredentialWire> read_password(const Node& fields) {
  static const std::array<Field<PasswordCredential>, 1> kFields = {
      secret_text_field("password", &PasswordCredential::password),
  };
  auto c = core::json::read_record(fields, "variant StoredCredentialWire::Password", kFields);
  if (!c) return std::unexpected(std::move(c.error()));
  return StoredCredentialWire{std::move(*c)};
}

// All three fields are required. The expiry is also wrapped as a secret field, although it is a
// number.
Read<StoredCredentialWire> read_oauth2(const Node& fields) {
  static const std::array<Field<OAuth2Credential>, 3> kFields = {
      secret_text_field("access_token", &OAuth2Credential::access_token),
      secret_text_field("refresh_token", &OAuth2Credential::refresh_token),
      core::json::secret_field(
          core::json::integer_field("expires_at_unix", &OAuth2Credential::expires_at_unix)),
  };
  auto c = core::json::read_record(fields, "variant StoredCredentialWire::Oauth2", kFields);
  if (!c) return std::unexpected(std::move(c.error()));
  return StoredCredentialWire{std::move(*c)};
}

using VariantReader = Read<StoredCredentialWire> (*)(const Node&);

// The tag selects the variant. Only the two words are named in errors, never the text found.
Read<VariantReader> read_tag(const Node& tag) {
  if (!tag.is_string()) {
    return std::unexpected(
        core::json::without_string_value(core::json::invalid_type(tag, "variant identifier"), tag) +
        " in field `kind`");
  }
  // The match is exact and case-sensitive, so "Password" is an unknown variant.
  if (tag.text == "password") return &read_password;
  if (tag.text == "oauth2") return &read_oauth2;
  return std::unexpected(std::string("unknown variant in field `kind`, expected `password` or `oauth2`"));
}

// A parsed tree that held secrets, wiped on every way out.
struct WipedNode {
  // Copying is deleted so that the wrapper cannot silently produce a second tree of secrets.
  Node node;
  WipedNode() = default;
  explicit WipedNode(Node n) : node(std::move(n)) {}
  WipedNode(const WipedNode&) = delete;
  WipedNode& operator=(const WipedNode&) = delete;
  ~WipedNode() { core::json::wipe_texts(node); }
};

// The tag may stand anywhere in the object, so the other members are collected first and read only
// after the loop, when the variant is known.
Read<StoredCredentialWire> read_tagged_object(Node& node) {
  WipedNode rest;
  rest.node.kind = Node::Kind::Object;
  rest.node.from_text = node.from_text;
  VariantReader variant = nullptr;
  for (core::json::Member& member : node.members) {
    if (member.key != "kind") {
      rest.node.members.push_back(std::move(member));
      continue;
    }
    // A second "kind" fails even when it repeats the same word.
    if (variant) return std::unexpected(core::json::duplicate_field("kind"));
    auto selected = read_tag(member.value);
    if (!selected) return std::unexpected(std::move(selected.error()));
    variant = *selected;
  }
  if (!variant) return std::unexpected(core::json::missing_field("kind"));
  // The reader copies what it needs into the credential; `rest` is wiped when this function
  // returns.
  return variant(rest.node);
}

// The positions after the tag are buffered as a value rather than text, so too many fail by length.
Read<StoredCredentialWire> read_tagged_array(Node& node) {
  if (node.items.empty()) return std::unexpected(core::json::missing_field("kind"));
  auto variant = read_tag(node.items.front());
  if (!variant) return std::unexpected(std::move(variant.error()));
  WipedNode rest;
  rest.node.kind = Node::Kind::Array;
  // Starts at 1 to skip the tag: ["oauth2","a","r",1700] leaves ["a","r",1700], which the variant
  // reads by position.
  for (std::size_t i = 1; i < node.items.size(); ++i) rest.node.items.push_back(std::move(node.items[i]));
  return (*variant)(rest.node);
}

// Takes the members or positions out of `node`; the caller wipes what is left of it.
Read<StoredCredentialWire> read_tagged(Node& node) {
  if (node.is_object()) return read_tagged_object(node);
  if (node.is_array()) return read_tagged_array(node);
  return std::unexpected(core::json::without_string_value(core::json::invalid_type(node, kStructName), node));
}

}  // namespace

core::SecretString serialize_stored_credential(const StoredCredentialWire& credential) {
  std::string out;
  std::visit(Writer{out}, credential);
  // Moves the text instead of copying it, so that no second plain string of the secrets is made
  // here.
  return core::SecretString(std::move(out));
}

Read<StoredCredentialWire> parse_stored_credential(const Node& node) {
  // Reading takes the tree apart, so it works on a copy. The caller's node stays whole, and wiping
  // it remains the caller's task.
  WipedNode copy(node);
  return read_tagged(copy.node);
}

Read<StoredCredentialWire> parse_stored_credential_json(std::string_view text) {
  auto parsed = core::json::parse_json_text(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  WipedNode node(std::move(*parsed));
  // A moved-from string has an unspecified value, so what is left in the source tree is wiped as
  // well.
  core::json::wipe_texts(*parsed);
  return read_tagged(node.node);
}

}  // namespace zx::mail

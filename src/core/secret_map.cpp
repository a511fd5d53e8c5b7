/*
 * Keeps secrets in an ordered map and turns them to and from flat JSON text. Reading moves one
 * cursor forward over the text: the object loop asks for one string at a time, and the escape
 * readers append to that string. A false from any of them goes straight up and the whole input is
 * refused, with no partial map. String buffers are sized before secrets go in, because a string
 * that grows frees its old memory unwiped.
 */
#include "core/secret_map.hpp"

#include <cstdint>

#include "core/crypto.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

namespace zx::core {

SecretMap::~SecretMap() {
  for (auto& entry : entries_) wipe(entry.second);
}

void SecretMap::put(std::string&& key, std::string&& value) {
  // An existing key keeps its node, and its old value is wiped before the assignment below can
  // release or reuse that buffer.
  auto [it, inserted] = entries_.try_emplace(std::move(key));
  if (!inserted) wipe(it->second);
  it->second = std::move(value);
  wipe(value);
}

bool SecretMap::erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  // The wipe must come before the erase, which frees the string's memory as it stands.
  wipe(it->second);
  entries_.erase(it);
  return true;
}

std::optional<std::string> SecretMap::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

namespace {

using json::append_json_string;

// A cursor over the JSON text; every string it produces is wiped by its caller on every path.
class FlatObjectReader {
 public:
  explicit FlatObjectReader(std::string_view text) : text_(text) {}

  std::optional<SecretMap> read() {
    SecretMap map;
    skip_space();
    if (!take('{')) return std::nullopt;
    skip_space();
    if (take('}')) return finish(std::move(map));
    for (;;) {
      std::string key;
      std::string value;
      // The comma operators skip white space before each take or read, and the chain stops at the
      // first part that fails. Both strings may then be partly filled, hence the two wipes below.
      const bool ok = read_string(key) && (skip_space(), take(':')) && (skip_space(), read_string(value));
      if (!ok) {
        wipe(key);
        wipe(value);
        return std::nullopt;
      }
      map.put(std::move(key), std::move(value));
      skip_space();
      if (take('}')) return finish(std::move(map));
      // After a comma the loop demands another string, so a trailing comma as in {"a":"b",} is
      // refused.
      if (!take(',')) return std::nullopt;
      skip_space();
    }
  }

 private:
  std::optional<SecretMap> finish(SecretMap map) {
    skip_space();
    // Only white space may follow the closing brace; other trailing text makes the whole input
    // invalid.
    if (pos_ != text_.size()) return std::nullopt;
    return map;
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool read_hex4(std::uint32_t& out) {
    // The cursor never passes the end of the text, so this subtraction cannot wrap around.
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // \uXXXX, with a following low surrogate when XXXX is a high one.
  bool read_unicode_escape(std::string& out) {
    std::uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    // A low surrogate is valid only after a high one, so one that comes first is refused.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!take('\\') || !take('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }

  bool read_escape(std::string& out) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return read_unicode_escape(out);
      default:
        return false;
    }
  }

  // The decoded text is never longer than its raw form, so one reservation up front keeps the buffer
  // from being reallocated (which would leave unwiped copies behind).
  std::size_t raw_string_length() const {
    // A backslash counts together with the byte after it, so an escaped quote does not end the
    // count. The cursor itself stays where it is, just past the opening quote.
    std::size_t i = pos_;
    while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    return i - pos_;
  }

  bool read_string(std::string& out) {
    if (!take('"')) return false;
    out.reserve(raw_string_length());
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        // Only the raw bytes need a UTF-8 check; escapes always produce valid sequences.
        return is_valid_utf8(std::string_view(text_).substr(start, pos_ - 1 - start));
      }
      // JSON allows control characters only as escapes. The cast keeps UTF-8 bytes from 0x80 up
      // from looking negative where char is signed, which would refuse them here.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      ++pos_;
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else {
        out += c;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string write_secret_map(const SecretMap& map) {
  // Reserved for the worst case (every byte escaped as \u00XX) so the buffer is never reallocated.
  std::size_t bound = 2;
  // The final 6 covers four quotes, a colon and a comma. One entry "a" to "b" gives 2 + 6 * 2 + 6
  // = 20 bytes, while {"a":"b"} takes 9.
  for (const auto& [key, value] : map.entries()) bound += 6 * (key.size() + value.size()) + 6;
  std::string out;
  out.reserve(bound);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map.entries()) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    append_json_string(out, value);
  }
  out += '}';
  return out;
}

std::optional<SecretMap> read_secret_map(std::string_view json) {
  return FlatObjectReader(json).read();
}

}  // namespace zx::core

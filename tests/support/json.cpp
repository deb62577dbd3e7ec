/*
 * Parses JSON by recursive descent over a string_view that must stay alive while the parse runs.
 * Document reads one value and then requires nothing but blanks up to the end. Value dispatches on
 * the first character and recurses for objects and arrays. StringBody decodes escapes into UTF-8
 * with Hex4 and AppendUtf8. Each fault throws std::runtime_error carrying the current offset fPos.
 */
#include "support/json.hpp"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

// A linear search: with duplicate keys the first one wins. A missing key, or a value that is not
// an object (its Members are empty), gives the shared static null.
const TJson& TJson::operator[](const std::string& key) const {
  static const TJson none;
  for (const auto& [name, value] : Members)
    if (name == key) return value;
  return none;
}

std::string TJson::TextOf(const std::string& key) const {
  const TJson& v = (*this)[key];
  // A missing key, a member that is not a string and an empty string all give "".
  return v.Kind == String ? v.Text : std::string();
}

namespace {

class TParser {
 public:
  explicit TParser(std::string_view text) : fText(text) {}

  TJson Document() {
    TJson v = Value();
    Blanks();
    // For example "1 2" fails here at offset 2, after the first value and its blanks.
    if (fPos != fText.size()) Fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error("JSON: " + std::string(what) + " at offset " + std::to_string(fPos));
  }
  void Blanks() {
    while (fPos < fText.size() && (fText[fPos] == ' ' || fText[fPos] == '\t' ||
                                   fText[fPos] == '\n' || fText[fPos] == '\r'))
      ++fPos;
  }
  bool Take(char c) {
    Blanks();
    if (fPos < fText.size() && fText[fPos] == c) {
      ++fPos;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail("unexpected character");
  }
  // Skips no blanks. substr clamps at the end, so a short tail such as "tr" compares unequal and
  // returns false.
  bool Word(std::string_view w) {
    if (fText.substr(fPos, w.size()) != w) return false;
    fPos += w.size();
    return true;
  }

  TJson Value() {
    Blanks();
    if (fPos >= fText.size()) Fail("missing value");
    TJson v;
    const char c = fText[fPos];
    if (c == '{') {
      ++fPos;
      v.Kind = TJson::Object;
      // Take skips blanks first, so "{ }" is accepted as an empty object.
      if (Take('}')) return v;
      do {
        Blanks();
        // StringBody does not skip blanks itself, and it rejects any key that is not a quoted
        // string.
        std::string key = StringBody();
        Expect(':');
        v.Members.push_back(TJsonMember{std::move(key), Value()});
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++fPos;
      v.Kind = TJson::Array;
      if (Take(']')) return v;
      // After a comma a value is required, so "[1,]" fails with "bad value" when it reaches ']'.
      do v.Items.push_back(Value());
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.Kind = TJson::String;
      v.Text = StringBody();
    } else if (Word("true")) {
      v.Kind = TJson::Bool;
      v.BoolValue = true;
    } else if (Word("false")) {
      v.Kind = TJson::Bool;
    } else if (Word("null")) {
    } else {
      // strtod needs a terminated string, so at most 64 characters are copied. It also accepts
      // forms JSON does not have, such as a leading '+'. For "12.5,", end stops after 4 characters
      // and fPos moves by 4.
      const std::string rest(fText.substr(fPos, 64));
      char* end = nullptr;
      v.NumberValue = std::strtod(rest.c_str(), &end);
      if (end == rest.c_str()) Fail("bad value");
      v.Kind = TJson::Number;
      fPos += static_cast<size_t>(end - rest.c_str());
    }
    return v;
  }

  // Reads exactly four hex digits in either case; for example "00e9" gives 0xE9.
  unsigned Hex4() {
    if (fPos + 4 > fText.size()) Fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = fText[fPos++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= unsigned(h - '0');
      else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return v;
  }

  // For example 0xE9 is at least 0x80 and below 0x800, so it becomes 0xC0|3 = 0xC3 followed by
  // 0x80|0x29 = 0xA9.
  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  std::string StringBody() {
    if (fPos >= fText.size() || fText[fPos] != '"') Fail("string expected");
    ++fPos;
    std::string out;
    for (;;) {
      if (fPos >= fText.size()) Fail("unterminated string");
      const char c = fText[fPos++];
      if (c == '"') return out;
      // Any other byte is copied unchanged, including raw UTF-8 and control characters.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (fPos >= fText.size()) Fail("unterminated escape");
      const char e = fText[fPos++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && Word("\\u")) {
            const unsigned low = Hex4();
            if (low >= 0xDC00 && low < 0xE000)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  std::string_view fText;
  size_t fPos = 0;
};

}  // namespace

TJson ParseJson(std::string_view text) { return TParser(text).Document(); }

}  // namespace testsupport

// json_reader.cpp: the strict JSON reader (see json_reader.h).
#include "tests/support/json_reader.h"

#include <stdlib.h>

#include "archive/names.h"  // AppendUtf8

namespace json {
namespace {

// Shared by both operator[] for a failed lookup. Being a Value itself, it can be looked up in
// again, so a chain through an absent key ends in kMissing.
const Value kMissingValue{};

// Recursive descent over one position, at_. Each method starts at at_, moves it past what it
// accepts and returns true, or returns false through Fail; callers pass a false straight up, so
// the first error ends the parse.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  bool Document(Value& value) {
    SkipSpace();
    if (!Read(value, 0)) return false;
    SkipSpace();
    return at_ == text_.size() || Fail("text after the document");
  }
  std::string error;

 private:
  // Keeps the first message only. The offset is where at_ stands at the call, which is one past
  // the refused byte where the caller has already stepped over it.
  bool Fail(const std::string& what) {
    if (error.empty()) error = what + " at offset " + std::to_string(at_);
    return false;
  }
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // at_ moves only when the whole word matches. What follows is left to the caller, so "nullx" is
  // refused as text after the document.
  bool Word(const char* word) {
    for (size_t k = 0; word[k]; ++k)
      if (at_ + k >= text_.size() || text_[at_ + k] != word[k]) return Fail("unknown word");
    at_ += std::char_traits<char>::length(word);
    return true;
  }
  bool Digits() {
    size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start || Fail("digit expected");
  }
  bool Number(Value& value) {
    size_t start = at_;
    // Read calls this only on '-' or a digit, so the first byte needs no bounds check.
    if (text_[at_] == '-') ++at_;
    // A leading zero stands alone: "01" reads as 0, and the caller then refuses the "1" left over.
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!Digits()) {
      return false;
    }
    // The comma expression steps over the point before asking for digits, so "1." fails.
    if (at_ < text_.size() && text_[at_] == '.' && (++at_, !Digits())) return false;
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!Digits()) return false;
    }
    value.kind = Value::kNumber;
    // The syntax is checked by now, so strtod takes the whole substring. A number too large for a
    // double raises no error here.
    value.number = strtod(text_.substr(start, at_ - start).c_str(), nullptr);
    return true;
  }
  bool Hex4(unsigned long& c) {
    if (at_ + 4 > text_.size()) return Fail("short \\u escape");
    c = 0;
    for (int k = 0; k < 4; ++k) {
      char h = text_[at_++];
      int digit = h >= '0' && h <= '9'   ? h - '0'
                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                         : -1;
      if (digit < 0) return Fail("bad \\u escape");
      c = c * 16 + static_cast<unsigned long>(digit);
    }
    return true;
  }
  // One UTF-8 sequence of the raw text, checked.
  bool Utf8(std::string& out) {
    unsigned char b = static_cast<unsigned char>(text_[at_]);
    // Gives the count of continuation bytes. Zero marks bytes that cannot lead: stray continuation
    // bytes, C0 and C1 (always overlong), and F5 up (beyond U+10FFFF). ASCII never gets here.
    size_t extra = b >= 0xF5 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
    if (extra == 0 || at_ + extra >= text_.size()) return Fail("invalid UTF-8");
    // The mask keeps the lead byte's payload: for E2 82 AC, extra is 2, the mask 0x0F, and c grows
    // from 2 to 0x20AC.
    unsigned long c = b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(text_[at_ + k]);
      if ((t & 0xC0) != 0x80) return Fail("invalid UTF-8");
      c = (c << 6) | (t & 0x3F);
    }
    // The smallest code point that needs each length, indexed by extra; it refuses overlong forms
    // such as E0 80 80.
    static const unsigned long kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return Fail("invalid UTF-8");
    out.append(text_, at_, extra + 1);
    at_ += extra + 1;
    return true;
  }
  bool String(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return Fail("unterminated string");
      unsigned char b = static_cast<unsigned char>(text_[at_]);
      if (b == '"') {
        ++at_;
        return true;
      }
      if (b < 0x20) return Fail("raw control character in a string");
      if (b >= 0x80) {
        // Utf8 has already moved at_ past the sequence, so the loop goes on without the step
        // below.
        if (!Utf8(out)) return false;
        continue;
      }
      ++at_;
      if (b != '\\') {
        out += static_cast<char>(b);
        continue;
      }
      if (at_ >= text_.size()) return Fail("unterminated escape");
      char e = text_[at_++];
      // The two strings run in parallel: the escape letter's position in kFrom picks its character
      // in kTo.
      static const std::string kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      size_t simple = kFrom.find(e);
      if (simple != std::string::npos) {
        out += kTo[simple];
        continue;
      }
      if (e != 'u') return Fail("unknown escape");
      unsigned long c = 0;
      if (!Hex4(c)) return false;
      if (c >= 0xDC00 && c <= 0xDFFF) return Fail("lone low surrogate");
      if (c >= 0xD800 && c <= 0xDBFF) {
        unsigned long low = 0;
        // At the end of the text compare sees a shorter piece and reports a difference, so no
        // separate bounds check is needed.
        if (text_.compare(at_, 2, "\\u") != 0) return Fail("lone high surrogate");
        at_ += 2;
        if (!Hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
        // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
      orbicab::AppendUtf8(out, static_cast<char32_t>(c));
    }
  }
  bool Read(Value& value, int depth) {
    // Bounds the recursion. The outermost value has depth 0, so 101 nested arrays pass if the
    // innermost is empty.
    if (depth > 100) return Fail("nested too deeply");
    if (at_ >= text_.size()) return Fail("value expected");
    char c = text_[at_];
    if (c == 'n') return Word("null") && (value.kind = Value::kNull, true);
    // The assignments run only once Word has succeeded, and the closing `true` is the result.
    // "false" needs no boolean set, as each value arrives fresh.
    if (c == 't') return Word("true") && (value.kind = Value::kBool, value.boolean = true, true);
    if (c == 'f') return Word("false") && (value.kind = Value::kBool, true);
    if (c == '-' || (c >= '0' && c <= '9')) return Number(value);
    if (c == '"') return (value.kind = Value::kString, String(value.text));
    if (c != '[' && c != '{') return Fail("value expected");
    const bool object = c == '{';
    const char close = object ? '}' : ']';
    value.kind = object ? Value::kObject : Value::kArray;
    ++at_;
    SkipSpace();
    // Empty containers end here, so the loop always requires an item. After a comma a closing
    // bracket is therefore an error, as in "[1,]".
    if (at_ < text_.size() && text_[at_] == close) {
      ++at_;
      return true;
    }
    for (;;) {
      Value item;
      if (object) {
        std::string key;
        if (at_ >= text_.size() || text_[at_] != '"') return Fail("key expected");
        if (!String(key)) return false;
        for (const auto& member : value.members)
          if (member.first == key) return Fail("duplicate key '" + key + "'");
        SkipSpace();
        if (at_ >= text_.size() || text_[at_++] != ':') return Fail("':' expected");
        SkipSpace();
        if (!Read(item, depth + 1)) return false;
        value.members.emplace_back(std::move(key), std::move(item));
      } else {
        if (!Read(item, depth + 1)) return false;
        value.items.push_back(std::move(item));
      }
      SkipSpace();
      if (at_ >= text_.size()) return Fail("unterminated array or object");
      char next = text_[at_++];
      if (next == close) return true;
      if (next != ',') return Fail("',' expected");
      SkipSpace();
    }
  }

  // A reference, so the text must outlive the Reader.
  const std::string& text_;
  size_t at_ = 0;
};

}  // namespace

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

const Value& Value::operator[](const std::string& key) const {
  if (kind == kObject)
    for (const auto& member : members)
      if (member.first == key) return member.second;
  return kMissingValue;
}

const Value& Value::operator[](size_t index) const {
  return kind == kArray && index < items.size() ? items[index] : kMissingValue;
}

// `error` is written only on failure; a successful parse leaves the caller's string as it was.
std::optional<Value> Parse(const std::string& text, std::string& error) {
  Reader reader(text);
  Value value;
  if (!reader.Document(value)) {
    error = reader.error;
    return std::nullopt;
  }
  return value;
}

}  // namespace json

// json_reader.h: a strict JSON reader for tests of programs that write JSON.
//
// Reads one whole document as RFC 8259 has it and nothing more: no trailing
// text, no comments, strings of valid UTF-8 without raw control characters,
// escapes as JSON defines them (surrogate pairs joined).  Anything else is
// an error with its position, so a test learns both that a document is
// valid and what it holds.  Uses orbicab's UTF-8 encoder (archive/names.h) for
// \u escapes.  Touches nothing.
#ifndef ORBIVANE_TESTS_SUPPORT_JSON_READER_H_
#define ORBIVANE_TESTS_SUPPORT_JSON_READER_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace json {

struct Value {
  enum Kind { kMissing, kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kMissing;
  bool boolean = false;
  double number = 0;
  std::string text;                                    // kString, as UTF-8
  std::vector<Value> items;                            // kArray
  std::vector<std::pair<std::string, Value>> members;  // kObject, in document order

  // Out of line: `members` names a pair holding Value, which is incomplete
  // until the end of this class, and clang instantiates the implicit
  // special members (and so the pair's destructor) where the class ends.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  // The member `key` or the item `index`; a kMissing value when there is
  // none (or this is not an object or array).
  const Value& operator[](const std::string& key) const;
  const Value& operator[](size_t index) const;
  size_t size() const { return kind == kArray ? items.size() : members.size(); }
};

// The document in `text`; nullopt, with `error` saying what and where, when
// it is not valid JSON.
std::optional<Value> Parse(const std::string& text, std::string& error);

}  // namespace json

#endif  // ORBIVANE_TESTS_SUPPORT_JSON_READER_H_

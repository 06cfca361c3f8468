// shown_text.cpp: escaping for terminals and JSON (see shown_text.h).
#include "archive/shown_text.h"

#include <stdio.h>

#include <algorithm>
#include <iterator>

#include "archive/names.h"

namespace orbicab {
namespace {

// Indexed by a four-bit value: callers shift or mask an unsigned char, so the index stays within 0
// to 15.
constexpr char kHexDigits[] = "0123456789abcdef";

// Unicode's format characters (category Cf) and its line and paragraph
// separators (Zl, Zp): invisible, yet they reorder (U+202E shows
// "evil\u202etxt.exe" as "evilexe.txt"), hide or break what a terminal shows.
struct CodePointRange {
  char32_t first, last;
};
constexpr CodePointRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}};

// IsFormatCharacter's binary search relies on this order, checked at compile time. Adding 1 to the
// previous end also rejects ranges that merely touch: 0x2064 followed by 0x2066 passes, while
// 0x2064 followed by 0x2065 would stop the build.
constexpr bool RangesAscend() {
  for (size_t i = 0; i < std::size(kFormatCharacters); ++i) {
    if (kFormatCharacters[i].first > kFormatCharacters[i].last) return false;
    if (i > 0 && kFormatCharacters[i - 1].last + 1 >= kFormatCharacters[i].first) return false;
  }
  return true;
}
static_assert(RangesAscend(), "the ranges must ascend, apart and not touching");

// Binary search over the half-open span [low, high) of the table. For 0x202E it probes entries 10,
// 5, 8 and 9, and entry 9 (0x2028 to 0x202E) contains it.
constexpr bool IsFormatCharacter(char32_t c) {
  size_t low = 0, high = std::size(kFormatCharacters);
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (c > kFormatCharacters[middle].last)
      low = middle + 1;
    else if (c < kFormatCharacters[middle].first)
      high = middle;
    else
      return true;
  }
  return false;
}
// These probe the last code point of a range, one inside a range and the table's very end; the
// next line probes values outside, including the one-value gap at 0x2065.
static_assert(IsFormatCharacter(0x202E) && IsFormatCharacter(0x2029) && IsFormatCharacter(0xE007F));
static_assert(!IsFormatCharacter(0x2030) && !IsFormatCharacter(0x2065) && !IsFormatCharacter('a'));

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

std::string Escape(const std::string& text, bool backslash) {
  // Indexed by c - 0x07, so the letters must stay in code order: 0x0A gives index 3, 'n'.
  static constexpr char kNamed[] = "abtnvfr";  // 0x07 to 0x0D
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    char32_t c;
    // The loop has no step of its own, so it relies on NextUtf8 to move i: past the whole
    // character on success, and by one byte on failure, since only text[start] is written then.
    if (!NextUtf8(text, i, c)) {
      AppendHexByte(out, static_cast<unsigned char>(text[start]));
    } else if (c >= 0x07 && c <= 0x0D) {
      out += '\\';
      out += kNamed[c - 0x07];
    } else if (c < 0x20 || c == 0x7F) {
      char octal[8];
      // Always three digits, so a digit following in the text cannot be read as part of the
      // escape: 0x1B gives \033.
      snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
      out += octal;
    } else if (c >= 0x80 && c <= 0x9F) {
      for (size_t k = start; k < i; ++k) AppendHexByte(out, static_cast<unsigned char>(text[k]));
    } else if (IsFormatCharacter(c)) {
      char escaped[16];
      snprintf(escaped, sizeof escaped, c <= 0xFFFF ? "\\u%04x" : "\\U%08x",
               static_cast<unsigned>(c));
      out += escaped;
    } else if (c == '\\' && backslash) {
      out += "\\\\";
    } else {
      // Copies the character's original bytes, so nothing has to be encoded again from c.
      out.append(text, start, i - start);
    }
  }
  return out;
}

}  // namespace

std::string ShownText(const std::string& text) {
  return Escape(text, false);
}

std::string SlashedName(const std::string& name) {
  std::string out = name;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The slashes must be replaced before escaping; the other way round, the backslashes of the
// escapes would become '/' too.
std::string ShownName(const std::string& name) {
  return Escape(SlashedName(name), false);
}

std::string ShownStored(const std::string& bytes) {
  return Escape(bytes, true);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    char32_t c;
    if (!NextUtf8(text, i, c)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (IsFormatCharacter(c) && c <= 0xFFFF)) {
      // Six characters and the NUL fit, because the condition keeps c at or below 0xFFFF and so at
      // four digits.
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else if (IsFormatCharacter(c)) {
      // Beyond the BMP JSON escapes a character as its UTF-16 surrogates.
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      char escaped[16];
      snprintf(escaped, sizeof escaped, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
      out += escaped;
    } else {
      out.append(text, start, i - start);
    }
  }
  return out + "\"";
}

std::string HexBytes(const std::string& text) {
  std::string out;
  for (char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index before the digits; the
    // cast prevents that.
    unsigned char b = static_cast<unsigned char>(ch);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

}  // namespace orbicab

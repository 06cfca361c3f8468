// shown_text.cpp: escaping for terminals and JSON (see shown_text.h).
#include "cli/shown_text.h"

#include <stdio.h>

#include "cli/names.h"

namespace orbicab {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Taking an unsigned char keeps both table indexes within 0 to 15; a negative char would index
// before the table.
void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

// Walks the text one code point at a time and relies on NextUtf8 to move i, on failure too, since
// the loop never advances it itself. Printable characters are copied as their original bytes from
// start to i.
std::string Escape(const std::string& text, bool backslash) {
  static constexpr char kNamed[] = "abtnvfr";  // 0x07 to 0x0D
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    char32_t c;
    if (!NextUtf8(text, i, c)) {
      AppendHexByte(out, static_cast<unsigned char>(text[start]));
    } else if (c >= 0x07 && c <= 0x0D) {
      out += '\\';
      // For a line feed, 0x0A - 0x07 = 3 picks 'n'.
      out += kNamed[c - 0x07];
    } else if (c < 0x20 || c == 0x7F) {
      char octal[8];
      // Always three digits, so a digit that follows in the text cannot be read as part of the
      // escape: 0x1B gives \033.
      snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
      out += octal;
    } else if (c >= 0x80 && c <= 0x9F) {
      // Escapes the encoded bytes, not the code point, so U+009B becomes two escapes.
      for (size_t k = start; k < i; ++k) AppendHexByte(out, static_cast<unsigned char>(text[k]));
    } else if (c == '\\' && backslash) {
      out += "\\\\";
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

}  // namespace

std::string ShownText(const std::string& text) {
  return Escape(text, false);
}

std::string ShownName(const std::string& name) {
  return Escape(name, true);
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
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      char escaped[8];
      // The largest value here is 0x2029, so four digits suffice without a surrogate pair, and six
      // characters plus the NUL fit the array.
      snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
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
    unsigned char b = static_cast<unsigned char>(ch);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

}  // namespace orbicab

// names.cpp: name conversion, the containment test, lowercasing and pattern
// matching (see names.h).
#include "archive/names.h"

#include <array>

namespace orbicab {
namespace {

// Converts and compares names one code point at a time: NextUtf8 reads, AppendUtf8 writes, and
// validation, lowercasing and matching are built on them. MatchPattern works on decoded copies in
// which invalid bytes are replaced, while LowercaseUtf8 passes such bytes through. NameStaysInside
// and SplitName cut at separators bytewise, which suits UTF-8 because an ASCII byte never occurs
// inside a longer sequence. No state is kept between calls.
constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 0x80..0x9F; the undefined five keep their own value.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each invalid byte becomes one U+FFFD.
std::u32string DecodeUtf8(const std::string& text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    // NextUtf8 advances i on failure too, so the loop ends on any input.
    out += NextUtf8(text, i, c) ? c : kReplacement;
  }
  return out;
}

// Ranges are tested in ascending order, and c < 0xC0 relies on the ASCII capitals having returned
// already. Blocks of capitals add a fixed distance; where capital and small letters alternate,
// parity tells them apart.
constexpr char32_t LowercaseOf(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign, which sits among the capitals.
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c >= 0x100 && c <= 0x137) return c == 0x130 ? U'i' : (c % 2 == 0 ? c + 1 : c);
  // Here the capitals are odd (0x139 gives 0x13A), unlike the ranges on either side.
  if (c >= 0x139 && c <= 0x148) return c % 2 == 1 ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c % 2 == 0 ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return c % 2 == 1 ? c + 1 : c;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3A9) return c == 0x3A2 ? c : c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x460 && c <= 0x481) return c % 2 == 0 ? c + 1 : c;
  // Stops at 0x4BF because the pairs after 0x4C0 have odd capitals.
  if (c >= 0x48A && c <= 0x4BF) return c % 2 == 0 ? c + 1 : c;
  return c;
}
static_assert(LowercaseOf(U'Q') == U'q' && LowercaseOf(0xC4) == 0xE4 && LowercaseOf(0xD7) == 0xD7);
static_assert(LowercaseOf(0x410) == 0x430 && LowercaseOf(0x3A3) == 0x3C3);

bool IsSeparator(char32_t c) {
  return c == '\\' || c == '/';
}

// Pattern and name as code points, separators made one, case folded.
std::u32string FoldForMatch(const std::string& text) {
  std::u32string out = DecodeUtf8(text);
  // Folding comes before matching, so sets see it too: "[A-C]" is compared as "[a-c]", and '\' in
  // a set stands for '/'.
  for (char32_t& c : out) c = IsSeparator(c) ? U'/' : LowercaseOf(c);
  return out;
}

// Matches `c` against the set starting at pattern[p] (just after '[').
// Returns the index after the closing ']', or npos when the set is not
// closed (the '[' is then taken literally).
size_t MatchSet(const std::u32string& pattern, size_t p, char32_t c, bool& matched) {
  bool negate = false;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;
  // A ']' in first place is a member, not the end: "[]a]" holds ']' and 'a'.
  while (p < pattern.size() && (first || pattern[p] != ']')) {
    first = false;
    char32_t low = pattern[p];
    char32_t high = low;
    // A '-' just before the closing ']' is an ordinary member, as in "[a-]".
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
      high = pattern[p + 2];
      p += 3;
    } else {
      ++p;
    }
    if (c >= low && c <= high) found = true;
  }
  // The pattern ended without ']'; matched is left untouched.
  if (p >= pattern.size()) return std::u32string::npos;
  matched = found != negate;
  return p + 1;
}

}  // namespace

// The leading byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The caller must keep i below text.size(); text[i] is read without a test.
bool NextUtf8(const std::string& text, size_t& i, char32_t& c) {
  const size_t n = text.size();
  unsigned char b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    c = b;
    ++i;
    return true;
  }
  size_t extra;
  // The smallest value that needs this length. C0 AF would decode to 0x2F, below 0x80, and is
  // refused as an overlong '/'.
  char32_t minimum;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, c = b & 0x1F, minimum = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, c = b & 0x0F, minimum = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, c = b & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return false;
  }
  bool valid = i + extra < n;
  for (size_t k = 1; valid && k <= extra; ++k) {
    unsigned char t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80)
      valid = false;
    else
      c = (c << 6) | (t & 0x3F);
  }
  if (valid && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
  // A failure skips one byte only, so what follows is read afresh: in C3 41 the 'A' survives.
  i += valid ? extra + 1 : 1;
  return valid;
}

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  char32_t c;
  while (i < text.size())
    if (!NextUtf8(text, i, c)) return false;
  return true;
}

std::string Cp1252ToUtf8(const std::string& raw) {
  std::string out;
  for (char ch : raw) {
    unsigned char b = static_cast<unsigned char>(ch);
    // Outside 0x80..0x9F the byte is the code point itself: 0xE9 is U+00E9.
    AppendUtf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : static_cast<char32_t>(b));
  }
  return out;
}

bool NameStaysInside(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  if (name.find(':') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    unsigned dots = 0;
    // Starts false for an empty component, so doubled and trailing separators are accepted.
    bool onlyDotsAndSpaces = end > start;
    for (size_t i = start; i < end; ++i) {
      if (name[i] == '.')
        ++dots;
      else if (name[i] != ' ')
        onlyDotsAndSpaces = false;
    }
    // Refuses "..", "...", ".. " and ". ."; a single "." and "..a" pass.
    if (onlyDotsAndSpaces && dots >= 2) return false;
    start = end + 1;
  }
  return true;
}

// Keeps ".." as a component; refusing it is left to NameStaysInside. "a\.\b//c" gives a, b, c.
std::vector<std::string> SplitName(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string LowercaseUtf8(const std::string& text) {
  // Bytes that are not UTF-8 are copied, so that a name kept as stored
  // stays the same name apart from its case.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // NextUtf8 moves i, so the position of a byte to be copied unchanged is saved first.
    size_t start = i;
    char32_t c;
    if (NextUtf8(text, i, c))
      AppendUtf8(out, LowercaseOf(c));
    else
      out += text[start];
  }
  return out;
}

bool MatchPattern(const std::string& patternText, const std::string& nameText) {
  const std::u32string pattern = FoldForMatch(patternText);
  const std::u32string name = FoldForMatch(nameText);
  // Iterative matching with one backtrack point: the last '*' seen.  Each
  // name position is retried at most once per star, so the work is bounded
  // by pattern length times name length.
  size_t p = 0, n = 0;
  // npos means that no star has been seen, so a mismatch is final.
  size_t starP = std::u32string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      char32_t pc = pattern[p];
      if (pc == '*') {
        // The star first takes nothing; starN remembers where its run ends so far.
        starP = p++;
        starN = n;
        continue;
      }
      if (pc == '?') {
        ++p, ++n;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        size_t after = MatchSet(pattern, p + 1, name[n], matched);
        // A closed set that does not match falls through to the backtracking below, while an
        // unclosed one lets '[' match only itself.
        if (after != std::u32string::npos) {
          if (matched) {
            p = after, ++n;
            continue;
          }
        } else if (name[n] == '[') {
          ++p, ++n;
          continue;
        }
      } else if (pc == name[n]) {
        ++p, ++n;
        continue;
      }
    }
    if (starP == std::u32string::npos) return false;
    // The last star takes one more character and the rest of the pattern starts over. "*ab" on
    // "aab": 'b' fails against the second 'a', the star takes the first 'a', then "ab" matches.
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the trailing stars means the name was too short.
  return p == pattern.size();
}

}  // namespace orbicab

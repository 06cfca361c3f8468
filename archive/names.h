// names.h: file names from cabinets as orbicab shows and writes them.
//
// UTF-8 decoding and Windows-1252, the test that keeps every
// output inside the destination directory, lowercasing for -L, and the shell
// pattern matcher of -F.  Pure string work: touches no file.
#ifndef ORBIVANE_ARCHIVE_NAMES_H_
#define ORBIVANE_ARCHIVE_NAMES_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "archive/shown_text.h"

namespace orbicab {

// Windows-1252 bytes as UTF-8 (the five bytes that code page leaves
// undefined map to the control characters of the same value, as Windows
// maps them).
std::string Cp1252ToUtf8(const std::string& raw);

// Decodes the UTF-8 sequence at text[i] into `c` and moves `i` past it.
// False for an invalid byte (a stray or missing continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF): `i` then moves past
// that one byte and `c` is unspecified.
bool NextUtf8(const std::string& text, size_t& i, char32_t& c);
// (IsValidUtf8, a text utility, is shown_text.h's.)
// Appends code point `c` (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// True when `name` (either separator) stays below the directory it is
// written to: not empty, no leading separator, no colon (drive letters,
// streams), and no ".." component (nor a run of two or more dots padded with
// spaces, which Windows shortens to "..").
bool NameStaysInside(const std::string& name);

// The components of a name, split at '\' and '/', without empty and "."
// components.
std::vector<std::string> SplitName(const std::string& name);

// Lowercase of UTF-8 text: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals; everything else, bytes that are not UTF-8 included, is
// kept as it is.
std::string LowercaseUtf8(const std::string& text);

// Shell pattern match of a whole UTF-8 name: '*' any run of characters
// (separators included), '?' one character, "[...]" one character of a set
// with ranges ("[a-z]"), negated by a leading '!' or '^'.  There is no escape
// character: '\' and '/' are the same separator in pattern and name.  Case is
// ignored (as file names on Windows).
bool MatchPattern(const std::string& pattern, const std::string& name);

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_NAMES_H_

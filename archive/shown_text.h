// shown_text.h: names and paths made safe to show.
//
// A stored name may hold any byte but NUL: escape sequences that drive the
// user's terminal, line breaks that forge a message, bytes that are not
// UTF-8.  Messages, and listings on a terminal, show names through
// ShownName; list --json writes every string through JsonString.  Pure
// string work: touches no file.
#ifndef ORBIVANE_ARCHIVE_SHOWN_TEXT_H_
#define ORBIVANE_ARCHIVE_SHOWN_TEXT_H_

#include <string>

namespace orbicab {

// `text` with C0 controls, DEL and C1 controls (U+0080..U+009F) escaped:
// \a \b \t \n \v \f \r by name, the other C0 controls and DEL in octal
// (\033, \177); C1 controls and every byte that is not part of valid UTF-8 as
// \xHH, one per byte (\xc2\x9b for U+009B); Unicode format characters and
// the line and paragraph separators (categories Cf, Zl, Zp: U+202E, U+200B,
// U+2028, ...) as \u and four hexadecimal digits (\u202e), or \U and eight
// beyond U+FFFF (\U000e0001).  Everything else is kept.
std::string ShownText(const std::string& text);

// A file's name as written (WrittenName) with '/' between its directories:
// both '\' and '/' separate them, as extract splits the name.
std::string SlashedName(const std::string& name);

// A file's name as messages, and listings on a terminal, show it:
// ShownText(SlashedName(name)).  No backslash of the name is left, so every
// backslash shown starts an escape.
std::string ShownName(const std::string& name);

// Stored bytes that are not a name as written (a name that cannot be
// converted, a cabinet of the set) as ShownText shows them, with '\' also
// written "\\", so that they can be read back to their exact bytes: which of
// their backslashes separate directories is not known.  (Host paths go
// through ShownText alone: Windows writes them with backslashes.)
std::string ShownStored(const std::string& bytes);

// `text` as a JSON string with its quotes: '"', '\' and every control
// character (C0, DEL, C1, and the format characters and separators ShownText
// escapes, U+2028/U+2029 among them, which JavaScript takes as line breaks)
// escaped; each byte that is not part of valid UTF-8 becomes U+FFFD
// (HexBytes keeps such strings exactly).
std::string JsonString(const std::string& text);

// Whether `text` is valid UTF-8 throughout.
bool IsValidUtf8(const std::string& text);

// The bytes of `text` in lowercase hexadecimal, two digits each.
std::string HexBytes(const std::string& text);

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_SHOWN_TEXT_H_

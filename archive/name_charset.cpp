// name_charset.cpp: converting stored names to UTF-8 (see name_charset.h).
#include "archive/name_charset.h"

#include <ctype.h>
#include <string.h>

#include "archive/names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <iconv.h>
#endif

namespace orbicab {
namespace {

std::string Uppercase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

// Names in cabinets come from Windows, whose code pages all read the bytes
// 0x5C and 0x7E that stand alone (not as the trail byte of a double-byte
// character) as '\' and '~': the separator between directories, and the
// tilde of short names (PROGRA~1).  Some other tables of the same names read
// them as the signs of JIS X 0201 and KS X 1003 instead: iconv's Shift_JIS
// gives YEN SIGN and OVERLINE, so that 表\A.txt (95 5C 5C 41 ...) would
// become one file named 表¥A.txt.  The names of Shift_JIS are therefore read
// with Windows' own table; for a table without a Windows twin (iconv's JOHAB,
// SHIFT_JISX0213, the ISO 646 variants) NameCharset::Open finds the signs it
// gives the two bytes and turns them back (those signs come from nothing
// else in these tables).
struct WindowsTable {
  const char* name;       // as given, without regard to case
  const char* iconvName;  // the table glibc's iconv reads it with
  unsigned codePage;      // the Windows code page
};
constexpr WindowsTable kWindowsTables[] = {
    {"SHIFT_JIS", "CP932", 932}, {"SHIFT-JIS", "CP932", 932},  {"SJIS", "CP932", 932},
    {"MS_KANJI", "CP932", 932},  {"CSSHIFTJIS", "CP932", 932}, {"WINDOWS-31J", "CP932", 932},
    {"JOHAB", "JOHAB", 1361},    {"MSCP1361", "JOHAB", 1361}};

const WindowsTable* WindowsTableOf(const std::string& given) {
  const std::string name = Uppercase(given);
  for (const WindowsTable& table : kWindowsTables)
    if (name == table.name) return &table;
  return nullptr;
}

constexpr const char* kBackslashSigns[] = {"\xC2\xA5", "\xE2\x82\xA9"};  // YEN SIGN, WON SIGN
constexpr const char* kTildeSigns[] = {"\xE2\x80\xBE"};                  // OVERLINE

void ReplaceAll(std::string& text, const std::string& sign, char ascii) {
  if (sign.empty()) return;
  // UTF-8 sequences never start inside one another: every match is the sign.
  for (size_t at = text.find(sign); at != std::string::npos; at = text.find(sign, at + 1))
    text.replace(at, sign.size(), 1, ascii);
}

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

#ifdef _WIN32

// The code page number for a character set name: a number, "CP" or
// "WINDOWS-" and a number, or one of the common names.
unsigned CodePageOf(const std::string& given) {
  const std::string name = Uppercase(given);
  if (const WindowsTable* table = WindowsTableOf(name)) return table->codePage;
  if (AllDigits(name)) return static_cast<unsigned>(std::stoul(name));
  for (const char* prefix : {"CP", "WINDOWS-", "IBM", "MS"}) {
    std::string rest = name.substr(0, strlen(prefix)) == prefix ? name.substr(strlen(prefix)) : "";
    if (AllDigits(rest)) return static_cast<unsigned>(std::stoul(rest));
  }
  if (name.rfind("ISO-8859-", 0) == 0 || name.rfind("ISO8859-", 0) == 0) {
    std::string part = name.substr(name.rfind('-') + 1);
    if (AllDigits(part) && std::stoul(part) >= 1 && std::stoul(part) <= 16)
      return 28590 + static_cast<unsigned>(std::stoul(part));
  }
  struct Alias {
    const char* name;
    unsigned codePage;
  };
  static constexpr Alias kAliases[] = {{"GBK", 936},      {"GB2312", 936},     {"BIG5", 950},
                                       {"UHC", 949},      {"EUC-KR", 51949},   {"EUC-JP", 20932},
                                       {"KOI8-R", 20866}, {"KOI8-U", 21866},   {"LATIN1", 28591},
                                       {"ASCII", 20127},  {"US-ASCII", 20127}, {"UTF-8", 65001},
                                       {"UTF8", 65001}};
  for (const Alias& alias : kAliases)
    if (name == alias.name) return alias.codePage;
  return 0;
}

std::wstring Widen(unsigned codePage, const std::string& bytes, bool& ok) {
  std::wstring wide;
  ok = false;
  if (bytes.size() > 0x7FFFFFFF) return wide;
  const int length = static_cast<int>(bytes.size());
  // Some code pages (the ISO-2022 family, UTF-7, ...) refuse the flag.
  for (DWORD flags : {static_cast<DWORD>(MB_ERR_INVALID_CHARS), static_cast<DWORD>(0)}) {
    int count = MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
    if (count <= 0) {
      if (GetLastError() == ERROR_INVALID_FLAGS) continue;
      return wide;
    }
    wide.resize(static_cast<size_t>(count));
    ok = MultiByteToWideChar(codePage, flags, bytes.data(), length, wide.data(), count) == count;
    return wide;
  }
  return wide;
}

#endif

}  // namespace

std::unique_ptr<NameCharset> NameCharset::Open(const std::string& name) {
  std::unique_ptr<NameCharset> charset(new NameCharset);
  charset->name_ = name;
#ifdef _WIN32
  unsigned codePage = CodePageOf(name);
  if (codePage == 0 || codePage == CP_ACP || codePage == CP_OEMCP || !IsValidCodePage(codePage))
    return nullptr;
  charset->codePage_ = codePage;
#else
  // Code page numbers are accepted as on Windows ("932" for CP932).
  const WindowsTable* table = WindowsTableOf(name);
  std::string iconvName = table != nullptr  ? table->iconvName
                          : AllDigits(name) ? "CP" + name
                                            : name;
  if (iconvName.empty()) return nullptr;
  iconv_t descriptor = iconv_open("UTF-8", iconvName.c_str());
  if (descriptor == reinterpret_cast<iconv_t>(-1)) return nullptr;
  charset->descriptor_ = descriptor;
#endif
  // What the table makes of the two bytes alone.
  std::string sign;
  if (charset->Convert("\\", sign))
    for (const char* backslash : kBackslashSigns)
      if (sign == backslash) charset->backslashSign_ = sign;
  if (charset->Convert("~", sign))
    for (const char* tilde : kTildeSigns)
      if (sign == tilde) charset->tildeSign_ = sign;
  return charset;
}

NameCharset::~NameCharset() {
#ifndef _WIN32
  if (descriptor_ != nullptr) iconv_close(static_cast<iconv_t>(descriptor_));
#endif
}

bool NameCharset::ToUtf8(const std::string& bytes, std::string& utf8) {
  if (!Convert(bytes, utf8)) return false;
  ReplaceAll(utf8, backslashSign_, '\\');
  ReplaceAll(utf8, tildeSign_, '~');
  return true;
}

bool NameCharset::Convert(const std::string& bytes, std::string& utf8) {
  utf8.clear();
#ifdef _WIN32
  bool ok = false;
  std::wstring wide = Widen(codePage_, bytes, ok);
  if (!ok) return false;
  if (!wide.empty()) {
    const int length = static_cast<int>(wide.size());
    int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return false;
    utf8.resize(static_cast<size_t>(count));
    if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), count, nullptr,
                            nullptr) != count)
      return false;
  }
#else
  std::lock_guard<std::mutex> lock(mutex_);
  iconv_t descriptor = static_cast<iconv_t>(descriptor_);
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  size_t used = 0;
  // The output is UTF-8, which has no shift state to close.
  while (inLeft > 0) {
    char* to = out.data() + used;
    size_t outLeft = out.size() - used;
    size_t result = iconv(descriptor, &in, &inLeft, &to, &outLeft);
    used = out.size() - outLeft;
    if (result != static_cast<size_t>(-1)) break;
    // EILSEQ: not a character of the set; EINVAL: a sequence cut short.
    if (errno != E2BIG) return false;
    out.resize(out.size() * 2);
  }
  out.resize(used);
  utf8 = std::move(out);
#endif
  // A name ends at its NUL in the cabinet; one made by the conversion
  // (UTF-16 and the like) would cut the name short on the way to the system.
  return utf8.find('\0') == std::string::npos && IsValidUtf8(utf8);
}

bool WrittenName(const std::string& stored, uint16_t attribs, NameCharset* charset,
                 std::string& written, std::string& problem) {
  if (attribs & 0x80) {
    if (!IsValidUtf8(stored)) {
      problem = "the name is marked as UTF-8 but is not valid UTF-8";
      return false;
    }
    written = stored;
    return true;
  }
  if (charset != nullptr) {
    if (!charset->ToUtf8(stored, written)) {
      problem = "the name is not valid " + charset->Name();
      return false;
    }
    return true;
  }
#ifdef _WIN32
  written = Cp1252ToUtf8(stored);
#else
  written = stored;
#endif
  return true;
}

std::string NameOrStored(const std::string& stored, uint16_t attribs, NameCharset* charset) {
  std::string written, problem;
  return WrittenName(stored, attribs, charset, written, problem) ? written : stored;
}

std::string SetNameText(const std::string& stored, NameCharset* charset) {
  return NameOrStored(stored, 0, charset);
}

}  // namespace orbicab

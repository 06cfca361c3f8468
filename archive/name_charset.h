// name_charset.h: the character set of the names stored in cabinets.
//
// A cabinet stores names as bytes: UTF-8 when a file's attribs carry 0x80,
// otherwise in the code page of the system that made it, which the cabinet
// does not record.  orbicab keeps those bytes as they are unless -e names the
// code page; they are then converted to UTF-8 (glibc's iconv; on Windows
// MultiByteToWideChar over the code page number), with 0x5C and 0x7E read as
// Windows reads them, '\' and '~', on every build.  Pure string work:
// touches no file.
#ifndef ORBIVANE_ARCHIVE_NAME_CHARSET_H_
#define ORBIVANE_ARCHIVE_NAME_CHARSET_H_

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>

namespace orbicab {

class NameCharset {
 public:
  // The converter from `name` ("CP932", "932", "SHIFT_JIS", "WINDOWS-1251",
  // ...; case ignored) to UTF-8; null when the system knows no such
  // character set.  The names of Shift_JIS (SHIFT_JIS, SJIS, MS_KANJI,
  // CSSHIFTJIS, ...) are Windows' code page 932, and JOHAB is 1361.
  static std::unique_ptr<NameCharset> Open(const std::string& name);
  ~NameCharset();
  NameCharset(const NameCharset&) = delete;
  NameCharset& operator=(const NameCharset&) = delete;

  // `bytes` as UTF-8 in `utf8`, a byte 0x5C or 0x7E that stands alone as
  // '\' and '~'.  False when they are not a complete, valid text of this
  // character set, or would convert to a NUL.  Safe to call from several
  // threads.
  bool ToUtf8(const std::string& bytes, std::string& utf8);
  // The name as given on the command line.
  const std::string& Name() const { return name_; }

 private:
  NameCharset() = default;
  // ToUtf8 as the system's table reads the bytes.
  bool Convert(const std::string& bytes, std::string& utf8);
  std::string name_;
  // What the table makes of 0x5C and 0x7E alone where that is a sign of
  // JIS X 0201 or KS X 1003 (YEN SIGN, WON SIGN, OVERLINE); else empty.
  std::string backslashSign_, tildeSign_;
  std::mutex mutex_;  // an iconv descriptor keeps state between calls
#ifdef _WIN32
  unsigned codePage_ = 0;
#else
  void* descriptor_ = nullptr;  // iconv_t
#endif
};

// The name a file is written under, from its stored bytes and attribs:
//  - attribs 0x80: the stored bytes, which must be UTF-8;
//  - otherwise, with a character set: the bytes converted to UTF-8;
//  - otherwise the stored bytes unchanged (on Windows, whose file names are
//    Unicode, they are taken as Windows-1252).
// False, with `problem` saying why, when the name cannot be had.
bool WrittenName(const std::string& stored, uint16_t attribs, NameCharset* charset,
                 std::string& written, std::string& problem);

// The name WrittenName gives, or the stored bytes when it gives none: for
// matching and messages, where a name that cannot be written still needs a
// text.
std::string NameOrStored(const std::string& stored, uint16_t attribs, NameCharset* charset);

// A name of the cabinet set (previous or next cabinet, disk) as shown: like
// a file name without the 0x80 mark, and the stored bytes when they do not
// convert.
std::string SetNameText(const std::string& stored, NameCharset* charset);

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_NAME_CHARSET_H_

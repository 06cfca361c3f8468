// setup_program_test: the built programs as files: the resources of
// OrbivaneSetup.exe (dialog template 129, bitmap 130, icon group 107), the
// DLLs each program imports, the exports of our d3dx9_25.dll, the payload
// cabinets embedded in the setup program, and the link label's strings
// stored complemented.
//
// The programs are read from the build tree; resources through the loader
// (the program loaded as a data file), imports and exports by walking the PE
// headers.
#include <windows.h>

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "install/install_sequence.h"
#include "tests/win32/setup_test_support.h"

namespace {

using setuptest::BuiltFile;
using setuptest::ReadFile;

// The language identifier packs the sublanguage above ten bits of primary language: 1 << 10 | 9 is
// 0x409, the 1033 that Resource asks for.
constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

std::string Lower(std::string s) {
  // tolower is only defined for unsigned char values and EOF, so a negative char has to be
  // converted before the call.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- Resources ---------------------------------------------------------------

class ProgramResources : public ::testing::Test {
 protected:
  // The module is mapped once and shared by the tests of the suite. As a data file it runs no code
  // and has no imports resolved; only its resources are used.
  static void SetUpTestSuite() {
    module_ = LoadLibraryExA(BuiltFile("app/OrbivaneSetup.exe").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE);
  }
  static void TearDownTestSuite() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }
  // A fatal failure here keeps the test body from running, so a missing program is reported as
  // such and not as a series of missing resources.
  void SetUp() override { ASSERT_NE(nullptr, module_) << "OrbivaneSetup.exe not loaded"; }

  // The bytes of one resource in language 1033, or nothing.
  static std::optional<std::vector<uint8_t>> Resource(LPCSTR type, WORD id) {
    HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(id), kEnglishUs);
    if (found == nullptr) return std::nullopt;
    HGLOBAL loaded = LoadResource(module_, found);
    // LockResource gives a pointer into the mapped module, with nothing to unlock or free. The
    // bytes are copied out below, so a caller's vector doesn't depend on the mapping.
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    DWORD size = SizeofResource(module_, found);
    if (data == nullptr) return std::nullopt;
    return std::vector<uint8_t>(data, data + size);
  }

  static HMODULE module_;
};
HMODULE ProgramResources::module_ = nullptr;

// A reader of the extended dialog template's fields.
class TemplateReader {
 public:
  // Only a reference is kept, so the vector must outlive the reader; a temporary must not be
  // passed.
  explicit TemplateReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint16_t Word() {
    // A read past the end returns 0, leaves the position alone and sets bad_, which is never
    // cleared. Callers can therefore read a whole template and check bad() once at the end.
    if (at_ + 2 > bytes_.size()) {
      bad_ = true;
      return 0;
    }
    uint16_t v = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
    at_ += 2;
    return v;
  }
  uint32_t Dword() {
    // The low word is read in its own statement because the operands of | have no fixed evaluation
    // order. Bytes 48 00 08 80 give 0x0048, then 0x8008, together 0x80080048.
    uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }
  uint8_t Byte() {
    if (at_ + 1 > bytes_.size()) {
      bad_ = true;
      return 0;
    }
    return bytes_[at_++];
  }
  std::string String() {
    std::string s;
    // Each UTF-16 unit is narrowed to one char, which keeps ASCII text intact. The loop also ends
    // on an overrun, since Word then returns 0.
    for (uint16_t c = Word(); c != 0 && !bad_; c = Word()) s.push_back(static_cast<char>(c));
    return s;
  }
  // A name-or-ordinal field: "" for none, "#N" for an ordinal.
  std::string NameOrOrdinal() {
    // The first word decides the form: 0 is an absent field, 0xFFFF announces an ordinal in the
    // next word, and any other value is already the first character. So FFFF 0080 becomes "#128",
    // and the first letter of a name is put back in front of what String reads.
    uint16_t first = Word();
    if (first == 0) return "";
    if (first == 0xFFFF) return "#" + std::to_string(Word());
    std::string s(1, static_cast<char>(first));
    return s + String();
  }
  // Rounds up to a multiple of four counted from the start of the template: 5 becomes 8, and 8
  // stays 8.
  void AlignDword() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }
  bool bad() const { return bad_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool bad_ = false;
};

TEST_F(ProgramResources, DialogTemplate129IsTheExtendedPanelTemplate) {
  auto bytes = Resource(RT_DIALOG, 129);
  ASSERT_TRUE(bytes.has_value());
  TemplateReader r(*bytes);
  EXPECT_EQ(1, r.Word());       // dlgVer
  EXPECT_EQ(0xFFFF, r.Word());  // signature: extended template
  EXPECT_EQ(0u, r.Dword());     // helpID
  EXPECT_EQ(0u, r.Dword());     // exStyle
  EXPECT_EQ(0x80080048u, r.Dword());
  // The count is kept to bound the loop over the controls. It is followed by the panel's x, y,
  // width and height in dialog units.
  uint16_t count = r.Word();
  EXPECT_EQ(5, count);
  EXPECT_EQ(0, r.Word());
  EXPECT_EQ(0, r.Word());
  EXPECT_EQ(128, r.Word());
  EXPECT_EQ(120, r.Word());
  EXPECT_EQ("", r.NameOrOrdinal());  // menu
  EXPECT_EQ("", r.NameOrOrdinal());  // window class
  EXPECT_EQ("", r.String());         // title
  EXPECT_EQ(8, r.Word());            // point size
  EXPECT_EQ(400, r.Word());          // weight
  EXPECT_EQ(0, r.Byte());            // italic
  EXPECT_EQ(1, r.Byte());            // character set
  EXPECT_EQ("MS Shell Dlg", r.String());

  // The fields of one control as the reader returns them; cls and text use the NameOrOrdinal form,
  // so ordinals appear as "#N".
  struct Control {
    uint32_t id;
    std::string cls, text;
    uint32_t style;
    uint16_t x, y, cx, cy;
  };
  // Classes by their predefined atoms: 0x80 button, 0x82 static.
  const Control expected[] = {
      {1001, "#128", "Install", 0x50010000, 11, 80, 50, 14},
      {1004, "#128", "Run", 0x50010000, 66, 80, 50, 14},
      {1007, "#128", "Display Properties", 0x50010000, 11, 100, 105, 14},
      {0xFFFFFFFF, "#130", "#130", 0x5000120E, 7, 3, 114, 59},
      {1008, "#130", "www.orbivane.example", 0x50020001, 7, 66, 114, 10},
  };
  // The count check above isn't fatal, so the loop is bounded both by the template's count and by
  // the five expected rows.
  for (int i = 0; i < count && i < 5; ++i) {
    const Control& e = expected[i];
    // Control records start on a 4-byte boundary, while the strings before them have varying
    // lengths. Without this step the next record's fields would be read two bytes early whenever
    // the previous one ended off the boundary.
    r.AlignDword();
    EXPECT_EQ(0u, r.Dword()) << i;  // helpID
    EXPECT_EQ(0u, r.Dword()) << i;  // exStyle
    EXPECT_EQ(e.style, r.Dword()) << i;
    EXPECT_EQ(e.x, r.Word()) << i;
    EXPECT_EQ(e.y, r.Word()) << i;
    EXPECT_EQ(e.cx, r.Word()) << i;
    EXPECT_EQ(e.cy, r.Word()) << i;
    EXPECT_EQ(e.id, r.Dword()) << i;
    EXPECT_EQ(e.cls, r.NameOrOrdinal()) << i;
    // For the static control at index 3, the text "#130" is an ordinal naming bitmap 130, checked
    // in the next test; its class "#130" is atom 0x82 and only happens to be the same number.
    EXPECT_EQ(e.text, r.NameOrOrdinal()) << i;
    EXPECT_EQ(0, r.Word()) << i;  // no creation data
  }
  // An overrun yields zeros, which would satisfy the checks that expect 0, so running off the end
  // needs this check of its own.
  EXPECT_FALSE(r.bad());
}

TEST_F(ProgramResources, Bitmap130IsThe99By57TrueColourLogo) {
  auto bytes = Resource(RT_BITMAP, 130);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GE(bytes->size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER h;
  // Copying the header out avoids reading it through a pointer that may not be suitably aligned.
  memcpy(&h, bytes->data(), sizeof(h));
  EXPECT_EQ(40u, h.biSize);
  EXPECT_EQ(99, h.biWidth);
  EXPECT_EQ(57, h.biHeight);
  EXPECT_EQ(1, h.biPlanes);
  EXPECT_EQ(24, h.biBitCount);
  EXPECT_EQ(static_cast<DWORD>(BI_RGB), h.biCompression);
  EXPECT_EQ(0u, h.biClrUsed);
  // A row of 99 pixels takes 297 bytes, padded to 300 for 4-byte alignment; 57 rows make 17100. At
  // 24 bits there is no palette, so the pixels directly follow the 40-byte header.
  EXPECT_EQ(40u + 17100u, bytes->size());
  // A picture, not a blank: more than a handful of distinct colours.
  std::set<uint32_t> colours;
  for (int y = 0; y < 57; ++y) {
    for (int x = 0; x < 99; ++x) {
      // Rows are stepped by the padded 300 bytes, but only 99 * 3 of them are visited, so padding
      // never counts as a colour.
      const uint8_t* p = bytes->data() + 40 + y * 300 + x * 3;
      colours.insert(p[0] | p[1] << 8 | p[2] << 16);
    }
  }
  EXPECT_GT(colours.size(), 50u);
}

TEST_F(ProgramResources, IconGroup107HoldsFour16PixelImages) {
  auto group = Resource(RT_GROUP_ICON, 107);
  ASSERT_TRUE(group.has_value());
  // A 6-byte header and four 14-byte entries make 62 bytes. The check is fatal because the fixed
  // offsets below rely on that size.
  ASSERT_EQ(6u + 4u * 14u, group->size());
  const uint8_t* g = group->data();
  auto u16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
  EXPECT_EQ(0, u16(g));
  EXPECT_EQ(1, u16(g + 2));  // icons
  EXPECT_EQ(4, u16(g + 4));
  struct Entry {
    uint16_t bits, id;
  };
  // The order is that of the directory entries, which isn't the order of the image ids.
  const Entry expected[] = {{4, 3}, {8, 2}, {24, 1}, {32, 4}};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = g + 6 + i * 14;
    EXPECT_EQ(16, e[0]) << i;
    EXPECT_EQ(16, e[1]) << i;
    // The colour count is a single byte, and 0 stands for 256 colours or more, so only the 4-bit
    // image carries a number.
    EXPECT_EQ(expected[i].bits == 4 ? 16 : 0, e[2]) << i;  // colour count
    EXPECT_EQ(expected[i].bits, u16(e + 6)) << i;
    // In a group resource the last field is the id of an RT_ICON resource, not a file offset as in
    // an .ico file; the image is fetched by that id below.
    EXPECT_EQ(expected[i].id, u16(e + 12)) << i;
    uint32_t bytesInRes = u16(e + 8) | static_cast<uint32_t>(u16(e + 10)) << 16;
    auto image = Resource(RT_ICON, expected[i].id);
    ASSERT_TRUE(image.has_value()) << "icon " << expected[i].id;
    EXPECT_EQ(bytesInRes, image->size());
    BITMAPINFOHEADER h;
    ASSERT_GE(image->size(), sizeof(h));
    memcpy(&h, image->data(), sizeof(h));
    EXPECT_EQ(16, h.biWidth);
    EXPECT_EQ(32, h.biHeight);  // colour and mask bitmaps
    EXPECT_EQ(expected[i].bits, h.biBitCount);
    // Beyond the header fields, this has the system build an icon from the bytes. The handle is
    // owned by the test and must be destroyed.
    HICON icon =
        CreateIconFromResourceEx(image->data(), image->size(), TRUE, 0x00030000, 16, 16, 0);
    EXPECT_NE(nullptr, icon) << "icon " << expected[i].id;
    if (icon != nullptr) DestroyIcon(icon);
  }
}

TEST(ProgramIcon, TheFrameClassCanLoadIt) {
  // This test program carries the same resources.
  EXPECT_NE(nullptr, LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(107)));
}

// ---- PE imports and exports ----------------------------------------------------------

struct PeFile {
  std::vector<uint8_t> bytes;
  uint16_t machine = 0, subsystem = 0;
  std::map<std::string, std::set<std::string>> imports;  // lower-case DLL -> names
  std::set<std::string> exports;
  // Set only at the end of ReadPe; an unreadable file, a wrong signature or a format other than
  // PE32 leaves it false.
  bool ok = false;
};

PeFile ReadPe(const std::string& path) {
  PeFile pe;
  auto bytes = ReadFile(path);
  if (!bytes) return pe;
  pe.bytes = *bytes;
  const std::vector<uint8_t>& b = pe.bytes;
  // Reads outside the file give 0. As 0 also ends the import tables, a truncated file stops the
  // walks below instead of running past the buffer.
  auto u16 = [&](size_t at) -> uint32_t { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0; };
  auto u32 = [&](size_t at) -> uint32_t { return u16(at) | u16(at + 2) << 16; };
  uint32_t nt = u32(0x3C);
  if (b.size() < 64 || u32(nt) != 0x00004550) return pe;
  pe.machine = static_cast<uint16_t>(u16(nt + 4));
  uint32_t sections = u16(nt + 6);
  uint32_t optionalSize = u16(nt + 20);
  // The optional header starts after the 4-byte signature and the 20-byte file header.
  size_t optional = nt + 24;
  // The directory offsets 96 and 104 used below hold for PE32 only; the 64-bit format places its
  // directories further on.
  if (u16(optional) != 0x10B) return pe;  // PE32
  pe.subsystem = static_cast<uint16_t>(u16(optional + 68));
  uint32_t exportRva = u32(optional + 96);
  uint32_t importRva = u32(optional + 104);
  size_t table = optional + optionalSize;
  // Turns a relative virtual address into a file offset through the section table. With a section
  // at 0x1000 whose raw data starts at 0x400, address 0x1010 maps to 0x410. An address in no
  // section maps to the file size, where reads give 0 and loops end.
  auto offset = [&](uint32_t rva) -> size_t {
    for (uint32_t i = 0; i < sections; ++i) {
      size_t s = table + i * 40;
      uint32_t va = u32(s + 12), size = std::max(u32(s + 8), u32(s + 16)), raw = u32(s + 20);
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    return b.size();
  };
  auto text = [&](uint32_t rva) {
    std::string s;
    for (size_t at = offset(rva); at < b.size() && b[at] != 0 && s.size() < 256; ++at) {
      s.push_back(static_cast<char>(b[at]));
    }
    return s;
  };
  if (importRva != 0) {
    for (size_t d = offset(importRva); d + 20 <= b.size(); d += 20) {
      uint32_t lookup = u32(d), name = u32(d + 12), thunks = u32(d + 16);
      if (name == 0) break;
      // The entry is created even when a DLL is imported purely by ordinal, so Keys still reports
      // it; repeated descriptors for one DLL are merged.
      std::set<std::string>& names = pe.imports[Lower(text(name))];
      // The lookup table is preferred because it holds the names in the file; a descriptor without
      // one falls back to the address table, which holds the same entries until the program is
      // loaded.
      for (size_t t = offset(lookup != 0 ? lookup : thunks); t + 4 <= b.size(); t += 4) {
        uint32_t entry = u32(t);
        if (entry == 0) break;
        // A set high bit means import by ordinal, which has no name to record. Otherwise the entry
        // points to a 2-byte hint followed by the name.
        if ((entry & 0x80000000u) == 0) names.insert(text(entry + 2));
      }
    }
  }
  if (exportRva != 0) {
    size_t e = offset(exportRva);
    // These are the number of names and the table of name addresses, so exports by ordinal alone
    // don't appear. The cap of 4096 bounds the loop if the count is nonsense.
    uint32_t count = u32(e + 24), namesRva = u32(e + 32);
    for (uint32_t i = 0; i < count && i < 4096; ++i)
      pe.exports.insert(text(u32(offset(namesRva) + 4 * i)));
  }
  pe.ok = true;
  return pe;
}

std::set<std::string> Keys(const std::map<std::string, std::set<std::string>>& m) {
  std::set<std::string> keys;
  for (const auto& [k, v] : m) keys.insert(k);
  return keys;
}

TEST(ProgramImports, SetupImportsOnlyTheSystemDlls) {
  PeFile pe = ReadPe(BuiltFile("app/OrbivaneSetup.exe"));
  ASSERT_TRUE(pe.ok);
  EXPECT_EQ(0x14C, pe.machine);  // i386
  EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, pe.subsystem);
  const std::set<std::string> expected = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll",
                                          "msvcrt.dll"};
  // Equality makes an additional DLL fail as well as a missing one. It has to come before the
  // lookups below, since operator[] on the map would add a missing DLL as an empty entry.
  EXPECT_EQ(expected, Keys(pe.imports));
  EXPECT_TRUE(pe.imports["shell32.dll"].count("ShellExecuteA"));
  EXPECT_TRUE(pe.imports["user32.dll"].count("CreateDialogParamA"));
  EXPECT_TRUE(pe.imports["user32.dll"].count("MessageBoxA"));
  EXPECT_TRUE(pe.imports["gdi32.dll"].count("SetTextColor"));
}

TEST(ProgramImports, ScreenSaverUsesTheRuntimeLibraryByItsDocumentedNames) {
  PeFile saver = ReadPe(BuiltFile("payloads/Orbivane.scr"));
  PeFile library = ReadPe(BuiltFile("payloads/d3dx9_25.dll"));
  ASSERT_TRUE(saver.ok && library.ok);
  EXPECT_EQ(IMAGE_SUBSYSTEM_WINDOWS_GUI, saver.subsystem);
  const std::set<std::string> expectedDlls = {"d3dx9_25.dll", "kernel32.dll", "user32.dll",
                                              "gdi32.dll", "msvcrt.dll"};
  EXPECT_EQ(expectedDlls, Keys(saver.imports));
  const std::set<std::string> exported = {
      "D3DXMatrixLookAtLH",     "D3DXMatrixMultiply",     "D3DXMatrixPerspectiveFovLH",
      "D3DXMatrixRotationX",    "D3DXMatrixRotationY",    "D3DXMatrixRotationZ",
      "D3DXMatrixScaling",      "D3DXMatrixTranslation",  "D3DXVec3Normalize",
      "D3DXVec3TransformCoord", "D3DXVec3TransformNormal"};
  EXPECT_EQ(exported, library.exports);
  const std::set<std::string>& used = saver.imports["d3dx9_25.dll"];
  // Without this check the loop below would pass on an empty set.
  EXPECT_FALSE(used.empty());
  for (const std::string& name : used) EXPECT_TRUE(exported.count(name)) << name;
  for (const char* needed : {"D3DXMatrixMultiply", "D3DXMatrixPerspectiveFovLH",
                             "D3DXVec3TransformCoord", "D3DXMatrixRotationY"}) {
    EXPECT_TRUE(used.count(needed)) << needed;
  }
  // The library needs nothing but the system.
  const std::set<std::string> libraryDlls = {"kernel32.dll", "msvcrt.dll"};
  EXPECT_EQ(libraryDlls, Keys(library.imports));
}

// ---- The embedded payloads ---------------------------------------------------------

struct PayloadCase {
  const EmbeddedCabinet* payload;
  // Includes the leading backslash, which the test skips when it looks for the packed file in the
  // build tree.
  const char* temporaryName;
  const char* fileName;
  const char* built;
  uint16_t date, time;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in place
// of its raw bytes.
void PrintTo(const PayloadCase& c, std::ostream* os) {
  *os << c.fileName;
}

class EmbeddedPayloads : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(EmbeddedPayloads, AreSingleMszipCabinetsOfTheBuiltProgram) {
  const PayloadCase& c = GetParam();
  EXPECT_STREQ(c.temporaryName, c.payload->temporaryName);
  setuptest::CabinetSummary s = setuptest::SummariseCabinet(c.payload->image, c.payload->length);
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(c.payload->length, s.cbCabinet);
  EXPECT_EQ(1, s.versionMajor);
  EXPECT_EQ(3, s.versionMinor);
  EXPECT_EQ(0, s.flags);
  EXPECT_EQ(0, s.setID);
  EXPECT_EQ(0, s.iCabinet);
  EXPECT_EQ(1, s.cFolders);
  EXPECT_EQ(1, s.cFiles);
  // The file entries come right after the 36-byte cabinet header and a single 8-byte folder entry,
  // which leaves no room for optional header fields.
  EXPECT_EQ(44u, s.coffFiles);
  EXPECT_EQ(1, s.typeCompress & 0x0F);  // MSZIP
  EXPECT_EQ(c.fileName, s.name);
  EXPECT_EQ(0x20, s.attribs);
  EXPECT_EQ(c.date, s.date);
  EXPECT_EQ(c.time, s.time);
  auto built = ReadFile(BuiltFile(c.built));
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->size(), s.cbFile);
  // MSZIP data is cut into blocks of up to 32768 uncompressed bytes, so the count is the size
  // rounded up: 32768 bytes need one block, 32769 need two.
  EXPECT_EQ((built->size() + 32767) / 32768, s.cCFData);
  // The image is what the build packed, and it is inside the program.
  std::string packedName = std::string("payloads/") + (c.temporaryName + 1);
  auto packed = ReadFile(BuiltFile(packedName));
  ASSERT_TRUE(packed.has_value()) << packedName;
  EXPECT_TRUE(std::equal(packed->begin(), packed->end(), c.payload->image,
                         c.payload->image + c.payload->length) &&
              packed->size() == c.payload->length);
  auto program = ReadFile(BuiltFile("app/OrbivaneSetup.exe"));
  ASSERT_TRUE(program.has_value());
  // The search succeeds only if the whole cabinet lies in the program as one unbroken, unaltered
  // run of bytes.
  EXPECT_NE(program->end(), std::search(program->begin(), program->end(), c.payload->image,
                                        c.payload->image + c.payload->length));
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, EmbeddedPayloads,
    ::testing::Values(PayloadCase{&ScreenSaverPayload, "\\tovra-ss.cab", "Orbivane.scr",
                                  "payloads/Orbivane.scr", 0x3521, 0xB4D2},
                      PayloadCase{&RuntimeLibraryPayload, "\\d3dx9_25.cab", "d3dx9_25.dll",
                                  "payloads/d3dx9_25.dll", 0x3272, 0x827D}),
    [](const auto& info) {
      // Test name suffixes may hold only letters and digits here, so the file names with their
      // dots can't be used directly.
      return std::string(info.param.fileName[0] == 'O' ? "ScreenSaver" : "RuntimeLibrary");
    });

// ---- The stored strings ----------------------------------------------------------------

bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  // The needle's char is converted before comparing because a signed char holding 0xFF is -1 and
  // would never equal the byte 255.
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) !=
         haystack.end();
}

// Inverts each byte: "open" becomes 90 8F 9A 91. The terminating NUL isn't part of the string, so
// callers append its complement, 0xFF, themselves.
std::string Complemented(const std::string& s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(~static_cast<unsigned char>(c)));
  return out;
}

TEST(ProgramStrings, LinkStringsAreStoredOnlyComplemented) {
  auto program = ReadFile(BuiltFile("app/OrbivaneSetup.exe"));
  ASSERT_TRUE(program.has_value());
  for (const char* text :
       {"https://www.orbivane.example/", "OrbivaneLinkPreviousProc", "OrbivaneLinkColor"}) {
    // The plain text must not occur anywhere in the file, whether in code, data or resources, so a
    // single uncomplemented copy fails the test.
    EXPECT_FALSE(Contains(*program, text)) << text;
    // Marked form: state byte 0xFF, the characters, the complemented NUL.
    EXPECT_TRUE(Contains(*program, "\xFF" + Complemented(text) + "\xFF")) << text;
  }
  // For this string only the characters and the complemented NUL are checked; neither a state byte
  // in front nor the absence of the plain word is tested.
  EXPECT_TRUE(Contains(*program, Complemented("open") + "\xFF"));
}

}  // namespace

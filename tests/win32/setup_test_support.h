// setup_test_support.h: small helpers shared by the setup program's tests
// under Windows (or Wine): scratch folders, environment variables set for
// one test and put back after it, whole-file reads, the paths of the
// built programs, and a recorder of message boxes.
//
// Header only; every helper touches nothing but what it is given.
#ifndef ORBIVANE_TESTS_WIN32_SETUP_TEST_SUPPORT_H_
#define ORBIVANE_TESTS_WIN32_SETUP_TEST_SUPPORT_H_

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace setuptest {

// The Windows form of a path the build gave in Unix form: Wine maps the Unix
// root to drive Z:.
inline std::string WindowsPath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  if (!out.empty() && out[0] == '\\') out = "Z:" + out;
  return out;
}

// A built file of the tree, e.g. BuiltFile("app/OrbivaneSetup.exe").
inline std::string BuiltFile(const std::string& relative) {
  return WindowsPath(std::string(ORBIVANE_BINARY_DIR) + "/" + relative);
}

inline bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool IsDirectory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

inline bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// Removes a file or a whole folder.
inline void RemoveTree(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryA(path.c_str());
}

// A fresh, empty folder for one test, below the current directory (the build
// tree), removed again when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    CreateDirectoryA((std::string(cwd) + "\\setup-scratch").c_str(), nullptr);
    path_ =
        std::string(cwd) + "\\setup-scratch\\" + name + "-" + std::to_string(GetCurrentProcessId());
    RemoveTree(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { RemoveTree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
  std::string MakeFolder(const std::string& name) const {
    std::string p = *this / name;
    CreateDirectoryA(p.c_str(), nullptr);
    return p;
  }

 private:
  std::string path_;
};

// Sets or removes variables of this process's environment for one test and
// restores them when it goes.
class EnvironmentOverride {
 public:
  ~EnvironmentOverride() {
    for (auto& [name, value] : saved_) {
      SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  }
  void Unset(const std::string& name) {
    Save(name);
    SetEnvironmentVariableA(name.c_str(), nullptr);
  }

 private:
  void Save(const std::string& name) {
    if (saved_.count(name)) return;
    std::vector<char> buffer(32768);
    DWORD n = GetEnvironmentVariableA(name.c_str(), buffer.data(), buffer.size());
    if (n == 0 || n >= buffer.size()) {
      saved_[name] = std::nullopt;
    } else {
      saved_[name] = std::string(buffer.data(), n);
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// What the header, the one folder entry and the first file entry of a
// cabinet image say (no reserve areas expected).
struct CabinetSummary {
  bool valid = false;
  uint32_t cbCabinet = 0, coffFiles = 0;
  uint8_t versionMajor = 0, versionMinor = 0;
  uint16_t cFolders = 0, cFiles = 0, flags = 0, setID = 0, iCabinet = 0;
  uint16_t cCFData = 0, typeCompress = 0;
  uint32_t cbFile = 0;
  uint16_t date = 0, time = 0, attribs = 0;
  std::string name;
};

inline CabinetSummary SummariseCabinet(const uint8_t* image, size_t size) {
  CabinetSummary s;
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(image[at] | image[at + 1] << 8); };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
  };
  if (size < 44 || memcmp(image, "MSCF", 4) != 0) return s;
  s.cbCabinet = u32(8);
  s.coffFiles = u32(16);
  s.versionMinor = image[24];
  s.versionMajor = image[25];
  s.cFolders = u16(26);
  s.cFiles = u16(28);
  s.flags = u16(30);
  s.setID = u16(32);
  s.iCabinet = u16(34);
  s.cCFData = u16(40);
  s.typeCompress = u16(42);
  if (s.coffFiles + 16 >= size) return s;
  size_t f = s.coffFiles;
  s.cbFile = u32(f);
  s.date = u16(f + 10);
  s.time = u16(f + 12);
  s.attribs = u16(f + 14);
  for (size_t i = f + 16; i < size && image[i] != 0; ++i)
    s.name.push_back(static_cast<char>(image[i]));
  s.valid = true;
  return s;
}

// A stand-in for MessageBoxA that records each call in messageBoxes (one
// list per test program; a test clears it before use) and answers IDOK.
struct MessageBoxCall {
  HWND owner;
  std::string text, caption;
  UINT type;
};
inline std::vector<MessageBoxCall> messageBoxes;

inline int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  messageBoxes.push_back(MessageBoxCall{owner, text, caption, type});
  return IDOK;
}

// Removes every message (the quit flag included) left in this thread's
// queue, so that one test's PostQuitMessage cannot end the next test's loop.
inline void DrainMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message != WM_QUIT) DispatchMessageA(&message);
  }
}

}  // namespace setuptest

#endif  // ORBIVANE_TESTS_WIN32_SETUP_TEST_SUPPORT_H_

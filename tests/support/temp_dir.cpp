// temp_dir.cpp: scratch directories and whole-file reads and writes for the
// tests on real files.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tempdir {

long ProcessId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

fs::path ForCurrentTest(const std::string& tag) {
  // Null outside a running test, so this may be called only from a test body or its fixture's
  // SetUp and TearDown.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path root = fs::temp_directory_path() / (std::string("orbivane-") + tag + "-" +
                                               std::to_string(ProcessId()) + "-" + info->name());
  Remove(root);
  return root;
}

void Remove(const fs::path& root) {
  std::error_code ec;
  // Errors go to `ec` throughout, so a failed removal is not reported to the caller.
  if (!fs::exists(root, ec)) return;
  // Entries a test made read-only would stop the removal.
  for (auto& entry : fs::recursive_directory_iterator(root, ec))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // On a stream that failed to open, the iterator equals the end iterator at once, which gives the
  // empty result.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // An ofstream opened without `app` or `in` truncates, so no old tail survives a shorter write.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    // Goes through char8_t to get UTF-8 whatever the Windows code page; the bytes are then copied
    // unchanged into a plain string.
    std::u8string text = fs::relative(entry.path(), dir).generic_u8string();
    names.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
  }
  // Directory iteration has no fixed order, so tests could not compare the list without this.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tempdir

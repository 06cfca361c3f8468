// orbicab_fixture.h: what the orbicab tests share: a fixture with a
// temporary directory per test whose in/ holds the cabinets a test puts
// there, checked at the end for handles left open, and the files' data.
//
// Header-only, for test programs that link orbicab_core; touches only the
// test's own temporary directory.
#ifndef ORBIVANE_TESTS_SUPPORT_ORBICAB_FIXTURE_H_
#define ORBIVANE_TESTS_SUPPORT_ORBICAB_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cabinet_io.h"
#include "tests/support/temp_dir.h"

namespace orbicabtest {

// Compressible but not trivial: letters in runs, with random bytes among
// them.
inline std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>((x >> 16) % 5 == 0 ? (x >> 8) : 'A' + (i / 17) % 26);
  }
  return out;
}

class OrbicabFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tempdir::ForCurrentTest("orbicab");
    std::filesystem::create_directories(root_ / "in");
  }
  void TearDown() override {
    EXPECT_EQ(orbicab::OpenHandles(), 0u);
    tempdir::Remove(root_);
  }

  // Writes `bytes` as in/`name` and returns its path.
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = root_ / "in" / name;
    tempdir::WriteBytes(path, bytes);
    return path.string();
  }

  std::filesystem::path root_;
};

}  // namespace orbicabtest

#endif  // ORBIVANE_TESTS_SUPPORT_ORBICAB_FIXTURE_H_

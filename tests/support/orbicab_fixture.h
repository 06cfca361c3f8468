// orbicab_fixture.h: what the orbicab tests share: a fixture with a
// temporary directory per test whose in/ holds the cabinets a test puts
// there, checked at the end for handles left open, and the files' data
// (sampledata::Bytes, under the name the orbicab tests use).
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

#include "archive/cabinet_io.h"
#include "tests/support/sample_data.h"
#include "tests/support/temp_dir.h"

namespace orbicabtest {

using sampledata::Bytes;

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

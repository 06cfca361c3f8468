// checked_io_test.h: the fixture of the tests that run the engine over the
// test file functions (test_io.h): each test starts with no handle open and
// must end with every handle it opened closed exactly once and no call made
// with a handle that was not open.
#ifndef ORBIVANE_TESTS_SUPPORT_CHECKED_IO_TEST_H_
#define ORBIVANE_TESTS_SUPPORT_CHECKED_IO_TEST_H_

#include <gtest/gtest.h>

#include "tests/support/test_io.h"

namespace testio {

class CheckedIoTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    EXPECT_TRUE(Clean()) << Leftovers();
    EXPECT_EQ(GetStats().doubleCloses, 0u);
    EXPECT_EQ(GetStats().badHandleUses, 0u);
    Reset();
  }
};

}  // namespace testio

#endif  // ORBIVANE_TESTS_SUPPORT_CHECKED_IO_TEST_H_

// table_case.h: one case of a table-driven test over test_io.
//
// Test-only.  A table's cases share one test, and each starts from fresh
// test_io state; the Reset that starts the next case would forget whatever
// this one left allocated or open.  So the case checks, as it ends, that
// everything it used was released.  Declare it first in the loop body, so
// that it ends after the case's decoder has been destroyed.
#ifndef ORBIVANE_TESTS_SUPPORT_TABLE_CASE_H_
#define ORBIVANE_TESTS_SUPPORT_TABLE_CASE_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_io.h"

class TableCase {
 public:
  explicit TableCase(std::string what = std::string()) : what_(std::move(what)) { testio::Reset(); }
  ~TableCase() {
    EXPECT_TRUE(testio::Clean()) << what_ << ": " << testio::Leftovers();
    EXPECT_EQ(testio::GetStats().doubleCloses, 0u) << what_;
    EXPECT_EQ(testio::GetStats().badHandleUses, 0u) << what_;
  }
  TableCase(const TableCase&) = delete;
  TableCase& operator=(const TableCase&) = delete;

 private:
  std::string what_;
};

#endif  // ORBIVANE_TESTS_SUPPORT_TABLE_CASE_H_

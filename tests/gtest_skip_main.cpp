// gtest's main, except that a run with a skipped case and no failure exits 77,
// which ctest counts as skipped: a skip inside a program is not a pass.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return result;
}

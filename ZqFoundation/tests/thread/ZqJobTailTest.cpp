#include <zqf/thread/ZqJobTail.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A tail lasts as long as its scope, an inner one leaves the outer in force, and another thread
// is outside both.
TEST(ZqJobTailTest, MarksItsScopeOnItsOwnThreadAndNests) {
  EXPECT_FALSE(ZqJobTail::Active());
  {
    const ZqJobTail tail;
    EXPECT_TRUE(ZqJobTail::Active());
    {
      const ZqJobTail inner;
      EXPECT_TRUE(ZqJobTail::Active());
    }
    EXPECT_TRUE(ZqJobTail::Active());
    bool elsewhere = true;
    std::thread([&] { elsewhere = ZqJobTail::Active(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  EXPECT_FALSE(ZqJobTail::Active());
}

}  // namespace

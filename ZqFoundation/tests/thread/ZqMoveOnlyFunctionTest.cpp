/*
 * Checks that zqf::move_only_function can own a move-only callable, pass move-only arguments
 * through, throw when empty and destroy what it holds exactly once. Lifetimes are read from the
 * use count of a shared_ptr captured by the callable, so a leaked or doubled copy shows up as a
 * wrong number.
 */
#include <zqf/thread/ZqMoveOnlyFunction.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace {

TEST(ZqMoveOnlyFunctionTest, HoldsMoveOnlyStateAndMovesIt) {
  auto owned = std::make_unique<std::string>("payload");
  zqf::move_only_function<std::string()> function = [owned = std::move(owned)] { return *owned; };
  ASSERT_TRUE(function);
  zqf::move_only_function<std::string()> moved = std::move(function);
  EXPECT_FALSE(function);  // NOLINT(bugprone-use-after-move): a moved-from function is empty
  EXPECT_EQ(moved(), "payload");
}

TEST(ZqMoveOnlyFunctionTest, PassesArgumentsAndResults) {
  zqf::move_only_function<int(int, std::unique_ptr<int>)> add = [](int a, std::unique_ptr<int> b) { return a + *b; };
  EXPECT_EQ(add(2, std::make_unique<int>(40)), 42);
}

TEST(ZqMoveOnlyFunctionTest, EmptyFunctionThrowsWhenCalled) {
  zqf::move_only_function<void()> empty;
  EXPECT_FALSE(empty);
  EXPECT_THROW(empty(), std::bad_function_call);
  zqf::move_only_function<void()> null = nullptr;
  EXPECT_THROW(null(), std::bad_function_call);
}

TEST(ZqMoveOnlyFunctionTest, DestroysItsCallableOnce) {
  auto counter = std::make_shared<int>(0);
  {
    zqf::move_only_function<void()> function = [counter] { ++*counter; };
    zqf::move_only_function<void()> moved = std::move(function);
    moved();
    // One reference is the local and one the capture; a source that kept its callable after the
    // move would make it 3.
    EXPECT_EQ(counter.use_count(), 2);
  }
  EXPECT_EQ(counter.use_count(), 1);
  EXPECT_EQ(*counter, 1);
}

// Small callables live inside the function, large ones on the heap: both move and destroy once.
TEST(ZqMoveOnlyFunctionTest, MovesSmallAndLargeCallablesAlike) {
  auto counter = std::make_shared<int>(0);
  std::array<char, 200> large{};
  large[199] = 'z';
  zqf::move_only_function<char()> small = [counter] { return 's'; };
  zqf::move_only_function<char()> big = [counter, large] { return large[199]; };
  EXPECT_EQ(counter.use_count(), 3);
  // The swap moves a callable of each size into an object that held the other size.
  std::swap(small, big);
  zqf::move_only_function<char()> moved;
  moved = std::move(big);
  EXPECT_EQ(small(), 'z');
  EXPECT_EQ(moved(), 's');
  moved = nullptr;
  // Assigning nullptr destroys the 's' callable at once, leaving the local and the large callable
  // now in small.
  EXPECT_EQ(counter.use_count(), 2);
  // Assigning an empty function must still destroy the target's old callable, so the count falls
  // to 1.
  small = std::move(moved);
  EXPECT_FALSE(small);
  EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace

#pragma once

// A large message that holds a budget's job until released, for the tests of what waits behind it.
#include <modules/api/LargeMessageBudget.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <future>

namespace apitest {

class HeldLargeMessage {
 public:
  // Returns once the message runs (after `started`, on the budget's job).
  HeldLargeMessage(Api::LargeMessageBudget& budget, std::size_t bytes, std::function<void()> started = {}) {
    EXPECT_TRUE(budget.Run(bytes, [this, started = std::move(started)] {
      if (started) started();
      mStarted.set_value();
      mRelease.get_future().wait();
    }));
    mStarted.get_future().wait();
  }
  ~HeldLargeMessage() { Release(); }
  HeldLargeMessage(const HeldLargeMessage&) = delete;
  HeldLargeMessage& operator=(const HeldLargeMessage&) = delete;

  // Ends the message; the messages behind it then run on the budget's job.
  void Release() {
    if (!mReleased) mRelease.set_value();
    mReleased = true;
  }

 private:
  std::promise<void> mStarted;
  std::promise<void> mRelease;
  bool mReleased = false;
};

}  // namespace apitest

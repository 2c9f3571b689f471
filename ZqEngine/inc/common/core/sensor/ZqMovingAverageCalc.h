#pragma once

#include <zqf/debug/ZqPrecondition.h>

#include <cstdint>
#include <vector>

// The mean of the last `period` values added (fewer until that many came). T adds, subtracts
// and divides by a double count; T() is its zero. The ring is allocated once.
template <typename T>
class ZqMovingAverageCalc {
 public:
  explicit ZqMovingAverageCalc(uint64_t period) : mValues(period) {
    ZQ_PRECONDITION("ZqMovingAverageCalc", __FILE__, period >= 1);
  }

  void Add(const T& value) {
    const bool full = mFilled == mValues.size();
    if (full) {
      mSum = mSum - mValues[mNext];
    }
    mValues[mNext] = value;
    mSum = mSum + value;
    if (!full) {
      ++mFilled;
    }
    mNext = (mNext + 1) % mValues.size();
  }
  // The sum over the filled slots divided by their number; T() before the first value.
  T Average() const { return mFilled == 0 ? T() : mSum / static_cast<double>(mFilled); }
  uint64_t GetFilled() const { return mFilled; }

 private:
  std::vector<T> mValues;
  uint64_t mNext = 0;
  T mSum{};
  uint64_t mFilled = 0;
};

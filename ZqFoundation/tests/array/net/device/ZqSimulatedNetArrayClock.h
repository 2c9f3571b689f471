#pragma once

// A host clock and a drifting array sample clock behind the registers of a simulated
// generation-2 array, for the regulation tests, with no real waiting.
//
// The host side is simulated time in nanoseconds that both the wall clock (ZqTimestamp::Now,
// microsecond resolution) and the monotonic clock read while the model lives; a pause on the
// monotonic clock advances it. The test moves it on with Advance.
//
// The array clock runs at the host rate times 1 + (drift + trim) x 1e-6, with the trim in ppm
// (low-frequency weight - 16384) / 16384 x the full scale: the weight register trims the sample
// clock around its centre value. The high-frequency weight is only recorded. A write of
// "ResetTime" (8 bytes, big-endian nanoseconds since 1970) sets the array clock to that value at
// the moment the write arrives, one transit after the host sent it; Sample gives what an audio
// block stamped by the array one transit ago tells the host now.
//
// The hooks hold the model's state, not the model, so the array may outlive it.

#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "support/ZqScopedWallClock.h"

#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class ZqSimulatedNetArrayClock {
 public:
  // Register addresses in the register file of the simulated array (those of the register map).
  struct Registers {
    size_t resetTime = 0;            // 8 bytes
    size_t highFrequencyWeight = 0;  // 2 bytes, big-endian
    size_t lowFrequencyWeight = 0;   // 2 bytes, big-endian
  };
  struct Settings {
    double driftPpm = 0.0;
    double lowFrequencyFullScalePpm = 1000.0;
    int64_t transitNanoseconds = 500000;  // one way
  };
  // 2023-11-14T22:13:20Z, on a whole microsecond.
  static constexpr int64_t kStartNanoseconds = 1700000000000000000;
  static constexpr int kCentreWeight = 16384;

  ZqSimulatedNetArrayClock(ZqSimulatedNetArrayGen2& array, Registers registers, Settings settings)
      : mState(std::make_shared<State>(registers, settings)),
        mWallClock([state = mState] {
          const int64_t now = state->HostNanoseconds();
          return ZqWallClock::Reading{now / 1000000000, (now % 1000000000) / 1000};
        }),
        mMonotonicClock([state = mState] { return state->HostNanoseconds() - kStartNanoseconds + 1000000000; },
                        [state = mState](std::chrono::nanoseconds pause) { state->Advance(pause.count()); }) {
    array.AddRegisterWriteHook([state = mState](std::vector<uint8_t>& registers, size_t byteAddr, size_t numBytes) {
      state->Written(registers, byteAddr, numBytes);
    });
  }
  ZqSimulatedNetArrayClock(const ZqSimulatedNetArrayClock&) = delete;
  ZqSimulatedNetArrayClock& operator=(const ZqSimulatedNetArrayClock&) = delete;

  void Advance(int64_t nanoseconds) { mState->Advance(nanoseconds); }
  int64_t HostNanoseconds() const { return mState->HostNanoseconds(); }
  // The host clock minus the array clock, now.
  int64_t HostAheadNanoseconds() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->host - mState->array;
  }
  // The array clock jumps to `aheadNanoseconds` from the host's.
  void SetArrayAhead(int64_t aheadNanoseconds) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->array = mState->host + aheadNanoseconds;
    mState->fraction = 0.0;
  }
  // (host receive time now, array time one transit ago): the time callback of an audio block.
  std::pair<ZqTimestamp, ZqTimestamp> Sample() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    const int64_t transit = mState->settings.transitNanoseconds;
    const auto stamped = static_cast<int64_t>(std::llround(static_cast<double>(transit) * mState->RateLocked()));
    return {ZqTimestamp(mState->host), ZqTimestamp(mState->array - stamped)};
  }
  // The round trip of a status request.
  ZqTimeInterval RoundTrip() const { return ZqTimeInterval(2 * mState->settings.transitNanoseconds); }
  // The array clock's rate offset from the host's, in ppm.
  double RateOffsetPpm() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return (mState->RateLocked() - 1.0) * 1e6;
  }

  std::vector<int64_t> ResetTimeWrites() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->resetTimeWrites;
  }
  std::vector<int> LowFrequencyWeightWrites() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->lowWrites;
  }
  std::vector<int> HighFrequencyWeightWrites() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->highWrites;
  }

 private:
  struct State {
    State(Registers registers, Settings settings) : registers(registers), settings(settings) {}

    int64_t HostNanoseconds() {
      std::lock_guard<std::mutex> lock(mutex);
      return host;
    }
    void Advance(int64_t nanoseconds) {
      std::lock_guard<std::mutex> lock(mutex);
      host += nanoseconds;
      fraction += static_cast<double>(nanoseconds) * RateLocked();
      const double whole = std::floor(fraction);
      array += static_cast<int64_t>(whole);
      fraction -= whole;
    }
    double RateLocked() const {
      const double trimPpm =
          static_cast<double>(lowWeight - kCentreWeight) / kCentreWeight * settings.lowFrequencyFullScalePpm;
      return 1.0 + (settings.driftPpm + trimPpm) * 1e-6;
    }
    static uint64_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
      uint64_t value = 0;
      for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
      return value;
    }
    static bool Covers(size_t byteAddr, size_t numBytes, size_t at, size_t width) {
      return byteAddr <= at && at + width <= byteAddr + numBytes;
    }
    void Written(const std::vector<uint8_t>& file, size_t byteAddr, size_t numBytes) {
      std::lock_guard<std::mutex> lock(mutex);
      if (Covers(byteAddr, numBytes, registers.resetTime, 8)) {
        const auto value = static_cast<int64_t>(BigEndian(file, registers.resetTime, 8));
        resetTimeWrites.push_back(value);
        // The array is at `value` when the write arrives, one transit from now.
        array =
            value - static_cast<int64_t>(std::llround(static_cast<double>(settings.transitNanoseconds) * RateLocked()));
        fraction = 0.0;
      }
      if (Covers(byteAddr, numBytes, registers.highFrequencyWeight, 2)) {
        highWrites.push_back(static_cast<int>(BigEndian(file, registers.highFrequencyWeight, 2)));
      }
      if (Covers(byteAddr, numBytes, registers.lowFrequencyWeight, 2)) {
        lowWeight = static_cast<int>(BigEndian(file, registers.lowFrequencyWeight, 2));
        lowWrites.push_back(lowWeight);
      }
    }

    const Registers registers;
    const Settings settings;
    std::mutex mutex;
    int64_t host = kStartNanoseconds;
    int64_t array = kStartNanoseconds;
    double fraction = 0.0;
    int lowWeight = kCentreWeight;
    std::vector<int64_t> resetTimeWrites;
    std::vector<int> lowWrites;
    std::vector<int> highWrites;
  };

  std::shared_ptr<State> mState;
  ZqScopedWallClock mWallClock;
  ZqScopedMonotonicClockOverride mMonotonicClock;
};

#pragma once

// A host and an array clock for the regulation tests, with no real waiting.
//
// The host side is simulated time in nanoseconds that both the wall clock (ZqTimestamp::Now,
// microsecond resolution) and the monotonic clock read while the model lives; a pause on the
// monotonic clock advances it, and so does every exchange with the device clock.
//
// The device clock runs at the host rate times (1 + drift + trim / 32767 x full scale), where
// trim is the last value written as time kind 8 (signed 16-bit, big-endian). The full scale is
// the rate change of the largest trim: the device trims its sample clock's divider, so the
// default of +-1 % (about 0.3 ppm per trim step) lets the regulator's gains settle within
// seconds. Time kind 2 (8 bytes, big-endian nanoseconds) sets the clock, kind 4 reads it, kind 6
// (the second trim value) is only recorded. Each direction of an exchange takes
// `halfRoundTripNanoseconds` of host time; a read's sample is taken on arrival of the request.
//
// The handlers are installed on the simulated array's runtime data and removed when the model
// goes; make the model before the array object, so that the regulator starts on its time.

#include <zqf/time/ZqMonotonicClock.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqScopedWallClock.h"

class ZqSimulatedUsbArrayClock {
 public:
  struct Settings {
    double driftPpm = 0.0;
    double trimFullScalePpm = 10000.0;
    int64_t halfRoundTripNanoseconds = 50000;
  };
  static constexpr uint16_t kNewTime = 2;
  static constexpr uint16_t kSystemTime = 4;
  static constexpr uint16_t kSecondTrim = 6;
  static constexpr uint16_t kTrim = 8;
  // 2023-11-14T22:13:20Z, on a whole microsecond.
  static constexpr int64_t kStartNanoseconds = 1700000000000000000;

  ZqSimulatedUsbArrayClock(ZqSimulatedArrayController& array, Settings settings)
      : mArray(array),
        mSettings(settings),
        mWallClock([this] {
          const int64_t now = HostNanoseconds();
          return ZqWallClock::Reading{now / 1000000000, (now % 1000000000) / 1000};
        }),
        mMonotonicClock([this] { return HostNanoseconds() - kStartNanoseconds + 1000000000; },
                        [this](std::chrono::nanoseconds pause) { Advance(pause.count()); }) {
    auto& runtime = mArray.runtime;
    runtime.OnRead(kSystemTime, [this](uint32_t, uint16_t length) { return Read(length); });
    runtime.OnWrite(kNewTime, [this](uint32_t, const std::vector<uint8_t>& payload) { WriteClock(payload); });
    runtime.OnWrite(kTrim, [this](uint32_t, const std::vector<uint8_t>& payload) { WriteTrim(payload); });
    runtime.OnWrite(kSecondTrim, [this](uint32_t, const std::vector<uint8_t>& payload) { WriteSecondTrim(payload); });
  }
  ~ZqSimulatedUsbArrayClock() {
    auto& runtime = mArray.runtime;
    std::lock_guard<std::mutex> lock(runtime.mutex);
    runtime.readHandlers.erase(kSystemTime);
    for (const uint16_t id : {kNewTime, kTrim, kSecondTrim}) runtime.writeHandlers.erase(id);
  }
  ZqSimulatedUsbArrayClock(const ZqSimulatedUsbArrayClock&) = delete;
  ZqSimulatedUsbArrayClock& operator=(const ZqSimulatedUsbArrayClock&) = delete;

  // Host time passes.
  void Advance(int64_t nanoseconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    AdvanceLocked(nanoseconds);
  }
  int64_t HostNanoseconds() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHost;
  }
  // The device clock minus the host clock, now.
  int64_t DeviceAheadNanoseconds() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDevice - mHost;
  }
  // The device clock jumps to `aheadNanoseconds` from the host's.
  void SetDeviceAhead(int64_t aheadNanoseconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDevice = mHost + aheadNanoseconds;
    mFraction = 0.0;
  }
  // A device that takes no clock writes (they are still recorded).
  void SetIgnoresClockWrites(bool ignores) {
    std::lock_guard<std::mutex> lock(mMutex);
    mIgnoresClockWrites = ignores;
  }
  // The reply of the next read takes this much longer on its way back.
  void DelayNextReply(int64_t nanoseconds) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNextReplyDelay = nanoseconds;
  }

  std::vector<int64_t> ClockWrites() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClockWrites;
  }
  std::vector<int16_t> TrimWrites() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTrimWrites;
  }
  std::vector<uint16_t> SecondTrimWrites() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSecondTrimWrites;
  }
  int Reads() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReads;
  }
  // Blocks until the device clock was read `count` times.
  void WaitForReads(int count) const {
    std::unique_lock<std::mutex> lock(mMutex);
    mRead.wait(lock, [&] { return mReads >= count; });
  }

 private:
  void AdvanceLocked(int64_t nanoseconds) {
    mHost += nanoseconds;
    const double rate = 1.0 + (mSettings.driftPpm + mTrim / 32767.0 * mSettings.trimFullScalePpm) * 1e-6;
    mFraction += static_cast<double>(nanoseconds) * rate;
    const double whole = std::floor(mFraction);
    mDevice += static_cast<int64_t>(whole);
    mFraction -= whole;
  }
  static int64_t BigEndian(const std::vector<uint8_t>& bytes) {
    uint64_t value = 0;
    for (const uint8_t byte : bytes) value = (value << 8) | byte;
    return static_cast<int64_t>(value);
  }
  std::vector<uint8_t> Read(uint16_t length) {
    std::vector<uint8_t> reply(length, 0);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      AdvanceLocked(mSettings.halfRoundTripNanoseconds);
      const auto sample = static_cast<uint64_t>(mDevice);
      AdvanceLocked(mSettings.halfRoundTripNanoseconds + mNextReplyDelay);
      mNextReplyDelay = 0;
      for (uint16_t i = 0; i < length && i < 8; ++i) reply[i] = static_cast<uint8_t>(sample >> (8 * (7 - i)));
      ++mReads;
    }
    mRead.notify_all();
    return reply;
  }
  void WriteClock(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mMutex);
    AdvanceLocked(mSettings.halfRoundTripNanoseconds);
    const int64_t value = BigEndian(payload);
    mClockWrites.push_back(value);
    if (!mIgnoresClockWrites) {
      mDevice = value;
      mFraction = 0.0;
    }
  }
  void WriteTrim(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mMutex);
    AdvanceLocked(mSettings.halfRoundTripNanoseconds);
    mTrim = static_cast<int16_t>(static_cast<uint16_t>(BigEndian(payload)));
    mTrimWrites.push_back(mTrim);
  }
  void WriteSecondTrim(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mMutex);
    AdvanceLocked(mSettings.halfRoundTripNanoseconds);
    mSecondTrimWrites.push_back(static_cast<uint16_t>(BigEndian(payload)));
  }

  ZqSimulatedArrayController& mArray;
  const Settings mSettings;
  mutable std::mutex mMutex;
  mutable std::condition_variable mRead;
  int64_t mHost = kStartNanoseconds;
  int64_t mDevice = kStartNanoseconds;
  double mFraction = 0.0;
  int16_t mTrim = 0;
  bool mIgnoresClockWrites = false;
  int64_t mNextReplyDelay = 0;
  std::vector<int64_t> mClockWrites;
  std::vector<int16_t> mTrimWrites;
  std::vector<uint16_t> mSecondTrimWrites;
  int mReads = 0;
  ZqScopedWallClock mWallClock;
  ZqScopedMonotonicClockOverride mMonotonicClock;
};

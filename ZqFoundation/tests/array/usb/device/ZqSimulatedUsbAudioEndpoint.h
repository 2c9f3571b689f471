#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqWaitCondition.h>

#include "array/usb/driver/ZqSimulatedArrayController.h"
#include "support/ZqScopedWallClock.h"
#include "zqf/array/usb/device/ZqUsbStreamClock.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

// The streaming side of a simulated USB array: a clock that stands still until the test moves
// it, an endpoint that serves a byte stream as the array's device would, and the audio packet
// stream of a generation-1 array from a deterministic signal. The USB streams of the array
// (audio, sensors) read through these the way they read a real device.

// A stream clock for tests: time stands still until Advance. A timed wait ends when it is woken
// (as a real one) or, timed out, when Advance moves the clock past its deadline (all waits that
// Advance expires time out, whatever wakes them afterwards); it looks at its state once a
// millisecond, and what it returns never depends on that. Put it in force with
// ZqScopedUsbStreamClock before the streams are made. Its wall clock (ZqTimestamp::Now) moves
// with it. Move it only while the threads that use it wait (AwaitIdleWaiters).
class ZqSimulatedUsbStreamClock : public ZqUsbStreamClock {
 public:
  explicit ZqSimulatedUsbStreamClock(int64_t wallSeconds = 1700000000)
      : mWallMicroseconds(wallSeconds * 1000000), mWall(wallSeconds) {}

  TimePoint SteadyNow() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return TimePoint(mNow);
  }

  bool Wait(ZqWaitCondition& condition, std::unique_lock<std::mutex>& lock, long long microseconds) override {
    if (microseconds < 0) {
      return true;
    }
    auto waiter = std::make_shared<Waiter>();
    {
      std::lock_guard<std::mutex> guard(mMutex);
      waiter->deadline = mNow + std::chrono::microseconds(microseconds);
      mWaiters.insert(waiter);
    }
    mChanged.notify_all();
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
    bool timedOut = false;
    for (;;) {
      // The lock is held between the looks, so no wake-up falls between two of them; one that
      // came as a look ran out is still pending.
      const bool woken = !condition.Wait(kLookMicroseconds, lock) || condition.ShouldWakeUp();
      std::lock_guard<std::mutex> guard(mMutex);
      // Expired by Advance: whatever woke it came after its time ran out.
      if (waiter->expired || std::chrono::steady_clock::now() > giveUp) {
        timedOut = true;
        break;
      }
      if (woken) {
        break;
      }
      waiter->idleSince = ++mGeneration;
      mChanged.notify_all();
    }
    {
      std::lock_guard<std::mutex> guard(mMutex);
      mWaiters.erase(waiter);
    }
    mChanged.notify_all();
    return timedOut;
  }

  // Moves the steady and the wall clock on; waits whose deadline it passes time out.
  void Advance(std::chrono::microseconds step) {
    std::lock_guard<std::mutex> lock(mMutex);
    mNow += step;
    MoveWall(step.count());
    for (const auto& waiter : mWaiters) {
      if (mNow >= waiter->deadline) waiter->expired = true;
    }
  }
  // Moves only the wall clock on.
  void AdvanceWall(std::chrono::microseconds step) {
    std::lock_guard<std::mutex> lock(mMutex);
    MoveWall(step.count());
  }

  // Waits until `count` threads wait on this clock and were all waiting, none of them woken, at
  // one moment after this call began: the test's own actions before the call have had all their
  // effects. False when that did not come within the guard time.
  bool AwaitIdleWaiters(size_t count, std::chrono::seconds guard = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mMutex);
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
      const uint64_t first = mGeneration;
      std::vector<std::shared_ptr<Waiter>> seen;
      if (!mChanged.wait_until(lock, deadline, [&] {
            seen.clear();
            for (const auto& waiter : mWaiters) {
              if (waiter->idleSince > first) seen.push_back(waiter);
            }
            return seen.size() >= count;
          })) {
        return false;
      }
      // Once more after all of them were seen: a wait that was woken meanwhile looks no more.
      const uint64_t second = mGeneration;
      bool left = false;
      if (!mChanged.wait_until(lock, deadline, [&] {
            left = std::any_of(seen.begin(), seen.end(), [&](const auto& waiter) { return !mWaiters.count(waiter); });
            return left || std::all_of(seen.begin(), seen.end(),
                                       [&](const auto& waiter) { return waiter->idleSince > second; });
          })) {
        return false;
      }
      if (!left) {
        return true;
      }
    }
  }

 private:
  struct Waiter {
    std::chrono::steady_clock::duration deadline{};
    uint64_t idleSince = 0;
    bool expired = false;
  };
  static constexpr long long kLookMicroseconds = 1000;
  static constexpr std::chrono::seconds kHangGuard{120};

  void MoveWall(int64_t microseconds) {
    mWallMicroseconds += microseconds;
    mWall.Set(mWallMicroseconds / 1000000, mWallMicroseconds % 1000000);
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::chrono::steady_clock::duration mNow{std::chrono::hours(1)};
  uint64_t mGeneration = 0;
  std::set<std::shared_ptr<Waiter>> mWaiters;
  int64_t mWallMicroseconds;
  ZqScopedWallClock mWall;
};

// One streaming endpoint of a simulated array controller: serves the bytes appended to it in
// order. Over bulk, a read takes what is pending (at most its length) once at least
// `minimumRead` bytes (or the read's length) are; finding fewer it waits on the stream clock for
// up to the streams' transfer time-out (250 ms) and then times out, as a device without data
// does. Over isochronous transfers the test pushes the pending bytes with DeliverIso, on its
// own thread, as the USB event thread would. Close before tearing a bulk stream down, so that
// its poll thread does not wait for data that will not come.
class ZqSimulatedUsbStreamEndpoint {
 public:
  static constexpr long long kTransferTimeoutMicroseconds = 250000;

  ZqSimulatedUsbStreamEndpoint(std::shared_ptr<ZqSimulatedArrayController> controller, uint8_t address,
                               std::shared_ptr<ZqUsbStreamClock> clock)
      : mController(std::move(controller)), mAddress(address), mClock(std::move(clock)) {
    mController->OnBulk(mAddress,
                        [this](uint8_t, unsigned char* data, int32_t length) { return ServeBulkRead(data, length); });
  }
  virtual ~ZqSimulatedUsbStreamEndpoint() { mController->OnBulk(mAddress, nullptr); }
  ZqSimulatedUsbStreamEndpoint(const ZqSimulatedUsbStreamEndpoint&) = delete;
  ZqSimulatedUsbStreamEndpoint& operator=(const ZqSimulatedUsbStreamEndpoint&) = delete;

  uint8_t Address() const { return mAddress; }
  const std::shared_ptr<ZqSimulatedArrayController>& Controller() const { return mController; }

  void AppendBytes(const void* data, size_t size) {
    {
      std::lock_guard<std::mutex> lock(mData.GetMutex());
      const auto* bytes = static_cast<const uint8_t*>(data);
      mPending.insert(mPending.end(), bytes, bytes + size);
    }
    mData.Broadcast();
  }
  void AppendBytes(const std::vector<uint8_t>& bytes) { AppendBytes(bytes.data(), bytes.size()); }
  size_t PendingBytes() {
    std::lock_guard<std::mutex> lock(mData.GetMutex());
    return mPending.size();
  }
  // Bulk reads wait until this many bytes are pending (or the read's length): a reader never
  // gets a piece smaller than the packets it assembles.
  void SetMinimumRead(size_t bytes) {
    std::lock_guard<std::mutex> lock(mData.GetMutex());
    mMinimumRead = std::max<size_t>(bytes, 1);
  }
  // The `count` bulk reads after the next `skip` ones move at most `bytes` each.
  void ShortenReads(int32_t bytes, int count = 1, int skip = 0) {
    std::lock_guard<std::mutex> lock(mData.GetMutex());
    mShortReads.push_back({bytes, count, skip});
  }
  // The bulk read after the next `skip` ones stalls the endpoint until its halt is cleared.
  void Stall(int skip = 0) { mController->InjectFault({ZqSimulatedUsbDevice::FaultKind::Stall, mAddress, 0, skip}); }
  // The device leaves the bus: over bulk with the read after the next `skip` ones
  // (LIBUSB_ERROR_NO_DEVICE), over isochronous transfers at once (nothing is delivered any more).
  void Unplug(bool isochronous, int skip = 0) {
    if (isochronous) {
      mController->Unplug();
    } else {
      mController->InjectFault({ZqSimulatedUsbDevice::FaultKind::Removed, mAddress, 0, skip});
    }
  }
  // From now on bulk reads that find nothing time out at once.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mData.GetMutex());
      mClosed = true;
    }
    mData.Broadcast();
  }
  int BulkReads() {
    std::lock_guard<std::mutex> lock(mData.GetMutex());
    return mBulkReads;
  }

  // Completes one isochronous transfer with the next `size` pending bytes (fewer when fewer are
  // pending); returns the number of callbacks that ran.
  int DeliverIso(size_t size) {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> lock(mData.GetMutex());
      size = std::min(size, mPending.size());
      bytes.assign(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(size));
      mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(size));
    }
    return mController->DeliverIso(mAddress, ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()));
  }
  // Delivers every pending byte in transfers of `transferSize`, the last one taking the rest
  // when less than `minimumTransfer` would remain after it.
  void DeliverPendingIso(size_t transferSize, size_t minimumTransfer = 1) {
    for (size_t pending = PendingBytes(); pending > 0; pending = PendingBytes()) {
      DeliverIso(pending - std::min(pending, transferSize) < minimumTransfer ? pending : transferSize);
    }
  }

 private:
  struct ShortReads {
    int32_t bytes;
    int count;
    int skip;
  };

  int ServeBulkRead(unsigned char* data, int32_t length) {
    std::unique_lock<std::mutex> lock(mData.GetMutex());
    ++mBulkReads;
    const auto wanted = [&] { return std::min<size_t>(mMinimumRead, static_cast<size_t>(length)); };
    // A wake-up that finds too few bytes (a broadcast for bytes an earlier read took) waits on
    // until the read's deadline, as a device's transfer does.
    const auto deadline = mClock->SteadyNow() + std::chrono::microseconds(kTransferTimeoutMicroseconds);
    while (mPending.size() < wanted() && !mClosed) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - mClock->SteadyNow());
      if (left.count() <= 0 || mClock->Wait(mData, lock, left.count())) break;
    }
    if (mPending.size() < wanted() || mPending.empty()) {
      return LIBUSB_ERROR_TIMEOUT;
    }
    size_t count = std::min(mPending.size(), static_cast<size_t>(length));
    for (auto it = mShortReads.begin(); it != mShortReads.end(); ++it) {
      if (it->skip > 0) {
        --it->skip;
        continue;
      }
      count = std::min(count, static_cast<size_t>(it->bytes));
      if (--it->count == 0) mShortReads.erase(it);
      break;
    }
    std::copy(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(count), data);
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(count);
  }

  std::shared_ptr<ZqSimulatedArrayController> mController;
  uint8_t mAddress;
  std::shared_ptr<ZqUsbStreamClock> mClock;
  ZqWaitCondition mData;  // its mutex guards the members below
  std::deque<uint8_t> mPending;
  size_t mMinimumRead = 1;
  std::deque<ShortReads> mShortReads;
  bool mClosed = false;
  int mBulkReads = 0;
};

// The audio packet stream of a simulated generation-1 array (P = 8N + 42 bytes: sync word,
// header checksum as zlib computes it, int64 timestamp, four sample sets, zero tail) for a
// deterministic signal, with a sample clock that may drift against the timestamps, timestamp
// steps and faults in chosen packets. Format and signal are those of usb_audio_reference.py.
class ZqSimulatedUsbAudioPackets {
 public:
  struct Signal {
    uint32_t seed = 1;
    int64_t channels = 64;
    double sampleRateHz = 48000;
    int64_t firstSampleSet = 0;
    // The timestamp of sample set 0; by default T * 65536 * 1245000 (a multiple of every block
    // length in use).
    int64_t startTimestampNs = -1;
    // Positive: the array samples faster than its timestamps say (the stream drops sets).
    int64_t driftPpm = 0;
  };
  enum class Fault { BadChecksum, CutTail, NonZeroTail };

  explicit ZqSimulatedUsbAudioPackets(Signal signal)
      : mSignal(signal),
        mSamplePeriodNs(ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(signal.sampleRateHz)
                            .GetNanoSeconds()) {
    if (mSignal.startTimestampNs < 0) mSignal.startTimestampNs = mSamplePeriodNs * 65536 * 1245000;
    mAccumulator = mSignal.firstSampleSet * mSamplePeriodNs * 1000000;
  }

  static uint32_t Mix(uint32_t x) {
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return x;
  }
  static int16_t Sample(uint32_t seed, int64_t set, int64_t channel) {
    const uint32_t base = seed * 0x9E3779B1u + static_cast<uint32_t>(set) * 0x85EBCA77u;
    return static_cast<int16_t>(Mix(base + static_cast<uint32_t>(channel) * 0xC2B2AE3Du) & 0xFFFF);
  }

  const Signal& GetSignal() const { return mSignal; }
  int64_t SamplePeriodNs() const { return mSamplePeriodNs; }
  int64_t PacketSize() const { return 8 * mSignal.channels + 42; }
  // The time of sample set `set` while the clock neither drifts nor steps.
  int64_t NominalTimestamp(int64_t set) const { return mSignal.startTimestampNs + set * mSamplePeriodNs; }
  int64_t NextPacket() const { return mNextPacket; }

  // From the next packet on.
  void SetDriftPpm(int64_t ppm) { mSignal.driftPpm = ppm; }
  // The timestamps from packet `packet` on lie `nanoseconds` later (negative: earlier).
  void StepTimestamps(int64_t packet, int64_t nanoseconds) { mSteps[packet] += nanoseconds; }
  void InjectFault(int64_t packet, Fault fault) { mFaults[packet].push_back(fault); }

  // The next `count` packets.
  std::vector<uint8_t> Make(int64_t count) {
    std::vector<uint8_t> bytes;
    for (int64_t i = 0; i < count; ++i) AppendPacket(bytes);
    return bytes;
  }

  // The signal's sample-set indices that a block holds, set by set (-1: a set of no packet made
  // so far).
  std::vector<int64_t> SetIndicesOf(const ZqDataBlock& block) const {
    const auto* bytes = static_cast<const uint8_t*>(block.Data());
    const size_t setBytes = 2 * static_cast<size_t>(mSignal.channels);
    std::vector<int64_t> indices;
    for (size_t at = 0; at + setBytes <= block.Size(); at += setBytes) {
      const auto found = mSetsByContent.find(KeyOf(bytes + at));
      indices.push_back(found == mSetsByContent.end() ? -1 : found->second);
    }
    return indices;
  }

 private:
  static void Put(std::vector<uint8_t>& bytes, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  // The first four channels tell the sets apart.
  uint64_t KeyOf(const uint8_t* set) const {
    uint64_t key = 0;
    std::memcpy(&key, set, static_cast<size_t>(std::min<int64_t>(8, 2 * mSignal.channels)));
    return key;
  }

  void AppendPacket(std::vector<uint8_t>& bytes) {
    const int64_t packet = mNextPacket++;
    const int64_t first = mSignal.firstSampleSet + 4 * packet;
    if (auto step = mSteps.find(packet); step != mSteps.end()) mStep += step->second;
    const int64_t timestamp = mSignal.startTimestampNs + mAccumulator / 1000000 + mStep;
    mAccumulator += 4 * mSamplePeriodNs * (1000000 - mSignal.driftPpm);
    const auto found = mFaults.find(packet);
    const auto has = [&](Fault fault) {
      return found != mFaults.end() && std::count(found->second.begin(), found->second.end(), fault) > 0;
    };

    const size_t start = bytes.size();
    for (uint8_t b : {0x71, 0x53, 0xFF, 0xFF}) bytes.push_back(b);
    Put(bytes, static_cast<uint32_t>(packet), 4);
    Put(bytes, static_cast<uint32_t>(first), 4);
    Put(bytes, static_cast<uint16_t>(mSignal.channels), 2);
    Put(bytes, 0x5A5A, 2);
    uint32_t crc = ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(bytes.data() + start, 16, 0);
    if (has(Fault::BadChecksum)) crc ^= 0x00010000;
    Put(bytes, crc, 4);
    Put(bytes, 0, 4);
    Put(bytes, static_cast<uint64_t>(timestamp), 8);
    Put(bytes, 0, 2);
    Put(bytes, static_cast<uint16_t>(packet), 2);
    for (int64_t set = first; set < first + 4; ++set) {
      const size_t at = bytes.size();
      for (int64_t channel = 0; channel < mSignal.channels; ++channel) {
        Put(bytes, static_cast<uint16_t>(Sample(mSignal.seed, set, channel)), 2);
      }
      mSetsByContent.emplace(KeyOf(bytes.data() + at), set);
    }
    Put(bytes, has(Fault::NonZeroTail) ? 1 : 0, 2);
    Put(bytes, ~static_cast<uint32_t>(packet), 4);
    if (has(Fault::CutTail)) bytes.resize(bytes.size() - 6);
  }

  Signal mSignal;
  int64_t mSamplePeriodNs;
  int64_t mAccumulator = 0;
  int64_t mStep = 0;
  int64_t mNextPacket = 0;
  std::map<int64_t, int64_t> mSteps;
  std::map<int64_t, std::vector<Fault>> mFaults;
  std::unordered_map<uint64_t, int64_t> mSetsByContent;
};

// The audio endpoint of a simulated generation-1 array: its packet stream served as bulk reads
// or isochronous transfers.
class ZqSimulatedUsbAudioEndpoint : public ZqSimulatedUsbStreamEndpoint {
 public:
  ZqSimulatedUsbAudioEndpoint(std::shared_ptr<ZqSimulatedArrayController> controller, uint8_t address,
                              std::shared_ptr<ZqUsbStreamClock> clock, ZqSimulatedUsbAudioPackets::Signal signal)
      : ZqSimulatedUsbStreamEndpoint(std::move(controller), address, std::move(clock)), mPackets(signal) {}

  ZqSimulatedUsbAudioPackets& Packets() { return mPackets; }
  // Makes the next `count` packets and appends them.
  void AppendPackets(int64_t count) { AppendBytes(mPackets.Make(count)); }

 private:
  ZqSimulatedUsbAudioPackets mPackets;
};

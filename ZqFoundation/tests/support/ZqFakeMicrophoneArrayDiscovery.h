/*
 * Simulates array discovery for tests: the driver creates a fake source, keeps shared ownership of
 * it and hands the caller a thin wrapper that passes each call on to that same source. A test
 * fetches the source through the driver and calls Add or Remove, which update the list of arrays
 * under a mutex and then notify the connected functions on the calling thread. Start and Stop only
 * switch the running state and count calls, apart from the optional start error and removal
 * announcements. The driver's settings are copied into a source when it is created, so a start
 * error has to be set before that.
 */
#pragma once

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscoverySource.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/signal/ZqSignal.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A discovery whose arrays come and go when a test calls Add and Remove, on the calling thread
// (a test's own thread stands for a driver's discovery thread). Stop announces the arrays as
// removed when announceRemovedOnStop is set, as USB discoveries do.
class ZqFakeMicrophoneArrayDiscoverySource : public ZqMicrophoneArrayDiscoverySource {
 public:
  // A startError makes Start throw std::runtime_error with it.
  explicit ZqFakeMicrophoneArrayDiscoverySource(bool announceRemovedOnStop = false,
                                                std::optional<std::string> startError = std::nullopt)
      : mAnnounceRemovedOnStop(announceRemovedOnStop), mStartError(std::move(startError)) {}

  void Start() override {
    // Throws before any state changes, so a failed start is not counted and Running() stays as it
    // was.
    if (mStartError) {
      throw std::runtime_error(*mStartError);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mRunning = true;
    ++mStarts;
  }

  void Stop() override {
    std::vector<std::shared_ptr<ZqMicrophoneArray>> arrays;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mRunning = false;
      ++mStops;
      // Takes the list and leaves it empty, so a second Stop is counted but announces nothing
      // again.
      arrays = std::exchange(mArrays, {});
    }
    // Runs after the lock is released: mMutex is not recursive, so a connected function that calls
    // Running() or Add() would otherwise deadlock. Without the flag the arrays are dropped
    // silently.
    if (mAnnounceRemovedOnStop) {
      for (const auto& array : arrays) {
        mRemoved(array);
      }
    }
  }

  std::vector<ZqScopedConnection> ConnectToArraysChanged(ArrayFunction added, ArrayFunction removed) override {
    // The added connection comes first, the removed one second. Arrays already in the list are not
    // replayed to a new listener.
    return {ZqScopedConnection::Create(mAdded.connect(std::move(added))),
            ZqScopedConnection::Create(mRemoved.connect(std::move(removed)))};
  }

  void Add(const std::shared_ptr<ZqMicrophoneArray>& array) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mArrays.push_back(array);
    }
    // Announced whether or not the source is running, so a test can also produce arrivals before
    // Start or after Stop.
    mAdded(array);
  }

  void Remove(const std::shared_ptr<ZqMicrophoneArray>& array) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Compares pointers, not identifiers, and drops every duplicate: an array added twice
      // disappears with one Remove and one announcement.
      mArrays.erase(std::remove(mArrays.begin(), mArrays.end(), array), mArrays.end());
    }
    // Sent even when the array was not in the list.
    mRemoved(array);
  }

  bool Running() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRunning;
  }
  int Starts() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStarts;
  }
  int Stops() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStops;
  }

 private:
  const bool mAnnounceRemovedOnStop;
  const std::optional<std::string> mStartError;
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<ZqMicrophoneArray>> mArrays;
  bool mRunning = false;
  int mStarts = 0;
  int mStops = 0;
  ZqSignal<void(std::shared_ptr<ZqMicrophoneArray>)> mAdded;
  ZqSignal<void(std::shared_ptr<ZqMicrophoneArray>)> mRemoved;
};

// A driver family with fixed supported types whose discoveries are fake ones; the test reaches
// the latest discovery created through LastDiscovery.
class ZqFakeMicrophoneArrayDriver : public ZqMicrophoneArrayDriver {
 public:
  explicit ZqFakeMicrophoneArrayDriver(
      std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> supported = {},
      bool announceRemovedOnStop = false)
      : mSupported(std::move(supported)), mAnnounceRemovedOnStop(announceRemovedOnStop) {}

  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays() const override {
    return mSupported;
  }

  std::unique_ptr<ZqMicrophoneArrayDiscoverySource> CreateDiscovery(bool timingEnabled) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    auto source = std::make_shared<ZqFakeMicrophoneArrayDiscoverySource>(mAnnounceRemovedOnStop, mStartError);
    // Replaces the previous source; earlier ones live on only while their wrapper or a test still
    // holds them.
    mLast = source;
    mLastTimingEnabled = timingEnabled;
    return std::make_unique<Forwarding>(std::move(source));
  }

  // Null until the first CreateDiscovery. The source stays readable after its wrapper is
  // destroyed, for instance to check Stops().
  std::shared_ptr<ZqFakeMicrophoneArrayDiscoverySource> LastDiscovery() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLast;
  }
  // Discoveries created from now on fail to start with this text (none: they start).
  void SetStartError(std::optional<std::string> error) {
    std::lock_guard<std::mutex> lock(mMutex);
    mStartError = std::move(error);
  }
  // Empty until the first CreateDiscovery, which tells "never created" from "created with false".
  std::optional<bool> LastTimingEnabled() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastTimingEnabled;
  }

 private:
  // Lets the test keep the discovery that the process-wide discovery owns.
  class Forwarding : public ZqMicrophoneArrayDiscoverySource {
   public:
    explicit Forwarding(std::shared_ptr<ZqFakeMicrophoneArrayDiscoverySource> source) : mSource(std::move(source)) {}
    void Start() override { mSource->Start(); }
    void Stop() override { mSource->Stop(); }
    std::vector<ZqScopedConnection> ConnectToArraysChanged(ArrayFunction added, ArrayFunction removed) override {
      return mSource->ConnectToArraysChanged(std::move(added), std::move(removed));
    }

   private:
    std::shared_ptr<ZqFakeMicrophoneArrayDiscoverySource> mSource;
  };

  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> mSupported;
  const bool mAnnounceRemovedOnStop;
  // Mutable, like the two members below, because CreateDiscovery is const yet records what it
  // created.
  mutable std::mutex mMutex;
  mutable std::shared_ptr<ZqFakeMicrophoneArrayDiscoverySource> mLast;
  mutable std::optional<bool> mLastTimingEnabled;
  std::optional<std::string> mStartError;
};

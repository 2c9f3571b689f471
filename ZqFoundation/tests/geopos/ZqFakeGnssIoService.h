#pragma once

// A scripted stand-in for the connection of a GNSS device, and a device over a service that
// never delivers anything, for tests that only need a device to exist.

#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/geopos/ZqGnssIoService.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Each run of the service plays the next entry of `runs`: it hands its blocks to the armed
// callback, then either ends the reads with its error or, with `waitForStop`, waits until
// StopIoService. A run without armed reads, or after a stop, returns at once. Commands fail
// with the errors queued for them. Counts every call. Shared state: the test keeps a pointer.
class ZqFakeGnssIoService : public ZqGnssIoService {
 public:
  struct Run {
    std::vector<std::vector<uint8_t>> blocks;
    boost::system::error_code error;
    bool waitForStop = false;
  };

  std::deque<Run> runs;
  std::deque<boost::system::error_code> enableErrors;
  std::deque<boost::system::error_code> disableErrors;
  std::deque<boost::system::error_code> connectErrors;

  int connects = 0;
  int enables = 0;
  int disables = 0;
  int triggers = 0;
  int runsStarted = 0;

  void Connect() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++connects;
    ThrowQueued(connectErrors, "connect");
    mError = {};
    mStopped = false;
  }
  void EnableJsonStream() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++enables;
    ThrowQueued(enableErrors, "send");
  }
  void TriggerUpdates(BlockCallback callback) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++triggers;
    mCallback = std::move(callback);
  }
  void DisableJsonStream() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++disables;
    ThrowQueued(disableErrors, "send");
  }
  std::size_t RunIoService() override {
    std::unique_lock<std::mutex> lock(mMutex);
    ++runsStarted;
    if (mStopped || !mCallback || runs.empty()) {
      return 0;
    }
    Run run = runs.front();
    runs.pop_front();
    BlockCallback callback = mCallback;
    lock.unlock();
    for (const auto& bytes : run.blocks) callback(ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()));
    lock.lock();
    if (run.waitForStop) {
      mWaiting = true;
      mWaitingChanged.notify_all();
      mStopChanged.wait(lock, [this] { return mStopped; });
      mWaiting = false;
      return run.blocks.size();
    }
    mError = run.error;
    mCallback = nullptr;  // the reads have ended
    return run.blocks.size();
  }
  void StopIoService() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
    mStopChanged.notify_all();
  }
  boost::system::error_code GetCodeOnError() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mError;
  }
  std::string StreamFormat() const override { return "GNSS_1_0"; }

  // Waits until a run waits for its stop.
  void WaitUntilWaitingForStop() {
    std::unique_lock<std::mutex> lock(mMutex);
    mWaitingChanged.wait(lock, [this] { return mWaiting; });
  }

 private:
  static void ThrowQueued(std::deque<boost::system::error_code>& errors, const char* what) {
    if (errors.empty()) return;
    const boost::system::error_code error = errors.front();
    errors.pop_front();
    if (error) throw boost::system::system_error(error, what);
  }

  mutable std::mutex mMutex;
  std::condition_variable mStopChanged;
  std::condition_variable mWaitingChanged;
  BlockCallback mCallback;
  boost::system::error_code mError;
  bool mStopped = false;
  bool mWaiting = false;
};

// A device whose service delivers nothing: streaming on it returns at once.
inline std::unique_ptr<ZqGnssDevice> ZqMakeIdleGnssDevice() {
  return std::make_unique<ZqGnssDevice>(std::make_unique<ZqFakeGnssIoService>(), false);
}

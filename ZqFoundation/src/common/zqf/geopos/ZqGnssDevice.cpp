/*
 * Runs a blocking GNSS stream on top of an I/O service and reconnects when the peer drops the
 * connection. InitStreamUpdates comes first, then StreamUpdates occupies its thread until an error
 * or a cancel. CancelStream belongs on another thread, because it waits for StreamUpdates to
 * finish. The mutex guards the running and cancelled flags that the two threads share.
 */
#include <zqf/geopos/ZqGnssDevice.h>

#include <zqf/log/ZqLog.h>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <stdexcept>
#include <utility>

namespace {

// The errors after which a new connection is worth trying: the peer went away under us.
bool IsResetOrBrokenPipe(const boost::system::error_code& code) {
  return code == boost::system::errc::connection_reset || code == boost::system::errc::broken_pipe;
}

}  // namespace

ZqGnssDevice::ZqGnssDevice(std::unique_ptr<ZqGnssIoService> service, bool flag)
    : mService(std::move(service)), mFlag(flag) {
  if (!mService) throw std::invalid_argument("ZqGnssDevice needs an I/O service");
}

ZqGnssDevice::~ZqGnssDevice() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRunning) {
    ZqPrintError("ZqGnssDevice::~ZqGnssDevice() streaming still running. Call CancelStream().");
  }
}

void ZqGnssDevice::DoRetryIfConnectionError(const std::function<void()>& function) {
  // One retry at most: a failure of Connect or of the second call goes to the caller.
  try {
    function();
  } catch (const boost::system::system_error& error) {
    ZqPrintError("Boost system error on socket.send(): %s (code: %d)", error.what(), error.code().value());
    if (!IsResetOrBrokenPipe(error.code())) throw;
    mService->Connect();
    function();
  }
}

void ZqGnssDevice::InitStreamUpdates(BlockCallback callback) {
  mCallback = std::move(callback);
  DoRetryIfConnectionError([this] { mService->EnableJsonStream(); });
  mService->TriggerUpdates(mCallback);
}

std::string ZqGnssDevice::StreamUpdates() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRunning) throw std::runtime_error("ZqGnssDevice::StreamUpdates(...) Already mRunning");
    mRunning = true;
  }
  // Clears the flag on a return and on an exception alike; otherwise CancelStream would wait
  // forever.
  struct Finish {
    ZqGnssDevice& device;
    ~Finish() {
      std::lock_guard<std::mutex> lock(device.mMutex);
      device.mRunning = false;
      device.mCondition.notify_one();
    }
  } finish{*this};
  return RecursiveStreamUpdates();
}

std::string ZqGnssDevice::RecursiveStreamUpdates() {
  // A loop where the streaming is started again after each reconnect.
  for (;;) {
    mService->RunIoService();
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mCancelled) {
      const boost::system::error_code code = mService->GetCodeOnError();
      if (!IsResetOrBrokenPipe(code)) {
        return "Connection error: " + code.message();
      }
      // Unlocked while reconnecting, so CancelStream can set its flag meanwhile. The flag is then
      // read again, since Connect may restart a loop that was just stopped.
      lock.unlock();
      mService->Connect();
      InitStreamUpdates(mCallback);
      lock.lock();
      if (!mCancelled) continue;
    }
    DoRetryIfConnectionError([this] { mService->DisableJsonStream(); });
    return "";
  }
}

void ZqGnssDevice::CancelStream() {
  std::unique_lock<std::mutex> lock(mMutex);
  mCancelled = true;
  mService->StopIoService();
  // The wait releases the mutex, which the streaming thread needs in order to see the flag and
  // finish.
  mCondition.wait(lock, [this] { return !mRunning; });
}

std::string ZqGnssDevice::StreamFormat() const { return mService->StreamFormat(); }

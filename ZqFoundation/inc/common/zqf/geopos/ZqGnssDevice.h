#pragma once

#include <zqf/geopos/ZqGnssIoService.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// A GNSS receiver, as the platform makes it (ZqPlatform::CreateGnssDevice): drives one I/O
// service. StreamUpdates occupies its calling thread, where every block callback runs, until
// CancelStream is called from another thread or the connection fails; a connection reset or a
// broken pipe is answered by a reconnect, as often as it happens. Cancelling is final.
// Must not be destroyed while streaming (the destructor only logs that case).
class ZqGnssDevice {
 public:
  using BlockCallback = ZqGnssIoService::BlockCallback;

  // Takes ownership of `service`; `flag` is stored and not read.
  ZqGnssDevice(std::unique_ptr<ZqGnssIoService> service, bool flag);
  virtual ~ZqGnssDevice();
  ZqGnssDevice(const ZqGnssDevice&) = delete;
  ZqGnssDevice& operator=(const ZqGnssDevice&) = delete;

  // Runs `function`; when it throws a boost::system::system_error of a connection reset or a
  // broken pipe, logs it, reconnects and runs it once more (a second error propagates). Other
  // errors pass unchanged.
  void DoRetryIfConnectionError(const std::function<void()>& function);
  // Keeps `callback` for reconnects, enables the message stream (with one retry as above) and
  // arms the reads.
  void InitStreamUpdates(BlockCallback callback);
  // Streams on the calling thread until cancelled (returns an empty text) or until a read error
  // other than a reset or broken pipe (returns "Connection error: " and its message). Throws
  // std::runtime_error "ZqGnssDevice::StreamUpdates(...) Already mRunning" while another thread
  // streams; errors of a reconnect, and exceptions of the service, propagate.
  std::string StreamUpdates();
  // The body of StreamUpdates.
  std::string RecursiveStreamUpdates();
  // Ends the streaming and waits until StreamUpdates has returned. Never call it from the
  // streaming thread (from inside a block callback): the wait would not end.
  void CancelStream();
  std::string StreamFormat() const;

 private:
  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  bool mCancelled = false;
  bool mRunning = false;
  std::unique_ptr<ZqGnssIoService> mService;
  BlockCallback mCallback;
  bool mFlag;
};

#pragma once

#include <zqf/network/dnssd/ZqNetService.h>

#include <atomic>
#include <memory>

class ZqThread;

// Announces one DNS-SD service, with its TXT bytes unchanged, for as long as the publisher
// lives; on the backend in force when it is made (see ZqNetServiceBrowserBackend). The
// announcement runs on the publisher's own thread "ZqNetServicePublisher thread" (a job of the
// Internal pool); its outcome is logged, not reported.
class ZqNetServicePublisher {
 public:
  static std::shared_ptr<ZqNetServicePublisher> Publish(const ZqNetService& service);

  explicit ZqNetServicePublisher(const ZqNetService& service);
  // Withdraws the service and waits for the thread (up to about half a second).
  ~ZqNetServicePublisher();
  ZqNetServicePublisher(const ZqNetServicePublisher&) = delete;
  ZqNetServicePublisher& operator=(const ZqNetServicePublisher&) = delete;

 private:
  std::atomic<bool> mStopRequested{false};
  std::unique_ptr<ZqThread> mThread;
};

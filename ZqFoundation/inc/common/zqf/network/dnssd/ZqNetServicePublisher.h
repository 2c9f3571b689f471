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

  // Whether a browsed record is one that a publisher of this process announces: the same
  // name, type and domain (a final "." aside; an empty domain is "local."), the name being the
  // one the service was announced under (until the daemon has answered, the name asked for).
  // From the publisher's construction until its service is withdrawn, or refused (a name
  // another service holds). Any thread.
  static bool IsPublishedHere(const ZqNetService& service);

 private:
  std::atomic<bool> mStopRequested{false};
  std::unique_ptr<ZqThread> mThread;
};

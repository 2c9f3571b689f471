#pragma once

#include <zqf/network/dnssd/ZqNetService.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class ZqThread;

// Where browsers' services come from and where publishers announce theirs: Avahi's DNS-SD
// compatibility library by default, a stand-in while a ZqScopedNetServiceBrowserBackend lives
// (tests announce services with it).
class ZqNetServiceBrowserBackend {
 public:
  using ServiceFunction = std::function<void(ZqNetService)>;

  virtual ~ZqNetServiceBrowserBackend() = default;

  // Browses for `serviceType` (with "," and the subtype when there is one) in `domain` on the
  // calling thread until `stopRequested` returns true (asked at least every 200 ms): calls
  // `found` with each service that appears, resolved (within 10 s), and `lost` with each that
  // goes, both on the calling thread. Returns early when browsing fails, after logging why.
  virtual void Browse(const std::string& serviceType, const std::string& domain, const ServiceFunction& found,
                      const ServiceFunction& lost, const std::function<bool()>& stopRequested) = 0;
  // Announces `service` (its type with "," and the subtype when there is one, its TXT bytes as
  // they are) on the calling thread until `stopRequested` returns true (asked at least every
  // 500 ms), then withdraws it. Calls `registered`, on the calling thread, with the name the
  // service is announced under once it is (another one where the daemon renames a service whose
  // name is taken; Avahi refuses it instead). Returns early when the announcement fails (a name
  // taken, for one), after logging why.
  virtual void Publish(const ZqNetService& service, const std::function<void(const std::string&)>& registered,
                       const std::function<bool()>& stopRequested) = 0;

  // The backend in force: Avahi's, or the stand-in of the innermost live scope.
  static std::shared_ptr<ZqNetServiceBrowserBackend> Current();
};

// Replaces the backend of browsers started and publishers made while it lives.
class ZqScopedNetServiceBrowserBackend {
 public:
  explicit ZqScopedNetServiceBrowserBackend(std::shared_ptr<ZqNetServiceBrowserBackend> backend);
  ~ZqScopedNetServiceBrowserBackend();
  ZqScopedNetServiceBrowserBackend(const ZqScopedNetServiceBrowserBackend&) = delete;
  ZqScopedNetServiceBrowserBackend& operator=(const ZqScopedNetServiceBrowserBackend&) = delete;

 private:
  std::shared_ptr<ZqNetServiceBrowserBackend> mPrevious;
};

// A DNS-SD browser for one service type in one domain. Its search runs on its own thread
// "ZqNetServiceBrowser thread" (a job of the Internal pool), where the found and lost functions
// are called.
//
// Threads: start and stop from one controlling thread, never from the found or lost functions.
class ZqNetServiceBrowser {
 public:
  using ServiceFunction = ZqNetServiceBrowserBackend::ServiceFunction;

  // Browses for `type`, with "," and `subtype` appended when it is not empty, in `domain`.
  ZqNetServiceBrowser(std::string type, std::string subtype, std::string domain);
  // Stops a running search.
  ~ZqNetServiceBrowser();
  ZqNetServiceBrowser(const ZqNetServiceBrowser&) = delete;
  ZqNetServiceBrowser& operator=(const ZqNetServiceBrowser&) = delete;

  // Starts the search on the backend in force. A second start throws ZqException
  // "ZqNetServiceBrowser::StartSearching Cannot run multiple searches at the same time".
  void StartSearching(ServiceFunction found, ServiceFunction lost);
  // Ends the search and waits for its thread. Throws ZqException
  // "ZqNetServiceBrowser::StopSearching Cannot stop non running search" when none runs.
  void StopSearching();

 private:
  const std::string mServiceType;
  const std::string mDomain;
  std::atomic<bool> mStopRequested{false};
  std::unique_ptr<ZqThread> mThread;
};

/*
 * Discovers and announces DNS-SD services through a replaceable backend, by default one built on
 * Avahi's compatibility library. A browser object runs one search at a time on its own thread,
 * which stays in the backend's Browse until a stop flag is set. Browse polls the library's
 * sockets; a service that appears is first resolved to host, port and TXT record and then
 * reported, while one that disappears is reported at once. Publish runs a similar loop for a
 * single registration on its caller's thread.
 */
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dns_sd.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Longest single wait while browsing: the stop request is looked at between waits, so it is
// noticed after at most about 200 ms when nothing arrives.
constexpr int kPollMs = 200;
constexpr int kPublishPollMs = 500;
// Counted for each service from its own browse reply, not from the start of the search.
constexpr auto kResolveTimeout = std::chrono::seconds(10);

// Runs a call of the compatibility library, which makes its socket pair and the pipe of its poll
// without O_CLOEXEC and hands out neither, then closes every descriptor of the process on exec:
// no program this process starts is to hold one (other threads open and close descriptors
// meanwhile, so the library's cannot be told from their numbers).
template <typename Call>
DNSServiceErrorType ClosingDescriptorsOnExec(Call call) {
  const DNSServiceErrorType error = call();
  // If the listing cannot be opened, the descriptors keep their flags and the call's result still
  // counts.
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return error;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, the three standard streams, which child programs
    // are meant to inherit, and the descriptor of this listing, which is closed below.
    if (end == entry->d_name || *end != '\0' || number <= STDERR_FILENO || number == ::dirfd(folder)) continue;
    const int descriptor = static_cast<int>(number);
    // Another thread may have closed the descriptor since it was listed; fcntl then returns -1 and
    // the entry is passed over.
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(folder);
  return error;
}

// Browsing through Avahi's DNS-SD compatibility library: one browse reference, and beside it one
// resolve reference for each service that appeared, waited for together on the same thread,
// each until it resolves, fails or reaches its own deadline. A service slow to resolve holds
// back no other report.
class AvahiBackend : public ZqNetServiceBrowserBackend {
 public:
  void Browse(const std::string& serviceType, const std::string& domain, const ServiceFunction& found,
              const ServiceFunction& lost, const std::function<bool()>& stopRequested) override {
    // Lives on this stack frame and holds references to the caller's functions. The library keeps
    // its address, so it must outlast the browse reference, which is released at the end of this
    // method.
    Context context{found, lost, {}};
    DNSServiceRef browse = nullptr;
    // The compatibility library prints a warning to stderr on first use unless told not to.
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    const DNSServiceErrorType error = ClosingDescriptorsOnExec([&] {
      return DNSServiceBrowse(&browse, 0, kDNSServiceInterfaceIndexAny, serviceType.c_str(), domain.c_str(),
                              &AvahiBackend::BrowseReply, &context);
    });
    if (error == kDNSServiceErr_Unknown) {
      // No avahi-daemon: say so once, not once per service type.
      static std::once_flag told;
      std::call_once(told, [] {
        ZqPrintWarning(
            "ZqNetServiceBrowser: no DNS-SD service runs on this machine (avahi-daemon), so no network "
            "service is discovered");
      });
      return;
    }
    if (error != kDNSServiceErr_NoError) {
      ZqPrintError("ZqNetServiceBrowser: browsing for %s in %s failed: DNS-SD error %d", serviceType.c_str(),
                   domain.c_str(), static_cast<int>(error));
      return;
    }
    while (!stopRequested()) {
      if (!WaitAndProcessAll(browse, context)) break;
    }
    // Services still being resolved at this point are dropped without a report.
    for (Resolution& resolution : context.resolutions) DNSServiceRefDeallocate(resolution.reference);
    DNSServiceRefDeallocate(browse);
  }

  void Publish(const ZqNetService& service, const std::function<void(const std::string&)>& registered,
               const std::function<bool()>& stopRequested) override {
    // A subtype follows the type after a comma: "_http._tcp" with "_printer" becomes
    // "_http._tcp,_printer".
    const std::string type = service.subtype.empty() ? service.type : service.type + "," + service.subtype;
    const auto* txt = service.txtRecord ? static_cast<const unsigned char*>(service.txtRecord->Data()) : nullptr;
    const size_t txtLength = service.txtRecord ? service.txtRecord->Size() : 0;
    // Port and length are passed on as 16-bit values; without this check port 70000 would be
    // announced as 4464.
    if (txtLength > 0xffff || service.port < 0 || service.port > 0xffff) {
      ZqPrintError("ZqNetServicePublisher: cannot announce %s: port %d or TXT record of %zu bytes out of range",
                   service.name.c_str(), service.port, txtLength);
      return;
    }
    ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
    // The library holds a pointer to this until the registration is released below.
    Registration state{registered};
    DNSServiceRef registration = nullptr;
    const DNSServiceErrorType error = ClosingDescriptorsOnExec([&] {
      // A null domain leaves the choice to the daemon, and the null host stands for this machine.
      // The port goes out in network byte order.
      return DNSServiceRegister(&registration, 0, kDNSServiceInterfaceIndexAny, service.name.c_str(), type.c_str(),
                                service.domain.empty() ? nullptr : service.domain.c_str(), nullptr,
                                htons(static_cast<uint16_t>(service.port)), static_cast<uint16_t>(txtLength), txt,
                                &AvahiBackend::RegisterReply, &state);
    });
    if (error == kDNSServiceErr_Unknown) {
      static std::once_flag told;
      std::call_once(told, [] {
        ZqPrintWarning(
            "ZqNetServicePublisher: no DNS-SD service runs on this machine (avahi-daemon), so no service is "
            "announced");
      });
      return;
    }
    if (error != kDNSServiceErr_NoError) {
      LogRefusal(service.name.c_str(), type.c_str(), error);
      return;
    }
    // A refused registration (the name taken: the daemon does not choose another) ends it.
    while (!stopRequested() && !state.failed) {
      // RegisterReply runs inside this call, so a refusal it records in state is seen at the next
      // loop check.
      if (!WaitAndProcess(registration, kPublishPollMs)) break;
    }
    DNSServiceRefDeallocate(registration);
  }

 private:
  // Carries results from RegisterReply back to Publish. Both run on the publishing thread, so the
  // flag needs no lock.
  struct Registration {
    const std::function<void(const std::string&)>& registered;
    bool failed = false;
  };
  // One service being resolved; its address is the resolve reference's context, so it stays in
  // place in its list.
  struct Resolution {
    ZqNetService service;
    DNSServiceRef reference = nullptr;
    std::chrono::steady_clock::time_point deadline;
    // ResolveReply only sets these two flags; WaitAndProcessAll acts on them afterwards, because a
    // reference must not be released from within its own callback.
    bool done = false;
    bool failed = false;
  };
  struct Context {
    const ServiceFunction& found;
    const ServiceFunction& lost;
    std::list<Resolution> resolutions;
  };

  // Serves both a refusal returned by the register call itself and one that arrives later in a
  // reply.
  static void LogRefusal(const char* name, const char* type, DNSServiceErrorType error) {
    ZqPrintError("ZqNetServicePublisher: announcing %s as %s failed: DNS-SD error %d%s", name, type,
                 static_cast<int>(error),
                 error == kDNSServiceErr_NameConflict ? " (another service holds the name)" : "");
  }

  // Waits up to one poll period, or to the nearest resolution's deadline, for the browse and the
  // resolutions, processes what came, reports what resolved and drops what failed or timed out.
  // False when the browse reference failed.
  static bool WaitAndProcessAll(DNSServiceRef browse, Context& context) {
    const auto now = std::chrono::steady_clock::now();
    auto wait = std::chrono::milliseconds(kPollMs);
    // Entry 0 is the browse socket and entry i + 1 the i-th resolution in list order; the loop
    // below relies on this order.
    std::vector<pollfd> fds{{DNSServiceRefSockFD(browse), POLLIN, 0}};
    for (const Resolution& resolution : context.resolutions) {
      fds.push_back({DNSServiceRefSockFD(resolution.reference), POLLIN, 0});
      // Rounded up, so that 50.4 ms left means a wait of 51 ms; rounding down would wake just
      // before the deadline and pass again without effect. A deadline already past counts as zero
      // and poll returns at once.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                std::max(resolution.deadline - now, std::chrono::steady_clock::duration::zero())));
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    // Any event counts, including an error or hang-up, so that processing the result brings the
    // failure to light. After a timeout or a failed poll nothing is processed, but the deadlines
    // below are still checked.
    if (ready > 0 && fds[0].revents != 0) {
      const DNSServiceErrorType error = DNSServiceProcessResult(browse);
      if (error != kDNSServiceErr_NoError) {
        ZqPrintError("ZqNetServiceBrowser: DNS-SD error %d", static_cast<int>(error));
        return false;
      }
    }
    // Resolutions that the browse reply just added have no entry in fds; they wait for the next
    // pass.
    size_t index = 1;
    // Read again because the wait and the browse reply took time since the first reading.
    const auto after = std::chrono::steady_clock::now();
    for (auto it = context.resolutions.begin(); it != context.resolutions.end();) {
      Resolution& resolution = *it;
      if (ready > 0 && index < fds.size() && fds[index].revents != 0 && !resolution.done && !resolution.failed) {
        if (DNSServiceProcessResult(resolution.reference) != kDNSServiceErr_NoError) resolution.failed = true;
      }
      // Advances even when the entry is erased below, since fds keeps its slots: if the second of
      // three resolutions goes, the third is still matched with fds[3].
      ++index;
      // Tested before the deadline, so an answer that arrives in the last moment is still
      // reported.
      if (resolution.done) {
        // Moved out first, so that the entry and its reference are gone by the time the callback
        // runs.
        ZqNetService service = std::move(resolution.service);
        DNSServiceRefDeallocate(resolution.reference);
        it = context.resolutions.erase(it);
        context.found(std::move(service));
        continue;
      }
      if (resolution.failed || after >= resolution.deadline) {
        ZqPrintWarning("ZqNetServiceBrowser: resolving %s %s", resolution.service.name.c_str(),
                       resolution.failed ? "failed" : "timed out");
        DNSServiceRefDeallocate(resolution.reference);
        it = context.resolutions.erase(it);
        continue;
      }
      ++it;
    }
    return true;
  }

  // False when the reference failed.
  static bool WaitAndProcess(DNSServiceRef reference, int milliseconds) {
    pollfd fd{DNSServiceRefSockFD(reference), POLLIN, 0};
    const int ready = ::poll(&fd, 1, milliseconds);
    // A timeout or an interrupted poll is not a failure; the caller checks its stop condition and
    // waits again.
    if (ready <= 0) return true;
    const DNSServiceErrorType error = DNSServiceProcessResult(reference);
    if (error != kDNSServiceErr_NoError) {
      ZqPrintError("ZqNetServiceBrowser: DNS-SD error %d", static_cast<int>(error));
      return false;
    }
    return true;
  }

  // Runs on the browsing thread, from within DNSServiceProcessResult on the browse reference. It
  // may append to the list of resolutions but erases none of the earlier ones, which keeps the
  // matching with fds intact.
  static void BrowseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
                          const char* serviceName, const char* regtype, const char* replyDomain, void* contextPointer) {
    auto& context = *static_cast<Context*>(contextPointer);
    if (errorCode != kDNSServiceErr_NoError) return;
    ZqNetService service;
    service.name = serviceName ? serviceName : "";
    const std::string type = regtype ? regtype : "";
    // Reverses the joining of type and subtype: "_http._tcp,_printer" gives "_http._tcp" and
    // "_printer". Without a comma the whole text is the type.
    const auto comma = type.find(',');
    service.type = type.substr(0, comma);
    if (comma != std::string::npos) service.subtype = type.substr(comma + 1);
    service.domain = replyDomain ? replyDomain : "";
    // Stands in until ResolveReply supplies the host. A lost service is reported with it, as no
    // resolving takes place for a removal.
    service.hostName = service.name;
    if ((flags & kDNSServiceFlagsAdd) == 0) {
      context.lost(std::move(service));
      return;
    }
    // Added to the list before resolving starts, because the library is given the entry's address
    // and the entry must not move afterwards.
    Resolution& resolution = context.resolutions.emplace_back();
    resolution.service = std::move(service);
    resolution.deadline = std::chrono::steady_clock::now() + kResolveTimeout;
    if (ClosingDescriptorsOnExec([&] {
          return DNSServiceResolve(&resolution.reference, 0, interfaceIndex, serviceName, regtype, replyDomain,
                                   &AvahiBackend::ResolveReply, &resolution);
        }) != kDNSServiceErr_NoError) {
      ZqPrintWarning("ZqNetServiceBrowser: cannot resolve %s", resolution.service.name.c_str());
      // The last entry is the one added above, and the failed call left it no reference to
      // release.
      context.resolutions.pop_back();
    }
  }

  static void RegisterReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char* name,
                            const char* regtype, const char*, void* statePointer) {
    auto& state = *static_cast<Registration*>(statePointer);
    if (errorCode != kDNSServiceErr_NoError) {
      LogRefusal(name ? name : "", regtype ? regtype : "", errorCode);
      state.failed = true;
      return;
    }
    // Passes on the name reported by the daemon rather than the one asked for.
    if (name != nullptr) state.registered(name);
  }

  static void ResolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode, const char*,
                           const char* hostTarget, uint16_t port, uint16_t txtLength, const unsigned char* txtRecord,
                           void* resolutionPointer) {
    auto& resolution = *static_cast<Resolution*>(resolutionPointer);
    // The first good answer wins; later replies for the same service must not overwrite it.
    if (resolution.done) return;
    if (errorCode != kDNSServiceErr_NoError) {
      resolution.failed = true;
      return;
    }
    // Without a host in the reply, the service name set by BrowseReply remains.
    if (hostTarget && *hostTarget) resolution.service.hostName = hostTarget;
    resolution.service.port = ntohs(port);
    // A TXT record of one empty entry is the empty record.
    if (txtLength > 1 || (txtLength == 1 && txtRecord[0] != 0)) {
      // Copied because the library lends its buffer just for the duration of the callback.
      auto block = std::make_shared<ZqHeapDataBlock>(txtLength, std::nullopt);
      std::memcpy(block->Data(), txtRecord, txtLength);
      resolution.service.txtRecord = std::move(block);
    }
    resolution.done = true;
  }
};

// Guards gBackend, which is empty unless a scoped override is in force.
std::mutex gBackendMutex;
std::shared_ptr<ZqNetServiceBrowserBackend> gBackend;

}  // namespace

// Returns the override if there is one, else a single Avahi backend created on first use and
// shared by later callers. The returned pointer keeps an override alive for a running search even
// after its scope has ended.
std::shared_ptr<ZqNetServiceBrowserBackend> ZqNetServiceBrowserBackend::Current() {
  std::lock_guard<std::mutex> lock(gBackendMutex);
  if (gBackend) return gBackend;
  static const auto avahi = std::make_shared<AvahiBackend>();
  return avahi;
}

ZqScopedNetServiceBrowserBackend::ZqScopedNetServiceBrowserBackend(
    std::shared_ptr<ZqNetServiceBrowserBackend> backend) {
  std::lock_guard<std::mutex> lock(gBackendMutex);
  // The former backend is kept, so scopes can nest. They must end in reverse order, or the wrong
  // backend is put back.
  mPrevious = std::exchange(gBackend, std::move(backend));
}

ZqScopedNetServiceBrowserBackend::~ZqScopedNetServiceBrowserBackend() {
  std::lock_guard<std::mutex> lock(gBackendMutex);
  gBackend = std::move(mPrevious);
}

ZqNetServiceBrowser::ZqNetServiceBrowser(std::string type, std::string subtype, std::string domain)
    : mServiceType(subtype.empty() ? std::move(type) : type + "," + subtype), mDomain(std::move(domain)) {}

ZqNetServiceBrowser::~ZqNetServiceBrowser() {
  // The thread uses this object's members, so it must be joined before they go. The check is
  // needed because StopSearching throws when there is no search.
  if (mThread) StopSearching();
}

// Both functions are called on the search thread, not on the caller's. A search that ended by
// itself, for instance because no daemon runs, still counts as running until StopSearching is
// called.
void ZqNetServiceBrowser::StartSearching(ServiceFunction found, ServiceFunction lost) {
  if (mThread) {
    throw ZqException(ZqErrorKind::AlreadyExists,
                      "ZqNetServiceBrowser::StartSearching Cannot run multiple searches at the same time");
  }
  // A previous stop left the flag set; it has to be cleared before the thread starts, or the new
  // search would end at once.
  mStopRequested.store(false);
  // Chosen here and not on the thread, so the search uses the backend in force when it was
  // started.
  auto backend = ZqNetServiceBrowserBackend::Current();
  mThread = std::make_unique<ZqThread>(
      [this, backend, found = std::move(found), lost = std::move(lost)] {
        try {
          backend->Browse(mServiceType, mDomain, found, lost, [this] { return mStopRequested.load(); });
        } catch (const std::exception& error) {
          ZqPrintError("ZqNetServiceBrowser: browsing for %s ended: %s", mServiceType.c_str(), error.what());
        }
      },
      "ZqNetServiceBrowser thread", ZqThreadPoolType::Internal);
  mThread->Start();
}

void ZqNetServiceBrowser::StopSearching() {
  if (!mThread) {
    throw ZqException(ZqErrorKind::NotFound, "ZqNetServiceBrowser::StopSearching Cannot stop non running search");
  }
  // Must come before the join, which would otherwise wait for a search that was never told to end.
  mStopRequested.store(true);
  mThread->Join();
  // An empty mThread is what marks the browser as idle and permits the next StartSearching.
  mThread.reset();
}

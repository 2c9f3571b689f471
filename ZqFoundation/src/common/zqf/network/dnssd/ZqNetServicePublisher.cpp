/*
 * Announces a network service for as long as a publisher object lives and records what this
 * process announces, so that callers can tell their own services from others. The constructor adds
 * an entry to a list shared by all publishers, then starts a thread that stays in the backend's
 * Publish. That call may report another name for the service, which replaces the one in the entry.
 * The entry goes when the announcement ends, at the latest in the destructor.
 */
#include <zqf/network/dnssd/ZqNetServicePublisher.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the publishers of this process announce, for IsPublishedHere.
struct Announced {
  // Serves only as the key of the entry and is not followed.
  const ZqNetServicePublisher* publisher;
  std::string name;
  std::string type;
  std::string domain;
};

std::mutex gAnnouncedMutex;
std::vector<Announced> gAnnounced;

// Browsers report the type and domain with a final "."; records are made without it.
std::string Canonical(std::string text) {
  // Takes off one dot at most: "_http._tcp." becomes "_http._tcp".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string CanonicalDomain(const std::string& domain) { return domain.empty() ? "local" : Canonical(domain); }

// Does nothing when the entry is gone already, so the thread and the destructor can both call it.
void Forget(const ZqNetServicePublisher* publisher) {
  std::lock_guard<std::mutex> lock(gAnnouncedMutex);
  gAnnounced.erase(std::remove_if(gAnnounced.begin(), gAnnounced.end(),
                                  [publisher](const Announced& announced) { return announced.publisher == publisher; }),
                   gAnnounced.end());
}

}  // namespace

std::shared_ptr<ZqNetServicePublisher> ZqNetServicePublisher::Publish(const ZqNetService& service) {
  return std::make_shared<ZqNetServicePublisher>(service);
}

ZqNetServicePublisher::ZqNetServicePublisher(const ZqNetService& service) {
  {
    std::lock_guard<std::mutex> lock(gAnnouncedMutex);
    // Entered before the thread starts, because the name callback only changes an existing entry.
    gAnnounced.push_back({this, service.name, Canonical(service.type), CanonicalDomain(service.domain)});
  }
  try {
    const auto backend = ZqNetServiceBrowserBackend::Current();
    mThread = std::make_unique<ZqThread>(
        [this, backend, service] {
          const auto registered = [this, &service](const std::string& name) {
            if (name != service.name) {
              ZqPrintMessage("ZqNetServicePublisher: %s was taken; announced as %s", service.name.c_str(),
                             name.c_str());
            }
            std::lock_guard<std::mutex> lock(gAnnouncedMutex);
            for (Announced& announced : gAnnounced) {
              if (announced.publisher == this) announced.name = name;
            }
          };
          try {
            backend->Publish(service, registered, [this] { return mStopRequested.load(); });
          } catch (const std::exception& error) {
            ZqPrintError("ZqNetServicePublisher: announcing %s ended: %s", service.name.c_str(), error.what());
          }
          // Withdrawn, or never announced (a name taken): the name is another's from now on.
          Forget(this);
        },
        "ZqNetServicePublisher thread", ZqThreadPoolType::Internal);
    mThread->Start();
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the entry has to be removed
    // here.
    Forget(this);
    throw;
  }
}

ZqNetServicePublisher::~ZqNetServicePublisher() {
  mStopRequested.store(true);
  // The thread uses this object, so it must end before the members go.
  mThread->Join();
  Forget(this);
}

bool ZqNetServicePublisher::IsPublishedHere(const ZqNetService& service) {
  const std::string type = Canonical(service.type);
  const std::string domain = CanonicalDomain(service.domain);
  std::lock_guard<std::mutex> lock(gAnnouncedMutex);
  return std::any_of(gAnnounced.begin(), gAnnounced.end(), [&](const Announced& announced) {
    return announced.name == service.name && announced.type == type && announced.domain == domain;
  });
}

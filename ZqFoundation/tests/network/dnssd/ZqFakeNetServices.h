#pragma once

// A stand-in for the network's DNS-SD services: the test (or a ZqNetServicePublisher) announces
// and withdraws services, and every browse of their type (installed with
// ZqScopedNetServiceBrowserBackend) finds and loses them on the browser's thread, the services
// present when it starts first.

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ZqFakeNetServices : public ZqNetServiceBrowserBackend {
 public:
  // A service record; `txt` holds the TXT entries, each written with its length byte.
  static ZqNetService Service(std::string name, std::string type, std::string host, int port,
                              const std::vector<std::string>& txt = {}) {
    ZqNetService service;
    service.name = std::move(name);
    service.type = std::move(type);
    service.domain = "local.";
    service.hostName = std::move(host);
    service.port = port;
    if (!txt.empty()) {
      std::string bytes;
      for (const auto& entry : txt) bytes += static_cast<char>(entry.size()) + entry;
      service.txtRecord = RawTxt(bytes);
    }
    return service;
  }
  static std::shared_ptr<ZqDataBlock> RawTxt(const std::string& bytes) {
    auto block = std::make_shared<ZqHeapDataBlock>(bytes.size(), std::nullopt);
    if (!bytes.empty()) std::memcpy(block->Data(), bytes.data(), bytes.size());
    return block;
  }

  void Announce(const ZqNetService& service) { Post(service, true); }
  void Withdraw(const ZqNetService& service) { Post(service, false); }

  // The browses running for the type (its text before any ",") in the domain.
  int Browsing(const std::string& type, const std::string& domain) {
    std::lock_guard<std::mutex> lock(mMutex);
    int count = 0;
    for (const auto& browse : mBrowses) count += browse->type == type && browse->domain == domain ? 1 : 0;
    return count;
  }

  // The services published through this stand-in that are announced now.
  int Publishing() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPublishing;
  }

  // A name that another service of the type holds is announced with " #2" appended, as the
  // daemon does.
  void Publish(const ZqNetService& requested, const std::function<void(const std::string&)>& registered,
               const std::function<bool()>& stopRequested) override {
    ZqNetService service = requested;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mPublishing;
      const bool taken = std::any_of(mPresent.begin(), mPresent.end(), [&](const ZqNetService& present) {
        return present.name == service.name && present.type == service.type;
      });
      if (taken) service.name += " #2";
    }
    // Told before the browsers hear of it, so that tests see no window between the two.
    registered(service.name);
    Announce(service);
    while (!stopRequested()) {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
    Withdraw(service);
    std::lock_guard<std::mutex> lock(mMutex);
    --mPublishing;
  }

  void Browse(const std::string& serviceType, const std::string& domain, const ServiceFunction& found,
              const ServiceFunction& lost, const std::function<bool()>& stopRequested) override {
    auto browse = std::make_shared<Running>();
    browse->type = serviceType.substr(0, serviceType.find(','));
    browse->domain = domain;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      for (const auto& service : mPresent) {
        if (Matches(*browse, service)) browse->events.emplace_back(service, true);
      }
      mBrowses.push_back(browse);
    }
    while (!stopRequested()) {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait_for(lock, std::chrono::milliseconds(20), [&] { return !browse->events.empty(); });
      while (!browse->events.empty()) {
        auto [service, appeared] = browse->events.front();
        browse->events.pop_front();
        lock.unlock();
        (appeared ? found : lost)(service);
        lock.lock();
      }
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mBrowses.erase(std::find(mBrowses.begin(), mBrowses.end(), browse));
  }

 private:
  struct Running {
    std::string type;
    std::string domain;
    std::deque<std::pair<ZqNetService, bool>> events;
  };

  static bool Matches(const Running& browse, const ZqNetService& service) {
    return service.type.rfind(browse.type, 0) == 0 && service.domain == browse.domain;
  }

  void Post(const ZqNetService& service, bool appeared) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (appeared) {
        mPresent.push_back(service);
      } else {
        const auto found = std::find_if(mPresent.begin(), mPresent.end(), [&](const ZqNetService& present) {
          return present.name == service.name && present.type == service.type;
        });
        if (found != mPresent.end()) mPresent.erase(found);
      }
      for (const auto& browse : mBrowses) {
        if (Matches(*browse, service)) browse->events.emplace_back(service, appeared);
      }
    }
    mChanged.notify_all();
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<ZqNetService> mPresent;
  std::vector<std::shared_ptr<Running>> mBrowses;
  int mPublishing = 0;
};

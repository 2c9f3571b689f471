/*
 * Watches DNS-SD for services of one type and turns them into camera objects. The browser calls
 * Found and Lost: Found asks the maker for a camera, lists it and signals it as added, and Lost
 * finds it by name, unlists it and signals its removal. The Axis and Mobotix classes supply just a
 * service type, a vendor name and a maker, which refuses a service by returning null. Signals go
 * out after the mutex is released, so a slow handler does not hold up other threads that need the
 * list.
 */
#include <zqf/camera/network/ZqNetworkVideoCameraDiscovery.h>

#include <zqf/camera/network/AxisVideoCamera.h>
#include <zqf/camera/network/MobotixVideoCamera.h>
#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/signal/ZqSignal.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

struct ZqNetworkVideoCameraDiscoveryImpl {
  std::string serviceType;
  std::string vendor;
  ZqNetworkVideoCameraDiscovery::CameraMaker maker;
  ZqSignal<void(std::shared_ptr<ZqVideoCamera>)> added;
  ZqSignal<void(std::shared_ptr<ZqVideoCamera>)> removed;
  std::mutex mutex;
  std::vector<std::shared_ptr<ZqVideoCamera>> cameras;
  std::shared_ptr<ZqNetServiceBrowser> browser;

  void Found(const ZqNetService& service) {
    try {
      // Called without the lock, since a maker may wait for a name look-up. A std::exception from
      // it costs this one service and does not reach the browser.
      std::shared_ptr<ZqVideoCamera> camera = maker(service);
      if (!camera) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        cameras.push_back(camera);
      }
      added(camera);
    } catch (const std::exception& error) {
      ZqPrintError("%s : Got exception when trying to discover %s camera %s, Exception: %s",
                   "ZqNetworkVideoCameraDiscovery::Found(const ZqNetService&)", vendor.c_str(),
                   service.hostName.c_str(), error.what());
    }
  }

  void Lost(const ZqNetService& service) {
    std::shared_ptr<ZqVideoCamera> camera;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const auto found = std::find_if(cameras.begin(), cameras.end(), [&](const std::shared_ptr<ZqVideoCamera>& c) {
        return c->GetDeviceName() == service.name;
      });
      // A service that the maker refused was not listed, so its loss ends here unsignalled.
      if (found == cameras.end()) return;
      // This copy keeps the camera alive for the signal after it has left the list.
      camera = *found;
      cameras.erase(found);
    }
    removed(camera);
  }
};

ZqNetworkVideoCameraDiscovery::ZqNetworkVideoCameraDiscovery(std::string serviceType, std::string vendor,
                                                             CameraMaker maker)
    : mImpl(std::make_shared<ZqNetworkVideoCameraDiscoveryImpl>()) {
  mImpl->serviceType = std::move(serviceType);
  mImpl->vendor = std::move(vendor);
  mImpl->maker = std::move(maker);
}

ZqNetworkVideoCameraDiscovery::~ZqNetworkVideoCameraDiscovery() = default;

void ZqNetworkVideoCameraDiscovery::Start() {
  if (mImpl->browser) throw ZqException(ZqErrorKind::AlreadyExists, "discovery already started");
  auto browser = std::make_shared<ZqNetServiceBrowser>(mImpl->serviceType, "", "local.");
  // A plain pointer, as the implementation owns the browser, and a shared pointer held in the
  // browser's callbacks would form a cycle. The callbacks must therefore not run once the
  // implementation is gone.
  ZqNetworkVideoCameraDiscoveryImpl* impl = mImpl.get();
  browser->StartSearching([impl](ZqNetService service) { impl->Found(service); },
                          [impl](ZqNetService service) { impl->Lost(service); });
  // Kept only once searching has begun: if StartSearching throws, the discovery still counts as
  // not started.
  mImpl->browser = std::move(browser);
}

void ZqNetworkVideoCameraDiscovery::Stop() {
  if (!mImpl->browser) throw ZqException(ZqErrorKind::NotFound, "discovery not started");
  mImpl->browser->StopSearching();
  // Takes the cameras out one by one, oldest first, so that each removal is signalled with the
  // mutex free. The search is stopped before this, as a service found meanwhile would refill the
  // list.
  while (true) {
    std::shared_ptr<ZqVideoCamera> camera;
    {
      std::lock_guard<std::mutex> lock(mImpl->mutex);
      if (mImpl->cameras.empty()) break;
      camera = mImpl->cameras.front();
      mImpl->cameras.erase(mImpl->cameras.begin());
    }
    mImpl->removed(camera);
  }
  // Until this is cleared, Start refuses to run again.
  mImpl->browser.reset();
}

ZqScopedConnection ZqNetworkVideoCameraDiscovery::ConnectToVideoCameraAdded(CameraFunction function) {
  return ZqScopedConnection::Create(mImpl->added.connect(std::move(function)));
}

ZqScopedConnection ZqNetworkVideoCameraDiscovery::ConnectToVideoCameraRemoved(CameraFunction function) {
  return ZqScopedConnection::Create(mImpl->removed.connect(std::move(function)));
}

AxisVideoCameraDiscovery::AxisVideoCameraDiscovery()
    : ZqNetworkVideoCameraDiscovery("_rtsp._tcp", "Axis", [](const ZqNetService& service) {
        std::shared_ptr<ZqVideoCamera> none;
        // Searching backwards from position 0 tests for a prefix, so a type with more text after
        // it is accepted too.
        if (service.type.rfind("_rtsp._tcp", 0) != 0) return none;
        const std::string address = ResolveHostToIpv4(service.hostName, std::to_string(service.port));
        const bool arrayAddress = address == "10.0.0.10" || address.rfind("169.254.", 0) == 0;
        const bool arrayCamera = service.name.rfind("AXIS M1054", 0) == 0 || service.name.rfind("AXIS 212", 0) == 0;
        // Both tests must hold: an AXIS 212 at a link-local address is left out, while the same
        // model elsewhere, or another model at such an address, becomes a camera. A failed look-up
        // gives an empty address, which matches neither pattern.
        if (arrayAddress && arrayCamera) return none;
        return std::shared_ptr<ZqVideoCamera>(std::make_shared<AxisVideoCamera>(service));
      }) {}

MobotixVideoCameraDiscovery::MobotixVideoCameraDiscovery()
    : ZqNetworkVideoCameraDiscovery("_http._tcp", "Mobotix", [](const ZqNetService& service) {
        std::shared_ptr<ZqVideoCamera> none;
        std::string txt;
        if (service.txtRecord) {
          txt.assign(static_cast<const char*>(service.txtRecord->Data()), service.txtRecord->Size());
        }
        // Many kinds of device offer plain HTTP, so the record decides. It is searched as raw
        // bytes, length bytes included, without being split into entries.
        if (txt.find(kVendorDomain) == std::string::npos) return none;
        return std::shared_ptr<ZqVideoCamera>(std::make_shared<MobotixVideoCamera>(service));
      }) {}

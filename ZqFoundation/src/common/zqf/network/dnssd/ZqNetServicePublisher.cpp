#include <zqf/network/dnssd/ZqNetServicePublisher.h>

#include <zqf/log/ZqLog.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <exception>

std::shared_ptr<ZqNetServicePublisher> ZqNetServicePublisher::Publish(const ZqNetService& service) {
  return std::make_shared<ZqNetServicePublisher>(service);
}

ZqNetServicePublisher::ZqNetServicePublisher(const ZqNetService& service) {
  auto backend = ZqNetServiceBrowserBackend::Current();
  mThread = std::make_unique<ZqThread>(
      [this, backend, service] {
        try {
          backend->Publish(service, [this] { return mStopRequested.load(); });
        } catch (const std::exception& error) {
          ZqPrintError("ZqNetServicePublisher: announcing %s ended: %s", service.name.c_str(), error.what());
        }
      },
      "ZqNetServicePublisher thread", ZqThreadPoolType::Internal);
  mThread->Start();
}

ZqNetServicePublisher::~ZqNetServicePublisher() {
  mStopRequested.store(true);
  mThread->Join();
}

#include <zqf/error/ZqException.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/network/dnssd/ZqNetServicePublisher.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(ZqNetServiceBrowser, HandsAnnouncedServicesToItsFunctionsOnItsOwnThread) {
  auto services = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend scope(services);
  std::mutex mutex;
  std::vector<std::string> events;
  ZqNetServiceBrowser browser("_rtsp._tcp", "", "local.");
  browser.StartSearching(
      [&](ZqNetService service) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("found " + service.name + " on " + ThreadName());
      },
      [&](ZqNetService service) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("lost " + service.name);
      });
  ASSERT_TRUE(ZqWaitUntil([&] { return services->Browsing("_rtsp._tcp", "local.") == 1; }));
  services->Announce(ZqFakeNetServices::Service("cam", "_rtsp._tcp", "127.0.0.1", 554));
  services->Announce(ZqFakeNetServices::Service("other", "_http._tcp", "127.0.0.1", 80));
  services->Withdraw(ZqFakeNetServices::Service("cam", "_rtsp._tcp", "127.0.0.1", 554));
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size() == 2;
  }));
  EXPECT_EQ(ZqErrorText<ZqException>([&] { browser.StartSearching({}, {}); }),
            "ZqNetServiceBrowser::StartSearching Cannot run multiple searches at the same time");
  browser.StopSearching();
  EXPECT_EQ(events, (std::vector<std::string>{"found cam on ZqNetServiceBro", "lost cam"}));
  EXPECT_EQ(ZqErrorText<ZqException>([&] { browser.StopSearching(); }),
            "ZqNetServiceBrowser::StopSearching Cannot stop non running search");
}

TEST(ZqNetServicePublisher, AnnouncesItsRecordWithItsTxtBytesWhileItLives) {
  auto services = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend scope(services);
  std::mutex mutex;
  std::vector<std::string> events;
  ZqNetServiceBrowser browser("_zqstorage._tcp", "", "local.");
  browser.StartSearching(
      [&](ZqNetService service) {
        const std::string txt(static_cast<const char*>(service.txtRecord->Data()), service.txtRecord->Size());
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("found " + service.name + " " + service.subtype + " " + std::to_string(service.port) + " " +
                         txt.substr(1));
      },
      [&](ZqNetService service) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("lost " + service.name);
      });
  const auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  };
  ZqKeyValueList attributes;
  attributes.Add(ZqKeyValuePair("path", ZqValue("/x")));
  auto publisher = ZqNetServicePublisher::Publish(
      ZqNetService("recorder", "_zqstorage._tcp", "sub", "local.", "", 8080, attributes));
  ASSERT_TRUE(ZqWaitUntil([&] { return count() == 1; }));
  EXPECT_EQ(services->Publishing(), 1);
  publisher.reset();
  EXPECT_EQ(services->Publishing(), 0) << "the destructor waits for the withdrawal";
  ASSERT_TRUE(ZqWaitUntil([&] { return count() == 2; }));
  browser.StopSearching();
  EXPECT_EQ(events, (std::vector<std::string>{"found recorder sub 8080 path=/x", "lost recorder"}));
}

}  // namespace

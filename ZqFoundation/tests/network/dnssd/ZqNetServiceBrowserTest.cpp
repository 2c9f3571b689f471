#include <zqf/error/ZqException.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>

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

}  // namespace

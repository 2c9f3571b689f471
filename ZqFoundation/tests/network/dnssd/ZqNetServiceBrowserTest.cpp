/*
 * Runs the service browser and the publisher against a ZqFakeNetServices object, which a scoped
 * object installs as the backend, so the tests decide which records come and go. The browser's
 * functions append to a vector under a mutex while the test polls that vector with ZqWaitUntil,
 * since the functions run on another thread. Waiting between steps fixes the order of the events.
 * The vector is compared without the lock once StopSearching has returned, so the tests depend on
 * no function still running by then.
 */
#include <zqf/error/ZqException.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/network/dnssd/ZqNetServicePublisher.h>

#include <zqf/memory/ZqDataBlock.h>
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

// Linux keeps at most 15 characters of a thread name, so a longer name shows up cut: the test
// below expects "ZqNetServiceBro". The zeroed buffer gives an empty string if the call fails.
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
  // Declared after the mutex and the vector, so it is destroyed before the objects its functions
  // capture by reference, also when an ASSERT leaves the test early.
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
  // The announcements must not run ahead of the search, so wait until the fake counts one browse
  // for this type and domain.
  ASSERT_TRUE(ZqWaitUntil([&] { return services->Browsing("_rtsp._tcp", "local.") == 1; }));
  services->Announce(ZqFakeNetServices::Service("cam", "_rtsp._tcp", "127.0.0.1", 554));
  // A type that was not searched for. It must add no event, which the exact comparison of two
  // events below confirms.
  services->Announce(ZqFakeNetServices::Service("other", "_http._tcp", "127.0.0.1", 80));
  services->Withdraw(ZqFakeNetServices::Service("cam", "_rtsp._tcp", "127.0.0.1", 554));
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size() == 2;
  }));
  // The refused second start leaves the first search running: the StopSearching after it still
  // succeeds, and the next one throws.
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
        // The first TXT byte is the entry's length, 7 for "path=/x", and substr(1) drops it. This
        // works because the record has a single entry.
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
  // Read without polling: the withdrawal has to be complete when reset() returns. The browser
  // hears of it on its own thread, so the lost event is waited for.
  EXPECT_EQ(services->Publishing(), 0) << "the destructor waits for the withdrawal";
  ASSERT_TRUE(ZqWaitUntil([&] { return count() == 2; }));
  browser.StopSearching();
  EXPECT_EQ(events, (std::vector<std::string>{"found recorder sub 8080 path=/x", "lost recorder"}));
}

// A browser of this process can tell the publishers' own records from the others: by name,
// type and domain as browsers report them, under the name the service got when its own was taken.
TEST(ZqNetServicePublisher, KnowsTheRecordsThisProcessAnnouncesWhileItLives) {
  auto services = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend scope(services);
  // Announced through the fake and not by a publisher, so this process does not own the name
  // "recorder" and the publisher below has to take another.
  const ZqNetService other = ZqFakeNetServices::Service("recorder", "_zqstorage._tcp", "other.local", 8080);
  services->Announce(other);
  std::mutex mutex;
  std::vector<ZqNetService> found;
  ZqNetServiceBrowser browser("_zqstorage._tcp", "", "local.");
  browser.StartSearching(
      [&](ZqNetService service) {
        std::lock_guard<std::mutex> lock(mutex);
        found.push_back(std::move(service));
      },
      [](ZqNetService) {});
  const auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return found.size();
  };
  // Waiting here makes found[0] the foreign record and found[1] the published one. The cases below
  // rely on these positions.
  ASSERT_TRUE(ZqWaitUntil([&] { return count() == 1; }));
  auto taken = ZqNetServicePublisher::Publish(
      ZqNetService("recorder", "_zqstorage._tcp", "", "local.", "", 8080, std::shared_ptr<const ZqDataBlock>()));
  ASSERT_TRUE(ZqWaitUntil([&] { return count() == 2; }));
  // With the search ended before "mine" is published, found stays at two entries and can be read
  // without the lock.
  browser.StopSearching();
  // In the default domain, which the daemon reports as "local.".
  auto mine = ZqNetServicePublisher::Publish(
      ZqNetService("mine", "_zqstorage._tcp", "", "", "", 8080, std::shared_ptr<const ZqDataBlock>()));

  struct Case {
    ZqNetService record;
    bool here;
  };
  // Name and type decide, while host and port do not: "mine" matches with x.local and port 1
  // although it was published with 8080. A trailing dot on the type is ignored, but the case of
  // the name counts, so "Mine" is not ours.
  const Case cases[] = {
      {found[0], false},
      {found[1], true},
      {ZqFakeNetServices::Service("recorder #2", "_zqstorage._tcp.", "x.local", 1), true},
      {ZqFakeNetServices::Service("mine", "_zqstorage._tcp.", "x.local", 1), true},
      {ZqFakeNetServices::Service("mine", "_rtsp._tcp", "x.local", 1), false},
      {ZqFakeNetServices::Service("Mine", "_zqstorage._tcp", "x.local", 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqNetServicePublisher::IsPublishedHere(c.record), c.here) << c.record.name << " " << c.record.type;
  }
  EXPECT_EQ(found[1].name, "recorder #2");
  const ZqNetService browsedMine = ZqFakeNetServices::Service("mine", "_zqstorage._tcp.", "x.local", 1);
  // Dropping one publisher must forget its own record and leave the other's, so "mine" stays known
  // until its publisher goes too.
  taken.reset();
  EXPECT_FALSE(ZqNetServicePublisher::IsPublishedHere(found[1]));
  EXPECT_TRUE(ZqNetServicePublisher::IsPublishedHere(browsedMine));
  mine.reset();
  EXPECT_FALSE(ZqNetServicePublisher::IsPublishedHere(browsedMine));
}

}  // namespace

/*
 * Checks how live query results are shared, fed and reset by the source discovery. The discovery
 * runs over fake discoverers from a factory; a test asks for live sources, fires a connection
 * signal on a fake, and reads from the fake provider which groups the result passed on. Each time
 * a result is created or reset, the factory makes another provider, so the length of the provider
 * list tells how many results were set up. StartDiscovery comes first, because the discoverers
 * exist only from then on.
 */
#include "source/discovery/FakeSourceDiscoverers.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"

#include <core/source/discovery/SourceDiscoveryHelper.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/live/LiveSourceQueryResult.h>
#include <core/source/query/SourceQueryResult.h>

#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The flags stand for arrays, IP cameras, USB cameras and simulated arrays, in that order.
constexpr DiscoveryOptions kAll{true, true, true, true};

struct LiveFixture {
  // Members are built in this order: the settings folders are in place before the discovery is
  // constructed, and the factory exists when it is passed on.
  ZqScopedXdgFolders xdg;
  std::shared_ptr<FakeDiscovererFactory> factory = std::make_shared<FakeDiscovererFactory>();
  ZqSourceDiscovery discovery{nullptr, ArrayDiscovery::DiscoveryMode::Normal,
                              ArrayDiscovery::TimeSyncMode::ServerAutoSelect, factory};
};

}  // namespace

TEST(ZqSourceDiscoveryLiveQueryTest, EqualOptionsShareTheResultWhileItIsHeld) {
  LiveFixture f;
  f.discovery.StartDiscovery(kAll);
  auto first = f.discovery.AskForLiveSources(kAll);
  ASSERT_NE(std::dynamic_pointer_cast<LiveSourceQueryResult>(first), nullptr);
  EXPECT_EQ(f.discovery.AskForLiveSources(kAll), first);
  EXPECT_NE(f.discovery.AskForLiveSources(DiscoveryOptions{true, false, false, false}), first);

  // A weak pointer does not keep the result alive, so it expires on the reset unless the discovery
  // itself owns a reference.
  std::weak_ptr<SourceQueryResult> weak = first;
  first.reset();
  EXPECT_TRUE(weak.expired()) << "the discovery keeps no live result alive";
  EXPECT_NE(f.discovery.AskForLiveSources(kAll), nullptr);
}

TEST(ZqSourceDiscoveryLiveQueryTest, AResultWatchesTheDiscoverersOfItsOptions) {
  LiveFixture f;
  f.discovery.StartDiscovery(DiscoveryOptions{true, false, true, false});
  // USB cameras run, but a query without IP cameras gets no camera discoverer.
  auto result = f.discovery.AskForLiveSources(DiscoveryOptions{true, false, true, false});
  auto provider = f.factory->providers.back();
  auto camera = std::make_shared<FakeVideoStreamGroup>("usb");
  // Sent by hand, as the fake announces nothing on its own.
  f.factory->cameras.at(0)->ConnectionAdded(camera);
  // Accepts no call at all as well as a last call without groups; either way the camera did not
  // get through.
  EXPECT_TRUE(provider->Calls().empty() || provider->Calls().back().empty());

  auto array = std::make_shared<FakeArrayStreamGroup>("A1");
  f.factory->arrays.at(0)->ConnectionAdded(array);
  ASSERT_FALSE(provider->Calls().empty());
  // The array stands alone, although the camera was announced before it.
  EXPECT_EQ(provider->Calls().back(), (std::vector<std::shared_ptr<InputStreamGroup>>{array}));
}

TEST(ZqSourceDiscoveryLiveQueryTest, SwitchingUsbCamerasResetsHeldResultsWithTheNewCameraDiscoverer) {
  LiveFixture f;
  f.discovery.StartDiscovery(DiscoveryOptions{false, true, false, false});
  // The query asks for everything while only IP cameras run, so the camera discoverer is the only
  // one it can watch.
  auto result = f.discovery.AskForLiveSources(kAll);
  f.discovery.UpdateOptions(DiscoveryOptions{false, true, true, false});
  ASSERT_EQ(f.factory->cameras.size(), 2u);
  auto provider = f.factory->providers.back();
  EXPECT_EQ(f.factory->providers.size(), 2u) << "the reset brings a fresh provider";

  f.factory->cameras[0]->ConnectionAdded(std::make_shared<FakeVideoStreamGroup>("old"));
  // Taken after the old camera discoverer has spoken, so whatever that caused is not counted. The
  // new one must then bring exactly one call, holding its own camera and not the old one.
  const std::size_t callsBefore = provider->Calls().size();
  auto camera = std::make_shared<FakeVideoStreamGroup>("new");
  f.factory->cameras[1]->ConnectionAdded(camera);
  ASSERT_EQ(provider->Calls().size(), callsBefore + 1);
  EXPECT_EQ(provider->Calls().back(), (std::vector<std::shared_ptr<InputStreamGroup>>{camera}));
  // The same object comes back: the result was reset in place, so its holders keep a working
  // result.
  EXPECT_EQ(f.discovery.AskForLiveSources(kAll), result);
}

TEST(ZqSourceDiscoveryLiveQueryTest, NewKnownGroupsResetHeldResultsAndGoneResultsAreForgotten) {
  LiveFixture f;
  f.discovery.StartDiscovery(kAll);
  auto held = f.discovery.AskForLiveSources(kAll);
  // The returned pointer is dropped at the end of the statement. Its provider is still part of the
  // count taken next, so exactly one more provider means that only the held result was set up
  // again.
  f.discovery.AskForLiveSources(DiscoveryOptions{true, false, false, false});  // let go at once
  const std::size_t before = f.factory->providers.size();

  auto group = MakeArrayGroup({{"A1"}});
  f.discovery.UpdateSourceSetup({group});
  ASSERT_EQ(f.factory->providers.size(), before + 1) << "only the held result is reset";
  EXPECT_EQ(f.factory->providers.back()->knownArrayGroups, (std::vector<std::shared_ptr<const ArrayGroup>>{group}));
}

TEST(ZqSourceDiscoveryLiveQueryTest, StopForgetsTheLiveResults) {
  LiveFixture f;
  f.discovery.StartDiscovery(kAll);
  // Kept alive through the stop, so the later result cannot happen to get the same address.
  auto held = f.discovery.AskForLiveSources(kAll);
  f.discovery.StopDiscovery();
  EXPECT_NE(f.discovery.AskForLiveSources(kAll), held);
}

TEST(ZqSourceDiscoveryLiveQueryTest, ConnectedSourcesListBothKindsAndAQueryThatFailsGivesAnEmptyList) {
  LiveFixture f;
  f.discovery.StartDiscovery(kAll);
  ZqLogCapture log;
  const ZqKeyValueList list = SourceDiscoveryHelper::ListConnectedSources(f.discovery);
  // No recording archive was set, so the stored query throws. That is logged once and leaves an
  // empty list, and the live query still runs and finds no connections.
  EXPECT_EQ(ZqValue(list).ToJson(false), "{\"stored\":[],\"live\":[]}");
  EXPECT_EQ(log.Count("Connected sources: no stored sources listed: No RecordingArchive"), 1u);
  // The live query asks for arrays and both camera kinds, without simulated arrays.
  ASSERT_FALSE(f.factory->providers.empty());
  EXPECT_EQ(f.factory->cameras.size(), 1u);
}

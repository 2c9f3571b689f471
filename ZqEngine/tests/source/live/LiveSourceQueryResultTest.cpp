/*
 * Tests how a live query result gathers stream groups from its discoverers, has a provider turn
 * them into sources, and tells listeners when that list changes. A fake discoverer fires its
 * signals on the calling thread, and the result answers within that call by asking the provider
 * again, so most checks can follow a change directly without waiting. The provider records the
 * groups and current sources it is handed, and its configuration cache counts pre-calculations;
 * the tests compare these records with what the result lists. Two more fakes cover timing: a
 * discoverer that changes just after being read, and a cache that holds an update until it is
 * asked to cancel.
 */
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"

#include <core/beamforming/selection/BeamformingConfigurationCache.h>
#include <core/source/live/LiveSourceQueryResult.h>
#include <core/source/live/LiveStreamGroupSource.h>
#include <core/source/live/LiveStreamGroupSourceProvider.h>
#include <core/source/query/SourceDiscoverer.h>

#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace live_source_query_result_test {

namespace {

using Groups = std::vector<std::shared_ptr<InputStreamGroup>>;
using Sources = std::vector<std::shared_ptr<LiveStreamGroupSource>>;

// A discoverer whose connections the test adds and removes; each change fires its signal on the
// calling thread.
class FakeDiscoverer : public SourceDiscoverer {
 public:
  // Initial groups raise no signal, so a result can learn of them only through GetConnections.
  explicit FakeDiscoverer(Groups initial = {}) : connections_(std::move(initial)) {}

  bool IsDiscovering() const override { return true; }
  void StartDiscovering() override {}
  void StopDiscovering() override {}
  // Returns a copy made under the lock, so a caller can walk it while another thread adds or
  // removes groups.
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }

  // The list changes before the signal, and the lock is released in between. A slot that calls
  // GetConnections therefore finds the new group and does not deadlock on this non-recursive
  // mutex.
  void Add(const std::shared_ptr<InputStreamGroup>& group) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(group);
    }
    ConnectionAdded(group);
  }
  // Erases every entry holding this pointer, and signals even when none did. Groups are compared
  // by pointer, not by serial.
  void Remove(const std::shared_ptr<InputStreamGroup>& group) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase(connections_, group);
    }
    ConnectionRemoved(group);
  }
  // The two halves of Add, for a group whose announcement comes later.
  void Store(const std::shared_ptr<InputStreamGroup>& group) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(group);
  }
  // Fires the signal without touching the list, so a group already stored can be reported after a
  // result has collected it.
  void Announce(const std::shared_ptr<InputStreamGroup>& group) { ConnectionAdded(group); }

 private:
  mutable std::mutex mutex_;
  Groups connections_;
};

// A discoverer that changes once right after it has handed out its connections, as a camera or
// an array found (or lost) at that moment would.
class ChangingDiscoverer : public FakeDiscoverer {
 public:
  using FakeDiscoverer::FakeDiscoverer;
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override {
    // The copy is taken before the change runs, so the caller gets the older state and can learn
    // of the change only from the signal.
    auto connections = FakeDiscoverer::GetConnections();
    // The exchange empties the hook before it runs. It therefore fires once, and a change that
    // leads back into GetConnections cannot start it again. The base class has released its mutex
    // by now, so the hook may call Add or Remove.
    if (auto change = std::exchange(afterNextCollection, nullptr)) change();
    return connections;
  }
  // Mutable because the const GetConnections clears it. It is empty once it has run, which lets a
  // test prove that the collection took place.
  mutable std::function<void()> afterNextCollection;
};

// Counts pre-calculations. When armed, the next one tells the test it has started and then waits
// until the update that runs it is asked to cancel. A non-empty failText makes each one throw it.
class FakeConfigurationCache : public BeamformingConfigurationCache {
 public:
  void StoreConfigsInCache(const std::vector<ArrayDescription::MicrophoneElementVector>&,
                           const std::shared_ptr<const ArrayGroup>&, const Progress& progress) override {
    // Counted before the throw and before the wait, so failed and cancelled attempts are included
    // in calls.
    ++calls;
    if (!failText.empty()) throw std::runtime_error(failText);
    // The exchange lets a single call take the arming. A second one reaching set_value would
    // throw, because a promise can be fulfilled only once.
    if (armed.exchange(false)) {
      started.set_value();
      // A true answer from progress means cancel. Nothing else ends this loop, so an armed cache
      // needs a second update or the test hangs.
      while (!progress(0.0)) {
        std::this_thread::yield();
      }
      return;
    }
    progress(0.0);
  }

  // Atomic because updates started on different threads can pre-calculate at the same time.
  std::atomic<int> calls{0};
  std::atomic<bool> armed{false};
  std::promise<void> started;
  std::string failText;
};

// One source per array group (a single-array group of its serial) or other group (no array
// group); keeps a current source of the same identifier, as the system's provider does.
class FakeProvider : public LiveStreamGroupSourceProvider {
 public:
  // Holds copies of both lists, so a recorded call keeps showing what was passed even after the
  // result changes its own lists.
  struct Call {
    Groups groups;
    Sources current;
  };

  Sources SetupSources(const Groups& groups, const Sources& current) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the possible throw, so a failed request also appears in Calls.
    calls_.push_back({groups, current});
    if (!failText.empty()) {
      throw std::runtime_error(failText);
    }
    Sources result;
    for (const auto& group : groups) {
      // Stays null for a group without an ArraySerial attribute, such as a camera; the source
      // built from it then never reaches the cache.
      std::shared_ptr<const ArrayGroup> arrayGroup;
      const auto attributes = group->GetInputStreamGroupAttributes();
      if (attributes.HasKey("ArraySerial")) {
        arrayGroup = MakeArrayGroup({{attributes.Get("ArraySerial").GetString()}});
      }
      // A new source is built even if it may be dropped, because its identifier is needed for the
      // comparison below. With current {A} and groups {A, B}, the result is the existing A
      // followed by a new B.
      auto source = std::make_shared<LiveStreamGroupSource>(Groups{group}, arrayGroup,
                                                            LiveStreamGroupSource::Services{nullptr, cache});
      for (const auto& existing : current) {
        if (existing->GetUniqueIdentifier() == source->GetUniqueIdentifier()) {
          source = existing;
          break;
        }
      }
      result.push_back(source);
    }
    return result;
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  // Shared by the sources this provider makes, so its counter adds up their pre-calculations.
  std::shared_ptr<FakeConfigurationCache> cache = std::make_shared<FakeConfigurationCache>();
  std::string failText;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

// Hands out the sources the test gives, whatever the groups.
class FixedProvider : public LiveStreamGroupSourceProvider {
 public:
  // Keeps the list exactly as given, including sources that share an identifier.
  explicit FixedProvider(Sources sources) : sources_(std::move(sources)) {}
  Sources SetupSources(const Groups&, const Sources&) const override { return sources_; }

 private:
  Sources sources_;
};

// Makes a new object at each call. Two results of Array("A") share a serial but are different
// groups to code that compares pointers, so a test that removes a group has to keep the pointer it
// added.
std::shared_ptr<FakeArrayStreamGroup> Array(const std::string& serial) {
  return std::make_shared<FakeArrayStreamGroup>(serial, MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}}));
}

// Members are destroyed in reverse order, so connection_ goes before updates_, the counter its
// slot writes to.
class LiveSourceQueryResultTest : public ::testing::Test {
 protected:
  // Counts only the updates raised after this call, so those from an earlier Create or Reset are
  // not in updates_.
  void Watch(const std::shared_ptr<LiveSourceQueryResult>& result) {
    connection_ = result->ConnectToListUpdated([this] { ++updates_; });
  }

  ZqScopedXdgFolders xdg_;
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::atomic<int> updates_{0};
  ZqScopedConnection connection_;
};

// The expected order is that of the discoverers, and within one its own order: B, A, then Cam. The
// groups are not sorted by serial.
TEST_F(LiveSourceQueryResultTest, CreateCollectsTheGroupsOfEveryDiscovererInOrder) {
  auto first = std::make_shared<FakeDiscoverer>(Groups{Array("B"), Array("A")});
  auto second = std::make_shared<FakeDiscoverer>(Groups{std::make_shared<FakeVideoStreamGroup>("Cam")});
  auto result = LiveSourceQueryResult::Create(provider_, {first, second});

  const auto calls = provider_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  Groups expected = first->GetConnections();
  expected.push_back(second->GetConnections()[0]);
  EXPECT_EQ(calls[0].groups, expected);
  EXPECT_TRUE(calls[0].current.empty());
  EXPECT_EQ(result->GetStreamGroupSources().size(), 3u);
  // Both array sources pre-calculated; the camera source has no array group.
  EXPECT_EQ(provider_->cache->calls.load(), 2);
}

// The provider is asked even though there is nothing to list, so one call with two empty lists is
// expected instead of none.
TEST_F(LiveSourceQueryResultTest, ResultWithoutDiscoverersAsksTheProviderOnceWithEmptyLists) {
  auto result = LiveSourceQueryResult::Create(provider_, {});
  const auto calls = provider_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].groups.empty());
  EXPECT_TRUE(calls[0].current.empty());
  EXPECT_TRUE(result->GetStreamGroupSources().empty());
  EXPECT_TRUE(result->GetSourceKeys().empty());
}

// The pre-calculation counter runs 1, 3, 3: one for A at creation, two more for A and B when B is
// added, and none when A is removed.
TEST_F(LiveSourceQueryResultTest, FollowsGroupsAsTheyComeAndGoKeepingStayingSources) {
  auto a = Array("A");
  auto discoverer = std::make_shared<FakeDiscoverer>(Groups{a});
  auto result = LiveSourceQueryResult::Create(provider_, {discoverer});
  Watch(result);
  const auto sourceA = result->GetStreamGroupSources().at(0);
  EXPECT_EQ(provider_->cache->calls.load(), 1);

  auto b = Array("B");
  discoverer->Add(b);
  EXPECT_EQ(updates_.load(), 1);
  auto sources = result->GetStreamGroupSources();
  ASSERT_EQ(sources.size(), 2u);
  // The same pointer as before, which shows that the result passed its current sources to the
  // provider and kept the one handed back.
  EXPECT_EQ(sources[0], sourceA);
  const auto sourceB = sources[1];
  EXPECT_EQ(provider_->Calls().back().groups, (Groups{a, b}));
  EXPECT_EQ(provider_->cache->calls.load(), 3);  // an added group pre-calculates every source

  discoverer->Remove(a);
  EXPECT_EQ(updates_.load(), 2);
  sources = result->GetStreamGroupSources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0], sourceB);
  EXPECT_EQ(provider_->Calls().back().groups, Groups{b});
  EXPECT_EQ(provider_->cache->calls.load(), 3);  // a removal does not pre-calculate
}

// Calls the result directly, so the discoverer's own list plays no part after creation. Two
// additions give {c, a, a}, and the removal takes out each entry with that pointer, leaving {c}.
TEST_F(LiveSourceQueryResultTest, GroupReportedTwiceIsListedTwiceAndOneRemovalDropsBoth) {
  auto a = Array("A");
  auto c = Array("C");
  auto discoverer = std::make_shared<FakeDiscoverer>(Groups{c});
  auto result = LiveSourceQueryResult::Create(provider_, {discoverer});
  result->AddInputStreamGroup(a);
  result->AddInputStreamGroup(a);
  EXPECT_EQ(provider_->Calls().back().groups, (Groups{c, a, a}));

  result->RemoveInputStreamGroup(a);
  EXPECT_EQ(provider_->Calls().back().groups, Groups{c});
}

// The removed pointer matches nothing, so the list keeps its one group, yet the provider is asked
// a second time and listeners hear one update.
TEST_F(LiveSourceQueryResultTest, RemovingAnUnknownGroupStillRebuildsAndNotifiesWithoutPrecalculation) {
  auto discoverer = std::make_shared<FakeDiscoverer>(Groups{Array("A")});
  auto result = LiveSourceQueryResult::Create(provider_, {discoverer});
  Watch(result);
  const int precalculations = provider_->cache->calls.load();

  discoverer->Remove(Array("A"));  // another object with the same serial
  EXPECT_EQ(provider_->Calls().size(), 2u);
  EXPECT_EQ(provider_->Calls().back().groups.size(), 1u);
  EXPECT_EQ(updates_.load(), 1);
  EXPECT_EQ(provider_->cache->calls.load(), precalculations);
}

TEST_F(LiveSourceQueryResultTest, ResetWatchesOnlyTheNewDiscoverersAndBuildsEverySourceAnew) {
  auto oldDiscoverer = std::make_shared<FakeDiscoverer>(Groups{Array("A")});
  auto result = LiveSourceQueryResult::Create(provider_, {oldDiscoverer});
  const auto oldSource = result->GetStreamGroupSources().at(0);

  auto newProvider = std::make_shared<FakeProvider>();
  auto newDiscoverer = std::make_shared<FakeDiscoverer>(Groups{Array("A")});
  LiveSourceQueryResult::Reset(result, newProvider, {newDiscoverer});
  // Connected after Reset, so that the zero expected further down speaks only of the old
  // discoverer's signal.
  Watch(result);
  ASSERT_EQ(newProvider->Calls().size(), 1u);
  // The result held a source with the same identifier, but Reset passes none of the old ones on.
  // That is why the new source is a different object with an equal identifier.
  EXPECT_TRUE(newProvider->Calls()[0].current.empty());
  EXPECT_EQ(newProvider->Calls()[0].groups, newDiscoverer->GetConnections());
  const auto sources = result->GetStreamGroupSources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_NE(sources[0], oldSource);
  EXPECT_EQ(sources[0]->GetUniqueIdentifier(), oldSource->GetUniqueIdentifier());

  // Neither provider gets another call: the old discoverer is no longer followed, even though the
  // test keeps it alive.
  oldDiscoverer->Add(Array("B"));
  EXPECT_EQ(updates_.load(), 0);
  EXPECT_EQ(provider_->Calls().size(), 1u);
  EXPECT_EQ(newProvider->Calls().size(), 1u);

  newDiscoverer->Add(Array("B"));
  EXPECT_EQ(updates_.load(), 1);
  EXPECT_EQ(newProvider->Calls().size(), 2u);
}

TEST_F(LiveSourceQueryResultTest, DiscovererSignalsNoLongerReachAResultThatIsGone) {
  auto discoverer = std::make_shared<FakeDiscoverer>();
  auto result = LiveSourceQueryResult::Create(provider_, {discoverer});
  // The discoverer outlives the result here, so its next signals must find no slot. The count
  // stays at the one call made by Create.
  result.reset();
  discoverer->Add(Array("A"));
  discoverer->Remove(Array("A"));
  EXPECT_EQ(provider_->Calls().size(), 1u);
}

TEST_F(LiveSourceQueryResultTest, ProviderErrorReachesTheReportingDiscovererWithoutNotification) {
  auto discoverer = std::make_shared<FakeDiscoverer>();
  auto result = LiveSourceQueryResult::Create(provider_, {discoverer});
  Watch(result);
  // Set only after Create, whose own request has to succeed. The error then travels from the
  // rebuild through the signal back to the caller of Add.
  provider_->failText = "provider failed";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { discoverer->Add(Array("A")); }), "provider failed");
  EXPECT_EQ(updates_.load(), 0);
  // The mutex was released: the result still answers and rebuilds.
  provider_->failText.clear();
  EXPECT_TRUE(result->GetStreamGroupSources().empty());
  // The failed update left the old, empty source list but kept the group. This rebuild therefore
  // lists one source without the discoverer announcing the group again.
  result->UpdateStreamGroupSources(false);
  EXPECT_EQ(result->GetStreamGroupSources().size(), 1u);
  EXPECT_EQ(updates_.load(), 1);
}

TEST_F(LiveSourceQueryResultTest, FailedPrecalculationIsLoggedAndEveryResultStillListsAndAnnouncesTheSource) {
  // Two results on one discoverer, the first connected first: a throwing slot would keep the
  // group from the second.
  auto discoverer = std::make_shared<FakeDiscoverer>();
  auto otherProvider = std::make_shared<FakeProvider>();
  provider_->cache->failText = "no room for the configuration";
  otherProvider->cache->failText = "no room for the configuration";
  auto first = LiveSourceQueryResult::Create(provider_, {discoverer});
  auto second = LiveSourceQueryResult::Create(otherProvider, {discoverer});
  Watch(first);
  std::atomic<int> secondUpdates{0};
  ZqScopedConnection secondConnection = second->ConnectToListUpdated([&] { ++secondUpdates; });

  ZqLogCapture log;
  EXPECT_NO_THROW(discoverer->Add(Array("A")));
  EXPECT_EQ(updates_.load(), 1);
  EXPECT_EQ(secondUpdates.load(), 1);
  EXPECT_EQ(first->GetStreamGroupSources().size(), 1u);
  EXPECT_EQ(second->GetStreamGroupSources().size(), 1u);
  EXPECT_EQ(provider_->cache->calls.load(), 1);
  EXPECT_EQ(otherProvider->cache->calls.load(), 1);
  // One line from each of the two results.
  EXPECT_EQ(log.CountAt(1, "cannot be pre-calculated: no room for the configuration"), 2u);

  // Each source of the update is tried, not only the ones before the failure.
  discoverer->Add(Array("B"));
  // The first addition made one attempt. This one tries A, which throws, and still goes on to B: 1
  // + 2 = 3.
  EXPECT_EQ(provider_->cache->calls.load(), 3);
  EXPECT_EQ(updates_.load(), 2);
}

TEST_F(LiveSourceQueryResultTest, SameIdentifierTwiceGivesOneKeyAndTheFirstSource) {
  auto a = Array("A");
  auto group = MakeArrayGroup({{"A"}});
  auto first = std::make_shared<LiveStreamGroupSource>(Groups{a}, group);
  auto second = std::make_shared<LiveStreamGroupSource>(Groups{a}, group);
  auto other = std::make_shared<LiveStreamGroupSource>(Groups{Array("B")}, MakeArrayGroup({{"B"}}));
  ASSERT_EQ(first->GetUniqueIdentifier(), second->GetUniqueIdentifier());
  // The list keeps its three sources, the set of keys shrinks to two, and a look-up by the shared
  // identifier returns the one listed first.
  auto result = LiveSourceQueryResult::Create(std::make_shared<FixedProvider>(Sources{first, second, other}), {});

  EXPECT_EQ(result->GetSourceKeys(),
            (std::set<StreamGroupSourceIdentifier>{first->GetUniqueIdentifier(), other->GetUniqueIdentifier()}));
  EXPECT_EQ(result->GetStreamGroupSourceWithId(first->GetUniqueIdentifier()), first);
  EXPECT_EQ(result->GetStreamGroupSourceWithId(other->GetUniqueIdentifier()), other);
  EXPECT_EQ(result->GetStreamGroupSources().size(), 3u);
}

TEST_F(LiveSourceQueryResultTest, UnknownIdentifierIsARuntimeErrorNamingIt) {
  auto result = LiveSourceQueryResult::Create(provider_, {});
  try {
    result->GetStreamGroupSourceWithId("nobody");
    // FAIL returns from the test body, so the handler below does not mistake it for the expected
    // error.
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("LiveSourceQueryResult::GetStreamGroupSourceWithId("), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" no source with id nobody")) << text;
  }
}

TEST_F(LiveSourceQueryResultTest, TimeRangeIsTheDistantFuture) {
  auto result = LiveSourceQueryResult::Create(provider_, {});
  // Start and end are the same moment, so the range has no length.
  EXPECT_EQ(result->GetTimeRange().GetStart(), ZqTimestamp::DistantFuture());
  EXPECT_EQ(result->GetTimeRange().GetEnd(), ZqTimestamp::DistantFuture());
}

TEST_F(LiveSourceQueryResultTest, NewerRebuildCancelsARunningPrecalculationAndNotifiesOnce) {
  auto discoverer = std::make_shared<FakeDiscoverer>(Groups{Array("A")});
  auto result = LiveSourceQueryResult::Create(provider_, {discoverer});
  std::mutex threadsMutex;
  std::vector<std::thread::id> notifyingThreads;
  // Connects its own slot instead of using Watch because the notifying thread matters here. The
  // lock is needed because two updates could notify at once.
  connection_ = result->ConnectToListUpdated([&] {
    std::lock_guard<std::mutex> lock(threadsMutex);
    notifyingThreads.push_back(std::this_thread::get_id());
  });
  auto& cache = *provider_->cache;
  // Taken before arming, so the pre-calculation done by Create is left out of the final count.
  const int before = cache.calls.load();
  auto started = cache.started.get_future();
  cache.armed = true;

  // The first update blocks in the pre-calculation of A until the second asks it to stop.
  std::thread first([&] { discoverer->Add(Array("B")); });
  // Makes sure the first update is already waiting inside the cache. Otherwise the second could
  // start earlier, take the arming itself and wait for a cancellation that never comes.
  started.wait();
  std::thread::id secondId;
  std::thread second([&] { discoverer->Add(Array("C")); });
  secondId = second.get_id();
  // The first thread can finish only because the second one cancels it. Both are joined before
  // notifyingThreads is read without its lock.
  first.join();
  second.join();

  ASSERT_EQ(notifyingThreads.size(), 1u);
  // The cancelled update stays silent; the newer one notifies for both, with all three groups in
  // place.
  EXPECT_EQ(notifyingThreads[0], secondId);
  const auto calls = provider_->Calls();
  EXPECT_EQ(calls.back().groups.size(), 3u);
  EXPECT_EQ(result->GetStreamGroupSources().size(), 3u);
  // The first update stopped after A; the second pre-calculated A, B and C.
  EXPECT_EQ(cache.calls.load() - before, 4);
}

// A group found or lost while the result collects the connections is neither missed nor listed
// twice, whether the result is being created or reset.
TEST_F(LiveSourceQueryResultTest, AGroupFoundOrLostWhileTheConnectionsAreCollectedIsListedAsItEndsUp) {
  enum class Change { FoundAfter, LostAfter, FoundBeforeAnnouncedAfter };
  struct Case {
    const char* what;
    Change change;
    bool reset;
  };
  const Case cases[] = {
      {"found after the collection", Change::FoundAfter, false},
      {"lost after the collection", Change::LostAfter, false},
      {"found before the collection, announced after it", Change::FoundBeforeAnnouncedAfter, false},
      {"found after the collection of a reset", Change::FoundAfter, true},
      {"lost after the collection of a reset", Change::LostAfter, true},
      {"found before the collection of a reset, announced after it", Change::FoundBeforeAnnouncedAfter, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = Array("A");
    const auto x = Array("X");
    auto discoverer = std::make_shared<ChangingDiscoverer>(Groups{a});
    // The hook captures this reference and not the shared pointer. A discoverer that held a shared
    // pointer to itself would never be freed.
    ChangingDiscoverer& d = *discoverer;
    // Stored without a signal, so the collection sees {a, x} in the two cases where x exists
    // beforehand.
    if (c.change != Change::FoundAfter) d.Store(x);
    // In the announced-after case the hook changes nothing and only shows, by being cleared, that
    // the collection happened.
    d.afterNextCollection = [&d, &c, x] {
      if (c.change == Change::FoundAfter) d.Add(x);
      if (c.change == Change::LostAfter) d.Remove(x);
    };
    auto provider = std::make_shared<FakeProvider>();
    std::shared_ptr<LiveSourceQueryResult> result;
    if (c.reset) {
      // Created with an empty discoverer, so the hook is still unused when Reset collects the
      // connections.
      result = LiveSourceQueryResult::Create(provider, {std::make_shared<FakeDiscoverer>()});
      LiveSourceQueryResult::Reset(result, provider, {discoverer});
    } else {
      result = LiveSourceQueryResult::Create(provider, {discoverer});
    }
    ASSERT_FALSE(d.afterNextCollection) << "the connections were collected";
    // Reports a group the result has already collected. The list must stay {a, x} and not become
    // {a, x, x}.
    if (c.change == Change::FoundBeforeAnnouncedAfter) d.Announce(x);

    // Only a lost group ends up missing; in the other cases x follows a.
    const bool listed = c.change != Change::LostAfter;
    EXPECT_EQ(provider->Calls().back().groups, listed ? (Groups{a, x}) : Groups{a});
    EXPECT_EQ(result->GetStreamGroupSources().size(), listed ? 2u : 1u);
    // The result still follows the discoverer.
    d.Remove(a);
    EXPECT_EQ(provider->Calls().back().groups, listed ? Groups{x} : Groups{});
  }
}

}  // namespace

}  // namespace live_source_query_result_test

// Combiners of several detectors' providers, and the alerting that listens to one.

#include <core/detection/detector/DetectionAlertManager.h>
#include <core/detection/detector/InternalDetectionProviderCombiner.h>

#include <gtest/gtest.h>

#include "support/ZqFinishesWithin.h"
#include "support/ZqLogCapture.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace detection_providers_test {

namespace providers_test {

const ClassifierSet kSet{{0.5}, {"drone"}};

// Position and confidence are the same for every point, so the timestamp alone tells announcements
// apart in the records.
TrackPoint At(long long ns) { return {{ZqTimestamp(ns), ZqPoint3<float>(0.0f, 0.0f, 1.0f)}, {0.9}}; }

// What a combined consumer saw: "<kind> <detector> <candidate> <ns>".
struct CombinedRecord {
  std::vector<std::string> seen;
  // Declared after the strings, so the connections are destroyed first, while the vector their
  // callbacks write to still exists.
  std::vector<ZqScopedConnection> connections;

  // Subscribes to all three signals and writes them into one vector, which keeps their relative
  // order. The callbacks hold this, so a record must stay where it was built while connected.
  explicit CombinedRecord(CombinedInternalDetectionProvider& provider, const std::string& tag = "") {
    connections.emplace_back(
        provider.ConnectToCandidateAdded([this, tag](const DetectorIdentifier& d, const CandidateIdentifier& c,
                                                     const ClassifierSet& set, const TrackPoint& p) {
          // The classifier set is compared only here. The update callback ignores it, and the
          // removal signal does not carry one.
          EXPECT_EQ(set, kSet);
          seen.push_back(tag + "added " + d + " " + c + " " + std::to_string(p.point.timestamp.GetNanoSeconds()));
        }));
    connections.emplace_back(
        provider.ConnectToCandidateUpdated([this, tag](const DetectorIdentifier& d, const CandidateIdentifier& c,
                                                       const ClassifierSet&, const TrackPoint& p) {
          seen.push_back(tag + "updated " + d + " " + c + " " + std::to_string(p.point.timestamp.GetNanoSeconds()));
        }));
    connections.emplace_back(provider.ConnectToCandidateRemoved(
        [this, tag](const DetectorIdentifier& d, const CandidateIdentifier& c, const TrackPoint& p) {
          seen.push_back(tag + "removed " + d + " " + c + " " + std::to_string(p.point.timestamp.GetNanoSeconds()));
        }));
  }
};

TEST(TrackingDataManagerTest, TagsEachDetectorsAnnouncementsOnceEach) {
  ZqLogCapture log;
  TrackingDataManager manager;
  // Both consumers connect before any detector is added, so the test also shows that providers
  // added later reach them.
  CombinedRecord unfiltered(manager.UnfilteredProvider());
  CombinedRecord filtered(manager.DefaultProvider());
  InternalDetectionProviderAdapter one;
  InternalDetectionProviderAdapter two;
  manager.AddDetectionProvider("one", one);
  manager.AddDetectionProvider("two", two);
  // Only "one" is given to the filtered side as well, so nothing from "two" may show up in the
  // filtered record.
  manager.AddFilteredProvider("one", one);
  // Connecting again changes nothing but the log.
  manager.AddDetectionProvider("one", two);
  EXPECT_EQ(log.Count("TrackingDataManager: trying to add already-existent detection provider"), 1u);

  one.added("c1", kSet, At(1));
  // This must appear once, as "two". Had the refused second registration taken effect, the same
  // update would also arrive under the name "one".
  two.updated("c2", kSet, At(2));
  one.removed("c1", At(3));
  EXPECT_EQ(unfiltered.seen, (std::vector<std::string>{"added one c1 1", "updated two c2 2", "removed one c1 3"}));
  EXPECT_EQ(filtered.seen, (std::vector<std::string>{"added one c1 1", "removed one c1 3"}));

  // "two" is only in the unfiltered combiner: one line for the other one, and its announcements
  // stop.
  manager.RemoveDetectionProvider("two");
  EXPECT_EQ(log.Count("TrackingDataManager: trying to remove non-existent detection provider"), 1u);
  // The unfiltered record keeps its three entries, which shows that the removed detector is
  // disconnected although its adapter still exists and signals.
  two.added("c3", kSet, At(4));
  EXPECT_EQ(unfiltered.seen.size(), 3u);
}

TEST(TrackingDataManagerTest, CallsConsumersInTheOrderTheyConnected) {
  InternalDetectionProviderCombiner combiner;
  std::vector<std::string> order;
  ZqScopedConnection first =
      combiner.ConnectToCandidateAdded([&](const DetectorIdentifier&, const CandidateIdentifier&, const ClassifierSet&,
                                           const TrackPoint&) { order.push_back("first"); });
  ZqScopedConnection second =
      combiner.ConnectToCandidateAdded([&](const DetectorIdentifier&, const CandidateIdentifier&, const ClassifierSet&,
                                           const TrackPoint&) { order.push_back("second"); });
  InternalDetectionProviderAdapter provider;
  // The provider is connected after both consumers, so the order tested is that of the consumers'
  // own connections.
  combiner.ConnectProvider("d", provider);
  provider.added("c", kSet, At(1));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  // A manager without detectors announces nothing.
  TrackingDataManager empty;
  CombinedRecord none(empty.UnfilteredProvider());
  EXPECT_TRUE(none.seen.empty());
}

TEST(DetectionAlerterTest, CallsBackWhenTheAlertMayHaveChanged) {
  int calls = 0;
  // The callback is expected when the first detection arrives and whenever a removal leaves the
  // set empty, not on every change.
  DetectionAlerter alerter([&] { ++calls; });
  EXPECT_FALSE(alerter.GetAlertState());
  alerter.AddDetection("a");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(alerter.GetAlertState());
  alerter.AddDetection("b");
  // A repeated identifier counts once. The set goes {a}, {a, b}, {a, b}, then {b} and {} on the
  // two removals, so one removal of "a" is enough although it was added twice.
  alerter.AddDetection("a");
  EXPECT_EQ(calls, 1);
  alerter.RemoveDetection("a");
  EXPECT_EQ(calls, 1);
  alerter.RemoveDetection("b");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(alerter.GetAlertState());
  // Removing an unknown one from the empty set calls again.
  alerter.RemoveDetection("x");
  EXPECT_EQ(calls, 3);
  // An empty function is accepted at construction. The exception comes only when the first
  // detection makes the alerter call it.
  DetectionAlerter empty{std::function<void()>()};
  EXPECT_THROW(empty.AddDetection("a"), std::bad_function_call);
}

TEST(DetectionAlertManagerTest, FollowsEachRegisteredDetectorsDetections) {
  InternalDetectionProviderCombiner combiner;
  InternalDetectionProviderAdapter one;
  InternalDetectionProviderAdapter two;
  combiner.ConnectProvider("one", one);
  combiner.ConnectProvider("two", two);
  DetectionAlertManager alerts(combiner);
  std::vector<std::string> calls;
  // The callback asks the manager for the state, so the state has to be updated before the call,
  // and the query has to work from inside it.
  alerts.AddDetector("one", [&] { calls.push_back("one " + std::to_string(alerts.GetAlertState("one"))); });
  // The second registration keeps the first callback.
  alerts.AddDetector("one", [&] { calls.push_back("replaced"); });

  // A detection of an unregistered detector is not remembered for it.
  two.added("t1", kSet, At(1));
  // Registration starts with no detections: t1 came earlier and is not replayed, so the state is
  // still off.
  alerts.AddDetector("two", [&] { calls.push_back("two " + std::to_string(alerts.GetAlertState("two"))); });
  EXPECT_FALSE(alerts.GetAlertState("two"));

  one.added("o1", kSet, At(2));
  one.updated("o1", kSet, At(3));
  one.added("o2", kSet, At(4));
  two.added("t2", kSet, At(5));
  one.removed("o1", At(6));
  one.removed("o2", At(7));
  // Five of the six announcements concern "one", but only o1 arriving and o2 leaving change its
  // state. The update, the arrival of o2 and the removal of o1 while o2 remains call nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"one 1", "two 1", "one 0"}));
  EXPECT_TRUE(alerts.GetAlertState("two"));
  EXPECT_FALSE(alerts.GetAlertState("nobody"));

  // The argument lists the detectors to keep. "two" is dropped although t2 never ended, and its
  // callback is not called: the count is still three at the end.
  alerts.RemoveDeadDetectors({"one"});
  EXPECT_FALSE(alerts.GetAlertState("two"));
  alerts.RemoveDetector("one");
  alerts.RemoveDeadDetectors({});
  one.added("o3", kSet, At(8));
  EXPECT_FALSE(alerts.GetAlertState("one"));
  EXPECT_EQ(calls.size(), 3u);
}

TEST(DetectionAlertManagerTest, CountsTheDetectionsOfDetectorsAnnouncingAtTheSameTime) {
  // Announcements that meet are taken one after the other, none dropped.
  InternalDetectionProviderCombiner combiner;
  InternalDetectionProviderAdapter one;
  InternalDetectionProviderAdapter two;
  combiner.ConnectProvider("one", one);
  combiner.ConnectProvider("two", two);
  DetectionAlertManager alerts(combiner);
  // Callbacks can run on either announcing thread, so the counter is atomic.
  std::atomic<int> calls{0};
  alerts.AddDetector("one", [&] { ++calls; });
  alerts.AddDetector("two", [&] { ++calls; });
  constexpr int kDetections = 2000;
  const auto announce = [](InternalDetectionProviderAdapter& provider, const std::string& prefix) {
    for (int k = 0; k < kDetections; ++k) provider.added(prefix + std::to_string(k), kSet, At(k));
    // All 2000 are added before 1999 are removed, so a detector's set never becomes empty midway.
    // Alternating additions and removals would switch the alert on and off and make the number of
    // calls useless as a check.
    for (int k = 0; k + 1 < kDetections; ++k) provider.removed(prefix + std::to_string(k), At(k));
  };
  // std::thread copies its arguments, so std::ref is needed to signal through the very adapters
  // the combiner is connected to.
  std::thread first(announce, std::ref(one), "o");
  std::thread second(announce, std::ref(two), "t");
  first.join();
  second.join();
  // The last detection of each is still there, and each detector's alert came on once.
  EXPECT_TRUE(alerts.GetAlertState("one"));
  EXPECT_TRUE(alerts.GetAlertState("two"));
  EXPECT_EQ(calls, 2);
  // Removing the one left over empties each set and brings one more call per detector, 2 + 2 = 4.
  one.removed("o" + std::to_string(kDetections - 1), At(0));
  two.removed("t" + std::to_string(kDetections - 1), At(0));
  EXPECT_FALSE(alerts.GetAlertState("one"));
  EXPECT_FALSE(alerts.GetAlertState("two"));
  EXPECT_EQ(calls, 4);
}

TEST(DetectionAlertManagerTest, DestructionWhileDetectionsComeAndGoNeitherHangsNorUsesTheGoneManager) {
  // Everything the threads use is owned by the body, so that a hang fails the test.
  const bool finished = ZqFinishesWithin([] {
    // The outcome depends on thread timing, so the race is run many times, with fresh objects in
    // each round.
    for (int round = 0; round < 50; ++round) {
      auto combiner = std::make_shared<InternalDetectionProviderCombiner>();
      auto provider = std::make_shared<InternalDetectionProviderAdapter>();
      combiner->ConnectProvider("d", *provider);
      auto alerts = std::make_unique<DetectionAlertManager>(*combiner);
      // The callback holds its own share of the counter, so counting does not depend on the
      // manager being alive.
      auto calls = std::make_shared<std::atomic<int>>(0);
      alerts->AddDetector("d", [calls] { ++*calls; });
      std::atomic<bool> started{false};
      std::atomic<bool> stop{false};
      std::thread announcer([&, provider] {
        for (int k = 0; !stop; ++k) {
          // Each addition is followed by its removal, so the set keeps going from empty to filled
          // and back, and the callback runs on both changes.
          provider->added("c" + std::to_string(k % 3), kSet, At(k));
          started = true;
          provider->removed("c" + std::to_string(k % 3), At(k));
        }
      });
      while (!started) std::this_thread::yield();
      // The manager is destroyed while the announcer is still running. The stop flag is set only
      // afterwards; setting it earlier would let the thread finish first and leave nothing to race
      // with.
      alerts.reset();
      stop = true;
      announcer.join();
      // The started flag is set after the first addition has returned, with the manager still
      // alive, so at least one call must have been counted.
      EXPECT_GT(calls->load(), 0);
    }
  });
  EXPECT_TRUE(finished) << "destruction or a notification hung";
}

}  // namespace providers_test

}  // namespace detection_providers_test

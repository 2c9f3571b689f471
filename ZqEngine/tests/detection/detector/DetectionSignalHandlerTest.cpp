// The signal handler's announcements on its unfiltered and filtered providers.

#include <core/detection/detector/DetectionSignalHandler.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <string>
#include <vector>

namespace detection_signal_handler_test {

namespace signal_handler_test {

using Detection = DetectionList::Detection;

// Every announcement of both providers in order: "<provider> <kind> <identifier>".
class Announcements {
 public:
  // Both providers write to the same vector, so the order between unfiltered and filtered
  // announcements can be checked too. The callbacks hold this, so the object must not be moved.
  explicit Announcements(DetectionSignalHandler& handler) {
    Listen(handler.GetUnfilteredProvider(), "unfiltered");
    Listen(handler.GetFilteredProvider(), "filtered");
  }
  // Moving the vector out leaves it empty, so each call returns only what was announced since the
  // previous one.
  std::vector<std::string> Take() { return std::move(mSeen); }

 private:
  void Listen(InternalDetectionProvider& provider, const std::string& name) {
    mConnections.emplace_back(
        provider.ConnectToCandidateAdded([this, name](const CandidateIdentifier& id, const ClassifierSet&,
                                                      const TrackPoint&) { mSeen.push_back(name + " added " + id); }));
    mConnections.emplace_back(provider.ConnectToCandidateUpdated(
        [this, name](const CandidateIdentifier& id, const ClassifierSet&, const TrackPoint&) {
          mSeen.push_back(name + " updated " + id);
        }));
    mConnections.emplace_back(provider.ConnectToCandidateRemoved(
        [this, name](const CandidateIdentifier& id, const TrackPoint&) { mSeen.push_back(name + " removed " + id); }));
  }

  std::vector<std::string> mSeen;
  // Declared after the strings and so destroyed before them: the callbacks write to that vector.
  std::vector<ZqScopedConnection> mConnections;
};

// Builds a detection with thresholds 0.5 for "drone" and 0.8 for "bird". Confidences are matched
// to them by position, so {0.6, 0.0} passes through the first class.
Detection With(const std::string& id, std::vector<double> confidences, bool removed = false) {
  Detection detection;
  detection.identifier = id;
  detection.classifierSet = {{0.5, 0.8}, {"drone", "bird"}};
  detection.trackPoint.confidences = std::move(confidences);
  detection.removed = removed;
  return detection;
}

TEST(DetectionSignalHandlerTest, PassesWhenAClassReachesItsThreshold) {
  struct Case {
    std::vector<double> confidences;
    bool passes;
  };
  // One class at its own threshold is enough, and fewer confidences than thresholds are allowed.
  // 0.79 fails because it is held against 0.8, not 0.5. The pair around 0.5 pins the tolerance:
  // 0.5e-8 below still passes, 1e-8 below does not.
  const Case cases[] = {
      {{}, false},        {{0.5}, true},        {{0.5 - 1e-8, 0.0}, false}, {{0.5 - 0.5e-8, 0.0}, true},
      {{0.0, 0.8}, true}, {{0.0, 0.79}, false}, {{0.9, 0.0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.confidences));
    EXPECT_EQ(DetectionSignalHandler::Passes(With("a", c.confidences)), c.passes);
  }
}

TEST(DetectionSignalHandlerTest, AnnouncesTheFilteredDetectionsOnlyWhilePassing) {
  DetectionSignalHandler handler;
  Announcements seen(handler);
  handler.Update(std::vector<Detection>{});
  EXPECT_TRUE(seen.Take().empty());

  // New without confidences: unfiltered only; passing later: filtered added then.
  handler.Update(With("a", {}));
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered added a"}));
  // The same update is a change for one provider and a beginning for the other, so the filtered
  // side hears "added" for a detection the unfiltered side already knows.
  handler.Update(With("a", {0.6, 0.0}));
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered updated a", "filtered added a"}));
  handler.Update(With("a", {0.7, 0.0}));
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered updated a", "filtered updated a"}));
  // 0.1 is below 0.5, so the detection ends for filtered listeners while it lives on for
  // unfiltered ones.
  handler.Update(With("a", {0.1, 0.0}));
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered updated a", "filtered removed a"}));
  // Still not passing: the filtered removal must not be repeated.
  handler.Update(With("a", {0.1, 0.0}));
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered updated a"}));
  // Ending while not passing: unfiltered only.
  handler.Update(With("a", {0.1, 0.0}, true));
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered removed a"}));
  // Once its end is announced a detection is forgotten, so the handler does not grow with every
  // identifier it has seen.
  EXPECT_EQ(handler.GetKnownCount(), 0u);

  // New and passing at once, then ending while passing: both providers, unfiltered first.
  handler.Update(std::vector<Detection>{With("b", {0.9, 0.0}), With("c", {})});
  // The announcements go detection by detection, not provider by provider: b is finished on both
  // before c starts.
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered added b", "filtered added b", "unfiltered added c"}));
  handler.Update(std::vector<Detection>{With("b", {0.9, 0.0}, true), With("c", {}, true)});
  EXPECT_EQ(seen.Take(),
            (std::vector<std::string>{"unfiltered removed b", "filtered removed b", "unfiltered removed c"}));
  // An unknown detection marked removed is still announced as added first.
  handler.Update(With("d", {}, true));
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered added d"}));
  // The removal follows on the next update, so listeners get a matching "added" before every
  // "removed".
  handler.Update(With("d", {}, true));
  EXPECT_EQ(seen.Take(), (std::vector<std::string>{"unfiltered removed d"}));
}

TEST(DetectionSignalHandlerTest, RefusesMoreConfidencesThanThresholdsBeforeAnySignal) {
  DetectionSignalHandler handler;
  Announcements seen(handler);
  // Three confidences meet two thresholds, so the third has nothing to be compared with and the
  // update throws.
  EXPECT_NE(ZqErrorText<std::out_of_range>([&] { handler.Update(With("a", {0.9, 0.9, 0.9})); }), kZqNoException);
  EXPECT_TRUE(seen.Take().empty());
  // The refused detection must not be remembered either; otherwise it would count as known
  // although no listener was ever told of it.
  EXPECT_EQ(handler.GetKnownCount(), 0u);
}

}  // namespace signal_handler_test

}  // namespace detection_signal_handler_test

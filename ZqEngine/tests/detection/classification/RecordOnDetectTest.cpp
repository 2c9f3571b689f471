// Record-on-detect on the real recording trigger manager, its hold timers on a fake clock, and
// its configuration in the real atomic key-value store (read back with jq).

#include <core/detection/classification/RecordOnDetectConfig.h>
#include <core/detection/classification/RecordOnDetectManager.h>

#include <core/detection/detector/InternalDetectionProviderCombiner.h>
#include <core/storage/recording/RecordingTriggerManager.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/thread/TimedExecutor.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace record_on_detect_test {

namespace fs = std::filesystem;

// Timers that run when the test moves the clock on.
class FakeClock {
 public:
  // A timer is keyed by its own address in the clock's pending map, so it has at most one action
  // waiting. It keeps a reference to the clock, which must therefore outlive it; the tests get
  // this by making their managers as locals while the clock is a fixture member.
  class Timer : public TimedExecutor {
   public:
    explicit Timer(FakeClock& clock) : mClock(clock) {}
    // Takes the entry out of the clock, so the map never keeps the address of a destroyed timer
    // and a later Advance does not run its action.
    ~Timer() override { Cancel(); }
    void StartTimer(std::chrono::nanoseconds delay, std::function<void()> onTimer, std::function<void()>) override {
      // Cancel locks the clock's mutex itself and std::mutex is not recursive, so this call has to
      // come before the lock below.
      Cancel();
      std::lock_guard<std::mutex> lock(mClock.mMutex);
      // The due time is absolute on the fake clock: a 10 s delay started when the clock stands at
      // 5 s is due at 15 s. The third argument of the call is ignored.
      mClock.mPending[this] = {mClock.mNow + delay, std::move(onTimer)};
    }
    bool Cancel() override {
      std::lock_guard<std::mutex> lock(mClock.mMutex);
      // True only while the action still waits. Once Advance has taken it out of the map this
      // returns false, and the action runs all the same.
      return mClock.mPending.erase(this) != 0;
    }

   private:
    FakeClock& mClock;
  };

  RecordOnDetectSources::TimerFactory Factory() {
    // The factory captures the clock by address, so neither it nor a copy of it may be used after
    // the clock is gone.
    return [this] { return std::make_unique<Timer>(*this); };
  }
  // Moves the clock and runs the timers that come due, as the pool would.
  void Advance(std::chrono::nanoseconds step) {
    // Due actions are gathered under the lock and run after it is released, because an action may
    // start or cancel a timer, and both take the same mutex.
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mNow += step;
      for (auto it = mPending.begin(); it != mPending.end();) {
        // The bound is inclusive: a 10 s timer fires on a step of 9 s followed by one of 1 s, not
        // a tick later.
        if (it->second.first <= mNow) {
          // The action is moved out before its entry is erased; erase then hands back the next
          // position, which keeps the loop valid.
          due.push_back(std::move(it->second.second));
          it = mPending.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Actions that come due in one step run in map order, that is by timer address and not by due
    // time. A timer started by one of them waits for the next Advance even if its delay is zero.
    for (auto& action : due) action();
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPending.size();
  }

 private:
  std::mutex mMutex;
  std::chrono::nanoseconds mNow{0};
  std::map<Timer*, std::pair<std::chrono::nanoseconds, std::function<void()>>> mPending;
};

using namespace std::chrono_literals;

// One detector's provider, combined, and the trigger manager's reports per source.
class RecordOnDetectTest : public ::testing::Test {
 protected:
  // Two detectors feed one combiner, so a test can show that candidates of one do not touch
  // sources bound to the other.
  RecordOnDetectTest() {
    combiner.ConnectProvider("det-1", provider);
    combiner.ConnectProvider("det-2", other);
  }
  void Add(InternalDetectionProviderAdapter& p, const std::string& candidate) {
    p.added(candidate, ClassifierSet{}, TrackPoint{});
  }
  void Remove(InternalDetectionProviderAdapter& p, const std::string& candidate) { p.removed(candidate, TrackPoint{}); }
  bool Recording(const std::string& source) {
    std::lock_guard<std::mutex> lock(mutex);
    // The latest report decides, and a source with no report counts as not recording. The count is
    // tested first because operator[] would otherwise insert an empty vector, on which back() is
    // undefined.
    return reports.count(source) != 0 && reports[source].back();
  }
  size_t Reports(const std::string& source) {
    std::lock_guard<std::mutex> lock(mutex);
    return reports.count(source) == 0 ? 0 : reports[source].size();
  }

  ZqScopedXdgFolders xdg;
  FakeClock clock;
  InternalDetectionProviderAdapter provider;
  InternalDetectionProviderAdapter other;
  InternalDetectionProviderCombiner combiner;
  // Guards reports, which the trigger manager's callback writes. Both are declared before triggers
  // and so are destroyed after it, which keeps them alive for a callback made while the fixture's
  // hold on the manager is released.
  std::mutex mutex;
  std::map<std::string, std::vector<bool>> reports;
  std::shared_ptr<RecordingTriggerManager> triggers =
      std::make_shared<RecordingTriggerManager>([this](StreamGroupSourceIdentifier source, ShouldRecord record) {
        std::lock_guard<std::mutex> lock(mutex);
        reports[source].push_back(record == ShouldRecord::Yes);
      });
};

TEST_F(RecordOnDetectTest, RecordsFromTheFirstCandidateUntilTheHoldTimeAfterTheLast) {
  RecordOnDetectManager manager(combiner, triggers, clock.Factory());
  manager.UpdateCurrentSources({{"src-A", "det-1"}});
  manager.UpdateConfigForSource("src-A", ZqTimeInterval::Seconds(10.0));
  ASSERT_TRUE(manager.HasTrigger("src-A"));
  EXPECT_FALSE(Recording("src-A"));
  EXPECT_EQ(triggers->GetTriggerStates("src-A").size(), 1u);
  EXPECT_EQ(triggers->GetTriggerStates("src-A")[0].type, TriggerType::Detection);
  EXPECT_EQ(std::string(triggers->GetTriggerStates("src-A")[0].identifier), "drone");

  Add(provider, "c1");
  EXPECT_TRUE(Recording("src-A"));
  // The two candidates overlap, so removing c1 leaves c2 in alert and no hold timer may start.
  // Only the removal of c2 ends the alert and starts the 10 s.
  Add(provider, "c2");
  Remove(provider, "c1");
  EXPECT_EQ(clock.Pending(), 0u);
  Remove(provider, "c2");
  EXPECT_EQ(clock.Pending(), 1u);
  clock.Advance(9s);
  EXPECT_TRUE(Recording("src-A"));
  clock.Advance(1s);
  EXPECT_FALSE(Recording("src-A"));

  // A new candidate 5 s into the hold keeps recording on; the next end holds a full 10 s again.
  Add(provider, "c3");
  // This starts a 10 s hold, which c4 has to cancel 5 s later.
  Remove(provider, "c3");
  clock.Advance(5s);
  Add(provider, "c4");
  EXPECT_EQ(clock.Pending(), 0u);
  // 20 s is well past the due time of the cancelled hold, so a timer left over from c3 would have
  // stopped the recording here.
  clock.Advance(20s);
  EXPECT_TRUE(Recording("src-A"));
  Remove(provider, "c4");
  clock.Advance(9s);
  EXPECT_TRUE(Recording("src-A"));
  clock.Advance(1s);
  EXPECT_FALSE(Recording("src-A"));
  // A second end of alert changes nothing.
  const size_t before = Reports("src-A");
  // c4 has already been removed, so this ends no alert: neither a report nor a new hold timer may
  // follow.
  Remove(provider, "c4");
  EXPECT_EQ(Reports("src-A"), before);
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST_F(RecordOnDetectTest, AZeroHoldTimeStopsAtOnceAndOtherDetectorsDoNotCount) {
  RecordOnDetectManager manager(combiner, triggers, clock.Factory());
  manager.UpdateCurrentSources({{"src-A", "det-1"}, {"src-B", "det-2"}});
  manager.UpdateConfigForSource("src-A", ZqTimeInterval::Seconds(0.0));
  // This candidate comes from det-2, while src-A is bound to det-1.
  Add(other, "x");
  EXPECT_FALSE(Recording("src-A"));
  Add(provider, "y");
  EXPECT_TRUE(Recording("src-A"));
  Remove(provider, "y");
  EXPECT_FALSE(Recording("src-A"));
  // With a hold of zero the stop is reported within the removal itself; no timer is started that
  // would need the clock to move.
  EXPECT_EQ(clock.Pending(), 0u);
  // src-B is a current source but has no hold time stored, and a trigger needs both.
  EXPECT_FALSE(manager.HasTrigger("src-B"));
}

TEST_F(RecordOnDetectTest, SourcesComingAndGoingGetAndLoseTheirTriggers) {
  RecordOnDetectManager manager(combiner, triggers, clock.Factory());
  int changes = 0;
  // Declared after the manager and the counter, so the connection is dropped before either of them
  // goes.
  ZqScopedConnection changed = manager.ConnectToRecordOnDetectConfigChanged([&] { ++changes; });

  // Set while absent: stored, no trigger; present later: the trigger with whole seconds.
  manager.UpdateConfigForSource("src-A", ZqTimeInterval::Seconds(2.4));
  EXPECT_FALSE(manager.HasTrigger("src-A"));
  EXPECT_EQ(changes, 1);
  manager.UpdateCurrentSources({{"src-A", "det-1"}});
  ASSERT_TRUE(manager.HasTrigger("src-A"));
  Add(provider, "c");
  Remove(provider, "c");
  // The stored 2.4 s is read back as 2 s: recording is still on at 1999 ms and off at 2000 ms.
  clock.Advance(1999ms);
  EXPECT_TRUE(Recording("src-A"));
  clock.Advance(1ms);
  EXPECT_FALSE(Recording("src-A"));

  // A changed hold time is stored and announced, the running trigger keeps its own.
  manager.UpdateConfigForSource("src-A", ZqTimeInterval::Seconds(30.0));
  EXPECT_EQ(changes, 2);
  // GetConfig shows the new 30 s at once, though the hold below still ends after 2 s. The trigger
  // took its hold time when it was made and gets the new one only when it is made again.
  EXPECT_EQ(manager.GetConfig().at("src-A"), ZqTimeInterval::Seconds(30.0));
  Add(provider, "d");
  Remove(provider, "d");
  clock.Advance(2s);
  EXPECT_FALSE(Recording("src-A"));

  // Gone from the sources: trigger and alert registration go; back: the stored 30 s apply.
  manager.UpdateCurrentSources({});
  EXPECT_FALSE(manager.HasTrigger("src-A"));
  Add(provider, "e");
  EXPECT_FALSE(Recording("src-A"));
  // Ends the alert while src-A is absent, so the detector has no open candidate when the source
  // comes back.
  Remove(provider, "e");
  manager.UpdateCurrentSources({{"src-A", "det-1"}});
  // The new trigger was made from the stored configuration, so its hold ends at 29 s + 1 s = 30 s
  // and no longer at 2 s.
  Add(provider, "f");
  Remove(provider, "f");
  clock.Advance(29s);
  EXPECT_TRUE(Recording("src-A"));
  clock.Advance(1s);
  EXPECT_FALSE(Recording("src-A"));

  // Cleared while present: the trigger goes.
  manager.UpdateConfigForSource("src-A", std::nullopt);
  EXPECT_FALSE(manager.HasTrigger("src-A"));
  EXPECT_FALSE(manager.GetAlertState("det-1"));
  // A hold time for a present source through the trigger call needs the source in the table.
  EXPECT_THROW(manager.UpdateTriggerForSource("src-Z", std::string("det-9"), ZqTimeInterval::Seconds(1.0)),
               std::bad_optional_access);
  // The failed call must not leave a trigger behind.
  EXPECT_FALSE(manager.HasTrigger("src-Z"));
}

TEST_F(RecordOnDetectTest, AHoldTimerThatFiresAfterItsTriggerWentLeavesTheNewOneAlone) {
  RecordOnDetectManager manager(combiner, triggers, clock.Factory());
  manager.UpdateCurrentSources({{"src-A", "det-1"}});
  manager.UpdateConfigForSource("src-A", ZqTimeInterval::Seconds(5.0));
  Add(provider, "c");
  Remove(provider, "c");
  // The 5 s hold started by the removal of c is still pending here. The trigger is dropped and
  // made anew under the same source name before the clock moves.
  manager.UpdateConfigForSource("src-A", std::nullopt);
  manager.UpdateConfigForSource("src-A", ZqTimeInterval::Seconds(5.0));
  clock.Advance(10s);
  // After 10 s the old timer is gone, whether it was cancelled or has fired. What counts is that
  // the new trigger still answers to the next candidate.
  EXPECT_EQ(clock.Pending(), 0u);
  Add(provider, "d");
  EXPECT_TRUE(Recording("src-A"));
}

// The store keeps the document in a file named after its key. The folder is asked of a new store
// on each call, so the path follows the folders now in force.
fs::path StoreFile() { return fs::path(ZqKeyValueAtomicStore().GetFolder()) / kRecordOnDetectConfigKey; }

// The result keeps jq's closing newline, which is why the expected texts end in one. Filter and
// path are quoted because the command goes through a shell.
std::string Jq(const std::string& filter) {
  return zqtest::RunForOutput("jq -c " + zqtest::Quoted(filter) + " " + zqtest::Quoted(StoreFile().string())).output;
}

class RecordOnDetectConfigTest : public ::testing::Test {
 protected:
  ZqScopedXdgFolders xdg;
  const std::string key = kRecordOnDetectConfigKey;
};

TEST_F(RecordOnDetectConfigTest, StoresAndLoadsByTheTable) {
  ZQ_REQUIRE_TOOL("jq");
  EXPECT_TRUE(LoadRecordOnDetectConfig(key).empty());
  // The b source is stored before the a source, so the order in the file can be told from
  // alphabetical order.
  StoreRecordOnDetectConfigForSource("b-source", ZqTimeInterval::Seconds(2.5), key);
  StoreRecordOnDetectConfigForSource("a-source", ZqTimeInterval::Seconds(2.4), key);
  // Written in the order stored, fractions kept; read back as whole seconds.
  EXPECT_EQ(Jq(".config[0]"), "{\"sourceIdentifier\":\"b-source\",\"postTriggerHoldTimeInSeconds\":2.5}\n");
  // 2.4 has no exact binary form, so jq compares it within a tolerance. 2.5 is exact and can be
  // compared as text above.
  EXPECT_EQ(Jq(".config[1] | [.sourceIdentifier, (.postTriggerHoldTimeInSeconds - 2.4 | fabs < 1e-9)]"),
            "[\"a-source\",true]\n");
  const RecordOnDetectConfig config = LoadRecordOnDetectConfig(key);
  // Reading rounds to the nearest whole second, with halves going up: 2.4 gives 2 and 2.5 gives 3.
  EXPECT_EQ(config, (RecordOnDetectConfig{{"a-source", ZqTimeInterval::Seconds(2.0)},
                                          {"b-source", ZqTimeInterval::Seconds(3.0)}}));
  // Storing again replaces in place; without a hold time the element goes.
  StoreRecordOnDetectConfigForSource("b-source", ZqTimeInterval::Seconds(7.0), key);
  EXPECT_EQ(Jq("[.config[].sourceIdentifier]"), "[\"b-source\",\"a-source\"]\n");
  EXPECT_EQ(Jq(".config[0].postTriggerHoldTimeInSeconds"), "7\n");
  StoreRecordOnDetectConfigForSource("b-source", std::nullopt, key);
  // Clearing a source that was never stored is no error and leaves the other elements alone.
  StoreRecordOnDetectConfigForSource("never-set", std::nullopt, key);
  EXPECT_EQ(Jq("[.config[].sourceIdentifier]"), "[\"a-source\"]\n");
  EXPECT_EQ(LoadPostTriggerHoldTimeForSourceIfExist("a-source", key), ZqTimeInterval::Seconds(2.0));
  EXPECT_EQ(LoadPostTriggerHoldTimeForSourceIfExist("b-source", key), std::nullopt);
  // The configuration was loaded before the later changes, so it still holds both sources, with
  // the rounded 2 s and 3 s.
  EXPECT_EQ(RecordOnDetectConfigToKvl(config),
            (ZqKeyValueList{
                {"config",
                 ZqValueList{ZqValue(RecordOnDetectConfigForSourceToKvl("a-source", ZqTimeInterval::Seconds(2.0))),
                             ZqValue(RecordOnDetectConfigForSourceToKvl("b-source", ZqTimeInterval::Seconds(3.0)))}}}));
  EXPECT_NE(ZqErrorText([&] {
              StoreRecordOnDetectConfigForSource("", ZqTimeInterval::Seconds(1.0), key);
            }).find("No source identifier provided"),
            std::string::npos);
}

TEST_F(RecordOnDetectConfigTest, ElementsNamedTwiceOrWithoutHoldTimeFollowTheRules) {
  // Without seconds the hold time key is left out altogether instead of being written with an
  // empty value.
  const auto element = [](const std::string& source, std::optional<double> seconds) {
    ZqKeyValueList list{{"sourceIdentifier", ZqValue(std::string(source))}};
    if (seconds) list.Add({"postTriggerHoldTimeInSeconds", ZqValue(*seconds)});
    return ZqValue(list);
  };
  ZqKeyValueAtomicStore().Store(
      key, ZqKeyValueList{{"config", ZqValueList{element("twice", 4.0), element("bare", {}), element("twice", 9.0)}}});
  // Of two elements for one source the first wins, 4 s over 9 s. An element without a hold time is
  // left out of the result.
  EXPECT_EQ(LoadRecordOnDetectConfig(key), (RecordOnDetectConfig{{"twice", ZqTimeInterval::Seconds(4.0)}}));
  StoreRecordOnDetectConfigForSource("twice", ZqTimeInterval::Seconds(1.0), key);
  const ZqKeyValueList stored = ZqKeyValueAtomicStore().Load(key);
  // Storing writes the new time to both elements of the source, so it no longer matters which one
  // a reader takes. The bare element keeps its place.
  EXPECT_EQ(stored.Get("config").GetValueList(),
            (ZqValueList{element("twice", 1.0), element("bare", {}), element("twice", 1.0)}));
  // Clearing removes both elements too; were only the first removed, the second would bring its
  // hold time back.
  StoreRecordOnDetectConfigForSource("twice", std::nullopt, key);
  EXPECT_EQ(ZqKeyValueAtomicStore().Load(key).Get("config").GetValueList(), (ZqValueList{element("bare", {})}));
  // An element without a source is a missing key: it reaches the caller.
  ZqKeyValueAtomicStore().Store(key, ZqKeyValueList{{"config", ZqValueList{ZqValue(ZqKeyValueList{})}}});
  EXPECT_THROW(StoreRecordOnDetectConfigForSource("x", ZqTimeInterval::Seconds(1.0), key), std::invalid_argument);
}

// Hold times of a document, as a user writes them, are whole seconds from 0 to a day: others are
// refused naming the key, the source and the range (a hold time above some 9.2e9 s overflowed, so
// that recording stopped at once, and a negative one passed). One that would not read back so is
// not stored.
TEST_F(RecordOnDetectConfigTest, RefusesHoldTimesOutsideZeroToADay) {
  const std::string range = " of source src is no number of seconds from 0 to 86400";
  // A case either has a value in read or a refusal text. The range applies after rounding: -0.4
  // becomes 0 and is accepted. The refusal shows the value as the value type writes it, so 9.3e9
  // appears as 9300000000 and a string keeps its quotes.
  struct Case {
    const char* seconds;  // as written in the document
    std::optional<double> read;
    std::string refusal;
  } cases[] = {
      {"0", 0.0, ""},
      {"-0.4", 0.0, ""},
      {"12.5", 13.0, ""},
      {"86400", 86400.0, ""},
      {"-1", {}, "postTriggerHoldTimeInSeconds -1" + range},
      {"86401", {}, "postTriggerHoldTimeInSeconds 86401" + range},
      {"9.3e9", {}, "postTriggerHoldTimeInSeconds 9300000000" + range},
      {"1e300", {}, "postTriggerHoldTimeInSeconds 1e+300" + range},
      {"\"nan\"", {}, "postTriggerHoldTimeInSeconds \"nan\"" + range},
      {"\"inf\"", {}, "postTriggerHoldTimeInSeconds \"inf\"" + range},
      {"\"0x10\"", {}, "postTriggerHoldTimeInSeconds \"0x10\"" + range},
      {"\"ten\"", {}, "postTriggerHoldTimeInSeconds \"ten\"" + range},
      {"true", {}, "postTriggerHoldTimeInSeconds true" + range},
  };
  ZqKeyValueAtomicStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    {
      // The document is written past the store, so that values the store call would refuse reach
      // the reader. The temporary stream closes at the end of the statement, before the file is
      // read.
      std::ofstream(StoreFile()) << R"({"config": [{"sourceIdentifier": "src", "postTriggerHoldTimeInSeconds": )"
                                 << c.seconds << "}]}";
    }
    if (c.read) {
      EXPECT_EQ(LoadPostTriggerHoldTimeForSourceIfExist("src", key), ZqTimeInterval::Seconds(*c.read));
      continue;
    }
    EXPECT_EQ(ZqThrownText([&] { LoadPostTriggerHoldTimeForSourceIfExist("src", key); }),
              "invalid_argument: " + c.refusal);
    // Loading the whole configuration must refuse with the same text as loading a single source.
    EXPECT_EQ(ZqThrownText([&] { LoadRecordOnDetectConfig(key); }), "invalid_argument: " + c.refusal);
  }
  // Stored, each reads back as the whole seconds it is.
  for (const double seconds : {-1.0, -0.001, 86400.5, 9.3e9}) {
    EXPECT_NE(ZqThrownText([&] {
                StoreRecordOnDetectConfigForSource("src", ZqTimeInterval::Seconds(seconds), key);
              }).find(" of source src is no number of seconds from 0 to 86400"),
              std::string::npos)
        << seconds;
  }
  StoreRecordOnDetectConfigForSource("src", ZqTimeInterval::Seconds(86400.4), key);
  EXPECT_EQ(LoadPostTriggerHoldTimeForSourceIfExist("src", key), ZqTimeInterval::Seconds(86400.0));
}

TEST_F(RecordOnDetectConfigTest, AnUnreadableDocumentIsKeptAsideBeforeAnEmptyOneReplacesIt) {
  ZqLogCapture log;
  // The first document breaks off and does not parse. The second is valid JSON whose config is no
  // list, and its other key can only survive in the file kept aside.
  const struct {
    const char* name;
    const char* document;
  } cases[] = {{"not JSON", "{\"config\": [ {\"sourceIdentifier\": "},
               {"wrong type", "{\"config\": 12, \"other\": \"keep me\"}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty folder, so exactly one kept file is expected below.
    fs::remove_all(ZqKeyValueAtomicStore().GetFolder());
    ZqKeyValueAtomicStore store;
    { std::ofstream(StoreFile()) << c.document; }
    StoreRecordOnDetectConfigForSource("src", ZqTimeInterval::Seconds(3.0), key);
    EXPECT_EQ(LoadRecordOnDetectConfig(key), (RecordOnDetectConfig{{"src", ZqTimeInterval::Seconds(3.0)}}));
    // The old document is beside the store's file, whole, and the warning says where.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(store.GetFolder())) {
      // With start position 0, rfind can only match at the beginning of the name, so this tests
      // for a prefix.
      if (entry.path().filename().string().rfind(std::string(key) + ".damaged-", 0) == 0) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(aside[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.document);
    // The capture spans both cases, so in the second one this count may still include the first
    // case's message; hence at least one and not exactly one. The next check is tied to the case
    // by the file's path.
    EXPECT_GE(log.Count("Recreating file because of error in config - "), 1u);
    EXPECT_GE(log.Count("kept as " + aside[0].string()), 1u);
  }
}

}  // namespace record_on_detect_test

// The scheduled recording manager's jobs on its own thread under a standing wall clock: what it
// stores and queues, the change signals, the live sources it follows, and jobs that fail.
#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <core/recordingschedule/ScheduledRecordingStoring.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include "recordingschedule/ScheduleTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scheduled_recording_manager_test {

namespace {

constexpr long long kSecondNs = 1'000'000'000LL;
constexpr long long kDayNs = 86'400 * kSecondNs;
// 2024-03-18T12:00:00Z, a Monday.
constexpr int64_t kNoonSeconds = 1710720000 + 12 * 3600;
// Offsets are seconds from the instant at which the fixture's clock stands, so negative ones are
// past: FromNoon(-3 * 3600) is 09:00 that Monday.
ZqTimestamp FromNoon(long long seconds) { return ZqTimestamp((kNoonSeconds + seconds) * kSecondNs); }

class ScheduledRecordingManagerTest : public ::testing::Test {
 protected:
  // The identifier doubles as the schedule's name, and from and to are seconds from noon.
  RecordingScheduleForSource Record(const std::string& source, const char* identifier, long long from, long long to,
                                    bool enabled = true, RecordingScheduleWeekdays weekdays = {}) {
    return {source, identifier, {enabled, identifier, FromNoon(from), FromNoon(to), std::move(weekdays)}};
  }
  // The queue is asked for through a future, so the answer comes after the jobs posted before it
  // and needs no Drain first.
  std::vector<std::string> Queued(const StreamGroupSourceIdentifier& source) {
    std::vector<std::string> identifiers;
    for (const auto& schedule : mManager->GetQueuedSchedules(source).get()) {
      identifiers.push_back(schedule.scheduleIdentifier.value);
    }
    return identifiers;
  }
  // Waits for every job posted so far.
  void Drain() { (void)mManager->GetQueuedSchedules("drain").get(); }
  // Subscribers run on the manager's worker, so the list is copied under the lock, and an index
  // into the copy stays valid while more changes arrive.
  std::vector<RecordingScheduleMap> Heard() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHeard;
  }

  // Members go in reverse order: the connection first, then the list and mutex its slot uses, then
  // the manager, and only after it the triggers, clock and folders. Moving the manager above these
  // would let it outlive what it works with.
  ZqScopedXdgFolders mFolders;
  ZqScopedWallClock mClock{kNoonSeconds};
  schedtest::ReportingTriggers mTriggers;
  // No live query is given here, so the tests that keep this manager see schedules queued without
  // any source being live.
  std::unique_ptr<ScheduledRecordingManager> mManager =
      std::make_unique<ScheduledRecordingManager>(mTriggers.manager, nullptr);
  std::mutex mMutex;
  std::vector<RecordingScheduleMap> mHeard;
  // Only changes of source "a" are heard. Waiting on the future means the slot is connected before
  // a test posts its first change.
  ZqScopedConnection mChanges = mManager
                                    ->ConnectToSchedulesForSourceChanged("a",
                                                                         [this](RecordingScheduleMap map) {
                                                                           std::lock_guard<std::mutex> lock(mMutex);
                                                                           mHeard.push_back(std::move(map));
                                                                         })
                                    .get();
};

TEST_F(ScheduledRecordingManagerTest, ANullTriggerManagerIsRefused) {
  EXPECT_EQ(ZqThrownText([] { ScheduledRecordingManager(nullptr, nullptr); }),
            "invalid_argument: RecordingTriggerManager is nullptr");
}

TEST_F(ScheduledRecordingManagerTest, AnEndedOneOffScheduleIsMovedOnceByADay) {
  // The first window, 09:00 to 10:00 on Monday, becomes the same hours on Tuesday. The second
  // ended on Friday at noon and moves only to Saturday noon, which is still past: the move is one
  // day, not as many as it takes to reach the future.
  mManager->AddRecordingSchedule(Record("a", "twoHoursBack", -3 * 3600, -2 * 3600));
  mManager->AddRecordingSchedule(Record("a", "threeDaysBack", -3 * 86400 - 3600, -3 * 86400));
  Drain();
  const RecordingScheduleMap stored = mManager->GetSchedulesForSource("a");
  EXPECT_EQ(stored.at("twoHoursBack").startTime, FromNoon(-3 * 3600 + 86400));
  EXPECT_EQ(stored.at("twoHoursBack").endTime, FromNoon(-2 * 3600 + 86400));
  EXPECT_EQ(stored.at("threeDaysBack").endTime, FromNoon(-2 * 86400));
  // Adding does not check again after the move, so the one that is still past is queued too.
  EXPECT_EQ(Queued("a"), (std::vector<std::string>{"threeDaysBack", "twoHoursBack"}));
  // The next listing stores the still ended one disabled and takes it out of the queue, silently.
  const size_t heard = Heard().size();
  const RecordingScheduleMap listed = mManager->GetRecordingSchedulesForSource("a").get();
  EXPECT_FALSE(listed.at("threeDaysBack").enabled);
  EXPECT_TRUE(listed.at("twoHoursBack").enabled);
  EXPECT_EQ(Queued("a"), (std::vector<std::string>{"twoHoursBack"}));
  // Both the listing and the queue request have finished by now, so an announcement made by either
  // would already be in the list.
  EXPECT_EQ(Heard().size(), heard);
}

TEST_F(ScheduledRecordingManagerTest, DisabledSchedulesAreStoredButNotQueuedUntilEnabled) {
  // The window starts an hour ahead and the clock stands, so no expiry changes the queue during
  // this test.
  mManager->AddRecordingSchedule(Record("a", "s", 3600, 7200, false));
  EXPECT_TRUE(Queued("a").empty());
  EXPECT_FALSE(mManager->IsScheduleEnabled("a", "s"));
  mManager->SetRecordingScheduleEnabled("a", "s", true);
  EXPECT_EQ(Queued("a"), std::vector<std::string>{"s"});
  EXPECT_TRUE(mManager->IsScheduleEnabled("a", "s"));
  // Added again under its identifier: stored anew, the queue keeps its copy.
  mManager->AddRecordingSchedule(Record("a", "s", 5 * 3600, 6 * 3600));
  const auto queued = mManager->GetQueuedSchedules("a").get();
  ASSERT_EQ(queued.size(), 1u);
  // The queue still holds 13:00 from the first add while the store below already has 17:00.
  EXPECT_EQ(queued[0].startTime, FromNoon(3600));
  EXPECT_EQ(mManager->GetSchedulesForSource("a").at("s").startTime, FromNoon(5 * 3600));
  mManager->SetRecordingScheduleEnabled("a", "s", false);
  EXPECT_TRUE(Queued("a").empty());
  // Unknown identifiers change nothing but are announced.
  const size_t heard = Heard().size();
  mManager->SetRecordingScheduleEnabled("a", "unknown", true);
  mManager->RemoveRecordingSchedule("a", "unknown");
  Drain();
  ASSERT_EQ(Heard().size(), heard + 2);
  // The announced map is the source's whole set, here the disabled "s" alone, and not just the
  // identifier that was named.
  EXPECT_EQ(Heard().back().size(), 1u);
  // An identifier that is not stored reads as disabled and does not throw.
  EXPECT_FALSE(mManager->IsScheduleEnabled("a", "unknown"));
  // Removing a disabled schedule deletes it.
  mManager->RemoveRecordingSchedule("a", "s");
  EXPECT_TRUE(mManager->GetRecordingSchedulesForSource("a").get().empty());
  EXPECT_TRUE(mManager->GetRecordingSchedulesForSource("nobody").get().empty());
}

TEST_F(ScheduledRecordingManagerTest, EveryEndedOneOffScheduleIsStoredDisabledAndAnnouncedOnItsOwn) {
  // A wall clock running in real time from noon; three windows that end together 3 s on.
  const auto base = std::chrono::steady_clock::now();
  // This replaces the fixture's standing clock while in scope, so the manager's timers see time
  // pass. The steady clock supplies the elapsed time, split into whole seconds and the
  // microseconds left: 1.25 s after the start reads as noon + 1 s and 250000.
  const ZqScopedWallClock running([base] {
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - base).count();
    const long long now = kNoonSeconds * 1000000LL + elapsed;
    return ZqWallClock::Reading{now / 1000000, now % 1000000};
  });
  // Record takes whole seconds, so the times are set afterwards in milliseconds. The starts at
  // 1.0, 1.5 and 2.0 s all lie ahead when the schedules are added, and every window ends at 3.0 s.
  const auto window = [&](const char* identifier, long long fromMs) {
    RecordingScheduleForSource record = Record("a", identifier, 0, 0);
    record.schedule.startTime = ZqTimestamp(kNoonSeconds * kSecondNs + fromMs * 1'000'000LL);
    record.schedule.endTime = ZqTimestamp(kNoonSeconds * kSecondNs + 3000 * 1'000'000LL);
    return record;
  };
  mManager->AddRecordingSchedule(window("x", 1000));
  mManager->AddRecordingSchedule(window("y", 1500));
  mManager->AddRecordingSchedule(window("z", 2000));
  Drain();
  // Counted after the drain, so announcements made by the three adds are not taken for expiries.
  const size_t heard = Heard().size();
  // One announcement covering all three endings would never reach this count, and the wait would
  // fail.
  ASSERT_TRUE(ZqWaitUntil([&] { return Heard().size() == heard + 3; }));
  const std::vector<RecordingScheduleMap> changes = Heard();
  // Each map is the state at its own announcement: x is off while y is still on, then y is off
  // while z is still on. Disabling all three before announcing would break the checks for true.
  EXPECT_FALSE(changes[heard].at("x").enabled);
  EXPECT_TRUE(changes[heard].at("y").enabled);
  EXPECT_FALSE(changes[heard + 1].at("y").enabled);
  EXPECT_TRUE(changes[heard + 1].at("z").enabled);
  EXPECT_FALSE(changes[heard + 2].at("z").enabled);
  EXPECT_TRUE(Queued("a").empty());
  // One recording for the run.
  const std::vector<schedtest::Report> reports = mTriggers.Reports();
  // The windows overlap, so the start of y or z asks for nothing new: one Yes as the run begins
  // and one No as it ends.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].shouldRecord, ShouldRecord::Yes);
  EXPECT_EQ(reports[1].shouldRecord, ShouldRecord::No);
}

TEST_F(ScheduledRecordingManagerTest, AFailingJobIsLoggedAndTheNextOneRuns) {
  ZqLogCapture log;
  // The empty source name makes the store refuse the schedules, and the error is thrown on the
  // worker, where no caller could catch it.
  mManager->AddRecordingSchedule(Record("", "s", 60, 120));
  mManager->AddRecordingSchedule(Record("b", "t", 60, 120));
  Drain();
  // The count of one also shows that the job for "b" did not fail in its turn.
  EXPECT_EQ(log.Count("void ScheduledRecordingManager::RunIoContext() got error running io context thread: void "
                      "ScheduledRecording::Storing::StoreRecordingSchedulesForSource"),
            1u);
  EXPECT_EQ(Queued("b"), std::vector<std::string>{"t"});
  // A listing that fails fails its future.
  ZqKeyValueAtomicStore().Store(ScheduledRecordingManager::kStoreKey, ZqKeyValueList{{"configs", "broken"}});
  std::future<RecordingScheduleMap> listing = mManager->GetRecordingSchedulesForSource("b");
  // The error travels through the future: posting the listing succeeds and get() throws.
  EXPECT_EQ(ZqThrownText([&] { listing.get(); }), "runtime_error: ZqValue trying to get String as ValueList");
  // The queue is kept in memory, so it still answers while the stored value cannot be read.
  EXPECT_EQ(Queued("b"), std::vector<std::string>{"t"}) << "the worker goes on";
}

// Counts the replacements of one key's file in the store (each store renames a new file over it).
class StoreWrites {
 public:
  // Non-blocking mode lets Count stop when no events are left instead of waiting for the next. The
  // watch is on the folder, which must exist by now, because a rename puts a new file under the
  // name and a watch on the old file would not follow it.
  explicit StoreWrites(std::string key) : mKey(std::move(key)), mFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(mFd, 0);
    EXPECT_GE(::inotify_add_watch(mFd, ZqKeyValueAtomicStore().GetFolder().c_str(), IN_MOVED_TO), 0);
  }
  ~StoreWrites() { ::close(mFd); }
  // A copy would close the same descriptor a second time.
  StoreWrites(const StoreWrites&) = delete;
  StoreWrites& operator=(const StoreWrites&) = delete;

  // The replacements so far; the events are queued as the renames happen.
  int Count() {
    // One read can return several events, and the buffer is aligned because they are read in place
    // as structs.
    alignas(inotify_event) char buffer[8192];
    while (true) {
      const ssize_t length = ::read(mFd, buffer, sizeof(buffer));
      // An empty queue makes the read return -1. The total is kept in the member, so each call
      // gives all replacements since construction, not those since the last call.
      if (length <= 0) return mCount;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name is padded with zero bytes, so it is compared up to its first zero. Renames of
        // other files in the folder are passed over.
        if (event->len > 0 && std::string(event->name) == mKey) ++mCount;
        // Events vary in size: a 16-byte header with a 16-byte name field puts the next event 32
        // bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  std::string mKey;
  int mFd;
  int mCount = 0;
};

// The changes that wait on the worker are stored by one write, made by the last of them: a listing
// posted after them finds them stored. A change alone is stored at once.
TEST_F(ScheduledRecordingManagerTest, ChangesWaitingOnTheWorkerAreStoredByOneWrite) {
  // The watch has to exist before the first change, as earlier renames are not reported.
  StoreWrites writes(ScheduledRecordingManager::kStoreKey);
  // The worker waits in a subscriber while the changes are posted.
  std::promise<void> entered;
  // The promises are declared before the connection, so they outlive the slot that uses them. The
  // slot holds its own copy of the shared future, which a plain future would not allow.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  const ZqScopedConnection gate = mManager
                                      ->ConnectToSchedulesForSourceChanged("gate",
                                                                           [&entered, released](RecordingScheduleMap) {
                                                                             // A promise can be set only once, so "gate" must be
                                                                             // announced a single time in this test.
                                                                             entered.set_value();
                                                                             released.wait();
                                                                           })
                                      .get();
  // An unknown identifier alters no schedule but is still announced, which is enough to bring the
  // worker into the subscriber.
  mManager->SetRecordingScheduleEnabled("gate", "unknown", true);
  // Without this wait the worker could run some of the changes below before it is held, and they
  // might be stored by writes of their own.
  entered.get_future().wait();
  // Multiplying by an odd number modulo 2^32 never maps two inputs to one result, so the 1000
  // identifiers are distinct but not in counting order: 0 gives 00000000 and 1 gives 9e3779b1.
  // Eight digits and the closing zero fill the 9 characters.
  const auto identifier = [](int i) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(i) * 2654435761u);
    return std::string(text);
  };
  for (int i = 0; i < 1000; ++i) {
    RecordingScheduleForSource record = Record("b", "", 3600 + i, 7200 + i);
    record.scheduleIdentifier = identifier(i);
    record.schedule.name = "schedule " + std::to_string(i);
    mManager->AddRecordingSchedule(record);
  }
  // Jobs run in the order posted, so the removal and the disabling find their schedules already
  // added.
  mManager->RemoveRecordingSchedule("b", identifier(5));
  mManager->SetRecordingScheduleEnabled("b", identifier(6), false);
  mManager->AddRecordingSchedule(Record("c", "c1", 3600, 7200));
  // The worker is still held in the subscriber, so none of the waiting changes can have been
  // written.
  EXPECT_EQ(writes.Count(), 0);
  release.set_value();
  const RecordingScheduleMap listed = mManager->GetRecordingSchedulesForSource("b").get();
  EXPECT_EQ(writes.Count(), 1) << "one write for all the changes";
  // 1000 added less the one removed; the disabled one is still listed.
  ASSERT_EQ(listed.size(), 999u);
  EXPECT_EQ(listed.count(identifier(5)), 0u);
  EXPECT_FALSE(listed.at(identifier(6)).enabled);
  EXPECT_EQ(listed.at(identifier(999)).name, "schedule 999");
  // Comparing the serialized forms checks every stored field of the 999 schedules, read back from
  // the file, against the listing.
  EXPECT_EQ(
      ScheduledRecording::Serializer::KvlFromAllSchedulesForSource(
          "b", ScheduledRecording::Storing::LoadRecordingSchedulesForSource("b", ScheduledRecordingManager::kStoreKey)),
      ScheduledRecording::Serializer::KvlFromAllSchedulesForSource("b", listed));
  // The single write also carries source "c", so changes are gathered across sources and not for
  // each one alone.
  EXPECT_EQ(
      ScheduledRecording::Storing::LoadRecordingSchedulesForSource("c", ScheduledRecordingManager::kStoreKey).size(),
      1u);
  // 999 stored less the disabled one.
  EXPECT_EQ(Queued("b").size(), 998u);
  mManager->AddRecordingSchedule(Record("b", "alone", 3600, 7200));
  // Waiting for the listing makes sure the add has run before the writes are counted.
  EXPECT_EQ(mManager->GetRecordingSchedulesForSource("b").get().size(), 1000u);
  EXPECT_EQ(writes.Count(), 2);
}

// What the jobs that ran changed is stored when the manager goes, also when a later change that
// would have stored it never runs.
TEST_F(ScheduledRecordingManagerTest, TheChangesThatRanAreStoredWhenTheManagerGoes) {
  // The slot refers to both of these, so they are declared before the connection and outlive it.
  std::mutex mutex;
  RecordingScheduleMap lastHeard;
  const ZqScopedConnection changes = mManager
                                         ->ConnectToSchedulesForSourceChanged("b",
                                                                              [&](RecordingScheduleMap map) {
                                                                                std::lock_guard<std::mutex> lock(mutex);
                                                                                lastHeard = std::move(map);
                                                                              })
                                         .get();
  // Nothing waits for these jobs, so the manager may go with some still queued. How many ran
  // differs from run to run, and the checks below hold for any number, none included.
  for (int i = 0; i < 300; ++i) {
    RecordingScheduleForSource record = Record("b", "", 3600 + i, 7200 + i);
    record.scheduleIdentifier = "s" + std::to_string(i);
    mManager->AddRecordingSchedule(record);
  }
  mManager.reset();
  const RecordingScheduleMap stored =
      ScheduledRecording::Storing::LoadRecordingSchedulesForSource("b", ScheduledRecordingManager::kStoreKey);
  std::lock_guard<std::mutex> lock(mutex);
  // Every schedule in the last announced map must be in the file. Equal sizes then rule out the
  // reverse, a stored schedule that was not announced.
  for (const auto& [identifier, schedule] : lastHeard) EXPECT_EQ(stored.count(identifier), 1u) << identifier.value;
  EXPECT_EQ(stored.size(), lastHeard.size());
}

TEST_F(ScheduledRecordingManagerTest, TheQueuesFollowTheLiveSources) {
  // The fixture's manager goes first, so the new one starts from what is stored here and has no
  // earlier state in memory.
  mManager.reset();
  ScheduledRecording::Storing::StoreRecordingSchedulesForSource(
      "a",
      {{"on", {true, "on", FromNoon(60), FromNoon(120), {}}}, {"off", {false, "off", FromNoon(60), FromNoon(120), {}}}},
      ScheduledRecordingManager::kStoreKey);
  ScheduledRecording::Storing::StoreRecordingSchedulesForSource(
      "b", {{"b1", {true, "b1", FromNoon(60), FromNoon(120), {}}}}, ScheduledRecordingManager::kStoreKey);
  const auto a = std::make_shared<schedtest::NetworkSource>("a");
  const auto b = std::make_shared<schedtest::NetworkSource>("b");
  auto live = std::make_shared<schedtest::LiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{a, b});
  mManager = std::make_unique<ScheduledRecordingManager>(mTriggers.manager, live);
  // The first update is posted by the constructor.
  EXPECT_EQ(Queued("a"), std::vector<std::string>{"on"});
  EXPECT_EQ(Queued("b"), std::vector<std::string>{"b1"});
  // Leaving the list empties the queue of "b" but not its stored schedules, which is why it fills
  // again when "b" returns below.
  live->Set({a});
  EXPECT_TRUE(Queued("b").empty());
  EXPECT_EQ(Queued("a"), std::vector<std::string>{"on"});
  live->Set({a, b});
  EXPECT_EQ(Queued("b"), std::vector<std::string>{"b1"});
  live->Set({});
  EXPECT_TRUE(Queued("a").empty());
  // No update reaches a manager that is gone.
  mManager.reset();
  // No expectation follows: the step passes if announcing to the departed manager does no harm.
  live->Set({a, b});
}

// A schedule of a source that is not live is stored and queued all the same; its window has begun,
// so its trigger asks in vain. Once the source is live its queue is made anew and its trigger asks
// again, now for a source that can record; later updates that keep it live leave the queue as it is.
TEST_F(ScheduledRecordingManagerTest, AScheduleOfASourceThatIsNotLiveAsksAgainOnceTheSourceIsLive) {
  // The new manager follows a live list holding "a" only, so "b" is a source it does not yet know
  // as live.
  mManager.reset();
  const auto a = std::make_shared<schedtest::NetworkSource>("a");
  const auto b = std::make_shared<schedtest::NetworkSource>("b");
  auto live = std::make_shared<schedtest::LiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{a});
  mManager = std::make_unique<ScheduledRecordingManager>(mTriggers.manager, live);
  // The reports of "a" are left out, so the counts and positions below concern "b" alone.
  const auto reportsOfB = [&] {
    std::vector<schedtest::Report> of;
    for (const schedtest::Report& report : mTriggers.Reports()) {
      if (report.source == "b") of.push_back(report);
    }
    return of;
  };
  // The window opened one second before the standing clock, so the trigger asks as soon as it is
  // made, with no timer in between.
  mManager->AddRecordingSchedule(Record("b", "b1", -1, 60));
  EXPECT_EQ(Queued("b"), std::vector<std::string>{"b1"});
  EXPECT_EQ(mManager->GetRecordingSchedulesForSource("b").get().size(), 1u);
  // A new trigger reports before it takes the schedule's name.
  const schedtest::Report asked{"b", ShouldRecord::Yes, "scheduled"};
  EXPECT_EQ(reportsOfB(), std::vector<schedtest::Report>{asked});
  live->Set({a, b});
  // Set only posts the update to the worker. Waiting for the queue here ensures the reports read
  // next are complete.
  EXPECT_EQ(Queued("b"), std::vector<std::string>{"b1"});
  const std::vector<schedtest::Report> appeared = reportsOfB();
  ASSERT_EQ(appeared.size(), 3u);
  EXPECT_EQ(appeared[1].shouldRecord, ShouldRecord::No) << "the old queue's trigger goes";
  // The trigger of the rebuilt queue is new as well, so its report equals the first one, down to
  // the name it had not yet changed.
  EXPECT_EQ(appeared[2], asked);
  // The same list announced again must not rebuild the queue; if it did, another No and Yes would
  // raise the count to 5.
  live->Set({a, b});
  EXPECT_EQ(Queued("b"), std::vector<std::string>{"b1"});
  EXPECT_EQ(reportsOfB().size(), 3u);
}

}  // namespace

}  // namespace scheduled_recording_manager_test

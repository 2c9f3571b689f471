// The automatic recording log on real LMDB environments and two recording partitions in a
// temporary folder, read back with mdb_stat and jq.
#include <core/detection/classification/LiveDetection.h>
#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/detection/history/DetectorPlacementStore.h>
#include <core/detection/history/TrackingDataStore.h>
#include <core/detection/recordinglog/AutomaticRecordingManagerLog.h>
#include <core/detection/recordinglog/AutomaticRecordingManagerLogDb.h>
#include <core/detection/recordinglog/AutomaticRecordingSessions.h>
#include <core/detection/recordinglog/DeprecatedAutomaticRecordingManagerLogDb.h>
#include <core/detection/recordinglog/LiveAutomaticRecordingLog.h>
#include <core/engine/SystemEventHandler.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/location/RecordingMetadataManager.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include "spatialscanner/ScannerTestSources.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqStorageTestSupport.h"
#include "support/ZqTestChildProcess.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using Db = AutomaticRecordingManagerLogDbImpl;

// Follows automatic recording sessions from single records in the log up to the wiring of the
// running program. Db keeps a record per session in an LMDB time series and writes the session's
// metadata as a JSON document into a recording partition, so the tests look at both records and
// files. AutomaticRecordingSessions turns trigger states and closed files into finished sessions,
// and AutomaticRecordingManagerLog names them, has them described and adds them to Db. The last
// tests damage one store of the running program, let a child process die on it, and check what the
// next start finds. Environments are closed before the same process opens them again, because LMDB
// does not allow one to be open twice in a process.
const char* kFull =
    "The disk is full, and recording cannot be performed. Please move or erase files to make space for more "
    "recordings.";

// The message of an exception of exactly that kind.
template <typename Error>
std::string Caught(const std::function<void()>& call) {
  // The handler also takes types derived from Error. Another exception leaves the helper and fails
  // the test.
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// Keeps the listed partitions apart from those that can be written to. With mValid emptied, the
// storage counts as full while the files already written are still in listed partitions.
class TwoPartitions : public StorageLocationManagerInterface {
 public:
  std::vector<StoragePartition> ListRecordingPartitions(ZqStorageManager::Query) const override { return mAll; }
  std::optional<StoragePartition> GetHighestPriorityValidPartition(UseCase) const override {
    // The order of mValid is the priority, and nothing valid is an empty result, not an error.
    if (mValid.empty()) return std::nullopt;
    return mValid.front();
  }
  std::vector<StoragePartition> mAll;
  std::vector<StoragePartition> mValid;
};

class AutomaticRecordingLogTest : public ::testing::Test {
 protected:
  // The log is read back with mdb_stat, jq and recording_log.py.
  void SetUp() override {
    ZQ_REQUIRE_TOOL("mdb_stat");
    ZQ_REQUIRE_TOOL("jq");
    ZQ_REQUIRE_TOOL("/usr/bin/python3");
    fs::create_directories(First());
    fs::create_directories(Second());
    mLocations->mAll = {{First()}, {Second()}};
    // The second partition has priority although it is listed last, so the tests expect the
    // documents there. A log that followed the listing order would write to the first.
    mLocations->mValid = {{Second()}, {First()}};
  }
  std::string First() const { return (mFolder.Path() / "first").string(); }
  std::string Second() const { return (mFolder.Path() / "second").string(); }
  fs::path LogFolder() const { return mFolder.Path() / "log"; }
  std::unique_ptr<Db> Open(uint64_t maxCount, uint64_t truncation) {
    // Calls in one test share the same folder, so a later call finds the records of an earlier
    // one. The earlier log must be closed by then. The second number is how many of the oldest
    // records go when the log is full.
    return std::make_unique<Db>(mMetadata, LogFolder(), Db::Options{maxCount, truncation});
  }
  static ScopedRecordingDescription Session(long long start, long long end) {
    // The file path is made from the start time: Session(50, 55) names /rec/50.zqr. A record can
    // thus be recognized by its path as well.
    return {{"/rec/" + std::to_string(start) + ".zqr"}, ZqTimestamp(start), ZqTimestamp(end)};
  }
  static std::vector<std::string> Ids(const std::vector<Db::Session>& sessions) {
    std::vector<std::string> ids;
    for (const auto& session : sessions) ids.push_back(session.first);
    return ids;
  }
  static std::string Script() {
    return std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/detection/recording_log.py";
  }
  std::string EntryCount() const {
    // mdb_stat -a prints the figures of every database in turn. awk waits for the heading of the
    // recordings database and prints the first entry count after it, so the result ends with a
    // newline.
    const auto result = zqtest::Run("mdb_stat -a " + zqtest::Quoted(LogFolder().string()) +
                                    " | awk '/Status of recordings/{f=1} f&&/Entries:/{print $2; exit}'");
    return result.output;
  }

  ZqTestTempFolder mFolder;
  std::shared_ptr<TwoPartitions> mLocations = std::make_shared<TwoPartitions>();
  std::shared_ptr<RecordingMetadataManager> mMetadata = std::make_shared<RecordingMetadataManager>(mLocations);
};

TEST_F(AutomaticRecordingLogTest, NamesMetadataFilesAfterTheSessionWithUnsafeCharactersReplaced) {
  // The space, slash, colon and question mark each become one underscore; dots and hyphens stay,
  // as the third name shows.
  EXPECT_EQ(Db::MetadataFileName("a b/c:d?e"), "a_b_c_d_e.json");
  // The escaped literal holds six special characters after the x, hence six underscores.
  EXPECT_EQ(Db::MetadataFileName("x\\*\"<>|"), "x______.json");
  EXPECT_EQ(Db::MetadataFileName("plain-id.1"), "plain-id.1.json");
  // A result of 0 means that the size LMDB uses by itself is enough.
  EXPECT_EQ(Db::EstimateMapSize({1000, 1}), 0u);
  EXPECT_GT(Db::EstimateMapSize({100000, 1}), 10485760u);
}

// The map sizes estimated from a sample session: an identifier of 68 characters (66 in the
// older log, whose records take 263 bytes each), 20 times the bytes, whole 4 KiB pages, LMDB's
// own size up to 10 MiB.
TEST_F(AutomaticRecordingLogTest, EstimatesTheMapSizeFromASampleSession) {
  // The expected sizes are whole pages, so they hold only for this page size.
  if (::sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the memory pages are not of 4 KiB";
  struct Case {
    uint64_t maxCount;
    uint64_t bytes;
  };
  // The sizes correspond to 349 bytes a record: 1503 * 349 * 20 = 10490940 bytes, rounded up to
  // 2562 pages. With 1502 records it is 10483960, still below 10 MiB, so the result is 0.
  for (const Case& c : {Case{1502, 0}, Case{1503, 10493952}, Case{10000, 69804032}}) {
    EXPECT_EQ(Db::EstimateMapSize({c.maxCount, 1}), c.bytes) << c.maxCount;
  }
  using Older = DeprecatedAutomaticRecordingManagerLogDbImpl;
  // 2000 * 263 * 20 = 10520000 bytes, rounded up to 2569 pages. 1993 records need 10483180 bytes
  // and stay below 10 MiB.
  for (const Case& c : {Case{1993, 0}, Case{2000, 10522624}}) {
    EXPECT_EQ(Older::EstimateMapSize({0, c.maxCount}), c.bytes) << c.maxCount;
  }
}

TEST_F(AutomaticRecordingLogTest, AddsListsFindsAndDeletesExactlyOneSession) {
  auto log = Open(10, 1);
  log->AddLogEntry("s1", Session(100, 200), ZqKeyValueList{{"v", 1.0}});
  log->AddLogEntry("s2", Session(300, 400), ZqKeyValueList{{"v", 2.0}});
  log->AddLogEntry("s3", Session(500, 600), ZqKeyValueList{{"v", 3.0}});
  // The highest-priority valid partition gets the files.
  EXPECT_TRUE(fs::exists(Second() + "/s2.json"));
  EXPECT_EQ(log->GetMetadataFile("s2"), fs::path(Second() + "/s2.json"));
  EXPECT_EQ(log->GetLogEntry("s2"), Session(300, 400));
  EXPECT_EQ(zqtest::Run("jq -r .v " + zqtest::Quoted(Second() + "/s2.json")).output, "2\n");
  // Closed ranges: touching ends count, a nanosecond short does not.
  EXPECT_EQ(Ids(log->GetRecordings(ZqTimestamp(200LL), ZqTimestamp(500LL))),
            (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(Ids(log->GetRecordings(ZqTimestamp(201LL), ZqTimestamp(499LL))), (std::vector<std::string>{"s2"}));
  // The UL suffix selects the overload that takes a count. It returns the newest sessions, still
  // with the oldest of them first, and a count above the number of records returns them all.
  EXPECT_EQ(Ids(log->GetRecordings(0UL)), (std::vector<std::string>{}));
  EXPECT_EQ(Ids(log->GetRecordings(2UL)), (std::vector<std::string>{"s2", "s3"}));
  EXPECT_EQ(Ids(log->GetRecordings(5UL)), (std::vector<std::string>{"s1", "s2", "s3"}));
  log->DeleteLogEntry("s2");
  // Deleting an unknown session does nothing, whereas looking one up throws.
  log->DeleteLogEntry("unknown");
  EXPECT_EQ(Ids(log->GetRecordings()), (std::vector<std::string>{"s1", "s3"}));
  EXPECT_FALSE(fs::exists(Second() + "/s2.json"));
  EXPECT_TRUE(fs::exists(Second() + "/s1.json"));
  EXPECT_EQ(Caught<AutomaticRecordingManagerLogDatabaseKeyError>([&] { log->GetLogEntry("s2"); }),
            "Could not find session: s2");
  // Two records of one session: the newer is found, both go with one file removal.
  log->AddLogEntry("s1", Session(700, 800), ZqKeyValueList{});
  EXPECT_EQ(log->GetLogEntry("s1"), Session(700, 800));
  log->DeleteLogEntry("s1");
  EXPECT_EQ(Ids(log->GetRecordings()), (std::vector<std::string>{"s3"}));
  // No valid partition: the disk-full error and no record.
  mLocations->mValid.clear();
  EXPECT_EQ(ZqThrownText([&] { log->AddLogEntry("s4", Session(900, 950), {}); }),
            std::string("runtime_error: ") + kFull);
  EXPECT_EQ(Ids(log->GetRecordings()), (std::vector<std::string>{"s3"}));
  log->Clear();
  EXPECT_TRUE(log->GetRecordings().empty());
  // Clear takes the documents along with the records, here that of s3.
  EXPECT_TRUE(fs::is_empty(Second()));
}

TEST_F(AutomaticRecordingLogTest, CapsTheLogAndKeepsTheFilesOfTruncatedSessions) {
  {
    // The inner block ends the first log before its folder is opened again below.
    auto log = Open(4, 3);
    // The records s0 to s3 fill the log to its maximum of 4. Adding s4 first drops s0, s1 and s2,
    // as the truncation is 3, which leaves s3 and s4.
    for (int i = 0; i < 5; ++i) log->AddLogEntry("s" + std::to_string(i), Session(i * 10, i * 10 + 5), {});
    // The add that found the log full removed the three oldest first; their documents stay.
    EXPECT_EQ(Ids(log->GetRecordings()), (std::vector<std::string>{"s3", "s4"}));
    for (const char* kept : {"s0", "s1", "s2"}) EXPECT_TRUE(fs::exists(Second() + "/" + kept + ".json")) << kept;
    // mdb_stat runs as a process of its own and sees the committed records while the log is still
    // open.
    EXPECT_EQ(EntryCount(), "2\n");
    // Two more records bring the log to 4 again without another truncation, so reopening with a
    // maximum of 2 has s3 and s4 to drop.
    for (int i = 5; i < 7; ++i) log->AddLogEntry("s" + std::to_string(i), Session(i * 10, i * 10 + 5), {});
  }
  // Reopening with a smaller maximum drops the oldest surplus; its documents stay too.
  auto log = Open(2, 1);
  EXPECT_EQ(Ids(log->GetRecordings()), (std::vector<std::string>{"s5", "s6"}));
  EXPECT_TRUE(fs::exists(Second() + "/s3.json"));
  EXPECT_TRUE(fs::exists(Second() + "/s4.json"));
  EXPECT_TRUE(fs::exists(Second() + "/s6.json"));
  // The log is closed here, so what follows is read from the files alone.
  log.reset();
  EXPECT_EQ(EntryCount(), "2\n");
  // The records as an independent reader of the binary format sees them.
  EXPECT_EQ(zqtest::Run(Script() + " read " + zqtest::Quoted(LogFolder().string())).output,
            "{\"sessionId\": \"s5\", \"metadata\": \"s5.json\", \"recordings\": [\"/rec/50.zqr\"], \"startStamp\": "
            "\"ZqTimestamp:50\", \"endStamp\": \"ZqTimestamp:55\"}\n"
            "{\"sessionId\": \"s6\", \"metadata\": \"s6.json\", \"recordings\": [\"/rec/60.zqr\"], \"startStamp\": "
            "\"ZqTimestamp:60\", \"endStamp\": \"ZqTimestamp:65\"}\n");
}

TEST_F(AutomaticRecordingLogTest, TruncationKeepsTheDocumentOfEveryDroppedSession) {
  auto log = Open(2, 1);
  log->AddLogEntry("a", Session(1, 2), {});
  // Both records of session a share the document a.json. Adding b drops the older one, adding c
  // the newer one. Even when no record refers to the document any more, it stays, because
  // truncation removes records only.
  log->AddLogEntry("a", Session(3, 4), {});
  log->AddLogEntry("b", Session(5, 6), {});
  EXPECT_EQ(Ids(log->GetRecordings()), (std::vector<std::string>{"a", "b"}));
  log->AddLogEntry("c", Session(7, 8), {});
  EXPECT_EQ(Ids(log->GetRecordings()), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(fs::exists(Second() + "/a.json"));
}

TEST_F(AutomaticRecordingLogTest, AFailedAppendLeavesNoFileAndPlantedNamesDeleteNothingOutside) {
  {
    // A truncation of 0 leaves a full log no way to make room, so the second add fails instead of
    // dropping the oldest record.
    auto log = Open(1, 0);
    log->AddLogEntry("kept", Session(1, 2), {});
    EXPECT_EQ(Caught<Lmdb::DatabaseFullError>([&] { log->AddLogEntry("late", Session(3, 4), {}); }),
              "Cannot append to time series database. Max entry count limit reached.");
    // A document without a record could no longer be found through the log, so a failed add must
    // not leave one.
    EXPECT_FALSE(fs::exists(Second() + "/late.json"));
  }
  // Records naming a path outside the partitions, and a session whose file is already gone.
  const fs::path outside = mFolder.Path() / "x";
  std::ofstream(outside) << "keep";
  {
    // Writes to the environment directly, as the log itself would not produce such names. The
    // block around it closes the environment before the log opens it again.
    Lmdb::Env env = Lmdb::Env::Create(LogFolder(), {1, 0, Lmdb::EnvBase::Options::AssertHandler::MoveAside});
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    // The first log allowed a single record, which kept already takes up; the limit of 10 makes
    // room for the two below.
    auto series = Lmdb::TimeseriesDatabase::Open(txn, "recordings", {10});
    // The name serves as session identifier and as metadata file name, so the lookups below can
    // use it for both.
    for (const char* name : {"../x", "missing.json"}) {
      const ZqHeapDataBlock block = Lmdb::ZqKvlConverter::Serialize(
          Db::SerializeRecordingEntry(name, {name, {}, ZqTimestamp(5LL), ZqTimestamp(6LL)}));
      series.Append(txn, Lmdb::ZqKvlConverter::Convert(block));
    }
    // LMDB discards what a transaction wrote unless it is committed.
    txn.Commit();
  }
  auto log = Open(10, 1);
  ZqLogCapture capture;
  // The stored name is checked on reading too, so no path outside a partition is returned.
  EXPECT_EQ(Caught<AutomaticRecordingManagerLogDatabaseKeyError>([&] { log->GetMetadataFile("../x"); }),
            "Invalid metadata file name of session: ../x");
  // Every file that can go goes; the failures are reported after.
  EXPECT_EQ(ZqThrownText([&] { log->Clear(); }), "runtime_error: Could not locate file: missing.json");
  EXPECT_TRUE(log->GetRecordings().empty());
  EXPECT_FALSE(fs::exists(Second() + "/kept.json"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(capture.Count("\"../x\" that is not a plain name"), 1u);
}

TEST_F(AutomaticRecordingLogTest, TransfersADeprecatedLogOnce) {
  const fs::path folder = mFolder.Path() / "old";
  // The script writes the older log from outside, so the transfer is tested against a format the
  // classes under test did not produce.
  ASSERT_EQ(zqtest::Run(Script() + " old " + zqtest::Quoted(folder.string())).exitCode, 0);
  DeprecatedAutomaticRecordingManagerLogDbImpl old(folder, {0, 10});
  auto log = Open(10, 1);
  ZqLogCapture capture;
  Db::TransferFromDeprecated(old, *log);
  EXPECT_EQ(Ids(log->GetRecordings()),
            (std::vector<std::string>{"Unit_2020-11-10T14.36.23.000Z", "Unit_2020-11-10T15.00.00.500Z",
                                      "Unit_2020-11-10T16.00.00.000Z"}));
  // Missing times read as the distant past.
  EXPECT_EQ(
      log->GetLogEntry("Unit_2020-11-10T15.00.00.500Z"),
      (ScopedRecordingDescription{{"/r/2.zqr", "/r/3.zqr"}, ZqTimestamp::DistantPast(), ZqTimestamp::DistantPast()}));
  EXPECT_EQ(log->GetLogEntry("Unit_2020-11-10T16.00.00.000Z"),
            (ScopedRecordingDescription{{"/r/4.zqr"}, ZqTimestamp(300LL), ZqTimestamp(400LL)}));
  // The document moves with the record and is written anew into the partition with priority.
  EXPECT_EQ(zqtest::Run("jq -r .note " + zqtest::Quoted(Second() + "/Unit_2020-11-10T16.00.00.000Z.json")).output,
            "document 2\n");
  // A transferred session leaves the older log. That is why the second transfer finds nothing to
  // move and adds no duplicates.
  EXPECT_TRUE(old.GetRecordings().empty());
  Db::TransferFromDeprecated(old, *log);
  EXPECT_EQ(log->GetRecordings().size(), 3u);
  EXPECT_EQ(capture.Count("Could not move recording session"), 0u);
  // A session that cannot be stored stays behind with a warning.
  old.AddLogEntry("Unit_late", Session(5, 6), {});
  mLocations->mValid.clear();
  Db::TransferFromDeprecated(old, *log);
  EXPECT_EQ(capture.Count("Could not move recording session Unit_late to new format. Likely storage location is full."),
            1u);
  EXPECT_EQ(old.GetRecordings().size(), 1u);
  EXPECT_EQ(Caught<AutomaticRecordingManagerLogDatabaseKeyError>([&] { old.GetLogEntry("none"); }),
            "No metadata stored for recording: none");
  old.Clear();
  EXPECT_TRUE(old.GetRecordings().empty());
}

// Counts into a variable of the test, because the manager log takes ownership of the generator.
// The reference also lets the const method change the count.
class CountingGenerator : public AutomaticRecordingManagerApplicationMetadataGenerator {
 public:
  explicit CountingGenerator(int& calls) : mCalls(calls) {}
  ZqKeyValueList CreateMetadata(const ZqTimestamp& start, const ZqTimestamp& end) const override {
    ++mCalls;
    // The length of the span in nanoseconds shows in the document which times the generator was
    // given.
    return ZqKeyValueList{{"span", ZqValue(static_cast<double>((end - start).GetNanoSeconds()))}};
  }
  int& mCalls;
};

TEST_F(AutomaticRecordingLogTest, ManagerLogNamesDescribesAndAddsFinishedSessions) {
  // The test keeps a share of the database, so it can read what the manager log writes.
  auto database = std::shared_ptr<Db>(Open(10, 1));
  int calls = 0;
  AutomaticRecordingManagerLog log(std::make_unique<CountingGenerator>(calls), database, "Unit",
                                   ZqKeyValueList{{"site", ZqValue("north")}});
  // A session without files is dropped before the generator is asked for anything.
  log.OnRecordingDone({{}, ZqTimestamp(1LL), ZqTimestamp(2LL)});
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(database->GetRecordings().empty());
  const ZqTimestamp end = ZqTimestamp::FromIso8601String("2020-11-10T14:36:23.129Z");
  // The 10 s between start and end reappear below as a span of 10000000000 ns.
  log.OnRecordingDone({{"/r/a.zqr", "/r/b.zqr"}, end - ZqTimeInterval::Seconds(10), end});
  EXPECT_EQ(calls, 1);
  // The name is made from the end time with dots in place of the colons. The fraction is cut to
  // two digits, not rounded: 129 ms gives 12, where rounding would give 13.
  ASSERT_EQ(Ids(database->GetRecordings()), (std::vector<std::string>{"Unit_2020-11-10T14.36.23.12UTC"}));
  const std::string file = zqtest::Quoted(database->GetMetadataFile("Unit_2020-11-10T14.36.23.12UTC").string());
  // keys_unsorted keeps the order of the file, so the order of the three sections is checked as
  // well.
  EXPECT_EQ(zqtest::Run("jq -c '[keys_unsorted, .recordingMetadata.recordings, .sessionMetadata, "
                        ".applicationMetadata.span, .recordingMetadata.endTime]' " +
                        file)
                .output,
            "[[\"recordingMetadata\",\"sessionMetadata\",\"applicationMetadata\"],[{\"deviceLocation\":\"/r/a.zqr\"},"
            "{\"deviceLocation\":\"/r/b.zqr\"}],{\"site\":\"north\"},10000000000,"
            "\"ZqTimestamp:2020-11-10T14:36:23.129000000Z\"]\n");
}

// Stands in for the recording manager with two working signals, one for source states and one for
// closed files. A test fires them through State and mClosed; the remaining methods give empty
// answers.
class FakeRecordings : public RecordingManagerInterface {
 public:
  std::shared_ptr<ManualRecordingManagerInterface> GetManualRecordingManager() const override { return nullptr; }
  std::shared_ptr<RecordingTriggerManager> GetRecordingTriggerManager() const override { return nullptr; }
  std::vector<RecordingSourceState> GetRecordingSourceStates() const override { return {}; }
  bool IsAnySourceInRecordingState(const StorageRecordingStatus&) const override { return false; }
  void SetRecordingPreBufferLength(const StreamGroupSourceIdentifier&, ZqTimeInterval) override {}
  ZqConnection ConnectToRecordingSourceStateChanged(const SourceStateSlot& slot) override {
    return mStates.connect(slot);
  }
  ZqConnection ConnectToRecordingsClosed(const RecordingsClosedSlot& slot) override { return mClosed.connect(slot); }
  ZqConnection ConnectToStorageStatusChanged(const ZqSlot<void(const StorageStatus&)>&) override { return {}; }
  StorageStatus GetStorageStatus() const override { return {}; }
  void State(const std::string& source, StorageRecordingStatus status, TriggerType type) {
    // The state carries a single trigger, whose type decides whether the recording counts as
    // automatic.
    RecordingSourceState state{source, status, {}, {}, {{type, TriggerIdentifier("t"), true}}};
    mStates(state, {state});
  }
  ZqSignal<void(const RecordingSourceState&, const std::vector<RecordingSourceState>&)> mStates;
  ZqSignal<void(const StreamGroupSourceIdentifier&, const std::vector<std::string>&)> mClosed;
};

TEST_F(AutomaticRecordingLogTest, RecordingsOfAutomaticTriggersBecomeLoggedSessions) {
  auto database = std::shared_ptr<Db>(Open(10, 1));
  int calls = 0;
  auto log = std::make_shared<AutomaticRecordingManagerLog>(std::make_unique<CountingGenerator>(calls), database,
                                                            "Unit", ZqKeyValueList{});
  FakeRecordings recordings;
  // The sessions object connects to the signals of recordings, which is declared earlier and
  // therefore outlives it.
  AutomaticRecordingSessions sessions(recordings, log);
  // A manual recording is not an automatic session.
  recordings.State("manual", StorageRecordingStatus::Recording(), TriggerType::Manual);
  recordings.mClosed("manual", {"/r/m.zqr"});
  // The session opens with the recording state and is logged when its files are closed, not when
  // the recording stops. By the second closing no session is open for the source, so late.zqr is
  // not logged.
  recordings.State("src", StorageRecordingStatus::Recording(), TriggerType::Detection);
  recordings.State("src", StorageRecordingStatus::NotRecording(), TriggerType::Detection);
  recordings.mClosed("src", {"/r/a.zqr"});
  recordings.mClosed("src", {"/r/late.zqr"});
  const auto logged = database->GetRecordings();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].second.filePaths, (std::vector<std::string>{"/r/a.zqr"}));
  // The two times may be equal, as the signals follow one another at once.
  EXPECT_LE(logged[0].second.start, logged[0].second.end);
  // A log that fails is reported, not passed to the recording manager.
  mLocations->mValid.clear();
  ZqLogCapture capture;
  recordings.State("src", StorageRecordingStatus::Recording(), TriggerType::Scheduled);
  // Closing the files ends the session even though no stopped state came before. The disk-full
  // error of the database ends up in the log and does not travel back through the signal.
  recordings.mClosed("src", {"/r/b.zqr"});
  EXPECT_EQ(capture.Count("Could not log the automatic recording session of src: The disk is full"), 1u);
}

// A live detector on a simulated array: its session's metadata file describes it and its detections.
TEST_F(AutomaticRecordingLogTest, TheLiveLogDescribesTheRunningDetectorsOfASession) {
  scanner_test::ScannerWorld world{true};
  ZQ_REQUIRE_PROVIDED(world.ResourcesWritten(), ZqSpiral64Resources::kNotWritten);
  std::vector<scanner_test::RecordedSound> sounds;
  // The five tones share one direction, as a rotor would sound, so that the sustained detection
  // has something to report.
  for (int harmonic = 1; harmonic <= 5; ++harmonic) {
    scanner_test::FarSource far{20.0f, 5.0f, false, 220.0 * harmonic, 62.0};
    sounds.push_back({SoundSourceObject(far), 0.0, 4.0});
  }
  scanner_test::SimulatedSource source(44100.0, {{ZqPoint3<float>(0, 0, 0), "CLS-9"}}, sounds, 4.0);
  LiveDetection::Options options;
  options.sustained = true;
  options.historyRoot = mFolder.Path() / "history";
  LiveDetection detection(nullptr, options);
  // This makes the detection set up a controller for the source, which is looked up below by the
  // identifier of the source.
  detection.UpdateSources({source.Source()});
  const std::string id = source.Source()->GetUniqueIdentifier();
  FakeRecordings recordings;
  LiveAutomaticRecordingLog log(mFolder.Path() / "settings", mLocations, recordings, detection, nullptr);
  SpatialAudioScannerController* controller = detection.GetController(id);
  // The controller is used through a plain pointer below, so the test must end here if there is
  // none.
  ASSERT_NE(controller, nullptr);
  // The simulated array's time begins at the epoch: the session spans it.
  ZqScopedWallClock clock(1);
  // The session has to be open before the sound is played, with the clock at 1 s. Detections count
  // for the metadata only if their times lie between this start and the closing.
  recordings.State(id, StorageRecordingStatus::Recording(), TriggerType::Detection);
  scanner_test::ScanRecords records(controller->GetScanner());
  scanner_test::PlayRecords(source, controller->GetScanner(), records, 25);
  // Moves the clock far past the four seconds of sound, so that the end of the session lies behind
  // the detections.
  clock.Set(1000000);
  recordings.mClosed(id, {"/r/live.zqr"});
  const auto sessions = log.GetDatabase()->GetRecordings();
  ASSERT_EQ(sessions.size(), 1u);
  // The wall clock is set in seconds and the start is in nanoseconds, so 1 becomes 1000000000.
  EXPECT_EQ(sessions[0].second.start, ZqTimestamp(1000000000LL));
  const std::string file = zqtest::Quoted(log.GetDatabase()->GetMetadataFile(sessions[0].first).string());
  // The query reduces the document to stable facts. Polygon points and detections are only checked
  // for being there, since their exact number depends on the processing.
  EXPECT_EQ(zqtest::Run(
                "jq -c '.applicationMetadata | [(.detectorMetadata | length), .detectorMetadata[0].detectorIdentifier, "
                ".detectorMetadata[0].alertLevel, (.detectorMetadata[0].coverage.relativePolygon | length > 2), "
                "(.detectorMetadata[0].tracks.detections | length > 0), .deviceMetadata]' " +
                file)
                .output,
            "[1,\"" + id + "\",\"5\",true,true,{}]\n");
  // Without sources there is no running detector. The next session must still be logged, with an
  // empty list instead of a missing key.
  detection.UpdateSources({});
  recordings.State(id, StorageRecordingStatus::Recording(), TriggerType::Detection);
  recordings.mClosed(id, {"/r/after.zqr"});
  EXPECT_EQ(
      zqtest::Run(
          "jq -c '.applicationMetadata.detectorMetadata' " +
          zqtest::Quoted(log.GetDatabase()->GetMetadataFile(log.GetDatabase()->GetRecordings().back().first).string()))
          .output,
      "[]\n");
}

// The stores of the running program, opened by their owners as it opens them: the live detection
// (candidate store and its logs, placement store and its detector logs) and the automatic recording
// log, all under one settings folder.
class NoEvents : public SystemEventHandler {
 public:
  void LogSystemEvent(const std::string&, const std::string&, SystemEventSeverity, const std::string&,
                      const ZqKeyValueList&) override {}
  void AddSystemError(const SystemError&) override {}
  std::list<SystemError> GetSystemErrors() override { return {}; }
  void ClearSystemError(const std::string&) override {}
};

// Opens the stores together as the program does. The order of the members matters: detection takes
// the address of events, and log takes recordings and detection, so each has to be built before
// its user and destroyed after it. Destroying the struct ends the use of the stores, which a next
// start under the same root needs.
struct Owners {
  Owners(const fs::path& root, std::shared_ptr<StorageLocationManagerInterface> locations)
      : detection(nullptr, Options(root, events)), log(root, std::move(locations), recordings, detection, nullptr) {}
  static LiveDetection::Options Options(const fs::path& root, NoEvents& events) {
    LiveDetection::Options options;
    options.sustained = true;
    options.historyRoot = root;
    // A pointer is handed over, so events has to live as long as the detection.
    options.events = &events;
    return options;
  }
  NoEvents events;
  FakeRecordings recordings;
  LiveDetection detection;
  LiveAutomaticRecordingLog log;
};

// Names long enough that a few entries fill a page: a handful of records make the root of their
// database a branch page of several children.
std::string LongName(const std::string& prefix, int n) { return prefix + std::to_string(n) + std::string(700, 'x'); }

// The widest span, so that the counts include records whatever their time.
const ZqTimestamp kFrom = ZqTimestamp::DistantPast();
const ZqTimestamp kTo = ZqTimestamp::DistantFuture();

// One case of the parameterized test below. Filling, walking and counting run on different Owners,
// so a function must not keep anything from an earlier one; what they share is on disk.
struct DamagedStore {
  std::string name;
  // The environment's folder under the settings folder and the database whose walk meets the damage.
  fs::path environment;
  std::string database;
  // Writes records enough for a branch page of three children or more.
  std::function<void(Owners&)> fill;
  // Reads what the damage reaches (the opening itself where the owner walks its entries then).
  std::function<void(Owners&)> walk;
  // At the next start: how many records it finds, then it records one and reads it back.
  std::function<size_t(Owners&)> count;
  // Returns the count after its own write, which must be 1 on a store that starts empty.
  std::function<size_t(Owners&)> record;
};

// GoogleTest finds this function by its name and uses it to print the parameter; without it,
// failures would show the raw bytes of the struct.
void PrintTo(const DamagedStore& store, std::ostream* out) { *out << store.name; }

std::vector<DamagedStore> DamagedStores() {
  const auto candidates = [](Owners& owners, const std::string& detector) {
    size_t points = 0;
    // Adds up the points of all track sets of one detector, so leftovers in an older set would
    // count too.
    for (const Tracking::CandidateTrackSet& set : owners.detection.GetHistory()->GetLogs(detector, kFrom, kTo))
      points += set.points.size();
    return points;
  };
  const auto addCandidate = [](Owners& owners, const std::string& detector, int points) {
    auto writer = owners.detection.GetHistory()->CreateLog(detector);
    writer->AddCandidate("c", {"drone"}, DbCandidateDescription{"c", DbPositionType::Point});
    // The points lie 1 ns apart from 1000 ns on, so their times are distinct and rising.
    for (int i = 0; i < points; ++i) {
      writer->UpdateCandidateTrack(
          "c", DbCandidateTrackPoint{ZqTimestamp(static_cast<long long>(1000 + i)), {1.0 * i, 2.0, 3.0}, {0.5}});
    }
  };
  const auto session = [](Owners& owners, const std::string& file) {
    // One full cycle of state changes and closing yields one logged session. Scheduled triggers
    // count as automatic.
    owners.recordings.State("array", StorageRecordingStatus::Recording(), TriggerType::Scheduled);
    owners.recordings.State("array", StorageRecordingStatus::NotRecording(), TriggerType::Scheduled);
    owners.recordings.mClosed("array", {file});
  };
  const auto positions = [](Owners& owners) {
    // Key 0 belongs to the first detector of a new placement store, matching the folder
    // DetectorTracks/0 in the case that uses it.
    return owners.detection.GetPlacements()->LoadDetectorTrack(0, kFrom, kTo).positions.size();
  };
  // The lambdas capture the helpers by value, because the stored functions are called long after
  // this function has returned; references would dangle.
  return {
      {"RecordingLog", "AutomaticRecordingLog", "recordings",
       [session](Owners& owners) {
         // Twenty names of more than 700 characters spread the records over several leaf pages,
         // which gives the branch page its children.
         for (int i = 0; i < 20; ++i) session(owners, "/r/" + LongName("session", i) + ".zqr");
       },
       [](Owners& owners) { owners.log.GetDatabase()->GetRecordings(); },
       [](Owners& owners) { return owners.log.GetDatabase()->GetRecordings().size(); },
       [session](Owners& owners) {
         session(owners, "/r/again.zqr");
         return owners.log.GetDatabase()->GetRecordings().size();
       }},
      {"CandidateStore", "CandidateStore_V8", "DetectionConfigs",
       [addCandidate](Owners& owners) {
         for (int i = 0; i < 20; ++i) addCandidate(owners, LongName("detector", i), 1);
       },
       [](Owners&) {},
       [candidates](Owners& owners) {
         // Counts one of the old detectors as well as the new one, so records that survived would
         // keep the result from being 0.
         return candidates(owners, LongName("detector", 0)) + candidates(owners, "again");
       },
       [addCandidate, candidates](Owners& owners) {
         addCandidate(owners, "again", 1);
         return candidates(owners, "again");
       }},
      {"CandidateLog", "CandidateStore_V8/CandidateTracks/0", "CandidatePositions",
       [addCandidate](Owners& owners) { addCandidate(owners, "detector", 3000); },
       [candidates](Owners& owners) { candidates(owners, "detector"); },
       [candidates](Owners& owners) { return candidates(owners, "detector"); },
       [addCandidate, candidates](Owners& owners) {
         addCandidate(owners, "detector", 1);
         return candidates(owners, "detector");
       }},
      {"PlacementStore", "DetectorPlacementStore", "DetectorDescriptions",
       [](Owners& owners) {
         // Descriptions with long names fill this database; no positions are needed.
         for (int i = 0; i < 20; ++i) owners.detection.GetPlacements()->AddDetector({LongName("detector", i)});
       },
       [](Owners&) {}, [](Owners& owners) { return owners.detection.GetPlacements()->LoadDetectors().size(); },
       [](Owners& owners) {
         owners.detection.GetPlacements()->AddDetector({"again"});
         return owners.detection.GetPlacements()->LoadDetectors().size();
       }},
      {"DetectorLog", "DetectorPlacementStore/DetectorTracks/0", "DetectorPosition",
       [](Owners& owners) {
         const auto store = owners.detection.GetPlacements();
         // The first detector added gets the log whose folder is damaged in this case.
         const auto log = store->GetDetectorTrackLog(store->AddDetector({"detector"}));
         for (int i = 0; i < 3000; ++i) {
           log->AddDetectorPosition({ZqTimestamp(static_cast<long long>(1000 + i)), DetectorPosition{{}, 1.0 * i}});
         }
       },
       positions, positions,
       [positions](Owners& owners) {
         // Only the folder of this log was moved aside. The description in the store above it
         // remains, so the log is reached by its key without adding the detector again.
         owners.detection.GetPlacements()->GetDetectorTrackLog(0)->AddDetectorPosition(
             {ZqTimestamp(5000LL), DetectorPosition{{}, 7.0}});
         return positions(owners);
       }},
  };
}

// Every file below a folder, by its path relative to the folder, with its contents.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  // Relative paths as keys let the contents of two folders be compared although the folders have
  // different names.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

class DamagedStoreTest : public AutomaticRecordingLogTest, public ::testing::WithParamInterface<DamagedStore> {};

// LMDB ends the process after the environment's assert handler has run, so the damaged store is
// opened in a child: it dies by SIGABRT, and the store is found aside under a backup name with
// everything it held, the damaged data file included; the next start finds an empty store.
TEST_P(DamagedStoreTest, IsMovedAsideWholeWhenLmdbAbortsAndTheNextStartRecordsAgain) {
  const DamagedStore& store = GetParam();
  // The child runs this same test body. It gets the settings folder as its step and takes this
  // branch, while the parent gets no step and goes on below.
  if (const auto step = ZqTestChildStep()) {
    Owners owners(*step, mLocations);
    store.walk(owners);
    // Reached only if LMDB did not end the process. The return keeps the child from going through
    // the parent's part.
    ADD_FAILURE() << "the walk over the damaged store ended";
    return;
  }
  ZQ_REQUIRE_TOOL("mdb_dump");
  const fs::path root = mFolder.Path() / "settings";
  const fs::path environment = root / store.environment;
  {
    // The block closes the stores, so that the data file is complete and no longer in use when it
    // is altered.
    Owners owners(root, mLocations);
    store.fill(owners);
  }
  // An empty text means that the page was altered; otherwise the text tells what went wrong.
  ASSERT_EQ(storagetest::PointABranchPageAtItself(environment / "data.mdb", store.database), "");
  // Taken after the damage, so the comparison below covers the damaged file itself.
  const std::map<std::string, std::string> before = FilesBelow(environment);
  // The child's own temporary folders stay inside this test's.
  fs::create_directories(mFolder.Path() / "tmp");
  const char* tmp = std::getenv("TMPDIR");
  // The text is copied because setenv may invalidate what getenv returned. The pointer is later
  // only compared with null, to tell an unset variable from an empty one.
  const std::string savedTmp = tmp == nullptr ? "" : tmp;
  ::setenv("TMPDIR", (mFolder.Path() / "tmp").c_str(), 1);
  const ZqTestChild child = ZqRunTestChildStep(root.string(), mFolder.Path() / "child.log");
  // Later tests in this process must find the variable as it was, including not set at all.
  if (tmp == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  }
  // The signal number has a meaning only if the child was ended by a signal, so that is checked
  // first.
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT) << "status " << child.status << ":\n"
                                                                              << child.output;
  EXPECT_NE(child.output.find("Got assertion error in LMDB: "), std::string::npos) << child.output;
  EXPECT_FALSE(fs::exists(environment));
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(environment.parent_path())) {
    // A search that may only match at position 0 is a test for the beginning of the name.
    if (entry.path().filename().string().rfind(environment.filename().string() + ".backup", 0) == 0)
      backups.push_back(entry.path());
  }
  ASSERT_EQ(backups.size(), 1u) << child.output;
  // The time in the name has dots instead of colons and ends in UTC.
  EXPECT_TRUE(
      std::regex_match(backups[0].filename().string(),
                       std::regex(environment.filename().string() + R"(\.backup\d{4}-\d\d-\d\dT\d\d\.\d\d\.\d\dUTC)")))
      << backups[0];
  EXPECT_NE(
      child.output.find("Moving assumed corrupt database in " + environment.string() + " to " + backups[0].string()),
      std::string::npos)
      << child.output;
  // Nothing was deleted or changed: the damaged data file and the rest lie in the backup as they were.
  const std::map<std::string, std::string> after = FilesBelow(backups[0]);
  // With equal numbers, finding each earlier file below also shows that none was added.
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " is gone";
    // LMDB writes to its lock file whenever an environment is opened, so those bytes may differ.
    if (name.find("lock.mdb") == std::string::npos) {
      // Compared as a plain condition, so a failure prints the name and not the whole binary
      // content.
      EXPECT_TRUE(found->second == bytes) << name << " changed";
    }
  }
  {
    // The first start after the abort must find nothing of the damaged store and be able to write
    // at once.
    Owners owners(root, mLocations);
    EXPECT_EQ(store.count(owners), 0u);
    EXPECT_EQ(store.record(owners), 1u);
  }
  // A further start finds exactly that one record, which shows that it reached the disk.
  Owners owners(root, mLocations);
  EXPECT_EQ(store.count(owners), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, DamagedStoreTest, ::testing::ValuesIn(DamagedStores()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

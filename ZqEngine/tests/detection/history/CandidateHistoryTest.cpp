// The candidate log, the candidate store and the tracking data store on real LMDB environments.

#include <core/detection/detector/InternalDetectionProvider.h>
#include <core/detection/history/CandidateStore.h>
#include <core/detection/history/LmdbCandidateLog.h>
#include <core/detection/history/TrackingDataStore.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Filter = CandidateTrackTimeFilter<LmdbCandidateTrackEntry>;

// The defaults keep the order the log demands, buffer chunk 5 <= truncate chunk 10 <= maximum 100.
// A test that overrides one of them has to keep that order too, unless it wants the refusal.
LmdbCandidateLog::Options LogOptions(uint64_t maxPoints = 100, uint64_t truncate = 10, uint64_t buffer = 5,
                                     uint64_t maxDescriptions = 100, uint64_t descriptionTruncate = 10) {
  LmdbCandidateLog::Options options;
  options.maxCandidateDescriptions = maxDescriptions;
  options.descriptionTruncateChunk = descriptionTruncate;
  options.maxTrackPoints = maxPoints;
  options.trackTruncateChunk = truncate;
  options.trackBufferChunk = buffer;
  return options;
}

// Only the limits on configurations vary. The track limits are wide enough that no test here loses
// points through them.
Tracking::CandidateStore::Options StoreOptions(uint64_t maxConfigs = 10, uint64_t configTruncate = 1) {
  Tracking::CandidateStore::Options options;
  options.maxDetectionConfigs = maxConfigs;
  options.detectionConfigTruncateChunk = configTruncate;
  options.maxCandidateDescriptions = 100;
  options.descriptionTruncateChunk = 10;
  options.maxTrackPoints = 1000;
  options.trackBufferChunk = 10;
  options.trackTruncateChunk = 100;
  return options;
}

// The three coordinates differ, x = 1.5 giving {1.5, 2.5, 3.5}, so swapped axes would show in a
// comparison. The number of confidences has to match the class count the log was opened with.
DbCandidateTrackEntry Entry(uint64_t candidate, int64_t ns, double x, std::vector<double> confidences) {
  return DbCandidateTrackEntry{candidate, DbCandidateTrackPoint{ZqTimestamp(ns), {x, x + 1, x + 2}, confidences}};
}

// Covers every time used here. The end of a window is exclusive, so only a point at INT64_MAX
// itself would fall outside.
const Filter kAll(INT64_MIN, INT64_MAX);

TEST(LmdbCandidateLogTest, StoresPointsAndDescriptionsAndKeepsThemAcrossReopening) {
  ZqTestTempFolder folder;
  const auto path = folder / "log";
  {
    LmdbCandidateLog log(path, LogOptions(), 2);
    // Identifiers are handed out from 0 in the order of adding, and track points refer to a
    // candidate by this number.
    EXPECT_EQ(log.AddCandidateDescription({"cand-a", DbPositionType::Point}), 0u);
    EXPECT_EQ(log.AddCandidateDescription({"cand-b", DbPositionType::LatLongAlt}), 1u);
    // A single point is fewer than the buffer chunk of 5, so the load that follows cannot count on
    // a full chunk having been written.
    log.AddCandidateTrackPoint(Entry(0, 100, 1.5, {0.25, 0.75}));
    // Read right after queueing: the point is there.
    EXPECT_EQ(log.LoadCandidateTracks(kAll), std::vector<DbCandidateTrackEntry>{Entry(0, 100, 1.5, {0.25, 0.75})});
    log.AddCandidateTrackPoint(Entry(1, 200, 2.5, {0.5, 0.5}));
    // One confidence for a log of two classes is refused. The point leaves no trace either: the
    // reopened log below holds just the two valid ones.
    EXPECT_THROW(
        {
          try {
            log.AddCandidateTrackPoint(Entry(1, 300, 2.5, {0.5}));
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Mismatch in detector labels and track point confidence");
            throw;
          }
        },
        std::runtime_error);
  }
  {
    // The first log is closed by the end of its block before the same path is opened again, with
    // the same class count of 2.
    LmdbCandidateLog log(path, LogOptions(), 2);
    EXPECT_EQ(log.LoadCandidateTracks(kAll),
              (std::vector<DbCandidateTrackEntry>{Entry(0, 100, 1.5, {0.25, 0.75}), Entry(1, 200, 2.5, {0.5, 0.5})}));
    EXPECT_EQ(log.LoadCandidateDescription(1), (DbCandidateDescription{"cand-b", DbPositionType::LatLongAlt}));
    // Numbering goes on after the stored descriptions 0 and 1 and does not restart with the new
    // log object.
    EXPECT_EQ(log.AddCandidateDescription({"cand-c", DbPositionType::Point}), 2u);
    try {
      log.LoadCandidateDescription(9);
      ADD_FAILURE() << "found a description that was never stored";
    } catch (const Tracking::KeyError& error) {
      EXPECT_STREQ(error.what(), "Cannot get entity from database. No entry for given identifier.");
    }
  }
  try {
    // The class count is fixed when the database is created, so opening it with 3 instead of 2 has
    // to fail in the constructor.
    LmdbCandidateLog log(path, LogOptions(), 3);
    ADD_FAILURE() << "opened with another class count";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "Invalid database parameters. Cannot change classification shape of existing track database");
  }
}

TEST(LmdbCandidateLogTest, RefusesChunkOptionsThatCannotWork) {
  struct Case {
    LmdbCandidateLog::Options options;
    const char* message;
  };
  // Each case breaks one rule only. In the first, truncate chunk 4 is below buffer chunk 5. In the
  // second, buffer chunk 101 exceeds the maximum of 100, while truncate chunk 200 keeps the first
  // rule satisfied.
  const Case cases[] = {
      {LogOptions(100, 4, 5), "Invalid truncate options: truncate chunk cannot be smaller than buffer chunk size"},
      {LogOptions(100, 200, 101),
       "Invalid buffering options: buffer chunk size cannot exceed max size allowed by database"},
  };
  for (const Case& c : cases) {
    // A new folder per case, so that nothing left by one refused log can influence the next.
    ZqTestTempFolder folder;
    try {
      LmdbCandidateLog log(folder / "log", c.options, 1);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // The edges are accepted.
  ZqTestTempFolder folder;
  // Equal values are still valid, both between the two chunks (5 and 5) and against the maximum
  // (100 for all three).
  EXPECT_NO_THROW(LmdbCandidateLog(folder / "a", LogOptions(100, 5, 5), 1));
  EXPECT_NO_THROW(LmdbCandidateLog(folder / "b", LogOptions(100, 100, 100), 1));
}

TEST(LmdbCandidateLogTest, TheTimeWindowIncludesItsStartAndExcludesItsEnd) {
  ZqTestTempFolder folder;
  LmdbCandidateLog log(folder / "log", LogOptions(), 1);
  for (int64_t ns : {10, 20, 30}) log.AddCandidateTrackPoint(Entry(0, ns, 0, {0.1}));
  // Reduces a load to its time stamps, in the order the log returns them.
  auto times = [&](int64_t from, int64_t to) {
    std::vector<int64_t> result;
    for (const auto& entry : log.LoadCandidateTracks(Filter(from, to)))
      result.push_back(entry.value.timeStamp.GetNanoSeconds());
    return result;
  };
  EXPECT_EQ(times(10, 30), (std::vector<int64_t>{10, 20}));
  // With start equal to end the window is empty, even though a point lies exactly at 20.
  EXPECT_EQ(times(20, 20), std::vector<int64_t>{});
  EXPECT_EQ(times(0, 100), (std::vector<int64_t>{10, 20, 30}));
}

TEST(LmdbCandidateLogTest, AFullSeriesDropsOneChunkOfItsOldestPoints) {
  ZqTestTempFolder folder;
  // Room for 10 points, dropped 4 at a time, with a buffer chunk of 1.
  LmdbCandidateLog log(folder / "log", LogOptions(10, 4, 1), 1);
  for (int64_t ns = 0; ns < 10; ++ns) log.AddCandidateTrackPoint(Entry(0, ns, 0, {0.5}));
  EXPECT_EQ(log.LoadCandidateTracks(kAll).size(), 10u);
  // The eleventh point does not fit, so a whole chunk of 4 goes, not just one point: times 0 to 3
  // disappear and 10 - 4 + 1 = 7 remain, from 4 to 10.
  log.AddCandidateTrackPoint(Entry(0, 10, 0, {0.5}));
  const auto entries = log.LoadCandidateTracks(kAll);
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries.front().value.timeStamp.GetNanoSeconds(), 4);
  EXPECT_EQ(entries.back().value.timeStamp.GetNanoSeconds(), 10);
}

TEST(LmdbCandidateLogTest, SkipsADamagedPositionRecordWithOneWarning) {
  ZqTestTempFolder folder;
  const auto path = folder / "log";
  {
    LmdbCandidateLog log(path, LogOptions(), 1);
    for (int64_t ns : {1, 2, 3}) log.AddCandidateTrackPoint(Entry(0, ns, 0, {0.5}));
    log.LoadCandidateTracks(kAll);
  }
  {
    // Cut the middle record short, as a damaged file would leave it.
    Lmdb::EnvBase::Options options;
    // LMDB opens named databases only up to a limit set on the environment. A log of one class
    // uses four: the positions, the descriptions, the metadata and one for confidences.
    options.maxDbCount = 4;
    Lmdb::Env env = Lmdb::Env::Create(path, options);
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    Lmdb::Db positions = Lmdb::Db::Open(txn, "CandidatePositions", Lmdb::Db::Options{true});
    // Record keys count from 0, so key 1 is the second point, the one at time 2.
    const uint64_t key = 1;
    // A whole position record takes 40 bytes: 8 for the time, 8 for the candidate and three
    // doubles. Twelve bytes cannot be read as one.
    const char shortRecord[12] = {};
    positions.Set(txn, {&key, sizeof(key)}, {shortRecord, sizeof(shortRecord)});
    // Without the commit LMDB would drop the change and the log would find its record whole.
    txn.Commit();
  }
  // The capture starts before the log is reopened, so a warning given on opening would be counted
  // as well as one given on loading.
  ZqLogCapture capture;
  LmdbCandidateLog log(path, LogOptions(), 1);
  const auto entries = log.LoadCandidateTracks(kAll);
  // The neighbours on both sides survive, so the reader steps over the bad record and does not
  // stop at it.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].value.timeStamp.GetNanoSeconds(), 1);
  EXPECT_EQ(entries[1].value.timeStamp.GetNanoSeconds(), 3);
  EXPECT_EQ(capture.Count("damaged track points in CandidatePositions"), 1u);
}

TEST(LmdbCandidateLogTest, RealToolsReadTheStoredRecords) {
  ZqTestTempFolder folder;
  const auto path = folder / "log";
  {
    LmdbCandidateLog log(path, LogOptions(), 2);
    log.AddCandidateDescription({"cand-a", DbPositionType::Point});
    // All these numbers are exact in binary, so the text printed by the tools can be compared
    // literally.
    log.AddCandidateTrackPoint(Entry(0, 1234567, -1.25, {0.125, 0.875}));
    log.LoadCandidateTracks(kAll);
  }
  // The -a option lists every named database of the environment, and two classes mean two
  // confidence databases.
  const zqtest::CommandResult stat = zqtest::RunForOutput("mdb_stat -a " + zqtest::Quoted(path.string()));
  ASSERT_EQ(stat.exitCode, 0) << stat.output;
  for (const char* name :
       {"Confidence0", "Confidence1", "trackMetadata", "CandidateDescriptions", "CandidatePositions"}) {
    EXPECT_NE(stat.output.find(std::string("Status of ") + name), std::string::npos) << name;
  }
  // Reads the records without the project's own code, which fixes the layout on disk:
  // little-endian, time, candidate, then x, y and z. The second cursor runs over Confidence1, the
  // second class, in spite of the variable's name.
  const std::string script =
      "import lmdb, struct, sys\n"
      "env = lmdb.open(sys.argv[1], max_dbs=8, readonly=True, lock=False)\n"
      "pos = env.open_db(b'CandidatePositions', integerkey=True, create=False)\n"
      "c0 = env.open_db(b'Confidence1', integerkey=True, create=False)\n"
      "with env.begin() as txn:\n"
      "    for key, value in txn.cursor(db=pos):\n"
      "        assert len(key) == 8 and len(value) == 40\n"
      "        print(struct.unpack('<Q', key)[0], *struct.unpack('<qQddd', value))\n"
      "    for key, value in txn.cursor(db=c0):\n"
      "        print(struct.unpack('<d', value)[0])\n";
  const zqtest::CommandResult read =
      zqtest::RunForOutput("/usr/bin/python3 -c " + zqtest::Quoted(script) + " " + zqtest::Quoted(path.string()));
  ASSERT_EQ(read.exitCode, 0) << read.output;
  // In order: key 0, time 1234567, candidate 0, the position -1.25, -0.25, 0.75, and on its own
  // line the confidence of the second class.
  EXPECT_EQ(read.output, "0 1234567 0 -1.25 -0.25 0.75\n0.875\n");
  // mdb_dump: the one position, a 40-byte record under the 8-byte integer key 0.
  const zqtest::CommandResult dump =
      zqtest::RunForOutput("mdb_dump -s CandidatePositions " + zqtest::Quoted(path.string()));
  ASSERT_EQ(dump.exitCode, 0) << dump.output;
  // mdb_dump writes each key and value on a line of its own, as a space and two hex digits per
  // byte. The 8-byte key 0 is therefore 16 zeros, and the 40-byte value is the 80 digits checked
  // below.
  const std::string first = "HEADER=END\n " + std::string(16, '0') + "\n ";
  const size_t value = dump.output.find(first);
  ASSERT_NE(value, std::string::npos) << dump.output;
  const size_t valueEnd = dump.output.find('\n', value + first.size());
  EXPECT_EQ(valueEnd - value - first.size(), 80u) << dump.output;
  // The end marker follows the value directly, so there is no second record.
  EXPECT_EQ(dump.output.substr(valueEnd + 1), "DATA=END\n");
}

TEST(CandidateStoreTest, KeepsOneConfigurationPerDetectorAndLabelListAcrossReopening) {
  ZqTestTempFolder folder;
  const auto path = folder / "store";
  {
    Tracking::CandidateStore store(path, StoreOptions());
    // Adding the same pair again returns its number. The order of labels counts as part of the
    // pair, so {"drone", "autre"} below becomes a configuration of its own.
    EXPECT_EQ(store.AddDetectionConfig({"det-1", {"autre", "drone"}}), 0u);
    EXPECT_EQ(store.AddDetectionConfig({"det-1", {"autre", "drone"}}), 0u);
    // Asking for the number of an unknown configuration also stores it, as the list of ids
    // afterwards shows.
    EXPECT_EQ(store.GetDetectionConfigId({"det-1", {"drone", "autre"}}), 1u);
    EXPECT_EQ(store.GetDetectionConfigId({"det-2", {"autre", "drone"}}), 2u);
    EXPECT_EQ(store.LoadConfigIds(), (std::vector<uint64_t>{0, 1, 2}));
    // Each configuration has its own track log, in a directory named after its number. This one
    // has two labels, so its points need two confidences.
    store.GetCandidateTrackLog(1)->AddCandidateTrackPoint(Entry(0, 5, 1, {0.1, 0.9}));
    EXPECT_TRUE(std::filesystem::is_directory(path / "CandidateTracks" / "1"));
  }
  Tracking::CandidateStore store(path, StoreOptions());
  EXPECT_EQ(store.LoadDetectionConfig(2), (DbDetectionConfig{"det-2", {"autre", "drone"}}));
  EXPECT_EQ(store.LoadCandidateTracks(1, ZqTimestamp(0LL), ZqTimestamp(10LL)).size(), 1u);
  // The filter sees the stored configuration, and the result pairs each match with its number,
  // here 0 and 1 for the two label orders of det-1.
  const auto det1 =
      store.LoadDetectionConfigs([](const DbDetectionConfig& c) { return c.detectorIdentifier == "det-1"; });
  ASSERT_EQ(det1.size(), 2u);
  EXPECT_EQ(det1[1].first, 1u);
  EXPECT_TRUE(store.LoadDetectionConfigs([](const DbDetectionConfig&) { return false; }).empty());
  // The reopened store goes on counting after 0, 1 and 2.
  EXPECT_EQ(store.AddDetectionConfig({"det-3", {"x"}}), 3u);
  try {
    store.LoadDetectionConfig(42);
    ADD_FAILURE();
  } catch (const Tracking::KeyError& error) {
    EXPECT_STREQ(error.what(), "No description stored for given config id");
  }
  try {
    store.GetCandidateTrackLog(42);
    ADD_FAILURE();
  } catch (const Tracking::KeyError& error) {
    EXPECT_STREQ(error.what(), "No candidate track log for given detection config");
  }
  // Clearing takes the configurations and the whole directory of track logs with it.
  store.Clear();
  EXPECT_TRUE(store.LoadConfigIds().empty());
  EXPECT_FALSE(std::filesystem::exists(path / "CandidateTracks"));
  // Within the run ids keep growing after Clear.
  EXPECT_EQ(store.AddDetectionConfig({"det-1", {"a"}}), 4u);
}

TEST(CandidateStoreTest, AFullStoreDropsItsOldestConfigurationAndItsLog) {
  ZqTestTempFolder folder;
  const auto path = folder / "store";
  // Room for two configurations, dropped one at a time.
  Tracking::CandidateStore store(path, StoreOptions(2, 1));
  store.AddDetectionConfig({"a", {"x"}});
  store.AddDetectionConfig({"b", {"x"}});
  // The third addition pushes out number 0. Its number is not reused: the newcomer gets 2, leaving
  // 1 and 2.
  EXPECT_EQ(store.AddDetectionConfig({"c", {"x"}}), 2u);
  EXPECT_EQ(store.LoadConfigIds(), (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(std::filesystem::exists(path / "CandidateTracks" / "0"));
  EXPECT_TRUE(std::filesystem::exists(path / "CandidateTracks" / "2"));
}

TEST(CandidateStoreTest, RemovesAtStartAConfigurationWithoutLabelsAndSkipsDamagedKeys) {
  ZqTestTempFolder folder;
  const auto path = folder / "store";
  {
    Tracking::CandidateStore store(path, StoreOptions());
    // The two configurations get the numbers 0 and 1. The first stays intact, to show that the
    // repair touches only the damaged one.
    store.AddDetectionConfig({"a", {"x"}});
    store.AddDetectionConfig({"b", {"x"}});
  }
  {
    Lmdb::EnvBase::Options options;
    options.maxDbCount = 1;
    Lmdb::Env env = Lmdb::Env::Create(path, options);
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    Lmdb::Db configs = Lmdb::Db::Open(txn, "DetectionConfigs", Lmdb::Db::Options{true});
    // Number 1 is detector "b". Its record is overwritten with one that still names the detector
    // but has no labels.
    const uint64_t id = 1;
    const ZqHeapDataBlock value =
        Lmdb::ZqKvlConverter::Serialize(ZqKeyValueList{{"detectorIdentifier", ZqValue(std::string("b"))}});
    configs.Set(txn, {&id, sizeof(id)}, Lmdb::ZqKvlConverter::Convert(value));
    // A 4-byte key, as a damaged file would hold.
    const uint32_t shortKey = 7;
    configs.Set(txn, {&shortKey, sizeof(shortKey)}, Lmdb::ZqKvlConverter::Convert(value));
    txn.Commit();
  }
  ZqLogCapture log;
  // The clean-up happens while the store is opened, so the log capture has to exist before this
  // line.
  Tracking::CandidateStore store(path, StoreOptions());
  EXPECT_EQ(log.Count("Unable to parse classifier description from existing database. Removing database."), 1u);
  EXPECT_FALSE(std::filesystem::exists(path / "CandidateTracks" / "1"));
  EXPECT_EQ(store.LoadConfigIds(), std::vector<uint64_t>{0});
  // At least one warning and not an exact count, because the number of passes over the keys is not
  // what this test fixes.
  EXPECT_GE(log.Count("keys that are not 8 bytes in DetectionConfigs"), 1u);
}

// A detector's provider, announced by hand.
TrackPoint Point(int64_t ns, float x, std::vector<double> confidences) {
  // Only x varies. The fixed 0.5 and 1.0, like the values passed for x, are exact as float, so
  // they compare equal after being stored as double.
  return TrackPoint{CandidateTrackPoint{ZqTimestamp(ns), ZqPoint3<float>(x, 0.5f, 1.0f)}, std::move(confidences)};
}

TEST(TrackingDataStoreTest, LogsADetectorsProviderAndReadsItBackByDetectorAndTimeWindow) {
  ZqTestTempFolder folder;
  ZqLogCapture log;
  Tracking::TrackingDataStore history(folder.Path(), StoreOptions());
  EXPECT_TRUE(std::filesystem::is_directory(folder / "CandidateStore_V8"));
  // The adapters expose their signals, so the test plays the detector by calling added, updated
  // and removed itself.
  InternalDetectionProviderAdapter first;
  InternalDetectionProviderAdapter second;
  const ClassifierSet set{{0.5, 0.5}, {"autre", "drone"}};
  std::vector<ZqConnection> connections =
      Tracking::TrackingDataStoreInternal::ConnectToDetectionProvider(history.CreateLog("det-1"), first);
  // Both lists of connections are gathered in one vector, so they can be cut together at the end.
  for (ZqConnection& c :
       Tracking::TrackingDataStoreInternal::ConnectToDetectionProvider(history.CreateLog("det-2"), second)) {
    connections.push_back(c);
  }
  // The announcement of a candidate has to come first: it ties the identifier "c1" to a database
  // number, which updates and the removal look up.
  first.added("c1", set, Point(1000, 1.0f, {0.9, 0.1}));
  first.updated("c1", set, Point(2000, 2.0f, {0.8, 0.2}));
  second.added("other", set, Point(1500, 9.0f, {0.5, 0.5}));
  // The removal brings a last point that is logged too, which makes three points for c1, and then
  // its identifier is forgotten.
  first.removed("c1", Point(3000, 3.0f, {0.7, 0.3}));
  // After removal the identifier is unknown: reported, not logged.
  first.updated("c1", set, Point(4000, 4.0f, {0.6, 0.4}));
  EXPECT_EQ(log.Count("Got error logging updated candidate: Cannot map string id to internal database id: c1"), 1u);
  // Another label list gives det-1 a second configuration, hence the two sets below. The
  // confidence 0.4 is under the threshold of 0.5 and the point is logged all the same.
  first.added("c2", ClassifierSet{{0.5}, {"speech"}}, Point(2500, 5.0f, {0.4}));

  const auto sets = history.GetLogs("det-1", ZqTimestamp(0LL), ZqTimestamp(10000LL));
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].labels, (std::vector<std::string>{"autre", "drone"}));
  ASSERT_EQ(sets[0].points.size(), 3u);
  const double xs[] = {1.0, 2.0, 3.0};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sets[0].points[i].candidateId, "c1");
    EXPECT_EQ(sets[0].points[i].point.pos[0], xs[i]);
    EXPECT_EQ(sets[0].points[i].point.pos[1], 0.5);
  }
  EXPECT_EQ(sets[0].points[2].point.confidences, (std::vector<double>{0.7, 0.3}));
  EXPECT_EQ(sets[1].labels, std::vector<std::string>{"speech"});
  ASSERT_EQ(sets[1].points.size(), 1u);
  EXPECT_EQ(sets[1].points[0].candidateId, "c2");

  // A window outside the run: one empty set per configuration.
  const auto outside = history.GetLogs("det-1", ZqTimestamp(5000LL), ZqTimestamp(6000LL));
  ASSERT_EQ(outside.size(), 2u);
  EXPECT_TRUE(outside[0].points.empty());
  EXPECT_EQ(outside[0].labels, (std::vector<std::string>{"autre", "drone"}));
  EXPECT_TRUE(history.GetLogs("nobody", ZqTimestamp(0LL), ZqTimestamp(10000LL)).empty());
  // The point at 1500 lies among the times of det-1, yet it is found only under its own detector.
  const auto other = history.GetLogs("det-2", ZqTimestamp(0LL), ZqTimestamp(10000LL));
  ASSERT_EQ(other.size(), 1u);
  ASSERT_EQ(other[0].points.size(), 1u);
  EXPECT_EQ(other[0].points[0].candidateId, "other");
  // Cut by hand while the providers and the history they feed still exist.
  for (ZqConnection& c : connections) c.Disconnect();
}

TEST(TrackingDataStoreTest, PointsOfAnEvictedDescriptionAreSkippedWithAWarning) {
  ZqTestTempFolder folder;
  auto options = StoreOptions();
  // Only one description fits at a time, whereas the track points keep their wide limit. That
  // difference is what leaves points without a description.
  options.maxCandidateDescriptions = 1;
  options.descriptionTruncateChunk = 1;
  Tracking::TrackingDataStore history(folder.Path(), options);
  auto writer = history.CreateLog("det");
  // "old" becomes candidate 0 of the configuration with the single label "a", so its points carry
  // one confidence.
  writer->AddCandidate("old", {"a"}, {"old", DbPositionType::Point});
  writer->UpdateCandidateTrack("old", DbCandidateTrackPoint{ZqTimestamp(10LL), {1, 2, 3}, {0.5}});
  // Storing this description evicts the one of candidate 0. The point at time 10 stays in the
  // track log, but its name can no longer be looked up.
  writer->AddCandidate("new", {"a"}, {"new", DbPositionType::Point});
  writer->UpdateCandidateTrack("new", DbCandidateTrackPoint{ZqTimestamp(20LL), {1, 2, 3}, {0.5}});
  ZqLogCapture log;
  const auto sets = history.GetLogs("det", ZqTimestamp(0LL), ZqTimestamp(100LL));
  ASSERT_EQ(sets.size(), 1u);
  // Both points lie in the window, but only the one whose description is still stored is returned.
  ASSERT_EQ(sets[0].points.size(), 1u);
  EXPECT_EQ(sets[0].points[0].candidateId, "new");
  EXPECT_EQ(log.Count("Skipping track for candidate 0. Candidate no longer in database."), 1u);
}

}  // namespace

// The detector placement store and its logs on real LMDB environments.

#include <core/detection/history/DetectorPlacementStore.h>

#include <core/store/lmdb/LmdbDb.h>
#include <core/store/lmdb/LmdbEnv.h>
#include <core/store/lmdb/LmdbTxn.h>

#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace detector_placement_store_test {

namespace {

using namespace Tracking;

// The six numbers are filled in by position, and the second and fifth stay at 1. Options(3, 2),
// for example, gives {3, 1, 2, 100, 1, 10}: the first two arguments limit the list of detectors
// and the last two their point series.
DetectorPlacementStore::Options Options(uint64_t maxDetectors = 10, uint64_t truncate = 1, uint64_t maxPoints = 100,
                                        uint64_t pointTruncate = 10) {
  return DetectorPlacementStore::Options{maxDetectors, 1, truncate, maxPoints, 1, pointTruncate};
}

// Latitude and altitude are optional independently of each other, so passing neither gives a point
// that has just its time. The longitude is fixed at 10.5, and the Airy ellipsoid differs from the
// one the store hands back.
DbDetectorPositionTrackPoint Position(long long ns, std::optional<double> lat, std::optional<double> alt) {
  DbDetectorPositionTrackPoint point{ZqTimestamp(ns), {}};
  if (lat) point.position.latLong = ZqGeography::LatLongPosition{*lat, 10.5, &ZqGeography::kAiry};
  point.position.altitude = alt;
  return point;
}

TEST(DetectorPlacementStoreTest, KeepsDetectorsAndTheirTracksAcrossReopening) {
  ZqTestTempFolder folder;
  {
    // The scope ends the log and the store before a second store opens the same folder; LMDB does
    // not allow one environment to be open twice in a process.
    DetectorPlacementStore store(folder.Path(), Options());
    EXPECT_EQ(store.AddDetector({"det-a"}), 0u);
    EXPECT_EQ(store.AddDetector({"det-b"}), 1u);
    // A known identifier gets its existing id back and uses up no number, which is why det-c
    // further down receives 2.
    EXPECT_EQ(store.AddDetector({"det-a"}), 0u);
    auto log = store.GetDetectorTrackLog(0);
    log->AddDetectorPosition(Position(10, 59.25, 12.0));
    log->AddDetectorPosition(Position(20, std::nullopt, std::nullopt));
    log->AddDetectorOrientation(
        DbDetectorOrientationTrackPoint{ZqTimestamp(15LL), {ZqAngle<double>::Deg(90), std::nullopt, std::nullopt}});
    // A point added right before a read is in it; the end of the range is excluded.
    const DbDetectorTrack track = store.LoadDetectorTrack(0, ZqTimestamp(10LL), ZqTimestamp(20LL));
    // The range runs from 10 up to but not including 20, so the position at 20 is left out while
    // the orientation at 15 is in.
    ASSERT_EQ(track.positions.size(), 1u);
    ASSERT_TRUE(track.positions[0].position.latLong);
    EXPECT_NEAR(track.positions[0].position.latLong->latitude, 59.25, 1e-12);
    // The point went in on the Airy ellipsoid and comes back on WGS 84 with its latitude
    // unchanged. The 48-byte record has no field for an ellipsoid.
    EXPECT_EQ(track.positions[0].position.latLong->ellipsoid, &ZqGeography::kWgs84);
    // Altitude is compared exactly because it is stored as given. Latitude is stored in radians
    // and so needs a tolerance after the conversion both ways.
    EXPECT_EQ(track.positions[0].position.altitude, 12.0);
    ASSERT_EQ(track.orientations.size(), 1u);
    EXPECT_NEAR(track.orientations[0].orientation.pan->Deg(), 90.0, 1e-12);
    EXPECT_FALSE(track.orientations[0].orientation.tilt);
  }
  DetectorPlacementStore store(folder.Path(), Options());
  EXPECT_EQ(store.LoadDetectors(), (std::vector<uint64_t>{0, 1}));
  // Numbering continues from the ids on disk after reopening.
  EXPECT_EQ(store.AddDetector({"det-c"}), 2u);
  // Looking up by identifier returns a list of tracks. The wider range now takes in the point at
  // 20, which has neither a location nor a height but was stored all the same.
  const auto tracks = store.LoadDetectorTrack(DetectorIdentifier("det-a"), ZqTimestamp(0LL), ZqTimestamp(100LL));
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].positions.size(), 2u);
  EXPECT_FALSE(tracks[0].positions[1].position.latLong);
  EXPECT_FALSE(tracks[0].positions[1].position.altitude);
  // An unknown identifier gives an empty list, whereas an unknown numeric id throws KeyError, as
  // the two blocks below check.
  EXPECT_TRUE(store.LoadDetectorTrack(DetectorIdentifier("nobody"), ZqTimestamp(0LL), ZqTimestamp(100LL)).empty());
  try {
    store.LoadDetectorDescription(9);
    ADD_FAILURE();
  } catch (const KeyError& error) {
    EXPECT_STREQ(error.what(), "No description stored for given detector id");
  }
  try {
    store.GetDetectorTrackLog(9);
    ADD_FAILURE();
  } catch (const KeyError& error) {
    EXPECT_STREQ(error.what(), "No detector track log for given detector");
  }
}

TEST(DetectorPlacementStoreTest, AFullStoreDropsItsOldestDetectorsAndTheirFolders) {
  ZqTestTempFolder folder;
  // With room for three and a truncation of two, the fourth detector pushes out ids 0 and 1
  // together, so 3 - 2 + 1 = 2 remain.
  DetectorPlacementStore store(folder.Path(), Options(3, 2));
  for (const char* name : {"a", "b", "c"}) store.AddDetector({name});
  EXPECT_EQ(store.AddDetector({"d"}), 3u);
  EXPECT_EQ(store.LoadDetectors(), (std::vector<uint64_t>{2, 3}));
  // A track folder is named after the detector's numeric id, and it has to go along with the
  // description.
  EXPECT_FALSE(std::filesystem::exists(folder / "DetectorTracks" / "0"));
  EXPECT_FALSE(std::filesystem::exists(folder / "DetectorTracks" / "1"));
  EXPECT_TRUE(std::filesystem::exists(folder / "DetectorTracks" / "3"));
}

TEST(DetectorPlacementStoreTest, RecordsHaveTheirLayoutsAndADamagedOneIsSkipped) {
  ZqTestTempFolder folder;
  {
    DetectorPlacementStore store(folder.Path(), Options());
    store.AddDetector({"det"});
    store.GetDetectorTrackLog(0)->AddDetectorPosition(Position(7, 45.0, 3.5));
    store.GetDetectorTrackLog(0)->AddDetectorOrientation(
        DbDetectorOrientationTrackPoint{ZqTimestamp(8LL), {std::nullopt, ZqAngle<double>::Rad(0.5), std::nullopt}});
    // The result is not used. A read includes the points added just before it, so the log has
    // taken up both by the time this returns.
    store.LoadDetectorTrack(0, ZqTimestamp(0LL), ZqTimestamp(100LL));
  }
  const std::string log = (folder / "DetectorTracks" / "0").string();
  // Each optional value is a flag byte, seven padding bytes and then its doubles. A position is 8
  // + 8 + 16 + 8 + 8 = 48 bytes, an orientation 8 + 3 * 16 = 56.
  const std::string script =
      "import lmdb, struct, sys\n"
      "env = lmdb.open(sys.argv[1], max_dbs=2, readonly=True, lock=False)\n"
      "pos = env.open_db(b'DetectorPosition', integerkey=True, create=False)\n"
      "ori = env.open_db(b'DetectorOrientation', integerkey=True, create=False)\n"
      "with env.begin() as txn:\n"
      "    for key, value in txn.cursor(db=pos):\n"
      "        t, f, lat, lon, a, alt = struct.unpack('<qB7xddB7xd', value)\n"
      "        print(len(key), len(value), t, f, round(lat, 6), a, alt)\n"
      "    for key, value in txn.cursor(db=ori):\n"
      "        print(len(value), struct.unpack('<qB7xdB7xdB7xd', value))\n";
  const zqtest::CommandResult read =
      zqtest::RunForOutput("/usr/bin/python3 -c " + zqtest::Quoted(script) + " " + zqtest::Quoted(log));
  ASSERT_EQ(read.exitCode, 0) << read.output;
  // Angles are stored in radians, so 45 degrees reads as 0.785398. An absent angle has flag 0 and
  // value 0.0.
  EXPECT_EQ(read.output, "8 48 7 1 0.785398 1 3.5\n56 (8, 0, 0.0, 1, 0.5, 0, 0.0)\n");
  // lmdb-utils: one description, and one record of 48 (56) bytes under an 8-byte key in each
  // series (mdb_dump prints a pair of hex lines, key then value, per entry).
  const zqtest::CommandResult stat = zqtest::RunForOutput("mdb_stat -a " + zqtest::Quoted(folder.Path().string()));
  ASSERT_EQ(stat.exitCode, 0) << stat.output;
  // The entry count is searched from this heading on, so databases listed earlier cannot satisfy
  // it.
  const size_t descriptions = stat.output.find("Status of DetectorDescriptions");
  ASSERT_NE(descriptions, std::string::npos) << stat.output;
  EXPECT_NE(stat.output.find("Entries: 1\n", descriptions), std::string::npos) << stat.output;
  for (const auto& [name, bytes] : {std::pair<std::string, size_t>{"DetectorPosition", 48},
                                    std::pair<std::string, size_t>{"DetectorOrientation", 56}}) {
    const zqtest::CommandResult dump =
        zqtest::RunForOutput("mdb_dump -s " + zqtest::Quoted(name) + " " + zqtest::Quoted(log));
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    const size_t start = dump.output.find("HEADER=END\n");
    const size_t end = dump.output.find("DATA=END");
    ASSERT_NE(start, std::string::npos) << dump.output;
    ASSERT_NE(end, std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("integerkey"), std::string::npos) << dump.output;
    std::vector<size_t> lengths;
    std::string line;
    // The 11 skips the header line itself. Blanks are dropped and two hex digits make a byte, so a
    // line of 96 digits counts as 48.
    for (size_t i = start + 11; i < end; ++i) {
      if (dump.output[i] != '\n') {
        if (dump.output[i] != ' ') line += dump.output[i];
        continue;
      }
      lengths.push_back(line.size() / 2);
      line.clear();
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{8, bytes})) << name;
  }
  {
    Lmdb::EnvBase::Options options;
    options.maxDbCount = 2;
    Lmdb::Env env = Lmdb::Env::Create(log, options);
    Lmdb::Txn txn = Lmdb::Txn::Create(env);
    Lmdb::Db positions = Lmdb::Db::Open(txn, "DetectorPosition", Lmdb::Db::Options{true});
    // The key has eight bytes, like the others in this integer-key database. It does not replace
    // the good record, which is still read below.
    const uint64_t key = 1;
    // Twenty bytes cannot hold a 48-byte position record.
    const char shortRecord[20] = {};
    positions.Set(txn, {&key, sizeof(key)}, {shortRecord, sizeof(shortRecord)});
    txn.Commit();
  }
  ZqLogCapture capture;
  // The capture starts before the store opens, so a message logged during opening would be counted
  // too.
  DetectorPlacementStore store(folder.Path(), Options());
  EXPECT_EQ(store.LoadDetectorTrack(0, ZqTimestamp(0LL), ZqTimestamp(100LL)).positions.size(), 1u);
  EXPECT_EQ(capture.Count("Skipped 1 damaged entries in DetectorPosition"), 1u);
}

TEST(DetectorPlacementStoreTest, RefusesTrackOptionsThatCannotWork) {
  ZqTestTempFolder folder;
  // The two triples break different relations: in the first the last number, 4, is below the
  // middle one, 5; in the second the first number, 4, is below both others.
  EXPECT_THROW(DetectorPlacementStoreInternal(folder / "a", {100, 5, 4}), std::runtime_error);
  EXPECT_THROW(DetectorPlacementStoreInternal(folder / "b", {4, 5, 10}), std::runtime_error);
}

}  // namespace

}  // namespace detector_placement_store_test

/*
 * Checks the source discovery as a whole: which discoverers it creates, starts, replaces and drops
 * for a set of options, which of them a query gets, and how known array groups survive a restart.
 * Most of it runs over fakes from a factory that the test shares with the discovery, in settings
 * folders of its own, so calls and stored files can be inspected. Further tests set a recording
 * archive and query it by time range, one of them with a real recording written to a temporary
 * folder. The discovery does not own the archive, so the test has to keep it alive.
 */
#include "source/discovery/FakeSourceDiscoverers.h"
#include "stream/block/CompoundTestFakes.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <core/array/ArrayGroup.h>
#include <core/beamforming/selection/BeamformingConfigurationCache.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/live/SystemSourceSetup.h>
#include <core/source/stored/StoredSourceQueryResult.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <boost/container_hash/hash.hpp>

#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr auto kMode = ArrayDiscovery::DiscoveryMode::Normal;
constexpr auto kSync = ArrayDiscovery::TimeSyncMode::ServerAutoSelect;

// Names the order of the four flags, which the bare braces would leave to the reader.
DiscoveryOptions Options(bool arrays, bool ip, bool usb, bool simulated) { return {arrays, ip, usb, simulated}; }

// A discovery over fake discoverers in fresh settings folders.
struct DiscoveryFixture {
  DiscoveryFixture() { Restart(); }
  void Restart() {
    // The old discovery is destroyed before the new one is built; a plain assignment would have
    // both alive for a moment. Folders and factory stay, so stored groups are read back and the
    // factory's lists keep growing.
    discovery.reset();
    discovery = std::make_unique<ZqSourceDiscovery>(nullptr, kMode, kSync, factory);
  }

  // Declared first, so the folders are in place before the discovery is built and remain until
  // after it is destroyed.
  ZqScopedXdgFolders xdg;
  std::shared_ptr<FakeDiscovererFactory> factory = std::make_shared<FakeDiscovererFactory>();
  std::unique_ptr<ZqSourceDiscovery> discovery;
};

}  // namespace

TEST(ZqSourceDiscoveryTest, OptionsHashAndEqualityFollowTheFourFlags) {
  const DiscoveryOptions options = Options(true, false, true, false);
  std::size_t seed = 0;
  // Rebuilds the expected hash by combining the flags in field order from a seed of 0. The order
  // matters: combining them in another order would give another hash.
  for (bool flag : {true, false, true, false}) {
    boost::hash_combine(seed, flag);
  }
  EXPECT_EQ(DiscoveryOptionsHash()(options), seed);
  EXPECT_EQ(options, Options(true, false, true, false));
  EXPECT_NE(options, Options(true, false, true, true));
  EXPECT_EQ(DiscoveryOptions(), Options(false, false, false, false));
}

TEST(ZqSourceDiscoveryTest, StartCreatesAndStartsTheDiscoverersTheOptionsAsk) {
  struct Case {
    DiscoveryOptions options;
    std::size_t arrays, simulators, cameras;
  };
  // Either camera flag alone creates one camera discoverer, and both together still create just
  // one.
  const Case cases[] = {
      {Options(false, false, false, false), 0, 0, 0}, {Options(true, false, false, false), 1, 0, 0},
      {Options(false, false, false, true), 0, 1, 0},  {Options(false, true, false, false), 0, 0, 1},
      {Options(false, false, true, false), 0, 0, 1},  {Options(true, true, true, true), 1, 1, 1},
  };
  for (const auto& c : cases) {
    DiscoveryFixture f;
    f.discovery->StartDiscovery(c.options);
    // Added to each message so that a failure names its row.
    const std::string row =
        ::testing::PrintToString(std::vector<bool>{c.options.discoverArrays, c.options.discoverIpCameras,
                                                   c.options.discoverUsbCameras, c.options.discoverSimulatedArrays});
    EXPECT_TRUE(f.discovery->IsRunning()) << row;
    EXPECT_EQ(f.discovery->GetDiscoveryOptions(), c.options) << row;
    ASSERT_EQ(f.factory->arrays.size(), c.arrays) << row;
    ASSERT_EQ(f.factory->simulators.size(), c.simulators) << row;
    ASSERT_EQ(f.factory->cameras.size(), c.cameras) << row;
    for (const auto& d : f.factory->arrays) EXPECT_TRUE(d->IsDiscovering()) << row;
    for (const auto& d : f.factory->simulators) EXPECT_TRUE(d->IsDiscovering()) << row;
    for (const auto& d : f.factory->cameras) {
      EXPECT_TRUE(d->IsDiscovering()) << row;
      // One discoverer serves both kinds of camera, so the flags have to reach it unchanged.
      EXPECT_EQ(d->DiscoverIpCameras(), c.options.discoverIpCameras) << row;
      EXPECT_EQ(d->DiscoverUsbCameras(), c.options.discoverUsbCameras) << row;
    }
    // The getters return null for a kind the options did not ask for.
    EXPECT_EQ(f.discovery->GetArrayDiscovery() != nullptr, c.arrays == 1) << row;
    EXPECT_EQ(f.discovery->GetArraySimulatorDiscovery() != nullptr, c.simulators == 1) << row;
    EXPECT_EQ(f.discovery->GetArraySimulatorController() != nullptr, c.simulators == 1) << row;
  }
}

TEST(ZqSourceDiscoveryTest, ArrayDiscoverersGetTheModesOfTheDiscovery) {
  DiscoveryFixture f;
  f.discovery->StartDiscovery(Options(true, false, false, false));
  auto arrays = f.discovery->GetArrayDiscovery();
  EXPECT_EQ(arrays->GetDiscoveryMode(), kMode);
  EXPECT_EQ(arrays->GetTimeSyncMode(), kSync);
}

TEST(ZqSourceDiscoveryTest, StartTwiceAndStopWithoutStartFailAndChangeNothing) {
  DiscoveryFixture f;
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { f.discovery->StopDiscovery(); }),
            "ZqSourceDiscovery::StopDiscovery discovery not active");
  EXPECT_FALSE(f.discovery->IsRunning());
  f.discovery->StartDiscovery(Options(true, false, false, false));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { f.discovery->StartDiscovery(Options(true, true, true, true)); }),
            "ZqSourceDiscovery::StartDiscovery discovery already active");
  // The refused start carried other options. They were not stored and no camera discoverer was
  // created, so the check comes before any change.
  EXPECT_EQ(f.discovery->GetDiscoveryOptions(), Options(true, false, false, false));
  EXPECT_TRUE(f.factory->cameras.empty());
}

TEST(ZqSourceDiscoveryTest, StopKeepsTheDiscoverersStoppedAndTheNextStartRestartsThem) {
  DiscoveryFixture f;
  f.discovery->StartDiscovery(Options(true, true, false, true));
  f.discovery->StopDiscovery();
  EXPECT_FALSE(f.discovery->IsRunning());
  EXPECT_FALSE(f.factory->arrays[0]->IsDiscovering());
  EXPECT_FALSE(f.factory->simulators[0]->IsDiscovering());
  EXPECT_FALSE(f.factory->cameras[0]->IsDiscovering());
  // After a stop the getter still returns the same, now idle, discoverer.
  EXPECT_EQ(f.discovery->GetArrayDiscovery(), f.factory->arrays[0]);

  f.discovery->StartDiscovery(Options(true, true, false, true));
  // The size of 1 shows that the old objects were reused, and 2 starts on each that they were
  // really started again.
  EXPECT_EQ(f.factory->arrays.size(), 1u);
  EXPECT_EQ(f.factory->simulators.size(), 1u);
  EXPECT_EQ(f.factory->cameras.size(), 1u);
  EXPECT_EQ(f.factory->arrays[0]->State().starts, 2);
  EXPECT_EQ(f.factory->cameras[0]->State().starts, 2);
  EXPECT_EQ(f.factory->simulators[0]->State().starts, 2);
}

TEST(ZqSourceDiscoveryTest, UpdateOptionsStopsAndDropsDiscoverersTurnedOff) {
  DiscoveryFixture f;
  f.discovery->StartDiscovery(Options(true, true, false, true));
  f.discovery->UpdateOptions(Options(false, false, false, false));
  // With all options off the discovery still counts as running; only StopDiscovery ends that.
  EXPECT_TRUE(f.discovery->IsRunning());
  EXPECT_FALSE(f.factory->arrays[0]->IsDiscovering());
  EXPECT_FALSE(f.factory->simulators[0]->IsDiscovering());
  EXPECT_FALSE(f.factory->cameras[0]->IsDiscovering());
  EXPECT_EQ(f.discovery->GetArrayDiscovery(), nullptr);
  EXPECT_EQ(f.discovery->GetArraySimulatorDiscovery(), nullptr);
  EXPECT_EQ(f.discovery->GetExternalCameraDiscovery(), nullptr);

  f.discovery->UpdateOptions(Options(true, false, false, false));
  // A discoverer that was dropped is not revived. Turning the option on again creates a second
  // one, while the first stays stopped at index 0.
  ASSERT_EQ(f.factory->arrays.size(), 2u);
  EXPECT_TRUE(f.factory->arrays[1]->IsDiscovering());
}

TEST(ZqSourceDiscoveryTest, SwitchingACameraFlagReplacesTheCameraDiscoverer) {
  DiscoveryFixture f;
  f.discovery->StartDiscovery(Options(false, true, false, false));
  // The camera flags are constructor arguments of the discoverer, so a change of either takes a
  // new object. The old one is stopped and not left running beside it.
  f.discovery->UpdateOptions(Options(false, true, true, false));
  ASSERT_EQ(f.factory->cameras.size(), 2u);
  EXPECT_FALSE(f.factory->cameras[0]->IsDiscovering());
  EXPECT_TRUE(f.factory->cameras[1]->IsDiscovering());
  EXPECT_TRUE(f.factory->cameras[1]->DiscoverUsbCameras());
  EXPECT_EQ(f.discovery->GetExternalCameraDiscovery(), f.factory->cameras[1]);

  // Unchanged flags keep the running discoverer.
  f.discovery->UpdateOptions(Options(true, true, true, false));
  EXPECT_EQ(f.factory->cameras.size(), 2u);
  // Only the array flag changed in this update, so the camera discoverer was not even restarted.
  EXPECT_EQ(f.factory->cameras[1]->State().starts, 1);
}

TEST(ZqSourceDiscoveryTest, AStartErrorOfADiscovererReachesTheCallerAndLeavesRunningSet) {
  DiscoveryFixture f;
  // Set before the start because the factory passes the text on when it creates a discoverer.
  f.factory->startError = "cannot start";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { f.discovery->StartDiscovery(Options(true, false, false, false)); }),
            "cannot start");
  // Running is not taken back when a discoverer fails to start, and the failed discoverer stays
  // reachable through its getter.
  EXPECT_TRUE(f.discovery->IsRunning());
  // The locks were released.
  EXPECT_NE(f.discovery->GetArrayDiscovery(), nullptr);
}

TEST(ZqSourceDiscoveryTest, DiscoverersOfAQueryNeedTheSystemAndTheQueryFlags) {
  struct Case {
    DiscoveryOptions system;
    DiscoveryOptions query;
    bool array, simulator, camera;
  };
  // The second row asks for everything, but the system runs no cameras, so none is returned. The
  // fifth has only USB cameras in the system and only IP cameras in the query, and still gets the
  // camera discoverer.
  const Case cases[] = {
      {Options(true, true, true, true), Options(true, true, true, true), true, true, true},
      {Options(true, false, false, true), Options(true, true, true, true), true, true, false},
      {Options(true, true, true, true), Options(false, false, false, false), false, false, false},
      // The query's USB flag is not consulted; its IP flag picks the camera discoverer.
      {Options(false, false, true, false), Options(false, false, true, false), false, false, false},
      {Options(false, false, true, false), Options(false, true, false, false), false, false, true},
      {Options(false, false, false, true), Options(true, false, false, true), false, true, false},
  };
  for (const auto& c : cases) {
    DiscoveryFixture f;
    f.discovery->StartDiscovery(c.system);
    const auto discoverers = f.discovery->GetSourceDiscoverers(c.query);
    // Filled in the order array, simulator, camera. Comparing the vectors checks this order as
    // well as the content.
    std::vector<std::shared_ptr<SourceDiscoverer>> expected;
    if (c.array) expected.push_back(f.factory->arrays.at(0));
    if (c.simulator) expected.push_back(std::static_pointer_cast<SourceDiscoverer>(f.factory->simulators.at(0)));
    if (c.camera) expected.push_back(f.factory->cameras.at(0));
    // The loop variable is a reference into the table, so the pointer difference is the row index.
    EXPECT_EQ(discoverers, expected) << "row " << (&c - cases);
  }
}

TEST(ZqSourceDiscoveryTest, SourceSetupListsConnectionsByOptionsAlsoWhenStopped) {
  DiscoveryFixture f;
  f.discovery->StartDiscovery(Options(true, true, false, true));
  auto array = std::make_shared<FakeArrayStreamGroup>("A1");
  auto simulated = std::make_shared<FakeArrayStreamGroup>("SIM");
  auto camera = std::make_shared<FakeVideoStreamGroup>("cam");
  f.factory->arrays[0]->SetConnections({array});
  f.factory->simulators[0]->SetConnections({simulated});
  f.factory->cameras[0]->SetConnections({camera});
  // Stopped on purpose before the setup is read: the discoverers are kept and still asked for
  // their connections.
  f.discovery->StopDiscovery();

  const SourceSetup setup = f.discovery->GetCurrentSourceSetup();
  // Simulated arrays are listed with the real ones, after them; cameras have a list of their own.
  EXPECT_EQ(setup.arrayConnections, (std::vector<std::shared_ptr<InputStreamGroup>>{array, simulated}));
  EXPECT_EQ(setup.cameraConnections, (std::vector<std::shared_ptr<InputStreamGroup>>{camera}));
  EXPECT_TRUE(setup.arrayGroups.empty());
}

TEST(ZqSourceDiscoveryTest, KnownArrayGroupsAreStoredInOrderAndReadBackAfterARestart) {
  DiscoveryFixture f;
  EXPECT_TRUE(f.discovery->GetCurrentSourceSetup().arrayGroups.empty());
  const std::vector<std::shared_ptr<const ArrayGroup>> groups = {MakeArrayGroup({{"B2"}}),
                                                                 MakeArrayGroup({{"A1"}, {"C3", {1, 0, 0}}})};
  const SourceSetup returned = f.discovery->UpdateSourceSetup(groups);
  // Compares pointers, so the given groups themselves are taken over, in the given order.
  EXPECT_EQ(returned.arrayGroups, groups);

  // Read through a separate store object, so this sees what was written and not what the discovery
  // remembers.
  const ZqKeyValueList stored = ZqKeyValueAtomicStore().Load("KnownArrayGroupCombinations");
  const ZqValueList& list = stored.Get("knownArrayGroups").GetValueList();
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(ZqValue(list.begin()[0]), ZqValue(groups[0]->AsList()));
  EXPECT_EQ(ZqValue(list.begin()[1]), ZqValue(groups[1]->AsList()));

  // Groups read back are new objects, so from here on they are compared by content through AsList.
  f.Restart();
  const auto readBack = f.discovery->GetCurrentSourceSetup().arrayGroups;
  ASSERT_EQ(readBack.size(), 2u);
  EXPECT_EQ(ZqValue(readBack[0]->AsList()), ZqValue(groups[0]->AsList()));
  EXPECT_EQ(ZqValue(readBack[1]->AsList()), ZqValue(groups[1]->AsList()));
}

TEST(ZqSourceDiscoveryTest, AnEmptyListOfKnownGroupsIsStoredAsAnEmptyValueList) {
  DiscoveryFixture f;
  f.discovery->UpdateSourceSetup({MakeArrayGroup({{"A1"}})});
  // The list given replaces the stored one completely; nothing of the earlier group remains.
  f.discovery->UpdateSourceSetup({});
  const ZqKeyValueList stored = ZqKeyValueAtomicStore().Load("KnownArrayGroupCombinations");
  // Compares everything stored: the key has to be present with an empty list, not left out.
  EXPECT_EQ(ZqValue(stored), ZqValue(ZqKeyValueList().Add(ZqKeyValuePair("knownArrayGroups", ZqValue(ZqValueList())))));
}

TEST(ZqSourceDiscoveryTest, AFailedStoreLeavesTheKnownGroupsAsStored) {
  DiscoveryFixture f;
  const auto kept = MakeArrayGroup({{"A1"}});
  f.discovery->UpdateSourceSetup({kept});
  // The store cannot write a radius that is not a number.
  ArrayDescription::ArrayOutline outline;
  // The outline can hold this value and only writing it fails, so the error arises inside
  // UpdateSourceSetup.
  outline.radius = std::numeric_limits<float>::quiet_NaN();
  const auto unwritable = ArrayGroup::CreateSingleArrayGroup("B2", outline, {});
  EXPECT_THROW(f.discovery->UpdateSourceSetup({unwritable}), std::exception);
  // The same pointer as before: the groups in memory change only once the store has succeeded. The
  // restart below shows that the stored data is untouched too.
  EXPECT_EQ(f.discovery->GetCurrentSourceSetup().arrayGroups, std::vector<std::shared_ptr<const ArrayGroup>>{kept});
  f.Restart();
  const auto stored = f.discovery->GetCurrentSourceSetup().arrayGroups;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ZqValue(stored[0]->AsList()), ZqValue(kept->AsList()));
}

TEST(ZqSourceDiscoveryTest, UnreadableKnownGroupsAreLoggedAndReadAsNone) {
  struct Case {
    const char* what;
    ZqKeyValueList stored;  // written through the store; empty means a damaged file
  };
  // The rows fail at different depths: the text cannot be parsed, the expected key is missing, or
  // an entry in the list does not describe a group.
  const Case cases[] = {
      {"damaged file", ZqKeyValueList()},
      {"no knownArrayGroups", ZqKeyValueList().Add(ZqKeyValuePair("other", ZqValue(1)))},
      {
          "unreadable group",
          ZqKeyValueList().Add(ZqKeyValuePair(
              "knownArrayGroups",
              ZqValue(ZqValueList().Add(ZqValue(ZqKeyValueList().Add(ZqKeyValuePair("x", ZqValue(1)))))))),
      },
  };
  for (const auto& c : cases) {
    // New folders for each row, so that one row's bad data cannot affect the next.
    ZqScopedXdgFolders xdg;
    ZqKeyValueAtomicStore store;
    if (c.stored.Size() == 0) {
      // Goes past the store and straight to its file, so that the text there is not valid JSON.
      std::ofstream(store.GetFolder() + "KnownArrayGroupCombinations") << "{ not json";
    } else {
      store.Store("KnownArrayGroupCombinations", c.stored);
    }
    // Opened before the discovery is constructed, so a message logged by the constructor is
    // counted too.
    ZqLogCapture log;
    auto factory = std::make_shared<FakeDiscovererFactory>();
    std::unique_ptr<ZqSourceDiscovery> discovery;
    ASSERT_NO_THROW(discovery = std::make_unique<ZqSourceDiscovery>(nullptr, kMode, kSync, factory)) << c.what;
    EXPECT_TRUE(discovery->GetCurrentSourceSetup().arrayGroups.empty()) << c.what;
    EXPECT_EQ(log.Count("the known array groups cannot be read"), 1u) << c.what;
    // Unreadable groups must not block anything else: the discovery still starts.
    discovery->StartDiscovery(Options(true, false, false, false));
    EXPECT_TRUE(factory->arrays.at(0)->IsDiscovering()) << c.what;
  }
}

TEST(ZqSourceDiscoveryTest, FileQueriesNeedALiveArchiveAndAnOrderedRange) {
  DiscoveryFixture f;
  // The range is reversed as well, yet the error names the archive, so the archive is checked
  // first.
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { f.discovery->AskForFileSources(ZqTimeRange(AtSeconds(2), AtSeconds(1))); }),
      "No RecordingArchive");

  CompoundFixture compound;
  f.discovery->SetRecordingArchive(compound.archive);
  const ZqTimeRange reversed(AtSeconds(2), AtSeconds(1));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { f.discovery->AskForFileSources(reversed); }),
            "std::shared_ptr<SourceQueryResult> ZqSourceDiscovery::AskForFileSources(ZqTimeRange): "
            "start timestamp > end timestamp (" +
                AtSeconds(2).GetFormattedString(9, false, false) + " > " +
                AtSeconds(1).GetFormattedString(9, false, false) + ")");

  // Equal ends are allowed, as only a start after the end is refused: 5 > 5 is false.
  const ZqTimeRange empty(AtSeconds(5), AtSeconds(5));
  auto first = f.discovery->AskForFileSources(empty);
  auto second = f.discovery->AskForFileSources(empty);
  ASSERT_NE(std::dynamic_pointer_cast<StoredSourceQueryResult>(first), nullptr);
  // Unlike live results, file results are not shared: equal ranges give separate objects. Both are
  // held here, so their addresses cannot coincide by reuse.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->GetTimeRange().GetStart(), empty.GetStart());
  // Both results are released before the archive, so no reference they might have can keep it
  // alive for the last check.
  first.reset();
  second.reset();

  // Drops the test's reference to the archive. The discovery does not keep it alive and answers as
  // if none had been set.
  compound.archive.reset();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { f.discovery->AskForFileSources(empty); }), "No RecordingArchive");
}

namespace {

// Counts the array groups it is asked to pre-calculate for.
class CountingConfigurationCache : public BeamformingConfigurationCache {
 public:
  // Records only the group and leaves the element positions and the progress callback unused, so
  // nothing is calculated here.
  void StoreConfigsInCache(const std::vector<ArrayDescription::MicrophoneElementVector>&,
                           const std::shared_ptr<const ArrayGroup>& arrayGroup, const Progress&) override {
    groups.push_back(arrayGroup);
  }
  std::vector<std::shared_ptr<const ArrayGroup>> groups;
};

// A 5.1 recording of the demo array from 1 s to 1.09 s with one array audio stream.
ZqSourceFile WriteArrayRecording(const std::filesystem::path& path) {
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  // Without a description nothing is written, and the returned file has an empty path, which the
  // caller tests for.
  if (!description) return ZqSourceFile();
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  // The counts declare one group with one stream; the attributes and blocks below refer to them by
  // index, as group 0 and stream 0.
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                              {"ArraySampleRate", ZqValue(44100.0)},
                                              {"ArraySerial", ZqValue("SIM-0001")},
                                              {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                              {"ArrayDeviceConfiguration", ZqValue(description)}});
  writer.SetStreamAttributes(
      {0, 0}, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  // Ten blocks 0.01 s apart, from 1.00 s for i = 0 to 1.09 s for i = 9, which matches the range
  // given to the source file below.
  for (int i = 0; i < 10; ++i) {
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, AtSeconds(1.0 + 0.01 * i)},
                               ZqHeapDataBlock::Create(960, std::nullopt)}));
  }
  // Closed before the recording is handed to a reader.
  writer.Close();
  return ZqSourceFile(ZqSourceType::ZqlArrayRecording, "host", path.string(), "SIM-0001", AtSeconds(1), AtSeconds(1.09),
                      ZqTimestamp(1LL));
}

}  // namespace

TEST(ZqSourceDiscoveryTest, RecordedSourcesPreCalculateIntoTheFactorysCache) {
  ZqTestTempFolder folder;
  const ZqSourceFile recording = WriteArrayRecording(folder / "array.vel");
  ASSERT_FALSE(recording.filePath.empty()) << ZqSpiral64Resources::kNotWritten;
  auto archive = std::make_shared<FakeSourceArchive>(MakeSourceAttributes({{"MicrophoneArray", {"ArrayAudio"}}}),
                                                     std::vector<ZqSourceFile>{recording});
  // The ordinary factory offers no cache, so pre-calculation into one depends on a factory that
  // supplies it.
  EXPECT_EQ(SourceDiscovererFactory().GetStoredSourceConfigurationCache(), nullptr);

  DiscoveryFixture f;
  auto cache = std::make_shared<CountingConfigurationCache>();
  // Set before the query, which is where the recorded source gets its cache.
  f.factory->storedSourceCache = cache;
  f.discovery->SetRecordingArchive(archive);
  // The range from 0 s to 2 s encloses the recording's 1 s to 1.09 s.
  const auto result = f.discovery->AskForFileSources(ZqTimeRange(AtSeconds(0), AtSeconds(2)));
  ASSERT_EQ(result->GetStreamGroupSources().size(), 1u);
  const auto arrayGroup = result->GetStreamGroupSources()[0]->GetArrayGroup();
  ASSERT_NE(arrayGroup, nullptr);
  // Exactly one entry, and the same pointer: the source asks once, with the very group it returns
  // to its callers.
  EXPECT_EQ(cache->groups, std::vector<std::shared_ptr<const ArrayGroup>>{arrayGroup});
}

TEST(ZqSourceDiscoveryTest, TheDefaultFactoryBuildsLiveSourcesWithTheSystemSourceSetup) {
  SourceDiscovererFactory factory;
  // The cast gives null for any other kind of provider, so this fixes the concrete type behind the
  // interface. An empty list of known groups is enough to create it.
  EXPECT_NE(std::dynamic_pointer_cast<SystemSourceSetup>(factory.CreateSourceProvider({})), nullptr);
}

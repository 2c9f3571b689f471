/*
 * Tests a live source built from stream groups and an optional array group: which groups it
 * bundles and numbers, how its identifier and attributes arise, and what it hands to the
 * configuration cache. A large part concerns limitation polygons, which the source reads from the
 * key-value store while it is being constructed, so those tests write the records first and build
 * the source afterwards. Results are read back through the source's attributes, its change signal,
 * recorded system events and the captured log. The fixture redirects the settings folders, so
 * records of one test do not reach the next.
 */
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/beamforming/selection/BeamformingConfigurationCache.h>
#include <core/engine/SystemEventHandler.h>
#include <core/source/live/LiveStreamGroupSource.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace live_stream_group_source_test {

namespace {

namespace fs = std::filesystem;
using Points = LiveStreamGroupSource::PolygonPoints;
using Groups = std::vector<std::shared_ptr<InputStreamGroup>>;

// A camera description of that model, in either form of the camera description.
template <typename Camera = CameraDescription>
Camera CameraOfModel(const std::string& model) {
  // The check is made at compile time, and the branch not taken is dropped because Camera is a
  // template parameter. In an ordinary function both branches would have to compile.
  if constexpr (requires { typename Camera::Vendor; }) {
    return Camera(Camera::Unknown, Camera::Network, model);
  } else {
    return Camera(model, "");
  }
}

// Keeps the logged events in order of arrival, without their key-value details, and ignores system
// errors. Sources receive a plain pointer to it, so the tests declare it before the source and it
// is destroyed after it.
class RecordingEventHandler : public SystemEventHandler {
 public:
  struct Event {
    std::string type;
    std::string subtype;
    SystemEventSeverity severity;
    std::string message;
  };

  void LogSystemEvent(const std::string& type, const std::string& subtype, SystemEventSeverity severity,
                      const std::string& message, const ZqKeyValueList&) override {
    events.push_back({type, subtype, severity, message});
  }
  void AddSystemError(const SystemError&) override {}
  std::list<SystemError> GetSystemErrors() override { return {}; }
  void ClearSystemError(const std::string&) override {}

  std::vector<Event> events;
};

class FakeConfigurationCache : public BeamformingConfigurationCache {
 public:
  void StoreConfigsInCache(const std::vector<ArrayDescription::MicrophoneElementVector>& elements,
                           const std::shared_ptr<const ArrayGroup>& arrayGroup, const Progress& progress) override {
    ++calls;
    // Appended and never cleared, while group and cancelAnswer hold only the last call. Two calls
    // with vectors of 2 and 3 elements would leave {2, 3, 2, 3}.
    for (const auto& vector : elements) elementCounts.push_back(vector.size());
    group = arrayGroup;
    // Asks once and goes on whatever the answer, so a test can read what the source replied.
    cancelAnswer = progress(0.5);
  }

  int calls = 0;
  std::vector<size_t> elementCounts;
  std::shared_ptr<const ArrayGroup> group;
  // Empty until the cache has asked, which keeps "never asked" apart from "asked and told to go
  // on".
  std::optional<bool> cancelAnswer;
};

// Builds one stored entry, a name beside a polygon object that holds the list of corners under
// points.
ZqKeyValueList PolygonEntry(const std::string& name, const Points& points) {
  ZqValueList corners;
  for (const auto& point : points) corners.push_back(ZqPoint3Serializer<float>::AsValue(point));
  return ZqKeyValueList{{"name", name}, {"polygon", ZqKeyValueList{{"points", ZqValue(std::move(corners))}}}};
}

// Keeps the entries in the order given and checks nothing, so a test can store unsorted, repeated
// or incomplete ones. No entries give an empty list under polygons, which is not the same as a
// missing key.
ZqKeyValueList PolygonsRecord(const std::vector<ZqKeyValueList>& entries) {
  ZqValueList polygons;
  for (const auto& entry : entries) polygons.push_back(ZqValue(entry));
  return ZqKeyValueList{{"polygons", ZqValue(std::move(polygons))}};
}

// Reverses the points part of PolygonEntry. It expects the inner object that holds points, which
// is also the form of the LimitationPolygon attribute.
Points ReadPoints(const ZqKeyValueList& polygon) {
  Points points;
  for (const ZqValue& corner : polygon.Get("points").GetValueList()) {
    points.push_back(ZqPoint3Serializer<float>::FromValue(corner));
  }
  return points;
}

// The coordinates of both polygons are multiples of 0.25, which a float holds exactly, so corners
// can be compared with == after a trip through the store.
const Points kRiver{{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
const Points kEast{{-0.5f, 0.25f, 2.0f}, {0.5f, 0.25f, 2.0f}, {0.0f, -0.75f, 2.0f}};

class LiveStreamGroupSourceTest : public ::testing::Test {
 protected:
  // Has to run before the source is built; a source does not pick up a record stored later.
  void StorePolygons(const ZqKeyValueList& record) {
    ZqKeyValueAtomicStore().Store("LimitationPolygonStoredInPreferences", record);
  }
  // The record name has to match the one the source uses letter for letter, since other tests also
  // look for the file of that name.
  void StoreSelection(const std::string& name) {
    ZqKeyValueAtomicStore().Store("SelectedLimitaitonPolygon", ZqKeyValueList{{"selectedLimitation", name}});
  }
  // Opens the store anew at each call, so the path follows the folders in force at that moment.
  // Tests that set up fresh folders inside a loop depend on this.
  fs::path StoreFolder() const { return ZqKeyValueAtomicStore().GetFolder(); }
  std::vector<std::string> StoreFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(StoreFolder())) names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so the names are sorted.
    std::sort(names.begin(), names.end());
    return names;
  }

  ZqScopedXdgFolders xdg_;
};

// Two orders are at work. The bundle follows the array group, S1 then S2, and then the cameras,
// while the indexes follow the list as given: camera 0, s2 1, s1 2. The stranger and the other
// camera are left out of the bundle but still get indexes 3 and 4.
TEST_F(LiveStreamGroupSourceTest, GathersArraysInElementOrderThenCamerasAndNumbersEveryGivenGroup) {
  auto camera = std::make_shared<FakeVideoStreamGroup>("CamA");
  auto s1 = std::make_shared<FakeArrayStreamGroup>("S1");
  auto s2 = std::make_shared<FakeArrayStreamGroup>("S2");
  auto stranger = std::make_shared<FakeArrayStreamGroup>("S9");
  auto otherCamera = std::make_shared<FakeVideoStreamGroup>("CamB");
  const auto arrayGroup = MakeArrayGroup({{"S1"}, {"S2"}}, {CameraOfModel("CamA")});

  LiveStreamGroupSource source(Groups{camera, s2, s1, stranger, otherCamera}, arrayGroup);

  EXPECT_EQ(source.GetInputStreamGroups(), (Groups{s1, s2, camera}));
  EXPECT_EQ(camera->GetGroupIndex(), 0u);
  EXPECT_EQ(s2->GetGroupIndex(), 1u);
  EXPECT_EQ(s1->GetGroupIndex(), 2u);
  EXPECT_EQ(stranger->GetGroupIndex(), 3u);
  EXPECT_EQ(otherCamera->GetGroupIndex(), 4u);
  EXPECT_EQ(source.GetArrayGroup(), arrayGroup);
  EXPECT_FALSE(source.IsSeekable());
}

// Both groups carry serial S1, which the array group names once, so only the one given first is
// taken. S404 has no group and simply leaves no entry.
TEST_F(LiveStreamGroupSourceTest, AddsAtMostOneGroupPerElementAndSkipsElementsWithoutGroup) {
  auto first = std::make_shared<FakeArrayStreamGroup>("S1");
  auto twin = std::make_shared<FakeArrayStreamGroup>("S1");
  LiveStreamGroupSource source(Groups{first, twin}, MakeArrayGroup({{"S1"}, {"S404"}}));
  EXPECT_EQ(source.GetInputStreamGroups(), Groups{first});
}

TEST_F(LiveStreamGroupSourceTest, WithoutArrayGroupBundlesEveryGroupAndLeavesTheirIndexes) {
  auto camera = std::make_shared<FakeVideoStreamGroup>("CamA");
  auto array = std::make_shared<FakeArrayStreamGroup>("S1");
  // Values that numbering by position would not give (0 and 1), so an index that was overwritten
  // would show.
  camera->SetGroupIndex(7);
  array->SetGroupIndex(3);
  auto cache = std::make_shared<FakeConfigurationCache>();

  LiveStreamGroupSource source(Groups{camera, array}, nullptr, {nullptr, cache});
  // A cache is supplied, so the zero calls expected below come from the missing array group alone.
  source.PrecalculateBeamformingConfig([] { return false; });

  EXPECT_EQ(source.GetInputStreamGroups(), (Groups{camera, array}));
  EXPECT_EQ(camera->GetGroupIndex(), 7u);
  EXPECT_EQ(array->GetGroupIndex(), 3u);
  EXPECT_EQ(cache->calls, 0);
  EXPECT_FALSE(source.GetStreamGroupSourceAttributes().HasKey("ArrayGroup"));
}

TEST_F(LiveStreamGroupSourceTest, AttributesNameTheLiveTypeTheActivePolygonTheIdentifierAndTheGroup) {
  // S2 belongs to the array group but has no stream here; the ArrayGroup attribute must list it
  // all the same.
  LiveStreamGroupSource source(Groups{std::make_shared<FakeArrayStreamGroup>("S1")}, MakeArrayGroup({{"S1"}, {"S2"}}));
  const ZqKeyValueList attributes = source.GetStreamGroupSourceAttributes();

  std::vector<std::string> keys;
  for (const auto& pair : attributes) keys.push_back(pair.Key());
  // Compares the keys in the order they are iterated, so adding or moving an attribute fails here
  // too.
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "LimitationPolygon", "SourceIdentifier", "ArrayGroup"}));
  EXPECT_EQ(attributes.Get("Type").GetString(), "Network");
  EXPECT_EQ(source.GetType(), "Network");
  EXPECT_EQ(ReadPoints(attributes.Get("LimitationPolygon").GetKeyValueList()),
            source.GetDefaultLimitationPolygon().GetVertices());
  EXPECT_EQ(attributes.Get("SourceIdentifier").GetString(), source.GetUniqueIdentifier());
  std::vector<std::string> serials;
  for (const ZqValue& element : attributes.Get("ArrayGroup").GetKeyValueList().Get("arrays").GetValueList()) {
    serials.push_back(element.GetKeyValueList().Get("serialNumber").GetString());
  }
  EXPECT_EQ(serials, (std::vector<std::string>{"S1", "S2"}));
}

// Recomputes the identifier with an outside tool: it is the first eight hex digits of the SHA-1 of
// the ArrayGroup attribute's JSON text. Sources with different streams but the same array group
// agree, while swapping S1 and S2 changes the text and so the identifier.
TEST_F(LiveStreamGroupSourceTest, IdentifierFollowsTheArrayGroupNotTheConnectedStreams) {
  ZQ_REQUIRE_TOOL("sha1sum");
  LiveStreamGroupSource one(Groups{std::make_shared<FakeArrayStreamGroup>("S1")}, MakeArrayGroup({{"S1"}, {"S2"}}));
  LiveStreamGroupSource other(Groups{std::make_shared<FakeArrayStreamGroup>("S2")}, MakeArrayGroup({{"S1"}, {"S2"}}));
  LiveStreamGroupSource swapped(Groups{}, MakeArrayGroup({{"S2"}, {"S1"}}));
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "group.json",
                              one.GetStreamGroupSourceAttributes().Get("ArrayGroup").ToJson(false));
  const zqtest::CommandResult sum = zqtest::Run("sha1sum " + zqtest::Quoted((folder / "group.json").string()));
  // The tool prints the digest at the start of its output, so the first eight characters can be
  // compared directly.
  EXPECT_EQ(one.GetUniqueIdentifier(), sum.output.substr(0, 8));

  EXPECT_EQ(one.GetUniqueIdentifier(), other.GetUniqueIdentifier());
  EXPECT_NE(one.GetUniqueIdentifier(), swapped.GetUniqueIdentifier());
}

struct PolygonCase {
  const char* label;
  std::optional<ZqKeyValueList> polygons;  // the stored record, none when absent
  std::optional<std::string> selection;    // the stored selection, none when absent
  // The names in the order ListLimitationPolygons must return them, not in the order stored.
  std::vector<std::string> names;
  std::string active;
};

// The stored selection wins if it names a loaded polygon; otherwise the first name in sorted order
// is active. With river and east stored, selecting river gives river, while selecting west or
// nothing gives east. Without stored polygons only the default exists, whatever the selection
// says.
TEST_F(LiveStreamGroupSourceTest, LoadsThePolygonsAndChoosesTheActiveOne) {
  const std::vector<PolygonCase> cases = {
      {"no record", std::nullopt, std::nullopt, {"default"}, "default"},
      {"no polygons", PolygonsRecord({}), std::string("east"), {"default"}, "default"},
      {"selection unknown",
       PolygonsRecord({PolygonEntry("river", kRiver), PolygonEntry("east", kEast)}),
       std::string("west"),
       {"east", "river"},
       "east"},
      {"selection known",
       PolygonsRecord({PolygonEntry("river", kRiver), PolygonEntry("east", kEast)}),
       std::string("river"),
       {"east", "river"},
       "river"},
      {"no selection",
       PolygonsRecord({PolygonEntry("river", kRiver), PolygonEntry("east", kEast)}),
       std::nullopt,
       {"east", "river"},
       "east"},
      {"one polygon", PolygonsRecord({PolygonEntry("gate", kRiver)}), std::string("door"), {"gate"}, "gate"},
      {"byte order",
       PolygonsRecord({PolygonEntry("b", kRiver), PolygonEntry("B", kEast), PolygonEntry("a", kEast)}),
       std::nullopt,
       {"B", "a", "b"},
       "B"},
  };
  for (const auto& c : cases) {
    // New folders for each case, so that a record or selection from the case before cannot stand
    // in for one this case leaves out.
    ZqScopedXdgFolders fresh;
    if (c.polygons) StorePolygons(*c.polygons);
    if (c.selection) StoreSelection(*c.selection);
    RecordingEventHandler events;
    LiveStreamGroupSource source(Groups{}, nullptr, {&events, nullptr});
    EXPECT_EQ(source.ListLimitationPolygons(), c.names) << c.label;
    EXPECT_EQ(source.GetActiveLimitationPolygon(), c.active) << c.label;
    // A missing record, an empty list or an unknown selection is normal and must not be raised as
    // damage.
    EXPECT_TRUE(events.events.empty()) << c.label;
  }
}

TEST_F(LiveStreamGroupSourceTest, TheDefaultPolygonIsTheBasesEighteenCorners) {
  // With nothing stored, the default polygon is the active one and therefore the one the
  // attributes show.
  LiveStreamGroupSource source(Groups{}, nullptr);
  const Points corners = ReadPoints(source.GetStreamGroupSourceAttributes().Get("LimitationPolygon").GetKeyValueList());
  EXPECT_EQ(corners.size(), 18u);
  EXPECT_EQ(corners, source.GetDefaultLimitationPolygon().GetVertices());
}

TEST_F(LiveStreamGroupSourceTest, ASingleStoredPolygonIsActiveWithoutReadingTheSelection) {
  StorePolygons(PolygonsRecord({PolygonEntry("gate", kRiver)}));
  // Broken on purpose, so that an attempt to read it would leave traces on disk and in the log.
  ZqTestTempFolder::WriteFile(StoreFolder() / "SelectedLimitaitonPolygon", "{not json");
  ZqLogCapture log;
  LiveStreamGroupSource source(Groups{}, nullptr);
  EXPECT_EQ(source.GetActiveLimitationPolygon(), "gate");
  // A read would have put the unreadable selection aside.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(StoreFolder() / "SelectedLimitaitonPolygon"), "{not json");
  EXPECT_EQ(log.Count("cannot be read"), 0u);
}

TEST_F(LiveStreamGroupSourceTest, ALaterPolygonOfTheSameNameReplacesTheEarlierOne) {
  StorePolygons(PolygonsRecord({PolygonEntry("fence", kRiver), PolygonEntry("fence", kEast)}));
  ZqLogCapture log;
  LiveStreamGroupSource source(Groups{}, nullptr);
  EXPECT_EQ(source.ListLimitationPolygons(), std::vector<std::string>{"fence"});
  EXPECT_EQ(ReadPoints(source.GetStreamGroupSourceAttributes().Get("LimitationPolygon").GetKeyValueList()), kEast);
  // Both entries are read and logged; the second then takes the place of the first, so one name
  // remains with the corners of kEast.
  EXPECT_EQ(log.Count("Found limitation polygon named: fence"), 2u);
}

// One damaged record and the polygon names that are still expected after loading it.
struct DamagedCase {
  const char* label;
  std::string content;  // the stored file as written
  std::vector<std::string> names;
};

TEST_F(LiveStreamGroupSourceTest, ADamagedPolygonStoreIsLoggedRaisedAndKept) {
  // The third entry has a name but no polygon. The two before it stay loaded, d after it is not
  // reached, and the default is added, which gives a, b and default.
  ZqKeyValueList fourth = PolygonsRecord(
      {PolygonEntry("a", kRiver), PolygonEntry("b", kEast), ZqKeyValueList{{"name", "c"}}, PolygonEntry("d", kEast)});
  const std::vector<DamagedCase> cases = {
      {"unparsable", "{\"polygons\": [", {"default"}},
      {"no polygons key", "{\"shapes\": []}", {"default"}},
      {"polygons not a list", "{\"polygons\": 3}", {"default"}},
      {"corner without z",
       "{\"polygons\": [{\"name\": \"a\", \"polygon\": {\"points\": [{\"x\": 1, \"y\": 2}]}}]}",
       {"default"}},
      {"third lacks polygon", ZqValue(fourth).ToJson(false), {"a", "b", "default"}},
  };
  for (const auto& c : cases) {
    ZqScopedXdgFolders fresh;
    // Written as plain text, past the store, because two of the cases need content that
    // StorePolygons could not produce, such as cut-off JSON.
    ZqTestTempFolder::WriteFile(StoreFolder() / "LimitationPolygonStoredInPreferences", c.content);
    RecordingEventHandler events;
    ZqLogCapture log;
    LiveStreamGroupSource source(Groups{}, nullptr, {&events, nullptr});

    EXPECT_EQ(source.ListLimitationPolygons(), c.names) << c.label;
    // One event for the whole record, not one for each bad entry.
    ASSERT_EQ(events.events.size(), 1u) << c.label;
    EXPECT_EQ(events.events[0].type, "System") << c.label;
    EXPECT_EQ(events.events[0].subtype, "LimitationPolygonsDamaged") << c.label;
    EXPECT_EQ(events.events[0].severity, SystemEventSeverity::Warning) << c.label;
    EXPECT_EQ(log.Count("LiveStreamGroupSource: The stored limitation polygons cannot be read ("), 1u) << c.label;
    // The user's record stays on disk: at its name, or put aside by the store when unreadable.
    bool kept = false;
    for (const auto& name : StoreFiles()) {
      // Matches by the start of the name, because a record put aside gets a longer one, and
      // compares the whole content, so a shortened or rewritten record does not count as kept.
      kept = kept || (name.rfind("LimitationPolygonStoredInPreferences", 0) == 0 &&
                      ZqTestTempFolder::ReadFile(StoreFolder() / name) == c.content);
    }
    EXPECT_TRUE(kept) << c.label;
  }
}

TEST_F(LiveStreamGroupSourceTest, AStoreThatCannotBeOpenedGivesTheDefaultPolygonAndIsRaised) {
  // A file where the store's folder belongs.
  const fs::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  // The settings folder may not exist yet in the fresh folders, and the file below needs it as its
  // parent.
  fs::create_directories(settings);
  ZqTestTempFolder::WriteFile(settings / "ZqKeyValueAtomicStore", "not a folder");
  RecordingEventHandler events;

  LiveStreamGroupSource source(Groups{}, nullptr, {&events, nullptr});

  EXPECT_EQ(source.ListLimitationPolygons(), std::vector<std::string>{"default"});
  EXPECT_EQ(source.GetActiveLimitationPolygon(), "default");
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].subtype, "LimitationPolygonsDamaged");
  // Even the name already active is refused, because the selection has to be written and there is
  // no store to write to. The active polygon stays as it was.
  EXPECT_THROW(source.SetActiveLimitationPolygon("default"), std::exception);
  EXPECT_EQ(source.GetActiveLimitationPolygon(), "default");
}

TEST_F(LiveStreamGroupSourceTest, TheActivePolygonIsStoredSignalledAndReadBackByTheNextSource) {
  StorePolygons(PolygonsRecord({PolygonEntry("river", kRiver), PolygonEntry("east", kEast)}));
  LiveStreamGroupSource source(Groups{}, nullptr);
  std::vector<StreamGroupSource::Polygon> signalled;
  std::string activeInSlot;
  auto connection = source.ConnectToLimitationPolygonChanged([&](StreamGroupSource::Polygon polygon) {
    signalled.push_back(polygon);
    // Reads the source from inside the slot. This shows that the new polygon is in force before
    // the signal fires, and that a slot can call back into the source without being blocked.
    activeInSlot = source.GetActiveLimitationPolygon();
  });

  source.SetActiveLimitationPolygon("river");

  EXPECT_EQ(source.GetActiveLimitationPolygon(), "river");
  ASSERT_EQ(signalled.size(), 1u);
  EXPECT_EQ(signalled[0].GetVertices(), kRiver);
  EXPECT_EQ(activeInSlot, "river");
  EXPECT_EQ(ReadPoints(source.GetStreamGroupSourceAttributes().Get("LimitationPolygon").GetKeyValueList()), kRiver);
  EXPECT_EQ(ZqKeyValueAtomicStore().Load("SelectedLimitaitonPolygon"),
            (ZqKeyValueList{{"selectedLimitation", "river"}}));
  // A second source, built while the first still exists, takes its active polygon from the stored
  // selection.
  EXPECT_EQ(LiveStreamGroupSource(Groups{}, nullptr).GetActiveLimitationPolygon(), "river");
}

TEST_F(LiveStreamGroupSourceTest, AnUnknownPolygonChangesNothing) {
  StorePolygons(PolygonsRecord({PolygonEntry("river", kRiver), PolygonEntry("east", kEast)}));
  LiveStreamGroupSource source(Groups{}, nullptr);
  int signals = 0;
  auto connection = source.ConnectToLimitationPolygonChanged([&](StreamGroupSource::Polygon) { ++signals; });

  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source.SetActiveLimitationPolygon("west"); }),
            "could not find polygon with name");
  // With no selection stored, east is active because it sorts before river, so it must still be
  // active after the refused change.
  EXPECT_EQ(source.GetActiveLimitationPolygon(), "east");
  EXPECT_EQ(signals, 0);
  // The name is checked before anything is written, so no selection record appears.
  EXPECT_FALSE(ZqKeyValueAtomicStore().HasKey("SelectedLimitaitonPolygon"));
}

TEST_F(LiveStreamGroupSourceTest, AFailedStoreOfTheSelectionLeavesTheOldStateWhole) {
  StorePolygons(PolygonsRecord({PolygonEntry("river", kRiver), PolygonEntry("east", kEast)}));
  LiveStreamGroupSource source(Groups{}, nullptr);
  int signals = 0;
  auto connection = source.ConnectToLimitationPolygonChanged([&](StreamGroupSource::Polygon) { ++signals; });
  // A folder in place of the record: the store cannot replace it.
  fs::create_directories(StoreFolder() / "SelectedLimitaitonPolygon" / "blocker");

  EXPECT_THROW(source.SetActiveLimitationPolygon("river"), std::exception);

  // Name, corners and signal count are checked together, since a failed store must leave each of
  // them untouched. The selection has to be stored before the state in memory changes.
  EXPECT_EQ(source.GetActiveLimitationPolygon(), "east");
  EXPECT_EQ(ReadPoints(source.GetStreamGroupSourceAttributes().Get("LimitationPolygon").GetKeyValueList()), kEast);
  EXPECT_EQ(signals, 0);
  fs::remove_all(StoreFolder() / "SelectedLimitaitonPolygon");
  // The same call succeeds once the obstacle is gone, so the failure left behind no held lock and
  // no half-made change.
  source.SetActiveLimitationPolygon("river");
  EXPECT_EQ(source.GetActiveLimitationPolygon(), "river");
  EXPECT_EQ(signals, 1);
}

// Three readers run against two writers. The corners are compared as a whole, so a mixture of
// river and east corners counts as torn.
TEST_F(LiveStreamGroupSourceTest, ReadersOnOtherThreadsSeeOneWholePolygonWhileTheActiveOneChanges) {
  StorePolygons(PolygonsRecord({PolygonEntry("river", kRiver), PolygonEntry("east", kEast)}));
  LiveStreamGroupSource source(Groups{}, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const Points points =
            ReadPoints(source.GetStreamGroupSourceAttributes().Get("LimitationPolygon").GetKeyValueList());
        const std::string name = source.GetActiveLimitationPolygon();
        // Corners and name come from separate calls, and a change may fall between them. Each is
        // therefore checked by itself, and a river name beside east corners is not counted.
        if ((points != kRiver && points != kEast) || (name != "river" && name != "east") ||
            source.ListLimitationPolygons().size() != 2) {
          ++torn;
        }
      }
    });
  }
  // A second writer beside the loop on this thread, so that storing the selection and changing the
  // active name can overlap between threads.
  std::thread secondWriter([&] {
    for (int i = 0; i < 50; ++i) source.SetActiveLimitationPolygon("east");
  });
  for (int i = 0; i < 50; ++i) source.SetActiveLimitationPolygon(i % 2 == 0 ? "river" : "east");
  secondWriter.join();
  // Set only after both writers have finished, so the readers run throughout the changes. It must
  // come before the joins, which would otherwise wait for ever.
  done = true;
  for (auto& reader : readers) reader.join();
  // Checked after the readers are joined, when the count can no longer change.
  EXPECT_EQ(torn, 0);
  // The changes are serialised: the stored selection is the name in force.
  EXPECT_EQ(ZqKeyValueAtomicStore().Load("SelectedLimitaitonPolygon").Get("selectedLimitation").GetString(),
            source.GetActiveLimitationPolygon());
}

// The streams are given as s2, s1, but the array group names S1 first. The cache must therefore
// receive the 2-microphone vector before the 3-microphone one.
TEST_F(LiveStreamGroupSourceTest, PrecalculationHandsTheSortedElementVectorsToTheCacheAndAsksToCancel) {
  auto s1 = std::make_shared<FakeArrayStreamGroup>(
      "S1", MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}}));
  auto s2 = std::make_shared<FakeArrayStreamGroup>(
      "S2", MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.2f, 0.0f, 0.0f}}));
  const auto arrayGroup = MakeArrayGroup({{"S1"}, {"S2"}});
  auto cache = std::make_shared<FakeConfigurationCache>();
  LiveStreamGroupSource source(Groups{s2, s1}, arrayGroup, {nullptr, cache});

  source.PrecalculateBeamformingConfig([] { return false; });
  EXPECT_EQ(cache->calls, 1);
  EXPECT_EQ(cache->elementCounts, (std::vector<size_t>{2, 3}));
  EXPECT_EQ(cache->group, arrayGroup);
  // The fake asked through progress and got the caller's answer back unchanged: false here, true
  // after the second call.
  EXPECT_EQ(cache->cancelAnswer, false);

  source.PrecalculateBeamformingConfig([] { return true; });
  EXPECT_EQ(cache->cancelAnswer, true);
}

// The callback would note that it was asked and request a stop. It is never called, because
// without a cache the source returns before any work it could cancel.
TEST_F(LiveStreamGroupSourceTest, PrecalculationWithoutACacheDoesNothing) {
  LiveStreamGroupSource source(Groups{std::make_shared<FakeArrayStreamGroup>("S1")}, MakeArrayGroup({{"S1"}}));
  bool asked = false;
  source.PrecalculateBeamformingConfig([&] { return asked = true; });
  EXPECT_FALSE(asked);
}

}  // namespace

}  // namespace live_stream_group_source_test

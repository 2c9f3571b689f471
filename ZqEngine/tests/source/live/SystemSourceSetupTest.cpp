/*
 * Checks how SystemSourceSetup combines known array groups with connected stream groups into live
 * sources. Known and Connected build the input from short names, and Describe turns each resulting
 * source back into a short text, so that a whole outcome compares as a list of strings. The second
 * argument of SetupSources is the list of current sources, whose objects are kept where they still
 * fit. A table covers the combining rules; the other tests cover object identity, the default
 * outline, the configuration cache, a failing setup and the report of a damaged store. Platform
 * override and engine act from outside the setup object, so they must exist before the call they
 * influence.
 */
#include "engine/FakeHostPlatform.h"
#include "source/query/RecordingMainModule.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <core/engine/ZqEngine.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <core/beamforming/selection/BeamformingConfigurationCache.h>
#include <core/source/live/LiveStreamGroupSource.h>
#include <core/source/live/SystemSourceSetup.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace system_source_setup_test {

namespace {

using Groups = std::vector<std::shared_ptr<InputStreamGroup>>;
using Sources = std::vector<std::shared_ptr<LiveStreamGroupSource>>;
using KnownGroups = std::vector<std::shared_ptr<const ArrayGroup>>;

// Reports a permanently attached array when asked to.
class AttachedArrayPlatform : public FakeHostPlatform {
 public:
  explicit AttachedArrayPlatform(bool attached) : mAttached(attached) {}
  // Every other capability is denied even with the flag set, so the flag changes nothing but the
  // attached array.
  bool GetCapabilitySupported(const Capability& capability) const override {
    return capability == Capability::PermanentlyAttachedArray && mAttached;
  }

 private:
  bool mAttached;
};

std::shared_ptr<const ArrayGroup> Known(const std::string& description, const std::vector<std::string>& serials,
                                        const std::vector<std::string>& cameras = {}) {
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (const auto& serial : serials) {
    // The index is the number of elements already stored: {"P", "Q"} gives P index 0 and Q index
    // 1. Serials are not checked for duplicates, which the case that needs P twice relies on.
    elements.emplace_back(static_cast<int>(elements.size()), serial,
                          ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend),
                          ArrayDescription::ArrayOutline());
  }
  std::vector<ArrayGroup::SecondaryVideoSource> sources;
  for (const auto& camera : cameras) {
    // The third argument is the text that Describe prints between the braces and that equals the
    // name of the matching connected camera.
    sources.emplace_back(CameraDescription(CameraDescription::Unknown, CameraDescription::Network, camera));
  }
  return std::make_shared<const ArrayGroup>(description, std::move(elements), std::move(sources));
}

// "P" an array (not set up yet, so without outline), "cam:C" a camera, "-" a group with neither
// key.
std::shared_ptr<InputStreamGroup> Connected(const std::string& name) {
  if (name == "-") return std::make_shared<FakeInputStreamGroup>(GroupOfType("Other"));
  // The prefix has four characters, so "cam:Cam1" gives a camera named Cam1; Describe puts the
  // prefix back.
  if (name.starts_with("cam:")) return std::make_shared<FakeVideoStreamGroup>(name.substr(4));
  return std::make_shared<FakeArrayStreamGroup>(name);
}

// Keeps the order of the names, so a case can connect devices in an order that differs from the
// expected one.
Groups ConnectedAll(const std::vector<std::string>& names) {
  Groups groups;
  for (const auto& name : names) groups.push_back(Connected(name));
  return groups;
}

// "<group description>[<stream groups>]{<secondary camera models>}", or "-[<stream groups>]"
// without array group.
std::string Describe(const LiveStreamGroupSource& source) {
  std::string text;
  const auto group = source.GetArrayGroup();
  text += group ? group->GetDescription() : "-";
  text += "[";
  std::string separator;
  for (const auto& stream : source.GetInputStreamGroups()) {
    const auto attributes = stream->GetInputStreamGroupAttributes();
    // A stream group without serial is read as a camera. That holds because a group with neither
    // key is expected to end up in no source.
    text += separator + (attributes.HasKey("ArraySerial") ? attributes.Get("ArraySerial").GetString()
                                                          : "cam:" + attributes.Get("CameraName").GetString());
    separator = ",";
  }
  text += "]";
  if (group) {
    text += "{";
    // A camera can show up twice in the text: in the brackets as a connected stream and in the
    // braces as part of the array group. "Single[P,cam:Cam1]{Cam1}" thus shows that the group made
    // for P lists the camera too.
    for (size_t i = 0; i < group->GetNumberOfSecondaryVideoSources(); ++i) {
      text += (i ? "," : "") + group->GetSecondaryVideoSourceAtIndex(i).GetCameraDescription().GetCameraModel();
    }
    text += "}";
  }
  return text;
}

// Keeps the order of the sources, so comparing the texts also checks the order in which the setup
// returns them.
std::vector<std::string> DescribeAll(const Sources& sources) {
  std::vector<std::string> texts;
  for (const auto& source : sources) texts.push_back(Describe(*source));
  return texts;
}

// Records what each pre-calculation is given: the group's description and, per element, the
// number of microphones.
class RecordingConfigurationCache : public BeamformingConfigurationCache {
 public:
  // Does not call the base class, so a call leaves nothing but its text. Two elements with one and
  // two microphones in the group G1 give "G1: 1 2".
  void StoreConfigsInCache(const std::vector<ArrayDescription::MicrophoneElementVector>& elements,
                           const std::shared_ptr<const ArrayGroup>& arrayGroup, const Progress&) override {
    std::string call = arrayGroup->GetDescription() + ":";
    for (const auto& vector : elements) call += " " + std::to_string(vector.size());
    calls.push_back(call);
  }
  std::vector<std::string> calls;
};

class SystemSourceSetupTest : public ::testing::Test {
 protected:
  // As a fixture member it is in place before a test body runs and goes after the locals of that
  // body.
  ZqScopedXdgFolders xdg_;
};

TEST_F(SystemSourceSetupTest, CombinesGroupsIntoGroupSourcesAndSingleSources) {
  struct Case {
    const char* name;
    KnownGroups known;
    std::vector<std::string> connected;
    // With an attached array, what the known groups leave over is merged into one source with one
    // array and all the cameras. Of Q and P the array kept is Q, the last by serial and not by
    // connection, and P gets no source. Without a leftover array the cameras stay separate.
    bool attachedArray;
    // In the order of the returned list: known groups, then leftover cameras, then single arrays,
    // the last two sorted by name.
    std::vector<std::string> expected;
  };
  // A known group needs all its arrays and cameras, and what one group takes is gone for the next:
  // with P, Q and R connected, G1 takes P and Q, so G2 lacks Q and R becomes a single source. One
  // connected P does not satisfy a group that lists P twice. A group that lacks its camera leaves
  // its array to a single source.
  const std::vector<Case> cases = {
      {"group complete", {Known("G1", {"P", "Q"})}, {"Q", "P"}, false, {"G1[P,Q]{}"}},
      {"group incomplete", {Known("G1", {"P", "Q"})}, {"P"}, false, {"Single[P]{}"}},
      {"earlier group wins",
       {Known("G1", {"P", "Q"}), Known("G2", {"Q", "R"})},
       {"R", "Q", "P"},
       false,
       {"G1[P,Q]{}", "Single[R]{}"}},
      {"group with its camera", {Known("G1", {"P"}, {"Cam1"})}, {"cam:Cam1", "P"}, false, {"G1[P,cam:Cam1]{Cam1}"}},
      {"group camera missing",
       {Known("G1", {"P"}, {"Cam9"})},
       {"P", "cam:Cam1"},
       false,
       {"-[cam:Cam1]", "Single[P]{}"}},
      {"unclaimed camera", {}, {"cam:Cam1"}, false, {"-[cam:Cam1]"}},
      {"neither key", {}, {"-"}, false, {}},
      {"singles sorted", {}, {"Q2", "P1"}, false, {"Single[P1]{}", "Single[Q2]{}"}},
      {"group needs an array twice", {Known("G1", {"P", "P"})}, {"P"}, false, {"Single[P]{}"}},
      {"attached: one array and two cameras",
       {},
       {"cam:Cam2", "P", "cam:Cam1"},
       true,
       {"Single[P,cam:Cam1,cam:Cam2]{Cam1,Cam2}"}},
      {"attached: last array wins", {}, {"Q", "P", "cam:Cam1"}, true, {"Single[Q,cam:Cam1]{Cam1}"}},
      {"attached: after the groups",
       {Known("G1", {"P"})},
       {"P", "R", "cam:Cam1"},
       true,
       {"G1[P]{}", "Single[R,cam:Cam1]{Cam1}"}},
      {"attached: one left", {}, {"P"}, true, {"Single[P]{}"}},
      {"attached: cameras only", {}, {"cam:B", "cam:A"}, true, {"-[cam:A]", "-[cam:B]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Platform and override last for one row. The override is declared second and therefore ends
    // before the platform it was given.
    AttachedArrayPlatform platform(c.attachedArray);
    ZqScopedPlatformOverride override(platform);
    const SystemSourceSetup setup(c.known);
    // The empty second argument keeps the rows independent, since no source of an earlier row can
    // be reused.
    EXPECT_EQ(DescribeAll(setup.SetupSources(ConnectedAll(c.connected), {})), c.expected);
  }
}

TEST_F(SystemSourceSetupTest, KeepsExistingSourceObjectsInOrder) {
  const SystemSourceSetup setup({Known("G1", {"P", "Q"})});
  Groups groups = ConnectedAll({"P", "Q", "R", "S"});
  const Sources first = setup.SetupSources(groups, {});
  ASSERT_EQ(first.size(), 3u);

  // Compares shared pointers, so equality means the same objects in the same order and not just
  // equal content.
  EXPECT_EQ(setup.SetupSources(groups, first), first);

  // A newcomer gets a new source; the others stay the same objects.
  groups.push_back(Connected("A"));
  const Sources second = setup.SetupSources(groups, first);
  ASSERT_EQ(DescribeAll(second), (std::vector<std::string>{"G1[P,Q]{}", "Single[A]{}", "Single[R]{}", "Single[S]{}"}));
  EXPECT_EQ(second[0], first[0]);
  // A sorts before R and S, so the sources of R and S each move one place back while staying the
  // same objects.
  EXPECT_EQ(second[2], first[1]);
  EXPECT_EQ(second[3], first[2]);

  // Without the current list every source is new.
  const Sources fresh = setup.SetupSources(groups, {});
  for (size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_NE(fresh[i], second[i]);
    // The identifier does not hang on the object: a new source for the same devices gets the same
    // one.
    EXPECT_EQ(fresh[i]->GetUniqueIdentifier(), second[i]->GetUniqueIdentifier());
  }
}

TEST_F(SystemSourceSetupTest, ArrayWithoutConfigurationGetsASingleSourceWithTheDefaultOutline) {
  const SystemSourceSetup setup({});
  // The fake is built from a serial alone and brings no configuration, so the outline checked
  // below cannot come from the device.
  const Sources sources = setup.SetupSources(Groups{std::make_shared<FakeArrayStreamGroup>("P")}, {});
  ASSERT_EQ(DescribeAll(sources), std::vector<std::string>{"Single[P]{}"});
  const auto& outline = sources[0]->GetArrayGroup()->GetArrayGroupElementWithIndex(0).GetArrayOutline();
  EXPECT_EQ(outline.shape, ArrayDescription::ArrayOutline::Rectangular);
  EXPECT_EQ(outline.radius, -1.0f);
}

TEST_F(SystemSourceSetupTest, SourcesPrecalculateThroughTheConfigurationCacheOfTheSetup) {
  // One microphone for P and two for Q, so that the recorded call shows which element has which
  // count.
  const Groups groups{
      std::make_shared<FakeArrayStreamGroup>("P", MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}})),
      std::make_shared<FakeArrayStreamGroup>(
          "Q", MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}})),
      Connected("cam:Cam1")};
  auto cache = std::make_shared<RecordingConfigurationCache>();
  const SystemSourceSetup withCache({Known("G1", {"P", "Q"})}, cache);
  const Sources sources = withCache.SetupSources(groups, {});
  ASSERT_EQ(DescribeAll(sources), (std::vector<std::string>{"G1[P,Q]{}", "-[cam:Cam1]"}));
  for (const auto& source : sources) source->PrecalculateBeamformingConfig([] { return false; });
  // The camera source has no array group and pre-calculates nothing.
  EXPECT_EQ(cache->calls, std::vector<std::string>{"G1: 1 2"});

  // The same groups without a cache: pre-calculating must be harmless, and the count below stays
  // at 1 because the first setup's cache is not reached from here.
  const SystemSourceSetup withoutCache({Known("G1", {"P", "Q"})});
  for (const auto& source : withoutCache.SetupSources(groups, {})) {
    EXPECT_NO_THROW(source->PrecalculateBeamformingConfig([] { return false; }));
  }
  EXPECT_EQ(cache->calls.size(), 1u);
}

TEST_F(SystemSourceSetupTest, DescriptionWithoutOutlineFailsTheSetup) {
  const SystemSourceSetup setup({});
  // No known group claims P, so its single source has to be built from the device's own
  // description. The same kind of configuration goes through in the test above, where G1 claims
  // both arrays.
  const Groups groups{
      std::make_shared<FakeArrayStreamGroup>("P", MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}}))};
  EXPECT_THROW(setup.SetupSources(groups, {}), std::runtime_error);
}

TEST_F(SystemSourceSetupTest, SourcesReportADamagedPolygonStoreToTheEnginesMainModule) {
  const std::filesystem::path store = ZqKeyValueAtomicStore().GetFolder();
  // The text is valid JSON; the damage lies in its content, where polygons is a plain number. It
  // has to be written before the first setup of sources.
  ZqTestTempFolder::WriteFile(store / "LimitationPolygonStoredInPreferences", "{\"polygons\": 3}");
  ZqLogCapture log;
  const SystemSourceSetup setup({});
  // Without an engine there is nobody to tell.
  EXPECT_EQ(setup.SetupSources(ConnectedAll({"cam:Cam1"}), {}).size(), 1u);

  auto module = std::make_unique<RecordingMainModule>();
  module->Setup(nullptr);
  // Taken before the move, as the engine owns the module from then on. The pointer is good while
  // the engine lives.
  RecordingMainModule* main = module.get();
  ZqEngine engine(std::move(module), false);
  // The damaged store does not cost the source: one is still returned, and the damage is reported
  // beside it.
  EXPECT_EQ(setup.SetupSources(ConnectedAll({"cam:Cam1"}), {}).size(), 1u);
  const auto events = main->Events();
  // Exactly one event: the call made before the engine existed is not reported afterwards.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "System");
  EXPECT_EQ(events[0].subtype, "LimitationPolygonsDamaged");
}

}  // namespace

}  // namespace system_source_setup_test

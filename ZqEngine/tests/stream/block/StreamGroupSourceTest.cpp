/*
 * Exercises StreamGroupSource, which keeps a list of stream groups and answers questions about it:
 * which arrays it has and in what order, which stream is the main video, how far the far field
 * starts. Many answers combine two inputs, the list of groups and the ArrayGroup that places
 * arrays by serial number, so most tests set one or both and compare the results. Identifiers are
 * pairs of group index and stream index, and a group's index has to be set by the test. The last
 * test repeats the queries while another thread changes the list.
 */
#include "StreamGroupTestFakes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"

#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace stream_group_source_test {

namespace {

// Reduces groups to their short names, which the fakes take from the serial, so that an order can
// be compared as a list of strings.
std::vector<std::string> Serials(const std::vector<std::shared_ptr<ArrayInputStreamGroup>>& groups) {
  std::vector<std::string> serials;
  for (const auto& group : groups) {
    serials.push_back(group->GetShortName());
  }
  return serials;
}

// Two arrays and an external camera, in the order of a live source.
struct TwoArraysAndCamera {
  TwoArraysAndCamera() {
    // The array group names B before A, while the source receives A before B. A test can therefore
    // tell the sorted order from the order of adding.
    source.SetArrayGroup(MakeArrayGroup({{"B"}, {"A", ZqPoint3<float>(0.5f, 0.0f, 0.0f)}}));
    arrayA->AddStream("ArrayAudio");
    arrayB->AddStream("ArrayAudio");
    arrayB->AddStream("VideoStream");
    // The element type is spelled out because the three pointers have different types, from which
    // a braced list could not deduce a common one.
    for (const auto& group : std::vector<std::shared_ptr<InputStreamGroup>>{arrayA, arrayB, camera}) {
      source.AddInputStreamGroup(group);
    }
    // Numbering the groups by position fixes the identifiers that the tests expect: A's audio is
    // {0, 0}, B's audio and video are {1, 0} and {1, 1}, and the camera's video is {2, 0}.
    uint64_t index = 0;
    for (const auto& group : source.GetInputStreamGroups()) {
      group->SetGroupIndex(index++);
    }
  }

  FakeStreamGroupSource source;
  // Members are initialised in the order of declaration, so the configurations have to stay above
  // the groups that are built from them.
  std::shared_ptr<const ArrayConfiguration> configurationA =
      MakeConfigurationWithMicrophones({{-0.1f, 0, 0}, {0.1f, 0, 0}});
  std::shared_ptr<const ArrayConfiguration> configurationB =
      MakeConfigurationWithMicrophones({{-0.2f, 0, 0}, {0.2f, 0, 0}});
  std::shared_ptr<FakeArrayStreamGroup> arrayA = std::make_shared<FakeArrayStreamGroup>("A", configurationA);
  std::shared_ptr<FakeArrayStreamGroup> arrayB = std::make_shared<FakeArrayStreamGroup>("B", configurationB);
  std::shared_ptr<FakeVideoStreamGroup> camera = std::make_shared<FakeVideoStreamGroup>("Gate");
};

// --- Array group from the source's attributes ----------------------------------------------

// Demo arrays whose descriptions, outlines and layouts come from the platform's store.
class ArrayGroupFromAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store has to be written before a test body builds its descriptions, since these take
    // their outlines and layouts from it.
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  }

  // The configurations differ only in the serial number, so a serial found in a result tells which
  // array it came from.
  static std::vector<std::shared_ptr<const ArrayConfiguration>> Configurations(
      const std::vector<std::string>& serials) {
    std::vector<std::shared_ptr<const ArrayConfiguration>> configurations;
    for (const std::string& serial : serials) {
      const ArrayDescription description("VRC-Spiral64", ZqVersion("1.2.0"), serial, "", nullptr);
      configurations.push_back(std::make_shared<const ArrayConfiguration>(description, 48000.0, 256));
    }
    return configurations;
  }

  // As a member it is constructed before SetUp writes the store and destroyed only after the test
  // body has ended.
  ZqScopedXdgFolders xdg_;
};

// The sources of an array group are tried in a fixed order: a recorded group list, then a layout
// chosen by name, then a lone array. A layout that is named but cannot be used gives no group and
// does not fall back to the lone array.
TEST_F(ArrayGroupFromAttributesTest, TakesTheGroupListThenTheNamedLayoutThenTheSingleArray) {
  struct Case {
    const char* name;
    ZqKeyValueList attributes;
    std::vector<std::string> arrays;
    const char* description;  // null: no group
    std::vector<std::string> serials;
  };
  // G1 and G2 are not among the arrays passed in, so finding them in a result proves that the
  // recorded list was used.
  const ZqValue recorded(MakeArrayGroup({{"G1"}, {"G2"}})->AsList());
  auto attributes = [](std::initializer_list<ZqKeyValuePair> pairs) { return ZqKeyValueList(pairs); };
  // "2x1" needs two arrays and gives nothing for one, whereas "1x1" with A and B takes just the
  // first. An empty grouping counts as none, so one array still becomes "Single", but two arrays
  // without a grouping stay without a group.
  const std::vector<Case> cases = {
      {"group list wins over the grouping",
       attributes({{"RecordedArrayGrouping", ZqValue("2x1")}, {"ArrayGroup", recorded}}),
       {"A", "B"},
       "Test",
       {"G1", "G2"}},
      {"group list of other arrays", attributes({{"ArrayGroup", recorded}}), {"A"}, "Test", {"G1", "G2"}},
      {"named layout", attributes({{"RecordedArrayGrouping", ZqValue("2x1")}}), {"A", "B"}, "Pair", {"A", "B"}},
      {"omni layout", attributes({{"RecordedArrayGrouping", ZqValue("omni")}}), {"A"}, "Omni", {"A"}},
      {"1x1 layout", attributes({{"RecordedArrayGrouping", ZqValue("1x1")}}), {"A", "B"}, "Single", {"A"}},
      {"unknown layout", attributes({{"RecordedArrayGrouping", ZqValue("3x3")}}), {"A"}, nullptr, {}},
      {"layout for more arrays", attributes({{"RecordedArrayGrouping", ZqValue("2x1")}}), {"A"}, nullptr, {}},
      {"layout without arrays", attributes({{"RecordedArrayGrouping", ZqValue("1x1")}}), {}, nullptr, {}},
      {"one array", attributes({{"Type", ZqValue("Recording")}}), {"A"}, "Single", {"A"}},
      {"empty grouping, one array", attributes({{"RecordedArrayGrouping", ZqValue("")}}), {"A"}, "Single", {"A"}},
      {"no arrays", attributes({}), {}, nullptr, {}},
      {"two arrays without grouping", attributes({}), {"A", "B"}, nullptr, {}},
  };
  for (const Case& c : cases) {
    const auto group = StreamGroupSource::CreateArrayGroupFromSourceAttributes(c.attributes, Configurations(c.arrays));
    if (c.description == nullptr) {
      EXPECT_EQ(group, nullptr) << c.name;
      // There is no group to look into, and the checks below would dereference null.
      continue;
    }
    ASSERT_NE(group, nullptr) << c.name;
    EXPECT_EQ(group->GetDescription(), c.description) << c.name;
    std::vector<std::string> serials;
    for (const auto& element : group->GetArrayGroupElements()) {
      serials.push_back(element.GetSerialNumber());
    }
    EXPECT_EQ(serials, c.serials) << c.name;
  }
  // The single array keeps its description's outline.
  const auto single = StreamGroupSource::CreateArrayGroupFromSourceAttributes({}, Configurations({"A"}));
  // The outline comes from the description in the store, so the group made for one array carries
  // its real shape along.
  EXPECT_EQ(single->GetArrayGroupElementWithIndex(0).GetArrayOutline().shape, ArrayDescription::ArrayOutline::Circular);
}

TEST_F(ArrayGroupFromAttributesTest, PassesOnAMalformedGroupList) {
  // The list has "arrays" but lacks "Description". The exception reaches the caller; a broken
  // recording is not treated like one without a group list.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              StreamGroupSource::CreateArrayGroupFromSourceAttributes(
                  ZqKeyValueList({{"ArrayGroup", ZqValue(ZqKeyValueList({{"arrays", ZqValue(ZqValueList())}}))}}), {});
            }),
            "ZqKeyValueList::Get() Invalid key: Description");
}

}  // namespace

TEST(StreamGroupSourceTest, AnswersForTwoArraysAndACamera) {
  TwoArraysAndCamera fixture;
  auto& source = fixture.source;

  EXPECT_EQ(source.GetType(), "Fake");
  // B comes first because the array group lists it first, although A was added earlier. The
  // configurations below follow the same order.
  EXPECT_EQ(Serials(source.GetSortedArrayInputStreamGroups()), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(source.GetArrayConfigurations(),
            (std::vector<std::shared_ptr<const ArrayConfiguration>>{fixture.configurationB, fixture.configurationA}));
  EXPECT_TRUE(source.HasInputStreamGroupOfType("ExternalVideoFeed"));
  EXPECT_FALSE(source.HasInputStreamGroupOfType("OmniAudio"));
  // The first argument selects the kind of key and the second its value; an unknown serial such as
  // C gives null, not an exception.
  EXPECT_EQ(source.GetInputStreamFor("ArraySerial", "A"), fixture.arrayA);
  EXPECT_EQ(source.GetInputStreamFor("CameraName", "Gate"), fixture.camera);
  EXPECT_EQ(source.GetInputStreamFor("ArraySerial", "C"), nullptr);
  EXPECT_EQ(source.GetIdentifiersForStreamsOfType("ArrayAudio"), (std::set<StreamIdentifier>{{0, 0}, {1, 0}}));
  EXPECT_EQ(source.GetIdentifiersForStreamsOfType("VideoStream"), (std::set<StreamIdentifier>{{1, 1}, {2, 0}}));
  EXPECT_EQ(source.GetBlockInputStreamWithIdentifier({1, 1}), fixture.arrayB->GetBlockInputStreams()[1]);
  // The first sorted array with video wins over the camera.
  EXPECT_EQ(source.GetMainVideoStreamIdentifier(), (StreamIdentifier{1, 1}));
  EXPECT_EQ(source.GetMainVideoInputStreamGroup(), fixture.arrayB);
  EXPECT_TRUE(source.GetSecondaryVideoInputStreamGroup().empty());
  EXPECT_EQ(source.GetAudioEndpointProcessingSamplerate(), StreamGroupSource::ArrayRate);
  // A is shifted by 0.5 along x only, and both arrays have their microphones on the x axis, so
  // nothing here extends vertically.
  EXPECT_FALSE(source.HasVerticalSteering());
  EXPECT_TRUE(source.GetBufferFillLevels().empty());
  EXPECT_FALSE(source.IsSeekable());
}

// Without an array group no array counts as sorted, even though one is in the list. What depends
// on arrays then answers with empty lists, false or -1, while the search for video covers the
// whole list.
TEST(StreamGroupSourceTest, WithoutArrayGroupHasNoArraysButVideoFromTheWholeList) {
  FakeStreamGroupSource source;
  auto array = std::make_shared<FakeArrayStreamGroup>("A", MakeConfigurationWithMicrophones({{0, 0, 0}}));
  auto camera = std::make_shared<FakeVideoStreamGroup>("Gate");
  // Adding a group does not number it, so the camera's index is set by hand to match its place in
  // the list.
  camera->SetGroupIndex(1);
  source.AddInputStreamGroup(array);
  source.AddInputStreamGroup(camera);

  EXPECT_TRUE(source.GetSortedArrayInputStreamGroups().empty());
  EXPECT_TRUE(source.GetArrayConfigurations().empty());
  EXPECT_EQ(source.CalculateFarFieldLimit(), -1.0);
  EXPECT_FALSE(source.HasVerticalSteering());
  EXPECT_TRUE(source.GetSecondaryVideoInputStreamGroup().empty());
  EXPECT_EQ(source.GetMainVideoStreamIdentifier(), (StreamIdentifier{1, 0}));
  EXPECT_EQ(source.GetMainVideoInputStreamGroup(), camera);
}

// When every element has a serial, the elements dictate the order. As soon as one serial is empty,
// the groups are sorted by name instead and cut to the number of elements.
TEST(StreamGroupSourceTest, SortsArraysByTheArrayGroup) {
  struct Case {
    const char* name;
    std::vector<FakeElement> elements;
    std::vector<std::string> groupSerials;  // in the order added
    std::vector<std::string> expected;
  };
  // In the first case K is dropped because no element names it; X has no group, so A moves up
  // behind B. With elements "3" and "" the names sort as bytes to 100, 20, 3, of which the first
  // two remain. The byte 0xC3 must sort after "a", which a comparison of signed chars would get
  // wrong.
  const std::vector<Case> cases = {
      {"by element serials", {{"B"}, {"A"}}, {"A", "B", "K"}, {"B", "A"}},
      {"element without group moves the next up", {{"B"}, {"X"}, {"A"}}, {"A", "B"}, {"B", "A"}},
      {"no serials: byte order, cut to the elements", {{""}}, {"20", "100", "3"}, {"100"}},
      {"no serials: all fit", {{""}, {""}, {""}}, {"20", "100", "3"}, {"100", "20", "3"}},
      {"one serial missing is enough to sort", {{"3"}, {""}}, {"3", "20", "100"}, {"100", "20"}},
      {"prefix first, bytes unsigned", {{""}, {""}, {""}}, {"\xC3\xA9", "ab", "a"}, {"a", "ab", "\xC3\xA9"}},
      {"no array groups", {{"A"}}, {}, {}},
      {"no elements", {}, {"A"}, {}},
  };
  for (const auto& c : cases) {
    FakeStreamGroupSource source;
    source.SetArrayGroup(MakeArrayGroup(c.elements));
    // A group that is not an array stands first in the list, so it must neither appear in the
    // result nor use up a place.
    source.AddInputStreamGroup(std::make_shared<FakeVideoStreamGroup>("not an array"));
    for (const auto& serial : c.groupSerials) {
      source.AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>(serial));
    }
    EXPECT_EQ(Serials(source.GetSortedArrayInputStreamGroups()), c.expected) << c.name;
  }
}

TEST(StreamGroupSourceTest, LeavesOutArrayTypedGroupsWithoutArrayInterface) {
  FakeStreamGroupSource source;
  // Two elements leave room for both groups, so the untyped one is missing because of its
  // interface and not because the list was cut.
  source.SetArrayGroup(MakeArrayGroup({{""}, {""}}));
  source.AddInputStreamGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType("MicrophoneArray")));
  source.AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("A"));
  EXPECT_EQ(Serials(source.GetSortedArrayInputStreamGroups()), (std::vector<std::string>{"A"}));
}

// One array that throws does not spoil the answer for the others: its error text is logged and the
// loop goes on. The array without a configuration and the camera are left out as well.
TEST(StreamGroupSourceTest, StaticConfigurationsSkipFailingAndEmptyArrays) {
  auto good = MakeConfigurationWithMicrophones({{0, 0, 0}});
  auto failing = std::make_shared<FakeArrayStreamGroup>("F", good);
  failing->failText = "not connected";
  const std::vector<std::shared_ptr<InputStreamGroup>> groups = {std::make_shared<FakeArrayStreamGroup>("Z", good),
                                                                 failing, std::make_shared<FakeArrayStreamGroup>("E"),
                                                                 std::make_shared<FakeVideoStreamGroup>("Gate")};

  // The capture has to exist before the call whose log entries it counts.
  ZqLogCapture log;
  EXPECT_EQ(StreamGroupSource::GetArrayConfigurations(groups),
            (std::vector<std::shared_ptr<const ArrayConfiguration>>{good}));
  EXPECT_EQ(log.Count("StreamGroupSource::GetArrayConfigurations(const std::vector<std::shared_ptr<InputStreamGroup>> "
                      "&) : not connected"),
            1u);
}

TEST(StreamGroupSourceTest, FarFieldLimitFollowsTheAperture) {
  // Without arrays the distance only shrinks: 150 halving down.
  FakeStreamGroupSource empty;
  empty.SetArrayGroup(MakeArrayGroup({{"A"}}));
  // The value is 150 halved nine times, 150 / 512 = 0.29296875.
  EXPECT_EQ(empty.CalculateFarFieldLimit(), 0.29296875);

  // The two microphones sit at plus and minus the argument, so the whole array is twice as wide as
  // the number passed in.
  auto limitFor = [](float halfApertureMetres) {
    FakeStreamGroupSource source;
    source.SetArrayGroup(MakeArrayGroup({{"A"}}));
    source.AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>(
        "A", MakeConfigurationWithMicrophones({{-halfApertureMetres, 0, 0}, {halfApertureMetres, 0, 0}})));
    return source.CalculateFarFieldLimit();
  };
  ZqLogCapture log;
  // About aperture^2 / (2 * 340 m/s * half a sample period at 44.1 kHz).
  const double small = limitFor(0.25f);
  const double medium = limitFor(0.5f);
  EXPECT_GT(medium, 30.0);
  EXPECT_LT(medium, 35.0);
  EXPECT_LT(small, medium);
  EXPECT_EQ(log.Count("unlikely far field distance"), 0u);
  // Here 1.44 / 0.00771 is about 187, beyond the starting distance of 150. The value is still
  // returned, but a warning is logged, exactly once for the three calls.
  const double large = limitFor(1.2f);
  EXPECT_GT(large, 150.0);
  EXPECT_LT(large, 300.0);
  EXPECT_EQ(log.Count("ZQLPlottingController: Calculated unlikely far field distance of"), 1u);
}

// An array that is present but has no microphones is an error, unlike a missing array, for which a
// number comes back. The exception of the delay calculation passes through unchanged.
TEST(StreamGroupSourceTest, FarFieldLimitRefusesAnArrayWithoutMicrophones) {
  FakeStreamGroupSource source;
  source.SetArrayGroup(MakeArrayGroup({{"A"}}));
  source.AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("A", MakeConfigurationWithMicrophones({})));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source.CalculateFarFieldLimit(); }),
            "ZqDsp::CalculateTimeDelays returned a zero-length array.");
}

TEST(StreamGroupSourceTest, VerticalSteeringFromPlacementOrDescription) {
  const std::vector<ZqPoint3<float>> flat = {{-0.1f, 0, 0}, {0.1f, 0, 0}};
  const std::vector<ZqPoint3<float>> tall = {{0, -0.1f, 0}, {0, 0.1f, 0}};
  struct Case {
    const char* name;
    std::vector<FakeElement> elements;
    std::vector<ZqPoint3<float>> microphones;
    bool expected;
  };
  // An offset along x keeps the arrays in one horizontal line, whereas y, z or a rotation leaves
  // it. The last case reaches true without any placement, by microphones that differ in y.
  const std::vector<Case> cases = {
      {"at the origin", {{"A"}}, flat, false},
      {"offset along x only", {{"A"}, {"B", {3.0f, 0, 0}}}, flat, false},
      {"offset in y", {{"A"}, {"B", {0, 0.1f, 0}}}, flat, true},
      {"offset in z", {{"A"}, {"B", {0, 0, -0.2f}}}, flat, true},
      {"rotated", {{"A"}, {"B", {0, 0, 0}, 90.0f}}, flat, true},
      {"NaN offset counts as zero", {{"A", {0, std::numeric_limits<float>::quiet_NaN(), 0}}}, flat, false},
      {"description spans y", {{"A"}}, tall, true},
  };
  for (const auto& c : cases) {
    FakeStreamGroupSource source;
    source.SetArrayGroup(MakeArrayGroup(c.elements));
    // Only A gets a stream group. B exists just as an element, and its placement alone is enough
    // to change the answer.
    source.AddInputStreamGroup(
        std::make_shared<FakeArrayStreamGroup>("A", MakeConfigurationWithMicrophones(c.microphones)));
    EXPECT_EQ(source.HasVerticalSteering(), c.expected) << c.name;
  }
}

TEST(StreamGroupSourceTest, FindsStreamsByIdentifierOnlyWithinTheGroupCount) {
  FakeStreamGroupSource source;
  auto group = std::make_shared<FakeInputStreamGroup>(GroupOfType("MicrophoneArray"));
  group->AddStream("ArrayAudio");
  // The group sits at position 0 of the list but carries index 1, which separates the bounds check
  // from the search by identifier.
  group->SetGroupIndex(1);
  source.AddInputStreamGroup(group);
  const std::string outOfBounds =
      "std::shared_ptr<BlockInputStream> StreamGroupSource::GetBlockInputStreamWithIdentifier(const StreamIdentifier "
      "&) const Out of bounds";
  // The stream is {1, 0}, but there is only one group.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source.GetBlockInputStreamWithIdentifier({1, 0}); }), outOfBounds);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source.GetBlockInputStreamWithIdentifier({0, 0}); }), outOfBounds);
  // The second group has no matching stream; it only raises the count to 2, so that index 1 is now
  // allowed.
  source.AddInputStreamGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType("Other")));
  EXPECT_EQ(source.GetBlockInputStreamWithIdentifier({1, 0}), group->GetBlockInputStreams()[0]);
}

// The two queries can disagree. With an array group set, the identifier falls back to the camera's
// stream, but the group query considers only sorted arrays and returns null, so callers must
// handle null even when an identifier exists.
TEST(StreamGroupSourceTest, MainVideoOfAnArraySourceIgnoresTheGroupOfACamera) {
  FakeStreamGroupSource source;
  source.SetArrayGroup(MakeArrayGroup({{"A"}}));
  auto array = std::make_shared<FakeArrayStreamGroup>("A");
  array->AddStream("ArrayAudio");
  auto camera = std::make_shared<FakeVideoStreamGroup>("Gate");
  camera->SetGroupIndex(1);
  source.AddInputStreamGroup(array);
  source.AddInputStreamGroup(camera);

  EXPECT_EQ(source.GetMainVideoStreamIdentifier(), (StreamIdentifier{1, 0}));
  EXPECT_EQ(source.GetMainVideoInputStreamGroup(), nullptr);
}

// With no video at all the identifier query throws, naming the source, while the group query
// returns null.
TEST(StreamGroupSourceTest, WithoutVideoTheMainVideoIdentifierThrows) {
  FakeStreamGroupSource source;
  source.AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("A"));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source.GetMainVideoStreamIdentifier(); }),
            "StreamIdentifier StreamGroupSource::GetMainVideoStreamIdentifier() const: Source (fake-source) does not "
            "have any video streams.");
  EXPECT_EQ(source.GetMainVideoInputStreamGroup(), nullptr);
}

// The secondary cameras are taken from the end of the list, and only if the number of groups fits
// the cameras that the array group describes. One camera described but two groups added gives an
// empty result, not a partial one.
TEST(StreamGroupSourceTest, SecondaryCamerasAreTheLastGroups) {
  struct Case {
    const char* name;
    size_t cameras;       // of the array group
    size_t cameraGroups;  // added after the array
    size_t expected;
  };
  const std::vector<Case> cases = {
      {"one camera", 1, 1, 1},
      {"two cameras", 2, 2, 2},
      {"group count differs", 1, 2, 0},
      {"array group without cameras", 0, 1, 0},
  };
  for (const auto& c : cases) {
    FakeStreamGroupSource source;
    // Only the number of cameras matters here, so default descriptions are enough.
    source.SetArrayGroup(MakeArrayGroup({{"A"}}, std::vector<CameraDescription>(c.cameras)));
    source.AddInputStreamGroup(std::make_shared<FakeArrayStreamGroup>("A"));
    std::vector<std::shared_ptr<InputStreamGroup>> cameras;
    for (size_t i = 0; i < c.cameraGroups; ++i) {
      cameras.push_back(std::make_shared<FakeVideoStreamGroup>("Cam " + std::to_string(i)));
      source.AddInputStreamGroup(cameras.back());
    }
    const auto secondary = source.GetSecondaryVideoInputStreamGroup();
    // The size must hold before the loop, which uses the same index for the expected cameras.
    ASSERT_EQ(secondary.size(), c.expected) << c.name;
    for (size_t i = 0; i < secondary.size(); ++i) {
      EXPECT_EQ(secondary[i], cameras[i]) << c.name;
    }
  }
}

// The first group that carries audio decides, so putting OmniAudio before MicrophoneArray changes
// the rate. Video groups are skipped; if nothing is left, the array rate is returned along with a
// warning.
TEST(StreamGroupSourceTest, EndpointRateFollowsTheFirstAudioGroup) {
  struct Case {
    std::vector<std::string> types;
    StreamGroupSource::EndpointProcessingRate expected;
    size_t warnings;
  };
  const std::vector<Case> cases = {
      {{"OmniAudio", "MicrophoneArray"}, StreamGroupSource::OmniAudioRate, 0},
      {{"ExternalVideoFeed", "MicrophoneArray", "OmniAudio"}, StreamGroupSource::ArrayRate, 0},
      {{"ExternalVideoFeed"}, StreamGroupSource::ArrayRate, 1},
      {{}, StreamGroupSource::ArrayRate, 1},
  };
  for (const auto& c : cases) {
    FakeStreamGroupSource source;
    for (const auto& type : c.types) {
      source.AddInputStreamGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType(type)));
    }
    ZqLogCapture log;
    EXPECT_EQ(source.GetAudioEndpointProcessingSamplerate(), c.expected) << c.types.size();
    EXPECT_EQ(log.Count("GetAudioEndpointProcessingSamplerate() const: Not an audio source, return 44100"), c.warnings);
  }
}

TEST(StreamGroupSourceTest, SoundSpeedSignalsOnlyChanges) {
  FakeStreamGroupSource source;
  std::vector<double> heard;
  // The connection must be kept in a variable, because the subscription ends when that object is
  // destroyed or replaced.
  auto connection = source.ConnectToSoundSpeedChanged([&](double speed) { heard.push_back(speed); });
  EXPECT_EQ(source.GetSoundSpeed(), 343.5);
  source.SetSoundSpeed(343.5);
  // NaN is unequal to every number, itself included, so a bare comparison with the old speed would
  // take it for a change. It must neither be stored nor signalled.
  source.SetSoundSpeed(std::nan(""));
  source.SetSoundSpeed(340.0);
  source.SetSoundSpeed(340.0);
  // Of the four calls only the first 340.0 changes the speed: 343.5 was already the default, and
  // the second 340.0 repeats the value.
  EXPECT_EQ(heard, (std::vector<double>{340.0}));
  EXPECT_EQ(source.GetSoundSpeed(), 340.0);
  // Assigning an empty connection ends the subscription, so the change to 330.0 is not heard.
  connection = ZqScopedConnection();
  source.SetSoundSpeed(330.0);
  EXPECT_EQ(heard.size(), 1u);
}

TEST(StreamGroupSourceTest, PolygonSignalCarriesACopy) {
  FakeStreamGroupSource source;
  std::vector<StreamGroupSource::Polygon> heard;
  // The handler takes the polygon by value and stores it, so what it heard stays valid after the
  // signal has returned.
  auto connection = source.ConnectToLimitationPolygonChanged([&](StreamGroupSource::Polygon p) { heard.push_back(p); });
  source.SignalPolygonChanged(source.GetDefaultLimitationPolygon());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], source.GetDefaultLimitationPolygon());
}

TEST(StreamGroupSourceTest, DefaultLimitationPolygonIsAConeOf75Degrees) {
  FakeStreamGroupSource source;
  const auto polygon = source.GetDefaultLimitationPolygon();
  // 18 vertices around a full circle stand 20 degrees apart.
  ASSERT_EQ(polygon.GetNumberOfVertices(), 18u);
  const auto& first = polygon.GetVertices()[0];
  // The radius is 10 x tan(75 degrees) = 37.3205, at the distance z = 10.
  EXPECT_NEAR(first.x, 37.3205, 1e-3);
  EXPECT_EQ(first.y, 0.0f);
  EXPECT_EQ(first.z, 10.0f);
  const auto& fifth = polygon.GetVertices()[4];
  // The fifth vertex has index 4 and so lies at 4 x 20 = 80 degrees.
  const double eighty = 80.0 * M_PI / 180.0;
  EXPECT_NEAR(fifth.x, 37.3205 * std::cos(eighty), 1e-3);
  EXPECT_NEAR(fifth.y, 37.3205 * std::sin(eighty), 1e-3);
  EXPECT_EQ(fifth.z, 10.0f);
}

TEST(StreamGroupSourceTest, RemovesOnlyTheFirstEntryOfAGroup) {
  FakeStreamGroupSource source;
  auto twice = std::make_shared<FakeInputStreamGroup>(GroupOfType("MicrophoneArray"));
  auto other = std::make_shared<FakeInputStreamGroup>(GroupOfType("OmniAudio"));
  source.AddInputStreamGroup(twice);
  source.AddInputStreamGroup(other);
  source.AddInputStreamGroup(twice);
  // The list is twice, other, twice. Removing takes out the first entry only, so a group added two
  // times has to be removed two times.
  source.RemoveInputStreamGroup(twice);
  EXPECT_EQ(source.GetInputStreamGroups(), (std::vector<std::shared_ptr<InputStreamGroup>>{other, twice}));
  // This group has the same type as one in the list but is another object. Groups are matched by
  // identity, so nothing is removed and no error is raised.
  source.RemoveInputStreamGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType("OmniAudio")));
  EXPECT_EQ(source.GetInputStreamGroups().size(), 2u);
}

TEST(StreamGroupSourceTest, QueriesWhileGroupsComeAndGo) {
  TwoArraysAndCamera fixture;
  auto& source = fixture.source;
  // C is not named by the array group, so its coming and going must not show in the sorted arrays
  // or their configurations.
  auto extra = std::make_shared<FakeArrayStreamGroup>("C", MakeConfigurationWithMicrophones({{0, 0, 0}}));
  extra->AddStream("ArrayAudio");

  std::atomic<bool> done{false};
  std::thread changer([&] {
    // The order of the steps bounds the list: adding C makes 4, removing the camera 3, adding it
    // again 4, removing C 3. If the camera were removed first, a query could see only 2.
    for (int i = 0; i < 300; ++i) {
      source.AddInputStreamGroup(extra);
      source.RemoveInputStreamGroup(fixture.camera);
      source.AddInputStreamGroup(fixture.camera);
      source.RemoveInputStreamGroup(extra);
      // The speed alternates between 340 and 341, so nearly every round is a real change. Readers
      // may also still see the initial 343.5.
      source.SetSoundSpeed(340.0 + i % 2);
    }
    done = true;
  });
  int queries = 0;
  // The second condition guarantees at least one round of queries, even if the other thread has
  // finished before the loop starts.
  while (!done || queries == 0) {
    const auto sorted = source.GetSortedArrayInputStreamGroups();
    ASSERT_EQ(Serials(sorted), (std::vector<std::string>{"B", "A"}));
    ASSERT_EQ(source.GetArrayConfigurations().size(), 2u);
    ASSERT_TRUE(source.HasInputStreamGroupOfType("MicrophoneArray"));
    ASSERT_EQ(source.GetAudioEndpointProcessingSamplerate(), StreamGroupSource::ArrayRate);
    // B's video must remain the main one while the camera disappears and returns, since an array
    // with video comes before it.
    ASSERT_EQ(source.GetMainVideoInputStreamGroup(), fixture.arrayB);
    const auto count = source.GetInputStreamGroups().size();
    ASSERT_TRUE(count == 3u || count == 4u) << count;
    const double speed = source.GetSoundSpeed();
    ASSERT_TRUE(speed == 343.5 || speed == 340.0 || speed == 341.0) << speed;
    ++queries;
  }
  // After the join no more changes can happen, so the count must be back at exactly A, B and the
  // camera.
  changer.join();
  EXPECT_EQ(source.GetInputStreamGroups().size(), 3u);
}

}  // namespace stream_group_source_test

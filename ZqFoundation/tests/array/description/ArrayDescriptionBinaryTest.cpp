/*
 * Builds array descriptions in their binary form in memory, reads them back through
 * ArrayDescription and checks what comes out. A NodeMap collects component instances and part
 * types, which are joined by part name; Top turns them into a key-value list, and BinaryForm
 * serialises that list and zips it as the entry the reader looks for. Tests alter the components,
 * the types or the finished top list before the block is made, since later changes do not reach
 * it. The picture tests also depend on files below the resources directory, so they redirect the
 * folders first and create the files before constructing the description.
 */
#include "array/description/ZqSpiral64Fixture.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ArrayDescriptionConstructionParameters.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace array_description_binary_test {

namespace {

using Component = ArrayDescription::Component;

// Packs a single entry under a name of the caller's choice, which also allows an archive whose
// entry the reader will not find.
std::shared_ptr<const ZqDataBlock> Zip(const std::string& entry, const ZqDataBlock& data) {
  auto archive = ZqIoUtils::CreateZipArchive();
  archive->AddData(entry, data);
  return archive->Finalize();
}

// The entry has to be called "data"; the same content under another name is refused, as the faulty
// forms show.
std::shared_ptr<const ZqDataBlock> BinaryForm(const ZqKeyValueList& top) {
  return Zip("data", ZqBinaryWriter::WriteKeyValueList(top));
}

// The part must also be a key of the node map's component types, or reading fails. Extra
// coordinates are added beside x, y and z, which is where the tests put their rotations.
ZqValue Instance(const std::string& part, int instanceId, const std::string& name, double x, double y, double z,
                 ZqKeyValueList extraCoordinates = {}) {
  ZqKeyValueList coordinates{{"x", x}, {"y", y}, {"z", z}};
  for (const ZqKeyValuePair& pair : extraCoordinates) coordinates.Add(pair);
  return ZqValue(ZqKeyValueList{{"PartName", part},
                                {"InstanceId", ZqValue(instanceId)},
                                {"InstanceName", name},
                                {"Coordinates", ZqValue(coordinates)}});
}

ZqValue PartType(const std::string& className, int id, const std::string& sub = "") {
  ZqKeyValueList type{{"Class", className}, {"ID", ZqValue(id)}};
  // An empty sub leaves the key out altogether instead of writing an empty text.
  if (!sub.empty()) type.Add({"Sub", sub});
  return ZqValue(type);
}

// A node map with `microphones` microphones (instance ids as given, default 0..n-1), a camera
// and whatever else is added.
struct NodeMap {
  ZqValueList components;
  // The camera type is listed even when no camera instance is added, so a map without a camera
  // fails for want of an instance and not because of an unknown part.
  ZqKeyValueList types{{"INMP421", PartType("Microphone", 1)}, {"CAM", PartType("Camera", 2)}};

  explicit NodeMap(int microphones = 4, bool camera = true) {
    for (int i = 0; i < microphones; ++i) {
      // The instance id is the channel. Four microphones get ids 0 to 3 and x positions 0, 0.01,
      // 0.02 and 0.03.
      components.Add(Instance("INMP421", i, "M" + std::to_string(i), 0.01 * i, 0.0, 0.0));
    }
    if (camera) components.Add(Instance("CAM", 0, "Cam", 0.0, 0.0, 0.0));
  }
  // Builds the list from the current members on each call, so parts added after construction are
  // included, and a caller can remove or add keys in the result without touching the map.
  ZqKeyValueList Top() const {
    return ZqKeyValueList{{"node_map", ZqValue(ZqKeyValueList{{"ComponentList", ZqValue(components)},
                                                              {"ComponentTypes", ZqValue(types)}})},
                          {"arrayGeometry", ZqValue(ZqSpiral64Fixture::ArrayGeometry())}};
  }
  std::shared_ptr<const ZqDataBlock> Block() const { return BinaryForm(Top()); }
};

// Positions must match exactly, while the angle is allowed the few rounding steps of a float
// comparison. The text passed as where names the component in a failure.
void ExpectSameComponent(const Component& actual, const Component& expected, const std::string& where) {
  EXPECT_EQ(actual.name, expected.name) << where;
  EXPECT_EQ(actual.type, expected.type) << where;
  EXPECT_EQ(actual.position, expected.position) << where;
  EXPECT_FLOAT_EQ(actual.orientation.Deg(), expected.orientation.Deg()) << where;
  EXPECT_EQ(actual.partName, expected.partName) << where;
  EXPECT_EQ(actual.typeId, expected.typeId) << where;
  EXPECT_EQ(actual.instanceId, expected.instanceId) << where;
  EXPECT_EQ(actual.busAddress, expected.busAddress) << where;
  EXPECT_EQ(actual.deviceAddress, expected.deviceAddress) << where;
}

// Walks the enum's numbers, so it relies on Microphone and IoCard bounding a range without gaps; a
// type outside that range would be left out. The result is grouped by ascending type number.
std::vector<Component> AllComponents(const ArrayDescription& description) {
  std::vector<Component> all;
  for (int type = Component::Microphone; type <= Component::IoCard; ++type) {
    for (const Component& c : description.GetComponents(static_cast<Component::Type>(type))) all.push_back(c);
  }
  return all;
}

TEST(ArrayDescriptionBinaryTest, ReadsTheDemoArrayAsTheFixtureBuildsIt) {
  const auto block = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(block, ZqSpiral64Resources::kNotWritten);
  // Microphones named in the calibration are switched off. Both descriptions get the same
  // calibration, and channel 7 is the one expected to be disabled.
  auto calibration = std::make_shared<ZqAudioCalibration>(std::vector<std::string>{"Mic07"});
  const ArrayDescription read(block, ZqSpiral64Fixture::kSerial, calibration);
  const ArrayDescription expected = ZqSpiral64Fixture::MakeDescription(ZqSpiral64Fixture::kSerial, calibration);

  EXPECT_TRUE(read.Good());
  // Compares pointers: the description keeps the block it was given and makes no copy.
  EXPECT_EQ(read.GetBinaryRepresentation(), block) << "the very block passed in";
  EXPECT_EQ(read.GetConfigSubpath(), "");
  EXPECT_EQ(read.GetSampleSize(), 2);
  EXPECT_EQ(read.GetArraySerial(), expected.GetArraySerial());
  EXPECT_EQ(read.GetMicrophoneType().partName, expected.GetMicrophoneType().partName);
  EXPECT_EQ(read.GetArrayGeometry(), expected.GetArrayGeometry());
  EXPECT_EQ(read.GetAudioNetworkProtocol().networkPort, 0) << "a binary form has no network protocol";
  // An ASSERT, because the loop below indexes both lists up to this count.
  ASSERT_EQ(read.GetMicrophoneElementCount(), ZqSpiral64Fixture::kMicrophoneCount);
  for (int i = 0; i < ZqSpiral64Fixture::kMicrophoneCount; ++i) {
    const auto& a = read.GetMicrophoneElements()[i];
    const auto& e = expected.GetMicrophoneElements()[i];
    EXPECT_EQ(a.name, e.name) << i;
    EXPECT_EQ(a.position, e.position) << i;
    EXPECT_EQ(a.index, i);
    EXPECT_EQ(a.enabled, i != 7) << i;
    EXPECT_EQ(a.sampleDelay, e.sampleDelay) << i;
  }
  // The lists are compared position by position, so the order within each type has to agree too,
  // not only the set of components.
  const auto actualComponents = AllComponents(read);
  const auto expectedComponents = AllComponents(expected);
  ASSERT_EQ(actualComponents.size(), expectedComponents.size());
  for (size_t i = 0; i < actualComponents.size(); ++i) {
    ExpectSameComponent(actualComponents[i], expectedComponents[i], "component " + std::to_string(i));
  }
  const auto outline = read.GetArrayOutline();
  EXPECT_EQ(outline.shape, ArrayDescription::ArrayOutline::Circular);
  EXPECT_FLOAT_EQ(outline.radius, expected.GetArrayOutline().radius);
  EXPECT_FLOAT_EQ(outline.cameraRadius, expected.GetArrayOutline().cameraRadius);
}

TEST(ArrayDescriptionBinaryTest, TakesChannelsFromInstanceIdsInAnyOrder) {
  NodeMap map(0);
  // 37 and 64 share no factor, so the 64 steps hit each id from 0 to 63 exactly once, in a
  // scattered order that begins 27, 54, 17. The base map has no microphones of its own, which
  // avoids duplicate ids, but it keeps its camera.
  for (int i = 63; i >= 0; --i) map.components.Add(Instance("INMP421", (i * 37) % 64, "M", 0.0, 0.0, 0.0));
  const ArrayDescription description(map.Block(), "S", nullptr);
  ASSERT_EQ(description.GetMicrophoneElementCount(), 64);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(description.GetMicrophoneElements()[i].index, i);
    // Without a calibration all channels are enabled.
    EXPECT_TRUE(description.GetMicrophoneElements()[i].enabled);
  }
}

// Each row adds one part of the given class to a valid map and looks at the components it turns
// into. A plain nine-axis sensor yields three components from a single instance, which must share
// its angle and ids.
TEST(ArrayDescriptionBinaryTest, GivesEachClassItsComponentTypes) {
  struct Case {
    std::string className, sub, partName;
    ZqKeyValueList coordinates;
    std::vector<Component::Type> types;
    float orientationDegrees;
  };
  // An explicit rotationX wins over rotation: the row with 10 and 20 gives 10. With neither, the
  // three-part motion sensor falls back to 270 degrees and the other classes to 0. GPIO parts get
  // their direction from the part name whatever its case, and become Other if it names none. Class
  // names do depend on case, so "fpga" is Other while "FPGA" is recognised.
  const Case cases[] = {
      {"Motionsensor-9axis", "", "IMU", {}, {Component::Accelerometer, Component::Gyro, Component::Temperature}, 270},
      {"Motionsensor-9axis",
       "#G-and-gyro",
       "IMU",
       {{"rotationX", 90.0}},
       {Component::Accelerometer, Component::Gyro, Component::Temperature},
       90},
      {"Motionsensor-9axis", "#Magnetometer", "MAG", {{"rotation", 45.0}}, {Component::Magnetometer}, 45},
      {"Motionsensor-9axis", "#Other", "X", {{"rotationX", 10.0}, {"rotation", 20.0}}, {Component::Other}, 10},
      {"GPIO", "", "BOARD-INPUT-4", {}, {Component::GpioInput}, 0},
      {"GPIO", "", "board-Output", {}, {Component::GpioOutput}, 0},
      {"GPIO", "", "board", {}, {Component::Other}, 0},
      {"Temperaturesensor", "", "T", {}, {Component::Temperature}, 0},
      {"FPGA", "", "F", {}, {Component::Fpga}, 0},
      {"USB-controller", "", "U", {}, {Component::UsbController}, 0},
      {"IO-card", "", "IO", {}, {Component::IoCard}, 0},
      {"fpga", "", "F", {}, {Component::Other}, 0},
  };
  for (const Case& c : cases) {
    const std::string row = c.className + "/" + c.sub + "/" + c.partName;
    NodeMap map;
    // The prefix keeps the tested part apart from the base map's microphones and camera, so the
    // filter below picks up nothing else.
    map.types.Add({"ZZ" + c.partName, PartType(c.className, 9, c.sub)});
    map.components.Add(Instance("ZZ" + c.partName, 3, "N", 0.1, 0.2, 0.3, c.coordinates));
    const ArrayDescription description(map.Block(), "S", nullptr);
    std::vector<Component> found;
    for (const Component& component : AllComponents(description)) {
      if (component.partName == "ZZ" + c.partName) found.push_back(component);
    }
    // Listed by type here: the order of the three components of one instance is not visible.
    std::vector<Component::Type> types;
    for (const Component& component : found) types.push_back(component.type);
    std::vector<Component::Type> expectedTypes = c.types;
    // The found types arrive in ascending enum order, so the expected ones are sorted to match and
    // the rows may list them in any order.
    std::sort(expectedTypes.begin(), expectedTypes.end());
    EXPECT_EQ(types, expectedTypes) << row;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_FLOAT_EQ(found[i].orientation.Deg(), c.orientationDegrees) << row;
      EXPECT_EQ(found[i].typeId, 9) << row;
      EXPECT_EQ(found[i].instanceId, 3) << row;
      // The instances built here carry no bus address, which reads back as -1.
      EXPECT_EQ(found[i].busAddress, -1) << row;
    }
  }
}

// A-sensor is added last and has the higher type id, yet it must come first, so neither the order
// of insertion nor the id decides. A camera placed between the two sensors must not disturb this.
TEST(ArrayDescriptionBinaryTest, ListsComponentsByPartNameWhateverTheInstanceOrder) {
  NodeMap map(2, false);
  map.types.Add({"B-sensor", PartType("Temperature", 5)});
  map.types.Add({"A-sensor", PartType("Temperature", 6)});
  map.components.Add(Instance("B-sensor", 0, "b", 0, 0, 0));
  map.components.Add(Instance("CAM", 0, "Cam", 0, 0, 0));
  map.components.Add(Instance("A-sensor", 0, "a", 0, 0, 0));
  const ArrayDescription description(map.Block(), "S", nullptr);
  const auto temperatures = description.GetComponents(Component::Temperature);
  ASSERT_EQ(temperatures.size(), 2u);
  EXPECT_EQ(temperatures[0].name, "a");
  EXPECT_EQ(temperatures[1].name, "b");
}

// The map has no camera. With the serial "S" the same map is refused for that reason, so here it
// is the serial that brings in the two cameras.
TEST(ArrayDescriptionBinaryTest, AddsTheHandheldCamerasAndUsesTheFirstForTheOutline) {
  const NodeMap map(4, false);
  const ArrayDescription description(map.Block(), "FNU-7-0001", nullptr);
  const auto cameras = description.GetComponents(Component::Camera);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].name, "AR1335C");
  EXPECT_EQ(cameras[0].position, ZqPoint3<float>(0.119f, -0.094f, -0.006f));
  EXPECT_FLOAT_EQ(cameras[1].orientation.Deg(), 180.0f);
  // The outline uses the first camera, and an exact comparison works because the same float values
  // appear on both sides.
  EXPECT_EQ(description.GetArrayOutline().cameraPosition, ZqPoint3<float>(0.119f, -0.094f, -0.006f));
}

TEST(ArrayDescriptionBinaryTest, RefusesFaultyForms) {
  struct Case {
    std::string name;
    std::function<std::shared_ptr<const ZqDataBlock>()> block;
    std::string error;
  };
  // Takes one key out of an otherwise valid form, so the failure can be put down to that key
  // alone.
  const auto without = [](const std::string& key) {
    ZqKeyValueList top = NodeMap().Top();
    top.Remove(key);
    return BinaryForm(top);
  };
  // The expected texts pair the exception's type with its message, so both are pinned. The one for
  // the map without microphones is worded by the standard library's std::map::at, and another
  // standard library may word it differently.
  const Case cases[] = {
      {"no zip", [] { return std::make_shared<ZqContainerDataBlock<std::string>>(std::string("not a zip")); },
       "runtime_error: No zip archive"},
      {"no data entry", [] { return Zip("other", ZqBinaryWriter::WriteKeyValueList(NodeMap().Top())); },
       "runtime_error: cannot find file in zip"},
      {"no node map", [&] { return without("node_map"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: node_map"},
      {"unknown part",
       [] {
         // GHOST is given no component type, so looking up its part name fails.
         NodeMap map;
         map.components.Add(Instance("GHOST", 0, "g", 0, 0, 0));
         return map.Block();
       },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: GHOST"},
      {"no microphone", [] { return NodeMap(0).Block(); }, "out_of_range: map::at:  key not found"},
      {"channel beyond count",
       [] {
         // Three microphones with ids 0 to 2 plus one with id 4 make a count of four. Valid
         // channels are then 0 to 3, and 4 lies just past the end.
         NodeMap map(3);
         map.components.Add(Instance("INMP421", 4, "M", 0, 0, 0));
         return map.Block();
       },
       "out_of_range: ArrayDescription::SetElementPosition index out of range."},
      {"no camera", [] { return NodeMap(4, false).Block(); }, "runtime_error: No camera found in config"},
      {"truncated data",
       [] {
         // The list is cut by five bytes before zipping, so the archive itself is intact and the
         // failure comes from reading the list inside it.
         const ZqHeapDataBlock data = ZqBinaryWriter::WriteKeyValueList(NodeMap().Top());
         ZqHeapDataBlock shorter(static_cast<unsigned long>(data.Size() - 5), std::nullopt);
         std::memcpy(shorter.Data(), data.Data(), shorter.Size());
         return Zip("data", shorter);
       },
       ""},
  };
  for (const Case& c : cases) {
    // The block is made outside the guarded call, so an exception while building it cannot pass
    // for a refusal by the reader.
    const auto block = c.block();
    const std::string thrown = ZqThrownText([&] { ArrayDescription description(block, "S", nullptr); });
    // An empty expectation means that any exception will do, but one must be thrown.
    if (c.error.empty()) {
      EXPECT_NE(thrown, "(nothing thrown)") << c.name;
    } else {
      EXPECT_EQ(thrown, c.error) << c.name;
    }
  }
}

TEST(ArrayDescriptionBinaryTest, TakesPicturesOnlyWhenTheAvatarFolderExists) {
  // Redirects the folders before the first description is made, so an avatar folder already on the
  // machine does not decide the result.
  ZqScopedXdgFolders xdg;
  ZqKeyValueList top = NodeMap().Top();
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  // The svg picture is stored as text and the png as a data block. The entry of type gif must not
  // keep the svg beside it from being read.
  top.Add(
      {"gfx",
       ZqValue(ZqKeyValueList{
           {"icon", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{{"type", "svg"}, {"data", svg}}),
                                        ZqValue(ZqKeyValueList{{"type", "gif"}, {"data", "x"}})})},
           {"back",
            ZqValue(ZqValueList{ZqValue(ZqKeyValueList{
                {"type", "png"},
                {"data", ZqValue(std::shared_ptr<const ZqDataBlock>(
                             std::make_shared<ZqContainerDataBlock<std::string>>(std::string("png bytes"))))}})})}})});
  const auto block = BinaryForm(top);
  // The form does contain this icon, but without the avatar folder it is not taken.
  EXPECT_EQ(ArrayDescription(block, "S", nullptr).GetArrayAvatar(ZqAvatar::Svg, ZqAvatar::Icon, {-1, -1}), nullptr);

  std::filesystem::create_directories(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) /
                                      "ArrayAvatars_gfx");
  // Constructed anew from the same block; the only difference from the attempt above is that the
  // folder now exists.
  const ArrayDescription description(block, "S", nullptr);
  const auto icon = description.GetArrayAvatar(ZqAvatar::Svg, ZqAvatar::Icon, {-1, -1});
  ASSERT_NE(icon, nullptr);
  const auto back = description.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Back, {256, 256});
  ASSERT_NE(back, nullptr);
  // The data is no real png, so the size cannot have been read from it.
  EXPECT_EQ(back->GetImageSize(), ZqSize2<int>(256, 256));
  // No front picture was supplied, and asking for it gives null, not an error.
  EXPECT_EQ(description.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Front, {256, 256}), nullptr);
}

TEST(ArrayDescriptionBinaryTest, ConstructionParametersDescribeAndBuild) {
  const auto block = NodeMap().Block();
  // The array type is the name without its "-simulated" ending, so "VRU64-simulated" gives
  // "VRU64", while a name without that ending is taken whole.
  const auto byBlock = ArrayDescription::ConstructionParameters::Create("VRU64-simulated", block);
  EXPECT_EQ(byBlock->GetKind(), "dataBlock");
  EXPECT_EQ(byBlock->GetArrayType(), "VRU64");
  EXPECT_EQ(byBlock->ToString(), "Array: VRU64, Description: VRU64-simulated");
  EXPECT_EQ(ArrayDescription::ConstructionParameters::Create("plain", block)->GetArrayType(), "plain");
  const auto description = ArrayDescription::Create(*byBlock, "S-1", nullptr);
  EXPECT_EQ(description->GetBinaryRepresentation(), block);
  EXPECT_EQ(description->GetArraySerial(), "S-1");

  // This overload takes the type, firmware and article directly and holds no block; its kind
  // differs so that Create can tell the two apart.
  const auto byType = ArrayDescription::ConstructionParameters::Create("S2", ZqVersion(3, 4, 1, ""), "QRA-640-F4");
  EXPECT_EQ(byType->GetKind(), "arrayTypeAndFw");
  EXPECT_EQ(byType->GetArrayType(), "S2");
  EXPECT_EQ(byType->ToString(), "Array: S2, Firmware: 3.4.1, Article: QRA-640-F4");

  // A kind that Create does not know is refused with a runtime_error whose message is empty. The
  // overrides can be private because they are called through the base class.
  class Other : public ArrayDescription::ConstructionParameters {
    std::string GetKind() const override { return "other"; }
    std::string GetArrayType() const override { return ""; }
    std::string ToString() const override { return ""; }
  };
  EXPECT_EQ(ZqThrownText([] { ArrayDescription::Create(Other(), "S", nullptr); }), "runtime_error: ");
}

}  // namespace

namespace {

// USB arrays take their pictures from the avatar folder, by model code, in place of "gfx".
TEST(ArrayDescriptionBinaryTest, UsbModelsTakeTheirPicturesFromTheAvatarFolder) {
  ZqScopedXdgFolders xdg;
  const std::filesystem::path avatars =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  std::filesystem::create_directories(avatars);
  // The name carries the model code, the side and the size, and has to match the query below. The
  // content is not a valid picture, and finding it does not depend on that.
  ZqTestTempFolder::WriteFile(avatars / "usb-VRU64-back-128x128.png", "png");
  ZqKeyValueList top = NodeMap().Top();
  top.Add({"gfx", ZqValue(ZqKeyValueList{
                      {"icon", ZqValue(ZqValueList{ZqValue(ZqKeyValueList{{"type", "svg"}, {"data", "<svg/>"}})})}})});
  // The serial's model code VRU64 selects the avatar folder, so the back picture comes from the
  // file and the icon embedded in the form is ignored.
  const ArrayDescription usb(BinaryForm(top), "VRU64-0007", nullptr);
  EXPECT_NE(usb.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Back, {128, 128}), nullptr);
  EXPECT_EQ(usb.GetArrayAvatar(ZqAvatar::Svg, ZqAvatar::Icon, {-1, -1}), nullptr);
  // The same form under another model code behaves the opposite way: the file for VRU64 is not
  // used and the embedded icon is.
  const ArrayDescription other(BinaryForm(top), "VRU32-0007", nullptr);
  EXPECT_EQ(other.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Back, {128, 128}), nullptr);
  EXPECT_NE(other.GetArrayAvatar(ZqAvatar::Svg, ZqAvatar::Icon, {-1, -1}), nullptr);
}

// The seeds of the fuzz target are descriptions the reader accepts.
TEST(ArrayDescriptionBinaryTest, ReadsTheFuzzSeeds) {
  // Read from the source tree. A missing folder makes the iterator throw, which fails the test.
  const std::filesystem::path corpus = std::filesystem::path(ZQ_SOURCE_DIR) / "fuzz/corpus/array_description_binary";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const auto block = std::make_shared<ZqContainerDataBlock<std::string>>(ZqTestTempFolder::ReadFile(entry.path()));
    // A seed that the reader refuses throws here, which fails the test before the count is
    // checked.
    const ArrayDescription description(block, "VRC-Spiral64-0042", nullptr);
    EXPECT_TRUE(description.Good()) << entry.path();
    ++seeds;
  }
  // Guards against an empty folder, where the loop would check nothing and the test would still
  // pass.
  EXPECT_GE(seeds, 2);
}

}  // namespace

}  // namespace array_description_binary_test

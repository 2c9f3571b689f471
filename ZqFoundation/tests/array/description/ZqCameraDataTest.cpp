/*
 * Checks what ZqCameraData exports for a chosen camera of an array description: its position as
 * text and the list of lenses. Most tests assemble the description in memory through
 * BinaryDescription, where lenses follow from camera part names. The last one writes a small set
 * of JSON files for an array type and lets ArrayDescription load them. Descriptions lacking the
 * requested camera must be refused with a distinct error.
 */
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqCameraData.h>
#include <zqf/camera/description/ZqLens.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zq_camera_data_test {

namespace {

using Component = ArrayDescription::Component;

// Name and part name get the same text; the part name is what the lens names are taken from.
Component Camera(const std::string& part, ZqPoint3<float> position) {
  Component camera;
  camera.name = part;
  camera.type = Component::Camera;
  camera.partName = part;
  camera.position = position;
  return camera;
}

// A description as read from a binary form: its lenses are its cameras' part names.
ArrayDescription BinaryDescription(const std::vector<Component>& components) {
  ArrayDescription description;
  description.SetBinaryRepresentation(ZqHeapDataBlock::CreateFromString("binary form"));
  for (const Component& component : components) description.AddComponent(component);
  return description;
}

// Gives the keys in the iteration order of the list, so comparing the result checks order as well
// as presence.
std::vector<std::string> KeysOf(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  return keys;
}

TEST(ZqCameraDataTest, ListsThePositionOfTheChosenCameraAndTheLenses) {
  // A component that is no camera stands first, to show that the camera index counts camera
  // components only: index 0 is VRC-Cam-B, the second component.
  Component sensor;
  sensor.type = Component::Accelerometer;
  sensor.position = {1, 1, 1};
  const ArrayDescription description = BinaryDescription(
      {sensor, Camera("VRC-Cam-B", {0.1f, 0.0f, 0.05f}), Camera("VRC-Cam-A", {-0.126f, 0.333f, 2.0f})});
  struct Case {
    std::size_t index;
    const char* position;
  };
  // Coordinates are written with at most two decimals and without trailing zeros: -0.126 becomes
  // -0.13, 0.333 becomes 0.33 and 2.0 becomes 2.
  for (const Case c : {Case{0, "0.1,0,0.05"}, Case{1, "-0.13,0.33,2"}}) {
    const ZqCameraData data(description, c.index);
    const ZqKeyValueList list = data.AsList();
    EXPECT_EQ(KeysOf(list), (std::vector<std::string>{"Camera position (x,y,z)", "lenstypes"})) << c.index;
    EXPECT_EQ(list.Get("Camera position (x,y,z)").GetString(), c.position) << c.index;
    ASSERT_EQ(data.GetLenses().size(), 2u);
    // Both lenses are listed whichever camera is chosen, and VRC-Cam-A comes first although
    // VRC-Cam-B was added before it.
    EXPECT_EQ(data.GetLenses()[0]->GetName(), "VRC-Cam-A");
    EXPECT_EQ(list.Get("lenstypes").GetValueList().Size(), 2u);
  }
}

TEST(ZqCameraDataTest, LensesKnownByNameExportTheirDescriptionsAsTheyStand) {
  // No description file of these lenses has been read: each exports an empty list.
  const ZqKeyValueList list = ZqCameraData(BinaryDescription({Camera("VRC-Cam-A", {})}), 0).AsList();
  const ZqValueList& lenses = list.Get("lenstypes").GetValueList();
  // The lens still takes up one entry, so an empty export must not be mistaken for a missing lens.
  ASSERT_EQ(lenses.Size(), 1u);
  EXPECT_TRUE(lenses.Begin()->GetKeyValueList().IsEmpty());
}

TEST(ZqCameraDataTest, RefusesDescriptionsWithoutThatCamera) {
  Component sensor;
  sensor.type = Component::Gyro;
  const ArrayDescription withoutCameras = BinaryDescription({sensor});
  // Without any camera the error is the same for every index tried, 0 included, so the missing
  // cameras are reported rather than the index.
  for (std::size_t index : {0u, 1u, 7u}) {
    EXPECT_EQ(ZqThrownText([&] { ZqCameraData(withoutCameras, index); }), "runtime_error: No cameras specified")
        << index;
  }
  // With one camera the only valid index is 0; index 1 gives the other error, which names both the
  // index and the count.
  const ArrayDescription oneCamera = BinaryDescription({Camera("VRC-Cam-A", {})});
  EXPECT_EQ(ZqThrownText([&] { ZqCameraData(oneCamera, 1); }),
            "out_of_range: ZqCameraData: camera index 1 beyond the 1 camera components");
}

TEST(ZqCameraDataTest, TypeWithoutSupportedLensesListsNone) {
  // Stands before the first question to the platform for a directory and lives to the end of the
  // test, so writing the files and loading the description happen under the same folder settings.
  ZqScopedXdgFolders xdg;
  const std::filesystem::path type =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing) / "drivers/net/Array/S2";
  const auto write = [](const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, content);
  };
  write(type / "coordinates/sensorCoordinates.json", R"({"arrayGeometry": {"outline": {"circle": {"radius": 0.2}}},
      "sensorLists": [{"sensorType": "microphone", "sensorList": [
        {"sensorName": "M0", "coordinates": {"x": 0, "y": 0, "z": 0}, "sensorPositionIndex": 0}]}]})");
  // The sensor name M0 must match the one in the coordinates file above, as it is what links the
  // two.
  write(type / "protocols/microphoneIndexInPacketMapping.json", R"([{"indexInPacket": 0, "sensorName": "M0"}])");
  write(type / "protocols/fw3-0/protocols.json", R"({"protocols": [{"type": "audio", "version": "3-0"}]})");
  // The path climbs out of S2 and Array, so the file lands in drivers/net/Protocols/audio, beside
  // the Array folder and not inside the type's own.
  write(type / "../../Protocols/audio/audio-protocol-3-0.json",
        R"({"networkPort": 3000, "channelsPerPacket": 1, "samplesPerPacket": 64, "sampleFormat": "int16",
            "headerFormat": "v2", "sampleDelay": {"incrementIndex": 1.0, "incrementOverSamplerate": 0.0}})");
  write(type / "cameraSupport.json", R"({"cameras": []})");
  const ArrayDescription description("S2", ZqVersion("3.0.0"), "X-1", "", nullptr);
  // Stops here if the files above did not load, since the empty lens list below would then prove
  // nothing.
  ASSERT_TRUE(description.Good());
  const ZqKeyValueList list = ZqCameraData(description, 0).AsList();
  // The key is present with an empty list, so code that reads the export need not handle a missing
  // "lenstypes".
  EXPECT_EQ(list.Get("lenstypes").GetValueList().Size(), 0u);
}

}  // namespace

}  // namespace zq_camera_data_test

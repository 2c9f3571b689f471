#include "array/description/ZqSpiral64Fixture.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ArrayDescriptionConstructionParameters.h>
#include <zqf/camera/description/ZqLens.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace array_description_folder_test {

namespace fs = std::filesystem;

namespace {

using Component = ArrayDescription::Component;

// A plain description folder of type "S2" in a fresh array-processing folder: four microphones
// "M0" to "M3" on channels 0 to 3 and one accelerometer "G". The audio protocol of folder fwM-m
// has the network port 1000 M + m, so that a test sees which folder was read.
class DescriptionFolder {
 public:
  static constexpr const char* kSubpath = "drivers/net/Array/S2/";

  DescriptionFolder() : mRoot(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)) {
    Write("coordinates/sensorCoordinates.json", R"({
      "arrayGeometry": {"outline": {"circle": {"radius": 0.2}}},
      "sensorLists": [
        {"sensorType": "microphone", "sensorList": [
          {"sensorName": "M0", "coordinates": {"x": 0.0, "y": 0, "z": 0}, "sensorPositionIndex": 0},
          {"sensorName": "M1", "coordinates": {"x": 0.1, "y": 0, "z": 0}, "sensorPositionIndex": 1},
          {"sensorName": "M2", "coordinates": {"x": 0.2, "y": 0, "z": 0}, "sensorPositionIndex": 2},
          {"sensorName": "M3", "coordinates": {"x": 0.3, "y": 0, "z": 0}, "sensorPositionIndex": 3}]},
        {"sensorType": "gsensor", "sensorList": [
          {"sensorName": "G", "coordinates": {"x": 0.5, "y": 0.5, "z": 0}, "sensorPositionIndex": 7}]}
      ]})");
    Write("protocols/microphoneIndexInPacketMapping.json", Mapping({"M0", "M1", "M2", "M3"}));
  }

  // Folder fw<major>-<minor> with its own audio protocol.
  void AddFirmware(int major, int minor, const std::string& sampleFormat = "int16",
                   const std::string& headerFormat = "v2") {
    const std::string version = std::to_string(major) + "-" + std::to_string(minor);
    Write("protocols/fw" + version + "/protocols.json",
          R"({"protocols": [{"type": "audio", "version": "wrong"}, {"type": "control", "version": "x"},
                            {"type": "audio", "version": ")" +
              version + R"("}]})");
    WriteRoot("drivers/net/Protocols/audio/audio-protocol-" + version + ".json",
              R"({"networkPort": )" + std::to_string(1000 * major + minor) +
                  R"(, "channelsPerPacket": 4, "samplesPerPacket": 64, "sampleFormat": ")" + sampleFormat +
                  R"(", "headerFormat": ")" + headerFormat +
                  R"(", "sampleDelay": {"incrementIndex": 2.0, "incrementOverSamplerate": 0.5}})");
  }

  // A list assigning channel i to the i-th name.
  static std::string Mapping(const std::vector<std::string>& names) {
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i) {
      text += (i ? ", " : "") + std::string(R"({"indexInPacket": )") + std::to_string(i) + R"(, "sensorName": ")" +
              names[i] + "\"}";
    }
    return text + "]";
  }

  void Write(const std::string& relative, const std::string& content) { WriteRoot(kSubpath + relative, content); }
  void WriteRoot(const std::string& relative, const std::string& content) {
    fs::create_directories((mRoot / relative).parent_path());
    ZqTestTempFolder::WriteFile(mRoot / relative, content);
  }
  void Remove(const std::string& relative) { fs::remove(mRoot / kSubpath / relative); }

 private:
  fs::path mRoot;
};

std::vector<std::string> ElementNames(const ArrayDescription& description) {
  std::vector<std::string> names;
  for (const auto& element : description.GetMicrophoneElements()) names.push_back(element.name.GetText());
  return names;
}

TEST(ArrayDescriptionFolderTest, FallsBackToLowerMinorVersionsOfTheSameMajor) {
  struct Case {
    std::string firmware;
    std::vector<std::pair<int, int>> folders;
    std::optional<int> port;  // none: unsupported
  };
  const Case cases[] = {
      {"3.4.0", {{3, 2}, {3, 0}}, 3002}, {"3.1.9", {{3, 1}, {3, 0}}, 3001}, {"3.0.0", {{3, 0}}, 3000},
      {"3.0.0", {{2, 9}}, std::nullopt}, {"4.2.0", {{3, 9}}, std::nullopt}, {"3.4.0", {{3, 5}}, std::nullopt},
  };
  for (const Case& c : cases) {
    ZqScopedXdgFolders xdg;
    DescriptionFolder folder;
    for (const auto& [major, minor] : c.folders) folder.AddFirmware(major, minor);
    const ZqVersion firmware(c.firmware);
    ZqLogCapture log;
    if (c.port) {
      const ArrayDescription description("S2", firmware, "X-1", "", nullptr);
      EXPECT_TRUE(description.Good()) << c.firmware;
      EXPECT_EQ(description.GetAudioNetworkProtocol().networkPort, *c.port) << c.firmware;
      EXPECT_EQ(log.Count("Unsupported array"), 0u) << c.firmware;
      EXPECT_EQ(log.Count("ParseError"), 0u) << c.firmware;
    } else {
      // Without a folder nothing gives the outline, and "X-1" has no built-in one.
      EXPECT_EQ(ZqThrownText([&] { ArrayDescription("S2", firmware, "X-1", "", nullptr); }),
                "runtime_error: Missing outline information. Array: X-1")
          << c.firmware;
      const std::string line = "Unsupported array: S2, fw:" + std::to_string(firmware.GetMajor()) + "." +
                               std::to_string(firmware.GetMinor());
      EXPECT_EQ(log.Count(line), 1u) << c.firmware;
    }
  }
}

TEST(ArrayDescriptionFolderTest, ReadsProtocolElementsAndComponents) {
  ZqScopedXdgFolders xdg;
  DescriptionFolder folder;
  folder.AddFirmware(3, 0);
  const ArrayDescription description("S2", ZqVersion("3.0.1"), "X-1", "QRA-640-L1", nullptr);
  EXPECT_TRUE(description.Good());
  EXPECT_EQ(description.GetConfigSubpath(), "drivers/net/Array/S2/");
  EXPECT_EQ(description.GetSampleSize(), 2);
  const auto& protocol = description.GetAudioNetworkProtocol();
  EXPECT_EQ(protocol.channelsPerPacket, 4);
  EXPECT_EQ(protocol.samplesPerPacket, 64);
  EXPECT_EQ(protocol.headerFormat, ArrayDescription::AudioNetworkProtocol::HeaderFormat::V2);
  EXPECT_EQ(ElementNames(description), (std::vector<std::string>{"M0", "M1", "M2", "M3"}));
  EXPECT_EQ(description.GetMicrophoneElements()[2].position, ZqPoint3<float>(0.2f, 0, 0));
  EXPECT_EQ(description.GetMicrophoneElements()[2].sampleDelay,
            (ArrayDescription::MicrophoneElement::SampleDelay{2.0, 0.5}));
  EXPECT_EQ(description.GetComponents(Component::Microphone).size(), 4u);
  const auto accelerometers = description.GetComponents(Component::Accelerometer);
  ASSERT_EQ(accelerometers.size(), 1u);
  EXPECT_EQ(accelerometers[0].instanceId, 7);
  EXPECT_EQ(accelerometers[0].typeId, -1);
  const auto cameras = description.GetComponents(Component::Camera);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].name, "AptinaDSL209");
  EXPECT_FLOAT_EQ(description.GetArrayOutline().radius, 0.2f);
  EXPECT_EQ(description.GetMicrophoneType().partName, "INMP421");
}

// Pictures are found by the adjusted type name; the folder by the type as given.
TEST(ArrayDescriptionFolderTest, TakesPicturesByTheAdjustedTypeName) {
  ZqScopedXdgFolders xdg;
  DescriptionFolder folder;
  folder.AddFirmware(3, 0);
  const fs::path avatars =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  fs::create_directories(avatars);
  ZqTestTempFolder::WriteFile(avatars / "S2-F4-front-64x64.png", "png");
  ZqTestTempFolder::WriteFile(avatars / "S2-back-64x64.png", "png");
  const ArrayDescription adjusted("S2", ZqVersion("3.0.0"), "X-1", "QRA-640-X-F4", nullptr);
  EXPECT_EQ(adjusted.GetConfigSubpath(), "drivers/net/Array/S2/");
  EXPECT_NE(adjusted.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Front, {64, 64}), nullptr);
  EXPECT_EQ(adjusted.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Back, {64, 64}), nullptr);
}

TEST(ArrayDescriptionFolderTest, ThePlaceholderTypeHasNeitherCameraNorOutline) {
  ZqScopedXdgFolders xdg;
  ZqLogCapture log;
  const ArrayDescription description("NN", ZqVersion("1.0.0"), "X-1", "", nullptr);
  EXPECT_FALSE(description.Good());
  EXPECT_TRUE(description.GetComponents(Component::Camera).empty());
  EXPECT_EQ(ZqThrownText([&] { description.GetArrayOutline(); }), "runtime_error: No Array Outline parsed");
  EXPECT_EQ(log.Count("Unsupported array"), 0u);
}

TEST(ArrayDescriptionFolderTest, ExceptionFoldersChooseTheMapping) {
  struct Exception {
    std::string folder;
    std::string affectedRange;
  };
  struct Case {
    std::string name;
    std::vector<Exception> exceptions;
    std::string firstElement;  // "M0" for the type's own mapping
  };
  const Case cases[] = {
      {"none", {}, "M0"},
      {"regex over the whole serial", {{"a", R"([{"type": "regex", "serialNumber": "X-[0-9]+"}])"}}, "Ma"},
      {"regex over part of the serial", {{"a", R"([{"type": "regex", "serialNumber": "X-"}])"}}, "M0"},
      {"fixed serial", {{"a", R"([{"type": "fixed", "serialNumber": "X-17"}])"}}, "Ma"},
      {"other fixed serial", {{"a", R"([{"type": "fixed", "serialNumber": "X-1"}])"}}, "M0"},
      {"fixed firmware", {{"a", R"([{"type": "fixed", "firmware": "3.2"}])"}}, "Ma"},
      {"other fixed firmware", {{"a", R"([{"type": "fixed", "firmware": "3.1.7"}])"}}, "M0"},
      {"firmware regex", {{"a", R"([{"type": "regex", "firmware": "3\\.2\\.[0-9]+"}])"}}, "Ma"},
      {"unknown kind", {{"a", R"([{"type": "glob", "serialNumber": "X-17"}])"}}, "M0"},
      {"neither key", {{"a", R"([{"type": "fixed", "article": "X-17"}])"}}, "M0"},
      {"second entry applies",
       {{"a", R"([{"type": "fixed", "serialNumber": "Y"}, {"type": "fixed", "serialNumber": "X-17"}])"}},
       "Ma"},
      {"the later folder wins",
       {{"b", R"([{"type": "fixed", "serialNumber": "X-17"}])"}, {"a", R"([{"type": "fixed", "firmware": "3.2"}])"}},
       "Mb"},
  };
  for (const Case& c : cases) {
    ZqScopedXdgFolders xdg;
    DescriptionFolder folder;
    folder.AddFirmware(3, 2);
    for (const Exception& exception : c.exceptions) {
      const std::string base = "exceptions/" + exception.folder + "/";
      folder.Write(base + "info.json", R"({"affectedRange": )" + exception.affectedRange + "}");
      // The exception's own microphone takes channel 0.
      folder.Write("coordinates/sensorCoordinates.json", R"({"arrayGeometry": {"outline": {"circle": {"radius": 0.2}}},
        "sensorLists": [{"sensorType": "microphone", "sensorList": [
          {"sensorName": "M0", "coordinates": {"x": 0, "y": 0, "z": 0}, "sensorPositionIndex": 0},
          {"sensorName": "Ma", "coordinates": {"x": 0, "y": 0, "z": 0}, "sensorPositionIndex": 1},
          {"sensorName": "Mb", "coordinates": {"x": 0, "y": 0, "z": 0}, "sensorPositionIndex": 2}]}]})");
      folder.Write(base + "protocols/microphoneIndexInPacketMapping.json",
                   DescriptionFolder::Mapping({"M" + exception.folder}));
    }
    const ArrayDescription description("S2", ZqVersion("3.2.7"), "X-17", "", nullptr);
    EXPECT_EQ(description.GetMicrophoneElements()[0].name.GetText(), c.firstElement) << c.name;
  }
}

// Faults inside a JSON file end that file only: the rest of the folder is still read.
TEST(ArrayDescriptionFolderTest, AnErrorInsideAFileEndsOnlyThatFile) {
  struct Case {
    std::string name;
    std::function<void(DescriptionFolder&)> damage;
    bool good;
    std::vector<std::string> elements;
    std::string logged;
  };
  const std::string geometry = R"({"arrayGeometry": {"outline": {"circle": {"radius": 0.2}}}, "sensorLists": [
      {"sensorType": "microphone", "sensorList": [
        {"sensorName": "M0", "coordinates": {"x": 0, "y": 0, "z": 0}, "sensorPositionIndex": 0},
        {"sensorName": "M1", "coordinates": {"x": 0, "y": 0, "z": 0}, "sensorPositionIndex": 1}]}])";
  const Case cases[] = {
      {"unknown microphone in the mapping",
       [](DescriptionFolder& f) {
         f.Write("protocols/microphoneIndexInPacketMapping.json", DescriptionFolder::Mapping({"M0", "M9", "M2", "M3"}));
       },
       true,
       {"M0", "Unknown", "M2", "M3"},
       ""},
      {"channel beyond the count",
       [](DescriptionFolder& f) {
         f.Write("protocols/microphoneIndexInPacketMapping.json",
                 R"([{"indexInPacket": 1, "sensorName": "M1"}, {"indexInPacket": 4, "sensorName": "M2"},
                     {"indexInPacket": 3, "sensorName": "M3"}])");
       },
       true,
       {"Unknown", "M1", "Unknown", "Unknown"},
       "ArrayGeometryParser::ParseError error parsing array configuration: Caught exception in OnZqValueComplete() "
       "of handler: ArrayDescription::SetElementPosition index out of range."},
      {"syntax error after the sensor lists",
       [&](DescriptionFolder& f) { f.Write("coordinates/sensorCoordinates.json", geometry + ", }"); },
       true,
       {"M0", "M1", "Unknown", "Unknown"},
       "ArrayGeometryParser::ParseError error parsing array configuration: "},
      {"broken mapping",
       [](DescriptionFolder& f) {
         f.Write("protocols/microphoneIndexInPacketMapping.json", R"([{"indexInPacket": 0,)");
       },
       true,
       {"Unknown", "Unknown", "Unknown", "Unknown"},
       "ArrayGeometryParser::ParseError"},
      {"sample format other than int16",
       [](DescriptionFolder& f) { f.AddFirmware(3, 0, "float32"); },
       false,
       {"M0", "M1", "M2", "M3"},
       "ArrayProtocolsParser::ParseError error parsing array configuration: Caught exception in OnZqValueComplete() "
       "of handler: Unknown sampleFormat"},
      {"unknown header format",
       [](DescriptionFolder& f) { f.AddFirmware(3, 0, "int16", "v9"); },
       false,
       {"M0", "M1", "M2", "M3"},
       "Unknown headerFormat"},
      {"protocol list without a list",
       [](DescriptionFolder& f) {
         f.Write("protocols/fw3-0/protocols.json", R"({"protocols": {"type": "audio", "version": "3-0"}})");
       },
       false,
       {},
       "ArrayProtocolsParser::ParseError error parsing array configuration: Caught exception"},
  };
  for (const Case& c : cases) {
    ZqScopedXdgFolders xdg;
    DescriptionFolder folder;
    folder.AddFirmware(3, 0);
    c.damage(folder);
    ZqLogCapture log;
    std::optional<ArrayDescription> description;
    const std::string thrown = ZqThrownText([&] { description.emplace("S2", ZqVersion("3.0.0"), "X-1", "", nullptr); });
    if (c.name == "protocol list without a list") {
      // No audio protocol named: the protocol file then is missing, which ends the construction.
      EXPECT_NE(thrown, "(nothing thrown)");
      EXPECT_EQ(log.Count(c.logged), 1u) << c.name;
      continue;
    }
    ASSERT_TRUE(description) << c.name << ": " << thrown;
    EXPECT_EQ(description->Good(), c.good) << c.name;
    EXPECT_EQ(ElementNames(*description), c.elements) << c.name;
    if (!c.logged.empty()) {
      EXPECT_EQ(log.Count(c.logged), 1u) << c.name;
    }
  }
}

TEST(ArrayDescriptionFolderTest, AProtocolWithAnotherSampleFormatIsNotGood) {
  ZqScopedXdgFolders xdg;
  DescriptionFolder folder;
  folder.AddFirmware(3, 0, "float32");
  const ArrayDescription description("S2", ZqVersion("3.0.0"), "X-1", "", nullptr);
  EXPECT_FALSE(description.Good());
  EXPECT_EQ(description.GetSampleSize(), 0);
  // What was read before the sample format stays.
  EXPECT_EQ(description.GetAudioNetworkProtocol().networkPort, 3000);
  EXPECT_EQ(description.GetAudioNetworkProtocol().channelsPerPacket, 4);
  EXPECT_EQ(description.GetAudioNetworkProtocol().samplesPerPacket, 64);
}

TEST(ArrayDescriptionFolderTest, FaultsOutsideTheHandlersEndTheConstruction) {
  struct Case {
    std::string name;
    std::function<void(DescriptionFolder&)> damage;
    std::string error;  // a part of the error's text
  };
  const Case cases[] = {
      {"no coordinates", [](DescriptionFolder& f) { f.Remove("coordinates/sensorCoordinates.json"); },
       "Failed to open file: No such file or directory"},
      {"no mapping", [](DescriptionFolder& f) { f.Remove("protocols/microphoneIndexInPacketMapping.json"); },
       "Failed to open file: No such file or directory"},
      {"no audio protocol",
       [](DescriptionFolder& f) {
         f.Write("protocols/fw3-0/protocols.json", R"({"protocols": [{"type": "audio", "version": "9"}]})");
       },
       "Failed to open file: No such file or directory"},
      {"exception without info", [](DescriptionFolder& f) { f.Write("exceptions/a/readme.txt", ""); },
       "Failed to open file: No such file or directory"},
      {"exception info without affectedRange", [](DescriptionFolder& f) { f.Write("exceptions/a/info.json", "{}"); },
       "invalid_argument: ZqKeyValueList::Get() Invalid key: affectedRange"},
      {"malformed exception info", [](DescriptionFolder& f) { f.Write("exceptions/a/info.json", "{"); },
       "Failed to parse as ZqValue."},
      {"invalid regular expression",
       [](DescriptionFolder& f) {
         f.Write("exceptions/a/info.json", R"({"affectedRange": [{"type": "regex", "serialNumber": "(["}]})");
       },
       "runtime_error: "},
      {"no outline in the geometry",
       [](DescriptionFolder& f) {
         f.Write("coordinates/sensorCoordinates.json", R"({"arrayGeometry": {}, "sensorLists": []})");
       },
       "runtime_error: Missing outline information. Array: X-1"},
  };
  for (const Case& c : cases) {
    ZqScopedXdgFolders xdg;
    DescriptionFolder folder;
    folder.AddFirmware(3, 0);
    c.damage(folder);
    const std::string thrown = ZqThrownText([] { ArrayDescription("S2", ZqVersion("3.0.0"), "X-1", "", nullptr); });
    EXPECT_NE(thrown.find(c.error), std::string::npos) << c.name << ": " << thrown;
  }
}

TEST(ArrayDescriptionFolderTest, ChoosesTheBuiltInCameraByType) {
  struct Case {
    std::string type, article, serial;
    std::string model;  // empty: the type is unknown
    ZqPoint3<float> position;
  };
  const ZqPoint3<float> origin(0, 0, 0);
  const ZqPoint3<float> p1(0, 0.13f, 0);
  const Case cases[] = {
      {"P1", "QRY-L2", "QRY00055", "AptinaDSL235", p1},
      {"P1", "QRY-L1", "QRY00050", "AptinaDSL209", p1},
      {"P1", "", "QRY00050", "AptinaDSL235", p1},
      {"P1", "", "QRY00055", "AxisM1054", p1},
      {"P1", "", "QRY00010", "AxisM1054", p1},
      {"P1", "", "QRY00063", "AptinaDSL235", p1},
      {"P1", "", "QRY00043", "AptinaDSL235", p1},
      {"P1", "", "QRY0005", "AptinaDSL235", p1},
      {"P1x", "", "QRY00042", "AxisM1054", p1},
      {"T1", "L2", "", "AptinaDSL209", {0.16265f, 0.0977f, 0}},
      {"S2", "", "", "AptinaDSL235", origin},
      {"S3", "A-L1", "", "AptinaDSL209", origin},
      {"C2", "", "", "Axis212PTZ", origin},
      {"B1", "", "", "Axis212PTZ", origin},
      {"VRC-Spiral64", "", "", "VRC-Cam-A", origin},
      {"X9", "ART", "SER", "", origin},
      {"P", "", "", "", origin},
  };
  for (const Case& c : cases) {
    const std::string row = c.type + "/" + c.article + "/" + c.serial;
    if (c.model.empty()) {
      EXPECT_EQ(ZqThrownText([&] { ArrayDescription::CreateNetworkArrayCameraComponent(c.type, c.article, c.serial); }),
                "runtime_error: Unknown network array type, unable to determine camera type and position! arrayType=" +
                    c.type + " arraySerial=" + c.serial + " arrayArticle=" + c.article)
          << row;
      continue;
    }
    const Component camera = ArrayDescription::CreateNetworkArrayCameraComponent(c.type, c.article, c.serial);
    EXPECT_EQ(camera.name, c.model) << row;
    EXPECT_EQ(camera.partName, c.model) << row;
    EXPECT_EQ(camera.type, Component::Camera) << row;
    EXPECT_EQ(camera.position, c.position) << row;
    EXPECT_EQ(camera.instanceId, 0) << row;
    EXPECT_EQ(camera.typeId, -1) << row;
  }
}

TEST(ArrayDescriptionFolderTest, AdjustsTheTypeNameByArticle) {
  struct Case {
    std::string type, article, adjusted;
  };
  const Case cases[] = {
      {"S2", "QRA-640-X-F4", "S2-F4"},
      {"S2", "QRA-640-F2", "S2-AC"},
      {"P1", "ABC-12-AC-X1", "P1-AC"},
      {"P1", "QRY-710-F2", "P1-F2"},
      {"P1", "xQRY-710-F2", "P1"},
      {"B1", "", "C1"},
      {"B0", "NONE", "C1"},
      {"B2", "", "B2"},
      {"B1", "QRA-1-F2", "B1-AC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArrayDescription::GetAdjustedArrayType(c.type, c.article), c.adjusted) << c.type << "/" << c.article;
  }
}

// The demo array loads from its enciphered and from its plain folder, and equals the same array
// read from its binary form in all that both forms describe.
TEST(ArrayDescriptionFolderTest, TheDemoArrayLoadsFromItsFolderAsFromItsBinaryForm) {
  const auto block = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(block, ZqSpiral64Resources::kNotWritten);
  const ArrayDescription binary(block, ZqSpiral64Fixture::kSerial, nullptr);
  const ArrayDescription expected = ZqSpiral64Fixture::MakeDescription();
  for (const bool enciphered : {true, false}) {
    const std::string form = enciphered ? "enciphered" : "plain";
    ZqScopedXdgFolders xdg;
    ASSERT_TRUE(ZqSpiral64Resources::WriteStore(enciphered)) << form;
    if (enciphered) {
      const fs::path store = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
      EXPECT_FALSE(fs::exists(store / "drivers")) << "only hashed names";
    }
    ZqLogCapture log;
    const auto parameters =
        ArrayDescription::ConstructionParameters::Create(ZqSpiral64Fixture::kArrayType, ZqVersion("1.3.5"), "");
    const auto folder = ArrayDescription::Create(*parameters, ZqSpiral64Fixture::kSerial, nullptr);
    EXPECT_EQ(log.Count("ParseError"), 0u) << form;
    EXPECT_TRUE(folder->Good()) << form;
    EXPECT_EQ(folder->GetConfigSubpath(), "drivers/net/Array/VRC-Spiral64/");
    EXPECT_EQ(folder->GetSampleSize(), binary.GetSampleSize()) << form;
    EXPECT_EQ(folder->GetArrayGeometry(), binary.GetArrayGeometry()) << form;
    const auto& protocol = folder->GetAudioNetworkProtocol();
    EXPECT_EQ(protocol.networkPort, expected.GetAudioNetworkProtocol().networkPort) << form;
    EXPECT_EQ(protocol.samplesPerPacket, expected.GetAudioNetworkProtocol().samplesPerPacket) << form;
    EXPECT_EQ(protocol.channelsPerPacket, expected.GetAudioNetworkProtocol().channelsPerPacket) << form;
    EXPECT_EQ(protocol.headerFormat, expected.GetAudioNetworkProtocol().headerFormat) << form;
    ASSERT_EQ(folder->GetMicrophoneElementCount(), binary.GetMicrophoneElementCount()) << form;
    for (int i = 0; i < binary.GetMicrophoneElementCount(); ++i) {
      const auto& a = folder->GetMicrophoneElements()[i];
      const auto& b = binary.GetMicrophoneElements()[i];
      EXPECT_EQ(a.name, b.name) << form << " " << i;
      EXPECT_EQ(a.position, b.position) << form << " " << i;
      EXPECT_EQ(a.index, b.index) << form << " " << i;
      EXPECT_EQ(a.enabled, b.enabled) << form << " " << i;
      EXPECT_EQ(a.sampleDelay, b.sampleDelay) << form << " " << i;
    }
    for (const Component::Type type :
         {Component::Microphone, Component::Accelerometer, Component::Gyro, Component::Temperature}) {
      const auto a = folder->GetComponents(type);
      const auto b = binary.GetComponents(type);
      ASSERT_EQ(a.size(), b.size()) << form << " type " << type;
      for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name) << form;
        EXPECT_EQ(a[i].position, b[i].position) << form;
      }
    }
    ASSERT_EQ(folder->GetComponents(Component::Camera).size(), 1u);
    EXPECT_EQ(folder->GetComponents(Component::Camera)[0].position,
              binary.GetComponents(Component::Camera)[0].position);
    const auto outline = folder->GetArrayOutline();
    const auto binaryOutline = binary.GetArrayOutline();
    EXPECT_EQ(outline.shape, binaryOutline.shape);
    EXPECT_EQ(outline.radius, binaryOutline.radius);
    EXPECT_EQ(outline.cameraPosition, binaryOutline.cameraPosition);
    EXPECT_EQ(outline.cameraRadius, binaryOutline.cameraRadius);

    std::vector<std::string> lenses;
    for (const auto& lens : folder->GetAvailableLenses()) lenses.push_back(lens->GetName());
    EXPECT_EQ(lenses, (std::vector<std::string>{"VRC-Lens-A", "VRC-Lens-B"})) << form;

    // The first batch uses the exception mapping, which swaps channels 0 and 1.
    const ArrayDescription batch9("VRC-Spiral64", ZqVersion("1.0.0"), "VRC-Spiral64-9001", "", nullptr);
    EXPECT_EQ(batch9.GetMicrophoneElements()[0].name.GetText(), "Mic01") << form;
    EXPECT_EQ(batch9.GetMicrophoneElements()[1].name.GetText(), "Mic00") << form;
    EXPECT_EQ(batch9.GetMicrophoneElements()[2].name.GetText(), "Mic02") << form;
  }
}

TEST(ArrayDescriptionFolderTest, AStoreEncipheredWithAnotherKeyDoesNotLoad) {
  ZqScopedXdgFolders xdg;
  const fs::path store = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  bool written = false;
  {
    const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", "00112233445566778899aabbccddeeff");
    written = ZqSpiral64Resources::RunScript("--enciphered " + zqtest::Quoted(store.string()));
  }
  ZQ_REQUIRE_PROVIDED(written, ZqSpiral64Resources::kNotWritten);
  ZqLogCapture log;
  EXPECT_NE(ZqThrownText([] { ArrayDescription("VRC-Spiral64", ZqVersion("1.0.0"), "VRC-1", "", nullptr); }),
            "(nothing thrown)");
}

}  // namespace

}  // namespace array_description_folder_test

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/camera/description/ZqLens.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace array_description_test {

namespace {

using Component = ArrayDescription::Component;
using Outline = ArrayDescription::ArrayOutline;
using Protocol = ArrayDescription::AudioNetworkProtocol;
using SampleDelay = ArrayDescription::MicrophoneElement::SampleDelay;

struct Element {
  float y;
  bool enabled;
};

// Elements "E0", "E1", ... at (0, y, 0); the disabled ones through a calibration.
ArrayDescription WithElements(const std::vector<Element>& elements) {
  ArrayDescription description;
  std::vector<std::string> disabled;
  description.SetElementCount(static_cast<int32_t>(elements.size()));
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const std::string name = "E" + std::to_string(i);
    description.InitiateElement(static_cast<int64_t>(i), ArrayDescription::MicrophoneName(name), 0.0f, elements[i].y,
                                0.0f, SampleDelay{});
    if (!elements[i].enabled) {
      disabled.push_back(name);
    }
  }
  description.SetAudioCalibration(std::make_shared<ZqAudioCalibration>(disabled));
  description.ApplyAudioCalibration();
  return description;
}

Component Camera(const std::string& partName, ZqPoint3<float> position = {}) {
  Component camera;
  camera.name = partName;
  camera.type = Component::Camera;
  camera.partName = partName;
  camera.position = position;
  return camera;
}

ArrayDescription WithSerial(const std::string& serial) {
  ArrayDescription description;
  description.SetArraySerial(serial);
  return description;
}

TEST(ArrayDescriptionTest, DefaultDescriptionIsEmpty) {
  const ArrayDescription description;
  EXPECT_FALSE(description.Good());
  EXPECT_EQ(description.GetMicrophoneElementCount(), 0);
  EXPECT_EQ(description.GetSampleSize(), 0);
  EXPECT_EQ(description.GetArraySerial(), "");
  EXPECT_TRUE(description.GetMicrophoneElements().empty());
  EXPECT_EQ(description.GetConfigSubpath(), "");
  EXPECT_TRUE(description.GetArrayGeometry().IsEmpty());
  EXPECT_EQ(description.GetAudioCalibration(), nullptr);
  EXPECT_EQ(description.GetBinaryRepresentation(), nullptr);
  EXPECT_EQ(description.GetAudioNetworkProtocol().sampleDelay, (SampleDelay{1.0, 0.0}));
  EXPECT_EQ(description.GetAudioNetworkProtocol().networkPort, 0);
  EXPECT_EQ(description.GetAudioNetworkProtocol().channelsPerPacket, 0);
  EXPECT_EQ(description.GetMicrophoneType().partName, "");
  EXPECT_EQ(description.GetMicrophoneType().sensitivity, 0.0);
  EXPECT_EQ(description.GetMicrophoneType().frequencyRange, FrequencyRange<double>(-1.0, -1.0));
  EXPECT_EQ(ZqThrownText([&] { description.GetArrayOutline(); }), "runtime_error: No Array Outline parsed");
}

TEST(ArrayDescriptionTest, GivesSamplePeriodOfArraySampleRates) {
  struct Case {
    double rateHz;
    long long periodNs;
  };
  const std::vector<Case> cases = {
      {48000.0, 20833}, {44100.0, 22676}, {33075.0, 30234}, {22050.0, 45351}, {16537.5, 60469},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Protocol::GetSamplePeriodForArraySampleRate(c.rateHz).GetNanoSeconds(), c.periodNs) << c.rateHz;
  }
}

TEST(ArrayDescriptionTest, RefusesOtherSampleRates) {
  EXPECT_EQ(ZqThrownText([] { Protocol::GetSamplePeriodForArraySampleRate(44100.5); }),
            "runtime_error: static ZqTimeInterval ArrayDescription::AudioNetworkProtocol::"
            "GetSamplePeriodForArraySampleRate(double) invalid samplerate 44100.500000");
  EXPECT_EQ(ZqThrownText([] { Protocol::GetSamplePeriodForArraySampleRate(0.0); }).substr(0, 15), "runtime_error: ");
}

TEST(ArrayDescriptionTest, SetElementCountMakesFreshElements) {
  ArrayDescription description;
  description.SetElementCount(2);
  description.InitiateElement(0, ArrayDescription::MicrophoneName("A"), 1, 2, 3, SampleDelay{});
  description.SetElementCount(3);
  ASSERT_EQ(description.GetMicrophoneElements().size(), 3u);
  EXPECT_EQ(description.GetMicrophoneElementCount(), 3);
  for (const auto& element : description.GetMicrophoneElements()) {
    EXPECT_EQ(element.name.GetText(), "Unknown");
    EXPECT_EQ(element.index, -1);
    EXPECT_FALSE(element.enabled);
    EXPECT_EQ(element.position.x, 0.0f);
    EXPECT_EQ(element.sampleDelay, (SampleDelay{1.0, 0.0}));
  }
}

TEST(ArrayDescriptionTest, RefusesNegativeElementCount) {
  ArrayDescription description;
  description.SetElementCount(2);
  EXPECT_EQ(ZqThrownText([&] { description.SetElementCount(-1); }),
            "invalid_argument: ArrayDescription::SetElementCount count below 0.");
  EXPECT_EQ(description.GetMicrophoneElementCount(), 2);
  EXPECT_EQ(description.GetMicrophoneElements().size(), 2u);
}

TEST(ArrayDescriptionTest, InitiatesElementsWithinTheCountOnly) {
  const std::string outOfRange = "out_of_range: ArrayDescription::SetElementPosition index out of range.";
  struct Case {
    int64_t index;
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {-1, outOfRange}, {0, "(nothing thrown)"}, {3, "(nothing thrown)"}, {4, outOfRange}, {1000, outOfRange},
  };
  for (const Case& c : cases) {
    ArrayDescription description;
    description.SetElementCount(4);
    EXPECT_EQ(ZqThrownText([&] {
                description.InitiateElement(c.index, ArrayDescription::MicrophoneName("M"), 0.5f, -0.25f, 0.125f,
                                            SampleDelay{2.0, 0.5});
              }),
              c.thrown)
        << c.index;
    if (c.thrown == "(nothing thrown)") {
      const auto& element = description.GetMicrophoneElements()[static_cast<std::size_t>(c.index)];
      EXPECT_EQ(element.name, ArrayDescription::MicrophoneName("M"));
      EXPECT_EQ(element.index, c.index);
      EXPECT_TRUE(element.enabled);
      EXPECT_EQ(element.position.y, -0.25f);
      EXPECT_EQ(element.sampleDelay, (SampleDelay{2.0, 0.5}));
    }
  }
}

TEST(ArrayDescriptionTest, FillsMicrophoneTypeOfKnownParts) {
  struct Case {
    const char* partName;
    MicrophoneModel model;
    double signalToNoise;
    double noiseFloor;
    double startHz;
    double endHz;
  };
  const std::vector<Case> cases = {
      {"INMP521", MicrophoneModel::INMP521, 65, -91, 100, 16000},
      {"ICS-43432", MicrophoneModel::ICS43432, 65, -91, 50, 20000},
      {"ICS-43434", MicrophoneModel::ICS43434, 64, -90, 60, 20000},
      {"INMP421", MicrophoneModel::INMP421, 61, -87, 100, 15000},
      {"DigiSiMic", MicrophoneModel::DigiSiMic, 60, -86, 20, 20000},
  };
  ZqLogCapture log;
  for (const Case& c : cases) {
    ArrayDescription description;
    description.SetupMicrophoneType(c.partName, "QRY00107");
    const MicrophoneType& type = description.GetMicrophoneType();
    EXPECT_EQ(type.partName, c.partName);
    EXPECT_EQ(type.model, c.model) << c.partName;
    EXPECT_EQ(type.ruvodezuOverloadPoint, 120) << c.partName;
    EXPECT_EQ(type.maximumRuvodezuInput, 160) << c.partName;
    EXPECT_EQ(type.signalToNoiseRatio, c.signalToNoise) << c.partName;
    EXPECT_EQ(type.noiseFloor, c.noiseFloor) << c.partName;
    EXPECT_EQ(type.sensitivity, -26) << c.partName;
    EXPECT_EQ(type.frequencyRange, FrequencyRange<double>(c.startHz, c.endHz)) << c.partName;
  }
  EXPECT_EQ(log.Count("Microphone data missing"), 0u);
}

TEST(ArrayDescriptionTest, ServesInmp521FiguresForUnknownPartsWithAWarning) {
  ZqLogCapture log;
  ArrayDescription description;
  description.SetupMicrophoneType("XYZ-1", "");
  const MicrophoneType& type = description.GetMicrophoneType();
  EXPECT_EQ(type.partName, "Unknown");
  EXPECT_EQ(type.model, MicrophoneModel::Unknown);
  EXPECT_EQ(type.signalToNoiseRatio, 65);
  EXPECT_EQ(type.noiseFloor, -91);
  EXPECT_EQ(type.frequencyRange, FrequencyRange<double>(100, 16000));
  EXPECT_EQ(log.Count("Microphone data missing for part: XYZ-1, Serving INMP521 parameters"), 1u);
}

TEST(ArrayDescriptionTest, DerivesMicrophonePartFromSerialWhenNoneIsNamed) {
  struct Case {
    const char* serial;
    const char* partName;
  };
  const std::vector<Case> cases = {
      {"QRA650-0001", "INMP421"}, {"QRA670X", "INMP421"},           {"QRA640", "INMP421"},   {"", "INMP421"},
      {"QR", "INMP421"},          {"QRY00105", "INMP421"},          {"QRY00106", "INMP421"}, {"QRY00107", "INMP521"},
      {"QRY00108", "INMP421"},    {"QRY00109", "INMP521"},          {"QRY-500", "INMP421"},  {"QRY+200", "INMP521"},
      {"QRY150abc", "INMP521"},   {"QRL810-7", "INMP521"},          {"QRL811", "INMP421"},   {"QRA-700", "DigiSiMic"},
      {"QRA6", "DigiSiMic"},      {"VRC-Spiral64-0042", "INMP421"},
  };
  for (const Case& c : cases) {
    ArrayDescription description;
    description.SetupMicrophoneType("", c.serial);
    EXPECT_EQ(description.GetMicrophoneType().partName, c.partName) << c.serial;
  }
}

TEST(ArrayDescriptionTest, RefusesQrySerialWithoutNumber) {
  for (const char* serial : {"QRY", "QRYabc", "QRY-x"}) {
    ArrayDescription description;
    EXPECT_EQ(ZqThrownText([&] { description.SetupMicrophoneType("", serial); }).substr(0, 17), "invalid_argument:")
        << serial;
  }
}

TEST(ArrayDescriptionTest, CalibrationDisablesEachNamedElementOnly) {
  ArrayDescription description;
  description.SetElementCount(4);
  for (int64_t i = 0; i < 4; ++i) {
    description.InitiateElement(i, ArrayDescription::MicrophoneName("Mic" + std::to_string(i)), 0, 0, 0, SampleDelay{});
  }
  description.ApplyAudioCalibration();  // without a calibration: nothing
  for (const auto& element : description.GetMicrophoneElements()) {
    EXPECT_TRUE(element.enabled);
  }

  description.SetAudioCalibration(
      std::make_shared<ZqAudioCalibration>(std::vector<std::string>{"Mic2", "Nope", "Mic2", "mic0", "Mic3"}));
  description.ApplyAudioCalibration();
  std::vector<bool> enabled;
  for (const auto& element : description.GetMicrophoneElements()) {
    enabled.push_back(element.enabled);
  }
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, false}));
}

TEST(ArrayDescriptionTest, AnswersVerticalSteeringFromEnabledElementsSpan) {
  struct Case {
    const char* what;
    std::vector<Element> elements;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no elements", {}, false},
      {"one element", {{0.5f, true}}, false},
      {"all at one height", {{0.2f, true}, {0.2f, true}, {0.2f, true}}, false},
      {"span 0.0101 m", {{0.0f, true}, {0.0101f, true}}, true},
      {"span 0.01 m", {{0.0f, true}, {0.01f, true}}, false},
      {"span below", {{0.0f, true}, {-0.02f, true}}, true},
      {"disabled first element seeds the lowest", {{-0.5f, false}, {0.0f, true}, {0.005f, true}}, true},
      {"disabled first element seeds the highest", {{0.5f, false}, {0.0f, true}}, true},
      {"disabled later elements do not count", {{0.0f, true}, {0.5f, false}, {-0.5f, false}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithElements(c.elements).HasVerticalSteering(), c.expected) << c.what;
  }
}

TEST(ArrayDescriptionTest, KnowsHandheldUnitBySerial) {
  struct Case {
    const char* serial;
    bool eraser;
    unsigned int expectedCameras;
  };
  const std::vector<Case> cases = {
      {"FNU-7-0012", false, 2}, {"Plumet-3", false, 2}, {"FNU-7", true, 1}, {"Plume", true, 1}, {"", true, 1},
      {"QRY00107", true, 1},    {"X-FNU-7-1", true, 1},
  };
  for (const Case& c : cases) {
    ArrayDescription description = WithSerial(c.serial);
    description.AddComponent(Camera("Lens"));
    EXPECT_EQ(description.SupportsRuvodezuEraser(), c.eraser) << c.serial;
    EXPECT_EQ(description.GetNumberOfExpectedCameras(), c.expectedCameras) << c.serial;
  }
  EXPECT_EQ(WithSerial("QRY00107").GetNumberOfExpectedCameras(), 0u);
}

TEST(ArrayDescriptionTest, ListsComponentsOfOneTypeInOrder) {
  ArrayDescription description;
  Component accelerometer;
  accelerometer.type = Component::Accelerometer;
  accelerometer.name = "acc";
  description.AddComponent(Camera("B"));
  description.AddComponent(accelerometer);
  description.AddComponent(Camera("A"));
  const std::vector<Component> cameras = description.GetComponents(Component::Camera);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].name, "B");
  EXPECT_EQ(cameras[1].name, "A");
  EXPECT_EQ(description.GetComponents(Component::Accelerometer).size(), 1u);
  EXPECT_TRUE(description.GetComponents(Component::Gyro).empty());
}

TEST(ArrayDescriptionTest, ChoosesClosestAvatarOfFormatAndOrientation) {
  ArrayDescription description;
  const auto avatar = [&](ZqAvatar::ImageFormat format, ZqAvatar::Orientation orientation, int w, int h) {
    auto made =
        std::make_shared<ZqAvatar>(format, orientation, std::shared_ptr<const ZqDataBlock>(), ZqSize2<int>(w, h));
    description.AddAvatar(made);
    return made;
  };
  const auto small = avatar(ZqAvatar::Png, ZqAvatar::Front, 64, 64);
  const auto large = avatar(ZqAvatar::Png, ZqAvatar::Front, 256, 256);
  const auto back = avatar(ZqAvatar::Png, ZqAvatar::Back, 128, 128);
  const auto drawing = avatar(ZqAvatar::Svg, ZqAvatar::Front, -1, -1);
  const auto laterDrawing = avatar(ZqAvatar::Svg, ZqAvatar::Front, -1, -1);

  struct Case {
    ZqAvatar::ImageFormat format;
    ZqAvatar::Orientation orientation;
    ZqSize2<int> size;
    std::shared_ptr<ZqAvatar> expected;
  };
  const std::vector<Case> cases = {
      {ZqAvatar::Png, ZqAvatar::Front, {100, 100}, small},  {ZqAvatar::Png, ZqAvatar::Front, {200, 180}, large},
      {ZqAvatar::Png, ZqAvatar::Front, {160, 160}, small},  // equally close: the first
      {ZqAvatar::Png, ZqAvatar::Back, {1, 1}, back},        {ZqAvatar::Svg, ZqAvatar::Front, {512, 512}, drawing},
      {ZqAvatar::Svg, ZqAvatar::Back, {512, 512}, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(description.GetArrayAvatar(c.format, c.orientation, c.size), c.expected)
        << c.size.width << "x" << c.size.height;
  }
  EXPECT_EQ(ArrayDescription().GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Front, {64, 64}), nullptr);
}

TEST(ArrayDescriptionTest, ListsLensesOfBinaryDescriptionOncePerPartNameInOrder) {
  ArrayDescription description;
  description.SetBinaryRepresentation(ZqHeapDataBlock::CreateFromString("node"));
  description.AddComponent(Camera("VRC-Lens-B"));
  description.AddComponent(Camera("VRC-Lens-A"));
  description.AddComponent(Camera("VRC-Lens-B"));
  std::vector<std::string> names;
  for (const auto& lens : description.GetAvailableLenses()) {
    names.push_back(lens->GetName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"VRC-Lens-A", "VRC-Lens-B"}));
  EXPECT_EQ(description.GetAvailableLenses().front()->GetDescriptionPath(), "drivers/Camera/internal/VRC-Lens-A.json");
}

TEST(ArrayDescriptionTest, RefusesLensesWithoutBinaryFormOrFolder) {
  ArrayDescription description;
  description.AddComponent(Camera("VRC-Lens-A"));
  EXPECT_EQ(ZqThrownText([&] { description.GetAvailableLenses(); }).substr(0, 14), "runtime_error:");
}

TEST(ArrayDescriptionTest, RefusesOutlineWithoutCamera) {
  ArrayDescription description = WithSerial("QRD-910-1");
  EXPECT_EQ(ZqThrownText([&] { description.SetupArrayOutline(ZqKeyValueList()); }),
            "runtime_error: No camera found in config");
  description.AddComponent(Camera("first", {0.0f, 0.5f, 0.0f}));
  description.AddComponent(Camera("second", {0.0f, 0.1f, 0.0f}));
  description.SetupArrayOutline(ZqKeyValueList());
  EXPECT_EQ(description.GetArrayOutline().cameraPosition.y, 0.5f);
}

TEST(FrequencyRangeTest, RefusesEndBelowStart) {
  EXPECT_EQ(ZqThrownText([] { FrequencyRange<double>(100.0, 99.0); }),
            "invalid_argument: FrequencyRange<double>::FrequencyRange(const FrequencyType<FPT>, const "
            "FrequencyType<FPT>) [FPT = double]: end < start.");
  EXPECT_EQ(FrequencyRange<double>(20.0, 20.0).GetEnd(), 20.0);
}

}  // namespace

}  // namespace array_description_test

// Reading a description from its binary form: a zip archive whose entry "data" holds the node
// map of the array as a binary key-value list.
#include <zqf/array/description/ArrayDescription.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqContainerDataBlock.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Component = ArrayDescription::Component;

// Serial prefixes of the USB array models whose pictures lie in the avatar folder as
// "usb-<code>-...".
constexpr std::array<std::string_view, 2> kUsbModelCodes = {"VRU64", "VRU16"};

bool SerialStartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ContainsIgnoringCase(std::string text, std::string_view word) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(word) != std::string::npos;
}

std::vector<Component::Type> ComponentTypesOfClass(const std::string& className, const std::string& sub,
                                                   const std::string& partName) {
  static const std::map<std::string, Component::Type, std::less<>> kSingle = {
      {"Microphone", Component::Microphone},
      {"Camera", Component::Camera},
      {"Temperature", Component::Temperature},
      {"Temperaturesensor", Component::Temperature},
      {"FPGA", Component::Fpga},
      {"USB-controller", Component::UsbController},
      {"Flash", Component::Flash},
      {"Eeprom", Component::Eeprom},
      {"Oscillator", Component::Oscillator},
      {"Powermonitor", Component::PowerMonitor},
      {"GPS", Component::Gps},
      {"SoundPressureSensor", Component::SoundPressureSensor},
      {"IO-card", Component::IoCard},
  };
  if (className == "Motionsensor-9axis") {
    if (sub.empty() || sub == "#G-and-gyro") {
      return {Component::Accelerometer, Component::Gyro, Component::Temperature};
    }
    return {sub == "#Magnetometer" ? Component::Magnetometer : Component::Other};
  }
  if (className == "GPIO") {
    if (ContainsIgnoringCase(partName, "input")) return {Component::GpioInput};
    if (ContainsIgnoringCase(partName, "output")) return {Component::GpioOutput};
    return {Component::Other};
  }
  const auto found = kSingle.find(className);
  return {found != kSingle.end() ? found->second : Component::Other};
}

ZqPoint3<float> PositionOf(const ZqKeyValueList& coordinates) {
  return {static_cast<float>(coordinates.Get("x").GetDouble()), static_cast<float>(coordinates.Get("y").GetDouble()),
          static_cast<float>(coordinates.Get("z").GetDouble())};
}

std::shared_ptr<ZqAvatar> AvatarOf(const ZqKeyValueList& entry, ZqAvatar::Orientation orientation) {
  const std::string& type = entry.Get("type").GetString();
  if (type == "png") {
    return std::make_shared<ZqAvatar>(ZqAvatar::Png, orientation, entry.Get("data").GetData(), ZqSize2<int>(256, 256));
  }
  if (type == "svg") {
    std::string text = entry.Get("data").GetString();
    return std::make_shared<ZqAvatar>(ZqAvatar::Svg, orientation,
                                      std::make_shared<ZqContainerDataBlock<std::string>>(std::move(text)),
                                      ZqSize2<int>(-1, -1));
  }
  return nullptr;
}

}  // namespace

ArrayDescription::ArrayDescription(std::shared_ptr<const ZqDataBlock> block, const std::string& serial,
                                   std::shared_ptr<const ZqAudioCalibration> calibration) {
  mArraySerial = serial;
  mBinaryRepresentation = block;
  mAudioCalibration = std::move(calibration);

  const ZqValue top = ZqBinaryParser::ParseAsZqValue(ZqIoUtils::OpenZipArchive(block)->ExtractFile("data"));
  const ZqKeyValueList& root = top.GetKeyValueList();
  const ZqKeyValueList& nodeMap = root.Get("node_map").GetKeyValueList();
  const ZqKeyValueList& partTypes = nodeMap.Get("ComponentTypes").GetKeyValueList();

  // Instances grouped by part name, groups in ascending name order, instances in list order.
  std::map<std::string, std::vector<const ZqKeyValueList*>> groups;
  std::string microphonePart;
  for (const ZqValue& value : nodeMap.Get("ComponentList").GetValueList()) {
    const ZqKeyValueList& instance = value.GetKeyValueList();
    const std::string& partName = instance.Get("PartName").GetString();
    if (partTypes.Get(partName).GetKeyValueList().Get("Class").GetString() == "Microphone") {
      microphonePart = partName;
    }
    groups[partName].push_back(&instance);
  }

  SetupMicrophoneType(microphonePart, "");

  const auto microphones = groups.find(microphonePart);
  if (microphonePart.empty() || microphones == groups.end()) {
    throw std::out_of_range("map::at:  key not found");
  }
  SetElementCount(
      static_cast<int32_t>(std::min<size_t>(microphones->second.size(), std::numeric_limits<int32_t>::max())));
  for (const ZqKeyValueList* instance : microphones->second) {
    const ZqPoint3<float> position = PositionOf(instance->Get("Coordinates").GetKeyValueList());
    InitiateElement(instance->Get("InstanceId").GetInt(), MicrophoneName(instance->Get("InstanceName").GetString()),
                    position.x, position.y, position.z, MicrophoneElement::SampleDelay{1.0, 0.0});
  }

  for (const auto& [partName, instances] : groups) {
    const ZqKeyValueList& partType = partTypes.Get(partName).GetKeyValueList();
    const int64_t typeId = partType.Get("ID").GetInt();
    const std::string& className = partType.Get("Class").GetString();
    const std::string sub = partType.GetDefault("Sub", ZqValue(std::string())).GetString();
    const bool motionSensor = className == "Motionsensor-9axis";
    for (const ZqKeyValueList* instance : instances) {
      const ZqKeyValueList& coordinates = instance->Get("Coordinates").GetKeyValueList();
      double orientationDegrees = motionSensor ? 270.0 : 0.0;
      if (coordinates.HasKey("rotationX")) {
        orientationDegrees = coordinates.Get("rotationX").GetDouble();
      } else if (coordinates.HasKey("rotation")) {
        orientationDegrees = coordinates.Get("rotation").GetDouble();
      }
      Component component;
      component.name = instance->Get("InstanceName").GetString();
      component.position = PositionOf(coordinates);
      component.orientation = ZqAngle<float>::Deg(static_cast<float>(orientationDegrees));
      component.partName = partName;
      component.typeId = typeId;
      component.instanceId = instance->Get("InstanceId").GetInt();
      component.busAddress = instance->GetDefault("BusAddress", ZqValue(-1)).GetInt();
      component.deviceAddress = instance->GetDefault("DeviceAddress", ZqValue(-1)).GetInt();
      for (const Component::Type type : ComponentTypesOfClass(className, sub, partName)) {
        component.type = type;
        AddComponent(component);
      }
    }
  }

  const std::filesystem::path avatarFolder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  if (ZqFileSystemUtils::IsFolder(avatarFolder)) {
    const auto usbModel = std::find_if(kUsbModelCodes.begin(), kUsbModelCodes.end(),
                                       [&serial](std::string_view code) { return SerialStartsWith(serial, code); });
    if (usbModel != kUsbModelCodes.end()) {
      mAvatars = ZqAvatar::ParseAvatarListFromDirectory(avatarFolder, "usb-" + std::string(*usbModel));
    } else if (root.HasKey("gfx")) {
      const ZqKeyValueList& gfx = root.Get("gfx").GetKeyValueList();
      for (const auto& [key, orientation] : {std::pair{"icon", ZqAvatar::Icon}, std::pair{"front", ZqAvatar::Front},
                                             std::pair{"back", ZqAvatar::Back}}) {
        if (!gfx.HasKey(key)) continue;
        for (const ZqValue& entry : gfx.Get(key).GetValueList()) {
          if (std::shared_ptr<ZqAvatar> avatar = AvatarOf(entry.GetKeyValueList(), orientation)) {
            AddAvatar(std::move(avatar));
          }
        }
      }
    }
  }

  // The handheld unit carries two cameras of its own that its node map does not list.
  if (SerialStartsWith(serial, "FNU-7-") || SerialStartsWith(serial, "Plumet-")) {
    Component camera;
    camera.name = "AR1335C";
    camera.type = Component::Camera;
    camera.partName = "AR1335C";
    camera.instanceId = 0;
    camera.position = ZqPoint3<float>(0.119f, -0.094f, -0.006f);
    camera.orientation = ZqAngle<float>::Deg(0.0f);
    AddComponent(camera);
    camera.position = ZqPoint3<float>(0.124f, 0.084f, 0.0f);
    camera.orientation = ZqAngle<float>::Deg(180.0f);
    AddComponent(camera);
  }

  SetArrayGeometry(root.HasKey("arrayGeometry") ? root.Get("arrayGeometry").GetKeyValueList() : ZqKeyValueList());
  SetupArrayOutline(mArrayGeometry);
  SetSampleSize(2);
  ApplyAudioCalibration();
  SetGood(true);
}

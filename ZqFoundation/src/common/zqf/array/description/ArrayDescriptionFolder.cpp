// Reading a description from the description folder of a network array type in the platform's
// array-processing store.
#include <zqf/array/description/ArrayDescription.h>

#include <zqf/camera/description/ZqLens.h>
#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/json/ZqDefaultJsonContentHandler.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValueList.h>
#include <zqf/version/ZqVersion.h>

#include <algorithm>
#include <limits>
#include <list>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

using Component = ArrayDescription::Component;
using AudioNetworkProtocol = ArrayDescription::AudioNetworkProtocol;

// Reads protocols.json (phase 0), which names the audio protocol file, then that file (phase 2),
// which fills the description's protocol, element count and sample size field by field.
class ArrayProtocolsParser : public ZqDefaultJsonContentHandler {
 public:
  explicit ArrayProtocolsParser(ArrayDescription& description) : mDescription(description) {}

  void SetPhase(int phase) {
    mPhase = phase;
    mAsked = false;
  }
  // Empty when protocols.json names no audio protocol.
  const std::string& GetAudioProtocolPath() const { return mAudioProtocolPath; }
  // True once every field of the audio protocol file was read.
  bool AudioProtocolComplete() const { return mAudioProtocolComplete; }

  void OnMapStart(ZqJsonParser& parser) override {
    if (!mAsked) {
      mAsked = true;
      parser.GetAsZqValue();
    }
  }

  void OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) override {
    const ZqKeyValueList& object = value->GetKeyValueList();
    if (mPhase == 0) {
      for (const ZqValue& entry : object.Get("protocols").GetValueList()) {
        const ZqKeyValueList& protocol = entry.GetKeyValueList();
        if (protocol.Get("type").GetString() == "audio") {
          mAudioProtocolPath =
              "drivers/net/Protocols/audio/audio-protocol-" + protocol.Get("version").GetString() + ".json";
        }
      }
      return;
    }
    // Each field lands in the description as soon as it is read.
    AudioNetworkProtocol protocol = mDescription.GetAudioNetworkProtocol();
    protocol.networkPort = static_cast<int32_t>(object.Get("networkPort").GetInt());
    mDescription.SetAudioNetworkProtocol(protocol);
    const int64_t channels = object.Get("channelsPerPacket").GetInt();
    if (channels < 0 || channels > std::numeric_limits<int32_t>::max()) {
      throw std::out_of_range("channelsPerPacket out of range");
    }
    protocol.channelsPerPacket = static_cast<int32_t>(channels);
    mDescription.SetAudioNetworkProtocol(protocol);
    mDescription.SetElementCount(protocol.channelsPerPacket);
    protocol.samplesPerPacket = static_cast<int32_t>(object.Get("samplesPerPacket").GetInt());
    mDescription.SetAudioNetworkProtocol(protocol);
    if (object.Get("sampleFormat").GetString() != "int16") {
      throw std::runtime_error("Unknown sampleFormat");
    }
    protocol.sampleFormat = AudioNetworkProtocol::SampleFormat::Int16;
    mDescription.SetSampleSize(2);
    mDescription.SetAudioNetworkProtocol(protocol);
    const std::string& header = object.Get("headerFormat").GetString();
    if (header == "v1") {
      protocol.headerFormat = AudioNetworkProtocol::HeaderFormat::V1;
    } else if (header == "v2") {
      protocol.headerFormat = AudioNetworkProtocol::HeaderFormat::V2;
    } else if (header == "v3") {
      protocol.headerFormat = AudioNetworkProtocol::HeaderFormat::V3;
    } else {
      throw std::runtime_error("Unknown headerFormat");
    }
    mDescription.SetAudioNetworkProtocol(protocol);
    const ZqKeyValueList& delay = object.Get("sampleDelay").GetKeyValueList();
    protocol.sampleDelay.incrementIndex = delay.Get("incrementIndex").GetDouble();
    protocol.sampleDelay.incrementOverSamplerate = delay.Get("incrementOverSamplerate").GetDouble();
    mDescription.SetAudioNetworkProtocol(protocol);
    mAudioProtocolComplete = true;
  }

  void OnError(ZqJsonParser&, std::string message) override {
    ZqPrintError("ArrayProtocolsParser::ParseError error parsing array configuration: %s", message.c_str());
  }

 private:
  ArrayDescription& mDescription;
  int mPhase = 0;
  bool mAsked = false;
  std::string mAudioProtocolPath;
  bool mAudioProtocolComplete = false;
};

// Reads sensorCoordinates.json (phase 0): the array geometry and the sensor lists, which become
// components; then the packet mapping (phase 1), which places the microphones of the kept
// microphone list on their channels.
class ArrayCoordinatesParser : public ZqDefaultJsonContentHandler {
 public:
  explicit ArrayCoordinatesParser(ArrayDescription& description) : mDescription(description) {}

  void SetPhase(int phase) { mPhase = phase; }

  void OnMapKey(ZqJsonParser&, const std::string& key) override { mLastKey = key; }

  void OnMapStart(ZqJsonParser& parser) override {
    // Each object of the "sensorLists" list starts while "sensorLists" is still the last key.
    if (mPhase == 0 && (mLastKey == "arrayGeometry" || mLastKey == "sensorLists")) {
      mPendingKey = mLastKey;
      parser.GetAsZqValue();
    }
  }

  void OnArrayStart(ZqJsonParser& parser) override {
    if (mPhase == 1) {
      parser.GetAsZqValue();
    }
  }

  void OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) override {
    if (mPhase == 1) {
      Map(value->GetValueList());
    } else if (mPendingKey == "arrayGeometry") {
      mDescription.SetArrayGeometry(value->GetKeyValueList());
    } else {
      AddSensorList(value->GetKeyValueList());
    }
  }

  void OnError(ZqJsonParser&, std::string message) override {
    ZqPrintError("ArrayGeometryParser::ParseError error parsing array configuration: %s", message.c_str());
  }

 private:
  static Component::Type ComponentTypeOf(const std::string& sensorType) {
    if (sensorType == "temperature") return Component::Temperature;
    if (sensorType == "gsensor") return Component::Accelerometer;
    if (sensorType == "gyro") return Component::Gyro;
    if (sensorType == "microphone") return Component::Microphone;
    return Component::Other;
  }

  void AddSensorList(const ZqKeyValueList& sensors) {
    const std::string& sensorType = sensors.Get("sensorType").GetString();
    const ZqValueList& list = sensors.Get("sensorList").GetValueList();
    if (sensorType == "camera") {
      return;
    }
    for (const ZqValue& entry : list) {
      const ZqKeyValueList& sensor = entry.GetKeyValueList();
      const ZqKeyValueList& coordinates = sensor.Get("coordinates").GetKeyValueList();
      Component component;
      component.name = sensor.Get("sensorName").GetString();
      component.type = ComponentTypeOf(sensorType);
      component.position = ZqPoint3<float>(static_cast<float>(coordinates.Get("x").GetDouble()),
                                           static_cast<float>(coordinates.Get("y").GetDouble()),
                                           static_cast<float>(coordinates.Get("z").GetDouble()));
      component.orientation = ZqAngle<float>::Deg(0.0f);
      component.typeId = -1;
      component.instanceId = sensor.Get("sensorPositionIndex").GetInt();
      mDescription.AddComponent(component);
    }
    if (sensorType == "microphone") {
      mMicrophones = list;
    }
  }

  void Map(const ZqValueList& mapping) {
    const auto sampleDelay = mDescription.GetAudioNetworkProtocol().sampleDelay;
    // Indexed by name once: the first microphone of a name is the one mapped.
    std::unordered_map<std::string_view, const ZqKeyValueList*> microphones;
    microphones.reserve(mMicrophones.Size());
    for (const ZqValue& microphone : mMicrophones) {
      const ZqKeyValueList& sensor = microphone.GetKeyValueList();
      microphones.emplace(sensor.Get("sensorName").GetString(), &sensor);
    }
    for (const ZqValue& value : mapping) {
      const ZqKeyValueList& entry = value.GetKeyValueList();
      const std::string& name = entry.Get("sensorName").GetString();
      const auto microphone = microphones.find(name);
      if (microphone == microphones.end()) {
        continue;
      }
      const ZqKeyValueList& coordinates = microphone->second->Get("coordinates").GetKeyValueList();
      mDescription.InitiateElement(entry.Get("indexInPacket").GetInt(), ArrayDescription::MicrophoneName(name),
                                   static_cast<float>(coordinates.Get("x").GetDouble()),
                                   static_cast<float>(coordinates.Get("y").GetDouble()),
                                   static_cast<float>(coordinates.Get("z").GetDouble()), sampleDelay);
    }
  }

  ArrayDescription& mDescription;
  int mPhase = 0;
  std::string mLastKey;
  std::string mPendingKey;
  ZqValueList mMicrophones;
};

// Whether an entry of an exception folder's "affectedRange" applies to the array.
bool AffectedRangeApplies(const ZqKeyValueList& entry, const std::string& serial, const ZqVersion& firmware) {
  if (entry.HasKey("serialNumber")) {
    const std::string& type = entry.Get("type").GetString();
    const std::string& text = entry.Get("serialNumber").GetString();
    if (type == "regex") return std::regex_match(serial, std::regex(text, std::regex::ECMAScript));
    if (type == "fixed") return serial == text;
    return false;
  }
  if (entry.HasKey("firmware")) {
    const std::string& type = entry.Get("type").GetString();
    const std::string& text = entry.Get("firmware").GetString();
    if (type == "regex") {
      return std::regex_match(firmware.ToString(ZqVersion::Full), std::regex(text, std::regex::ECMAScript));
    }
    if (type == "fixed") {
      const ZqVersion fixed(text);
      return fixed.GetMajor() == firmware.GetMajor() && fixed.GetMinor() == firmware.GetMinor();
    }
  }
  return false;
}

// The packet mapping for the array: that of the last listed exception folder with an applying
// entry, else the type's own.
std::string SelectPacketMapping(const ZqVirtualFolder& store, const std::string& subpath, const std::string& serial,
                                const ZqVersion& firmware) {
  std::string mapping = subpath + "protocols/microphoneIndexInPacketMapping.json";
  const std::list<std::string> folders = store.ListFolders(subpath);
  if (std::find(folders.begin(), folders.end(), "exceptions") == folders.end()) {
    return mapping;
  }
  for (const std::string& folder : store.ListFolders(subpath + "exceptions")) {
    const std::string exception = subpath + "exceptions/" + folder + "/";
    const auto info = ZqJsonParser::ParseAsZqValue(store.OpenFile(exception + "info.json"), -1);
    for (const ZqValue& entry : info->GetKeyValueList().Get("affectedRange").GetValueList()) {
      if (AffectedRangeApplies(entry.GetKeyValueList(), serial, firmware)) {
        mapping = exception + "protocols/microphoneIndexInPacketMapping.json";
        break;
      }
    }
  }
  return mapping;
}

void Parse(ZqJsonContentHandler& handler, const ZqVirtualFolder& store, const std::string& relativePath) {
  // The result needs no look: a failure has been reported through the handler's OnError.
  ZqJsonParser::Parse(handler, store.OpenFile(relativePath), -1);
}

}  // namespace

ArrayDescription::ArrayDescription(const std::string& arrayType, const ZqVersion& firmware, const std::string& serial,
                                   const std::string& article, std::shared_ptr<const ZqAudioCalibration> calibration) {
  mArraySerial = serial;
  mAudioCalibration = std::move(calibration);
  const std::filesystem::path avatarFolder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  if (ZqFileSystemUtils::IsFolder(avatarFolder)) {
    mAvatars = ZqAvatar::ParseAvatarListFromDirectory(avatarFolder, GetAdjustedArrayType(arrayType, article));
  }
  Initialize(arrayType, firmware, serial);
  SetupMicrophoneType("", serial);
  ApplyAudioCalibration();
  // "NN" stands for an array whose own description could not be read: no camera, no outline.
  if (arrayType != "NN") {
    AddComponent(CreateNetworkArrayCameraComponent(arrayType, article, serial));
    const ZqKeyValueList geometry = mArrayGeometry;
    SetupArrayOutline(geometry);
  }
}

void ArrayDescription::Initialize(const std::string& arrayType, const ZqVersion& firmware, const std::string& serial) {
  mConfigSubpath = "drivers/net/Array/" + arrayType + "/";
  if (!LoadConfig(arrayType, firmware, serial)) {
    mGood = false;
  }
}

bool ArrayDescription::LoadConfig(const std::string& arrayType, const ZqVersion& firmware, const std::string& serial) {
  for (int minor = firmware.GetMinor(); minor >= 0; --minor) {
    if (TryLoadingConfigForMinorVersion(firmware, serial, minor)) {
      return true;
    }
  }
  if (arrayType != "NN") {
    ZqPrintError("Unsupported array: %s, fw:%d.%d", arrayType.c_str(), firmware.GetMajor(), firmware.GetMinor());
  }
  return false;
}

bool ArrayDescription::TryLoadingConfigForMinorVersion(const ZqVersion& firmware, const std::string& serial,
                                                       int minor) {
  const ZqVirtualFolder store = ZqVirtualFolder::ArrayProcessing();
  const std::string folder =
      mConfigSubpath + "protocols/fw" + std::to_string(firmware.GetMajor()) + "-" + std::to_string(minor) + "/";
  if (!store.FileExists(folder + "protocols.json")) {
    return false;
  }

  ArrayProtocolsParser protocols(*this);
  protocols.SetPhase(0);
  Parse(protocols, store, folder + "protocols.json");
  protocols.SetPhase(2);
  Parse(protocols, store, protocols.GetAudioProtocolPath());

  const std::string mapping = SelectPacketMapping(store, mConfigSubpath, serial, firmware);
  ArrayCoordinatesParser coordinates(*this);
  coordinates.SetPhase(0);
  Parse(coordinates, store, mConfigSubpath + "coordinates/sensorCoordinates.json");
  coordinates.SetPhase(1);
  Parse(coordinates, store, mapping);

  // A protocol read only in part (an unknown sample or header format, a missing field) would
  // describe the audio packets wrongly: the description is found but not good.
  mGood = protocols.AudioProtocolComplete();
  return true;
}

std::vector<std::shared_ptr<ZqLens>> ArrayDescription::GetAvailableLenses() const {
  std::vector<std::shared_ptr<ZqLens>> lenses;
  if (mBinaryRepresentation) {
    std::set<std::string> partNames;
    for (const Component& camera : GetComponents(Component::Camera)) {
      partNames.insert(camera.partName);
    }
    for (const std::string& partName : partNames) {
      lenses.push_back(std::make_shared<ZqLens>(ZqLens::NameOnly(partName)));
    }
    return lenses;
  }
  if (mConfigSubpath.empty()) {
    throw std::runtime_error("ArrayDescription::GetAvailableLenses: no description folder holds cameraSupport.json");
  }
  const auto support = ZqJsonParser::ParseAsZqValue(
      ZqVirtualFolder::ArrayProcessing().OpenFile(mConfigSubpath + "cameraSupport.json"), -1);
  for (const ZqValue& name : support->GetKeyValueList().Get("cameras").GetValueList()) {
    lenses.push_back(std::make_shared<ZqLens>(ZqLens::NameOnly(name.GetString())));
  }
  return lenses;
}

std::string ArrayDescription::GetAdjustedArrayType(const std::string& arrayType, const std::string& article) {
  static const std::pair<std::regex, const char*> kSuffixes[] = {
      {std::regex("QRA[-A-Z0-9]*-F2[-A-Z0-9]*"), "-AC"},
      {std::regex("[A-Z]+-[0-9]+-AC-[A-Z0-9]+"), "-AC"},
      {std::regex("QRA-640[-A-Z0-9]*-F4[-A-Z0-9]*"), "-F4"},
      {std::regex("QRY-710[-A-Z0-9]*-F2[-A-Z0-9]*"), "-F2"},
  };
  for (const auto& [pattern, suffix] : kSuffixes) {
    if (std::regex_match(article, pattern)) {
      return arrayType + suffix;
    }
  }
  return arrayType == "B0" || arrayType == "B1" ? "C1" : arrayType;
}

ArrayDescription::Component ArrayDescription::CreateNetworkArrayCameraComponent(const std::string& arrayType,
                                                                                const std::string& article,
                                                                                const std::string& serial) {
  const std::string code = arrayType.size() >= 2 ? arrayType.substr(0, 2) : std::string();
  const auto byArticle = [&article](const char* otherwise) -> std::string {
    if (article.find("L2") != std::string::npos) return "AptinaDSL235";
    if (article.find("L1") != std::string::npos) return "AptinaDSL209";
    return otherwise;
  };
  std::optional<std::string> model;
  ZqPoint3<float> position(0.0f, 0.0f, 0.0f);
  if (code == "P1") {
    position = ZqPoint3<float>(0.0f, 0.13f, 0.0f);
    std::string bySerial = "AptinaDSL235";
    static const std::regex kSerialNumber("^QRY([0-9]{5})$");
    if (std::regex_match(serial, kSerialNumber)) {
      const int n = std::stoi(serial.substr(3));
      bySerial = n >= 63 || (n >= 43 && n <= 53) ? "AptinaDSL235" : "AxisM1054";
    }
    model = byArticle(bySerial.c_str());
  } else if (code == "T1") {
    model = "AptinaDSL209";
    position = ZqPoint3<float>(0.16265f, 0.0977f, 0.0f);
  } else if (code == "S1" || code == "S2" || code == "S3") {
    model = byArticle("AptinaDSL235");
  } else if (code == "C1" || code == "C2" || code == "C3" || code == "B0" || code == "B1") {
    model = "Axis212PTZ";
  } else if (code == "VR") {
    // Our demo array types ("VRC-Spiral64"): the camera sits at the centre.
    model = "VRC-Cam-A";
  }
  if (!model) {
    throw std::runtime_error("Unknown network array type, unable to determine camera type and position! arrayType=" +
                             arrayType + " arraySerial=" + serial + " arrayArticle=" + article);
  }
  Component camera;
  camera.name = *model;
  camera.type = Component::Camera;
  camera.position = position;
  camera.orientation = ZqAngle<float>::Deg(0.0f);
  camera.partName = *model;
  camera.typeId = -1;
  camera.instanceId = 0;
  return camera;
}

#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>

#include <zqf/array/description/ArrayDescriptionConstructionParameters.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_1.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_2.h>
#include <zqf/array/net/device/ZqNetDebugMicrophoneArrayGen2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>
#include <zqf/array/net/device/ZqNetProductionMicrophoneArrayGen2.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>
#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_1.h>
#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_2.h>
#include <zqf/array/net/video/ZqNetInternalVideoCameraGen2.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/network/AxisVideoCamera.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/image/ZqColor.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

namespace Names = ZqNetArrayGen2Names;

constexpr const char* kConstructorSignature =
    "ZqNetMicrophoneArrayGen2::ZqNetMicrophoneArrayGen2(ZqNetMicrophoneArray::NetworkArrayInformation)";
constexpr int kInfoAttempts = 4;
constexpr int kRegisterAttempts = 5;
constexpr int kGen2CameraPort = 2053;
constexpr int kSensorPort = 2048;
constexpr const char* kAxisHost = "10.0.0.10";

// The LED byte of a colour component: truncated toward zero, negated, modulo 256, so 1.0 is
// fully on and 0 up to below 1.0 off. A component that is not a finite number counts as 0.
uint8_t LedByte(float component) {
  if (!std::isfinite(component) || std::fabs(component) >= 1e9f) return 0;
  const long long whole = static_cast<long long>(component);
  return static_cast<uint8_t>(static_cast<unsigned long long>(-whole) & 0xFF);
}

}  // namespace

ZqNetMicrophoneArrayGen2::ZqNetMicrophoneArrayGen2(NetworkArrayInformation information)
    : mImpl(std::make_shared<ZqNetMicrophoneArrayGen2_Impl>(information)) {
  const ArrayInformation identity = GetArrayInformation();
  mImpl->mRegisterMap.LoadFile(mImpl->ArrayType(), mImpl->FirmwareVersion());
  try {
    mImpl->mDescription = ArrayDescription(mImpl->ArrayType(), identity.firmwareVersion, identity.serialNumber,
                                           identity.articleNumber, nullptr);
  } catch (const std::exception& e) {
    ZqPrintError("%s : %s", kConstructorSignature, e.what());
  }

  std::shared_ptr<ZqVideoCamera> camera;
  if (mImpl->HasInternalCamera()) {
    const std::string address = mImpl->GetMulticastAddress();
    const auto lens = mImpl->GetCameraLens(identity.serialNumber);
    const std::string lensName = lens && lens->IsFtheta() ? "DSL209" : "DSL235";
    const std::weak_ptr<ZqNetMicrophoneArrayGen2_Impl> record = mImpl;
    camera = std::make_shared<ZqNetInternalVideoCameraGen2>(
        identity.serialNumber + " - Aptina MT9D131/" + lensName, address, kGen2CameraPort, lens,
        [record](bool enabled) {
          if (const auto alive = record.lock()) alive->SetInternalCameraAutoExposure(enabled);
        },
        [record](bool force) {
          if (const auto alive = record.lock()) alive->InitializeInternalCamera(force);
        });
  } else {
    const auto lens = mImpl->GetCameraLens(identity.serialNumber);
    camera =
        std::make_shared<AxisVideoCamera>(identity.serialNumber + " - Axis M1054", kAxisHost, kGen2CameraPort, lens);
  }
  mImpl->mCamera = std::move(camera);

  try {
    mImpl->SetCameraStreamingEnabled(false);
  } catch (const std::exception& e) {
    ZqPrintError("%s : %s", kConstructorSignature, e.what());
  }
}

ZqNetMicrophoneArrayGen2::~ZqNetMicrophoneArrayGen2() = default;

std::string ZqNetMicrophoneArrayGen2::GetArrayIdentifier() const { return mImpl->ArrayAddress(); }

ZqMicrophoneArray::ArrayInformation ZqNetMicrophoneArrayGen2::GetArrayInformation() const {
  {
    std::lock_guard<std::mutex> lock(mImpl->mCacheMutex);
    if (!mImpl->mInformationCache.family.empty()) return mImpl->mInformationCache;
  }
  ArrayInformation information;
  information.identifier = mImpl->ArrayAddress();
  information.family = mImpl->ArrayType();
  information.firmwareVersion = mImpl->FirmwareVersion();
  if (mImpl->HashedPayloadSize() > 0) {
    try {
      const auto block = mImpl->ReadFlashWithRetry(kInfoAttempts, 0, 0, false);
      const auto texts = ZqNetMicrophoneArrayGen2_Impl::ReadInfoSector(static_cast<const uint8_t*>(block->Data()),
                                                                       static_cast<size_t>(block->Size()));
      information.serialNumber = texts.serial;
      information.articleNumber = texts.article;
      information.revisionNumber = texts.revision;
    } catch (const std::exception& e) {
      ZqPrintWarning(
          "%s Failed to load array info: %s",
          "virtual ZqMicrophoneArray::ArrayInformation ZqNetMicrophoneArrayGen2::GetArrayInformation() const",
          e.what());
    }
  }
  std::lock_guard<std::mutex> lock(mImpl->mCacheMutex);
  mImpl->mInformationCache = information;
  return information;
}

ZqMicrophoneArray::ArrayRuntimeInformation ZqNetMicrophoneArrayGen2::GetArrayRuntimeInformation() const {
  std::lock_guard<std::mutex> lock(mImpl->mCacheMutex);
  if (mImpl->mRuntimeInformation.empty()) mImpl->mRuntimeInformation = mImpl->ArrayAddress();
  ArrayRuntimeInformation information;
  information.identifier = mImpl->mRuntimeInformation;
  return information;
}

const ArrayDescription& ZqNetMicrophoneArrayGen2::GetArrayDescription() const { return mImpl->mDescription; }

std::pair<bool, std::string> ZqNetMicrophoneArrayGen2::MissingStaticFields() const {
  GetArrayInformation();
  const std::string& type = mImpl->ArrayType();
  const ZqVersion& version = mImpl->FirmwareVersion();
  if (type == "NN" || (type == "P1" && version.GetMajor() == 10 && version.GetMinor() == 9)) {
    return {true, "Missing product setup in flash, this is a fallback array"};
  }
  return {false, std::string()};
}

bool ZqNetMicrophoneArrayGen2::FullRebootSupported() const {
  return mImpl->mRegisterMap.HasRegisterDescription(Names::Register::kIcapCommand);
}

void ZqNetMicrophoneArrayGen2::Reboot() {
  if (mImpl->mRegisterMap.HasRegisterDescription(Names::Register::kIcapCommand)) {
    const std::pair<const char*, const char*> writes[] = {
        {Names::Register::kMainmode, Names::Value::kMainmodeUpdate},
        {Names::Register::kIcapCommand, Names::Value::kIcapCommandStandardReboot}};
    for (const auto& [name, value] : writes) {
      try {
        mImpl->WriteRegisterValue(name, value, kRegisterAttempts);
      } catch (const std::exception&) {
        ZqPrintError("%s, Failed to reboot array", "virtual void ZqNetMicrophoneArrayGen2::Reboot()");
      }
    }
  }
  MarkArrayForRediscovery();
}

bool ZqNetMicrophoneArrayGen2::HasLEDControl() const { return true; }

void ZqNetMicrophoneArrayGen2::SetLEDColor(ZqColor color, bool flag) {
  try {
    const ZqNetMicrophoneArrayGen2_Impl& record = *mImpl;
    std::vector<uint8_t> image = record.ZeroRegisterImage();
    const auto red = record.mRegisterMap.GetRegisterDescription(Names::Register::kLedControlRed);
    const auto green = record.mRegisterMap.GetRegisterDescription(Names::Register::kLedControlGreen);
    const auto blue = record.mRegisterMap.GetRegisterDescription(Names::Register::kLedControlBlue);
    const auto blink = record.mRegisterMap.GetRegisterDescription(Names::Register::kLedControlBlink);
    const auto put = [&image](const ArrayNetworkRegisterDescription& description, uint8_t value) {
      if (description.byteOffset < 0 || description.byteOffset >= static_cast<long long>(image.size())) {
        throw std::runtime_error("Register " + description.name + " lies outside the register image");
      }
      image[static_cast<size_t>(description.byteOffset)] = value;
    };
    put(red, LedByte(color.Red()));
    put(green, LedByte(color.Green()));
    put(blue, LedByte(color.Blue()));
    const std::vector<std::string> fields =
        flag ? std::vector<std::string>{Names::Value::kLedControlBlinkExternalControlDisable,
                                        Names::Value::kLedControlBlinkFrontOffOff,
                                        Names::Value::kLedControlBlinkBackOffOff}
             : std::vector<std::string>{Names::Value::kLedControlBlinkExternalControlEnable,
                                        Names::Value::kLedControlBlinkFrontOffOn,
                                        Names::Value::kLedControlBlinkBackOffOn};
    put(blink, record.mRegisterMap.BuildRegisterValueFromFields(Names::Register::kLedControlBlink, fields));
    mImpl->WriteRegisterWithRetry(kRegisterAttempts, image.data(), 4, static_cast<int>(blink.byteOffset), false);
  } catch (const std::exception& e) {
    ZqPrintError("%s Failed to set diode: %s", "virtual void ZqNetMicrophoneArrayGen2::SetLEDColor(ZqColor, bool)",
                 e.what());
  }
}

bool ZqNetMicrophoneArrayGen2::WaitForDeviceReady(int64_t) { return true; }
void ZqNetMicrophoneArrayGen2::StartStreaming() {}
void ZqNetMicrophoneArrayGen2::StopStreaming() {}

bool ZqNetMicrophoneArrayGen2::HasArrayAudioStream() const { return true; }

std::shared_ptr<ZqArrayAudioStream> ZqNetMicrophoneArrayGen2::CreateArrayAudioStream() {
  std::lock_guard<std::mutex> lock(mImpl->mStreamMutex);
  if (!mImpl->mAudioStream.expired()) throw std::runtime_error("Array audio handle already created");
  const std::string address = mImpl->GetMulticastAddress();
  const double sampleRate = mImpl->GetSamplerate();
  const auto& protocol = mImpl->mDescription.GetAudioNetworkProtocol();
  // The array multicasts from its own address; nothing else is taken.
  const std::string& source = mImpl->Information().address;
  std::shared_ptr<ZqArrayAudioStream> stream;
  switch (static_cast<int>(protocol.headerFormat)) {
    case 2: {
      const std::weak_ptr<ZqNetMicrophoneArrayGen2_Impl> record = mImpl;
      stream = std::make_shared<ZqNetArrayAudioStreamGen2_2>(address, source, protocol, sampleRate,
                                                             [record](ZqTimestamp receiveTime, ZqTimestamp arrayTime) {
                                                               if (const auto alive = record.lock())
                                                                 alive->AddTimeSample(receiveTime, arrayTime);
                                                             });
      break;
    }
    case 1:
      stream = std::make_shared<ZqNetArrayAudioStreamGen2_1>(address, source, protocol, sampleRate);
      break;
    default:
      throw std::runtime_error("Unknown header implementation");
  }
  mImpl->mAudioStream = stream;
  return stream;
}

bool ZqNetMicrophoneArrayGen2::HasVideoCameraStream() const { return true; }

std::vector<std::shared_ptr<ZqVideoCamera>> ZqNetMicrophoneArrayGen2::GetVideoCameras() const {
  if (!mImpl->mCamera) return {};
  return {mImpl->mCamera};
}

std::shared_ptr<ZqVideoStream> ZqNetMicrophoneArrayGen2::CreateVideoStream(std::shared_ptr<ZqVideoCamera> camera) {
  std::lock_guard<std::mutex> lock(mImpl->mStreamMutex);
  if (!mImpl->mVideoStream.expired()) throw std::runtime_error("Video stream handle already created");
  if (!camera || camera != mImpl->mCamera) throw std::runtime_error("Camera not found");
  mImpl->SetCameraStreamingEnabled(true);
  ZqVideoStreamFormat format;
  format.encoding = ZqVideoStreamFormat::Encoding::Jpeg;
  auto stream = camera->CreateVideoStream(format);
  mImpl->mVideoStream = stream;
  return stream;
}

int ZqNetMicrophoneArrayGen2::SensorStreamKind() const {
  if (mImpl->mRegisterMap.HasRegisterDescription(Names::Register::kDisableControl)) return 2;
  if (mImpl->mRegisterMap.HasRegisterDescription(Names::Register::kSensorPacketInfo)) return 1;
  return 0;
}

bool ZqNetMicrophoneArrayGen2::HasArraySensorStream() const { return SensorStreamKind() == 1; }

std::shared_ptr<ZqArraySensorStream> ZqNetMicrophoneArrayGen2::CreateSensorStream() {
  std::lock_guard<std::mutex> lock(mImpl->mStreamMutex);
  if (!mImpl->mSensorStream.expired()) throw std::runtime_error("Array sensor handle already created");
  const std::string address = mImpl->GetMulticastAddress();
  std::shared_ptr<ZqArraySensorStream> stream;
  switch (SensorStreamKind()) {
    case 1:
      stream = std::make_shared<ZqNetSensorStreamGen2_1>(address, kSensorPort,
                                                         std::make_shared<SensorDescription>(mImpl->mDescription));
      break;
    case 2:
      ZqPrintError("CreateSensorStream created with ZqNetSensorStreamGen2_2, but this is not 100 %% finished");
      stream = std::make_shared<ZqNetSensorStreamGen2_2>(address, kSensorPort);
      break;
    default:
      throw std::runtime_error("Missing implementation");
  }
  mImpl->mSensorStream = stream;
  return stream;
}

std::shared_ptr<ZqProductionMicrophoneArray> ZqNetMicrophoneArrayGen2::GetProductionMicrophoneArray() {
  return std::make_shared<ZqNetProductionMicrophoneArrayGen2>(this);
}

std::shared_ptr<ZqDebugMicrophoneArray> ZqNetMicrophoneArrayGen2::GetDebugMicrophoneArray() {
  return std::make_shared<ZqNetDebugMicrophoneArrayGen2>(this);
}

std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>
ZqNetMicrophoneArrayGen2::ListSupportedArrays() {
  static constexpr const char* kArrayFolder = "drivers/net/Array/";
  const ZqVirtualFolder store = ZqVirtualFolder::ArrayProcessing();
  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> supported;
  for (const std::string& type : store.ListFolders(kArrayFolder)) {
    if (type.rfind("Sx", 0) == 0 || type.rfind("registermapping", 0) == 0) continue;
    for (const std::string& folder : store.ListFolders(std::string(kArrayFolder) + type + "/protocols")) {
      if (folder.rfind("fw", 0) != 0) continue;
      std::vector<std::string> parts;
      const std::string rest = folder.substr(2);
      size_t start = 0;
      while (true) {
        const size_t dash = rest.find('-', start);
        parts.push_back(rest.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
      }
      const int major = std::stoi(parts.at(0));
      const int minor = std::stoi(parts.at(1));
      supported.push_back(
          ArrayDescription::ConstructionParameters::Create(type, ZqVersion(major, minor, 0, ""), "unknown"));
    }
  }
  return supported;
}

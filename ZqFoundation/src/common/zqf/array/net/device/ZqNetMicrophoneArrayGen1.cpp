#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1.h>

#include <zqf/array/description/ZqMicrophoneArrayFirmware.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen1.h>
#include <zqf/array/net/device/ZqNetDebugMicrophoneArrayGen1.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1_Impl.h>
#include <zqf/array/net/device/ZqNetProductionMicrophoneArrayGen1.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/network/AxisVideoCamera.h>
#include <zqf/camera/video/ZqVideoStreamFormat.h>
#include <zqf/log/ZqLog.h>

#include <exception>
#include <stdexcept>

namespace {

constexpr const char* kCameraHost = "10.0.0.10";
constexpr int32_t kCameraPort = 2053;
constexpr const char* kMulticastGroup = "225.0.0.201";

}  // namespace

ZqNetMicrophoneArrayGen1::ZqNetMicrophoneArrayGen1(NetworkArrayInformation information)
    : mImpl(std::make_shared<ZqNetMicrophoneArrayGen1_Impl>(information)) {
  const ArrayInformation identity = mImpl->GetArrayInformation();
  mImpl->mDescription = ArrayDescription(mImpl->mArrayType, mImpl->mFirmwareVersion, identity.serialNumber,
                                         identity.articleNumber, nullptr);
  const std::string cameraName = identity.serialNumber + " - Axis 212 Ptz";
  std::shared_ptr<const CameraLens> lens;
  try {
    lens = mImpl->GetCameraLens(identity.serialNumber);
  } catch (const std::exception& error) {
    // The camera stays usable without its lens.
    ZqPrintError("%s : %s",
                 "ZqNetMicrophoneArrayGen1::ZqNetMicrophoneArrayGen1(ZqNetMicrophoneArray::NetworkArrayInformation)",
                 error.what());
  }
  mImpl->mCamera = std::make_shared<AxisVideoCamera>(cameraName, kCameraHost, kCameraPort, lens);
}

ZqNetMicrophoneArrayGen1::~ZqNetMicrophoneArrayGen1() = default;

std::string ZqNetMicrophoneArrayGen1::GetArrayIdentifier() const { return mImpl->mInformation.address; }

ZqMicrophoneArray::ArrayInformation ZqNetMicrophoneArrayGen1::GetArrayInformation() const {
  return mImpl->GetArrayInformation();
}

ZqMicrophoneArray::ArrayRuntimeInformation ZqNetMicrophoneArrayGen1::GetArrayRuntimeInformation() const {
  std::lock_guard<std::mutex> lock(mImpl->mCacheMutex);
  if (mImpl->mRuntimeInformation.empty()) {
    mImpl->mRuntimeInformation = mImpl->mInformation.address;
  }
  ArrayRuntimeInformation information;
  information.identifier = mImpl->mRuntimeInformation;
  return information;
}

const ArrayDescription& ZqNetMicrophoneArrayGen1::GetArrayDescription() const { return mImpl->mDescription; }

std::pair<bool, std::string> ZqNetMicrophoneArrayGen1::MissingStaticFields() const {
  const ArrayInformation information = GetArrayInformation();
  if (information.serialNumber.empty() || information.articleNumber.empty() || information.revisionNumber.empty()) {
    return {true, "Missing serial number stored in flash"};
  }
  return {false, ""};
}

void ZqNetMicrophoneArrayGen1::Reboot() { MarkArrayForRediscovery(); }

double ZqNetMicrophoneArrayGen1::GetSamplerate() const { return mImpl->GetSamplerate(); }

bool ZqNetMicrophoneArrayGen1::DynamicSamplerateSupported() const { return false; }

bool ZqNetMicrophoneArrayGen1::WaitForDeviceReady(int64_t) { return true; }

void ZqNetMicrophoneArrayGen1::StartStreaming() {}

void ZqNetMicrophoneArrayGen1::StopStreaming() {}

bool ZqNetMicrophoneArrayGen1::HasArrayAudioStream() const { return true; }

std::shared_ptr<ZqArrayAudioStream> ZqNetMicrophoneArrayGen1::CreateArrayAudioStream() {
  std::lock_guard<std::mutex> lock(mImpl->mStreamMutex);
  if (!mImpl->mAudioStream.expired()) {
    throw std::runtime_error("Array audio handle already created");
  }
  if (mImpl->mMulticastGroup.empty()) {
    mImpl->mMulticastGroup = kMulticastGroup;
  }
  const double sampleRateHz = mImpl->GetSamplerate();
  const ArrayDescription::AudioNetworkProtocol& protocol = mImpl->mDescription.GetAudioNetworkProtocol();
  if (protocol.headerFormat != ArrayDescription::AudioNetworkProtocol::HeaderFormat::V1) {
    throw std::runtime_error("Unknown header implementation");
  }
  // The array multicasts from its own address; nothing else is taken.
  auto stream = std::make_shared<ZqNetArrayAudioStreamGen1>(mImpl->mMulticastGroup, mImpl->mInformation.address,
                                                            protocol, sampleRateHz);
  mImpl->mAudioStream = stream;
  return stream;
}

bool ZqNetMicrophoneArrayGen1::HasVideoCameraStream() const { return true; }

std::vector<std::shared_ptr<ZqVideoCamera>> ZqNetMicrophoneArrayGen1::GetVideoCameras() const {
  if (!mImpl->mCamera) {
    return {};
  }
  return {mImpl->mCamera};
}

std::shared_ptr<ZqVideoStream> ZqNetMicrophoneArrayGen1::CreateVideoStream(std::shared_ptr<ZqVideoCamera> camera) {
  std::lock_guard<std::mutex> lock(mImpl->mStreamMutex);
  if (!mImpl->mVideoStream.expired()) {
    throw std::runtime_error("Already created video stream");
  }
  if (!camera || camera != mImpl->mCamera) {
    throw std::runtime_error("No Matching camera");
  }
  ZqVideoStreamFormat format;
  format.encoding = ZqVideoStreamFormat::Encoding::Jpeg;
  auto stream = camera->CreateVideoStream(format);
  mImpl->mVideoStream = stream;
  return stream;
}

std::shared_ptr<ZqProductionMicrophoneArray> ZqNetMicrophoneArrayGen1::GetProductionMicrophoneArray() {
  return std::make_shared<ZqNetProductionMicrophoneArrayGen1>(this);
}

std::shared_ptr<ZqDebugMicrophoneArray> ZqNetMicrophoneArrayGen1::GetDebugMicrophoneArray() {
  return std::make_shared<ZqNetDebugMicrophoneArrayGen1>(this);
}

std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>
ZqNetMicrophoneArrayGen1::ListSupportedArrays() {
  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> arrays;
  // The map is ordered by type code; each type keeps its listed order of versions.
  for (const auto& [arrayType, versions] : ZqMicrophoneArrayFirmware::ListNetworkGen1SupportedVersions()) {
    for (const ZqVersion& version : versions) {
      arrays.push_back(ArrayDescription::ConstructionParameters::Create(arrayType, version, "unknown"));
    }
  }
  return arrays;
}

#include <zqf/array/description/ArrayDescription.h>

#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/camera/description/ZqLens.h>
#include <zqf/error/ZqException.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The handheld unit and its controller card.
bool IsHandheldSerial(const std::string& serial) {
  return StartsWith(serial, "FNU-7-") || StartsWith(serial, "Plumet-");
}

// The microphone part of an array whose description does not name one, by its serial number.
// std::stoi: a leading sign is accepted; a text that is no number throws std::invalid_argument.
std::string MicrophonePartForSerial(const std::string& serial) {
  if (StartsWith(serial, "QRA650") || StartsWith(serial, "QRA670") || StartsWith(serial, "QRA640")) {
    return "INMP421";
  }
  if (serial.size() < 3) {
    return "INMP421";
  }
  if (StartsWith(serial, "QRY")) {
    const int number = std::stoi(serial.substr(3));
    return number < 107 || number == 108 ? "INMP421" : "INMP521";
  }
  if (StartsWith(serial, "QRL810")) {
    return "INMP521";
  }
  if (StartsWith(serial, "QRA")) {
    return "DigiSiMic";
  }
  return "INMP421";
}

}  // namespace

ZqTimeInterval ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(double sampleRateHz) {
  for (const double rate : {48000.0, 44100.0, 33075.0, 22050.0, 16537.5}) {
    if (sampleRateHz == rate) {
      return ZqTimeInterval(std::llround(1e9 / rate));
    }
  }
  throw ZqException(ZqErrorKind::InvalidInput,
                    "static ZqTimeInterval ArrayDescription::AudioNetworkProtocol::"
                    "GetSamplePeriodForArraySampleRate(double) invalid samplerate " +
                        std::to_string(sampleRateHz));
}

ArrayDescription::ArrayDescription() = default;
ArrayDescription::ArrayDescription(const ArrayDescription&) = default;
ArrayDescription::ArrayDescription(ArrayDescription&&) noexcept = default;
ArrayDescription& ArrayDescription::operator=(const ArrayDescription&) = default;
ArrayDescription& ArrayDescription::operator=(ArrayDescription&&) noexcept = default;
ArrayDescription::~ArrayDescription() = default;

std::vector<ArrayDescription::Component> ArrayDescription::GetComponents(Component::Type type) const {
  std::vector<Component> result;
  for (const Component& component : mComponents) {
    if (component.type == type) {
      result.push_back(component);
    }
  }
  return result;
}

ArrayDescription::ArrayOutline ArrayDescription::GetArrayOutline() const {
  if (!mArrayOutline) {
    throw ZqException(ZqErrorKind::NotFound, "No Array Outline parsed");
  }
  return *mArrayOutline;
}

std::shared_ptr<ZqAvatar> ArrayDescription::GetArrayAvatar(ZqAvatar::ImageFormat format,
                                                           ZqAvatar::Orientation orientation, ZqSize2<int> size) const {
  std::shared_ptr<ZqAvatar> closest;
  long long closestDistance = 0;
  for (const std::shared_ptr<ZqAvatar>& avatar : mAvatars) {
    if (avatar->GetImageFormat() != format || avatar->GetOrientation() != orientation) {
      continue;
    }
    // A drawing has no pixel size; it counts as unknown (-1 x -1).
    const ZqSize2<int> avatarSize = format == ZqAvatar::Svg ? ZqSize2<int>(-1, -1) : avatar->GetImageSize();
    const long long distance = std::llabs(static_cast<long long>(avatarSize.width) - size.width) +
                               std::llabs(static_cast<long long>(avatarSize.height) - size.height);
    if (!closest || distance < closestDistance) {
      closest = avatar;
      closestDistance = distance;
    }
  }
  return closest;
}

unsigned int ArrayDescription::GetNumberOfExpectedCameras() const {
  if (IsHandheldSerial(mArraySerial)) {
    return 2;
  }
  return static_cast<unsigned int>(GetComponents(Component::Camera).size());
}

bool ArrayDescription::HasVerticalSteering() const {
  if (mMicrophoneElements.empty()) {
    return false;
  }
  // The first element seeds both extremes even when it is disabled.
  float highestY = mMicrophoneElements.front().position.y;
  float lowestY = highestY;
  for (const MicrophoneElement& element : mMicrophoneElements) {
    if (!element.enabled) {
      continue;
    }
    if (element.position.y > highestY) {
      highestY = element.position.y;
    }
    if (element.position.y < lowestY) {
      lowestY = element.position.y;
    }
  }
  return static_cast<double>(highestY - lowestY) > 0.01;
}

bool ArrayDescription::SupportsRuvodezuEraser() const { return !IsHandheldSerial(mArraySerial); }

void ArrayDescription::SetArraySerial(std::string serial) { mArraySerial = std::move(serial); }

void ArrayDescription::SetAudioCalibration(std::shared_ptr<const ZqAudioCalibration> calibration) {
  mAudioCalibration = std::move(calibration);
}

void ArrayDescription::SetAudioNetworkProtocol(const AudioNetworkProtocol& protocol) {
  mAudioNetworkProtocol = protocol;
}

void ArrayDescription::SetSampleSize(int32_t bytes) { mSampleSize = bytes; }

void ArrayDescription::SetArrayGeometry(ZqKeyValueList geometry) { mArrayGeometry = std::move(geometry); }

void ArrayDescription::AddAvatar(std::shared_ptr<ZqAvatar> avatar) { mAvatars.push_back(std::move(avatar)); }

void ArrayDescription::SetBinaryRepresentation(std::shared_ptr<const ZqDataBlock> block) {
  mBinaryRepresentation = std::move(block);
}

void ArrayDescription::SetGood(bool good) { mGood = good; }

void ArrayDescription::AddComponent(const Component& component) { mComponents.push_back(component); }

void ArrayDescription::SetElementCount(int32_t n) {
  if (n < 0) {
    throw std::invalid_argument("ArrayDescription::SetElementCount count below 0.");
  }
  mMicrophoneElementCount = n;
  mMicrophoneElements.assign(static_cast<std::size_t>(n), MicrophoneElement{});
}

void ArrayDescription::InitiateElement(int64_t index, const MicrophoneName& name, float x, float y, float z,
                                       const MicrophoneElement::SampleDelay& sampleDelay) {
  if (index < 0 || index >= static_cast<int64_t>(mMicrophoneElements.size())) {
    throw std::out_of_range("ArrayDescription::SetElementPosition index out of range.");
  }
  mMicrophoneElements[static_cast<std::size_t>(index)] =
      MicrophoneElement{name, ZqPoint3<float>(x, y, z), index, true, sampleDelay};
}

void ArrayDescription::SetupMicrophoneType(const std::string& partName, const std::string& serial) {
  mMicrophoneType = MicrophoneType::ForPartName(partName.empty() ? MicrophonePartForSerial(serial) : partName);
}

void ArrayDescription::ApplyAudioCalibration() {
  if (!mAudioCalibration) {
    return;
  }
  for (const std::string& disabled : mAudioCalibration->GetDisabledElements()) {
    for (MicrophoneElement& element : mMicrophoneElements) {
      if (element.name.GetText() == disabled) {
        element.enabled = false;
      }
    }
  }
}

void ArrayDescription::SetupArrayOutline(const ZqKeyValueList& geometry) {
  const std::vector<Component> cameras = GetComponents(Component::Camera);
  if (cameras.empty()) {
    throw ZqException(ZqErrorKind::NotFound, "No camera found in config");
  }
  mArrayOutline = ArrayOutline::Derive(geometry, cameras.front().position, mArraySerial);
}

#include <core/array/ArrayConfiguration.h>

#include <core/settings/ProcessingSettings.h>

#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kNotLoaded = "ArrayConfiguration has not loaded ArrayDescription";

// printf's "%.*g" with precision 17: 48000 is written "48000", 16537.5 "16537.5".
std::string FormatRate(double rate) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", 17, rate);
  return text;
}

// Reads the value under the key with `read`. A missing key fails with the list's own error, which
// names the key. A value that cannot be read fails with its own text followed by the name of the
// attribute: a std::invalid_argument stays one, anything else (the value's runtime errors, the
// number parser's cast errors) becomes a std::runtime_error of kind InvalidInput.
template <typename Read>
auto ReadAttribute(const ZqKeyValueList& attributes, const char* key, Read read) {
  const ZqValue& value = attributes.Get(key);
  const auto named = [key](const char* text) {
    return std::string(text) + " (stream-group attribute \"" + key + "\")";
  };
  try {
    return read(value);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(named(e.what()));
  } catch (const std::exception& e) {
    throw ZqException(ZqErrorKind::InvalidInput, named(e.what()));
  }
}

std::string Text(const ZqValue& value) { return value.Get<std::string>(); }

}  // namespace

ArrayConfiguration::ArrayConfiguration() = default;

ArrayConfiguration::ArrayConfiguration(const ArrayDescription& description, double arraySampleRate)
    : mArrayDescription(description), mArraySampleRate(arraySampleRate) {
  InitiateArrayConfig();
}

ArrayConfiguration::ArrayConfiguration(std::string arrayType, ZqVersion firmwareVersion, double arraySampleRate,
                                       std::string arraySerial, std::string partNumber,
                                       std::shared_ptr<const ZqAudioCalibration> calibration)
    : mArrayDescription(arrayType, firmwareVersion, arraySerial, partNumber, std::move(calibration)),
      mArraySampleRate(arraySampleRate),
      mArrayType(std::move(arrayType)) {
  InitiateArrayConfig();
}

ArrayConfiguration::ArrayConfiguration(std::shared_ptr<const ZqDataBlock> deviceConfiguration, double arraySampleRate,
                                       std::string arraySerial, ZqVersion /*firmwareVersion*/,
                                       std::shared_ptr<const ZqAudioCalibration> calibration)
    : mArrayDescription(std::move(deviceConfiguration), arraySerial, std::move(calibration)),
      mArraySampleRate(arraySampleRate) {
  InitiateArrayConfig();
}

ArrayConfiguration::ArrayConfiguration(const ArrayDescription& description, double arraySampleRate,
                                       int processingBlockSize)
    : mArrayDescription(description), mArraySampleRate(arraySampleRate), mProcessingBlockSize(processingBlockSize) {
  if (processingBlockSize < 1) {
    throw std::invalid_argument("ArrayConfiguration: processing block size must be positive, not " +
                                std::to_string(processingBlockSize));
  }
  CollectUnusedMicrophones();
}

ArrayConfiguration::~ArrayConfiguration() = default;

void ArrayConfiguration::InitiateArrayConfig() {
  const double beamformerRate = GetBeamformerSampleRate();
  const ProcessingSettings& parameters = ProcessingSettings::Current();
  if (beamformerRate == 33075.0) {
    mProcessingBlockSize = static_cast<int>(parameters.blockSize33075);
  } else if (beamformerRate == 44100.0) {
    mProcessingBlockSize = static_cast<int>(parameters.blockSize44100);
  } else {
    throw ZqException(ZqErrorKind::Unsupported,
                      std::string("void ArrayConfiguration::InitiateArrayConfig()") +
                          " Could not determine processing block size for beamformer samplerate " +
                          FormatRate(beamformerRate) + "Hz");
  }
  CollectUnusedMicrophones();
}

void ArrayConfiguration::CollectUnusedMicrophones() {
  for (const ArrayDescription::MicrophoneElement& element : mArrayDescription.GetMicrophoneElements()) {
    if (!element.enabled) {
      mUnusedMicrophones.insert(element.name);
    }
  }
}

std::shared_ptr<ArrayConfiguration> ArrayConfiguration::Create(ZqKeyValueList attributes) {
  const double sampleRate =
      ReadAttribute(attributes, "ArraySampleRate", [](const ZqValue& value) { return value.ConvertToDouble(); });
  const std::string serial = ReadAttribute(attributes, "ArraySerial", Text);
  const ZqVersion firmwareVersion = ReadAttribute(
      attributes, "ArrayFirmwareVersion", [](const ZqValue& value) { return ZqVersion(value.Get<std::string>()); });

  std::shared_ptr<const ZqAudioCalibration> calibration;
  if (attributes.HasKey("AudioCalibration")) {
    calibration = ReadAttribute(attributes, "AudioCalibration", [](const ZqValue& value) {
      return std::make_shared<const ZqAudioCalibration>(value.GetKeyValueList());
    });
  }

  if (attributes.HasKey("ArrayDeviceConfiguration")) {
    std::shared_ptr<const ZqDataBlock> block =
        ReadAttribute(attributes, "ArrayDeviceConfiguration", [](const ZqValue& value) { return value.GetData(); });
    return std::make_shared<ArrayConfiguration>(std::move(block), sampleRate, serial, firmwareVersion,
                                                std::move(calibration));
  }
  const std::string arrayType = ReadAttribute(attributes, "ArrayType", Text);
  const std::string partNumber =
      attributes.HasKey("ArrayPartNumber") ? ReadAttribute(attributes, "ArrayPartNumber", Text) : std::string();
  return std::make_shared<ArrayConfiguration>(arrayType, firmwareVersion, sampleRate, serial, partNumber,
                                              std::move(calibration));
}

int ArrayConfiguration::GetBeamformerUpsamplingFactor() const {
  return (mArraySampleRate == 22050.0 || mArraySampleRate == 16537.5) ? 2 : 1;
}

double ArrayConfiguration::GetBeamformerSampleRate() const {
  return mArraySampleRate * GetBeamformerUpsamplingFactor();
}

int ArrayConfiguration::GetSamplesPerChannel() const { return mProcessingBlockSize / GetBeamformerUpsamplingFactor(); }

ZqTimeInterval ArrayConfiguration::GetAudioSamplePeriod() const {
  return GetSamplePeriodForArraySampleRate(mArraySampleRate);
}

ZqTimeInterval ArrayConfiguration::GetSamplePeriodForArraySampleRate(double arraySampleRate) {
  return ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(arraySampleRate);
}

std::vector<double> ArrayConfiguration::GetSupportedArraySampleRates() {
  return {48000.0, 44100.0, 33075.0, 22050.0, 16537.5};
}

std::vector<double> ArrayConfiguration::GetSupportedBeamformerSampleRates() { return {44100.0, 33075.0}; }

const ArrayDescription& ArrayConfiguration::LoadedDescription() const {
  if (!mArrayDescription.Good()) {
    throw ZqException(ZqErrorKind::Unavailable, kNotLoaded);
  }
  return mArrayDescription;
}

bool ArrayConfiguration::CheckArrayDescriptionPresence() const {
  LoadedDescription();
  return true;
}

const ArrayDescription::MicrophoneElementVector& ArrayConfiguration::GetMicrophoneElements() const {
  return LoadedDescription().GetMicrophoneElements();
}

int ArrayConfiguration::GetNumberOfChannels() const { return LoadedDescription().GetMicrophoneElementCount(); }

int ArrayConfiguration::GetMicrophoneElementCount() const { return LoadedDescription().GetMicrophoneElementCount(); }

const ArrayDescription::AudioNetworkProtocol& ArrayConfiguration::GetAudioNetworkProtocol() const {
  return LoadedDescription().GetAudioNetworkProtocol();
}

std::string ArrayConfiguration::GetConfigSubPath() const { return LoadedDescription().GetConfigSubpath(); }

std::shared_ptr<const ZqDataBlock> ArrayConfiguration::GetBinaryRepresentation() const {
  return mArrayDescription.GetBinaryRepresentation();
}

std::vector<ArrayDescription::MicrophoneElementVector> ArrayConfiguration::ExtractMicrophoneElementVectors(
    const std::vector<std::shared_ptr<const ArrayConfiguration>>& configurations) {
  std::vector<ArrayDescription::MicrophoneElementVector> vectors;
  vectors.reserve(configurations.size());
  for (size_t i = 0; i < configurations.size(); ++i) {
    if (!configurations[i]) {
      throw std::invalid_argument(
          "static std::vector<ArrayDescription::MicrophoneElementVector> "
          "ArrayConfiguration::ExtractMicrophoneElementVectors(const std::vector<std::shared_ptr<const "
          "ArrayConfiguration>> &): no configuration at index " +
          std::to_string(i));
    }
    vectors.push_back(configurations[i]->GetMicrophoneElements());
  }
  return vectors;
}

ArrayConfiguration::MicrophoneNameSet ArrayConfiguration::GetUnusedMicrophones() const { return mUnusedMicrophones; }

ArrayConfiguration::MicrophoneNameSet ArrayConfiguration::GetAutoDisabledMicrophones() const {
  std::lock_guard<std::mutex> lock(mMicrophoneLock);
  return mAutoDisabledMicrophones;
}

ArrayConfiguration::MicrophoneNameSet ArrayConfiguration::GetDisabledMicrophones() const {
  std::lock_guard<std::mutex> lock(mMicrophoneLock);
  MicrophoneNameSet disabled = mAutoDisabledMicrophones;
  disabled.insert(mUnusedMicrophones.begin(), mUnusedMicrophones.end());
  return disabled;
}

void ArrayConfiguration::SetAutoDisabledMicrophones(MicrophoneNameSet microphones) {
  {
    std::lock_guard<std::mutex> lock(mMicrophoneLock);
    mAutoDisabledMicrophones = std::move(microphones);
  }
  mUpdateSignal(this);
}

ZqScopedConnection ArrayConfiguration::ConnectToUpdateSignal(std::function<void(ArrayConfiguration*)> slot) {
  return ZqScopedConnection::Create(mUpdateSignal.connect(std::move(slot)));
}

void ArrayConfiguration::SetManagingMicrophoneMonitor(std::shared_ptr<MicrophoneMonitor> monitor) {
  std::lock_guard<std::mutex> lock(mMicrophoneLock);
  mManagingMicrophoneMonitor = std::move(monitor);
}

std::shared_ptr<MicrophoneMonitor> ArrayConfiguration::GetManagingMicrophoneMonitor() const {
  std::lock_guard<std::mutex> lock(mMicrophoneLock);
  return mManagingMicrophoneMonitor.lock();
}

ZqKeyValueList ArrayConfiguration::GetStateInfo() const {
  const ArrayDescription& description = LoadedDescription();
  ZqKeyValueList info;
  info.Add(ZqKeyValuePair("ArrayType", ZqValue(mArrayType)));
  info.Add(ZqKeyValuePair("ArraySampleRate", ZqValue(mArraySampleRate)));
  ZqValueList autoDisabled;
  {
    std::lock_guard<std::mutex> lock(mMicrophoneLock);
    for (const ArrayDescription::MicrophoneElement& element : description.GetMicrophoneElements()) {
      if (mAutoDisabledMicrophones.count(element.name) != 0) {
        autoDisabled.Add(ZqValue(static_cast<long long>(element.index)));
      }
    }
  }
  info.Add(ZqKeyValuePair("AutoDisabledMicrophonesList", ZqValue(std::move(autoDisabled))));
  return info;
}

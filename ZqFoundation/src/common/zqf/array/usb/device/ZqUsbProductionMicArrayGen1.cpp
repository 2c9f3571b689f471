#include <zqf/array/usb/device/ZqUsbProductionMicArrayGen1.h>

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/device/ZqUsbStaticConfigurations.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/value/ZqValueList.h>

#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

#include <charconv>
#include <chrono>
#include <locale>
#include <stdexcept>
#include <utility>

namespace {

namespace configs = ZqUsbStaticConfigurations;

// Every part between the separators, empty ones included ("" gives one empty part).
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, begin)) {
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  parts.push_back(text.substr(begin));
  return parts;
}

// The whole text reads as a floating-point number.
bool IsNumber(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && next == end;
}

// The first occurrence of `part` removed.
std::string Without(std::string text, const std::string& part) {
  if (const std::size_t at = text.find(part); at != std::string::npos) text.erase(at, part.size());
  return text;
}

const std::vector<std::pair<std::string, std::string>>& Origin(const configs::Catalogue& catalogue,
                                                               const char* origin) {
  static const std::vector<std::pair<std::string, std::string>> none;
  const auto found = catalogue.find(origin);
  return found == catalogue.end() ? none : found->second;
}

}  // namespace

ZqUsbProductionMicArrayGen1::ZqUsbProductionMicArrayGen1(ZqUsbMicrophoneArrayGen1* array) : mArray(array) {}

bool ZqUsbProductionMicArrayGen1::SupportsAssemblyInfo() const { return true; }

ZqArrayAssemblyInfo ZqUsbProductionMicArrayGen1::GetAssemblyInfo() const {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mArray->mImpl;
  std::lock_guard<std::mutex> lock(impl.hostContextMutex);
  return ZqMorvaneHostContext(impl.GetCachedHostContext()).GetArrayAssemblyInfo();
}

void ZqUsbProductionMicArrayGen1::WriteAssemblyInfo(const ZqArrayAssemblyInfo& info) {
  WriteHostContext(
      "Starting assembly info writing", "Ended assembly info writing, size of host context after: ",
      [&](ZqMorvaneHostContext& context) { context.SetArrayAssemblyInfo(info); }, false);
}

std::vector<std::shared_ptr<const CameraLens>> ZqUsbProductionMicArrayGen1::GetCameraCalibration() const {
  return mArray->mImpl->GetCameraCalibrationCache();
}

void ZqUsbProductionMicArrayGen1::WriteCameraCalibration(std::vector<std::shared_ptr<const CameraLens>> lenses) {
  WriteHostContext(
      "Starting camera calibration writing", "Ended camera calibration writing, size of host context after: ",
      [&](ZqMorvaneHostContext& context) { context.SetCameraCalibration(lenses); }, true);
  RebootAfterWrite();
}

std::vector<std::shared_ptr<const CameraLens>> ZqUsbProductionMicArrayGen1::GetCameraLenses() {
  return GetCameraCalibration();
}

void ZqUsbProductionMicArrayGen1::SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) {
  WriteCameraCalibration(std::move(lenses));
}

std::vector<std::shared_ptr<const ZqParameterDescription>> ZqUsbProductionMicArrayGen1::GetFactorySettingsParameters() {
  const configs::Catalogue catalogue = ListStaticConfigFiles();
  ZqParameterDescription::ValidValues configurations;
  for (const auto& [name, path] : catalogue.at(configs::kInternal)) {
    configurations.emplace(name, ZqParameterDescription::SubParameters());
  }
  for (const auto& [name, path] : Origin(catalogue, configs::kUploaded)) {
    configurations.emplace(name, ZqParameterDescription::SubParameters());
  }
  return {
      ZqParameterDescription::Create(kSerialNumber, "The microphonearray's serial number", "^[0-9]{1,5}$",
                                     "00032, serial number in digits, max 5", {}),
      ZqParameterDescription::Create(
          kStaticConfig, "The microphonearray's static config, which indicates what kind of hardware the unit is",
          std::move(configurations)),
      ZqParameterDescription::Create(kBomVersion, "The BOM version of the product", "^[0-9]+\\.[0-9]+$",
                                     "3.2, bom version in digits, separated by '.'", {}),
      ZqParameterDescription::Create(kYearProduced, "The year the microphonearray was produced", "^[0-9]{2}$",
                                     "16, year in two digits", {}),
      ZqParameterDescription::Create(kVendorId,
                                     "If the array is used for secret applications, the anonymous vendor id should be "
                                     "used, otherwise the public brellix version",
                                     ZqParameterDescription::ValidValues{{kAnonymousVendor, {}}, {kPublicVendor, {}}}),
  };
}

std::vector<std::shared_ptr<const ZqParameterDescription>> ZqUsbProductionMicArrayGen1::ListFactorySettings() {
  return GetFactorySettingsParameters();
}

Json::Schema::Schema<Json::Schema::Object> ZqUsbProductionMicArrayGen1::GetFactorySettingsSchema() {
  return FactorySettingsSchema(GetFactorySettingsParameters());
}

std::map<std::string, std::string> ZqUsbProductionMicArrayGen1::ReadFactorySettings() {
  const ZqMicrophoneArray::ArrayInformation information = mArray->GetArrayInformation();
  const MvVersion version = mArray->GetMorvaneDevice()->GetDeviceVersion();
  const std::string configVersion =
      "v" + std::to_string(version.config.GetMajor()) + "." + std::to_string(version.config.GetMinor());
  std::map<std::string, std::string> settings;

  settings[kSerialNumber] = Split(information.serialNumber, '-').back();
  const std::vector<std::string> revision = Split(information.revisionNumber, '-');
  settings[kYearProduced] = revision.front().empty() ? std::string() : revision.front().substr(1);
  for (const std::string& part : revision) {
    if (part.find("BOM") != std::string::npos) {
      settings[kBomVersion] = part.substr(std::min<std::size_t>(3, part.size()));
      break;
    }
  }

  const std::string& article = information.articleNumber;
  const std::string& revisionNumber = information.revisionNumber;
  const std::size_t dash = revisionNumber.find('-');
  const std::string suffix = dash == std::string::npos ? revisionNumber : revisionNumber.substr(dash + 1);
  std::vector<std::string> candidates;
  if (!article.empty() && !revisionNumber.empty()) {
    const configs::Catalogue catalogue = ListStaticConfigFiles();
    for (const char* origin : {configs::kInternal, configs::kUploaded}) {
      for (const auto& [name, path] : Origin(catalogue, origin)) {
        if (name.starts_with(article) && (name.ends_with(suffix) || name.ends_with(configVersion))) {
          candidates.push_back(name);
        }
      }
    }
  }
  if (candidates.size() > 1) throw std::runtime_error("Have not matched for bom yet, please fix");
  settings[kStaticConfig] = candidates.empty() ? std::string() : candidates.front();

  const uint16_t vendor = mArray->GetMorvaneDevice()->GetUsbDevice()->GetDeviceDescriptor().vendorId;
  if (vendor == kAnonymousVendorId) settings[kVendorId] = kAnonymousVendor;
  if (vendor == kPublicVendorId) settings[kVendorId] = kPublicVendor;
  return settings;
}

ZqUsbProductionMicArrayGen1::StaticConfigurationWrite ZqUsbProductionMicArrayGen1::PlanStaticConfigurationWrite(
    const std::map<std::string, std::string>& settings) {
  const std::string name = Without(settings.at(kStaticConfig), configs::kUploadedSuffix);
  const std::vector<std::string> dashParts = Split(name, '-');
  if (dashParts.size() < 2) throw std::runtime_error("Format error in static config, could not split from -");

  StaticConfigurationWrite write;
  std::string serial = settings.at(kSerialNumber);
  if (serial.size() < 5) serial.insert(0, 5 - serial.size(), '0');
  write.productKey = IsNumber(dashParts[1]) ? dashParts[0] + "-" + dashParts[1] : dashParts[0];
  write.serialNumber = write.productKey + "-" + serial;

  const std::vector<std::string> underscoreParts = Split(name, '_');
  write.articleNumber = underscoreParts[0];
  const std::string& bom = settings.at(kBomVersion);
  const std::string& year = settings.at(kYearProduced);
  if (!bom.empty()) {
    write.variant = "BOM" + bom;
    write.revisionNumber = "Y" + year + "-BOM" + bom;
  } else {
    // Without a BOM version the variant comes from the name alone.
    if (underscoreParts.size() < 2 || underscoreParts[1].empty()) {
      throw std::runtime_error("Format error in static config, could not split from _");
    }
    write.variant = underscoreParts[1];
    write.revisionNumber = "Y" + year + "-" + write.variant;
  }
  return write;
}

std::string ZqUsbProductionMicArrayGen1::WriteFactorySettings(std::map<std::string, std::string> settings) {
  const StaticConfigurationWrite write = PlanStaticConfigurationWrite(settings);
  const std::string& name = settings.at(kStaticConfig);

  const configs::Catalogue catalogue = ListStaticConfigFiles();
  std::shared_ptr<ZqDataBlock> data;
  for (const char* origin : {configs::kInternal, configs::kUploaded}) {
    for (const auto& [listed, path] : Origin(catalogue, origin)) {
      if (!data && listed == name) data = configs::ReadFile(origin, path);
    }
  }
  if (!data) throw std::runtime_error("Unknown static config: '" + name + "'");
  const std::shared_ptr<ZqIoUtils::ArchiveReader> archive =
      ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock>(std::move(data)));

  const std::string& vendor = settings.at(kVendorId);
  if (vendor != kPublicVendor && vendor != kAnonymousVendor) {
    throw std::runtime_error("Unknown USB vendor ID requested.");
  }
  const bool anonymous = vendor == kAnonymousVendor;

  // The last gate before the array is changed. An empty BOM version means none: the variant
  // then comes from the configuration's name.
  ZqKeyValueList checked;
  for (const auto& [key, value] : settings) {
    if (key != kBomVersion || !value.empty()) checked.Add({key, value});
  }
  ZqKeyValueList schema;
  try {
    schema = GetFactorySettingsSchema().ToKeyValueList();
  } catch (const std::out_of_range&) {
    throw std::runtime_error("Factory settings cannot be checked without a built-in static configuration");
  }
  const Json::Schema::ValidateResult result = Json::Schema::Validate(checked, schema);
  if (!result.Passed()) {
    throw std::runtime_error("Factory settings do not match their schema: " + JsonSchemaValidationReport(result));
  }

  const std::shared_ptr<ZqMorvaneDevice> device = mArray->GetMorvaneDevice();
  const auto production = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(device);
  // Raised for good: the array reboots at the end, and after a failed write it must not be used.
  mArray->mImpl->upgradeInProgress.exchange(true);
  production->WriteStaticConfiguration(archive, write.productKey, write.variant, true, anonymous, write.serialNumber,
                                       write.articleNumber, write.revisionNumber);
  ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(device)->AddProductionLogEntry(
      ZqTimestamp::Now(), "Wrote static factory settings ");
  if (mArray->FullRebootSupported()) mArray->Reboot();
  return write.serialNumber;
}

int ZqUsbProductionMicArrayGen1::GetSensorCalibrationType() const {
  if (!mArray->HasArraySensorStream()) return 0;
  std::string serial = mArray->GetArrayInformation().serialNumber;
  if (serial.empty()) throw std::runtime_error("Array serial number was empty");
  const auto& letters = std::use_facet<std::ctype<char>>(std::locale());
  letters.tolower(serial.data(), serial.data() + serial.size());
  return serial.find("qrd-910ip") != std::string::npos ? 2 : 1;
}

void ZqUsbProductionMicArrayGen1::WriteSensorCalibration(const SensorCalibrationData& calibration) {
  const SensorCalibrationData stored(calibration.GetList());
  WriteHostContext(
      "Starting sensor calibration writing", "Ended sensor calibration writing, size of host context after: ",
      [&](ZqMorvaneHostContext& context) { context.SetSensorCalibration(stored); }, false);
  RebootAfterWrite();
}

SensorCalibrationData ZqUsbProductionMicArrayGen1::GetSensorCalibration() const {
  return mArray->mImpl->LookUpSensorCalibration();
}

bool ZqUsbProductionMicArrayGen1::HasAudioCalibrationSupport() const { return true; }

void ZqUsbProductionMicArrayGen1::WriteAudioCalibration(std::shared_ptr<const ZqAudioCalibration> calibration) {
  if (!calibration) throw std::invalid_argument("There is no audio calibration to write");
  WriteHostContext(
      "Starting audio calibration writing", "Ended audio calibration writing, size of host context after: ",
      [&](ZqMorvaneHostContext& context) { context.SetAudioCalibration(*calibration); }, false);
  RebootAfterWrite();
}

std::shared_ptr<const ZqAudioCalibration> ZqUsbProductionMicArrayGen1::GetAudioCalibration() const {
  return mArray->mImpl->LookUpAudioCalibration();
}

bool ZqUsbProductionMicArrayGen1::SupportsDeviceChangelog() const { return true; }

ZqProductionMicrophoneArray::DeviceChangelog ZqUsbProductionMicArrayGen1::GetDeviceChangelog() const {
  // Every record, also those written within one millisecond (a host-context write logs two).
  const auto records =
      ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(mArray->GetMorvaneDevice())->GetProductionLogRecords();
  return DeviceChangelog(records.begin(), records.end());
}

void ZqUsbProductionMicArrayGen1::WriteDeviceChangelogEntry(ZqTimestamp time, std::string text) {
  if (text.empty()) throw std::runtime_error("There is no text in the log entry");
  ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(mArray->GetMorvaneDevice())
      ->AddProductionLogEntry(time, std::move(text));
}

void ZqUsbProductionMicArrayGen1::VitalizeArray() {
  // This array's bus position, so that the recovery takes no other array that happens to be
  // plugged in.
  ZqUsbMicrophoneArrayGen1::ZombieVitalize([](double, std::string) {}, mArray->GetArrayIdentifier());
}

void ZqUsbProductionMicArrayGen1::WriteHostContext(const char* starting, const char* ended,
                                                   const std::function<void(ZqMorvaneHostContext&)>& set,
                                                   bool forgetLenses) {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mArray->mImpl;
  const auto production = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(impl.device);
  std::lock_guard<std::mutex> lock(impl.hostContextMutex);
  const std::shared_ptr<ZqDataBlock> stored = impl.GetCachedHostContext();
  std::string first = starting;
  if (stored) first += ", size of host context before: " + std::to_string(stored->Size());
  production->AddProductionLogEntry(ZqTimestamp::Now(), first);
  ZqMorvaneHostContext context(stored);
  set(context);
  const std::shared_ptr<ZqDataBlock> encoded = context.Encode();
  impl.device->SetHostContext(encoded);
  // The device holds the new context from here on: a reader must fetch it, whatever follows. A
  // cache kept after a failing second entry would hand the old context to the next write,
  // which would then undo this one.
  impl.hostContextCache.reset();
  if (forgetLenses) impl.cameraCalibrationCache.clear();
  production->AddProductionLogEntry(ZqTimestamp::Now(), ended + std::to_string(encoded->Size()));
}

void ZqUsbProductionMicArrayGen1::RebootAfterWrite() {
  // The EEPROM write settles before the device restarts.
  ZqMonotonicClock::SleepFor(std::chrono::milliseconds(500));
  mArray->Reboot();
}

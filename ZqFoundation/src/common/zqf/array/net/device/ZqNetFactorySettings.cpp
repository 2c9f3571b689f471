#include <zqf/array/net/device/ZqNetFactorySettings.h>

#include <zqf/array/description/ZqProductionMicrophoneArray.h>

#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqNetworkUtils.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/ValidateResult.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/log/ZqLog.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

using namespace ZqNetFactorySettings;

const char* const kRevisionRegex = "^Y([0-9]{2})-B([0-9]{1,2}[.][0-9]{1,2})$";
const char* const kRevisionLegacyAssembly = "^Y([0-9]{2})-B([0-9]{1,2}[.][0-9]{1,2})/A([0-9]{1,2}[.][0-9]{1,2})([*]|)$";
const char* const kRevisionLegacyGen1 =
    "^A([0-9]{2})-([0-9]{1,2}[.][0-9]{1,2})-([0-9]{1,2}[.][0-9]{1,2})-([0-9]{1,2}[.][0-9]{1,2})([*]|)$";
const char* const kIpOctet = "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)";

FactoryFieldFormatTable MakeGen2Formats() {
  const FactoryFieldFormat revision{kRevisionRegex, "Y13-B1.2", {kRevisionLegacyAssembly, kRevisionLegacyGen1}};
  return {
      {"T1",
       {{kSerialNumber, {"^QRL810-([0-9]{5})$", "QRL810-00001", {}}},
        {kArticleNumber, {"^(QRB-810)((?:-[A-Z]+[x0-9]+)*)$", "QRB-810-L1-Dx-F1", {}}},
        {kRevisionNumber, {kRevisionRegex, "Y13-B1.2", {kRevisionLegacyAssembly}}}}},
      {"P1",
       {{kSerialNumber, {"^QRY([0-9]{5})$", "QRY00001", {}}},
        {kArticleNumber, {"^(QRY-710)((?:-[A-Z]+[x0-9]+)*)$", "QRY-710-L2-F1", {"^(QRY-710)(-[A-Z]+-[A-Z0-9]+)$"}}},
        {kRevisionNumber, revision}}},
      {"Sx",
       {{kSerialNumber, {"^QRA(650|670|640)-([0-9]{5})$", "QRA[650,670,640]-00001", {}}},
        {kArticleNumber,
         {"^(QRA-(650|670|640))((?:-[A-Z]+[x0-9]+)*)$",
          "QRA-[650,670,640]-M1-L2-F2",
          {"^QRA-(650|670|640)(-[A-Z]+-[A-Z0-9]+)$"}}},
        {kRevisionNumber, revision}}},
  };
}

FactoryFieldFormatTable MakeGen1Formats() {
  const FactoryFieldFormat serial{"^QRA([0-9]{5})$", "QRA00001", {}};
  const FactoryFieldFormat revision{kRevisionLegacyGen1, "A10-2.3-2.4-0.0", {}};
  auto type = [&](const char* article, const char* example) {
    return std::map<std::string, FactoryFieldFormat>{
        {kSerialNumber, serial}, {kArticleNumber, {article, example, {}}}, {kRevisionNumber, revision}};
  };
  return {
      {"C1", type("^(QRA-620)(-[A-Z]+-[A-Z0-9]+)$", "QRA-620-S-ODFAI")},
      {"C2", type("^(QRA-610)(-[A-Z]+-[A-Z0-9]+)$", "QRA-610-S-ODFAI")},
      {"C3", type("^(QRA-630)(-[A-Z]+-[A-Z0-9]+)$", "QRA-630-S-BDFAI")},
  };
}

// std::map::at names no key in its message; the table look-ups keep that text whatever the
// standard library says.
template <typename Map>
const typename Map::mapped_type& At(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) throw std::out_of_range("map::at:  key not found");
  return found->second;
}

const std::string& Setting(const Settings& settings, const char* name) { return At(settings, name); }

struct HelpText {
  const char* name;
  const char* text;
};
constexpr HelpText kHelpTexts[] = {
    {kSerialNumber, "The microphonearray's serial number"},
    {kArticleNumber, "The microphonearray's article description, which indicates what kind of hardware the unit is"},
    {kRevisionNumber, "The hardware revision of the microphonearray"},
    {kFallbackArrayType, "The recovery array type, if the microphonearray needs firmware recovery"},
    {kInternalCameraType, "Specify the internal camera type in this version"},
    {kSamplerate,
     "The microphonearray's supported samplerates, written in flash to make it boot with correct samplerate"},
    {kDcCardVariant, "Specify the power control hardware of the microphonearray"},
    {kMacAddress0, "The mac address of the ethernet interface 0"},
    {kMacAddress1, "The mac address of the ethernet interface 1"},
    {kIpAddress, "The ip address of both ethernet interfaces"},
    {kMulticastAddress, "The multicast address where the microphonearray will stream data to"},
};

std::string HelpTextOf(const char* name) {
  for (const HelpText& entry : kHelpTexts) {
    if (std::strcmp(entry.name, name) == 0) return entry.text;
  }
  return {};
}

std::shared_ptr<const ZqParameterDescription> FreeText(const char* name, const FactoryFieldFormat& format) {
  return ZqParameterDescription::Create(name, HelpTextOf(name), format.regex, format.example, format.legacyRegexes);
}

std::shared_ptr<const ZqParameterDescription> Choice(const char* name, const std::vector<std::string>& values) {
  ZqParameterDescription::ValidValues validValues;
  for (const std::string& value : values) validValues.emplace(value, ZqParameterDescription::SubParameters());
  return ZqParameterDescription::Create(name, HelpTextOf(name), std::move(validValues));
}

Descriptions DescribeIdentity(const std::map<std::string, FactoryFieldFormat>& formats) {
  return {FreeText(kSerialNumber, At(formats, kSerialNumber)), FreeText(kArticleNumber, At(formats, kArticleNumber)),
          FreeText(kRevisionNumber, At(formats, kRevisionNumber))};
}

// The value names whose bits make the byte of an enumerated flash field.
struct EnumeratedValue {
  const char* text;
  std::vector<std::string> valueNames;
};

const std::vector<EnumeratedValue>& CameraValues() {
  static const std::vector<EnumeratedValue> values = {
      {kBrellixCameraCard, {"CAMERAINFO_ENUM_model_standard", "CAMERAINFO_ENUM_typeof_FPGACAMERA"}},
      {kAxisCamera, {"CAMERAINFO_ENUM_model_standard", "CAMERAINFO_ENUM_typeof_IPCAMERA"}},
  };
  return values;
}

// In the order the stored byte is compared with them.
const std::vector<EnumeratedValue>& DcCardValues() {
  static const std::vector<EnumeratedValue> values = {
      {"DC control card revision A", {"productVariant_ENUM_DCCard_DCControlCard_revA"}},
      {"Simple DCDC", {"productVariant_ENUM_DCCard_simpleDCDC"}},
      {"DC control card revision B", {"productVariant_ENUM_DCCard_DCControlCard_revB"}},
      {"DC control card revision C", {"productVariant_ENUM_DCCard_DCControlCard_revC"}},
  };
  return values;
}

std::vector<std::string> SamplerateValueNames(const std::string& text, const Settings& settings) {
  const char* frequency = nullptr;
  if (text == "16537.5 Hz") {
    frequency = "sampleMode_ENUM_frequency_FS_16537_5";
  } else if (text == "22050 Hz") {
    frequency = "sampleMode_ENUM_frequency_FS_22050";
  } else if (text == "33075 Hz") {
    frequency = "sampleMode_ENUM_frequency_FS_33075";
  } else if (text == "44100 Hz") {
    // Arrays of the S types boot the default rate as 44100 Hz.
    const std::string& fallback = Setting(settings, kFallbackArrayType);
    frequency = !fallback.empty() && fallback[0] == 'S' ? "sampleMode_ENUM_frequency_FS_default_16537_5"
                                                        : "sampleMode_ENUM_frequency_FS_44100";
  }
  if (frequency == nullptr) return {};
  return {frequency, "sampleMode_ENUM_regulation_off"};
}

// The byte of an enumerated field for `text`; 0 for a text that is not listed.
uint8_t EnumeratedByte(const ArrayNetworkRegisterMapping& map, const char* field,
                       const std::vector<EnumeratedValue>& values, const std::string& text) {
  for (const EnumeratedValue& value : values) {
    if (text == value.text) return map.BuildFlashFieldValueFromFields(field, value.valueNames);
  }
  return 0;
}

ArrayNetworkFlashFieldDescription FieldWithin(const ArrayNetworkRegisterMapping& map, const char* name,
                                              size_t blockSize, size_t minimumSize) {
  const ArrayNetworkFlashFieldDescription field = map.GetFlashFieldDescription(name);
  const long long size = std::max<long long>(field.size, static_cast<long long>(minimumSize));
  if (field.startAddress < 0 || field.startAddress + size > static_cast<long long>(blockSize)) {
    throw std::runtime_error(std::string("Flash field ") + name + " lies outside the network block");
  }
  return field;
}

// Copies the bytes (zero-padded or cut to the field's size) into the field, in its byte order.
void CopyIntoField(const ArrayNetworkRegisterMapping& map, const char* name, const uint8_t* bytes, size_t count,
                   std::vector<uint8_t>& block) {
  const ArrayNetworkFlashFieldDescription field = FieldWithin(map, name, block.size(), 0);
  if (field.size < 1) return;
  std::vector<uint8_t> source(static_cast<size_t>(field.size), 0);
  std::copy_n(bytes, std::min(count, source.size()), source.begin());
  map.CopyFlashDataAccordingToFlashField(name, block.data() + field.startAddress, source.data());
}

void StoreByte(const ArrayNetworkRegisterMapping& map, const char* name, uint8_t value, std::vector<uint8_t>& block) {
  const ArrayNetworkFlashFieldDescription field = FieldWithin(map, name, block.size(), 1);
  block[static_cast<size_t>(field.startAddress)] = value;
}

void PutText(const std::string& text, size_t offset, size_t limit, uint8_t* block) {
  std::memcpy(block + offset, text.data(), std::min(text.size(), limit));
}

}  // namespace

const FactoryFieldFormatTable Gen2FactoryFieldFormats = MakeGen2Formats();
const FactoryFieldFormatTable Gen1FactoryFieldFormats = MakeGen1Formats();

std::string ZqNetFactorySettings::Gen2FamilyKey(const std::string& family) {
  return !family.empty() && family[0] == 'S' ? "Sx" : family;
}

ZqNetFactorySettings::Descriptions ZqNetFactorySettings::DescribeGen2(const std::string& family,
                                                                      const ArrayNetworkRegisterMapping& flashMap) {
  Descriptions descriptions = DescribeIdentity(At(Gen2FactoryFieldFormats, Gen2FamilyKey(family)));
  const bool s = !family.empty() && family[0] == 'S';
  const bool p = !family.empty() && family[0] == 'P';
  if (flashMap.HasFlashFieldDescription("PRODUCT_ID")) {
    descriptions.push_back(
        Choice(kFallbackArrayType, s ? std::vector<std::string>{"S1", "S2", "S3"} : std::vector<std::string>{family}));
  }
  if (flashMap.HasFlashFieldDescription("CAMERAINFO")) {
    descriptions.push_back(Choice(kInternalCameraType, p ? std::vector<std::string>{kBrellixCameraCard, kAxisCamera}
                                                         : std::vector<std::string>{kBrellixCameraCard}));
  }
  if (flashMap.HasFlashFieldDescription("sampleMode")) {
    descriptions.push_back(Choice(kSamplerate, {"16537.5 Hz", "22050 Hz", "33075 Hz", "44100 Hz"}));
  }
  if (flashMap.HasFlashFieldDescription("productVariant")) {
    descriptions.push_back(
        Choice(kDcCardVariant, p ? std::vector<std::string>{"DC control card revision A", "DC control card revision B",
                                                            "DC control card revision C", "Simple DCDC"}
                                 : std::vector<std::string>{"Simple DCDC"}));
  }
  const FactoryFieldFormat mac{"^([0-9A-Fa-f]{2}[:-]){5}([0-9A-Fa-f]{2})$", "02:5A:3C:12:23:02", {}};
  descriptions.push_back(FreeText(kMacAddress0, mac));
  descriptions.push_back(FreeText(kMacAddress1, mac));
  descriptions.push_back(FreeText(kIpAddress, {std::string("^(10)\\.(0)\\.") + kIpOctet + "\\." + kIpOctet + "$",
                                               "10.0.X.X, where X.X equals that of multicast address",
                                               {}}));
  descriptions.push_back(
      FreeText(kMulticastAddress, {std::string("^(225)\\.(0)\\.") + kIpOctet + "\\." + kIpOctet + "$",
                                   "225.0.X.X, where X.X equals that of ip address",
                                   {}}));
  return descriptions;
}

ZqNetFactorySettings::Descriptions ZqNetFactorySettings::DescribeGen1(const std::string& arrayType) {
  return DescribeIdentity(At(Gen1FactoryFieldFormats, arrayType));
}

Json::Schema::Schema<Json::Schema::Object> ZqNetFactorySettings::SchemaOf(const Descriptions& descriptions) {
  return ZqProductionMicrophoneArray::FactorySettingsSchema(descriptions);
}

void ZqNetFactorySettings::CheckSettings(const Settings& settings,
                                         const Json::Schema::Schema<Json::Schema::Object>& schema) {
  ZqKeyValueList values;
  for (const auto& [name, value] : settings) values.Add({name, value});
  const Json::Schema::ValidateResult result = Json::Schema::Validate(values, schema.ToKeyValueList());
  if (!result.Passed()) {
    throw std::invalid_argument("Factory settings do not match their schema: " + JsonSchemaValidationReport(result));
  }
}

void ZqNetFactorySettings::FillIdentityBlock(const Settings& settings, const IdentityLayout& layout, uint8_t* block,
                                             size_t size) {
  const std::string& serial = Setting(settings, kSerialNumber);
  const std::string& article = Setting(settings, kArticleNumber);
  const std::string& revision = Setting(settings, kRevisionNumber);
  if (size < layout.Size()) {
    throw std::runtime_error("Flash block of " + std::to_string(size) + " bytes cannot hold the identity (needs " +
                             std::to_string(layout.Size()) + ")");
  }
  std::memset(block, 0, size);
  PutText(serial, layout.serialOffset, layout.serialLimit, block);
  PutText(article, layout.articleOffset, layout.articleLimit, block);
  PutText(revision, layout.revisionOffset, layout.revisionLimit, block);
}

std::vector<uint8_t> ZqNetFactorySettings::BuildGen2NetworkBlock(const ArrayNetworkRegisterMapping& flashMap,
                                                                 const Settings& settings, size_t blockSize,
                                                                 const char* signature) {
  uint8_t primary[6] = {};
  uint8_t secondary[6] = {};
  const std::string& mac0 = Setting(settings, kMacAddress0);
  const std::string& mac1 = Setting(settings, kMacAddress1);
  ZqNetworkUtils::ParseMacAddress(mac0, primary);
  ZqNetworkUtils::ParseMacAddress(mac1, secondary);
  ZqPrintMessage("%s Parsed new primary MAC address:   %02x:%02x:%02x:%02x:%02x:%02x", signature, primary[0],
                 primary[1], primary[2], primary[3], primary[4], primary[5]);
  ZqPrintMessage("%s Parsed new secondary MAC address: %02x:%02x:%02x:%02x:%02x:%02x", signature, secondary[0],
                 secondary[1], secondary[2], secondary[3], secondary[4], secondary[5]);
  const std::array<uint8_t, 4> ip = ParseIPv4Address(Setting(settings, kIpAddress));
  const std::array<uint8_t, 4> multicast = ParseIPv4Address(Setting(settings, kMulticastAddress));
  ZqPrintMessage("%s Parsed new ip address:        %u.%u.%u.%u", signature, ip[0], ip[1], ip[2], ip[3]);
  ZqPrintMessage("%s Parsed new multicast address: %u.%u.%u.%u", signature, multicast[0], multicast[1], multicast[2],
                 multicast[3]);

  std::vector<uint8_t> block(blockSize, 0);
  CopyIntoField(flashMap, "MAC1", secondary, sizeof(secondary), block);
  CopyIntoField(flashMap, "MAC0", primary, sizeof(primary), block);
  CopyIntoField(flashMap, "IP_UNI", ip.data(), ip.size(), block);
  CopyIntoField(flashMap, "IP_MULTI", multicast.data(), multicast.size(), block);
  if (flashMap.HasFlashFieldDescription("CAMERAINFO")) {
    const std::string& camera = Setting(settings, kInternalCameraType);
    StoreByte(flashMap, "CAMERAINFO", EnumeratedByte(flashMap, "CAMERAINFO", CameraValues(), camera), block);
    ZqPrintMessage("Camera type: %s", camera.c_str());
  }
  if (flashMap.HasFlashFieldDescription("PRODUCT_ID")) {
    const std::string& fallback = Setting(settings, kFallbackArrayType);
    CopyIntoField(flashMap, "PRODUCT_ID", reinterpret_cast<const uint8_t*>(fallback.data()), fallback.size(), block);
    ZqPrintMessage("Fallback array type: %s", fallback.c_str());
  }
  if (flashMap.HasFlashFieldDescription("sampleMode")) {
    const std::string& samplerate = Setting(settings, kSamplerate);
    const std::vector<std::string> names = SamplerateValueNames(samplerate, settings);
    StoreByte(flashMap, "sampleMode", names.empty() ? 0 : flashMap.BuildFlashFieldValueFromFields("sampleMode", names),
              block);
    ZqPrintMessage("Samplerate: %s", samplerate.c_str());
  }
  if (flashMap.HasFlashFieldDescription("productVariant")) {
    const std::string& variant = Setting(settings, kDcCardVariant);
    StoreByte(flashMap, "productVariant", EnumeratedByte(flashMap, "productVariant", DcCardValues(), variant), block);
    ZqPrintMessage("DC card variant: %s", variant.c_str());
  }
  return block;
}

void ZqNetFactorySettings::ReadGen2NetworkBlock(const ArrayNetworkRegisterMapping& flashMap, const uint8_t* block,
                                                size_t blockSize, Settings& settings) {
  auto mac = [&](const char* field) {
    const uint8_t* b = block + FieldWithin(flashMap, field, blockSize, 6).startAddress;
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return std::string(text);
  };
  auto address = [&](const char* field) {
    const uint8_t* b = block + FieldWithin(flashMap, field, blockSize, 4).startAddress;
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
  };
  settings[kMacAddress0] = mac("MAC0");
  settings[kMacAddress1] = mac("MAC1");
  settings[kMulticastAddress] = address("IP_MULTI");
  settings[kIpAddress] = address("IP_UNI");
  if (flashMap.HasFlashFieldDescription("productVariant")) {
    const uint8_t stored = block[FieldWithin(flashMap, "productVariant", blockSize, 1).startAddress];
    for (const EnumeratedValue& value : DcCardValues()) {
      if (flashMap.BuildFlashFieldValueFromFields("productVariant", value.valueNames) == stored) {
        settings[kDcCardVariant] = value.text;
        break;
      }
    }
  }
}

std::string ZqNetFactorySettings::SamplerateText(double samplerateHz) {
  if (samplerateHz == 44100.0) return "44100 Hz";
  if (samplerateHz == 16537.5) return "16537.5 Hz";
  if (samplerateHz == 33075.0) return "33075 Hz";
  if (samplerateHz == 22050.0) return "22050 Hz";
  return {};
}

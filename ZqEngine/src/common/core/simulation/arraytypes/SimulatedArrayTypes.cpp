#include <core/simulation/arraytypes/SimulatedArrayTypes.h>

#include <core/array/ArrayConfiguration.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

constexpr const char* kRevision = "ZqSimulation";
constexpr int kIdentifierLength = 8;

struct Alias {
  const char* alias;
  const char* arrayType;
};

constexpr Alias kAliases[] = {
    {"QRA620", "C1"},
    {"QRA610", "C2"},
    {"QRA630", "C3"},
    {"QRA670", "S1"},
    {"QRA650", "S2"},
    {"QRA640", "S3"},
    {"Tessavan", "P1"},
    {"QRY710", "P1"},
    {"Qrl", "T1"},
    {"Qrl810", "T1"},
    {"Dravik-350", "V350-1"},
    {"Ostmere-360", "VF360-1"},
    {"Tervish-370", "V370"},
    {"Parvolin", "QRD910"},
    {"QRD910", "QRD910"},
    {"Haltvane G2", "QRD910IP"},
    {"QRD910IP", "QRD910IP"},
    {"Brenmor-24", "Kesta24"},
    {"Brenmor-48", "Kesta48"},
    {"Brenmor-72", "Kesta72"},
};

// Lower case in ASCII only: the result must not depend on the process's locale.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a search for ".*<tail>" finds: within the first line (lines end at '\n' or '\r') where
// `tailAt` holds at some position, the last such position, and the line's start.
template <typename TailAt>
std::optional<std::pair<size_t, size_t>> LastInFirstLine(const std::string& text, size_t tailLength, TailAt tailAt) {
  for (size_t lineStart = 0; lineStart <= text.size();) {
    size_t lineEnd = lineStart;
    while (lineEnd < text.size() && !IsLineBreak(text[lineEnd])) ++lineEnd;
    for (size_t end = lineEnd; end >= lineStart + tailLength; --end) {
      if (tailAt(end - tailLength)) return std::make_pair(lineStart, end - tailLength);
    }
    lineStart = lineEnd + 1;
  }
  return std::nullopt;
}

// The name's type: its text up to the first '-', with a following "-1".
std::string StaticConfigTypePrefix(const std::string& fileName) {
  size_t end = std::min(fileName.find('-'), fileName.size());
  if (fileName.compare(end, 2, "-1") == 0) end += 2;
  return fileName.substr(0, end);
}

// The name up to the digit before ".zip" (any character in place of the dot), as "(.*.\d).zip"
// finds it; empty when there is none.
std::string StaticConfigFullName(const std::string& fileName) {
  const auto found = LastInFirstLine(fileName, 6, [&](size_t at) {
    return IsDigit(fileName[at + 1]) && !IsLineBreak(fileName[at + 2]) && fileName.compare(at + 3, 3, "zip") == 0;
  });
  return found ? fileName.substr(found->first, found->second + 2 - found->first) : "";
}

// "<digit><any character><digit>" after the last `marker`, as ".*<marker>(\d.\d)" finds it;
// empty when there is none.
std::string StaticConfigVersionAfter(const std::string& fileName, std::string_view marker) {
  const auto found = LastInFirstLine(fileName, marker.size() + 3, [&](size_t at) {
    const size_t digits = at + marker.size();
    return fileName.compare(at, marker.size(), marker) == 0 && IsDigit(fileName[digits]) &&
           !IsLineBreak(fileName[digits + 1]) && IsDigit(fileName[digits + 2]);
  });
  return found ? fileName.substr(found->second + marker.size(), 3) : "";
}

std::string RandomIdentifier() {
  // Printable ASCII from the secure source.
  return ZqCryptoUtils::GetRandom(kIdentifierLength);
}

ZqKeyValueList GroupAttributes(const std::string& serial, const std::string& partNumber, const std::string& firmware,
                               const std::string& type, double sampleRate) {
  return ZqKeyValueList{{"Type", "MicrophoneArray"},
                        {"ArraySerial", serial},
                        {"ArrayPartNumber", partNumber},
                        {"ArrayRevisionNumber", kRevision},
                        {"ArrayFirmwareVersion", firmware},
                        {"ArrayType", type},
                        {"ArrayIdentifier", RandomIdentifier()},
                        {"ArraySampleRate", SimulatedArrayTypes::SampleRateText(sampleRate)}};
}

struct Candidate {
  SimulatedArrayTypes::StaticConfigName name;
  std::shared_ptr<const ZqDataBlock> hostConfiguration;
};

std::shared_ptr<const ZqDataBlock> ReadProtectedHostConfiguration(const std::string& name,
                                                                  const std::filesystem::path& storedPath) {
  const std::shared_ptr<ZqInputStream> stream = ZqCryptoUtils::ProtectedFile(name, storedPath).Open();
  const int64_t length = stream->Length();
  auto archive = ZqHeapDataBlock::Create(static_cast<unsigned long>(length));
  if (length > 0) {
    stream->Read(archive->Data(), length);
  }
  return ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock>(std::move(archive)))
      ->ExtractFile("host-config.zip");
}

std::optional<Candidate> ChooseStaticConfiguration(const std::string& resolvedType) {
  const std::filesystem::path base =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  std::string directory = base.string();
  if (directory.empty() || directory.back() != '/') {
    directory += '/';
  }
  std::optional<Candidate> choice;
  for (const auto& [fileName, storedName] :
       ZqCryptoUtils::ListFilesInVirtualFolder(directory, SimulatedArrayTypes::kStaticConfigFolder)) {
    SimulatedArrayTypes::StaticConfigName name = SimulatedArrayTypes::ParseStaticConfigName(fileName);
    std::optional<SimulatedArrayTypes::StaticConfigName> current;
    if (choice) {
      current = choice->name;
    }
    if (SimulatedArrayTypes::ReplacesChoice(resolvedType, name, current)) {
      choice = Candidate{std::move(name), ReadProtectedHostConfiguration(fileName, directory + storedName)};
    }
  }
  return choice;
}

SimulatedArray UsbArrayFrom(const Candidate& candidate, double sampleRate) {
  const std::string serial = candidate.name.typePrefix + "-Simulated";
  auto description = std::make_shared<const ArrayDescription>(candidate.hostConfiguration, serial, nullptr);
  SimulatedArray result;
  result.groupAttributes = GroupAttributes(serial, candidate.name.fullName, "0.0.0-simulated", "usb-gen1", sampleRate);
  result.groupAttributes.Add({"ArrayDeviceConfiguration", ZqValue(description->GetBinaryRepresentation())});
  result.configuration = std::make_shared<const ArrayConfiguration>(*description, sampleRate);
  result.description = std::move(description);
  return result;
}

std::optional<Candidate> FindUsbCandidate(const std::string& resolvedType) {
  if (ZqFileSystemUtils::FileExists(resolvedType)) {
    // Reading a FIFO or a device would block or never end.
    if (!ZqFileSystemUtils::IsFile(resolvedType) && !ZqFileSystemUtils::IsFolder(resolvedType)) {
      throw std::invalid_argument("Refused \"array\": " + resolvedType + " is not a regular file");
    }
    if (ZqFileSystemUtils::GetEndingForString(resolvedType, false) != "zip") {
      throw std::logic_error("Only host-config.zip files are supported when specifying static configs with full path");
    }
    Candidate candidate;
    candidate.name = {"unknown", "unknown", ZqVersion(0, 0, 0, ""), true};
    candidate.hostConfiguration = ZqIoUtils::GetFileContentAsDatablock(resolvedType);
    return candidate;
  }
  return ChooseStaticConfiguration(resolvedType);
}

}  // namespace

const std::vector<std::string>& SimulatedArrayTypes::SchemaArrayTypes() {
  static const std::vector<std::string> kTypes{
      "B0",          "B1",      "C1",          "QRA620",  "C2",        "QRA610",   "C3",          "QRA630",
      "S1",          "QRA670",  "S2",          "QRA650",  "S3",        "QRA640",   "P1",          "Tessavan",
      "QRY710",      "T1",      "Qrl",         "Qrl810",  "V340-1",    "V350-1",   "Dravik-350",  "VF360-1",
      "Ostmere-360", "V370",    "Tervish-370", "QRD910",  "Parvolin",  "QRD910IP", "Haltvane G2", "Kesta24",
      "Brenmor-24",  "Kesta48", "Brenmor-48",  "Kesta72", "Brenmor-72"};
  return kTypes;
}

const std::vector<SimulatedArrayTypes::NetworkArrayType>& SimulatedArrayTypes::NetworkArrayTypes() {
  static const std::vector<NetworkArrayType> kTable{
      {"B0", ZqVersion(1, 100, 1, ""), "B0 Simulated", "unknown"},
      {"B1", ZqVersion(7, 206, 1, ""), "B1 Simulated", "unknown"},
      {"C1", ZqVersion(7, 206, 1, ""), "QRA 620 (C1) Simulated", "QRA-620-C-BDFAI"},
      {"C2", ZqVersion(7, 206, 1, ""), "QRA 660 (C2) Simulated", "QRA-610-S-ODFCI"},
      {"C3", ZqVersion(8, 0, 1, ""), "QRA 630 (C3) Simulated", "QRA-630-S-BDFAI"},
      {"P1", ZqVersion(11, 1, 1, ""), "QRY 710 (P1) Simulated", "QRY-710-S-BC0DI"},
      {"S1", ZqVersion(1, 3, 1, ""), "QRA 670 (S1) Simulated", "QRA-670-AC-OC0DO"},
      {"S2", ZqVersion(1, 3, 1, ""), "QRA 650 (S2) Simulated", "QRA-650-L1-F1"},
      {"S3", ZqVersion(1, 3, 1, ""), "QRA 640 (S3) Simulated", "QRA-640-L1-F4"},
      {"T1", ZqVersion(1, 1, 1, ""), "QRL 810 (T1) Simulated", "QRL-810-S-D"},
      // Our demo array, whose description folder the system can always be given.
      {kDemoArrayType, ZqVersion(1, 2, 0, ""), "VRC-Spiral64 Simulated", "unknown"},
  };
  return kTable;
}

std::optional<SimulatedArrayTypes::NetworkArrayType> SimulatedArrayTypes::FindNetworkArrayType(
    const std::string& code) {
  for (const NetworkArrayType& row : NetworkArrayTypes()) {
    if (row.code == code) {
      return row;
    }
  }
  return std::nullopt;
}

std::string SimulatedArrayTypes::ResolveType(const std::optional<std::string>& array) {
  const std::string value = array.value_or(kDefaultArrayType);
  const std::string lower = AsciiLower(value);
  for (const Alias& alias : kAliases) {
    if (AsciiLower(alias.alias) == lower) {
      return alias.arrayType;
    }
  }
  return value;
}

SimulatedArrayTypes::StaticConfigName SimulatedArrayTypes::ParseStaticConfigName(const std::string& fileName) {
  StaticConfigName name;
  name.typePrefix = StaticConfigTypePrefix(fileName);
  name.fullName = StaticConfigFullName(fileName);
  std::string version = StaticConfigVersionAfter(fileName, "BOM");
  name.isBomVersion = !version.empty();
  if (version.empty()) {
    version = StaticConfigVersionAfter(fileName, "v");
  }
  if (version.empty()) {
    throw std::runtime_error("Unable to parse version number for static config " + fileName);
  }
  try {
    name.version = ZqVersion(version);
  } catch (const std::exception&) {
    // "1x2": a character other than "." between the digits.
    throw std::runtime_error("Unable to parse version number for static config " + fileName);
  }
  return name;
}

bool SimulatedArrayTypes::ReplacesChoice(const std::string& resolvedType, const StaticConfigName& candidate,
                                         const std::optional<StaticConfigName>& choice) {
  if (resolvedType == candidate.fullName) {
    return true;
  }
  // The first bill of materials of these types is not simulated.
  if ((candidate.typePrefix == "V340-1" || candidate.typePrefix == "VF360-1") && candidate.isBomVersion &&
      candidate.version.GetMajor() == 1 && candidate.version.GetMinor() == 0) {
    return false;
  }
  if (resolvedType != candidate.typePrefix) {
    return false;
  }
  if (!choice) {
    return true;
  }
  if (choice->isBomVersion != candidate.isBomVersion) {
    return !candidate.isBomVersion;
  }
  return candidate.version > choice->version;
}

SimulatedArray SimulatedArrayTypes::Build(const std::optional<std::string>& array, double sampleRate,
                                          const std::optional<ZqVersion>& firmware) {
  const std::string type = ResolveType(array);
  if (FindNetworkArrayType(type)) {
    return BuildNetworkArray(type, sampleRate, firmware);
  }
  // No array named: the default type where a static configuration describes it, else our
  // demo array. A named type is built as named (or refused).
  if (!array) {
    if (const std::optional<Candidate> candidate = FindUsbCandidate(type)) {
      return UsbArrayFrom(*candidate, sampleRate);
    }
    return BuildNetworkArray(kDemoArrayType, sampleRate, firmware);
  }
  return BuildUsbArray(type, sampleRate);
}

SimulatedArray SimulatedArrayTypes::BuildNetworkArray(const std::string& code, double sampleRate,
                                                      const std::optional<ZqVersion>& firmware) {
  const std::optional<NetworkArrayType> row = FindNetworkArrayType(code);
  if (!row) {
    throw std::invalid_argument("SimulatedArrayTypes::BuildNetworkArray: " + code + " is no network array type");
  }
  const ZqVersion version = firmware.value_or(row->defaultFirmware);
  auto description =
      std::make_shared<const ArrayDescription>(row->code, version, row->arraySerial, row->partNumber, nullptr);
  if (!description->Good()) {
    throw std::runtime_error("Unsupported simulated array " + row->code +
                             ", fw:" + version.ToString(ZqVersion::Serialization::Full));
  }
  SimulatedArray result;
  result.groupAttributes = GroupAttributes(row->arraySerial, row->partNumber,
                                           version.ToString(ZqVersion::Serialization::Full), row->code, sampleRate);
  result.configuration = std::make_shared<const ArrayConfiguration>(*description, sampleRate);
  result.description = std::move(description);
  return result;
}

SimulatedArray SimulatedArrayTypes::BuildUsbArray(const std::string& resolvedType, double sampleRate) {
  const std::optional<Candidate> candidate = FindUsbCandidate(resolvedType);
  if (!candidate) {
    throw std::logic_error("Unknown array " + resolvedType);
  }
  return UsbArrayFrom(*candidate, sampleRate);
}

std::string SimulatedArrayTypes::SampleRateText(double sampleRate) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", sampleRate);
  return text;
}

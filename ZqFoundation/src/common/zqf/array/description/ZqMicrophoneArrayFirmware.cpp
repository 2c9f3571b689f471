/*
 * Finds firmware files for arrays and reads their versions out of the file names. The listing
 * methods walk the stored files, build one object per file and collect the results in a Set; a
 * constructor throws on a name it can't accept, and the listing logs that file and goes on.
 * Network files are sought per array type and must end in .mcs, USB files lie in one folder and
 * must end in .zip. The SupportedVersions methods reduce these sets to plain versions, except for
 * the first network generation, whose table is fixed in code.
 */
#include <zqf/array/description/ZqMicrophoneArrayFirmware.h>

#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/log/ZqLog.h>

#include <charconv>
#include <regex>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kNetworkFolder = "drivers/net/Array/";
constexpr const char* kUsbFolder = "drivers/usb/firmware/";

int Number(const std::string& digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Rejects numbers that don't fit an int: 99999999999 throws here instead of being cut to a wrong
  // version.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw std::out_of_range("Firmware version number out of range: " + digits);
  }
  return value;
}

std::string Ending(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  const std::string ending = name.substr(dot + 1);
  // Drops whatever follows a question mark, so "a.zip?x" yields "zip". Without one, find returns
  // npos and the whole ending is kept.
  return ending.substr(0, ending.find('?'));
}

// The type is taken literally, whatever characters its folder name holds.
std::string Escaped(const std::string& text) {
  // Puts a backslash before each regex special character: "A.1" becomes "A\.1", whose dot then
  // matches only a dot.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::string NetworkType(std::string arrayType) {
  // Types starting with S share one folder, so "S1" and "S2" both become "Sx". The empty test
  // protects the access to the first character.
  if (!arrayType.empty() && arrayType[0] == 'S') return "Sx";
  return arrayType;
}

}  // namespace

ZqMicrophoneArrayFirmware::ZqMicrophoneArrayFirmware(std::string filePath, std::string fileName)
    : mFilePath(std::move(filePath)), mFileName(std::move(fileName)) {
  static const std::regex full("fw_([0-9]+).([0-9]+).([0-9]+).*");
  static const std::regex shortName("fw_([0-9]+).([0-9]+).*");
  std::smatch match;
  // The three-number form is tried first, because the short pattern also matches "fw_1.2.3.zip"
  // and would lose the 3. "fw_1.2.zip" fails here and becomes 1.2.0 below.
  if (std::regex_match(mFileName, match, full)) {
    version = ZqVersion(Number(match[1]), Number(match[2]), Number(match[3]), " - usb_gen_1");
  } else if (std::regex_match(mFileName, match, shortName)) {
    version = ZqVersion(Number(match[1]), Number(match[2]), 0, " - usb_gen_1");
  } else {
    throw std::runtime_error("Firmware name: " + mFileName + ", was not parsed correctly");
  }
  if (Ending(mFileName) != "zip") {
    throw std::runtime_error("Firmware name: " + mFileName + ", does not end with .zip, which is required");
  }
}

ZqMicrophoneArrayFirmware::ZqMicrophoneArrayFirmware(std::string filePath, std::string fileName,
                                                     const std::string& arrayType)
    : mFilePath(std::move(filePath)), mFileName(std::move(fileName)) {
  const std::regex pattern("firmware-" + Escaped(arrayType) + "-([0-9]+)-([0-9]+)-([0-9]+).*");
  std::smatch match;
  if (!std::regex_match(mFileName, match, pattern)) {
    throw std::runtime_error("Firmware name: " + mFileName + ", was not parsed correctly");
  }
  version = ZqVersion(Number(match[1]), Number(match[2]), Number(match[3]), " - " + arrayType);
  if (Ending(mFileName) != "mcs") {
    throw std::runtime_error("Firmware name: " + mFileName + ", does not end with .mcs, which is required");
  }
}

ZqMicrophoneArrayFirmware::SupportedVersions ZqMicrophoneArrayFirmware::ListNetworkGen1SupportedVersions() {
  const ZqVersion v7200(7, 200, 0, "");
  const ZqVersion v7206(7, 206, 0, "");
  const ZqVersion v830(8, 3, 0, "");
  return {{"B0", {ZqVersion(1, 100, 0, "")}},
          {"B1", {v7200, v7206}},
          {"C1", {v7200, v7206}},
          {"C2", {v7200, v7206, v830}},
          {"C3", {v830}}};
}

ZqMicrophoneArrayFirmware::Set ZqMicrophoneArrayFirmware::ListNetworkGen2FirmwareReleases(
    const ZqArrayStoredFiles& files, std::string arrayType) {
  // The mapped type serves both as folder and as part of the expected file name, so for "S1" the
  // files are named "firmware-Sx-...".
  const std::string type = NetworkType(std::move(arrayType));
  Set releases;
  for (const auto& [name, path] : files.ListFiles(kNetworkFolder + type + "/firmware")) {
    try {
      releases.insert(ZqMicrophoneArrayFirmware(path, name, type));
    } catch (const std::exception& e) {
      ZqPrintWarning("ZqMicrophoneArrayFirmware: skipping %s: %s", name.c_str(), e.what());
    }
  }
  return releases;
}

ZqMicrophoneArrayFirmware::SupportedVersions ZqMicrophoneArrayFirmware::ListNetworkGen2SupportedVersions(
    const ZqArrayStoredFiles& files) {
  SupportedVersions supported;
  for (const auto& folder : files.ListFolders(kNetworkFolder)) {
    std::vector<ZqVersion> versions;
    for (const auto& release : ListNetworkGen2FirmwareReleases(files, folder)) versions.push_back(release.version);
    // A folder without usable releases still gets an entry, with an empty list of versions.
    supported[folder] = std::move(versions);
  }
  return supported;
}

ZqMicrophoneArrayFirmware::Set ZqMicrophoneArrayFirmware::ListNetworkGen2AllNewestFirmwareReleases(
    const ZqArrayStoredFiles& files) {
  Set newest;
  for (const auto& folder : files.ListFolders(kNetworkFolder)) {
    const Set releases = ListNetworkGen2FirmwareReleases(files, folder);
    // The last element in the Set's order counts as the newest, so this relies on how the Set
    // sorts. Folders without releases are skipped, since rbegin of an empty set can't be
    // dereferenced.
    if (!releases.empty()) newest.insert(*releases.rbegin());
  }
  return newest;
}

ZqMicrophoneArrayFirmware::Set ZqMicrophoneArrayFirmware::ListUsbGen1Firmwares(const ZqArrayStoredFiles& files) {
  Set firmwares;
  for (const auto& [name, path] : files.ListFiles(kUsbFolder)) {
    try {
      firmwares.insert(ZqMicrophoneArrayFirmware(path, name));
    } catch (const std::exception& e) {
      ZqPrintWarning("ZqMicrophoneArrayFirmware: skipping %s: %s", name.c_str(), e.what());
    }
  }
  return firmwares;
}

ZqMicrophoneArrayFirmware::SupportedVersions ZqMicrophoneArrayFirmware::ListUsbGen1SupportedVersions(
    const ZqArrayStoredFiles& files) {
  std::vector<ZqVersion> versions;
  const Set firmwares = ListUsbGen1Firmwares(files);
  // Walks backwards, so these versions come in descending Set order, unlike the ascending lists
  // for the network arrays.
  for (auto it = firmwares.rbegin(); it != firmwares.rend(); ++it) versions.push_back(it->version);
  return {{"usb-gen1", std::move(versions)}};
}

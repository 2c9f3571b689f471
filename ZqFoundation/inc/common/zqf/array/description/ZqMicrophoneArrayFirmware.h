#pragma once

#include <zqf/version/ZqVersion.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class ZqArrayStoredFiles;

// One firmware file of a microphone array: its version parsed from the file name, the name and
// the full path of the stored file; plus the catalogue of the firmware of each array
// generation. Records are plain values; sets of them are ordered and unique by version alone
// (the first inserted of equal versions stays).
//
// Names (whole name, ECMAScript patterns whose dots match any character):
// - network arrays of generation 2, in "drivers/net/Array/<type>/firmware" (types beginning with
//   "S" use the folder of type "Sx"): "firmware-<type>-(N)-(N)-(N).*" ending in "mcs";
//   description " - <type>";
// - USB arrays of generation 1, in "drivers/usb/firmware/": "fw_(N).(N).(N).*" or else
//   "fw_(N).(N).*" (build 0), ending in "zip"; description " - usb_gen_1".
// The ending is the text after the last dot (up to a "?"), compared case-sensitively.
//
// The constructors throw std::runtime_error "Firmware name: <name>, was not parsed correctly"
// or "Firmware name: <name>, does not end with .mcs, which is required" (".zip" for USB), and
// std::out_of_range for a number beyond a 32-bit int. The listings skip such files with a
// warning. Every listing reads the store afresh; all are safe on any thread.
class ZqMicrophoneArrayFirmware {
 public:
  struct VersionOrder {
    bool operator()(const ZqMicrophoneArrayFirmware& a, const ZqMicrophoneArrayFirmware& b) const {
      return a.version < b.version;
    }
  };
  using Set = std::set<ZqMicrophoneArrayFirmware, VersionOrder>;
  // Array type to versions.
  using SupportedVersions = std::map<std::string, std::vector<ZqVersion>>;

  // No firmware: version -1.-1.-1, empty name and path.
  ZqMicrophoneArrayFirmware() = default;
  // A USB generation-1 record.
  ZqMicrophoneArrayFirmware(std::string filePath, std::string fileName);
  // A network generation-2 record of the array type.
  ZqMicrophoneArrayFirmware(std::string filePath, std::string fileName, const std::string& arrayType);

  const std::string& GetFileName() const { return mFileName; }
  const std::string& GetFilePath() const { return mFilePath; }

  ZqVersion version;

  // The fixed table of network arrays of generation 1.
  static SupportedVersions ListNetworkGen1SupportedVersions();
  static Set ListNetworkGen2FirmwareReleases(const ZqArrayStoredFiles& files, std::string arrayType);
  // Every folder under "drivers/net/Array/" (by its own name) to its versions, ascending.
  static SupportedVersions ListNetworkGen2SupportedVersions(const ZqArrayStoredFiles& files);
  // The newest record of every type folder that has one.
  static Set ListNetworkGen2AllNewestFirmwareReleases(const ZqArrayStoredFiles& files);
  static Set ListUsbGen1Firmwares(const ZqArrayStoredFiles& files);
  // "usb-gen1" to the versions of all USB generation-1 records, newest first.
  static SupportedVersions ListUsbGen1SupportedVersions(const ZqArrayStoredFiles& files);

 private:
  std::string mFilePath;
  std::string mFileName;
};

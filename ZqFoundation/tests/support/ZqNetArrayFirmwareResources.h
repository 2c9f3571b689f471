#pragma once

#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <zqf/platform/ZqPlatform.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Our own firmware releases of the generation-2 network arrays (pattern bytes behind a header
// "ZQ TEST IMAGE ...", not firmware), written at test time by scripts/make-net-array-firmware.py
// with srec_cat. The releases: "P1" 10.9.4 (three blocks), 11.1.82, 11.3.0; "Sx" 11.1.80, 11.2.5.
namespace ZqNetArrayFirmwareResources {

inline constexpr const char* kNotWritten = "scripts/make-net-array-firmware.py did not write the firmware releases";

// False when the script failed or left `written` missing or empty.
inline bool RunScript(const std::string& arguments, const std::filesystem::path& written) {
  return zqtest::RunSetUpScript("make-net-array-firmware.py", arguments, written);
}

// The releases as plain files under their relative paths in `folder`; false when the script
// failed. The script writes the same bytes on every run: they are written once in a build for each
// version of it (ZqTestCache) and copied.
inline bool WritePlain(const std::filesystem::path& folder) {
  const std::filesystem::path script = zqtest::ScriptsFolder() / "make-net-array-firmware.py";
  const std::optional<std::filesystem::path> cached = ZqTestCache::Entry(
      "net-array-firmware-" + ZqTestCache::Hash(ZqTestCache::FileText(script)),
      [](const std::filesystem::path& into) { return RunScript("--plain " + zqtest::Quoted(into.string()), into); });
  if (cached) return ZqTestCache::CopyInto(*cached, folder);
  return RunScript("--plain " + zqtest::Quoted(folder.string()), folder);
}

// The releases in the platform's array-processing folder, beside ZqNetArrayResources' content
// (point the platform folders somewhere private first: ZqScopedXdgFolders).
inline bool WriteStore() {
  return WritePlain(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing));
}

// The relative path of a release, "P1" or "Sx" and "11.1.82".
inline std::string ReleasePath(const std::string& folderType, std::string version) {
  for (char& c : version) {
    if (c == '.') c = '-';
  }
  return "drivers/net/Array/" + folderType + "/firmware/firmware-" + folderType + "-" + version + ".mcs";
}

// One image that is no release: runs "ADDR+LEN,..." of pattern bytes, the first behind the header.
inline bool WriteImage(const std::filesystem::path& file, const std::string& layout,
                       const std::string& folderType = "P1", const std::string& version = "0.0.0") {
  return RunScript("--image " + zqtest::Quoted(file.string()) + " --type " + folderType + " --version " + version +
                       " --layout " + zqtest::Quoted(layout),
                   file);
}

// What srec_cat reads from an Intel HEX file: the bytes from address 0 to the end of the last
// record, holes filled with 0. Empty when srec_cat cannot run or refuses the file (tests
// require the tool).
inline std::optional<std::vector<uint8_t>> SrecCatBinary(const std::filesystem::path& file) {
  const zqtest::CommandResult result =
      zqtest::RunForOutput("srec_cat " + zqtest::Quoted(file.string()) + " -intel -o - -binary");
  if (result.exitCode != 0) return std::nullopt;
  return std::vector<uint8_t>(result.output.begin(), result.output.end());
}

}  // namespace ZqNetArrayFirmwareResources

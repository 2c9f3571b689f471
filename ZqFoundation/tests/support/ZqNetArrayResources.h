#pragma once

#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <zqf/platform/ZqPlatform.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Our test content for the network arrays (register maps, the flash map, descriptions of the
// generation-2 types "S1", "S2", "S3", "P1", the shared folder "Sx", audio protocols and lens
// descriptions), written at test time by scripts/make-net-array-fixtures.py as plain files.
// Point the platform folders somewhere private first (ZqScopedXdgFolders).
namespace ZqNetArrayResources {

inline constexpr const char* kNotWritten =
    "scripts/make-net-array-fixtures.py did not write the network array test content";

// Runs the script with the given arguments; false when it failed or left `written` empty.
inline bool RunScript(const std::string& arguments, const std::filesystem::path& written) {
  return zqtest::RunSetUpScript("make-net-array-fixtures.py", arguments, written);
}

// The plain tree, written once in a build for each version of the scripts (ZqTestCache): most
// tests of the network arrays start from it, and the copy saves a Python process each.
inline std::optional<std::filesystem::path> CachedPlain() {
  const std::string inputs = ZqTestCache::FilesText(
      zqtest::ScriptsFolder(), {"make-net-array-fixtures.py", "make-array-descriptions.py", "binary_kvl.py"});
  return ZqTestCache::Entry("net-array-fixtures-" + ZqTestCache::Hash(inputs), [](const std::filesystem::path& into) {
    return RunScript("--plain " + zqtest::Quoted(into.string()), into);
  });
}

// Writes the plain tree into `folder`.
inline bool WriteTo(const std::filesystem::path& folder) {
  if (const std::optional<std::filesystem::path> cached = CachedPlain()) return ZqTestCache::CopyInto(*cached, folder);
  return RunScript("--plain " + zqtest::Quoted(folder.string()), folder);
}

// Writes the plain tree into the platform's array-processing folder.
inline bool WriteStore() {
  return WriteTo(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing));
}

// The layout of the script's register maps: byte addresses in the register image.
namespace Register {
inline constexpr unsigned kMainmode = 0;
inline constexpr unsigned kIcapCommand = 1;
inline constexpr unsigned kForwardControl = 2;
inline constexpr unsigned kCameraSettings = 3;
inline constexpr unsigned kSampleMode = 4;
inline constexpr unsigned kCameraAccessControl = 5;
inline constexpr unsigned kCameraDirectControl = 6;
inline constexpr unsigned kSensorPacketInfo = 7;
inline constexpr unsigned kLedControlBlink = 8;  // then red, green, blue
inline constexpr unsigned kLedControlRed = 9;
inline constexpr unsigned kLedControlGreen = 10;
inline constexpr unsigned kLedControlBlue = 11;
inline constexpr unsigned kResetTime = 12;          // 8 bytes
inline constexpr unsigned kCameraRegDataMOSI = 20;  // 2 bytes, high byte first
inline constexpr unsigned kCameraRegAddressMOSI = 22;
inline constexpr unsigned kCameraRegCommand = 23;
inline constexpr unsigned kCameraRegDataMISO = 24;  // 2 bytes, high byte first
inline constexpr unsigned kCameraRegAddressMISO = 26;
inline constexpr unsigned kMicTimingHighFreqWeight = 28;  // 2 bytes
inline constexpr unsigned kMicTimingLowFreqWeight = 30;   // 2 bytes
inline constexpr unsigned kDisableControl = 32;           // only in the "S3" map

// Values of the maps.
inline constexpr uint8_t kMainmodeUpdate = 2;
inline constexpr uint8_t kIcapStandardReboot = 15;
inline constexpr uint8_t kForwardControlEnable = 1;
inline constexpr uint8_t kForwardControlDisable = 0;
inline constexpr uint8_t kCameraSettingsSourceCameraChip = 0x01;
inline constexpr uint8_t kCameraSettingsStopDataEnable = 0x10;  // bit 4; Disable is 0
inline constexpr uint8_t kCameraRegCommandWrite = 1;
inline constexpr uint8_t kCameraRegCommandRead = 2;
inline constexpr uint8_t kCameraDirectControlHardReset = 1;
// LedControlBlink: ExternalControl enable bit 0, frontoff on bit 1, backoff on bit 2.
inline constexpr uint8_t kLedBlinkExternalControl = 0x01;
inline constexpr uint8_t kLedBlinkFrontOn = 0x02;
inline constexpr uint8_t kLedBlinkBackOn = 0x04;
// sampleMode: frequency in bits 0-2, regulation in bit 4.
inline constexpr uint8_t kSampleModeFs16537_5 = 0;
inline constexpr uint8_t kSampleModeFs22050 = 1;
inline constexpr uint8_t kSampleModeFs33075 = 2;
inline constexpr uint8_t kSampleModeFs44100 = 3;
inline constexpr uint8_t kSampleModeFs48000 = 4;
inline constexpr uint8_t kSampleModeFsDefault16537_5 = 5;
inline constexpr uint8_t kSampleModeRegulationOn = 0x10;
}  // namespace Register

// The flash fields of the network sector (sector 2, block 0): start offsets in the block.
namespace FlashField {
inline constexpr int kSector = 2;
inline constexpr unsigned kMac0 = 0;         // 6 bytes
inline constexpr unsigned kMac1 = 6;         // 6 bytes
inline constexpr unsigned kIpUni = 12;       // 4 bytes, first octet first
inline constexpr unsigned kIpMulti = 16;     // 4 bytes, first octet first
inline constexpr unsigned kCameraInfo = 20;  // 0: an Axis camera (IPCAMERA, model standard); FPGACAMERA is 1
inline constexpr unsigned kProductId = 21;   // 2 characters
inline constexpr unsigned kSampleMode = 23;  // as the register
inline constexpr unsigned kProductVariant = 24;
inline constexpr uint8_t kCameraInfoFpgaStandard = 0x01;
}  // namespace FlashField

// What the network sector of a simulated array holds.
struct NetworkSector {
  std::vector<uint8_t> mac0{0x02, 0x5A, 0x3C, 0x00, 0x00, 0x01};
  std::vector<uint8_t> mac1{0x02, 0x5A, 0x3C, 0x00, 0x00, 0x02};
  std::vector<uint8_t> ipUni{10, 0, 0, 2};
  std::vector<uint8_t> ipMulti{225, 0, 0, 201};
  uint8_t cameraInfo = FlashField::kCameraInfoFpgaStandard;
  std::string productId = "S1";  // two characters; empty for two zero bytes
  uint8_t sampleMode = Register::kSampleModeFs44100;
  uint8_t productVariant = 0;
};

// Block 0 of the network sector, `blockSize` bytes (at least 25), the rest 0xFF.
inline std::vector<uint8_t> NetworkSectorBlock(const NetworkSector& sector, size_t blockSize) {
  std::vector<uint8_t> block(blockSize, 0xFF);
  const auto put = [&block](unsigned at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), block.begin() + at);
  };
  put(FlashField::kMac0, sector.mac0);
  put(FlashField::kMac1, sector.mac1);
  put(FlashField::kIpUni, sector.ipUni);
  put(FlashField::kIpMulti, sector.ipMulti);
  block[FlashField::kCameraInfo] = sector.cameraInfo;
  block[FlashField::kProductId] = sector.productId.size() > 0 ? static_cast<uint8_t>(sector.productId[0]) : 0;
  block[FlashField::kProductId + 1] = sector.productId.size() > 1 ? static_cast<uint8_t>(sector.productId[1]) : 0;
  block[FlashField::kSampleMode] = sector.sampleMode;
  block[FlashField::kProductVariant] = sector.productVariant;
  return block;
}

// Block 0 of the info sector (sector 0) with the three identity texts, `blockSize` bytes (at
// least 194): byte 0 is 0 (identity present), the texts at 2, 66 and 130, zero-padded.
inline std::vector<uint8_t> InfoSectorBlock(const std::string& serial, const std::string& article,
                                            const std::string& revision, size_t blockSize) {
  std::vector<uint8_t> block(blockSize, 0);
  const auto put = [&block](size_t at, const std::string& text) {
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 64), block.begin() + at);
  };
  put(2, serial);
  put(66, article);
  put(130, revision);
  return block;
}

}  // namespace ZqNetArrayResources

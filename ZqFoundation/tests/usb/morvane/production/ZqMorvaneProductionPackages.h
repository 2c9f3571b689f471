#pragma once

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/ZqBlockBytes.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

// Archives for the production runs' tests: zip archives built from named entries, and the
// fixture firmware packages that scripts/make-usb-firmware-packages.py writes.
namespace zqproduction {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline std::shared_ptr<ZqIoUtils::ArchiveReader> Archive(const Entries& entries) {
  auto writer = ZqIoUtils::CreateZipArchive();
  for (const auto& [name, bytes] : entries) writer->AddData(name, *ZqHeapDataBlock::CreateFromString(bytes));
  return ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock>(writer->Finalize()));
}

inline std::string Sha256Hex(const std::string& bytes) { return ZqCryptoUtils::CalculateSHA256(bytes)->HexValue(); }

// "description.json" of a package of the given version whose "data" is `data`.
inline std::string Description(const std::string& version, const std::string& data) {
  return "{\"version\": \"" + version + "\", \"timestamp\": \"ZqTimestamp:2024-01-01T12:00:00.000000000Z\", " +
         "\"hash\": \"" + Sha256Hex(data) + "\"}";
}

// A "data" entry of the given header version, `size` bytes long (at least 2).
inline std::string Header(uint16_t version, std::size_t size = 52) {
  std::string data(size, '\0');
  data[0] = static_cast<char>(version & 0xFF);
  data[1] = static_cast<char>(version >> 8);
  return data;
}

// Sets the offset and length of one image of a 0x0101 header (the field pair at `field`).
inline void SetLegacyImage(std::string& data, std::size_t field, uint32_t offset, uint32_t length) {
  for (int i = 0; i < 4; ++i) {
    data[field + i] = static_cast<char>(offset >> (8 * i));
    data[field + 4 + i] = static_cast<char>(length >> (8 * i));
  }
}

inline constexpr const char* kFixtureScriptMissing = "python3 is needed to write the fixture firmware packages";

// The fixture packages of the given versions, written by the script into `folder` as
// fw_<version>.zip; false when the script failed.
inline bool WriteFixturePackages(const std::filesystem::path& folder, const std::vector<std::string>& versions) {
  std::string arguments = " --plain " + zqtest::Quoted(folder.string());
  for (const std::string& version : versions) arguments += " --version " + version;
  return zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/make-usb-firmware-packages.py" +
                     arguments)
             .exitCode == 0;
}

inline std::shared_ptr<ZqIoUtils::ArchiveReader> OpenFixturePackage(const std::filesystem::path& folder,
                                                                    const std::string& version) {
  return ZqIoUtils::OpenZipArchive((folder / ("fw_" + version + ".zip")).string());
}

// The entry's bytes.
inline std::string EntryOf(ZqIoUtils::ArchiveReader& archive, const std::string& name) {
  return zqtest::BytesOf(*archive.ExtractFile(name));
}

}  // namespace zqproduction

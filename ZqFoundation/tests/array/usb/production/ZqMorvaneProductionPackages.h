#pragma once

#include <zqf/io/ZqIoUtils.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "array/usb/production/ZqFirmwarePackageBuilder.h"
#include "array/usb/production/ZqFirmwarePackageFixtures.h"
#include "support/ZqBlockBytes.h"

// Archives for the tests of the production runs (firmware upgrade, static configuration): zip
// archives of named entries, the parts of a firmware package that the upgrade reads first, and
// the fixture packages of scripts/make-usb-firmware-packages.py.
namespace zqproduction {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline std::shared_ptr<ZqIoUtils::ArchiveReader> Archive(const Entries& entries) {
  zqfw::ArchiveBuilder builder;
  for (const auto& [name, bytes] : entries) builder.Add(name, bytes);
  return builder.Open();
}

// "description.json" of a package of the given version whose "data" is `data`.
inline std::string Description(const std::string& version, const std::string& data) {
  return "{\"version\": \"" + version + "\", \"timestamp\": \"ZqTimestamp:2024-01-01T12:00:00.000000000Z\", " +
         "\"hash\": \"" + zqfw::Sha256(data) + "\"}";
}

// A "data" entry of the given header version, `size` bytes long (at least 2), zeros after it.
inline std::string Header(uint16_t version, std::size_t size = 52) {
  return zqfw::U16Le(version) + std::string(size - 2, '\0');
}

// Sets the offset and length of one image of a 0x0101 header (the field pair at `field`).
inline void SetLegacyImage(std::string& data, std::size_t field, uint32_t offset, uint32_t length) {
  data.replace(field, 8, zqfw::U32Le(offset) + zqfw::U32Le(length));
}

// Every fixture package in `folder`, opened by version.
inline std::shared_ptr<ZqIoUtils::ArchiveReader> OpenFixturePackage(const std::filesystem::path& folder,
                                                                    const std::string& version) {
  return ZqIoUtils::OpenZipArchive((folder / ZqFirmwarePackageFixtures::FileName(version)).string());
}

// The entry's bytes.
inline std::string EntryOf(ZqIoUtils::ArchiveReader& archive, const std::string& name) {
  return zqtest::BytesOf(*archive.ExtractFile(name));
}

}  // namespace zqproduction

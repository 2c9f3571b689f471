#pragma once

#include <zqf/io/ZqIoUtils.h>

#include <cstdint>
#include <memory>
#include <string>

class ZqDataBlock;
struct EepromDataMap;
struct StaticDataMap;

// What the static configuration writing reads of a static configuration archive and of its
// caller's identity texts, on the host. Any thread; no state.

// Takes the minimum firmware version, the static configuration version and the product ID
// from the archive's "static_config_defines.json" or, when it has none, its
// "additional-config.json" (the entry for articleIdentifier and bomIdentifier), into the two
// maps. True when the static map must be written again. An archive with neither entry changes
// nothing and logs the warning "Unable to locate file for static config defines. Using default
// values.".
//
// Throws ZqException "static_config_defines.json is missing <key>", "static_config_defines.json
// is missing major or minor", "static_config_defines.json version.major is too big (> 255)" (and
// minor), and "Unrecognized hardware article number (\"<articleIdentifier>\")." for an article
// identifier without "-"; the failures of the archive reader, the JSON parser, the key-value
// lists and ZqVersion pass through.
bool ZqReadMorvaneStaticConfigDefines(ZqIoUtils::ArchiveReader& archive, const std::string& articleIdentifier,
                                      const std::string& bomIdentifier, StaticDataMap& staticMap,
                                      EepromDataMap& eepromMap);

// The longest serial, article or revision number the identity record holds.
constexpr std::size_t kZqMorvaneIdentityTextMaxLength = 31;

// The 98-byte identity record of the EEPROM identification page: size 98, version 1, then the
// three texts in 32-byte NUL-padded fields. The texts must be at most 31 characters long.
std::shared_ptr<ZqDataBlock> ZqMorvaneIdentityRecord(const std::string& serialNumber, const std::string& articleNumber,
                                                     const std::string& revisionNumber);

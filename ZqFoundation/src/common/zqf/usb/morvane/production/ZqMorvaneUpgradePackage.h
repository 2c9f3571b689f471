#pragma once

#include <zqf/io/ZqIoUtils.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <memory>

class ZqCryptoValue;
class ZqDataBlock;

// What the firmware upgrade reads of a firmware package on the host before anything is asked
// of the array: the description, the checked header entry "data" and the hash list. All throw
// ZqException with the package's fault; the failures of the archive reader ("cannot find file
// in zip"), the JSON parser, the key-value lists ("ZqKeyValueList::Get() Invalid key: ...") and
// the hexadecimal reader pass through. Any thread; no state.

constexpr uint16_t kZqMorvaneUpgradeHeaderVersion = 0x0201;
// The oldest packages carry the controller image, FPGA image, register map and task
// configuration inside "data".
constexpr uint16_t kZqMorvaneLegacyUpgradeHeaderVersion = 0x0101;

struct ZqMorvaneUpgradeDescription {
  ZqVersion version;
  ZqTimestamp timestamp;
  // The SHA-256 digest that "data" must have.
  std::shared_ptr<ZqCryptoValue> dataDigest;
};

struct ZqMorvaneUpgradeHeader {
  std::shared_ptr<ZqDataBlock> contents;
  uint16_t version = 0;
};

// "description.json": "version", "timestamp" and "hash". Logs the three lines "Firmware version
// : ...", "Creation timestamp  : ..." and "Data header hash    : ...".
ZqMorvaneUpgradeDescription ZqReadMorvaneUpgradeDescription(ZqIoUtils::ArchiveReader& package);

// "data", checked against the description's digest ("Firmware data hash mismatch: Got '...'
// which is not same as '...'"), its header version (0x0201, or 0x0101 with the four images
// inside the entry) and, for 0x0101, the bounds of the images. Throws "Data entry not found in
// firmware archive" when no entry is named exactly "data".
ZqMorvaneUpgradeHeader ZqReadMorvaneUpgradeHeader(ZqIoUtils::ArchiveReader& package,
                                                  const ZqMorvaneUpgradeDescription& description);

// The members of "hashes.json". A package that has none (or whose list cannot be read) gets an
// empty list, unless its version is `threshold` or newer: then "This firmware package does not
// contain a hash list file.".
ZqKeyValueList ZqReadMorvaneUpgradeHashList(ZqIoUtils::ArchiveReader& package, const ZqVersion& packageVersion,
                                            const ZqVersion& threshold);

// The 16-bit form of a version that the data maps store: major in the high byte, minor in the
// low byte (14.0 is 0x0E00), each cut to 8 bits.
uint16_t ZqMorvaneVersionWord(const ZqVersion& version);

#pragma once

#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/io/ZqIoUtils.h>

#include <cstdint>
#include <memory>
#include <string>

class ZqDataBlock;
class ZqKeyValueList;
class ZqVersion;

// The five components of a firmware package, each as it is written to the array's flash.
struct ZqMorvaneFirmwareComponents {
  std::shared_ptr<ZqDataBlock> controllerImage;
  ZqMorvaneProductionDevice::MvFpgaImage fpgaImage;
  std::shared_ptr<ZqDataBlock> registerMap;
  std::shared_ptr<ZqDataBlock> taskConfig;
  // A binary key-value list, or an empty block when the package has no part configuration.
  std::shared_ptr<ZqDataBlock> partConfig;
};

// Finds the components of a firmware package whose header entry "data" and hash list the
// upgrade has already read, checks the SHA-256 digest of every entry it takes them from and
// returns them: all five, whatever the upgrade will write.
//
// - hashList: the members of "hashes.json"; empty for a package without one, whose entries are
//   then checked against their ".hash" companions (and whose FPGA image and register map come
//   from the FPGA archive for fpgaPartName).
// - headerVersion: 0x0201, or 0x0101 when "data" (headerContents) carries the images itself;
//   the upgrade has checked that every image lies inside it.
// - packageVersion: the "version" of "description.json"; its major number decides between the
//   JSON and binary task configurations and how a JSON register map is taken.
// - productId: the array's USB product ID, which names its FPGA folder.
//
// Entry names are tested without regard to case. Logs the chosen entries with ZqPrintMessage.
// Throws ZqException with the package's fault ("This firmware package ..."; "<kind> hash
// mismatch: Got '<computed>' which is not same as '<expected>'"); the failures of the archive
// reader ("cannot find file in zip", also for a missing companion), of the key-value lists, the
// JSON parser, the FPGA image reader (MvException -38 / -11) and the encoders pass through.
// Keeps no state; any thread.
ZqMorvaneFirmwareComponents ZqSelectMorvaneFirmwareComponents(std::shared_ptr<ZqIoUtils::ArchiveReader> package,
                                                              const ZqKeyValueList& hashList, uint16_t headerVersion,
                                                              std::shared_ptr<ZqDataBlock> headerContents,
                                                              const ZqVersion& packageVersion,
                                                              const std::string& fpgaPartName, uint16_t productId);

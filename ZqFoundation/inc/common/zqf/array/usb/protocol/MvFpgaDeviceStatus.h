#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;

// One register of an FPGA device-status block: its id, its name from MvFpgaRegisterNames and
// a copy of its bytes.
struct MvFpgaStatusEntry {
  uint16_t id = 0;
  std::string name;
  std::shared_ptr<ZqDataBlock> data;
};

// Splits an FPGA device-status block (little-endian: format version <= 256, entry count, then
// entries of id, data length n and n data bytes) into its named entries, in block order.
// Entries whose id is above the highest known id are skipped with a warning; bytes after the
// counted entries are ignored. Throws ZqMorvaneDevice::MvException (ZqMorvaneDeviceException):
// "FPGA device status data block does not have enough bytes even for a data header." (-38),
// "FPGA device status data block is of a newer format." (-2), "Remaining FPGA device status
// data not enough for another entry." (-38), "Remaining FPGA device status data not enough for
// another entry's data." (-38), "Unable to locate FPGA register that matches ID." (-38), "FPGA
// device status data block has an entry count mismatch." (-38). Keeps no state; any thread may
// call it.
std::vector<MvFpgaStatusEntry> GetDecodedFpgaDeviceStatusList(const std::shared_ptr<const ZqDataBlock>& block);

// Reads arbitrary bytes as an FPGA device-status block; a refused block must fail with the
// decoder's exception, and an accepted one must name only known registers whose bytes lie
// within the block.
#include <zqf/array/usb/protocol/MvFpgaDeviceStatus.h>
#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    uint64_t total = 0;
    for (const auto& entry : GetDecodedFpgaDeviceStatusList(ZqHeapDataBlock::CreateByCopyingData(data, size))) {
      if (entry.id == 0 || entry.id > MvFpgaRegisterNames::kHighestId || entry.name.empty() || !entry.data)
        std::abort();
      total += entry.data->Size() + 4;
    }
    if (size > 0 && total > size - 4) std::abort();
  } catch (const ZqMorvaneDeviceException&) {
  }
  return 0;
}

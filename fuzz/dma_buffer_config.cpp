// Reads arbitrary bytes as DMA buffer configurations in their 17-byte wire form and checks that
// each one converts back to the same bytes, also after its buffers are set again through the
// kilobyte setters.
#include <zqf/array/usb/protocol/MvDmaBufferConfig.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t offset = 0; offset + sizeof(_MV_DMA_CONFIG) <= size; offset += sizeof(_MV_DMA_CONFIG)) {
    _MV_DMA_CONFIG wire;
    std::memcpy(&wire, data + offset, sizeof(wire));
    MvDmaBufferConfig config(wire);
    _MV_DMA_CONFIG back = config.ToWireForm();
    if (std::memcmp(&back, &wire, sizeof(wire)) != 0) std::abort();

    auto usb3 = config.GetUsb3Buffers();
    for (auto& buffer : usb3) buffer.SetSizeInKilobytes(buffer.GetSizeAsKilobytes());
    config.SetUsb3Buffers(usb3);
    back = config.ToWireForm();
    // At super speed a kilobyte is one packet, so the sizes survive unchanged.
    if (std::memcmp(&back, &wire, sizeof(wire)) != 0) std::abort();
  }
  return 0;
}

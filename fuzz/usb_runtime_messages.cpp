// Feeds arbitrary bytes to an array driver as its device's replies (bulk IN and control IN) while
// it reads runtime values, time values, the DMA buffer configuration and the device status
// document. The first byte chooses generation 1.1.1 or 1.1.9 (with the data interface claimed or
// free). The driver must refuse what it cannot use with its own exception or the USB layer's,
// what it accepts must be exactly what the device sent, and the status document must be JSON
// with its five members.
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_1.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_9.h>

#include <zqf/array/usb/driver/MvApiNotSupportedException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads the fuzzer's bytes front to back; past the end it reads zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return offset_ >= size_; }
  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  // Copies up to `length` bytes; returns how many there were.
  int32_t Take(unsigned char* out, int32_t length) {
    const auto count =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(length), size_ - std::min(offset_, size_)));
    if (count > 0) std::memcpy(out, data_ + offset_, static_cast<size_t>(count));
    offset_ += static_cast<size_t>(std::max(count, 0));
    return count;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// A USB array whose IN transfers answer from the fuzzer's bytes: one control byte per transfer
// chooses a failure (time-out, stall, removal) or how the reply is cut, then the reply bytes.
// OUT transfers are taken whole, unless the control byte of the next reply cuts them too.
class FuzzedUsbDevice : public ZqUsbDevice {
 public:
  FuzzedUsbDevice(Input& input, bool dataInterfaceClaimed) : input_(input) {
    dataInterface_->claimed = dataInterfaceClaimed;
  }

  uint32_t inTransfers = 0;
  std::vector<uint8_t> lastReply;

  uint8_t GetBusNumber() override { return 1; }
  uint8_t GetPortNumber() override { return 1; }
  uint8_t GetDeviceAddress() override { return 1; }
  Speed GetDeviceSpeed() override { return Speed::High; }
  DeviceVendorAndProductId GetDeviceDescriptor() override { return {0x2E33, 0x0001}; }
  uint16_t GetVendorId() override { return 0x2E33; }
  uint16_t GetProductId() override { return 0x0001; }
  void Open() override {}
  bool IsOpen() override { return true; }
  void Close() override {}
  bool IsDisconnected() override { return false; }
  std::vector<std::shared_ptr<ZqUsbConfig>> GetAvailableConfigurations(ReadOption) override { return {}; }
  bool HasConfigurationWithValue(int32_t) override { return false; }
  std::shared_ptr<ZqUsbConfig> GetConfigurationWithValue(int32_t) override { Unexpected(); }
  uint8_t GetConfigurationCount() override { return 0; }
  std::shared_ptr<ZqUsbConfig> GetActiveConfig() override { Unexpected(); }
  void SetActiveConfig(std::shared_ptr<ZqUsbConfig>) override { Unexpected(); }
  std::vector<std::shared_ptr<ZqUsbInterface>> ListInterfaces() override { Unexpected(); }
  std::shared_ptr<ZqUsbInterface> GetInterface(uint8_t number) override {
    if (number != 0) Unexpected();
    return dataInterface_;
  }
  void ClaimInterface(std::shared_ptr<ZqUsbInterface>) override { Unexpected(); }
  void ReleaseInterface(std::shared_ptr<ZqUsbInterface>) override { Unexpected(); }
  void SetAlternateInterface(std::shared_ptr<ZqUsbInterface>, uint8_t) override { Unexpected(); }
  void ClearEndpointHalt(uint8_t) override {}
  void ClearInterfaceHalts(int32_t) override {}

  void ControlTransfer(uint8_t bmRequestType, uint8_t, uint16_t, uint16_t, unsigned char* data, uint16_t wLength,
                       int32_t& transferred, uint32_t) override {
    transferred = Answer((bmRequestType & 0x80) != 0, data, wLength);
  }
  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                       std::shared_ptr<ZqDataBlock> data, int32_t& transferred, uint32_t timeoutMs) override {
    ControlTransfer(bmRequestType, bRequest, wValue, wIndex, static_cast<unsigned char*>(data->Data()),
                    static_cast<uint16_t>(data->Size()), transferred, timeoutMs);
  }
  void BulkTransfer(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data, int32_t& transferred,
                    uint32_t timeoutMs) override {
    BulkTransfer(endpoint, static_cast<unsigned char*>(data->Data()), static_cast<int32_t>(data->Size()), transferred,
                 timeoutMs);
  }
  void BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred, uint32_t) override {
    if (endpoint != 0x05 && endpoint != 0x85) std::abort();
    transferred = Answer((endpoint & 0x80) != 0, data, length);
  }
  void InterruptTransfer(uint8_t, ZqDataBlock&, int32_t&, uint32_t) override { Unexpected(); }
  void InterruptTransfer(uint8_t, unsigned char*, int32_t, int32_t&, uint32_t) override { Unexpected(); }
  std::shared_ptr<ZqUsbIsoContext> SetupIsoTransfer(uint8_t, ZqUsbIsoEndpointConfig, uint32_t, IsoCallback) override {
    Unexpected();
  }
  void TeardownIsoTransfer(ZqUsbIsoContext&) override { Unexpected(); }
  void IsoTransfer(ZqUsbIsoContext&) override { Unexpected(); }
  uint16_t GetMaxIsoPacketSize(uint8_t) override { Unexpected(); }
  std::vector<ZqUsbEndpointStatistics> GetEndpointStatistics() override { return {}; }
  libusb_device* GetDevice() override { return nullptr; }
  libusb_device_handle* GetDeviceHandle() override { return nullptr; }

 private:
  // The driver asks for nothing beyond transfers on these paths.
  [[noreturn]] static void Unexpected() { std::abort(); }

  // Control byte: 0xF0 and up a failure (time-out, stall, removal, by the low bits), 0x80 to
  // 0xEF a reply cut to the byte's low 7 bits, anything else the whole length.
  int32_t Answer(bool in, unsigned char* data, int32_t length) {
    const uint8_t control = input_.Byte();
    if (control >= 0xF0) {
      static const struct {
        const char* name;
        int32_t code;
      } failures[] = {{"LIBUSB_ERROR_TIMEOUT", -7}, {"LIBUSB_ERROR_PIPE", -9}, {"LIBUSB_ERROR_NO_DEVICE", -4}};
      const auto& failure = failures[control % 3];
      throw ZqLibUsbDeviceException(failure.name, failure.code);
    }
    int32_t count = length;
    if (control >= 0x80) count = std::min<int32_t>(length, control & 0x7F);
    if (!in) return count;
    ++inTransfers;
    count = input_.Take(data, count);
    lastReply.assign(data, data + count);
    return count;
  }

  Input& input_;
  std::shared_ptr<ZqUsbInterface> dataInterface_ = std::make_shared<ZqUsbInterface>();
};

// The generations under test, without the completion wait after a configuration write.
class FuzzedGen1_1_1 : public ZqMorvaneDeviceGen1_1_1 {
 public:
  using ZqMorvaneDeviceGen1_1_1::ZqMorvaneDeviceGen1_1_1;
  int32_t _WaitForInternalOperationCompletionWithRetries(uint32_t) override { return 0; }
};
class FuzzedGen1_1_9 : public ZqMorvaneDeviceGen1_1_9 {
 public:
  using ZqMorvaneDeviceGen1_1_9::ZqMorvaneDeviceGen1_1_9;
  int32_t _WaitForInternalOperationCompletionWithRetries(uint32_t) override { return 0; }
};

// The document is one JSON object of exactly these members, in this order.
void CheckStatusDocument(const std::string& json) {
  auto parsed = ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(json), -1);
  if (!parsed) std::abort();
  const ZqKeyValueList& document = parsed->GetKeyValueList();
  static const char* const kMembers[] = {"version", "measurements", "status", "usb log", "debug log"};
  size_t index = 0;
  for (const auto& pair : document) {
    if (index >= 5 || pair.Key() != kMembers[index]) std::abort();
    ++index;
  }
  if (index != 5) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const uint8_t generation = input.Byte();
  auto device = std::make_shared<FuzzedUsbDevice>(input, (generation & 2) != 0);
  std::unique_ptr<ZqMorvaneDevice> owned;
  if (generation & 1) {
    owned = std::make_unique<FuzzedGen1_1_9>(device);
  } else {
    owned = std::make_unique<FuzzedGen1_1_1>(device);
  }
  ZqMorvaneDevice& driver = *owned;
  while (!input.Empty()) {
    const uint8_t operation = input.Byte();
    try {
      switch (operation % 6) {
        case 0: {
          // A runtime read returns exactly the bytes of the reply, never fewer.
          const uint16_t id = static_cast<uint16_t>(input.Byte() << 1);
          const uint16_t length = static_cast<uint16_t>(input.Word() % 2100);
          auto block = driver._ReadRuntimeData(id, length);
          if (!block || block->Size() != length || device->lastReply.size() != length ||
              std::memcmp(block->Data(), device->lastReply.data(), length) != 0)
            std::abort();
          break;
        }
        case 1: {
          // A time kind without a width transfers nothing; the others assemble their reply.
          const int number = input.Byte() % 10;
          const uint32_t before = device->inTransfers;
          const int64_t value = driver.GetTime(static_cast<MvTime>(number));
          const bool wide = number == 2 || number == 4;
          const bool narrow = number == 6 || number == 8;
          if (!wide && !narrow && (value != 0 || device->inTransfers != before)) std::abort();
          if (wide || narrow) {
            int64_t expected = 0;
            const size_t width = wide ? 8 : 2;
            if (device->lastReply.size() != width) std::abort();
            for (size_t i = width; i-- > 0;)
              expected = static_cast<int64_t>((static_cast<uint64_t>(expected) << 8) | device->lastReply[i]);
            if (narrow) expected = static_cast<int16_t>(expected);
            if (value != expected) std::abort();
          }
          break;
        }
        case 2: {
          // A configuration read is the 17 bytes the device sent, unchanged.
          const MvDmaBufferConfig config = driver._GetDmaBufferConfigUsingControlEndpoint();
          const _MV_DMA_CONFIG wire = config.ToWireForm();
          if (device->lastReply.size() != sizeof(wire) ||
              std::memcmp(&wire, device->lastReply.data(), sizeof(wire)) != 0)
            std::abort();
          break;
        }
        case 3: {
          const uint16_t length = static_cast<uint16_t>(input.Byte() * 9);
          auto payload = ZqHeapDataBlock::Create(length);
          input.Take(static_cast<unsigned char*>(payload->Data()), length);
          driver._WriteRuntimeData(static_cast<uint16_t>(input.Byte() << 1), payload);
          break;
        }
        case 5:
          CheckStatusDocument(driver.GetDeviceStatusAsJson());
          break;
        default: {
          MvDmaBufferConfig config;
          std::vector<MvDmaBufferConfig::MvEndpointDmaBuffer> usb2, usb3;
          for (int i = 0; i < 4; ++i) {
            usb2.emplace_back(input.Byte(), input.Byte(), MvUsbSpeedHigh);
            usb3.emplace_back(input.Byte(), input.Byte(), MvUsbSpeedSuper);
          }
          config.SetUsb2Buffers(usb2);
          config.SetUsb3Buffers(usb3);
          driver._SetDmaBufferConfigUsingControlEndpoint(config);
          break;
        }
      }
    } catch (const ZqMorvaneDeviceException&) {
    } catch (const ZqUsbDeviceException&) {
    } catch (const MvApiNotSupportedException&) {
      // Generation 1.1.9 has no DMA buffer configuration.
    }
  }
  return 0;
}

#pragma once

// The simulated array controller's answers to what the firmware of API 1.9 to 1.14 added: the
// second USB configuration with its streaming interface, the debug logs as runtime data, the
// EEPROM debug-log area, the I2C devices behind the FPGA (over endpoint 0 and as runtime data),
// the samplesets per audio frame, the endpoint stall tests and the camera power test. The
// controller (ZqSimulatedArrayController.h) holds the state below as its member `gen1_9To1_14`.
//
// Like the other areas it keeps to the protocol strictly: a request with the wrong direction or
// length stalls (LIBUSB_ERROR_PIPE) and changes nothing.

#include <zqf/usb/access/ZqUsbDevice.h>

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

struct SimulatedArrayGen1_9To1_14State {
  static constexpr uint8_t kSamplesetReadRequest = 0xBB;
  static constexpr uint8_t kSamplesetWriteRequest = 0xBC;
  static constexpr uint8_t kI2cReadSetUpRequest = 0xDB;
  static constexpr uint8_t kI2cReadRequest = 0xDC;
  static constexpr uint8_t kI2cWriteRequest = 0xDD;
  static constexpr uint8_t kEndpointStallRequest = 0xDE;
  static constexpr uint8_t kCameraPowerTestRequest = 0x7F;
  static constexpr uint8_t kRequests[] = {kSamplesetReadRequest,  kSamplesetWriteRequest, kI2cReadSetUpRequest,
                                          kI2cReadRequest,        kI2cWriteRequest,       kEndpointStallRequest,
                                          kCameraPowerTestRequest};

  static constexpr uint16_t kFullDebugLogId = 60;
  static constexpr uint16_t kRecentDebugLogId = 62;
  static constexpr uint16_t kI2cReadSetUpId = 64;
  static constexpr uint16_t kI2cDataId = 66;

  static constexpr uint8_t kStreamingConfigurationValue = 2;
  static constexpr uint8_t kStreamingInterface = 1;
  static constexpr uint8_t kIsoSetting = 1;

  static constexpr uint16_t kI2cRecordSize = 12;
  // The register bytes of one simulated I2C device: 64 Ki registers of up to two bytes.
  static constexpr std::size_t kI2cDeviceBytes = 0x20000;
  static constexpr uint16_t kClearStallFlag = 0x8000;

  enum class Road { Control, Data };
  // An I2C request record as the controller decoded it.
  struct I2cRecord {
    Road road = Road::Control;
    uint16_t sequence = 0;
    uint16_t part = 0;
    uint16_t instance = 0;
    uint32_t address = 0;
    uint8_t addressSize = 0;
    uint8_t bytesPerAddress = 0;
    std::vector<uint8_t> data;  // a write's data
  };
  // What reached the I2C engine, in order: read set-ups, data fetches and writes by sequence number.
  struct I2cEvent {
    enum class Kind { SetUp, Fetch, Write };
    Kind kind;
    Road road;
    uint16_t sequence;
    bool operator==(const I2cEvent&) const = default;
  };

  // The debug logs served as runtime data: 12-byte entries, cut or zero-padded to the length
  // asked.
  std::vector<uint8_t> fullDebugLog;
  std::vector<uint8_t> recentDebugLog;

  // I2C devices by (part, instance); register r starts at byte r x bytes per address. A device
  // nobody wrote reads as zeros.
  std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> i2cDevices;
  // Read set-ups waiting for their fetch, by sequence number.
  std::map<uint16_t, I2cRecord> pendingI2cReads;
  std::vector<I2cRecord> i2cReadSetUps;
  std::vector<I2cRecord> i2cWrites;
  std::vector<I2cEvent> i2cEvents;
  // Fetches whose sequence number had no set-up waiting; they stall or get an empty reply.
  int unmatchedI2cFetches = 0;

  // What the sampleset read reports; the write stores its value here.
  uint16_t samplesetCount = 2;
  std::vector<uint16_t> samplesetWrites;

  // The wIndex of every stall request, in order, and the endpoints forced and not yet cleared.
  std::vector<uint16_t> stallRequests;
  std::set<uint8_t> stalledEndpoints;

  int cameraPowerTests = 0;

  // Forced results per request code of this area: the request is recorded, not acted on, and
  // answered with this count (negative: a libusb code).
  std::map<uint8_t, int> forcedResults;

  std::mutex mutex;  // the host may call from several threads

  void PutI2cBytes(uint16_t part, uint16_t instance, std::size_t at, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    auto& device = Device(part, instance);
    std::copy(bytes.begin(), bytes.end(), device.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::vector<uint8_t> I2cBytes(uint16_t part, uint16_t instance, std::size_t at, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    auto& device = Device(part, instance);
    return {device.begin() + static_cast<std::ptrdiff_t>(at), device.begin() + static_cast<std::ptrdiff_t>(at + count)};
  }
  std::vector<I2cEvent> I2cEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    return i2cEvents;
  }

  // Endpoint 0: the bytes moved, or a negative libusb code.
  int Answer(uint8_t requestType, uint8_t code, uint16_t value, uint16_t index, uint16_t length, unsigned char* bytes) {
    constexpr uint8_t kIn = 0xC0;
    constexpr uint8_t kOut = 0x40;
    std::lock_guard<std::mutex> lock(mutex);
    const bool in = requestType == kIn;
    if (!in && requestType != kOut) return LIBUSB_ERROR_PIPE;
    switch (code) {
      case kSamplesetReadRequest:
        if (!in || length != 2) return LIBUSB_ERROR_PIPE;
        if (auto forced = Forced(code)) return *forced;
        bytes[0] = static_cast<uint8_t>(samplesetCount);
        bytes[1] = static_cast<uint8_t>(samplesetCount >> 8);
        return 2;
      case kSamplesetWriteRequest:
        if (in || length != 0 || index != 0) return LIBUSB_ERROR_PIPE;
        samplesetWrites.push_back(value);
        if (auto forced = Forced(code)) return *forced;
        samplesetCount = value;
        return 0;
      case kI2cReadSetUpRequest: {
        if (in || length != kI2cRecordSize || value != 0 || index != 0) return LIBUSB_ERROR_PIPE;
        if (auto forced = Forced(code)) return *forced;
        SetUpRead(ParseRecord(Road::Control, bytes, length));
        return length;
      }
      case kI2cReadRequest: {
        if (!in || index != 0) return LIBUSB_ERROR_PIPE;
        if (auto forced = Forced(code)) return *forced;
        std::vector<uint8_t> reply;
        if (!Fetch(Road::Control, value, length, reply)) return LIBUSB_ERROR_PIPE;
        std::memcpy(bytes, reply.data(), reply.size());
        return static_cast<int>(reply.size());
      }
      case kI2cWriteRequest:
        if (in || length < kI2cRecordSize || value != 0 || index != 0) return LIBUSB_ERROR_PIPE;
        if (auto forced = Forced(code)) return *forced;
        Write(ParseRecord(Road::Control, bytes, length));
        return length;
      case kEndpointStallRequest: {
        if (in || length != 0 || value != 0) return LIBUSB_ERROR_PIPE;
        stallRequests.push_back(index);
        if (auto forced = Forced(code)) return *forced;
        const auto endpoint = static_cast<uint8_t>(index & 0xFF);
        if (index & kClearStallFlag) {
          stalledEndpoints.erase(endpoint);
        } else {
          stalledEndpoints.insert(endpoint);
        }
        return 0;
      }
      case kCameraPowerTestRequest:
        if (in || length != 0 || value != 0 || index != 0) return LIBUSB_ERROR_PIPE;
        ++cameraPowerTests;
        if (auto forced = Forced(code)) return *forced;
        return 0;
    }
    return LIBUSB_ERROR_PIPE;
  }

  // Runtime data id 64: an I2C read set-up. A record of another length is dropped.
  void ReceiveI2cReadSetUp(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mutex);
    if (payload.size() != kI2cRecordSize) return;
    SetUpRead(ParseRecord(Road::Data, payload.data(), kI2cRecordSize));
  }
  // Runtime data id 66, write: an I2C write record with its data.
  void ReceiveI2cWrite(const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(mutex);
    if (payload.size() < kI2cRecordSize) return;
    Write(ParseRecord(Road::Data, payload.data(), payload.size()));
  }
  // Runtime data id 66, read: the data of the set-up with the offset's sequence number; nothing
  // when there is none.
  std::vector<uint8_t> SendI2cData(uint32_t offset, uint16_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> reply;
    Fetch(Road::Data, static_cast<uint16_t>(offset), length, reply);
    return reply;
  }
  // Runtime data ids 60 and 62.
  std::vector<uint8_t> SendDebugLog(uint16_t id, uint16_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> reply = id == kFullDebugLogId ? fullDebugLog : recentDebugLog;
    reply.resize(length, 0);
    return reply;
  }

 private:
  std::optional<int> Forced(uint8_t code) const {
    auto found = forcedResults.find(code);
    if (found == forcedResults.end()) return std::nullopt;
    return found->second;
  }
  std::vector<uint8_t>& Device(uint16_t part, uint16_t instance) {
    auto& device = i2cDevices[{part, instance}];
    device.resize(kI2cDeviceBytes, 0);
    return device;
  }
  static I2cRecord ParseRecord(Road road, const uint8_t* bytes, std::size_t size) {
    auto u16 = [&](int at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
    I2cRecord record;
    record.road = road;
    record.sequence = u16(0);
    record.part = u16(2);
    record.instance = u16(4);
    record.address = static_cast<uint32_t>(u16(6)) | (static_cast<uint32_t>(u16(8)) << 16);
    record.addressSize = bytes[10];
    record.bytesPerAddress = bytes[11];
    record.data.assign(bytes + kI2cRecordSize, bytes + size);
    return record;
  }
  std::size_t ByteOffset(const I2cRecord& record) const {
    return std::min<std::size_t>(std::size_t{record.address} * std::max<uint8_t>(record.bytesPerAddress, 1),
                                 kI2cDeviceBytes);
  }
  void SetUpRead(I2cRecord record) {
    i2cEvents.push_back({I2cEvent::Kind::SetUp, record.road, record.sequence});
    i2cReadSetUps.push_back(record);
    pendingI2cReads[record.sequence] = std::move(record);
  }
  bool Fetch(Road road, uint16_t sequence, uint16_t length, std::vector<uint8_t>& reply) {
    i2cEvents.push_back({I2cEvent::Kind::Fetch, road, sequence});
    auto found = pendingI2cReads.find(sequence);
    if (found == pendingI2cReads.end()) {
      ++unmatchedI2cFetches;
      return false;
    }
    const I2cRecord record = std::move(found->second);
    pendingI2cReads.erase(found);
    const auto& device = Device(record.part, record.instance);
    const std::size_t at = ByteOffset(record);
    const std::size_t count = std::min<std::size_t>(length, kI2cDeviceBytes - at);
    reply.assign(device.begin() + static_cast<std::ptrdiff_t>(at),
                 device.begin() + static_cast<std::ptrdiff_t>(at + count));
    reply.resize(length, 0);
    return true;
  }
  void Write(I2cRecord record) {
    i2cEvents.push_back({I2cEvent::Kind::Write, record.road, record.sequence});
    auto& device = Device(record.part, record.instance);
    const std::size_t at = ByteOffset(record);
    const std::size_t count = std::min(record.data.size(), kI2cDeviceBytes - at);
    std::copy_n(record.data.begin(), count, device.begin() + static_cast<std::ptrdiff_t>(at));
    i2cWrites.push_back(std::move(record));
  }
};

namespace simulated_array_gen1_9_to_1_14 {

// Configuration 1: the data interface 0 with its bulk endpoints, as the controller offers it by
// itself.
inline std::shared_ptr<ZqUsbConfig> DataConfiguration() {
  auto data = std::make_shared<ZqUsbInterface>();
  data->number = 0;
  data->alternateSettingCount = 1;
  data->endpoints = {{ZqUsbEndpoint{0x05, false, 512, 0, 0}, ZqUsbEndpoint{0x85, true, 512, 0, 0}}};
  auto configuration = std::make_shared<ZqUsbConfig>();
  configuration->value = 1;
  configuration->interfaces = {data};
  return configuration;
}

// Configuration 2: the data interface 0 and the streaming interface 1, whose setting 0 streams
// audio (0x81) and sensor data (0x83) in bulk and whose setting 1 carries them isochronously
// (interval 1, three 1024-byte packets per micro frame).
inline std::shared_ptr<ZqUsbConfig> StreamingConfiguration() {
  auto configuration = DataConfiguration();
  configuration->value = SimulatedArrayGen1_9To1_14State::kStreamingConfigurationValue;
  auto streaming = std::make_shared<ZqUsbInterface>();
  streaming->number = SimulatedArrayGen1_9To1_14State::kStreamingInterface;
  streaming->alternateSettingCount = 2;
  streaming->endpoints = {
      {ZqUsbEndpoint{0x81, true, 512, 0, 0}, ZqUsbEndpoint{0x83, true, 512, 0, 0}},
      {ZqUsbEndpoint{0x81, true, 0x1400, 1, 0}, ZqUsbEndpoint{0x83, true, 0x1400, 1, 0}},
  };
  configuration->interfaces.push_back(streaming);
  return configuration;
}

}  // namespace simulated_array_gen1_9_to_1_14

// Offers configurations 1 and 2 and reports `activeValue` active (0: none, so that the driver's
// factory chooses). An opened controller reads its configurations anew, so that the one reported
// active is the USB device's active configuration with nothing claimed.
template <typename Controller>
void OfferStreamingConfiguration(Controller& controller, uint8_t activeValue) {
  namespace sim = simulated_array_gen1_9_to_1_14;
  controller.SetConfigurations({sim::DataConfiguration(), sim::StreamingConfiguration()}, activeValue);
  if (controller.IsOpen()) controller.GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
}

// Writes an EEPROM data map (version 1.0, no host context) whose byte 26 is `placement` (non-zero:
// the debug log lies at 1536, else at 1024) and, at that place, the debug-log area: the 16-bit
// entry count, then `entries` (12 bytes each) from byte 12. The rest of the area is left as it is.
template <typename Controller>
void PutEepromDebugLog(Controller& controller, uint8_t placement, uint16_t count, const std::vector<uint8_t>& entries) {
  auto& eeprom = controller.requests.eeprom;
  const uint8_t map[] = {98, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(map), std::end(map), eeprom.begin());
  eeprom[26] = placement;
  const std::size_t area = placement != 0 ? 1536 : 1024;
  eeprom[area] = static_cast<uint8_t>(count);
  eeprom[area + 1] = static_cast<uint8_t>(count >> 8);
  std::copy(entries.begin(), entries.end(), eeprom.begin() + static_cast<std::ptrdiff_t>(area + 12));
}

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it, with the runtime area installed before).
template <typename Controller>
void InstallGen1_9To1_14(Controller& controller) {
  using State = SimulatedArrayGen1_9To1_14State;
  State& state = controller.gen1_9To1_14;
  for (uint8_t code : State::kRequests) {
    controller.OnVendorRequest(code, [&state](const auto& request, unsigned char* bytes) {
      return state.Answer(request.requestType, request.request, request.value, request.index, request.length, bytes);
    });
  }
  for (uint16_t id : {State::kFullDebugLogId, State::kRecentDebugLogId}) {
    controller.runtime.OnRead(id, [&state, id](uint32_t, uint16_t length) { return state.SendDebugLog(id, length); });
  }
  controller.runtime.OnWrite(State::kI2cReadSetUpId, [&state](uint32_t, const std::vector<uint8_t>& payload) {
    state.ReceiveI2cReadSetUp(payload);
  });
  controller.runtime.OnWrite(
      State::kI2cDataId, [&state](uint32_t, const std::vector<uint8_t>& payload) { state.ReceiveI2cWrite(payload); });
  controller.runtime.OnRead(State::kI2cDataId,
                            [&state](uint32_t offset, uint16_t length) { return state.SendI2cData(offset, length); });
}

#pragma once

// The simulated array controller's answers to what array firmware of API 1.2 to 1.5 adds: the
// capabilities record (0xAD), the vendor status of internal operations (0xE4), the extended
// device status record (0xE6 and runtime id 16), flash reads as runtime id 10, the USB boot log
// as runtime ids 20 (entry count) and 18 (entries), the LED record (runtime id 22, recorded),
// the button record (runtime id 24) and the audio channel count (runtime id 26, big-endian).
// The controller (ZqSimulatedArrayController.h) holds the state below as its member
// `gen1_2To1_5`.
//
// Flash and boot log are those of the requests area (`requests.flash`, `requests.bootLog`), so
// that both endpoints serve the same memory. A runtime read answers from its offset on, cut or
// zero-padded to the length asked; a flash read outside the flash gets an empty reply (the
// host's read comes up short).

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

struct SimulatedArrayGen1_2To1_5State {
  static constexpr uint8_t kCapabilitiesRequest = 0xAD;
  static constexpr uint8_t kVendorStatusRequest = 0xE4;
  static constexpr uint8_t kExtendedStatusRequest = 0xE6;

  static constexpr uint16_t kFlashId = 10;
  static constexpr uint16_t kExtendedStatusId = 16;
  static constexpr uint16_t kBootLogEntriesId = 18;
  static constexpr uint16_t kBootLogCountId = 20;
  static constexpr uint16_t kLedId = 22;
  static constexpr uint16_t kButtonId = 24;
  static constexpr uint16_t kAudioChannelCountId = 26;

  static constexpr std::size_t kCapabilitiesSize = 256;
  static constexpr std::size_t kExtendedStatusSize = 1024;
  static constexpr std::size_t kButtonRecordSize = 23;

  // One LED record as the controller received it.
  struct LedWrite {
    uint32_t offset = 0;
    std::vector<uint8_t> record;
  };

  SimulatedArrayGen1_2To1_5State() { SetCapabilities(2, 2, 2); }

  // Bytes 4 to 6 of the capabilities record: the audio, video and sensor values.
  void SetCapabilities(uint8_t audio, uint8_t video, uint8_t sensor) {
    std::lock_guard<std::mutex> lock(mutex);
    capabilities[4] = audio;
    capabilities[5] = video;
    capabilities[6] = sensor;
  }
  // The statuses the coming vendor status requests report, one each, before `vendorStatus`.
  void QueueVendorStatuses(std::vector<int32_t> statuses) {
    std::lock_guard<std::mutex> lock(mutex);
    comingVendorStatuses.insert(comingVendorStatuses.end(), statuses.begin(), statuses.end());
  }
  void SetVendorStatus(int32_t status) {
    std::lock_guard<std::mutex> lock(mutex);
    vendorStatus = status;
  }
  void SetExtendedStatus(std::vector<uint8_t> record) {
    std::lock_guard<std::mutex> lock(mutex);
    extendedStatus = std::move(record);
  }
  void SetButtonRecord(const std::array<uint8_t, kButtonRecordSize>& record) {
    std::lock_guard<std::mutex> lock(mutex);
    buttonRecord = record;
  }
  void SetAudioChannelCount(uint16_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    audioChannelCount = count;
  }
  std::vector<LedWrite> LedWrites() const {
    std::lock_guard<std::mutex> lock(mutex);
    return ledWrites;
  }

  // Copies `length` bytes of `bytes` from `offset`, zero-padded past its end.
  static std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint32_t offset, uint16_t length) {
    std::vector<uint8_t> slice(length, 0);
    if (offset < bytes.size()) {
      const std::size_t count = std::min<std::size_t>(length, bytes.size() - offset);
      std::copy_n(bytes.begin() + offset, count, slice.begin());
    }
    return slice;
  }

  mutable std::mutex mutex;
  std::array<uint8_t, kCapabilitiesSize> capabilities{};
  std::deque<int32_t> comingVendorStatuses;
  int32_t vendorStatus = 0;
  // Sent as it is: a record of another length shows as a short or long reply.
  std::vector<uint8_t> extendedStatus = std::vector<uint8_t>(kExtendedStatusSize, 0);
  std::array<uint8_t, kButtonRecordSize> buttonRecord{};
  uint16_t audioChannelCount = 64;
  std::vector<LedWrite> ledWrites;
};

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it) whose requests and runtime areas are installed.
template <typename Controller>
void InstallGen1_2To1_5(Controller& controller) {
  using State = SimulatedArrayGen1_2To1_5State;
  using Request = typename Controller::VendorRequest;
  State& state = controller.gen1_2To1_5;
  auto& requests = controller.requests;
  auto& runtime = controller.runtime;

  auto reply = [](const Request& request, const uint8_t* bytes, std::size_t size, unsigned char* data) {
    if (request.requestType != 0xC0) return static_cast<int>(LIBUSB_ERROR_PIPE);
    const std::size_t count = std::min<std::size_t>(size, request.length);
    if (count > 0) std::memcpy(data, bytes, count);
    return static_cast<int>(count);
  };

  controller.OnVendorRequest(State::kCapabilitiesRequest, [&state, reply](const Request& request, unsigned char* data) {
    std::lock_guard<std::mutex> lock(state.mutex);
    return reply(request, state.capabilities.data(), state.capabilities.size(), data);
  });
  controller.OnVendorRequest(State::kVendorStatusRequest, [&state, reply](const Request& request, unsigned char* data) {
    std::lock_guard<std::mutex> lock(state.mutex);
    int32_t status = state.vendorStatus;
    if (!state.comingVendorStatuses.empty()) {
      status = state.comingVendorStatuses.front();
      state.comingVendorStatuses.pop_front();
    }
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(status) >> (8 * i));
    return reply(request, bytes, sizeof(bytes), data);
  });
  controller.OnVendorRequest(State::kExtendedStatusRequest,
                             [&state, reply](const Request& request, unsigned char* data) {
                               std::lock_guard<std::mutex> lock(state.mutex);
                               return reply(request, state.extendedStatus.data(), state.extendedStatus.size(), data);
                             });

  runtime.OnRead(State::kFlashId, [&requests](uint32_t offset, uint16_t length) {
    std::lock_guard<std::mutex> lock(requests.mutex);
    if (std::size_t{offset} + length > requests.flash.size()) return std::vector<uint8_t>();
    return std::vector<uint8_t>(requests.flash.begin() + offset, requests.flash.begin() + offset + length);
  });
  runtime.OnRead(State::kExtendedStatusId, [&state](uint32_t offset, uint16_t length) {
    std::lock_guard<std::mutex> lock(state.mutex);
    return State::Slice(state.extendedStatus, offset, length);
  });
  runtime.OnRead(State::kBootLogCountId, [&requests](uint32_t offset, uint16_t length) {
    std::lock_guard<std::mutex> lock(requests.mutex);
    const auto count = static_cast<uint16_t>(requests.bootLog.size());
    return State::Slice({static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)}, offset, length);
  });
  runtime.OnRead(State::kBootLogEntriesId, [&requests](uint32_t offset, uint16_t length) {
    std::lock_guard<std::mutex> lock(requests.mutex);
    return State::Slice(requests.bootLog, offset, length);
  });
  runtime.OnWrite(State::kLedId, [&state](uint32_t offset, const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.ledWrites.push_back({offset, payload});
  });
  runtime.OnRead(State::kButtonId, [&state](uint32_t offset, uint16_t length) {
    std::lock_guard<std::mutex> lock(state.mutex);
    return State::Slice({state.buttonRecord.begin(), state.buttonRecord.end()}, offset, length);
  });
  runtime.OnRead(State::kAudioChannelCountId, [&state](uint32_t offset, uint16_t length) {
    std::lock_guard<std::mutex> lock(state.mutex);
    const uint16_t count = state.audioChannelCount;
    return State::Slice({static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)}, offset, length);
  });
}

#pragma once

// The simulated array controller's answers to the vendor requests of endpoints, logs, flash,
// EEPROM and state switches (the status request is the controller's own, from `statusReply`).
// The controller (ZqSimulatedArrayController.h) holds the state below as its member `requests`.
//
// The controller keeps to the protocol strictly, so that a driver fault shows: a request with the
// wrong direction, a chunk longer than 4096 bytes or a place outside the memories stalls
// (LIBUSB_ERROR_PIPE) and changes nothing.

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "array/usb/driver/ZqSimulatedFlash.h"

// The simulated array's state of this area. Tests change it between calls; the handlers hold
// `mutex` while they read or change the memories.
struct SimulatedArrayRequestsState {
  static constexpr uint8_t kEndpointInfoRequest = 0xAC;
  static constexpr uint8_t kStateSwitchRequest = 0xB0;
  static constexpr uint8_t kFlashReadRequest = 0xC2;
  static constexpr uint8_t kEepromWriteRequest = 0xD0;
  static constexpr uint8_t kEepromReadRequest = 0xD1;
  static constexpr uint8_t kBootLogLengthRequest = 0xE9;
  static constexpr uint8_t kBootLogRequest = 0xEA;
  static constexpr uint8_t kRecentDebugLogRequest = 0xEB;
  static constexpr uint8_t kFullDebugLogRequest = 0xEC;

  static constexpr std::size_t kFlashBytes = ZqSimulatedFlash::kBytes;
  static constexpr std::size_t kEepromBytes = 0x10000;
  static constexpr std::size_t kMaxChunkBytes = 4096;
  static constexpr uint8_t kEmptySlot = 0x7F;

  SimulatedArrayRequestsState() { SetEndpoints({}); }

  // The endpoint table: (address, kind) pairs in slot order, the other slots empty (kind 0x7F).
  void SetEndpoints(const std::vector<std::pair<uint8_t, uint8_t>>& slots) {
    for (std::size_t i = 0; i < endpointReply.size() / 2; ++i) {
      endpointReply[2 * i] = i < slots.size() ? slots[i].first : 0;
      endpointReply[2 * i + 1] = i < slots.size() ? slots[i].second : kEmptySlot;
    }
  }

  std::array<uint8_t, 64> endpointReply{};
  // One event code per byte.
  std::vector<uint8_t> bootLog;
  // 12-byte entries; the reply is the log cut to the request's length.
  std::vector<uint8_t> recentDebugLog;
  std::vector<uint8_t> fullDebugLog;
  // Erased memories read 0xFF.
  ZqSimulatedFlash flash;
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromBytes, 0xFF);
  // The number of coming EEPROM write requests that find an internal operation still running:
  // each is answered with 0 bytes moved and writes nothing.
  uint32_t busyEepromWrites = 0;
  // EEPROM bytes from this offset on are write-protected: writes there are acknowledged in full
  // but change nothing.
  std::size_t eepromWriteProtectedFrom = kEepromBytes;
  // The states the controller was switched to, in order; a switch also sets status byte 8.
  std::vector<uint8_t> stateSwitches;
  std::mutex mutex;
};

namespace simulated_array_requests {

constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kOut = 0x40;

// Copies `count` bytes of `memory` from `at` into the reply, or stalls when the place is outside.
inline int ReadMemory(std::span<const uint8_t> memory, std::size_t at, std::size_t count, unsigned char* data) {
  if (count > SimulatedArrayRequestsState::kMaxChunkBytes || at + count > memory.size()) return LIBUSB_ERROR_PIPE;
  if (count > 0) std::memcpy(data, memory.data() + at, count);
  return static_cast<int>(count);
}

// Copies up to the request's length of a reply; the count moved is that of the shorter one.
inline int Reply(const uint8_t* reply, std::size_t size, uint16_t length, unsigned char* data) {
  const std::size_t count = std::min<std::size_t>(size, length);
  if (count > 0) std::memcpy(data, reply, count);
  return static_cast<int>(count);
}

}  // namespace simulated_array_requests

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it).
template <typename Controller>
void InstallRequests(Controller& controller) {
  using State = SimulatedArrayRequestsState;
  using Request = typename Controller::VendorRequest;
  namespace sim = simulated_array_requests;
  State& state = controller.requests;

  auto in = [](const Request& request) { return request.requestType == sim::kIn; };

  controller.OnVendorRequest(State::kEndpointInfoRequest, [&state, in](const Request& request, unsigned char* data) {
    if (!in(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
    std::lock_guard<std::mutex> lock(state.mutex);
    return sim::Reply(state.endpointReply.data(), state.endpointReply.size(), request.length, data);
  });
  controller.OnVendorRequest(State::kBootLogLengthRequest, [&state, in](const Request& request, unsigned char* data) {
    if (!in(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto size = static_cast<uint16_t>(state.bootLog.size());
    const uint8_t reply[2] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    return sim::Reply(reply, sizeof(reply), request.length, data);
  });
  controller.OnVendorRequest(State::kBootLogRequest, [&state, in](const Request& request, unsigned char* data) {
    if (!in(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
    std::lock_guard<std::mutex> lock(state.mutex);
    return sim::Reply(state.bootLog.data(), state.bootLog.size(), request.length, data);
  });
  for (const uint8_t code : {State::kRecentDebugLogRequest, State::kFullDebugLogRequest}) {
    controller.OnVendorRequest(code, [&state, in, code](const Request& request, unsigned char* data) {
      if (!in(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
      std::lock_guard<std::mutex> lock(state.mutex);
      const auto& log = code == State::kFullDebugLogRequest ? state.fullDebugLog : state.recentDebugLog;
      return sim::Reply(log.data(), log.size(), request.length, data);
    });
  }
  controller.OnVendorRequest(State::kFlashReadRequest, [&state, in](const Request& request, unsigned char* data) {
    if (!in(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::size_t address = request.value | (static_cast<std::size_t>(request.index) << 16);
    return sim::ReadMemory(state.flash, address, request.length, data);
  });
  controller.OnVendorRequest(State::kEepromReadRequest, [&state, in](const Request& request, unsigned char* data) {
    if (!in(request) || request.index != 0) return static_cast<int>(LIBUSB_ERROR_PIPE);
    std::lock_guard<std::mutex> lock(state.mutex);
    return sim::ReadMemory(state.eeprom, request.value, request.length, data);
  });
  controller.OnVendorRequest(State::kEepromWriteRequest, [&state](const Request& request, unsigned char* data) {
    if (request.requestType != sim::kOut || request.index != 0) return static_cast<int>(LIBUSB_ERROR_PIPE);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (request.length > State::kMaxChunkBytes || request.value + std::size_t{request.length} > state.eeprom.size()) {
      return static_cast<int>(LIBUSB_ERROR_PIPE);
    }
    if (state.busyEepromWrites > 0) {
      --state.busyEepromWrites;
      return 0;
    }
    for (std::size_t i = 0; i < request.length; ++i) {
      if (request.value + i < state.eepromWriteProtectedFrom) state.eeprom[request.value + i] = data[i];
    }
    return static_cast<int>(request.length);
  });
  controller.OnVendorRequest(State::kStateSwitchRequest, [&state, &controller](const Request& request, unsigned char*) {
    if (request.requestType != sim::kOut || request.length != 0 || request.value != 0 || request.index > 0xFF) {
      return static_cast<int>(LIBUSB_ERROR_PIPE);
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stateSwitches.push_back(static_cast<uint8_t>(request.index));
    controller.statusReply[8] = static_cast<uint8_t>(request.index);
    return 0;
  });
}

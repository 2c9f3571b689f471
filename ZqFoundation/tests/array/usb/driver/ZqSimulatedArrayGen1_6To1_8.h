#pragma once

// The simulated array controller's answers to what generations 1.1.6 and 1.1.8 add: the test
// points (0xED trigger, 0xEE read, 0xEF write), the device-state reset (0xDF), the measurements
// (0xAF, and runtime id 58), and the runtime-data ids through which generation 1.1.8 reaches the
// state of the other areas while the data interface is claimed:
//   30 (write)  task-data read set-up; offset: the sequence number
//   32          task-data fetch; offset: sequence << 16 | instance
//   32 (write)  task-data write; offset: the instance
//   34 (write)  task trigger; offset: task id << 16 | instance
//   36          EEPROM read and write; offset: the address
//   44          the endpoint table
//   46          the DMA buffer configuration, read and written
//   48          the status reply (`statusReply` of the controller)
//   50          one task record; offset: the task id
//   52, 54      the task count and the task ids
//   56          the task id of an operation; offset: operation << 16 | part
//   58          the measurements record
// The task ids answer as the task requests of endpoint 0 do (ZqSimulatedArrayTasks.h, with its
// forced results by request code), the EEPROM and endpoints from `requests`, the DMA
// configuration from `runtime`. The capabilities record (id 42) and the measurements (id 58) are
// plain runtime values: a test sets them with runtime.SetValue, and 0xAF answers id 58's value
// (at first a record of 25 degrees Celsius with the other words 0).
// The controller holds the state below as its member `gen1_6To1_8`.
//
// The controller keeps to the protocol strictly: a vendor request with the wrong direction
// stalls; a runtime read it cannot serve (a place outside the EEPROM, an EEPROM chunk longer than
// the runtime buffer of the API version in `version`, an offset whose numbers do not fit, a task
// fetch without its set-up) replies no bytes, and such a write changes nothing.

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

struct SimulatedArrayGen1_6To1_8State {
  static constexpr uint8_t kMeasurementsRequest = 0xAF;
  static constexpr uint8_t kDeviceStateResetRequest = 0xDF;
  static constexpr uint8_t kTestTriggerRequest = 0xED;
  static constexpr uint8_t kTestReadRequest = 0xEE;
  static constexpr uint8_t kTestWriteRequest = 0xEF;

  static constexpr uint16_t kTaskDataReadSetUpId = 30;
  static constexpr uint16_t kTaskDataId = 32;
  static constexpr uint16_t kTaskTriggerId = 34;
  static constexpr uint16_t kEepromId = 36;
  static constexpr uint16_t kCapabilitiesId = 42;
  static constexpr uint16_t kEndpointsId = 44;
  static constexpr uint16_t kDmaConfigId = 46;
  static constexpr uint16_t kDeviceStatusId = 48;
  static constexpr uint16_t kTaskId = 50;
  static constexpr uint16_t kTaskCountId = 52;
  static constexpr uint16_t kTaskListId = 54;
  static constexpr uint16_t kTaskIdForOperationId = 56;
  static constexpr uint16_t kMeasurementsId = 58;
  static constexpr std::size_t kMeasurementsBytes = 1024;
  // The runtime buffer of the firmware that reports API 1.<apiMinor>: no request or reply is
  // longer. Firmware of API 1.9 and later has 4096 bytes.
  static constexpr std::size_t RuntimeBufferBytes(uint8_t apiMinor) { return apiMinor >= 9 ? 4096 : 2048; }

  // The 1024-byte measurements record with the five words (temperature, current, vcc, v3, v4)
  // at bytes 4 to 13, little-endian, and zeros elsewhere.
  static std::vector<uint8_t> MeasurementsRecord(uint16_t temperature, uint16_t current, uint16_t vcc, uint16_t v3,
                                                 uint16_t v4) {
    std::vector<uint8_t> record(kMeasurementsBytes, 0);
    const uint16_t words[] = {temperature, current, vcc, v3, v4};
    for (std::size_t i = 0; i < 5; ++i) {
      record[4 + 2 * i] = static_cast<uint8_t>(words[i]);
      record[5 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
    }
    return record;
  }

  // What 0xEE reports, cut to the request's length.
  std::vector<uint8_t> testPoints;
  // What the host did: the bytes of each 0xEF write, the number of triggers, the mask of each
  // device-state reset.
  std::vector<std::vector<uint8_t>> testWrites;
  int testTriggers = 0;
  std::vector<uint16_t> stateResets;
  // Forced results per request code of this area: the answer replaces the byte count (negative:
  // a libusb code); the request changes nothing then.
  std::map<uint8_t, int> forcedResults;
  std::mutex mutex;
};

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it) that has the requests, runtime and tasks areas installed.
template <typename Controller>
void InstallGen1_6To1_8(Controller& controller) {
  using State = SimulatedArrayGen1_6To1_8State;
  using Request = typename Controller::VendorRequest;
  using Bytes = std::vector<uint8_t>;
  constexpr uint8_t kIn = 0xC0;
  constexpr uint8_t kOut = 0x40;
  State& state = controller.gen1_6To1_8;
  auto& runtime = controller.runtime;

  // A forced result, if one is set for the code.
  auto forced = [&state](uint8_t code, int& result) {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.forcedResults.find(code);
    if (found == state.forcedResults.end()) return false;
    result = found->second;
    return true;
  };
  auto reply = [](const Bytes& bytes, uint16_t length, unsigned char* data) {
    const std::size_t count = std::min<std::size_t>(bytes.size(), length);
    if (count > 0) std::memcpy(data, bytes.data(), count);
    return static_cast<int>(count);
  };

  controller.OnVendorRequest(State::kTestTriggerRequest, [&state, forced](const Request& request, unsigned char*) {
    if (request.requestType != kOut) return static_cast<int>(LIBUSB_ERROR_PIPE);
    int result = 0;
    if (forced(request.request, result)) return result;
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.testTriggers;
    return static_cast<int>(request.length);
  });
  controller.OnVendorRequest(State::kTestReadRequest,
                             [&state, forced, reply](const Request& request, unsigned char* data) {
                               if (request.requestType != kIn) return static_cast<int>(LIBUSB_ERROR_PIPE);
                               int result = 0;
                               if (forced(request.request, result)) return result;
                               std::lock_guard<std::mutex> lock(state.mutex);
                               return reply(state.testPoints, request.length, data);
                             });
  controller.OnVendorRequest(State::kTestWriteRequest, [&state, forced](const Request& request, unsigned char* data) {
    if (request.requestType != kOut) return static_cast<int>(LIBUSB_ERROR_PIPE);
    int result = 0;
    if (forced(request.request, result)) return result;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.testWrites.emplace_back(data, data + request.length);
    return static_cast<int>(request.length);
  });
  controller.OnVendorRequest(State::kDeviceStateResetRequest, [&state, forced](const Request& request, unsigned char*) {
    if (request.requestType != kOut || request.length != 0) return static_cast<int>(LIBUSB_ERROR_PIPE);
    int result = 0;
    if (forced(request.request, result)) return result;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stateResets.push_back(request.index);
    return 0;
  });
  controller.OnVendorRequest(State::kMeasurementsRequest,
                             [&runtime, forced, reply](const Request& request, unsigned char* data) {
                               if (request.requestType != kIn) return static_cast<int>(LIBUSB_ERROR_PIPE);
                               int result = 0;
                               if (forced(request.request, result)) return result;
                               return reply(runtime.Value(State::kMeasurementsId), request.length, data);
                             });

  runtime.SetValue(State::kMeasurementsId, State::MeasurementsRecord(0x0190, 0, 0, 0, 0));

  // A reply of exactly `length` bytes: `bytes` cut or zero-padded.
  auto sized = [](Bytes bytes, uint16_t length) {
    bytes.resize(length, 0);
    return bytes;
  };
  runtime.OnRead(State::kMeasurementsId, [&runtime, sized](uint32_t, uint16_t length) {
    return sized(runtime.Value(State::kMeasurementsId), length);
  });
  runtime.OnRead(State::kDeviceStatusId, [&controller, sized](uint32_t, uint16_t length) {
    return sized(Bytes(controller.statusReply.begin(), controller.statusReply.end()), length);
  });
  runtime.OnRead(State::kEndpointsId, [&controller, sized](uint32_t, uint16_t length) {
    std::lock_guard<std::mutex> lock(controller.requests.mutex);
    const auto& table = controller.requests.endpointReply;
    return sized(Bytes(table.begin(), table.end()), length);
  });
  runtime.OnRead(State::kDmaConfigId, [&runtime, sized](uint32_t, uint16_t length) {
    const auto config = runtime.DmaConfig();
    return sized(Bytes(config.begin(), config.end()), length);
  });
  runtime.OnWrite(State::kDmaConfigId, [&runtime](uint32_t offset, const Bytes& payload) {
    std::array<uint8_t, 17> config{};
    if (offset != 0 || payload.size() != config.size()) return;
    std::copy(payload.begin(), payload.end(), config.begin());
    runtime.SetDmaConfig(config);
  });
  runtime.OnRead(State::kEepromId, [&controller](uint32_t offset, uint16_t length) {
    auto& requests = controller.requests;
    std::lock_guard<std::mutex> lock(requests.mutex);
    if (length > State::RuntimeBufferBytes(controller.version.apiMinor) ||
        offset + std::size_t{length} > requests.eeprom.size()) {
      return Bytes();
    }
    return Bytes(requests.eeprom.begin() + offset, requests.eeprom.begin() + offset + length);
  });
  runtime.OnWrite(State::kEepromId, [&controller](uint32_t offset, const Bytes& payload) {
    auto& requests = controller.requests;
    std::lock_guard<std::mutex> lock(requests.mutex);
    if (offset + payload.size() > requests.eeprom.size()) return;
    for (std::size_t i = 0; i < payload.size(); ++i) {
      if (offset + i < requests.eepromWriteProtectedFrom) requests.eeprom[offset + i] = payload[i];
    }
  });

  // The task ids: each answered as the task request of endpoint 0 with the same meaning.
  auto taskReply = [&controller](uint8_t code, uint16_t value, uint16_t index, uint16_t length) {
    Bytes bytes(length, 0);
    const int moved = controller.tasks.Answer(code, value, index, length, bytes.data());
    if (moved < 0) return Bytes();
    bytes.resize(static_cast<std::size_t>(moved));
    return bytes;
  };
  auto taskWrite = [&controller](uint8_t code, uint16_t value, uint16_t index, Bytes payload) {
    controller.tasks.Answer(code, value, index, static_cast<uint16_t>(payload.size()), payload.data());
  };
  auto fits16 = [](uint32_t offset) { return offset <= 0xFFFF; };
  runtime.OnRead(State::kTaskCountId, [taskReply](uint32_t, uint16_t length) { return taskReply(0x90, 0, 0, length); });
  runtime.OnRead(State::kTaskListId, [taskReply](uint32_t, uint16_t length) { return taskReply(0x91, 0, 0, length); });
  runtime.OnRead(State::kTaskId, [taskReply, fits16](uint32_t taskId, uint16_t length) {
    return fits16(taskId) ? taskReply(0x92, 0, static_cast<uint16_t>(taskId), length) : Bytes();
  });
  runtime.OnWrite(State::kTaskDataReadSetUpId, [taskWrite, fits16](uint32_t sequence, const Bytes& payload) {
    if (fits16(sequence)) taskWrite(0x97, 0, static_cast<uint16_t>(sequence), payload);
  });
  runtime.OnRead(State::kTaskDataId, [taskReply](uint32_t offset, uint16_t length) {
    return taskReply(0x96, static_cast<uint16_t>(offset), static_cast<uint16_t>(offset >> 16), length);
  });
  runtime.OnWrite(State::kTaskDataId, [taskWrite, fits16](uint32_t instance, const Bytes& payload) {
    if (fits16(instance)) taskWrite(0x95, static_cast<uint16_t>(instance), 0, payload);
  });
  runtime.OnWrite(State::kTaskTriggerId, [taskWrite](uint32_t offset, const Bytes& payload) {
    if (payload.empty()) taskWrite(0x93, static_cast<uint16_t>(offset), static_cast<uint16_t>(offset >> 16), {});
  });
  runtime.OnRead(State::kTaskIdForOperationId, [taskReply](uint32_t offset, uint16_t length) {
    return taskReply(0x9C, static_cast<uint16_t>(offset), static_cast<uint16_t>(offset >> 16), length);
  });
}

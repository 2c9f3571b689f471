#pragma once

// The simulated array controller's answers to the diagnostic requests of the production device,
// and its streaming endpoints. The controller (ZqSimulatedArrayController.h) holds the state below
// as its member `diagnostics`.
//
// Requests, endpoint 0 (a wrong direction stalls):
//   0x98 in   task data count (2)       0x99 in  task data list, 2 bytes per entry
//   0x9A in   task data of the task in wIndex (9; an unknown task stalls)
//   0x94 out  trigger boot sequence     0xE5 out boot sequence retry
//   0xE2 out  high speed                0xE3 out super speed (each sets the status speed byte)
//   0xB7 out  lock register updates     0xB8 out unlock them
//   0xE8 in   debug status (188)        0xAE in  device nodes, 12 bytes each
//   0xA9 in   FPGA register list (20-byte header, 7 bytes per entry)
// `replyLength` cuts the reply of a request code to that many bytes (a short transfer).
//
// Streaming. The bulk endpoints 0x81 and 0x87 serve `stream`: the bytes of `pattern` repeated up
// to `streamLength` bytes, in reads of at most the host's length. Once all is served a read waits
// up to 100 ms for more and then times out with no data, as an idle endpoint does. `served` counts
// the bytes handed out; `WaitServed` waits for a count.

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

struct SimulatedArrayDiagnosticsState {
  static constexpr uint16_t kDebugStatusBytes = 188;

  SimulatedArrayDiagnosticsState() { debugStatus.fill(0); }

  // Sets a little-endian field of the debug status.
  void SetDebugStatus(std::size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) debugStatus[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // One 12-byte node record; the node count of the debug status follows the list.
  void AddNode(uint16_t part, uint16_t instance, uint32_t value = 0, bool flag = false) {
    std::array<uint8_t, 12> record{};
    record[0] = static_cast<uint8_t>(part);
    record[1] = static_cast<uint8_t>(part >> 8);
    record[2] = static_cast<uint8_t>(instance);
    record[3] = static_cast<uint8_t>(instance >> 8);
    for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    record[8] = 1;
    record[9] = 2;
    record[10] = 3;
    record[11] = flag ? 1 : 0;
    nodes.insert(nodes.end(), record.begin(), record.end());
    SetDebugStatus(116, static_cast<uint32_t>(nodes.size() / 12), 2);
  }

  // The bytes served from `offset` on, at most `max`; 0 once all is served.
  std::size_t Serve(uint8_t* out, std::size_t max) {
    std::unique_lock<std::mutex> lock(streamMutex);
    if (served >= streamLength || pattern.empty()) {
      streamCondition.wait_for(lock, std::chrono::milliseconds(100));
      return 0;
    }
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(max, streamLength - served));
    for (std::size_t done = 0; done < count;) {
      const std::size_t at = static_cast<std::size_t>((served + done) % pattern.size());
      const std::size_t piece = std::min(count - done, pattern.size() - at);
      std::memcpy(out + done, pattern.data() + at, piece);
      done += piece;
    }
    served += count;
    streamCondition.notify_all();
    return count;
  }
  bool WaitServed(uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(streamMutex);
    return streamCondition.wait_for(lock, limit, [&] { return served >= count; });
  }

  std::vector<uint16_t> taskDataList;
  std::map<uint16_t, std::array<uint8_t, 9>> taskData;
  std::array<uint8_t, kDebugStatusBytes> debugStatus{};
  std::vector<uint8_t> nodes;
  std::vector<uint8_t> fpgaRegisterList = std::vector<uint8_t>(20, 0);
  std::map<uint8_t, int> replyLength;
  int bootSequenceTriggers = 0;
  int bootSequenceRetries = 0;
  bool registerUpdatesLocked = false;

  std::vector<uint8_t> pattern;
  uint64_t streamLength = 0;
  uint64_t served = 0;
  std::mutex streamMutex;
  std::condition_variable streamCondition;
};

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it).
template <typename Controller>
void InstallDiagnostics(Controller& controller) {
  using Request = typename Controller::VendorRequest;
  SimulatedArrayDiagnosticsState& state = controller.diagnostics;
  auto reply = [&state](const Request& request, const uint8_t* bytes, std::size_t size, unsigned char* data) {
    if ((request.requestType & 0x80) == 0) return static_cast<int>(LIBUSB_ERROR_PIPE);
    std::size_t count = std::min<std::size_t>(size, request.length);
    auto cut = state.replyLength.find(request.request);
    if (cut != state.replyLength.end()) count = std::min<std::size_t>(count, static_cast<std::size_t>(cut->second));
    if (count > 0) std::memcpy(data, bytes, count);
    return static_cast<int>(count);
  };
  auto out = [](const Request& request) { return (request.requestType & 0x80) == 0; };
  controller.OnVendorRequest(0x98, [&state, reply](const Request& request, unsigned char* data) {
    const uint16_t count = static_cast<uint16_t>(state.taskDataList.size());
    const uint8_t bytes[2] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    return reply(request, bytes, 2, data);
  });
  controller.OnVendorRequest(0x99, [&state, reply](const Request& request, unsigned char* data) {
    std::vector<uint8_t> bytes;
    for (uint16_t entry : state.taskDataList) {
      bytes.push_back(static_cast<uint8_t>(entry));
      bytes.push_back(static_cast<uint8_t>(entry >> 8));
    }
    return reply(request, bytes.data(), bytes.size(), data);
  });
  controller.OnVendorRequest(0x9A, [&state, reply](const Request& request, unsigned char* data) {
    auto found = state.taskData.find(request.index);
    if (found == state.taskData.end()) return static_cast<int>(LIBUSB_ERROR_PIPE);
    return reply(request, found->second.data(), found->second.size(), data);
  });
  controller.OnVendorRequest(0xE8, [&state, reply](const Request& request, unsigned char* data) {
    return reply(request, state.debugStatus.data(), state.debugStatus.size(), data);
  });
  controller.OnVendorRequest(0xAE, [&state, reply](const Request& request, unsigned char* data) {
    return reply(request, state.nodes.data(), state.nodes.size(), data);
  });
  controller.OnVendorRequest(0xA9, [&state, reply](const Request& request, unsigned char* data) {
    return reply(request, state.fpgaRegisterList.data(), state.fpgaRegisterList.size(), data);
  });
  controller.OnVendorRequest(0x94, [&state, out](const Request& request, unsigned char*) {
    if (!out(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
    ++state.bootSequenceTriggers;
    return 0;
  });
  controller.OnVendorRequest(0xE5, [&state, out](const Request& request, unsigned char*) {
    if (!out(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
    ++state.bootSequenceRetries;
    return 0;
  });
  for (const uint8_t code : {uint8_t{0xE2}, uint8_t{0xE3}}) {
    controller.OnVendorRequest(code, [&controller, out, code](const Request& request, unsigned char*) {
      if (!out(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
      controller.statusReply[15] = code == 0xE2 ? 2 : 3;
      return 0;
    });
  }
  for (const uint8_t code : {uint8_t{0xB7}, uint8_t{0xB8}}) {
    controller.OnVendorRequest(code, [&state, out, code](const Request& request, unsigned char*) {
      if (!out(request)) return static_cast<int>(LIBUSB_ERROR_PIPE);
      state.registerUpdatesLocked = code == 0xB7;
      return 0;
    });
  }
  for (const uint8_t endpoint : {uint8_t{0x81}, uint8_t{0x87}}) {
    controller.OnBulk(endpoint, [&state](uint8_t, unsigned char* data, int32_t length) {
      const std::size_t count = state.Serve(data, static_cast<std::size_t>(std::max(length, 0)));
      return count > 0 ? static_cast<int>(count) : static_cast<int>(LIBUSB_ERROR_TIMEOUT);
    });
  }
}

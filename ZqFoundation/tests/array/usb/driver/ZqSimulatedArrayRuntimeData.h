#pragma once

// The simulated array controller's answers to the runtime-data exchange on the bulk endpoints
// 0x05 and 0x85, and to the DMA buffer configuration requests on endpoint 0. The controller
// (ZqSimulatedArrayController.h) holds the state below as its member `runtime`.

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// The runtime side of the simulated array: it parses the framed messages that arrive on bulk
// OUT 0x05, in either header form (6 bytes with marker 0x0106, or 16 bytes with marker 0x0210
// and an offset), and keeps the runtime values by id. A write stores its payload as the value of
// its id; a read request (id with bit 0 set) queues the value of id - 1, cut or zero-padded to
// the length asked, as the next reply of bulk IN 0x85. An id with a handler (`OnRead`,
// `OnWrite`) is answered by it instead, with the request's offset; handlers run outside the
// state's lock, so they may use it. A bulk IN with no reply waiting times out.
// The DMA buffer configuration requests read and replace `dmaConfig`.
// Transfers may come from several threads; `mutex` guards every field, and the accessors take it.
struct SimulatedArrayRuntimeState {
  // One message as it arrived on bulk OUT 0x05.
  struct Message {
    std::vector<uint8_t> bytes;
    bool wellFormed = false;  // a known marker and a size that matches the header
    int headerSize = 0;       // 6 or 16; 0 when the marker is unknown
    uint16_t id = 0;
    uint16_t length = 0;
    uint32_t offset = 0;  // 16-byte header only
    std::vector<uint8_t> Payload() const {
      return wellFormed ? std::vector<uint8_t>(bytes.begin() + headerSize, bytes.end()) : std::vector<uint8_t>();
    }
  };
  using ReadHandler = std::function<std::vector<uint8_t>(uint32_t offset, uint16_t length)>;
  using WriteHandler = std::function<void(uint32_t offset, const std::vector<uint8_t>& payload)>;

  static constexpr uint8_t kDmaConfigRead = 0xB2;
  static constexpr uint8_t kDmaConfigWrite = 0xB3;

  mutable std::mutex mutex;
  // The runtime values, by the id of the value (bit 0 clear).
  std::map<uint16_t, std::vector<uint8_t>> values;
  // Replies waiting in the IN endpoint, oldest first; a test may leave a stale one here.
  std::deque<std::vector<uint8_t>> pendingReplies;
  // Every message received, in order.
  std::vector<Message> messages;
  // The buffer lengths of the bulk IN transfers asked of 0x85, in order.
  std::vector<int32_t> inTransferLengths;
  // The DMA buffer configuration in its 17-byte wire form.
  std::array<uint8_t, 17> dmaConfig{};
  // By the id of the value (bit 0 clear).
  std::map<uint16_t, ReadHandler> readHandlers;
  std::map<uint16_t, WriteHandler> writeHandlers;

  void OnRead(uint16_t id, ReadHandler handler) {
    std::lock_guard<std::mutex> lock(mutex);
    readHandlers[id] = std::move(handler);
  }
  void OnWrite(uint16_t id, WriteHandler handler) {
    std::lock_guard<std::mutex> lock(mutex);
    writeHandlers[id] = std::move(handler);
  }
  // The well-formed messages of one id (a read request's id has bit 0 set), in order.
  std::vector<Message> MessagesWithId(uint16_t id) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Message> found;
    for (const auto& message : messages) {
      if (message.wellFormed && message.id == id) found.push_back(message);
    }
    return found;
  }

  std::vector<uint8_t> Value(uint16_t id) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = values.find(id);
    return found == values.end() ? std::vector<uint8_t>() : found->second;
  }
  void SetValue(uint16_t id, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    values[id] = std::move(bytes);
  }
  // Leaves a reply in the IN endpoint that no request of the driver asked for.
  void LeaveStaleReply(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    pendingReplies.push_back(std::move(bytes));
  }
  std::vector<Message> Messages() const {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  std::vector<int32_t> InTransferLengths() const {
    std::lock_guard<std::mutex> lock(mutex);
    return inTransferLengths;
  }
  size_t PendingReplyCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pendingReplies.size();
  }
  std::array<uint8_t, 17> DmaConfig() const {
    std::lock_guard<std::mutex> lock(mutex);
    return dmaConfig;
  }
  void SetDmaConfig(const std::array<uint8_t, 17>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    dmaConfig = bytes;
  }

  // Bulk OUT 0x05: takes the whole message. One the controller cannot parse is recorded and
  // otherwise dropped.
  int ReceiveMessage(const unsigned char* data, int32_t length) {
    Message message;
    message.bytes.assign(data, data + length);
    if (length >= 6 && data[0] == 0x06 && data[1] == 0x01) {
      message.headerSize = 6;
    } else if (length >= 16 && data[0] == 0x10 && data[1] == 0x02) {
      message.headerSize = 16;
      message.offset = static_cast<uint32_t>(data[12] | (data[13] << 8) | (data[14] << 16)) |
                       (static_cast<uint32_t>(data[15]) << 24);
    }
    ReadHandler readHandler;
    WriteHandler writeHandler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (message.headerSize != 0) {
        message.id = static_cast<uint16_t>(data[2] | (data[3] << 8));
        message.length = static_cast<uint16_t>(data[4] | (data[5] << 8));
        const bool read = (message.id & 1) != 0;
        message.wellFormed = read ? length == message.headerSize : length == message.headerSize + message.length;
        const auto valueId = static_cast<uint16_t>(message.id & ~1u);
        if (message.wellFormed && read) {
          auto handler = readHandlers.find(valueId);
          if (handler != readHandlers.end()) {
            readHandler = handler->second;
          } else {
            std::vector<uint8_t> reply;
            auto found = values.find(valueId);
            if (found != values.end()) reply = found->second;
            reply.resize(message.length, 0);
            pendingReplies.push_back(std::move(reply));
          }
        } else if (message.wellFormed) {
          auto handler = writeHandlers.find(valueId);
          if (handler != writeHandlers.end()) {
            writeHandler = handler->second;
          } else {
            values[message.id].assign(data + message.headerSize, data + length);
          }
        }
      }
      messages.push_back(message);
    }
    if (readHandler) {
      std::vector<uint8_t> reply = readHandler(message.offset, message.length);
      std::lock_guard<std::mutex> lock(mutex);
      pendingReplies.push_back(std::move(reply));
    } else if (writeHandler) {
      writeHandler(message.offset, message.Payload());
    }
    return length;
  }

  // Bulk IN 0x85: the oldest waiting reply, cut to the buffer.
  int SendReply(unsigned char* data, int32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    inTransferLengths.push_back(length);
    if (pendingReplies.empty()) return LIBUSB_ERROR_TIMEOUT;
    std::vector<uint8_t> reply = std::move(pendingReplies.front());
    pendingReplies.pop_front();
    const int32_t count = std::min<int32_t>(length, static_cast<int32_t>(reply.size()));
    // std::copy_n: a reply may be empty, and an empty vector's data may be null.
    std::copy_n(reply.begin(), count, data);
    return count;
  }
};

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it).
template <typename Controller>
void InstallRuntimeData(Controller& controller) {
  SimulatedArrayRuntimeState& runtime = controller.runtime;
  controller.OnBulk(
      0x05, [&runtime](uint8_t, unsigned char* data, int32_t length) { return runtime.ReceiveMessage(data, length); });
  controller.OnBulk(
      0x85, [&runtime](uint8_t, unsigned char* data, int32_t length) { return runtime.SendReply(data, length); });
  using Request = typename Controller::VendorRequest;
  controller.OnVendorRequest(
      SimulatedArrayRuntimeState::kDmaConfigRead, [&runtime](const Request& request, unsigned char* data) {
        const auto config = runtime.DmaConfig();
        const size_t count = std::min<size_t>(request.length, config.size());
        std::copy_n(config.begin(), count, data);  // a request of no bytes may come without a buffer
        return static_cast<int>(count);
      });
  controller.OnVendorRequest(SimulatedArrayRuntimeState::kDmaConfigWrite,
                             [&runtime](const Request& request, unsigned char* data) {
                               std::array<uint8_t, 17> config{};
                               const size_t count = std::min<size_t>(request.length, config.size());
                               std::copy_n(data, count, config.begin());
                               runtime.SetDmaConfig(config);
                               return static_cast<int>(count);
                             });
}

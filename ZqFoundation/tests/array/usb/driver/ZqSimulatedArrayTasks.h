#pragma once

#include <libusb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

// The task side of the simulated array controller: a task table, the data each operation of a
// part instance holds, the read set-up and fetch pairing with its sequence numbers, triggers and
// the task status. Writes and triggers act on the data as the firmware would: a stream switch
// stores its on/off state under the off number, a camera start-up trigger stores its operation
// as the part's current camera start-up operation (operation 128).
struct SimulatedArrayTask {
  uint16_t id = 0;
  uint16_t operation = 0;
  uint16_t part = 0;
};

struct SimulatedArrayTasksState {
  struct DataKey {
    uint16_t part;
    uint16_t instance;
    uint16_t operation;
    bool operator<(const DataKey& o) const {
      return std::tie(part, instance, operation) < std::tie(o.part, o.instance, o.operation);
    }
  };
  // A task data write as the controller decoded it.
  struct Write {
    uint16_t instance = 0;
    uint16_t operation = 0;
    uint16_t flags = 0;
    uint16_t part = 0;
    std::vector<uint8_t> payload;
  };
  struct Trigger {
    uint16_t taskId = 0;
    uint16_t instance = 0;
  };
  struct PendingRead {
    uint16_t sequence = 0;
    uint16_t operation = 0;  // without the read flag
    uint16_t part = 0;
    uint32_t length = 0;
  };

  // Firmware status codes of this simulation (any non-zero value is a refusal).
  static constexpr int32_t kMalformedMessage = -43;
  static constexpr int32_t kNoSuchTask = -20;

  std::vector<SimulatedArrayTask> tasks;
  // Overrides the count the task count request reports (the list still holds the table's ids,
  // then ascending numbers for the rest).
  std::optional<uint16_t> reportedTaskCount;
  std::map<DataKey, std::vector<uint8_t>> data;
  // The status a write or read set-up of this operation leaves, as a refusing firmware would.
  std::map<uint16_t, int32_t> refusedOperations;
  // Forced results per request code: the answer replaces the byte count (negative: libusb code).
  std::map<uint8_t, int> forcedResults;

  // The task status reply: the status and the two bytes the driver passes on.
  int32_t status = 0;
  uint8_t statusByte4 = 0;
  uint16_t statusWord6 = 0;

  // What the host did.
  std::vector<Write> writes;
  std::vector<Trigger> triggers;
  std::vector<PendingRead> setUps;
  std::optional<PendingRead> pending;  // the firmware keeps one read set-up at a time
  int mismatchedFetches = 0;           // fetches whose sequence number was not the pending set-up's
  int idRequests = 0;                  // task id for operation requests
  int descriptorRequests = 0;

  std::mutex mutex;  // the host may call from several threads

  // The request codes this area answers.
  static constexpr uint8_t kRequests[] = {0x90, 0x91, 0x92, 0x93, 0x95, 0x96, 0x97, 0x9B, 0x9C};

  // The default content: an array with a global stream, audio (part 1), a sensor block (part 2)
  // and two cameras (an OV5640 on part 5, an OV9724 on part 32), with one instance (0) each.
  SimulatedArrayTasksState();

  // Answers one task request: the bytes moved, or a negative libusb code.
  int Answer(uint8_t code, uint16_t value, uint16_t index, uint16_t length, unsigned char* bytes);

  // Appends a task for the operation of the part under the next free id, which it returns.
  uint16_t AddTask(uint16_t operation, uint16_t part) {
    std::lock_guard<std::mutex> lock(mutex);
    uint16_t id = 1;
    for (const auto& task : tasks) id = std::max<uint16_t>(id, static_cast<uint16_t>(task.id + 1));
    tasks.push_back({id, operation, part});
    return id;
  }
  void Put(uint16_t part, uint16_t instance, uint16_t operation, std::vector<uint8_t> value) {
    std::lock_guard<std::mutex> lock(mutex);
    data[{part, instance, operation}] = std::move(value);
  }
  std::vector<uint8_t> Get(uint16_t part, uint16_t instance, uint16_t operation) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = data.find({part, instance, operation});
    return it == data.end() ? std::vector<uint8_t>{} : it->second;
  }

 private:
  static uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
  static uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  static void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
  }
  bool HasTask(uint16_t operation, uint16_t part) const {
    for (const auto& task : tasks) {
      if (task.operation == operation && task.part == part) return true;
    }
    return false;
  }
  int32_t StatusFor(uint16_t operation) const {
    auto it = refusedOperations.find(operation);
    return it == refusedOperations.end() ? 0 : it->second;
  }
  int AnswerWrite(uint16_t instance, const unsigned char* bytes, uint16_t length);
  int AnswerSetUp(uint16_t sequence, const unsigned char* bytes, uint16_t length);
  int AnswerFetch(uint16_t instance, uint16_t sequence, unsigned char* bytes, uint16_t length);
};

inline SimulatedArrayTasksState::SimulatedArrayTasksState() {
  uint16_t id = 1;
  auto add = [&](uint16_t operation, uint16_t part) { tasks.push_back({id++, operation, part}); };
  add(16, 0);  // FPGA initialisation
  add(32, 0);
  add(33, 0);
  add(48, 1);
  add(49, 1);
  add(112, 1);
  add(64, 2);
  add(65, 2);
  add(80, 5);
  add(81, 5);
  add(96, 5);
  add(128, 5);
  add(131, 5);
  add(133, 5);
  add(80, 32);
  add(81, 32);
  add(96, 32);
  add(128, 32);
  add(129, 32);
  add(130, 32);
  data[{0, 0, 32}] = {0};
  data[{1, 0, 48}] = {0};
  data[{1, 0, 112}] = {0x44, 0xAC, 0x00, 0x00};  // 44100 Hz
  data[{2, 0, 64}] = {0};
  data[{5, 0, 80}] = {0};
  data[{5, 0, 96}] = {0x00, 0x04};  // 1024 bytes
  data[{5, 0, 128}] = {131, 0};
  data[{32, 0, 80}] = {0};
  data[{32, 0, 96}] = {0x00, 0x02};
  data[{32, 0, 128}] = {129, 0};
}

inline int SimulatedArrayTasksState::Answer(uint8_t code, uint16_t value, uint16_t index, uint16_t length,
                                            unsigned char* bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  if (auto forced = forcedResults.find(code); forced != forcedResults.end()) return forced->second;
  switch (code) {
    case 0x90: {  // task count
      if (length < 2) return LIBUSB_ERROR_OVERFLOW;
      Put16(bytes, reportedTaskCount.value_or(static_cast<uint16_t>(tasks.size())));
      return 2;
    }
    case 0x91: {  // task list
      const size_t count = reportedTaskCount.value_or(static_cast<uint16_t>(tasks.size()));
      const size_t ids = std::min<size_t>(count, length / 2);
      for (size_t i = 0; i < ids; ++i) {
        Put16(bytes + 2 * i, i < tasks.size() ? tasks[i].id : static_cast<uint16_t>(0x1000 + i));
      }
      return static_cast<int>(2 * ids);
    }
    case 0x92: {  // task descriptor
      ++descriptorRequests;
      if (length < 6) return LIBUSB_ERROR_OVERFLOW;
      for (const auto& task : tasks) {
        if (task.id != index) continue;
        Put16(bytes, task.operation);
        Put16(bytes + 2, 0xA5A5);  // bytes the driver does not read
        Put16(bytes + 4, task.part);
        return 6;
      }
      return LIBUSB_ERROR_PIPE;
    }
    case 0x93: {  // trigger
      if (length != 0) return LIBUSB_ERROR_PIPE;
      triggers.push_back({index, value});
      for (const auto& task : tasks) {
        if (task.id != index) continue;
        if (task.operation >= 129 && task.operation <= 133) {
          data[{task.part, value, 128}] = {static_cast<uint8_t>(task.operation), 0};
        }
        return 0;
      }
      return LIBUSB_ERROR_PIPE;
    }
    case 0x95:
      return AnswerWrite(value, bytes, length);
    case 0x96:
      return AnswerFetch(value, index, bytes, length);
    case 0x97:
      return AnswerSetUp(index, bytes, length);
    case 0x9B: {  // task status
      if (length < 8) return LIBUSB_ERROR_OVERFLOW;
      std::memset(bytes, 0, 8);
      std::memcpy(bytes, &status, 4);  // little-endian host
      bytes[4] = statusByte4;
      Put16(bytes + 6, statusWord6);
      return 8;
    }
    case 0x9C: {  // task id for operation: value = part, index = operation
      ++idRequests;
      if (length < 2) return LIBUSB_ERROR_OVERFLOW;
      for (const auto& task : tasks) {
        if (task.part == value && task.operation == index) {
          Put16(bytes, task.id);
          return 2;
        }
      }
      return LIBUSB_ERROR_PIPE;
    }
  }
  return LIBUSB_ERROR_PIPE;
}

inline int SimulatedArrayTasksState::AnswerWrite(uint16_t instance, const unsigned char* bytes, uint16_t length) {
  if (length < 6) {
    status = kMalformedMessage;
    return length;
  }
  Write write{instance, U16(bytes), U16(bytes + 2), U16(bytes + 4), {}};
  bool wellFormed = true;
  if (write.flags == 0x8000) {
    if (length < 15) {
      wellFormed = false;
    } else {
      const uint8_t medium = bytes[6];
      const uint32_t payloadLength = U32(bytes + 7);
      const uint32_t location = U32(bytes + 11);
      wellFormed = medium == 3 && location == 9 && payloadLength == static_cast<uint32_t>(length) - 15;
      if (wellFormed) write.payload.assign(bytes + 15, bytes + length);
    }
  } else {
    wellFormed = write.flags == 0 && length == 6;
  }
  writes.push_back(write);
  if (!wellFormed) {
    status = kMalformedMessage;
    return length;
  }
  if (!HasTask(write.operation, write.part)) {
    status = kNoSuchTask;
    return length;
  }
  status = StatusFor(write.operation);
  if (status != 0) return length;
  const uint16_t op = write.operation;
  if (op >= 32 && op <= 81 && (op & 0x0F) <= 1) {
    // a stream switch: its state is kept under the off number
    data[{write.part, instance, static_cast<uint16_t>(op & ~1)}] = {static_cast<uint8_t>(op & 1)};
  } else {
    data[{write.part, instance, op}] = write.payload;
  }
  return length;
}

inline int SimulatedArrayTasksState::AnswerSetUp(uint16_t sequence, const unsigned char* bytes, uint16_t length) {
  PendingRead read{sequence, 0, 0, 0};
  const bool wellFormed =
      length == 15 && (U16(bytes) & 8) && U16(bytes + 2) == 0x8000 && bytes[6] == 0 && U32(bytes + 11) == 0;
  if (length >= 15) {
    read.operation = static_cast<uint16_t>(U16(bytes) & ~8);
    read.part = U16(bytes + 4);
    read.length = U32(bytes + 7);
  }
  setUps.push_back(read);
  if (!wellFormed) {
    status = kMalformedMessage;
    pending.reset();
    return length;
  }
  status = StatusFor(read.operation);
  if (status == 0 && !HasTask(read.operation, read.part)) {
    status = kNoSuchTask;
  }
  if (status != 0) {
    pending.reset();
    return length;
  }
  pending = read;
  return length;
}

inline int SimulatedArrayTasksState::AnswerFetch(uint16_t instance, uint16_t sequence, unsigned char* bytes,
                                                 uint16_t length) {
  if (!pending || pending->sequence != sequence) {
    ++mismatchedFetches;
    return LIBUSB_ERROR_PIPE;
  }
  const PendingRead read = *pending;
  pending.reset();
  if (length != read.length) return LIBUSB_ERROR_PIPE;
  std::memset(bytes, 0, length);
  auto it = data.find({read.part, instance, read.operation});
  if (it != data.end()) std::memcpy(bytes, it->second.data(), std::min<size_t>(length, it->second.size()));
  return length;
}

// Installs the task handlers on a controller (a ZqSimulatedArrayController, or a class derived
// from it); the state is the controller's member `tasks`.
template <typename Controller>
void InstallTasks(Controller& controller) {
  for (uint8_t code : SimulatedArrayTasksState::kRequests) {
    controller.OnVendorRequest(code, [&controller](const auto& request, unsigned char* bytes) {
      return controller.tasks.Answer(request.request, request.value, request.index, request.length, bytes);
    });
  }
}

#pragma once

// The sensor side of a generation-2 network array for tests on the array side of a
// ZqPrivateNetwork: its thread multicasts the datagrams it is given, in order, from the array's
// own address to the group and port of its sensor stream. ZqNetSensorDatagramBytes builds the
// datagrams of both sensor protocols, well-formed or spoilt. All members may be used from any
// thread.

#include "support/ZqPrivateNetwork.h"

#include <zqf/network/socket/ZqUdpSocket.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ZqNetSensorDatagramBytes {

constexpr uint16_t kRecordProtocol = 1;
constexpr uint16_t kReadingProtocol = 5;

inline void Put(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// 16 bytes: filler in the unread bytes 0-3 and 14-15, the protocol and the array time.
inline std::vector<uint8_t> Header(uint16_t protocol, uint64_t arrayTimeNs) {
  std::vector<uint8_t> bytes = {0xA5, 0x5A, 0xC3, 0x3C};
  bytes.resize(16, 0);
  Put(bytes, 4, protocol, 2);
  Put(bytes, 6, arrayTimeNs, 8);
  bytes[14] = 0x77;
  bytes[15] = 0x88;
  return bytes;
}

using Record = std::array<uint8_t, 6>;

// A record datagram holding `records`, with the count they make unless `count` says otherwise.
inline std::vector<uint8_t> Records(uint64_t arrayTimeNs, const std::vector<Record>& records,
                                    std::optional<uint16_t> count = std::nullopt) {
  std::vector<uint8_t> bytes = Header(kRecordProtocol, arrayTimeNs);
  Put(bytes, 14, count.value_or(static_cast<uint16_t>(records.size())), 2);
  for (const Record& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

// Record i holds i, i + 1, ... i + 5 (mod 256).
inline std::vector<Record> CountingRecords(size_t count) {
  std::vector<Record> records(count);
  for (size_t i = 0; i < count; ++i) {
    for (size_t k = 0; k < 6; ++k) records[i][k] = static_cast<uint8_t>(i + k);
  }
  return records;
}

struct Reading {
  uint16_t sensor = 0;   // 0 to 1023
  uint8_t sizeCode = 0;  // the value is sizeCode + 1 bytes long
  bool isSigned = false;
  bool included = true;
  uint64_t value = 0;  // its low sizeCode + 1 bytes are sent
  bool bit10 = false;  // the descriptor bit that is not read
};

inline uint16_t Descriptor(const Reading& reading) {
  return static_cast<uint16_t>((reading.sensor & 0x3FF) | (reading.bit10 ? 0x0400 : 0) |
                               (reading.included ? 0x0800 : 0) | ((reading.sizeCode & 0x7) << 12) |
                               (reading.isSigned ? 0x8000 : 0));
}

// The descriptor and the value bytes of one reading.
inline std::vector<uint8_t> ReadingBytes(const Reading& reading) {
  const size_t valueSize = reading.sizeCode + 1u;
  std::vector<uint8_t> bytes(2 + valueSize);
  Put(bytes, 0, Descriptor(reading), 2);
  Put(bytes, 2, reading.value, valueSize);
  return bytes;
}

inline std::vector<uint8_t> Readings(uint64_t arrayTimeNs, const std::vector<Reading>& readings,
                                     uint16_t protocol = kReadingProtocol) {
  std::vector<uint8_t> bytes = Header(protocol, arrayTimeNs);
  for (const Reading& reading : readings) {
    const std::vector<uint8_t> more = ReadingBytes(reading);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return bytes;
}

}  // namespace ZqNetSensorDatagramBytes

class ZqSimulatedNetSensorArray {
 public:
  // `arrayAddress` must be one of the network's array addresses.
  ZqSimulatedNetSensorArray(const ZqPrivateNetwork& network, std::string arrayAddress, std::string group,
                            int port = 2048)
      : mNetwork(network), mArrayAddress(std::move(arrayAddress)), mGroup(std::move(group)), mPort(port) {}
  ~ZqSimulatedNetSensorArray() { Stop(); }
  ZqSimulatedNetSensorArray(const ZqSimulatedNetSensorArray&) = delete;
  ZqSimulatedNetSensorArray& operator=(const ZqSimulatedNetSensorArray&) = delete;

  // Starts the sending thread; returns once its socket is bound on the array side.
  void Start() {
    mThread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mBound; });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
    }
    mChanged.notify_all();
    if (mThread.joinable()) mThread.join();
  }

  // Queues one datagram; the thread multicasts it after those queued before.
  void Send(std::vector<uint8_t> datagram) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mQueue.push_back(std::move(datagram));
    }
    mChanged.notify_all();
  }

  // Waits (guarded by 20 s) until every queued datagram has gone out.
  bool WaitUntilSent() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [this] { return mQueue.empty() && !mSending; });
  }

  size_t SentCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
  }

 private:
  void Run() {
    mNetwork.EnterArraySide();
    ZqUdpSocket sender(false);
    sender.SetReuseAddress(true);
    sender.Bind(mArrayAddress, 0);
    sender.SetInterface(mArrayAddress);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mBound = true;
    }
    mChanged.notify_all();
    for (;;) {
      std::vector<uint8_t> datagram;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mStopping || !mQueue.empty(); });
        if (mQueue.empty()) return;
        datagram = std::move(mQueue.front());
        mQueue.pop_front();
        mSending = true;
      }
      try {
        sender.SendTo(datagram.data(), datagram.size(), mGroup, mPort);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "simulated sensor array could not send: " << error.what();
      }
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mSending = false;
        ++mSent;
      }
      mChanged.notify_all();
    }
  }

  const ZqPrivateNetwork& mNetwork;
  const std::string mArrayAddress;
  const std::string mGroup;
  const int mPort;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<std::vector<uint8_t>> mQueue;
  bool mBound = false;
  bool mSending = false;
  bool mStopping = false;
  size_t mSent = 0;
  std::thread mThread;
};

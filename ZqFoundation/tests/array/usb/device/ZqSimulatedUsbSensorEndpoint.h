#pragma once

#include "array/usb/driver/ZqSimulatedArrayController.h"
#include "usb/access/ZqSimulatedUsbDevice.h"

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// One sensor of a simulated array as its records name it, with the layout of its value.
struct ZqSimulatedSensor {
  uint8_t contentId = 0;
  uint8_t callbackA = 0;
  uint8_t callbackB = 0;
  uint8_t dataSize = 2;  // 2: signed 16-bit, 6: unsigned 48-bit
  bool bigEndian = true;
};

// One row of a table of sensor values: the raw value of a sensor at a record time.
struct ZqSimulatedSensorReading {
  ZqTimestamp time;
  ZqSimulatedSensor sensor;
  int64_t raw = 0;
};

// A sensor of the simulated array as the host describes it: the sensor, where its value goes
// and how it is scaled.
struct ZqSimulatedSensorEntry {
  ZqSimulatedSensor sensor;
  double aValue = 1.0;
  double bValue = 0.0;
  double defaultValue = 0.0;
};

// The sensor description of the entries: entry i is the i-th value of every block (part id i + 1,
// accelerometer values), with live decoding data.
inline std::shared_ptr<SensorDescription> MakeSimulatedSensorDescription(
    const std::vector<ZqSimulatedSensorEntry>& entries) {
  std::set<ZqSensorStreamIndex> indexes;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZqSimulatedSensorEntry& entry = entries[i];
    ZqSensorStreamIndex index{static_cast<uint16_t>(i + 1), 0, ZqSensorType::Accelerometer, 0};
    index.live = true;
    index.contentId = entry.sensor.contentId;
    index.bigEndian = entry.sensor.bigEndian;
    index.dataSize = entry.sensor.dataSize;
    index.aValue = entry.aValue;
    index.bValue = entry.bValue;
    index.defaultValue = entry.defaultValue;
    index.callbackByteA = entry.sensor.callbackA;
    index.callbackByteB = entry.sensor.callbackB;
    indexes.insert(index);
  }
  return std::make_shared<SensorDescription>(indexes, ZqKeyValueList(), ArrayDescription());
}

// The sensor endpoint of a simulated generation-1 array. Builds the endpoint's byte stream from a
// table of sensor values: records of content version 4 (18 bytes) or 5 (22 bytes), packed into
// packets (sync word 71 53 FF FF, header CRC-32 over bytes 0 to 15, content version at 22, payload
// length at 26, then the payload, a zero 16-bit field and the packet CRC-32), with faults on
// demand. Serves the stream as bulk reads through a simulated controller's handler for the
// endpoint, or pushes it as completed isochronous transfers.
//
// Bulk reads take the queued bytes in order, at most as many as the host asks for. With nothing
// left (or the allowed total reached) a read waits, like the device, up to kIdleWait for more and
// then fails with LIBUSB_ERROR_TIMEOUT; Stop ends such waits at once. A cut read delivers fewer
// bytes and leaves stale bytes in the rest of the host's buffer. Stalls and unplugging are those
// of the simulated device. The handler runs on the host's poll thread; everything else may be
// called from any thread. The endpoint outlives the host's reads (tear the host down first).
class ZqSimulatedUsbSensorEndpoint {
 public:
  enum class PacketFault {
    None,
    HeaderChecksum,   // a header CRC that does not match
    SyncWord,         // the sync word's first byte changed (the header CRC still matches it)
    HeaderZeroField,  // the 16-bit field at 24 is not 0 (not covered by the header CRC)
    TailZeroField,    // the 16-bit field after the payload is not 0 (the packet CRC covers it)
    PacketChecksum,   // a packet CRC that does not match
  };

  static constexpr auto kIdleWait = std::chrono::milliseconds(250);
  static constexpr size_t kHeaderSize = 36;

  // CRC-32 of ISO-HDLC, computed bit by bit.
  static uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
      crc ^= data[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  }

  // The value field of a reading: `dataSize` bytes of the raw value in the sensor's byte order.
  static std::vector<uint8_t> ValueField(const ZqSimulatedSensor& sensor, int64_t raw) {
    std::vector<uint8_t> field(sensor.dataSize);
    for (size_t i = 0; i < field.size(); ++i) {
      const auto byte = static_cast<uint8_t>(static_cast<uint64_t>(raw) >> (8 * i));
      field[sensor.bigEndian ? field.size() - 1 - i : i] = byte;
    }
    return field;
  }

  // One record; `valueField` goes to the start of the record's value field (4 bytes in version 4,
  // 6 in version 5), cut to it. Versions other than 4 get the version-5 layout.
  static std::vector<uint8_t> Record(uint8_t version, ZqTimestamp time, const ZqSimulatedSensor& sensor,
                                     const std::vector<uint8_t>& valueField) {
    const bool v4 = version == 4;
    std::vector<uint8_t> record(v4 ? 18 : 22, 0);
    record.front() = '[';
    record.back() = ']';
    size_t valueAt = 0;
    size_t timeAt = 0;
    if (v4) {
      record[1] = sensor.callbackA;
      record[2] = sensor.callbackB;
      record[3] = sensor.contentId;
      valueAt = 5;
      timeAt = 9;
    } else {
      record[1] = 0x01;
      record[2] = 0x00;
      record[4] = sensor.contentId;
      record[5] = sensor.callbackA;
      record[6] = sensor.callbackB;
      valueAt = 7;
      timeAt = 13;
    }
    std::copy_n(valueField.begin(), std::min(valueField.size(), timeAt - valueAt), record.begin() + valueAt);
    PutLittleEndian(record, timeAt, static_cast<uint64_t>(time.GetNanoSeconds()), 8);
    return record;
  }
  static std::vector<uint8_t> Record(uint8_t version, const ZqSimulatedSensorReading& reading) {
    return Record(version, reading.time, reading.sensor, ValueField(reading.sensor, reading.raw));
  }

  // One packet around the payload.
  static std::vector<uint8_t> Packet(uint8_t version, const std::vector<uint8_t>& payload,
                                     PacketFault fault = PacketFault::None) {
    std::vector<uint8_t> packet(kHeaderSize + payload.size() + 6, 0);
    packet[0] = 0x71;
    packet[1] = 0x53;
    packet[2] = 0xFF;
    packet[3] = 0xFF;
    for (size_t i = 4; i < 16; ++i) packet[i] = static_cast<uint8_t>(0xA0 + i);  // not interpreted
    if (fault == PacketFault::SyncWord) packet[0] = 0x72;
    uint32_t headerCrc = Crc32(packet.data(), 16);
    if (fault == PacketFault::HeaderChecksum) headerCrc ^= 1;
    PutLittleEndian(packet, 16, headerCrc, 4);
    packet[22] = version;
    if (fault == PacketFault::HeaderZeroField) packet[24] = 1;
    PutLittleEndian(packet, 26, payload.size(), 2);
    std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);
    const size_t tail = kHeaderSize + payload.size();
    if (fault == PacketFault::TailZeroField) packet[tail] = 1;
    uint32_t packetCrc = Crc32(packet.data(), tail + 2);
    if (fault == PacketFault::PacketChecksum) packetCrc ^= 1;
    PutLittleEndian(packet, tail + 2, packetCrc, 4);
    return packet;
  }

  // The readings in order as records, `recordsPerPacket` to a packet.
  static std::vector<std::vector<uint8_t>> Packets(uint8_t version,
                                                   const std::vector<ZqSimulatedSensorReading>& readings,
                                                   size_t recordsPerPacket) {
    std::vector<std::vector<uint8_t>> packets;
    for (size_t first = 0; first < readings.size(); first += recordsPerPacket) {
      std::vector<uint8_t> payload;
      for (size_t i = first; i < std::min(readings.size(), first + recordsPerPacket); ++i) {
        const auto record = Record(version, readings[i]);
        payload.insert(payload.end(), record.begin(), record.end());
      }
      packets.push_back(Packet(version, payload));
    }
    return packets;
  }

  // The readings as one run of records cut into payloads of `payloadLength` bytes (the last one
  // shorter), as the device packs them: records run on from one packet into the next.
  static std::vector<std::vector<uint8_t>> PacketsOfRecordRun(uint8_t version,
                                                              const std::vector<ZqSimulatedSensorReading>& readings,
                                                              size_t payloadLength) {
    std::vector<uint8_t> run;
    for (const auto& reading : readings) {
      const auto record = Record(version, reading);
      run.insert(run.end(), record.begin(), record.end());
    }
    std::vector<std::vector<uint8_t>> packets;
    for (size_t first = 0; first < run.size(); first += payloadLength) {
      const size_t end = std::min(run.size(), first + payloadLength);
      packets.push_back(Packet(version, std::vector<uint8_t>(run.begin() + first, run.begin() + end)));
    }
    return packets;
  }

  static std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
  }
  // The first `keep` bytes: a packet cut short.
  static std::vector<uint8_t> Cut(const std::vector<uint8_t>& bytes, size_t keep) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(keep, bytes.size()));
  }

  ~ZqSimulatedUsbSensorEndpoint() { Stop(); }

  // Appends bytes to what the endpoint sends.
  void Queue(const std::vector<uint8_t>& bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
  }
  // The next bulk read that delivers data delivers at most `bytes` of it; the rest of the host's
  // buffer is filled with `stale` (repeated), as left there by an earlier transfer.
  void CutNextRead(int32_t bytes, std::vector<uint8_t> stale) {
    std::lock_guard<std::mutex> lock(mutex_);
    cuts_.push_back({bytes, std::move(stale)});
  }
  // Serves no more than `total` bytes in all until a larger total is allowed (unlimited until
  // first called).
  void AllowUpTo(size_t total) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      allowance_ = std::max(allowance_.value_or(0), total);
    }
    changed_.notify_all();
  }
  // Reads wait no more: with nothing to serve they fail at once.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  // The endpoint stalls at the read after `readsBefore` more reads and stays halted until the
  // host clears the halt.
  static void StallRead(ZqSimulatedUsbDevice& device, uint8_t endpoint, int32_t readsBefore = 0) {
    device.InjectFault({ZqSimulatedUsbDevice::FaultKind::Stall, endpoint, 0, readsBefore});
  }
  // The array leaves the bus: every transfer fails with the no-device error from now on.
  static void Unplug(ZqSimulatedUsbDevice& device) { device.Unplug(); }

  // Serves the bulk reads of `endpoint` through the controller's handler.
  void ServeBulk(ZqSimulatedArrayController& controller, uint8_t endpoint) {
    controller.OnBulk(endpoint, [this](uint8_t, unsigned char* data, int32_t length) { return Read(data, length); });
  }
  // Completes isochronous transfers of the endpoint with the queued bytes, at most
  // `bytesPerTransfer` each, until none are left; returns how many deliveries carried data. The
  // simulated device completes every transfer in flight with each delivery, so a host that keeps
  // one transfer in flight receives the stream once.
  size_t DeliverIso(ZqSimulatedUsbDevice& device, uint8_t endpoint, size_t bytesPerTransfer) {
    size_t transfers = 0;
    for (;;) {
      std::vector<uint8_t> transfer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t count = std::min(bytesPerTransfer, queued_.size());
        if (count == 0) return transfers;
        transfer.assign(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(count));
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(count));
        served_ += count;
      }
      device.DeliverIso(endpoint, ZqHeapDataBlock::CreateByCopyingData(transfer.data(), transfer.size()));
      ++transfers;
    }
  }

  // Waits until everything servable is served and the host has asked for more, which it does
  // only after storing what it got; false when the guard ran out.
  bool WaitUntilDrained(std::chrono::seconds guard = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, guard, [&] { return ServableLocked() == 0 && reads_ > lastServingRead_; });
  }
  // Bytes handed to the host so far.
  size_t Served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }
  // Bulk reads so far, with or without data.
  uint64_t Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

 private:
  struct CutRead {
    int32_t bytes;
    std::vector<uint8_t> stale;
  };

  template <typename Bytes>
  static void PutLittleEndian(Bytes& bytes, size_t offset, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }

  size_t ServableLocked() const {
    const size_t limit = allowance_ ? *allowance_ - std::min(*allowance_, served_) : std::numeric_limits<size_t>::max();
    return std::min(queued_.size(), limit);
  }

  int Read(unsigned char* data, int32_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++reads_;
    if (ServableLocked() == 0) {
      changed_.notify_all();
      changed_.wait_for(lock, kIdleWait, [&] { return stopped_ || ServableLocked() > 0; });
      if (ServableLocked() == 0) return LIBUSB_ERROR_TIMEOUT;
    }
    size_t count = std::min(static_cast<size_t>(length), ServableLocked());
    std::optional<CutRead> cut;
    if (!cuts_.empty()) {
      cut = std::move(cuts_.front());
      cuts_.pop_front();
      count = std::min(count, static_cast<size_t>(std::max(cut->bytes, 0)));
    }
    std::copy_n(queued_.begin(), count, data);
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(count));
    served_ += count;
    if (cut && !cut->stale.empty()) {
      for (size_t i = count; i < static_cast<size_t>(length); ++i)
        data[i] = cut->stale[(i - count) % cut->stale.size()];
    }
    lastServingRead_ = reads_;
    changed_.notify_all();
    return static_cast<int>(count);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint8_t> queued_;
  std::deque<CutRead> cuts_;
  std::optional<size_t> allowance_;
  size_t served_ = 0;
  uint64_t reads_ = 0;
  uint64_t lastServingRead_ = 0;
  bool stopped_ = false;
};

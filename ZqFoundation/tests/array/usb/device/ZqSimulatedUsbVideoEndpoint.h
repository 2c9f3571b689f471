#pragma once

#include "array/usb/device/ZqSimulatedUsbSensorEndpoint.h"

#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The video endpoint of a simulated generation-1 array with built-in cameras. Builds the
// endpoint's byte stream of frame parts from pictures (a 50-byte header: magic 71 53 FF FF, the
// header CRC-32 over bytes 0 to 15 at 16, content version 6 at 22 with the camera index at 23,
// the time stamp at 24, frame number at 32, part number at 34, status at 38, payload size at 40;
// the payload; a 6-byte tail of a zero status and a CRC-32), 1024-byte payloads by default, with
// faults on demand, and serves it as the sensor endpoint serves its bytes (bulk reads through the
// controller's handler, isochronous deliveries, cut reads, allowances, stalls and unplugging).
class ZqSimulatedUsbVideoEndpoint : public ZqSimulatedUsbSensorEndpoint {
 public:
  static constexpr size_t kPartPayload = 1024;
  static constexpr uint8_t kBulkEndpoint = 0x82;

  enum class PartFault {
    None,
    HeaderChecksum,    // one bit of the header CRC flipped
    PayloadBitFlip,    // one bit of the payload flipped (the tail CRC no longer matches; not checked)
    TailStatus,        // a tail status other than 0
    HeaderStatus,      // a header status other than 0
    OversizedPayload,  // a payload size of 1025 in the header, the part as long as that
  };

  // One part of a picture.
  struct Part {
    uint32_t camera = 0;
    uint16_t frameNumber = 0;
    uint32_t partNumber = 0;
    ZqTimestamp time;
    std::vector<uint8_t> payload;
    PartFault fault = PartFault::None;
    uint8_t contentVersion = 6;
  };

  static std::vector<uint8_t> ReadFixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZQ_SOURCE_DIR) / "ZqFoundation" / "tests" / "data" / "array" / "usb" / name,
                     std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::vector<uint8_t> PartBytes(const Part& part) {
    std::vector<uint8_t> bytes(50 + part.payload.size() + 6, 0);
    bytes[0] = 0x71;
    bytes[1] = 0x53;
    bytes[2] = 0xFF;
    bytes[3] = 0xFF;
    bytes[4] = 7;  // frame header version, not interpreted
    bytes[14] = static_cast<uint8_t>(part.payload.size() + 36);
    const uint16_t payloadSize =
        part.fault == PartFault::OversizedPayload ? 1025 : static_cast<uint16_t>(part.payload.size());
    bytes[22] = part.contentVersion;
    bytes[23] = static_cast<uint8_t>(part.camera);
    Put(bytes, 24, static_cast<uint64_t>(part.time.GetNanoSeconds()), 8);
    Put(bytes, 32, part.frameNumber, 2);
    Put(bytes, 34, part.partNumber, 4);
    if (part.fault == PartFault::HeaderStatus) bytes[38] = 1;
    Put(bytes, 40, payloadSize, 2);
    uint32_t headerCrc = Crc32(bytes.data(), 16);
    if (part.fault == PartFault::HeaderChecksum) headerCrc ^= 0x10;
    Put(bytes, 16, headerCrc, 4);
    std::copy(part.payload.begin(), part.payload.end(), bytes.begin() + 50);
    const size_t tail = 50 + part.payload.size();
    if (part.fault == PartFault::TailStatus) bytes[tail] = 1;
    Put(bytes, tail + 2, Crc32(bytes.data() + 50, part.payload.size()), 4);
    if (part.fault == PartFault::PayloadBitFlip && !part.payload.empty()) bytes[50 + part.payload.size() / 2] ^= 0x04;
    return bytes;
  }

  // The picture cut into parts of `payload` bytes (the last one shorter).
  static std::vector<Part> Parts(uint32_t camera, uint16_t frameNumber, ZqTimestamp time,
                                 const std::vector<uint8_t>& picture, size_t payload = kPartPayload) {
    std::vector<Part> parts;
    for (size_t first = 0; first < picture.size() || parts.empty(); first += payload) {
      Part part;
      part.camera = camera;
      part.frameNumber = frameNumber;
      part.partNumber = static_cast<uint32_t>(parts.size());
      part.time = time;
      const size_t end = std::min(picture.size(), first + payload);
      part.payload.assign(picture.begin() + static_cast<std::ptrdiff_t>(first),
                          picture.begin() + static_cast<std::ptrdiff_t>(end));
      parts.push_back(std::move(part));
      if (end == picture.size()) break;
    }
    return parts;
  }

  // The parts of several pictures taken in turn, one part of each at a time (the order of two
  // cameras sending at once).
  static std::vector<Part> Interleave(const std::vector<std::vector<Part>>& pictures) {
    std::vector<Part> parts;
    for (size_t i = 0;; ++i) {
      bool any = false;
      for (const auto& picture : pictures) {
        if (i < picture.size()) {
          parts.push_back(picture[i]);
          any = true;
        }
      }
      if (!any) return parts;
    }
  }

  static std::vector<uint8_t> Bytes(const std::vector<Part>& parts) {
    std::vector<uint8_t> bytes;
    for (const Part& part : parts) {
      const auto one = PartBytes(part);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  }

  void QueueParts(const std::vector<Part>& parts) { Queue(Bytes(parts)); }

 private:
  static void Put(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
};

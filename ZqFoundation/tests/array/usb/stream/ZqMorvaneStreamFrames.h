#pragma once

// Builds frames of an array's data stream for the tests: the marker, a frame header of version
// 6, 7 or 8 with its checksum, one content frame and the tail with its frame checksum as the
// verifier computes it.

#include <zqf/array/usb/stream/ZqMorvaneUtil.h>

#include <cstdint>
#include <vector>

namespace zq_stream_frames {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}
inline void Put32(Bytes& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t Crc(const Bytes& bytes, size_t from, size_t count, uint32_t crc = 0) {
  return ZqMorvaneUtil::crc32(crc, bytes.data() + from, static_cast<uint32_t>(count));
}

// A camera content frame of version 5: frame and part number, status, then the payload.
inline Bytes CameraContent(uint16_t frameNumber, uint32_t partNumber, const Bytes& payload, uint16_t status = 0,
                           uint8_t cameraIndex = 0) {
  Bytes content(30 + payload.size(), 0);
  Put16(content, 0, 3);
  content[2] = 5;
  content[3] = cameraIndex;
  Put16(content, 12, frameNumber);
  Put32(content, 14, partNumber);
  Put16(content, 18, status);
  Put16(content, 20, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), content.begin() + 30);
  return content;
}

// An audio content frame of version 7.
inline Bytes AudioContent(const Bytes& payload) {
  Bytes content(16 + payload.size(), 0);
  Put16(content, 0, 4);
  Put16(content, 2, 7);
  Put16(content, 14, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), content.begin() + 16);
  return content;
}

// A sensor content frame of version 4.
inline Bytes SensorContent(const Bytes& payload) {
  Bytes content(16 + payload.size(), 0);
  Put16(content, 0, 2);
  Put16(content, 2, 4);
  Put16(content, 6, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), content.begin() + 16);
  return content;
}

// A debug content frame of version 2.
inline Bytes DebugContent(const Bytes& payload) {
  Bytes content(20 + payload.size(), 0);
  Put16(content, 0, 1);
  Put16(content, 2, 2);
  Put16(content, 10, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), content.begin() + 20);
  return content;
}

// One whole frame of the header version around the content.
inline Bytes Frame(uint16_t version, const Bytes& content, uint16_t tailStatus = 0) {
  const size_t headerLength = version == 6 ? 16 : version == 7 ? 20 : 22;
  Bytes frame(headerLength, 0);
  Put32(frame, 0, 0xFFFF5371);
  Put16(frame, 4, version);
  for (size_t i = 6; i < 14; ++i) frame[i] = static_cast<uint8_t>(0xA0 + i);
  Put16(frame, 14, static_cast<uint16_t>(content.size()));
  if (version == 7) Put32(frame, 16, Crc(frame, 0, 16));
  if (version == 8) {
    frame[16] = 0x11;
    frame[17] = 0x22;
    Put32(frame, 18, Crc(frame, 0, 18));
  }
  frame.insert(frame.end(), content.begin(), content.end());
  const size_t tailAt = frame.size();
  if (version == 6) {
    frame.resize(tailAt + 4, 0);
    // The checksum covers the header, the content and the checksum field's first two bytes; the
    // field is chosen so that its low half is zero and the whole equals the CRC.
    // Carried header bytes 6-9 count up until that holds: fixture frames only need to pass.
    uint32_t crc = Crc(frame, 0, tailAt + 2);
    for (uint32_t salt = 1; (crc & 0xFFFF) != 0; ++salt) {
      Put32(frame, 6, salt);
      crc = Crc(frame, 0, tailAt + 2);
    }
    Put32(frame, tailAt, crc);
  } else {
    frame.resize(tailAt + 6, 0);
    Put16(frame, tailAt, tailStatus);
    uint32_t crc = Crc(frame, 0, 20);
    crc = Crc(frame, headerLength, content.size(), crc);
    crc = Crc(frame, tailAt, 2, crc);
    Put32(frame, tailAt + 2, crc);
  }
  return frame;
}

inline void Append(Bytes& stream, const Bytes& more) { stream.insert(stream.end(), more.begin(), more.end()); }

}  // namespace zq_stream_frames

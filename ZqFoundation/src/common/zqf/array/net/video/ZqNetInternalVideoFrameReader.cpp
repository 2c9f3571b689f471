#include <zqf/array/net/video/ZqNetInternalVideoFrameReader.h>

#include <zqf/array/net/protocol/ZqNetInternalCameraJpegHeader.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using Packet = ZqNetInternalVideoPacket;

constexpr std::size_t kJpegHeaderBlockBytes = 2048;
constexpr int kScales[] = {6, 9, 12};

}  // namespace

ZqNetInternalVideoFrameReader::ZqNetInternalVideoFrameReader(std::size_t frameBufferBytes)
    : mFrameBuffer(std::max(frameBufferBytes, Packet::kDatagramLength), 0),
      mMaximumFrameBufferBytes(mFrameBuffer.size() * kMaximumGrowth) {
  BuildJpegHeaders();
}

void ZqNetInternalVideoFrameReader::BuildJpegHeaders() {
  mJpegHeaders.clear();
  for (int scale : kScales) {
    auto block = ZqHeapDataBlock::Create(kJpegHeaderBlockBytes);
    block->Zero();
    const std::size_t length =
        ZqNetInternalCameraJpegHeader::Write({static_cast<uint8_t*>(block->Data()), kJpegHeaderBlockBytes}, scale);
    mJpegHeaders.push_back(ZqDataSubBlock::GetSubBlockOf(block, 0, length));
  }
}

void ZqNetInternalVideoFrameReader::DropPicture() {
  mInSync = false;
  mFill = 0;
}

std::optional<ZqNetInternalVideoFrameReader::Picture> ZqNetInternalVideoFrameReader::ReadPicture(
    const ReceiveFunction& receive, const std::function<bool()>& running) {
  if (mFrameBuffer.size() - mFill < Packet::kPayloadCapacity) {
    if (mFrameBuffer.size() * 2 <= mMaximumFrameBufferBytes) {
      mFrameBuffer.resize(mFrameBuffer.size() * 2, 0);
    } else {
      ZqPrintWarning("ReadNextVideoFrame: picture larger than the frame buffer, dropped");
      DropPicture();
    }
  }
  std::array<uint8_t, Packet::kHeaderLength> saved{};
  for (;;) {
    // The next datagram lands at fill - 26 and needs 1024 bytes beyond fill.
    if (mFill > 0 && mFill + Packet::kPayloadCapacity > mFrameBuffer.size()) {
      ZqPrintWarning("ReadNextVideoFrame: picture larger than the frame buffer, dropped");
      DropPicture();
    }
    const bool behindPayload = mFill > 0;
    uint8_t* position = mFrameBuffer.data() + (behindPayload ? mFill - Packet::kHeaderLength : 0);
    if (behindPayload) std::memcpy(saved.data(), position, saved.size());
    const auto restore = [&] {
      if (behindPayload) std::memcpy(position, saved.data(), saved.size());
    };
    try {
      if (receive(position, Packet::kDatagramLength) != Packet::kDatagramLength) {
        throw std::runtime_error("Network packet was not the expected length");
      }
    } catch (const std::exception& error) {
      if (running()) ZqPrintError("ReadNextVideoFrame Got error: %s", error.what());
      DropPicture();
      return std::nullopt;
    }
    const Packet packet = Packet::Read(position);
    if (packet.payloadLength > Packet::kPayloadCapacity) {
      restore();
      throw std::runtime_error("ReadNextVideoFrame too large network packet");
    }
    const Action action = Judge(packet);
    if (action == Action::Append || action == Action::Complete) {
      mLastAccepted = packet;
      if (behindPayload) {
        restore();
      } else {
        mFill = Packet::kHeaderLength;
      }
      mFill += packet.payloadLength;
      if (action == Action::Complete) return CompletePicture(packet);
    } else if (action == Action::Drop) {
      DropPicture();
    } else {
      // An ignored datagram must not leave its header over the picture's last payload bytes.
      restore();
    }
    if (!running()) return std::nullopt;
  }
}

ZqNetInternalVideoFrameReader::Action ZqNetInternalVideoFrameReader::Judge(const Packet& packet) {
  const Packet& last = mLastAccepted;
  if (!mInSync) {
    if (packet.fragmentFlags == 0) {
      mLastAccepted = packet;
      mInSync = true;
    }
    return Action::Ignore;
  }
  if (mFill > 0) {
    if (packet.packetIndex != last.packetIndex + 1) {
      ZqPrintWarning("ReadNextVideoFrame: Lost packets: %d",
                     static_cast<int32_t>(packet.packetIndex - last.packetIndex - 1));
      return Action::Drop;
    }
    if (packet.updateCounter > last.updateCounter) {
      ZqPrintWarning("ReadNextVideoFrame: Ignoring update increment");
      return Action::Drop;
    }
    if ((packet.fragmentFlags & Packet::kMoreFragments) != 0) return Action::Append;
    if (packet.fragmentFlags == 0) return Action::Complete;
    return Action::Ignore;
  }
  if (packet.packetIndex != 0) return Action::Drop;
  if (packet.updateCounter > last.updateCounter) {
    ZqPrintWarning("ReadNextVideoFrame: Ignoring update increment");
    return Action::Drop;
  }
  if (packet.frameId != static_cast<uint32_t>(last.frameId + 1) && packet.frameId <= last.frameId) {
    ZqPrintError("ReadNextVideoFrame: frameId is not last frameId +1");
    return Action::Drop;
  }
  if ((packet.fragmentFlags & Packet::kMoreFragments) != 0) return Action::Append;
  return Action::Ignore;
}

ZqNetInternalVideoFrameReader::Picture ZqNetInternalVideoFrameReader::CompletePicture(const Packet& last) {
  const std::size_t framePayload = mFill - Packet::kHeaderLength;
  const uint8_t* buffer = mFrameBuffer.data();
  std::size_t validBytes = framePayload;
  uint8_t statusByte = 0;
  if (last.packetVersion == 2) {
    ZqPrintWarning("ReadNextVideoFrame: Expected packet version=1, but got 2");
  } else {
    validBytes = buffer[mFill - 4] | (buffer[mFill - 3] << 8) | (buffer[mFill - 2] << 16);
    statusByte = buffer[mFill - 1];
  }
  if (validBytes < 100001 || validBytes > 599999) {
    ZqPrintWarning("ReadNextVideoFrame: Got camera frame with unexpected size: %d kB",
                   static_cast<int>(validBytes / 1000));
  }
  std::shared_ptr<ZqDataBlock> jpegHeader;
  if (last.packetVersion == 1) {
    const int code = statusByte & 0x0E;
    if (code != 0) {
      const std::string codeText = std::to_string(code);
      ZqPrintError("Error in statusbyte code %s, frame %d validBytes = %d", codeText.c_str(),
                   static_cast<int>(last.frameId), static_cast<int>(validBytes));
      throw std::runtime_error("ReadNextVideoFrame: Read invalid frame, with error code: " + codeText);
    }
    const std::size_t index = statusByte >> 6;
    if (index == 3) throw std::runtime_error("Invalid quantization table index");
    jpegHeader = mJpegHeaders.at(index);
  }
  if (framePayload % 1600 != 0) ZqPrintWarning("ReadNextVideoFrame frameSizeIncludingSpoof modulo 1600 is not valid");
  // The scan must lie within this picture's payload, before its trailer: beyond it the buffer
  // holds bytes of earlier pictures.
  const bool scanBeyondPayload = last.packetVersion != 2 && validBytes + Packet::kTrailerLength > framePayload;
  if (validBytes + 28 > mFrameBuffer.size() || scanBeyondPayload) {
    throw std::runtime_error("ReadNextVideoFrame something wrong with the frame size");
  }
  if (last.packetVersion != 1 && last.packetVersion != 2) throw std::runtime_error("Invalid packet version");

  const uint8_t* scan = buffer + Packet::kHeaderLength;
  std::shared_ptr<ZqHeapDataBlock> output;
  if (last.packetVersion == 1) {
    mFrameBuffer[Packet::kHeaderLength + validBytes] = 0xFF;
    mFrameBuffer[Packet::kHeaderLength + validBytes + 1] = 0xD9;
    const std::size_t headerLength = jpegHeader->Size();
    output = ZqHeapDataBlock::Create(headerLength + validBytes + 2);
    auto* out = static_cast<uint8_t*>(output->Data());
    std::memcpy(out, jpegHeader->Data(), headerLength);
    std::memcpy(out + headerLength, scan, validBytes + 2);
  } else {
    output = ZqHeapDataBlock::Create(validBytes);
    if (validBytes > 0) std::memcpy(output->Data(), scan, validBytes);
  }
  mFill = 0;
  return Picture{ZqTimestamp(last.frameTimestamp), std::move(output)};
}

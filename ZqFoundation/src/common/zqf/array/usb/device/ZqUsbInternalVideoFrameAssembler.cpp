#include <zqf/array/usb/device/ZqUsbInternalVideoFrameAssembler.h>

#include <zqf/array/usb/device/ZqUsbDataReadException.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqRawImage.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char* kFirstPartState = "STATE: Looking for first imageframepartNumber 0, resetting";
constexpr int64_t kSyncWindowBytes = 29;
constexpr int64_t kSyncReadBytes = 25;
// A part at most: header, largest payload and tail, with room to spare.
constexpr int64_t kRoomPerPart = 2048;
constexpr uint8_t kMarkerBytes[] = {0x71, 0x53, 0xFF, 0xFF};

uint64_t FrameLittleEndian(const uint8_t* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

struct PartHeader {
  uint16_t frameNumber;
  uint32_t partNumber;
  int64_t payloadSize;
};

PartHeader ReadPartHeader(const uint8_t* header) {
  return {static_cast<uint16_t>(FrameLittleEndian(header + 32, 2)),
          static_cast<uint32_t>(FrameLittleEndian(header + 34, 4)),
          static_cast<int64_t>(FrameLittleEndian(header + 40, 2))};
}

}  // namespace

ZqUsbInternalVideoFrameAssembler::ZqUsbInternalVideoFrameAssembler(InputKind input)
    : mInput(input), mAccumulators(kCameras) {}

bool ZqUsbInternalVideoFrameAssembler::VerifyHeader(const uint8_t* header) {
  if (FrameLittleEndian(header, 4) != kMagic) return false;
  if (ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(header, 16, 0) != FrameLittleEndian(header + 16, 4)) return false;
  if (FrameLittleEndian(header + 40, 2) > static_cast<uint64_t>(kLargestPayload)) return false;
  return FrameLittleEndian(header + 38, 2) == 0;
}

uint32_t ZqUsbInternalVideoFrameAssembler::CameraIndex(const uint8_t* header) {
  return header[22] == 6 ? header[23] : 0;
}

bool ZqUsbInternalVideoFrameAssembler::ReadNextVideoFrame(Source& source) {
  if (!source.IsStreaming()) throw ZqException("Streams are not configured, aborting");
  for (;;) {
    if (!source.IsStreaming()) throw ZqException("Stream taken down");
    try {
      uint8_t header[kHeaderBytes];
      if (mInSync) {
        source.ReadRingData(header, kHeaderBytes);
      } else {
        SyncStream(source, header);
      }
      if (!VerifyHeader(header)) {
        Reset(source, "Current header not verified, STATE: Looking for imageframepartNumber 0, resetting");
        continue;
      }
      const uint32_t camera = CameraIndex(header);
      if (camera >= kCameras) {
        Reset(source, "CameraId is faulty, larger than 10");
        continue;
      }
      Accumulator& accumulator = mAccumulators[camera];
      if (static_cast<int64_t>(accumulator.content.size()) < accumulator.length + kRoomPerPart) {
        accumulator.content.resize(accumulator.content.size() * 2, 0);
      }
      // An empty accumulator waits for a part 0; one that holds a first part (even one without
      // payload, 56 bytes) continues its picture.
      if (accumulator.length == 0) {
        CollectFirstPart(source, accumulator, header);
        continue;
      }
      const PartHeader part = ReadPartHeader(header);
      if (part.partNumber == 0) {
        const bool published = FinishImage(source, accumulator, camera);
        // The part 0 that completed the picture begins the camera's next one.
        if (mInSync && CollectFirstPart(source, accumulator, header) && published) return true;
        continue;
      }
      ContinueImage(source, accumulator, header);
    } catch (const ZqUsbDataReadException&) {
      // The ring gave no bytes in time, or the stream is going: start again on the next marker.
      mInSync = false;
      for (Accumulator& accumulator : mAccumulators) accumulator.length = 0;
    }
  }
}

void ZqUsbInternalVideoFrameAssembler::SyncStream(Source& source, uint8_t* header) {
  uint8_t window[kSyncWindowBytes] = {};
  for (;;) {
    source.ReadRingData(window + 4, kSyncReadBytes);
    if (!source.IsStreaming()) throw ZqException("Data after sync is zero");
    const uint8_t* found =
        std::search(window, window + kSyncWindowBytes, std::begin(kMarkerBytes), std::end(kMarkerBytes));
    if (found == window + kSyncWindowBytes) {
      // The last four bytes may hold the start of a marker that the next read completes.
      std::memmove(window, window + kSyncReadBytes, 4);
      continue;
    }
    const int64_t at = found - window;
    const int64_t have = kSyncWindowBytes - at;
    std::memcpy(header, found, static_cast<size_t>(have));
    source.ReadRingData(header + have, kHeaderBytes - have);
    mInSync = true;
    return;
  }
}

bool ZqUsbInternalVideoFrameAssembler::PeekNextHeaderVerifies(Source& source) {
  uint8_t next[kHeaderBytes];
  const int64_t position = source.ReadRingData(next, kHeaderBytes);
  source.RestoreReadPosition(position);
  return VerifyHeader(next);
}

bool ZqUsbInternalVideoFrameAssembler::CollectFirstPart(Source& source, Accumulator& accumulator,
                                                        const uint8_t* header) {
  const PartHeader part = ReadPartHeader(header);
  std::memcpy(accumulator.content.data(), header, kHeaderBytes);
  accumulator.length = kHeaderBytes;
  source.ReadRingData(accumulator.content.data() + kHeaderBytes, part.payloadSize + kTailBytes);
  if (!PeekNextHeaderVerifies(source)) {
    Reset(source, std::string("Next header not verified, ") + kFirstPartState);
    return false;
  }
  if (FrameLittleEndian(accumulator.content.data() + kHeaderBytes + part.payloadSize, 2) != 0) {
    Reset(source, std::string("Tail of header not verified, ") + kFirstPartState);
    return false;
  }
  // A picture only begins with its part 0; a stream joined in the middle drops the rest.
  accumulator.length = part.partNumber == 0 ? kHeaderBytes + part.payloadSize + kTailBytes : 0;
  accumulator.frameNumber = part.frameNumber;
  accumulator.lastPartNumber = part.partNumber;
  return true;
}

bool ZqUsbInternalVideoFrameAssembler::ContinueImage(Source& source, Accumulator& accumulator, const uint8_t* header) {
  const PartHeader part = ReadPartHeader(header);
  if (part.frameNumber != accumulator.frameNumber) {
    Reset(source, "ImageFramenumber not equal what is expected");
    return false;
  }
  if (part.partNumber != accumulator.lastPartNumber + 1) {
    Reset(source, "imageFramePartNumber not equal to lastImageFramepart + 1");
    return false;
  }
  // The new payload replaces the previous tail.
  const int64_t at = accumulator.length - kTailBytes;
  source.ReadRingData(accumulator.content.data() + at, part.payloadSize + kTailBytes);
  if (!PeekNextHeaderVerifies(source)) {
    Reset(source, "Next header not verified, STATE: Middle of stream, resetting");
    return false;
  }
  if (FrameLittleEndian(accumulator.content.data() + at + part.payloadSize, 2) != 0) {
    Reset(source, "Current tail not verified, STATE: Middle of stream, resetting");
    return false;
  }
  accumulator.lastPartNumber = part.partNumber;
  accumulator.length += part.payloadSize;
  return true;
}

bool ZqUsbInternalVideoFrameAssembler::FinishImage(Source& source, Accumulator& accumulator, uint32_t camera) {
  const uint8_t* content = accumulator.content.data();
  const ZqTimestamp timestamp(static_cast<int64_t>(FrameLittleEndian(content + 24, 8)));
  const int64_t size = accumulator.length - kHeaderBytes - kTailBytes;
  accumulator.length = 0;
  // Nothing was collected: there is no picture to check, and the other cameras' pictures in
  // progress stay.
  if (size == 0) return false;
  std::shared_ptr<ZqDataBlock> image =
      ZqHeapDataBlock::CreateByCopyingData(content + kHeaderBytes, static_cast<unsigned long>(size));
  if (camera >= static_cast<uint32_t>(kPublishedCameras)) {
    source.ReportPacketLoss("No stream for camera index " + std::to_string(camera) +
                            ", STATE: End of stream verification, throwing frame");
    return false;
  }
  const int index = static_cast<int>(camera);
  if (mInput == InputKind::Raw10) {
    if (size != kRaw10Bytes) {
      Reset(source, "Wrong frame size found in RAW10 stream, STATE: End of stream verification, throwing frame");
      return false;
    }
    const ZqRawImage raw(ZqRawImage::Raw10, 1280, 720, image);
    std::shared_ptr<const RawRgbImage> rgb = raw.GetAsRawRgbImage();
    source.PublishSubstreamVideoFrame(index, timestamp, JpegCodec::EncodeRawToJpeg(rgb, 1.0f));
    return true;
  }
  return PublishJpeg(source, index, timestamp, std::move(image));
}

bool ZqUsbInternalVideoFrameAssembler::PublishJpeg(Source& source, int index, ZqTimestamp timestamp,
                                                   std::shared_ptr<ZqDataBlock> image) {
  constexpr const char* kNoStart =
      "No JPEG start marker found in stream, STATE: End of stream verification, throwing frame";
  constexpr const char* kNoEnd =
      "No JPEG end marker found in stream, STATE: End of stream verification, throwing frame";
  try {
    const auto* bytes = static_cast<const uint8_t*>(image->Data());
    const auto size = static_cast<int64_t>(image->Size());
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
      Reset(source, kNoStart);
      return false;
    }
    // The end marker lies in the last bytes; a picture shorter than the window is searched whole.
    const uint8_t endMarker[] = {0xFF, 0xD9};
    const uint8_t* from = bytes + std::max<int64_t>(0, size - kJpegEndSearchBytes);
    const uint8_t* end = std::search(from, bytes + size, std::begin(endMarker), std::end(endMarker));
    if (end == bytes + size) {
      Reset(source, kNoEnd);
      return false;
    }
    const auto length = static_cast<std::size_t>(end - bytes + 2);
    source.PublishSubstreamVideoFrame(index, timestamp, ZqDataSubBlock::GetSubBlockOf(std::move(image), 0, length));
    return true;
  } catch (const ZqEndOfStreamException&) {
    Reset(source, kNoEnd);
  } catch (const std::runtime_error&) {
    Reset(source, kNoStart);
  }
  return false;
}

void ZqUsbInternalVideoFrameAssembler::Reset(Source& source, const std::string& reason) {
  source.ReportPacketLoss(reason);
  mInSync = false;
  for (Accumulator& accumulator : mAccumulators) accumulator.length = 0;
}

// Camera images reassembled from the content extraction output of a camera stream.

#include <zqf/array/usb/diagnostics/ZqMorvaneDiagnosticUtil.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqRawImage.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstring>
#include <filesystem>

using ZqMorvaneUtil::ImageExtractionResult;

namespace {

constexpr uint32_t kRecordMarker = 0xEEAB05EE;
constexpr unsigned long kImageWidth = 1280;
constexpr unsigned long kImageHeight = 720;
// 1280 x 720 pixels of 10 bits are 9,216,000 bits, or 1,152,000 bytes.
constexpr uint64_t kImageBytes = kImageWidth * kImageHeight * 10 / 8;

// Numbers the image files of the whole process.
std::atomic<int32_t> gImageCounter{0};

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
// Low byte first. Each byte is widened before its shift, because a top byte of 0x80 or more
// shifted by 24 would not fit a signed int.
uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The caller has checked that the frame holds at least kImageBytes.
void WriteImage(const std::shared_ptr<ZqDataBlock>& frame, const std::string& folder) {
  const ZqRawImage raw(ZqRawImage::Raw10, kImageWidth, kImageHeight, frame);
  const std::shared_ptr<const RawRgbImage> rgb = raw.GetAsRawRgbImage();
  const ZqTimestamp now = ZqTimestamp::Now();
  // fetch_add gives concurrent extractions different numbers, so images with the same timestamp
  // text still get different names.
  const int32_t number = gImageCounter.fetch_add(1);
  const std::string path = folder + "/" + now.GetShortFormattedString() + "_" + std::to_string(number) + ".jpg";
  ZqIoUtils::WriteDataBlockToFile(JpegCodec::EncodeRawToJpeg(rgb, 0.5f), path);
}

// Puts the current frameIndex in front of the text, so callers log before they advance the index.
__attribute__((noinline)) void Message(ImageExtractionResult& result, const std::string& text) {
  std::string message = "[";
  message.append(std::to_string(result.frameIndex)).append("] ").append(text);
  result.messages.push_back(std::move(message));
}

}  // namespace

// Reads an 8-byte header, then records of 12 bytes that are each followed by one part. Parts are
// accepted strictly in order, 0 to partsPerFrame - 1; a gap drops the frame and parsing picks up
// at a later part 0. An empty outputFolder means frames are counted but not written, and the
// minimum frame size is not enforced.
ImageExtractionResult ZqMorvaneUtil::_ExtractImagesFromRawVideoStream(std::shared_ptr<ZqInputStream> stream,
                                                                      int32_t partsPerFrame, std::string outputFolder) {
  if (partsPerFrame < 1) throw ZqException("Parts per frame must be at least 1.");
  ImageExtractionResult result;
  try {
    uint8_t header[8];
    stream->Read(header, sizeof(header));
    if (Le16(header) != 3) throw ZqException("This is not a video stream");
    const uint16_t partSize = Le16(header + 4);
    // Widened to 64 bits before multiplying. For example, 72 parts of 16,000 bytes make 1,152,000
    // bytes, just enough for one image.
    const uint64_t frameBytes = static_cast<uint64_t>(partsPerFrame) * partSize;
    if (!outputFolder.empty() && frameBytes < kImageBytes) {
      throw ZqException("Frames of these parts are smaller than one 1280x720 RAW10 image.");
    }
    std::vector<uint8_t> part(partSize);
    uint8_t record[12];
    auto readRecord = [&] {
      stream->Read(record, sizeof(record));
      if (partSize > 0) stream->Read(part.data(), partSize);
    };
    readRecord();
    result.frameIndex = 1;
    uint16_t f = Le16(record + 4);
    uint32_t p = Le32(record + 8);
    // A stream may begin in the middle of a frame. If the first record is frame 10, part 3, frame
    // 11 is awaited and the rest of frame 10 is skipped; the cast wraps 65535 to 0 as the 16-bit
    // field does.
    uint16_t expectedFrame = p == 0 ? f : static_cast<uint16_t>(f + 1);
    auto frame = ZqHeapDataBlock::Create(frameBytes);
    frame->Zero();
    auto* frameData = static_cast<uint8_t*>(frame->Data());
    if (Le32(record) != kRecordMarker) throw ZqException("Magic marker mismatch");
    const uint32_t lastPart = static_cast<uint32_t>(partsPerFrame - 1);
    uint32_t expectedPart = 0;
    for (;;) {
      f = Le16(record + 4);
      p = Le32(record + 8);
      bool handle = true;
      // Leftover parts of a frame that was dropped or joined midway land here and are counted
      // without an error.
      if (f < expectedFrame) {
        ++result.partsSkipped;
        handle = false;
      } else if (f > expectedFrame) {
        Message(result, "Unexpected frame number (" + std::to_string(f) + "). Was expecting " +
                            std::to_string(expectedFrame) + ".");
        ++result.errorCount;
        ++result.frameNumberErrors;
        frame->Zero();
        // A later frame can only be taken up from its part 0. Seen from any other part it is
        // dropped too, and the frame after it is awaited; with part 0 the record goes on to the
        // part check below.
        if (p != 0) {
          ++result.frameIndex;
          ++result.framesDropped;
          expectedPart = 0;
          expectedFrame = static_cast<uint16_t>(f + 1);
          ++result.partsSkipped;
          handle = false;
        }
      }
      if (handle) {
        // A missing or repeated part ends up here. If part 5 arrives where 3 was expected, the
        // frame is dropped, and its remaining parts are skipped because expectedFrame has moved
        // on.
        if (p != expectedPart) {
          Message(result, "Unexpected frame part number (" + std::to_string(p) + ") for frame " + std::to_string(f) +
                              ". Was expecting " + std::to_string(expectedPart) + ".");
          ++result.partNumberErrors;
          ++result.errorCount;
          frame->Zero();
          expectedFrame = static_cast<uint16_t>(f + 1);
          ++result.frameIndex;
          ++result.framesDropped;
          expectedPart = 0;
        } else {
          // p equals expectedPart here, which never exceeds lastPart, so the copy stays inside the
          // frameBytes allocated.
          if (partSize > 0) std::memcpy(frameData + static_cast<uint64_t>(p) * partSize, part.data(), partSize);
          if (p != lastPart) {
            expectedPart = p + 1;
            expectedFrame = f;
          } else {
            // The frame is complete only now, since reaching lastPart requires all earlier parts
            // in order. The buffer needs no clearing afterwards: the next complete frame
            // overwrites every part.
            if (!outputFolder.empty()) WriteImage(frame, outputFolder);
            expectedFrame = static_cast<uint16_t>(f + 1);
            ++result.framesCompleted;
            ++result.frameIndex;
            expectedPart = 0;
          }
        }
      }
      readRecord();
      ++result.partsRead;
      if (Le32(record) != kRecordMarker) throw ZqException("Magic marker mismatch");
    }
  } catch (const ZqEndOfStreamException&) {
    // The loop's normal way out. A frame still incomplete at this point is counted neither as
    // completed nor as dropped; other exceptions pass through and the result is lost.
    Message(result, "End of stream reached.");
  }
  return result;
}

ImageExtractionResult ZqMorvaneUtil::ExtractImagesFromRawVideoStream(std::shared_ptr<ZqInputStream> stream,
                                                                     int32_t partsPerFrame) {
  return _ExtractImagesFromRawVideoStream(std::move(stream), partsPerFrame, "");
}

ImageExtractionResult ZqMorvaneUtil::ExtractImagesFromRawVideoStream(std::shared_ptr<ZqInputStream> stream,
                                                                     int32_t partsPerFrame, std::string outputFolder) {
  // The folder is prepared before the stream is looked at, so a rejected stream can leave a new
  // empty folder behind. create_directory makes one level only; the parent must exist.
  const std::filesystem::file_status status = std::filesystem::status(outputFolder);
  if (!std::filesystem::exists(status) || status.type() == std::filesystem::file_type::none) {
    std::filesystem::create_directory(outputFolder);
  } else if (!std::filesystem::is_directory(status)) {
    throw ZqException("Output folder is not a directory");
  }
  return _ExtractImagesFromRawVideoStream(std::move(stream), partsPerFrame, std::move(outputFolder));
}

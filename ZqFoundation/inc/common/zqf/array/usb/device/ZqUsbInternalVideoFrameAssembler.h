#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqDataBlock;

// Rebuilds the pictures of a generation-1 USB array's internal cameras from the frame parts of
// the video endpoint and publishes each one, a complete JPEG file, with the time stamp of its
// first part.
//
// Wire format (little-endian), one part after the other without gaps:
//   header (50 bytes)  0 magic 0xFFFF5371 (bytes 71 53 FF FF), 16 CRC-32 of bytes 0-15,
//                      22 content version (6: byte 23 is the camera index 0-9, else camera 0),
//                      24 time stamp (signed 64-bit nanoseconds since 1970), 32 frame number
//                      (16-bit), 34 part number (32-bit, 0 starts a picture), 38 status (16-bit,
//                      must be 0), 40 payload size (16-bit, at most 1024); the rest is not read
//   payload            payload-size bytes of the encoded picture
//   tail (6 bytes)     16-bit status (must be 0), 32-bit checksum (not checked)
//
// One accumulator per camera index collects the payloads of a picture; a picture is complete
// when the camera's next part 0 arrives, so each is published one picture late. JPEG input must
// start with FF D8 and end with an FF D9 within its last 3072 bytes (shorter pictures are
// searched whole); RAW10 input must be 1280 x 720 packed pixels (1,152,000 bytes) and is
// published encoded as JPEG. Camera indices 0, 1 and 2 have a stream; pictures of the others
// are dropped with a loss report. A picture without payload (a part 0 without payload, then the
// camera's next part 0) is no picture: nothing is published or reported, that camera's
// accumulator alone is emptied and the new part 0 begins its next picture. Any failed check is
// reported as a loss, empties every accumulator and resynchronises on the next header marker.
// One reading thread.
class ZqUsbInternalVideoFrameAssembler {
 public:
  enum class InputKind : uint32_t { Jpeg = 0, Raw10 = 1 };

  static constexpr int64_t kHeaderBytes = 50;
  static constexpr int64_t kTailBytes = 6;
  static constexpr int64_t kLargestPayload = 1024;
  static constexpr size_t kCameras = 10;
  static constexpr int kPublishedCameras = 3;
  static constexpr size_t kAccumulatorBytes = 1024000;
  static constexpr int64_t kJpegEndSearchBytes = 3072;
  static constexpr int64_t kRaw10Bytes = 1152000;
  static constexpr uint32_t kMagic = 0xFFFF5371u;

  // What the assembler reads from and reports to: the stream's receive ring and its publishing.
  class Source {
   public:
    virtual ~Source() = default;
    // Copies exactly `size` bytes (at most 16384) and returns the read position from before the
    // copy; throws ZqUsbDataReadException "Timeout" or "Cancel" when they do not come.
    virtual int64_t ReadRingData(uint8_t* destination, int64_t size) = 0;
    // Puts the read position back to a value ReadRingData returned (a peek).
    virtual void RestoreReadPosition(int64_t position) = 0;
    virtual bool IsStreaming() const = 0;
    virtual void ReportPacketLoss(const std::string& reason) = 0;
    // Index 0 the stream itself, 1 and 2 its substreams.
    virtual void PublishSubstreamVideoFrame(int index, ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) = 0;
  };

  explicit ZqUsbInternalVideoFrameAssembler(InputKind input);

  // Reads parts until a picture has been published and the camera's next picture begun, then
  // returns true. Throws ZqException "Streams are not configured, aborting" when the source is
  // not streaming at the start, "Stream taken down" when it stops between parts and "Data after
  // sync is zero" when it stops during the search for a header; with RAW10 input the JPEG
  // encoder's and the subscribers' errors pass through.
  bool ReadNextVideoFrame(Source& source);

  // The four header rules: magic, header CRC, payload size, status.
  static bool VerifyHeader(const uint8_t* header);
  // Camera index of a verified header: byte 23 when byte 22 is 6, else 0.
  static uint32_t CameraIndex(const uint8_t* header);

  bool InSync() const { return mInSync; }
  // The bytes an accumulator holds now: header of the first part, payloads, last tail.
  int64_t ContentLength(size_t camera) const { return mAccumulators.at(camera).length; }

 private:
  struct Accumulator {
    std::vector<uint8_t> content = std::vector<uint8_t>(kAccumulatorBytes, 0);
    int64_t length = 0;
    uint32_t lastPartNumber = 0;
    uint16_t frameNumber = 0;
  };

  void SyncStream(Source& source, uint8_t* header);
  bool PeekNextHeaderVerifies(Source& source);
  // Each returns true when the part was taken in; a false has reset the assembler.
  bool CollectFirstPart(Source& source, Accumulator& accumulator, const uint8_t* header);
  bool ContinueImage(Source& source, Accumulator& accumulator, const uint8_t* header);
  // True when a picture was published.
  bool FinishImage(Source& source, Accumulator& accumulator, uint32_t camera);
  bool PublishJpeg(Source& source, int index, ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> image);
  void Reset(Source& source, const std::string& reason);

  const InputKind mInput;
  bool mInSync = false;
  std::vector<Accumulator> mAccumulators;
};

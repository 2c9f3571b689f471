#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqInputStream;
class ZqOutputStream;

// The data-stream format of an array's data endpoints and its verification.
//
// A stream is a sequence of frames: the marker 0xFFFF5371, a frame header (version 6: 16 bytes,
// 7: 20 bytes with the CRC-32 of bytes 0-15 at 16, 8: 22 bytes with the CRC-32 of bytes 0-17 at
// 18; the content size at 14), one content frame (type and version, then a header of the
// version's length and the payload) and a tail (version 6: a 4-byte checksum; 7 and 8: a 16-bit
// tail status and a 4-byte checksum). All fields are little-endian.
//
// Frame checksums. Version 7 covers the 20 header bytes, the content and the tail status. For
// versions 6 and 8 the array's coverage is not known: the verifier computes, for version 6, the
// CRC-32 over the 16 header bytes, the content and the first two bytes of the checksum field
// (compared with the whole field, so a version 6 checksum over header and content shows as a
// mismatch), and for version 8 the CRC-32 over the first 20 header bytes, the content and the
// tail status.
namespace ZqMorvaneUtil {

// The CRC-32 of zlib (reflected polynomial 0xEDB88320), continued from `crc`; crc32(0, data, n)
// is the CRC-32 of the bytes, and a zero length returns `crc`.
uint32_t crc32(uint32_t crc, const unsigned char* data, uint32_t length);

// The counters and messages of one verification. Every message about a frame starts with the
// frame's number in square brackets.
struct MvRawStreamVerificationResult {
  uint16_t firstMarkerOffset = 0;
  int64_t skippedBytes = 0;
  int64_t bytesRead = 0;
  bool frameHeaderVersionKnown = false;
  uint16_t frameHeaderVersion = 0;
  int64_t validFrames = 0;
  int64_t magicMarkerMismatches = 0;
  int64_t frames = 0;
  int64_t frameHeaderVersionChanges = 0;
  int64_t frameHeaderChecksumMismatches = 0;
  int64_t frameTailStatusErrors = 0;
  int64_t frameChecksumMismatches = 0;
  int64_t unrecognizedFrameHeaderVersions = 0;
  int64_t contentTooSmall = 0;
  int64_t contentStatusErrors = 0;
  int64_t contentSizeMismatches = 0;
  int64_t unrecognizedContentVersions = 0;
  int64_t unrecognizedContentTypes = 0;
  int64_t extractedContentFrames = 0;
  int64_t extractedContentBytes = 0;
  bool magicMarkerNotFound = false;
  std::vector<std::string> messages;
};

// Read the input from its read position to its end (it must allow moving back), count and
// describe every fault and never stop at one; the end of input is the normal end. Errors of the
// streams other than the end of input pass through.
MvRawStreamVerificationResult VerifyRawStream(std::shared_ptr<ZqInputStream> input);
// Also writes the payloads of the good content frames to `output`: once an 8-byte header (type,
// version and payload size of the first frame), then per frame a 12-byte record (marker
// 0xEEAB05EE, frame number, 0, part number) and the payload.
MvRawStreamVerificationResult VerifyRawStreamWithContentExtraction(std::shared_ptr<ZqInputStream> input,
                                                                   std::shared_ptr<ZqOutputStream> output);
// Also writes the bare payloads of the good content frames to `output`, back to back.
MvRawStreamVerificationResult VerifyRawStreamWithRawContentExtraction(std::shared_ptr<ZqInputStream> input,
                                                                      std::shared_ptr<ZqOutputStream> output);
// The common worker; an empty output extracts nothing.
MvRawStreamVerificationResult _VerifyRawStream(std::shared_ptr<ZqInputStream> input,
                                               std::shared_ptr<ZqOutputStream> output, bool withContentHeaders);

}  // namespace ZqMorvaneUtil

#include <zqf/array/usb/stream/ZqMorvaneUtil.h>

#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqOutputStream.h>

#include <cstdio>
#include <cstring>
#include <string>

using ZqMorvaneUtil::MvRawStreamVerificationResult;

namespace {

constexpr uint32_t kStreamMagic = 0xFFFF5371;
constexpr uint32_t kRecordMarker = 0xEEAB05EE;
constexpr int64_t kMarkerSearchLimit = 4096;

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
uint64_t Le64(const uint8_t* bytes) {
  return static_cast<uint64_t>(Le32(bytes)) | (static_cast<uint64_t>(Le32(bytes + 4)) << 32);
}
void Put16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

// How one content type and version is laid out; -1: the field is absent.
struct ContentLayout {
  int minimum = 0;
  int headerLength = 0;
  int payloadSizeOffset = -1;  // 16-bit field (64-bit for audio version 5)
  bool payloadSize64 = false;
  int fixedPayloadSize = -1;  // debug version 1: the size is not compared
  int statusOffset = -1;
  int frameNumberOffset = -1;
  int partNumberOffset = -1;
};

bool FindLayout(uint16_t type, uint16_t version, ContentLayout& layout) {
  switch (type) {
    case 3:  // camera
      if (version == 1 || version == 2)
        layout = {8, 8, 6, false, -1, -1, 4, -1};
      else if (version == 3)
        layout = {20, 20, 10, false, -1, -1, 4, 6};
      else if (version == 4)
        layout = {22, 22, 12, false, -1, 10, 4, 6};
      else if (version == 5 || version == 6)
        layout = {30, 30, 20, false, -1, 18, 12, 14};
      else
        return false;
      return true;
    case 1:  // debug
      if (version == 1)
        layout = {20, 8, -1, false, 8, -1, -1, -1};
      else if (version == 2)
        layout = {20, 20, 10, false, -1, 8, -1, -1};
      else
        return false;
      return true;
    case 2:  // sensor
      if (version == 2)
        layout = {8, 8, 6, false, -1, -1, -1, -1};
      else if (version == 3)
        layout = {8, 8, 6, false, -1, 4, -1, -1};
      else if (version == 4 || version == 5)
        layout = {16, 16, 6, false, -1, 4, -1, -1};
      else
        return false;
      return true;
    case 4:  // audio
      if (version == 5)
        layout = {12, 12, 4, true, -1, -1, -1, -1};
      else if (version == 6)
        layout = {8, 8, 4, false, -1, -1, -1, -1};
      else if (version == 7)
        layout = {16, 16, 14, false, -1, 12, -1, -1};
      else
        return false;
      return true;
    default:
      return false;
  }
}

const char* TypeName(uint16_t type, bool capital) {
  switch (type) {
    case 3:
      return capital ? "Camera" : "camera";
    case 1:
      return capital ? "Debug" : "debug";
    case 2:
      return capital ? "Sensor" : "sensor";
    default:
      return capital ? "Audio" : "audio";
  }
}

class Verifier {
 public:
  Verifier(ZqInputStream& input, ZqOutputStream* output, bool withContentHeaders)
      : input_(input), output_(output), withHeaders_(withContentHeaders) {}

  MvRawStreamVerificationResult Run() {
    try {
      int64_t skipped = 0;
      if (!FindMarker(skipped)) {
        GiveUp();
        return std::move(result_);
      }
      std::string skipping = "Skipping ";
      skipping.append(std::to_string(skipped)).append(" bytes to locate first stream magic marker.");
      Add(std::move(skipping));
      result_.firstMarkerOffset = static_cast<uint16_t>(skipped);
      result_.skippedBytes += skipped;
      for (;;) {
        good_ = true;
        resync_ = false;
        ReadFrame();
        if (!resync_ && good_) ++result_.validFrames;
        if (resync_) {
          Add("Looking for next stream magic marker.");
          if (!FindMarker(skipped)) {
            GiveUp();
            return std::move(result_);
          }
          result_.skippedBytes += skipped;
        }
      }
    } catch (const ZqEndOfStreamException&) {
      Frame(result_.frames, "End of stream reached.");
    }
    return std::move(result_);
  }

 private:
  __attribute__((noinline)) void Add(std::string text) { result_.messages.push_back(std::move(text)); }
  // Built by appending: GCC 12 misreads chained temporaries here (-Warray-bounds).
  __attribute__((noinline)) void Frame(int64_t n, const std::string& text) {
    std::string message = "[";
    message.append(std::to_string(n)).append("] ").append(text);
    Add(std::move(message));
  }
  void Bad() { good_ = false; }
  void GiveUp() {
    Add("Unable to locate stream magic marker within 4096 bytes.");
    result_.magicMarkerNotFound = true;
  }

  // Leaves the read position at the marker.
  bool FindMarker(int64_t& skipped) {
    uint8_t bytes[4];
    for (int64_t k = 0; k < kMarkerSearchLimit; ++k) {
      input_.Read(bytes, 4);
      if (Le32(bytes) == kStreamMagic) {
        input_.OffsetReadPosition(-4);
        skipped = k;
        return true;
      }
      input_.OffsetReadPosition(-3);
    }
    return false;
  }

  void ReadFrame() {
    uint8_t header[22];
    input_.Read(header, 6);
    const uint32_t magic = Le32(header);
    const uint16_t version = Le16(header + 4);
    if (magic != kStreamMagic) {
      Frame(result_.frames + 1,
            "Stream magic marker mismatch. Got 0x" + Hex(magic) + ", expected 0x" + Hex(kStreamMagic) + ".");
      ++result_.magicMarkerMismatches;
      input_.OffsetReadPosition(-6);
      resync_ = true;
      return;
    }
    const int64_t n = ++result_.frames;
    result_.bytesRead += 6;
    if (!result_.frameHeaderVersionKnown) {
      result_.frameHeaderVersion = version;
      result_.frameHeaderVersionKnown = true;
    } else if (version != result_.frameHeaderVersion) {
      Frame(n, "Frame header version differs (" + std::to_string(version) + ").");
      ++result_.frameHeaderVersionChanges;
      Bad();
    }
    int headerLength = 0;
    if (version == 6) {
      headerLength = 16;
    } else if (version == 7) {
      headerLength = 20;
    } else if (version == 8) {
      headerLength = 22;
    } else {
      Frame(n, "Unrecognized frame header version (" + std::to_string(version) + ").");
      ++result_.unrecognizedFrameHeaderVersions;
      Bad();
      resync_ = true;
      return;
    }
    input_.Read(header + 6, headerLength - 6);
    result_.bytesRead += headerLength - 6;
    if (version != 6) {
      const int covered = headerLength - 4;
      const uint32_t computed = ZqMorvaneUtil::crc32(0, header, static_cast<uint32_t>(covered));
      const uint32_t stored = Le32(header + covered);
      if (computed != stored) {
        Frame(n, "Frame header checksum mismatch. Got 0x" + Hex(computed) + ", expected 0x" + Hex(stored) + ".");
        ++result_.frameHeaderChecksumMismatches;
        Bad();
      }
    }
    const uint16_t contentSize = Le16(header + 14);
    content_.resize(contentSize);
    if (contentSize > 0) input_.Read(content_.data(), contentSize);
    result_.bytesRead += contentSize;
    CheckContent(n);

    uint8_t tail[6];
    uint32_t computed = 0;
    uint32_t stored = 0;
    if (version == 6) {
      input_.Read(tail, 4);
      result_.bytesRead += 4;
      computed = ZqMorvaneUtil::crc32(0, header, 16);
      computed = ZqMorvaneUtil::crc32(computed, content_.data(), contentSize);
      computed = ZqMorvaneUtil::crc32(computed, tail, 2);
      stored = Le32(tail);
    } else {
      input_.Read(tail, 6);
      result_.bytesRead += 6;
      const uint16_t status = Le16(tail);
      if (status != 0) {
        Frame(n, "Frame tail status (" + std::to_string(status) + ").");
        ++result_.frameTailStatusErrors;
        Bad();
      }
      computed = ZqMorvaneUtil::crc32(0, header, 20);
      computed = ZqMorvaneUtil::crc32(computed, content_.data(), contentSize);
      computed = ZqMorvaneUtil::crc32(computed, tail, 2);
      stored = Le32(tail + 2);
    }
    if (computed != stored) {
      Frame(n, "Frame checksum mismatch. Got 0x" + Hex(computed) + ", expected 0x" + Hex(stored) + ".");
      ++result_.frameChecksumMismatches;
      Bad();
    }
  }

  void CheckContent(int64_t n) {
    const size_t size = content_.size();
    const uint8_t* c = content_.data();
    if (size < 4) {
      Frame(n, "Frame contents too small (" + std::to_string(size) + ").");
      ++result_.contentTooSmall;
      Bad();
      return;
    }
    const uint16_t type = Le16(c);
    uint16_t version = Le16(c + 2);
    if (type < 1 || type > 4) {
      Frame(n, "Unrecognized content frame type (" + std::to_string(type) + ").");
      ++result_.unrecognizedContentTypes;
      Bad();
      return;
    }
    if (type == 3 && c[2] >= 6) version = c[2];  // byte 3 is the camera index
    const std::string lower = TypeName(type, false);
    const std::string upper = TypeName(type, true);
    ContentLayout layout;
    if (!FindLayout(type, version, layout)) {
      Frame(n, "Unrecognized " + lower + " frame header version (" + std::to_string(version) + ").");
      ++result_.unrecognizedContentVersions;
      Bad();
      return;
    }
    if (size < static_cast<size_t>(layout.minimum)) {
      Frame(n, upper + " frame contents too small (" + std::to_string(size) + ").");
      ++result_.contentTooSmall;
      Bad();
      return;
    }
    if (layout.statusOffset >= 0) {
      const uint16_t status = Le16(c + layout.statusOffset);
      if (status != 0) {
        Frame(n, upper + " frame status (" + std::to_string(status) + ").");
        ++result_.contentStatusErrors;
        Bad();
      }
    }
    uint64_t payloadSize = static_cast<uint64_t>(layout.fixedPayloadSize);
    if (layout.payloadSizeOffset >= 0) {
      payloadSize = layout.payloadSize64 ? Le64(c + layout.payloadSizeOffset) : Le16(c + layout.payloadSizeOffset);
      const uint64_t expected = static_cast<uint64_t>(layout.headerLength) + payloadSize;
      if (size != expected) {
        Frame(n, upper + " frame size mismatch (" + std::to_string(size) + ", expected " + std::to_string(expected) +
                     ").");
        ++result_.contentSizeMismatches;
        Bad();
      }
    }
    if (output_ == nullptr || !good_) return;
    const uint16_t extractedSize = static_cast<uint16_t>(payloadSize);
    if (withHeaders_) {
      if (result_.extractedContentFrames == 0) {
        uint8_t first[8] = {};
        Put16(first, type);
        Put16(first + 2, version);
        Put16(first + 4, extractedSize);
        output_->Write(first, sizeof(first));
      }
      uint8_t record[12] = {};
      Put32(record, kRecordMarker);
      if (layout.frameNumberOffset >= 0) Put16(record + 4, Le16(c + layout.frameNumberOffset));
      if (layout.partNumberOffset >= 0) Put32(record + 8, Le32(c + layout.partNumberOffset));
      output_->Write(record, sizeof(record));
    }
    if (extractedSize > 0) output_->Write(c + layout.headerLength, extractedSize);
    ++result_.extractedContentFrames;
    result_.extractedContentBytes += extractedSize;
  }

  ZqInputStream& input_;
  ZqOutputStream* output_;
  bool withHeaders_;
  bool good_ = true;
  bool resync_ = false;
  std::vector<uint8_t> content_;
  MvRawStreamVerificationResult result_;
};

}  // namespace

MvRawStreamVerificationResult ZqMorvaneUtil::_VerifyRawStream(std::shared_ptr<ZqInputStream> input,
                                                              std::shared_ptr<ZqOutputStream> output,
                                                              bool withContentHeaders) {
  Verifier verifier(*input, output.get(), withContentHeaders);
  return verifier.Run();
}

MvRawStreamVerificationResult ZqMorvaneUtil::VerifyRawStream(std::shared_ptr<ZqInputStream> input) {
  return _VerifyRawStream(std::move(input), nullptr, false);
}

MvRawStreamVerificationResult ZqMorvaneUtil::VerifyRawStreamWithContentExtraction(
    std::shared_ptr<ZqInputStream> input, std::shared_ptr<ZqOutputStream> output) {
  return _VerifyRawStream(std::move(input), std::move(output), true);
}

MvRawStreamVerificationResult ZqMorvaneUtil::VerifyRawStreamWithRawContentExtraction(
    std::shared_ptr<ZqInputStream> input, std::shared_ptr<ZqOutputStream> output) {
  return _VerifyRawStream(std::move(input), std::move(output), false);
}

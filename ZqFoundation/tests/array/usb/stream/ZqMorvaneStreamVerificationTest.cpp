/*
 * Feeds byte streams built in memory to the raw stream verifier and compares its counters,
 * messages and extracted content with fixed expectations. Payload fills a content frame, Frame
 * wraps it in header, tail and checksums, InputOf turns the bytes into an input stream and Verify
 * runs the check. Where a fault is put decides what is reported: bytes changed after Frame has run
 * no longer match the stored checksums, while faults set in the content before Frame keep the
 * checksums right, so just the content checks complain.
 */
#include <zqf/array/usb/stream/ZqMorvaneUtil.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "array/usb/stream/ZqMorvaneStreamFrames.h"

namespace zq_morvane_stream_verification_test {

using namespace zq_stream_frames;
using ZqMorvaneUtil::MvRawStreamVerificationResult;

namespace {

std::shared_ptr<ZqBufferIoStream> InputOf(const Bytes& bytes) {
  auto block = ZqHeapDataBlock::Create(bytes.size());
  // An empty vector may hand out a null pointer, which memcpy must not be given even for a length
  // of zero; Verify({}) takes this path.
  if (!bytes.empty()) std::memcpy(block->Data(), bytes.data(), bytes.size());
  return ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(block));
}

Bytes ContentsOf(const ZqBufferIoStream& stream) {
  const auto block = stream.GetContents();
  const auto* data = static_cast<const uint8_t*>(block->Data());
  return Bytes(data, data + block->Size());
}

// Neighbouring bytes differ by 7 (modulo 256), so no payload can hold the marker, whose last two
// bytes are both 0xFF, and a search for the next marker cannot stop inside one. Payload(40, 3)
// begins 3, 10, 17.
Bytes Payload(size_t size, uint8_t seed) {
  Bytes payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(seed + 7 * i);
  return payload;
}

MvRawStreamVerificationResult Verify(const Bytes& bytes) { return ZqMorvaneUtil::VerifyRawStream(InputOf(bytes)); }

// The counters a case checks; -1 leaves one unchecked.
struct Counts {
  // The fixture table fills these by position, so their order is part of each row's meaning: {2,
  // 1, 0, 0, 1, 1, 0, 0, 0} says two frames, one valid, one header and one frame checksum
  // mismatch.
  int64_t frames = 0, validFrames = 0, mismatches = 0, skipped = 0, headerChecksum = 0, frameChecksum = 0,
          versionChanges = 0, tailStatus = 0, unknownHeader = 0;
};

void ExpectCounts(const MvRawStreamVerificationResult& r, const Counts& c) {
  EXPECT_EQ(r.frames, c.frames);
  EXPECT_EQ(r.validFrames, c.validFrames);
  EXPECT_EQ(r.magicMarkerMismatches, c.mismatches);
  EXPECT_EQ(r.skippedBytes, c.skipped);
  EXPECT_EQ(r.frameHeaderChecksumMismatches, c.headerChecksum);
  EXPECT_EQ(r.frameChecksumMismatches, c.frameChecksum);
  EXPECT_EQ(r.frameHeaderVersionChanges, c.versionChanges);
  EXPECT_EQ(r.frameTailStatusErrors, c.tailStatus);
  EXPECT_EQ(r.unrecognizedFrameHeaderVersions, c.unknownHeader);
}

}  // namespace

TEST(ZqMorvaneUtilCrc32, MatchesZlibCheckValuesAndContinues) {
  const auto crc = [](const std::string& text, uint32_t from = 0) {
    return ZqMorvaneUtil::crc32(from, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<uint32_t>(text.size()));
  };
  EXPECT_EQ(crc("123456789"), 0xCBF43926u);
  // python3 -c 'import zlib; print(hex(zlib.crc32(b"The quick brown fox jumps over the lazy dog")))'
  EXPECT_EQ(crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(crc("a"), 0xE8B7BE43u);
  EXPECT_EQ(crc(""), 0u);
  // With no bytes to add, the sum passed in comes back unchanged, so a caller may chain over empty
  // parts.
  EXPECT_EQ(crc("", 0x12345678), 0x12345678u);
  EXPECT_EQ(crc("456789", crc("123")), 0xCBF43926u);
  // Every length around the eight-byte steps agrees with the byte-wise sum of its parts.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Lengths run from 0 to 36, that is up to four whole steps of eight with each possible
  // remainder, so both the stepped part and the leftover bytes are compared with one-byte calls.
  for (size_t n = 0; n <= text.size(); ++n) {
    uint32_t bytewise = 0;
    for (size_t i = 0; i < n; ++i) bytewise = crc(text.substr(i, 1), bytewise);
    EXPECT_EQ(crc(text.substr(0, n)), bytewise) << n;
  }
}

TEST(ZqMorvaneUtilVerification, EndsAndGivesUpWhereNoMarkerStands) {
  auto empty = Verify({});
  EXPECT_EQ(empty.messages, std::vector<std::string>{"[0] End of stream reached."});
  EXPECT_FALSE(empty.magicMarkerNotFound);

  auto lost = Verify(Bytes(5000, 0x11));
  EXPECT_EQ(lost.messages, std::vector<std::string>{"Unable to locate stream magic marker within 4096 bytes."});
  EXPECT_TRUE(lost.magicMarkerNotFound);

  // The stream ends before the 4096-byte search limit is used up, so this is an ordinary end of
  // stream and not a missing marker.
  auto shortGarbage = Verify(Bytes(1000, 0x11));
  EXPECT_EQ(shortGarbage.messages, std::vector<std::string>{"[0] End of stream reached."});
  EXPECT_FALSE(shortGarbage.magicMarkerNotFound);

  // The limit applies to where the marker starts: at offset 4095 its last three bytes lie past the
  // first 4096, yet it is found; one byte later the search has given up.
  for (const size_t offset : {size_t{4095}, size_t{4096}}) {
    Bytes stream(offset, 0x11);
    Append(stream, Frame(7, AudioContent(Payload(16, 1))));
    const auto r = Verify(stream);
    if (offset == 4095) {
      EXPECT_EQ(r.messages.front(), "Skipping 4095 bytes to locate first stream magic marker.");
      EXPECT_EQ(r.firstMarkerOffset, 4095);
      EXPECT_EQ(r.validFrames, 1);
    } else {
      EXPECT_TRUE(r.magicMarkerNotFound);
    }
  }
}

TEST(ZqMorvaneUtilVerification, CountsEveryFaultOfAFixtureTable) {
  const Bytes good = Frame(7, CameraContent(1, 0, Payload(40, 3)));
  const Bytes audio = Frame(7, AudioContent(Payload(24, 9)));
  struct Case {
    const char* name;
    Bytes stream;
    Counts counts;
    std::vector<std::string> messages;  // compared when not empty
  };
  auto flipped = [&](size_t at) {
    Bytes frame = good;
    frame[at] ^= 0x10;
    return frame;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) Append(all, part);
    return all;
  };
  // Byte 8 lies in the header, which both checksums cover, so one flip counts as a header and a
  // frame checksum mismatch. The content size in bytes 14 and 15 is intact, so the next frame is
  // still found without skipping.
  const Bytes headerFlip = flipped(8);
  // After 20 header bytes and 30 bytes of content header this is payload byte 5, which only the
  // frame checksum covers.
  const Bytes contentFlip = flipped(20 + 35);
  // The last byte belongs to the stored frame checksum: the data is right and the sum is wrong,
  // which counts the same as damaged content.
  const Bytes tailFlip = flipped(good.size() - 1);
  Bytes truncated = join({good, good});
  // Each frame has 96 bytes (20 header, 70 content, 6 tail), so cutting 5 leaves one byte of the
  // second tail. That frame is counted but not valid, and no checksum mismatch is recorded for it.
  truncated.resize(truncated.size() - 5);
  std::vector<Case> cases = {
      {"good",
       join({good, audio, good}),
       {3, 3, 0, 0, 0, 0, 0, 0, 0},
       {"Skipping 0 bytes to locate first stream magic marker.", "[3] End of stream reached."}},
      {"header bit flip", join({headerFlip, good}), {2, 1, 0, 0, 1, 1, 0, 0, 0}, {}},
      {"content bit flip", join({contentFlip, good}), {2, 1, 0, 0, 0, 1, 0, 0, 0}, {}},
      {"tail bit flip", join({good, tailFlip}), {2, 1, 0, 0, 0, 1, 0, 0, 0}, {}},
      {"truncated",
       truncated,
       {2, 1, 0, 0, 0, 0, 0, 0, 0},
       {"Skipping 0 bytes to locate first stream magic marker.", "[2] End of stream reached."}},
      {"garbage then resynchronisation",
       join({good, good, good, Bytes(10, 0x5A), good}),
       {4, 4, 1, 10, 0, 0, 0, 0, 0},
       {"Skipping 0 bytes to locate first stream magic marker.",
        "[4] Stream magic marker mismatch. Got 0x5a5a5a5a, expected 0xffff5371.",
        "Looking for next stream magic marker.", "[4] End of stream reached."}},
      {"header version change",
       join({good, Frame(8, AudioContent(Payload(8, 1))), Frame(6, AudioContent({}))}),
       {3, 1, 0, 0, 0, 0, 2, 0, 0},
       {"Skipping 0 bytes to locate first stream magic marker.", "[2] Frame header version differs (8).",
        "[3] Frame header version differs (6).", "[3] End of stream reached."}},
      {"tail status",
       join({Frame(7, AudioContent(Payload(8, 1)), 5)}),
       {1, 0, 0, 0, 0, 0, 0, 1, 0},
       {"Skipping 0 bytes to locate first stream magic marker.", "[1] Frame tail status (5).",
        "[1] End of stream reached."}},
  };
  // Header version 5: resynchronised right after the six bytes read, so the rest of that frame is
  // skipped; the first frame's version stays the reference.
  Bytes unknown = good;
  // The version is stored low byte first and its high byte is already zero, so this one byte makes
  // it 5. Of the 96 bytes 90 are then skipped, and the intact second frame is not valid either,
  // because its version 7 differs from the reference 5.
  unknown[4] = 5;
  cases.push_back({"unknown header version",
                   join({unknown, good}),
                   {2, 0, 0, static_cast<int64_t>(good.size()) - 6, 0, 0, 1, 0, 1},
                   {"Skipping 0 bytes to locate first stream magic marker.",
                    "[1] Unrecognized frame header version (5).", "Looking for next stream magic marker.",
                    "[2] Frame header version differs (7).", "[2] End of stream reached."}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Verify(c.stream);
    ExpectCounts(r, c.counts);
    if (!c.messages.empty()) {
      EXPECT_EQ(r.messages, c.messages);
    }
  }
}

TEST(ZqMorvaneUtilVerification, VersionsSixAndEightPassTheirOwnChecksums) {
  for (const uint16_t version : {6, 8}) {
    Bytes stream = Frame(version, SensorContent(Payload(20, 2)));
    Append(stream, Frame(version, DebugContent(Payload(12, 4))));
    const auto r = Verify(stream);
    EXPECT_EQ(r.validFrames, 2) << version;
    EXPECT_EQ(r.frameHeaderVersion, version);
    // Both frames must be consumed to the last byte. For version 6 that is 16 + 36 + 4 and 16 + 32
    // + 4, together 108 bytes; version 8 has a longer header and tail and gives 64 + 60 = 124.
    EXPECT_EQ(r.bytesRead, static_cast<int64_t>(stream.size()));
  }
}

TEST(ZqMorvaneUtilVerification, ChecksContentFrames) {
  struct Case {
    const char* name;
    Bytes content;
    std::vector<std::string> faults;  // the messages between the first and the last
  };
  Bytes camera4(22 + 5, 0);
  Put16(camera4, 0, 3);
  Put16(camera4, 2, 4);
  Put16(camera4, 10, 3);  // status
  // The 22 header bytes plus the declared 9 make the expected 31, while 22 + 5 = 27 are there.
  Put16(camera4, 12, 9);  // payload size, 5 carried
  // In version 6 byte 3 is the camera index, apart from the version in byte 2: bytes 6 and 2 would
  // read as 518 in one 16-bit number, yet no fault is expected.
  Bytes index6 = CameraContent(1, 0, Payload(4, 1), 0, 2);
  index6[2] = 6;
  // Here bytes 2 and 3 read as one number, 5 + 1 * 256 = 261, and are refused: beside a 5 the
  // second byte is not taken as a camera index.
  Bytes version261 = CameraContent(1, 0, Payload(4, 1));
  version261[2] = 5;
  version261[3] = 1;
  Put16(version261, 2, 261);
  const std::vector<Case> cases = {
      {"too small", Bytes{1, 0, 1}, {"[1] Frame contents too small (3)."}},
      {"unknown type", Bytes{9, 0, 1, 0}, {"[1] Unrecognized content frame type (9)."}},
      {"camera status and size",
       camera4,
       {"[1] Camera frame status (3).", "[1] Camera frame size mismatch (27, expected 31)."}},
      {"camera index", index6, {}},
      {"camera version 261", version261, {"[1] Unrecognized camera frame header version (261)."}},
      {"sensor too small", Bytes{2, 0, 4, 0, 0, 0, 0, 0}, {"[1] Sensor frame contents too small (8)."}},
      {"audio version", Bytes{4, 0, 9, 0}, {"[1] Unrecognized audio frame header version (9)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Verify(Frame(7, c.content));
    // The first message tells how many bytes were skipped and the last that the stream ended. The
    // range needs both to be present, which holds because each stream starts with a marker and
    // ends after one frame.
    std::vector<std::string> faults(r.messages.begin() + 1, r.messages.end() - 1);
    EXPECT_EQ(faults, c.faults);
  }
}

TEST(ZqMorvaneUtilVerification, ExtractsTheContentOfGoodFrames) {
  const Bytes p1 = Payload(40, 3);
  const Bytes p2 = Payload(40, 5);
  Bytes stream = Frame(7, CameraContent(7, 0, p1));
  Append(stream, Frame(7, CameraContent(7, 1, p2), 2));  // tail status: still extracted
  Append(stream, Frame(7, CameraContent(8, 0, p1, 4)));  // content status: not extracted
  // A debug version 1 frame of 100 bytes gives its bytes 8 to 15.
  Bytes debug(100, 0);
  Put16(debug, 0, 1);
  Put16(debug, 2, 1);
  // Bytes 0 to 3 keep type and version; each later byte holds its own index, so a wrongly placed
  // extraction window shows in the output as other numbers than 8 to 15.
  for (size_t i = 0; i < debug.size(); ++i) debug[i] = i < 4 ? debug[i] : static_cast<uint8_t>(i);

  auto headed = ZqBufferIoStream::Open(ZqStream::ReadWriteTruncate);
  const auto r = ZqMorvaneUtil::VerifyRawStreamWithContentExtraction(InputOf(stream), headed);
  EXPECT_EQ(r.extractedContentFrames, 2);
  // Two payloads of 40 bytes; the headings written around them are not counted.
  EXPECT_EQ(r.extractedContentBytes, 80);
  EXPECT_EQ(r.validFrames, 1);
  // One 8-byte heading opens the output, with the content type 3, version 5 and the payload size
  // 40. Each extracted frame then adds 12 bytes, ending in frame number and part number, before
  // its payload.
  Bytes expected = {3, 0, 5, 0, 40, 0, 0, 0};
  Append(expected, {0xEE, 0x05, 0xAB, 0xEE, 7, 0, 0, 0, 0, 0, 0, 0});
  Append(expected, p1);
  Append(expected, {0xEE, 0x05, 0xAB, 0xEE, 7, 0, 0, 0, 1, 0, 0, 0});
  Append(expected, p2);
  EXPECT_EQ(ContentsOf(*headed), expected);

  auto raw = ZqBufferIoStream::Open(ZqStream::ReadWriteTruncate);
  // Added only now, so the counts and the headed output above cover camera frames alone. The raw
  // form writes the payloads back to back without headings: 40 + 40 + 8 bytes.
  Append(stream, Frame(7, debug));
  ZqMorvaneUtil::VerifyRawStreamWithRawContentExtraction(InputOf(stream), raw);
  Bytes rawExpected = p1;
  Append(rawExpected, p2);
  Append(rawExpected, Bytes(debug.begin() + 8, debug.begin() + 16));
  EXPECT_EQ(ContentsOf(*raw), rawExpected);
}

}  // namespace zq_morvane_stream_verification_test

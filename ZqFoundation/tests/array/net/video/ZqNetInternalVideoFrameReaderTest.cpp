#include <zqf/array/net/protocol/ZqNetInternalCameraJpegHeader.h>
#include <zqf/array/net/video/ZqNetInternalVideoFrameReader.h>
#include <zqf/array/net/video/ZqNetInternalVideoPacket.h>
#include <zqf/memory/ZqDataBlock.h>

#include "array/net/protocol/ZqSimulatedNetArrayCamera.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_internal_video_frame_reader_test {

namespace {

using Camera = ZqSimulatedNetArrayCamera;
using Bytes = std::vector<uint8_t>;
using Reader = ZqNetInternalVideoFrameReader;

int64_t TimestampOf(uint32_t frameId) { return static_cast<int64_t>(frameId) * 1000 + 7; }

Bytes Scan(std::size_t length) {
  Bytes scan(length);
  for (std::size_t i = 0; i < length; ++i) scan[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return scan;
}

// The end-of-picture datagram that the reader synchronises on.
Bytes SyncDatagram(uint32_t frameId) {
  Camera::Fragment fragment;
  fragment.frameId = frameId;
  fragment.frameTimestamp = TimestampOf(frameId);
  return Camera::Datagram(fragment);
}

std::vector<Bytes> Picture(uint32_t frameId, std::size_t scanLength = 3000, uint8_t statusByte = 0x40) {
  const Bytes scan = Scan(scanLength);
  return Camera::Fragments(Camera::FramePayload(scan, statusByte, scan.size()), frameId, TimestampOf(frameId));
}

Bytes Expected(std::size_t scanLength, int scale = 9) {
  Bytes jpeg(ZqNetInternalCameraJpegHeader::kLength);
  ZqNetInternalCameraJpegHeader::Write(jpeg, scale);
  const Bytes scan = Scan(scanLength);
  jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

Bytes BytesOf(const ZqDataBlock& block) {
  const auto* data = static_cast<const uint8_t*>(block.Data());
  return Bytes(data, data + block.Size());
}

std::vector<Bytes> Concat(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Gives the datagrams one by one; then every receive fails.
class Feed {
 public:
  explicit Feed(std::vector<Bytes> datagrams) : mDatagrams(datagrams.begin(), datagrams.end()) {}
  std::size_t operator()(uint8_t* destination, std::size_t capacity) {
    if (mDatagrams.empty()) throw std::runtime_error("no more datagrams");
    const Bytes datagram = mDatagrams.front();
    mDatagrams.pop_front();
    const std::size_t length = std::min(capacity, datagram.size());
    std::copy_n(datagram.begin(), length, destination);
    return length;
  }
  bool Empty() const { return mDatagrams.empty(); }

 private:
  std::deque<Bytes> mDatagrams;
};

struct Outcome {
  std::vector<Reader::Picture> pictures;
  std::vector<std::string> failures;
  std::vector<uint32_t> FrameIds() const {
    std::vector<uint32_t> ids;
    for (const auto& picture : pictures)
      ids.push_back(static_cast<uint32_t>(picture.timestamp.GetNanoSeconds() / 1000));
    return ids;
  }
};

// Reads until the datagrams are used up.
Outcome ReadAll(Reader& reader, std::vector<Bytes> datagrams) {
  Feed feed(std::move(datagrams));
  Outcome outcome;
  while (!feed.Empty()) {
    try {
      auto picture = reader.ReadPicture(std::ref(feed), [] { return true; });
      if (picture) outcome.pictures.push_back(*picture);
    } catch (const std::runtime_error& error) {
      outcome.failures.push_back(error.what());
    }
  }
  return outcome;
}

Bytes WithFlags(Bytes datagram, uint8_t flags) {
  datagram[25] = flags;
  return datagram;
}

TEST(ZqNetInternalVideoFrameReaderTest, CompletesAPictureIntoOneJpegFile) {
  Reader reader;
  const auto outcome = ReadAll(reader, Concat({{SyncDatagram(0)}, Picture(1, 5000)}));
  ASSERT_EQ(outcome.pictures.size(), 1u);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(outcome.pictures[0].timestamp.GetNanoSeconds(), TimestampOf(1));
  const Bytes jpeg = BytesOf(*outcome.pictures[0].frame);
  EXPECT_EQ(jpeg.size(), 619u + 5000u + 2u);
  EXPECT_EQ(jpeg, Expected(5000));
  EXPECT_EQ(reader.Fill(), 0u);
  EXPECT_TRUE(reader.InSync());
}

TEST(ZqNetInternalVideoFrameReaderTest, FollowsThePacketSequence) {
  struct Case {
    const char* name;
    std::vector<Bytes> datagrams;
    std::vector<uint32_t> published;
    const char* logged;  // a line that must appear, or empty
  };
  // Pictures of 13 fragments.
  std::vector<Bytes> lost = Picture(1, 12000);
  lost.erase(lost.begin() + 6, lost.begin() + 8);  // 5 then 8
  std::vector<Bytes> flagged = Picture(1, 12000);
  flagged[2] = WithFlags(flagged[2], 0x01);
  std::vector<Bytes> updated = Picture(1, 12000);
  updated[3][24] = 1;
  std::vector<Bytes> headless = Picture(1, 12000);
  headless.erase(headless.begin());
  Camera::Fragment single;
  single.frameId = 1;
  single.payloadLength = 100;
  single.frameTimestamp = TimestampOf(1);
  const Case cases[] = {
      {"in order", Concat({{SyncDatagram(0)}, Picture(1), Picture(2)}), {1, 2}, ""},
      {"the picture under way is never published", Concat({Picture(1), Picture(2)}), {2}, ""},
      {"a single-packet picture is never published",
       Concat({{SyncDatagram(0), Camera::Datagram(single)}, Picture(2)}),
       {2},
       ""},
      {"lost fragments drop the picture",
       Concat({{SyncDatagram(0)}, lost, Picture(2)}),
       {2},
       "ReadNextVideoFrame: Lost packets: 2"},
      {"other flags are ignored, leaving a gap",
       Concat({{SyncDatagram(0)}, flagged, Picture(2)}),
       {2},
       "ReadNextVideoFrame: Lost packets: 1"},
      {"a growing update counter drops",
       Concat({{SyncDatagram(0)}, updated, Picture(2)}),
       {2},
       "ReadNextVideoFrame: Ignoring update increment"},
      {"a first packet missing drops silently", Concat({{SyncDatagram(0)}, headless, Picture(2)}), {2}, ""},
      {"an equal frame id drops",
       Concat({{SyncDatagram(5)}, Picture(5), Picture(6)}),
       {6},
       "ReadNextVideoFrame: frameId is not last frameId +1"},
      {"a smaller frame id drops",
       Concat({{SyncDatagram(5)}, Picture(3), Picture(6)}),
       {6},
       "ReadNextVideoFrame: frameId is not last frameId +1"},
      {"frame ids may jump", Concat({{SyncDatagram(1)}, Picture(9)}), {9}, ""},
      {"frame ids may wrap", Concat({{SyncDatagram(0xFFFFFFFF)}, Picture(0)}), {0}, ""},
  };
  for (const Case& c : cases) {
    ZqLogCapture log;
    Reader reader;
    const auto outcome = ReadAll(reader, c.datagrams);
    EXPECT_EQ(outcome.FrameIds(), c.published) << c.name;
    EXPECT_TRUE(outcome.failures.empty()) << c.name;
    if (*c.logged != '\0') {
      EXPECT_EQ(log.Count(c.logged), 1u) << c.name;
    }
    for (const auto& picture : outcome.pictures) EXPECT_EQ(BytesOf(*picture.frame), Expected(3000)) << c.name;
  }
}

TEST(ZqNetInternalVideoFrameReaderTest, CompletesPicturesByTheirTrailer) {
  struct Case {
    const char* name;
    std::size_t scanLength;
    uint8_t statusByte;
    int64_t validAdjust;  // added to validBytes
    std::size_t extraFiller;
    uint16_t packetVersion;
    const char* failure;  // empty: published
    int scale;            // of the header in front
    std::vector<const char*> logged;
    std::vector<const char*> notLogged;
  };
  const char* kSize = "unexpected size";
  const char* kModulo = "frameSizeIncludingSpoof modulo 1600 is not valid";
  const Case cases[] = {
      {"index 0", 150000, 0x00, 0, 0, 1, "", 6, {}, {kSize, kModulo}},
      {"index 1, other bits not read", 150000, 0x41, 0, 0, 1, "", 9, {}, {kSize}},
      {"index 2", 150000, 0xB0, 0, 0, 1, "", 12, {}, {}},
      {"index 3", 150000, 0xC0, 0, 0, 1, "Invalid quantization table index", 0, {}, {}},
      {"error code",
       150000,
       0x02,
       0,
       0,
       1,
       "ReadNextVideoFrame: Read invalid frame, with error code: 2",
       0,
       {"Error in statusbyte code 2, frame 1 validBytes = 150000"},
       {}},
      {"100000 bytes", 100000, 0x40, 0, 0, 1, "", 9, {"Got camera frame with unexpected size: 100 kB"}, {}},
      {"100001 bytes", 100001, 0x40, 0, 0, 1, "", 9, {}, {kSize}},
      {"599999 bytes", 599999, 0x40, 0, 0, 1, "", 9, {}, {kSize}},
      {"600000 bytes", 600000, 0x40, 0, 0, 1, "", 9, {"Got camera frame with unexpected size: 600 kB"}, {}},
      {"163 units", 163 * 1600 - 4, 0x40, 0, 0, 1, "", 9, {}, {kModulo}},
      {"163 units and 4 bytes", 163 * 1600 - 4, 0x40, 0, 4, 1, "", 9, {kModulo}, {}},
      {"scan reaching the trailer",
       1600 - 4,
       0x40,
       1,
       0,
       1,
       "ReadNextVideoFrame something wrong with the frame size",
       0,
       {},
       {}},
      {"scan beyond the buffer",
       3000,
       0x40,
       0xFFFFFF - 3000,
       0,
       1,
       "ReadNextVideoFrame something wrong with the frame size",
       0,
       {},
       {}},
      {"version 3", 3000, 0x40, 0, 0, 3, "Invalid packet version", 0, {}, {}},
  };
  for (const Case& c : cases) {
    ZqLogCapture log;
    Reader reader;
    const Bytes scan = Scan(c.scanLength);
    const std::size_t validBytes = static_cast<std::size_t>(static_cast<int64_t>(c.scanLength) + c.validAdjust);
    const Bytes payload = Camera::FramePayload(scan, c.statusByte, validBytes, 1600, c.extraFiller);
    const auto outcome =
        ReadAll(reader, Concat({{SyncDatagram(0)}, Camera::Fragments(payload, 1, TimestampOf(1), c.packetVersion)}));
    if (*c.failure == '\0') {
      ASSERT_EQ(outcome.pictures.size(), 1u) << c.name;
      EXPECT_EQ(BytesOf(*outcome.pictures[0].frame), Expected(c.scanLength, c.scale)) << c.name;
      EXPECT_TRUE(outcome.failures.empty()) << c.name;
    } else {
      EXPECT_TRUE(outcome.pictures.empty()) << c.name;
      EXPECT_EQ(outcome.failures, std::vector<std::string>{c.failure}) << c.name;
    }
    for (const char* line : c.logged) EXPECT_EQ(log.Count(line), 1u) << c.name << ": " << line;
    for (const char* line : c.notLogged) EXPECT_EQ(log.Count(line), 0u) << c.name << ": " << line;
  }
}

TEST(ZqNetInternalVideoFrameReaderTest, RefusesAScanThatClaimsStaleBytesOfAnEarlierPicture) {
  Reader reader;
  // A large picture leaves its bytes in the buffer; a small one then claims more scan bytes than
  // it carries.
  const Bytes small = Camera::FramePayload(Scan(1000), 0x40, 50000);
  const auto outcome =
      ReadAll(reader, Concat({{SyncDatagram(0)}, Picture(1, 60000), Camera::Fragments(small, 2, TimestampOf(2))}));
  EXPECT_EQ(outcome.FrameIds(), std::vector<uint32_t>{1});
  EXPECT_EQ(outcome.failures, std::vector<std::string>{"ReadNextVideoFrame something wrong with the frame size"});
}

TEST(ZqNetInternalVideoFrameReaderTest, PublishesTheWholeFramePayloadOfVersion2) {
  ZqLogCapture log;
  Reader reader;
  const Bytes payload = Camera::FramePayload(Scan(2500), 0xC2, 2500);  // trailer not read
  const auto outcome = ReadAll(reader, Concat({{SyncDatagram(0)}, Camera::Fragments(payload, 1, TimestampOf(1), 2)}));
  ASSERT_EQ(outcome.pictures.size(), 1u);
  EXPECT_EQ(BytesOf(*outcome.pictures[0].frame), payload);
  EXPECT_EQ(log.Count("ReadNextVideoFrame: Expected packet version=1, but got 2"), 1u);
}

TEST(ZqNetInternalVideoFrameReaderTest, KeepsThePictureIntactAroundIgnoredAndRefusedDatagrams) {
  Reader reader;
  std::vector<Bytes> picture = Picture(1, 8000);
  Bytes tooLarge = picture[4];
  tooLarge[22] = 0x01;  // payloadLength 1025
  tooLarge[23] = 0x04;
  picture.insert(picture.begin() + 4, {WithFlags(picture[4], 0x01), tooLarge});
  const auto outcome = ReadAll(reader, Concat({{SyncDatagram(0)}, picture}));
  EXPECT_EQ(outcome.failures, std::vector<std::string>{"ReadNextVideoFrame too large network packet"});
  ASSERT_EQ(outcome.pictures.size(), 1u);
  EXPECT_EQ(BytesOf(*outcome.pictures[0].frame), Expected(8000));
}

TEST(ZqNetInternalVideoFrameReaderTest, TreatsAWrongLengthAsAReceiveFailure) {
  ZqLogCapture log;
  Reader reader;
  std::vector<Bytes> picture = Picture(1);
  picture[2].pop_back();
  Feed feed(Concat({{SyncDatagram(0)}, picture}));
  EXPECT_FALSE(reader.ReadPicture(std::ref(feed), [] { return true; }));
  EXPECT_EQ(log.Count("ReadNextVideoFrame Got error: Network packet was not the expected length"), 1u);
  EXPECT_FALSE(reader.InSync());
  EXPECT_EQ(reader.Fill(), 0u);
  // Not logged when the stream is no longer running.
  Feed short_(std::vector<Bytes>{Bytes(10)});
  EXPECT_FALSE(reader.ReadPicture(std::ref(short_), [] { return false; }));
  EXPECT_EQ(log.Count("ReadNextVideoFrame Got error"), 1u);
}

TEST(ZqNetInternalVideoFrameReaderTest, DropsAPictureThatWouldOutgrowTheFrameBuffer) {
  ZqLogCapture log;
  Reader reader(8192);
  const auto outcome = ReadAll(reader, Concat({{SyncDatagram(0)}, Picture(1, 20000), Picture(2, 3000)}));
  EXPECT_EQ(outcome.FrameIds(), std::vector<uint32_t>{2});
  EXPECT_EQ(log.Count("ReadNextVideoFrame: picture larger than the frame buffer, dropped"), 1u);
  EXPECT_EQ(reader.FrameBufferBytes(), 8192u);
}

TEST(ZqNetInternalVideoFrameReaderTest, GrowsTheBufferBetweenReadsOnlyUpToItsLimit) {
  ZqLogCapture log;
  Reader reader(2048);
  // One datagram per read, so that every read starts with a picture under way.
  Feed feed(Concat({{SyncDatagram(0)}, Picture(1, 40 * 1024)}));
  while (!feed.Empty()) {
    EXPECT_FALSE(reader.ReadPicture(std::ref(feed), [] { return false; }));
    EXPECT_LE(reader.Fill(), reader.FrameBufferBytes());
  }
  EXPECT_EQ(reader.FrameBufferBytes(), 2048u * Reader::kMaximumGrowth);
  EXPECT_EQ(log.Count("ReadNextVideoFrame: picture larger than the frame buffer, dropped"), 1u);
}

}  // namespace

}  // namespace zq_net_internal_video_frame_reader_test

/*
 * Checks the H.264 decoder and encoder, with ffmpeg as the reference. ffmpeg encodes a test stream
 * once for each suite and decodes it again; the stream is cut into one block per picture, and
 * picture i and decoded frame i share an index and the timestamp At(i). Tests register blocks with
 * a decoder, then ask for a timestamp and compare the planes byte for byte with ffmpeg's frame. A
 * block has to be registered before it can be decoded, and decoding starts at an IDR picture, so
 * most cases vary which blocks are registered and in what order they are requested. The encoder
 * tests feed generated pictures through the encoder and check the result with our decoder and
 * ffmpeg.
 */
#include "codec/CodecTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTools.h"

#include <zqf/codec/H264Decoder.h>
#include <zqf/codec/H264Encoder.h>
#include <zqf/image/YUVImage.h>
#include <zqf/log/ZqLog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace h264_test {

using namespace codec_test;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
// 4:2:0 stores a full Y plane and quarter-size U and V planes: 6144 + 1536 + 1536 = 9216 bytes.
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

// Cuts an Annex B stream into one block per coded picture: a block ends before the first
// non-slice unit or the next slice that follows a slice.
std::vector<std::string> SplitPictures(const std::string& stream) {
  std::vector<size_t> starts;
  // Adding 3 to the index, instead of subtracting from the size, keeps the test correct for
  // streams shorter than three bytes.
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      // A four-byte start code 00 00 00 01 matches at its second zero. Stepping back gives the
      // leading zero to the new unit, not to the end of the previous one.
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      // Together with the loop's own increment this skips the three bytes just matched.
      i += 2;
    }
  }
  std::vector<std::string> pictures;
  std::string current;
  bool hasSlice = false;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t end = n + 1 < starts.size() ? starts[n + 1] : stream.size();
    const std::string unit = stream.substr(starts[n], end - starts[n]);
    // The unit starts with its start code, so the first 01 byte ends that code and the header byte
    // follows: in 00 00 00 01 65 the find gives 3 and the header is at 4. For a start code at the
    // very end, the index equals the length and a const string reads as zero there.
    const size_t header = unit.find('\x01') + 1;
    // The low five bits hold the unit type: 0x65 gives 5, an IDR slice, and 0x41 gives 1, a slice
    // of another picture.
    const int type = unit[header] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // Parameter sets, SEI and delimiters (types 6 to 9) that follow a slice belong to the next
    // picture. SPS, PPS, IDR, P, P thus becomes three blocks, the first holding both parameter
    // sets. Each slice counts as a picture, so the stream must have one slice per picture.
    if (hasSlice && (slice || type == 6 || type == 7 || type == 8 || type == 9)) {
      pictures.push_back(current);
      current.clear();
      hasSlice = false;
    }
    current += unit;
    hasSlice = hasSlice || slice;
  }
  // No later unit closes the last picture, so it is added here.
  if (!current.empty()) pictures.push_back(current);
  return pictures;
}

// Encodes `count` test pictures with libx264 (its group options given) and decodes them again
// with ffmpeg: the stream's pictures and ffmpeg's frames, both empty when either tool fails.
void MakeX264Stream(const ZqTestTempFolder& folder, const std::string& name, size_t count, const std::string& options,
                    std::vector<std::string>& pictures, std::string& frames) {
  const std::string stream = (folder / (name + ".h264")).string();
  const std::string decoded = (folder / (name + ".yuv")).string();
  // No B-frames (-bf 0) means decoding order equals display order, which is what lets block i be
  // compared with frame i. The size in the command must agree with kWidth and kHeight. The && runs
  // the decoding only after a successful encoding.
  const int made = RunTool("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=96x64:rate=25 -frames:v " +
                           std::to_string(count) + " -c:v libx264 -preset ultrafast -bf 0 " + options +
                           " -pix_fmt yuv420p -f h264 -y '" + stream + "' && ffmpeg -nostdin -v error -f h264 -i '" +
                           stream + "' -f rawvideo -pix_fmt yuv420p -y '" + decoded + "'");
  // The outputs are left untouched, and SetUp reports the empty picture list.
  if (made != 0) return;
  pictures = SplitPictures(ZqTestTempFolder::ReadFile(stream));
  frames = ZqTestTempFolder::ReadFile(decoded);
}

// Y, U and V one after the other is also how ffmpeg writes raw yuv420p, so the result compares
// directly with a frame of its output.
std::string Planes(const YUVImage& image) {
  return BytesOf(*image.GetY()) + BytesOf(*image.GetU()) + BytesOf(*image.GetV());
}

// Frames are 40 ms apart, which is 25 per second: At(3) is 120,000,000 ns.
ZqTimestamp At(size_t frame) { return ZqTimestamp(static_cast<long long>(frame) * 40000000LL); }

// A libx264 stream of 12 pictures with an IDR picture every 4, and ffmpeg's own decoding of it.
class H264DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static ZqTestTempFolder folder;
    // Equal minimum and maximum distances with scene cut detection off pin the IDR pictures to 0,
    // 4 and 8; the tests below rely on those indices.
    MakeX264Stream(folder, "x264", 12, "-x264-params keyint=4:min-keyint=4:scenecut=0", sPictures, sFrames);
  }

  void SetUp() override {
    // Comes before the checks on the stream, which could not hold without the tool.
    ZQ_REQUIRE_TOOL("ffmpeg");
    ASSERT_FALSE(sPictures.empty()) << "ffmpeg made no libx264 stream";
    // Twelve blocks for twelve frames shows that the splitting gave one block per picture, so an
    // index means the same in both lists.
    ASSERT_EQ(sPictures.size(), 12u);
    ASSERT_EQ(sFrames.size(), 12 * kFrameBytes);
  }

  static std::shared_ptr<const ZqDataBlock> Picture(size_t index) { return BlockOf(sPictures[index]); }
  // Frame 5, for example, is the 9216 bytes from offset 46080.
  static std::string Frame(size_t index) { return sFrames.substr(index * kFrameBytes, kFrameBytes); }

  // Passing false for `continuous` tells the decoder that this block does not follow on from the
  // one registered before it.
  static void Register(H264Decoder& decoder, size_t index, bool continuous = true) {
    decoder.RegisterBlock(At(index), Picture(index), continuous);
  }
  static std::shared_ptr<const YUVImage> Decode(H264Decoder& decoder, size_t index) {
    return decoder.DecodeToYUVImage(At(index), Picture(index));
  }

  // Static, so the ffmpeg runs are shared by the tests of the suite and not repeated for each.
  static std::vector<std::string> sPictures;
  static std::string sFrames;
};

std::vector<std::string> H264DecoderTest::sPictures;
std::string H264DecoderTest::sFrames;

TEST_F(H264DecoderTest, ClassifiesTheBlocksOfTheStream) {
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(H264Decoder::GetFrameType(Picture(i)), i % 4 == 0 ? H264Decoder::IdrPicture : H264Decoder::OtherPicture)
        << i;
  }
}

TEST_F(H264DecoderTest, DecodesEveryPictureAsFfmpegDoes) {
  H264Decoder decoder;
  for (size_t i = 0; i < 12; ++i) {
    Register(decoder, i);
    const auto image = Decode(decoder, i);
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(image->GetWidth(), size_t(kWidth));
    EXPECT_EQ(image->GetSubsampling(), YUVImage::YUV_420);
    EXPECT_EQ(Planes(*image), Frame(i)) << i;
  }
}

TEST_F(H264DecoderTest, WaitsForAnIdrPictureFirst) {
  H264Decoder decoder;
  // Pictures 1 to 3 build on picture 0, which this decoder never gets, so they yield no image.
  for (size_t i = 1; i < 4; ++i) {
    Register(decoder, i);
    EXPECT_FALSE(Decode(decoder, i)) << i;
  }
  Register(decoder, 4);
  Register(decoder, 5);
  // Picture 4 is registered but not requested; the decoder has to go through it to produce 5.
  const auto image = Decode(decoder, 5);
  ASSERT_TRUE(image);
  EXPECT_EQ(Planes(*image), Frame(5));
}

TEST_F(H264DecoderTest, CatchesUpThroughTheGroupAfterAJump) {
  H264Decoder decoder;
  for (size_t i : {3, 4, 5, 6}) Register(decoder, i);
  EXPECT_FALSE(Decode(decoder, 3));  // registered before the IDR picture: dropped
  const auto image = Decode(decoder, 6);
  ASSERT_TRUE(image);
  EXPECT_EQ(Planes(*image), Frame(6));
  EXPECT_FALSE(Decode(decoder, 5));  // decoded during the catch-up
  // The refused request for 5 must not disturb the decoder: 7 still follows on from 6.
  Register(decoder, 7);
  const auto next = Decode(decoder, 7);
  ASSERT_TRUE(next);
  EXPECT_EQ(Planes(*next), Frame(7));
}

TEST_F(H264DecoderTest, UnknownTimestampDecodesNothing) {
  H264Decoder decoder;
  Register(decoder, 4);
  Register(decoder, 5);
  // The bytes are those of a registered picture, but the timestamp is not known, so the lookup
  // goes by timestamp. The failed request must leave the buffer intact, as the decoding of 5
  // shows.
  EXPECT_FALSE(decoder.DecodeToYUVImage(At(100), Picture(5)));
  const auto image = Decode(decoder, 5);
  ASSERT_TRUE(image);
  EXPECT_EQ(Planes(*image), Frame(5));
}

TEST_F(H264DecoderTest, JumpDropsTheGroupUntilTheNextIdrPicture) {
  H264Decoder decoder;
  Register(decoder, 4);
  Register(decoder, 5);
  // The break discards pictures 4 and 5, although both were complete. Picture 7 is then registered
  // as continuous and still refused, because it follows 6 and has no IDR picture to start from.
  Register(decoder, 6, false);
  EXPECT_FALSE(Decode(decoder, 5));
  EXPECT_FALSE(Decode(decoder, 6));
  Register(decoder, 7);
  EXPECT_FALSE(Decode(decoder, 7));
  // An IDR picture needs nothing before it, so here the break does no harm.
  Register(decoder, 8, false);
  const auto image = Decode(decoder, 8);
  ASSERT_TRUE(image);
  EXPECT_EQ(Planes(*image), Frame(8));
}

TEST_F(H264DecoderTest, LostPictureStopsDecodingUntilTheNextIdrPicture) {
  std::vector<std::string> lines;
  SetCustomLogger([&](ZqPrintLevel, const std::string& line) { lines.push_back(line); });
  H264Decoder decoder;
  Register(decoder, 4);
  Register(decoder, 5);
  ASSERT_TRUE(Decode(decoder, 4));
  ASSERT_TRUE(Decode(decoder, 5));
  // Registered as continuous, so the decoder is not told of the gap and has to find it while
  // decoding.
  Register(decoder, 7);  // picture 6 never arrives
  EXPECT_FALSE(Decode(decoder, 7));
  SetCustomLogger({});
  ASSERT_EQ(lines.size(), 1u);
  // The log line contains the decoder method's full signature, so changing its parameter types
  // changes this expected text too.
  EXPECT_NE(lines[0].find("std::shared_ptr<const YUVImage> H264Decoder::DecodeToYUVImage(const ZqTimestamp &, "
                          "std::shared_ptr<const ZqDataBlock>) 1970"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("Decode failed due to lost frame, need to wait for new IDR. Flags:dsRefLost,"),
            std::string::npos)
      << lines[0];
  for (size_t i : {8, 9}) {
    Register(decoder, i);
    const auto image = Decode(decoder, i);
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(Planes(*image), Frame(i)) << i;
  }
}

TEST_F(H264DecoderTest, KeepsAtMostTheBlockLimit) {
  // The IDR picture 4 and picture 5, then copies of picture 6 later on, none decoded yet.
  const auto fill = [](H264Decoder& decoder, size_t blocks) {
    Register(decoder, 4);
    Register(decoder, 5);
    // Two blocks are already in, so counting from 2 brings the total to `blocks`. The times from
    // At(102) on are distinct and lie after both real pictures.
    for (size_t i = 2; i < blocks; ++i) decoder.RegisterBlock(At(100 + i), Picture(6), true);
  };
  {
    H264Decoder decoder;
    // Exactly the limit still fits; one block more, in the second half of the test, loses the
    // whole group, picture 5 included.
    fill(decoder, H264Decoder::kMaxBufferedBlocks);
    const auto image = Decode(decoder, 5);
    ASSERT_TRUE(image);
    EXPECT_EQ(Planes(*image), Frame(5));
  }
  std::vector<std::string> lines;
  SetCustomLogger([&](ZqPrintLevel, const std::string& line) { lines.push_back(line); });
  H264Decoder decoder;
  fill(decoder, H264Decoder::kMaxBufferedBlocks + 1);
  // The logger writes to the local `lines` by reference, so it is removed once the logged part is
  // over.
  SetCustomLogger({});
  EXPECT_FALSE(Decode(decoder, 5));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Too many blocks buffered (1025 blocks, "), std::string::npos) << lines[0];
  // Blocks after the drop wait for the next IDR picture, which decodes again.
  Register(decoder, 7);
  EXPECT_FALSE(Decode(decoder, 7));
  Register(decoder, 8);
  Register(decoder, 9);
  const auto image = Decode(decoder, 9);
  ASSERT_TRUE(image);
  EXPECT_EQ(Planes(*image), Frame(9));
}

TEST_F(H264DecoderTest, ByteOrBlockLimitDropsTheGroup) {
  // With picture 6 added, this is exactly what the three registered blocks occupy, so the cases
  // can sit on the limit and one byte below it.
  const uint64_t firstTwo = sPictures[4].size() + sPictures[5].size();
  struct Case {
    size_t maxBlocks;
    uint64_t maxBytes;
    bool decodes;  // picture 6 after registering 4, 5 and 6
  };
  // Both limits are inclusive: three blocks of exactly the summed size decode. One block or one
  // byte less makes the last registration drop the group, so picture 6 has nothing to start from.
  const Case cases[] = {
      {3, firstTwo + sPictures[6].size(), true},
      {2, firstTwo + sPictures[6].size(), false},
      {3, firstTwo + sPictures[6].size() - 1, false},
      {1, sPictures[4].size() - 1, false},  // not even the IDR picture fits
  };
  // Dropping a group may log, and this test is not about the text.
  SetCustomLogger([](ZqPrintLevel, const std::string&) {});
  for (const Case& c : cases) {
    H264Decoder decoder(c.maxBlocks, c.maxBytes);
    for (size_t i : {4, 5, 6}) Register(decoder, i);
    const auto image = Decode(decoder, 6);
    EXPECT_EQ(image != nullptr, c.decodes) << c.maxBlocks << " blocks, " << c.maxBytes << " bytes";
    if (image) {
      EXPECT_EQ(Planes(*image), Frame(6));
    }
  }
  SetCustomLogger({});
  // Decoded blocks leave the buffer: a decoder that keeps up never reaches a limit of one.
  size_t largest = 0;
  // The byte limit has to admit the largest block of the group, or that block would not fit even
  // in an empty buffer.
  for (size_t i = 4; i < 8; ++i) largest = std::max(largest, sPictures[i].size());
  H264Decoder decoder(1, largest);
  for (size_t i = 4; i < 8; ++i) {
    Register(decoder, i);
    const auto image = Decode(decoder, i);
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(Planes(*image), Frame(i)) << i;
  }
}

// Three seconds of a 25 frames per second libx264 stream with an IDR picture every second, as
// a recording stores it, and ffmpeg's own decoding of it.
class H264DecoderAcrossIdrTest : public ::testing::Test {
 protected:
  // Three groups of 25, with IDR pictures at 0, 25 and 50.
  static constexpr size_t kFrames = 75;
  static constexpr size_t kGroup = 25;

  static void SetUpTestSuite() {
    static ZqTestTempFolder folder;
    // -g 25 sets the group length, and turning scene cut detection off keeps extra IDR pictures
    // out.
    MakeX264Stream(folder, "idr-every-second", kFrames, "-g 25 -x264-params scenecut=0", sPictures, sFrames);
  }

  void SetUp() override {
    ZQ_REQUIRE_TOOL("ffmpeg");
    ASSERT_FALSE(sPictures.empty()) << "ffmpeg made no libx264 stream";
    ASSERT_EQ(sPictures.size(), kFrames);
    ASSERT_EQ(sFrames.size(), kFrames * kFrameBytes);
    // The tests below compute their expectations from kGroup, so the IDR positions are checked
    // first.
    for (size_t i = 0; i < kFrames; ++i) {
      ASSERT_EQ(H264Decoder::GetFrameType(Picture(i)),
                i % kGroup == 0 ? H264Decoder::IdrPicture : H264Decoder::OtherPicture)
          << i;
    }
  }

  static std::shared_ptr<const ZqDataBlock> Picture(size_t index) { return BlockOf(sPictures[index]); }
  static std::string Frame(size_t index) { return sFrames.substr(index * kFrameBytes, kFrameBytes); }
  static void Register(H264Decoder& decoder, size_t index) { decoder.RegisterBlock(At(index), Picture(index), true); }
  static std::shared_ptr<const YUVImage> Decode(H264Decoder& decoder, size_t index) {
    return decoder.DecodeToYUVImage(At(index), Picture(index));
  }
  // The frame an image shows, or -1 when it is none of the stream's.
  static int FrameShown(const YUVImage& image) {
    // Searching the whole stream names the frame that was shown, so a failure tells by how much
    // the decoder was off. The first match wins, which needs frames that differ from each other.
    const std::string planes = Planes(image);
    for (size_t i = 0; i < kFrames; ++i) {
      if (planes == Frame(i)) return static_cast<int>(i);
    }
    return -1;
  }

  static std::vector<std::string> sPictures;
  static std::string sFrames;
};

std::vector<std::string> H264DecoderAcrossIdrTest::sPictures;
std::string H264DecoderAcrossIdrTest::sFrames;

TEST_F(H264DecoderAcrossIdrTest, DeliversEveryFrameRegisteredAheadAtItsTimestamp) {
  // Frames registered this many frames ahead of their decoding, as a reader that reads ahead
  // (playback, a timeline tile) registers them.
  for (const size_t ahead : {size_t{0}, size_t{1}, kGroup - 1, kGroup, kGroup + 5, 2 * kGroup + 3, kFrames - 1}) {
    // The distances cover the edges of a group: 0 registers just the current frame, 24 reaches the
    // end of the first group, 25 the next IDR picture, 53 passes two of them, and 74 registers the
    // whole stream at once.
    H264Decoder decoder;
    size_t registered = 0;
    for (size_t i = 0; i < kFrames; ++i) {
      // `registered` carries over from frame to frame, so each block is registered once. With 24
      // ahead, frame 0 registers 0 to 24 and frame 1 adds 25, an IDR picture that must not
      // displace the 23 frames still waiting before it.
      for (; registered < kFrames && registered <= i + ahead; ++registered) Register(decoder, registered);
      const auto image = Decode(decoder, i);
      ASSERT_TRUE(image) << "frame " << i << ", registered " << ahead << " ahead";
      EXPECT_EQ(FrameShown(*image), static_cast<int>(i)) << "registered " << ahead << " ahead";
    }
  }
}

TEST_F(H264DecoderAcrossIdrTest, AJumpAheadDecodesFromTheLastIdrPictureBeforeIt) {
  H264Decoder decoder;
  for (size_t i = 0; i < kFrames; ++i) Register(decoder, i);
  struct Step {
    size_t frame;
    bool decodes;
  };
  // After 3, frame 32 is reached from the IDR picture at 25, so the rest of the first group is
  // skipped. Frame 27 then lies behind the decoder and is refused, while 33 still follows on from
  // 32. Frames 50 and 74 are in the last group, which leaves 34 behind as well.
  const Step steps[] = {{3, true},          {kGroup + 7, true},      {kGroup + 2, false}, {kGroup + 8, true},
                        {2 * kGroup, true}, {2 * kGroup + 24, true}, {kGroup + 9, false}};
  for (const Step& step : steps) {
    const auto image = Decode(decoder, step.frame);
    ASSERT_EQ(image != nullptr, step.decodes) << step.frame;
    if (image) {
      EXPECT_EQ(FrameShown(*image), static_cast<int>(step.frame));
    }
  }
}

TEST_F(H264DecoderAcrossIdrTest, AFullBufferPushesOutItsOldestGroupsFirst) {
  std::vector<std::string> lines;
  SetCustomLogger([&](ZqPrintLevel, const std::string& line) { lines.push_back(line); });
  // Room for one group and a half: the stream's 75 frames registered undecoded keep only the
  // last group, and the second one from the frame that passes the limit on.
  H264Decoder decoder(kGroup + kGroup / 2);
  for (size_t i = 0; i < kFrames; ++i) Register(decoder, i);
  SetCustomLogger({});
  // Pushing out old groups is silent, unlike losing the only group in KeepsAtMostTheBlockLimit.
  // The message calls front() on the list only if the check fails, when there is a line to show.
  EXPECT_TRUE(lines.empty()) << lines.front();
  // The limit is 25 + 12 = 37 blocks. Frame 37 belongs to the second group, which has been pushed
  // out, while the 25 blocks from 50 to 74 fit.
  EXPECT_FALSE(Decode(decoder, kGroup + 12));
  for (size_t i = 2 * kGroup; i < kFrames; ++i) {
    const auto image = Decode(decoder, i);
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(FrameShown(*image), static_cast<int>(i));
  }
}

TEST_F(H264DecoderAcrossIdrTest, ALostFrameResumesAtTheNextBufferedIdrPicture) {
  std::vector<std::string> lines;
  SetCustomLogger([&](ZqPrintLevel, const std::string& line) { lines.push_back(line); });
  H264Decoder decoder;
  for (size_t i = 0; i < kFrames; ++i) {
    if (i != 10 && i != kGroup + 5) Register(decoder, i);  // these two never arrive
  }
  std::vector<int> shown;
  for (size_t i = 0; i < kFrames; ++i) {
    const auto image = Decode(decoder, i);
    // -1 stands both for no image and for an image matching no frame. Where a frame is expected,
    // either one fails the comparison below.
    shown.push_back(image ? FrameShown(*image) : -1);
  }
  SetCustomLogger({});
  for (size_t i = 0; i < kFrames; ++i) {
    // A missing frame spoils the rest of its group: 10 to 24 after the first loss and 30 to 49
    // after the second. The IDR pictures at 25 and 50 are already buffered and decode again.
    const bool lost = (i >= 10 && i < kGroup) || (i >= kGroup + 5 && i < 2 * kGroup);
    EXPECT_EQ(shown[i], lost ? -1 : static_cast<int>(i)) << i;
  }
  // One line for each frame that failed, the first after each loss.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Decode failed due to lost frame"), std::string::npos) << lines[0];
}

TEST(H264FrameTypeTest, ClassifiesByTheUnitsItFinds) {
  struct Case {
    std::string bytes;
    H264Decoder::FrameType type;
  };
  // The lengths are given because the bytes begin with zeros; without them the string would end at
  // the first zero and be empty. Of the header bytes, 0x67 is type 7 (SPS), 0x68 type 8 (PPS),
  // 0x65 type 5 (IDR slice), 0x41 type 1 (other slice) and 0x06 type 6 (SEI).
  const std::string sps4("\0\0\0\x01\x67\x42", 6), pps4("\0\0\0\x01\x68\xCE", 6), idr4("\0\0\0\x01\x65\x88", 6);
  const std::string sps3("\0\0\x01\x67\x42", 5), pps3("\0\0\x01\x68\xCE", 5), idr3("\0\0\x01\x65\x88", 5);
  const std::string p4("\0\0\0\x01\x41\x9A", 6), p3("\0\0\x01\x41\x9A", 5), sei3("\0\0\x01\x06\x05", 5);
  const Case cases[] = {{sps4 + pps4 + idr4, H264Decoder::IdrPicture},
                        {sps3 + pps3 + idr3, H264Decoder::IdrPicture},
                        {sps4 + pps4 + idr4 + p4, H264Decoder::IdrPicture},  // stops after the slice
                        {p4, H264Decoder::OtherPicture},
                        {p3, H264Decoder::OtherPicture},
                        {idr3 + p3, H264Decoder::OtherPicture},  // a later slice overrides
                        {sei3 + sps3, H264Decoder::NoSlice},
                        {"no start code at all", H264Decoder::NoSlice},
                        {std::string("\0\0\x01", 3), H264Decoder::NoSlice}};
  for (const auto& c : cases) {
    EXPECT_EQ(H264Decoder::GetFrameType(BlockOf(c.bytes)), c.type);
  }
}

TEST(H264DecoderPlainTest, NothingDecodesBeforeAnIdrBlock) {
  H264Decoder decoder;
  // The timestamp is known to the decoder here, so the empty result comes from the block's
  // content.
  decoder.RegisterBlock(At(0), BlockOf("no start code at all"), true);
  EXPECT_FALSE(decoder.DecodeToYUVImage(At(0), BlockOf("no start code at all")));
}

// Frames of a moving picture, as 4:2:0 images.
std::shared_ptr<YUVImage> MovingPicture(int width, int height, int frame) {
  // The shift moves the red gradient: at width 96, the leftmost red value is 0 in frame 0 and 3 *
  // 255 / 99 = 7 in frame 1. Successive pictures therefore differ, but only a little.
  return YUVImage::CreateFromRgb(codec_test::Picture(width, height, 3, frame * 3), YUVImage::YUV_420);
}

H264Encoder::Options EncoderOptions(int width, int height, int packetization = 0) {
  return H264Encoder::Options{ZqSize2<int>(width, height), 25.0f, 1, 400000, packetization};
}

TEST(H264EncoderTest, RefusesBadOptionsAndPictures) {
  // Methods 0 and 1 are used by the tests below; 2 is refused by the constructor, before any
  // picture is encoded.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { H264Encoder encoder(EncoderOptions(kWidth, kHeight, 2)); }),
            "Unknown H.264 encoder packetization method");
  H264Encoder encoder(EncoderOptions(kWidth, kHeight));
  const auto rgb = codec_test::Picture(kWidth, kHeight);
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { encoder.Encode(*YUVImage::CreateFromRgb(rgb, YUVImage::YUV_422), At(0)); }),
      "H.264 encoder input image must be using YUV420 subsampling");
  // A smaller picture than configured is refused instead of being read past its end.
  for (const auto& [width, height] : {std::pair{kWidth - 16, kHeight}, {kWidth, kHeight - 2}, {kWidth + 16, kHeight}}) {
    // The init-captures `width = width` copy the values, because C++17 lambdas cannot capture
    // structured bindings directly. The third size is larger than configured and is refused as
    // well: the size has to match exactly.
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&, width = width, height = height] {
                encoder.EncodeToNals(*MovingPicture(width, height, 0), At(0));
              }),
              "H.264 encoder input image must have the configured size 96x64, got " + std::to_string(width) + "x" +
                  std::to_string(height));
  }
}

TEST(H264EncoderTest, EncodeJoinsTheUnitsOfEncodeToNals) {
  for (int packetization : {0, 1}) {
    // Encoding depends on the pictures before, so one encoder cannot be asked twice for the same
    // picture. Two with equal options get the same pictures and times and must produce the same
    // bytes.
    H264Encoder joined(EncoderOptions(kWidth, kHeight, packetization));
    H264Encoder separate(EncoderOptions(kWidth, kHeight, packetization));
    for (int frame = 0; frame < 3; ++frame) {
      const auto picture = MovingPicture(kWidth, kHeight, frame);
      const auto block = joined.Encode(*picture, At(frame));
      std::string units;
      for (const auto& nal : separate.EncodeToNals(*picture, At(frame))) {
        const std::string unit = BytesOf(*nal);
        // rfind with position 0 looks only at the start of the unit, so this is a prefix test for
        // either length of start code.
        EXPECT_TRUE(unit.rfind(std::string("\0\0\0\x01", 4), 0) == 0 || unit.rfind(std::string("\0\0\x01", 3), 0) == 0);
        units += unit;
      }
      EXPECT_EQ(BytesOf(*block), units) << packetization << " " << frame;
    }
  }
}

TEST(H264EncoderTest, OurDecoderAndFfmpegDecodeWhatWeEncode) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  const int width = 160, height = 96, frames = 10;
  H264Encoder encoder(EncoderOptions(width, height, 1));
  H264Decoder decoder;
  std::string stream;
  for (int frame = 0; frame < frames; ++frame) {
    // Has to come before Encode to affect this picture; the type check below expects an IDR
    // picture at 6.
    if (frame == 6) encoder.ForceIdrFrame();
    // The new bitrate must not restart the stream: picture 3 is still expected to be no IDR
    // picture.
    if (frame == 3) encoder.SetBitrateTarget(800000);
    const auto picture = MovingPicture(width, height, frame);
    std::shared_ptr<const ZqDataBlock> block = encoder.Encode(*picture, At(frame));
    EXPECT_EQ(H264Decoder::GetFrameType(block),
              frame == 0 || frame == 6 ? H264Decoder::IdrPicture : H264Decoder::OtherPicture)
        << frame;
    stream += BytesOf(*block);
    decoder.RegisterBlock(At(frame), block, true);
    const auto decoded = decoder.DecodeToYUVImage(At(frame), block);
    ASSERT_TRUE(decoded) << frame;
    const auto* ours = static_cast<const uint8_t*>(decoded->GetY()->Data());
    const auto* source = static_cast<const uint8_t*>(picture->GetY()->Data());
    double squared = 0;
    // Encoding is lossy, so the planes are compared by mean squared error; 25 corresponds to a
    // typical error of 5 levels out of 255. Both values are promoted to int, so the difference may
    // be negative. Using one running index takes both Y planes to be without padding between rows.
    for (int i = 0; i < width * height; ++i) squared += (ours[i] - source[i]) * (ours[i] - source[i]);
    EXPECT_LT(squared / (width * height), 25.0) << frame;
  }
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "ours.h264", stream);
  std::string output;
  ASSERT_EQ(RunTool("ffmpeg -nostdin -v error -f h264 -i '" + (folder / "ours.h264").string() +
                        "' -f rawvideo -pix_fmt gray -",
                    &output),
            0);
  // Gray output has one byte per pixel, so ten frames give 10 * 160 * 96 = 153600 bytes, and a
  // dropped frame would show as a shorter output.
  EXPECT_EQ(output.size(), size_t(frames * width * height));
  std::string errors;
  // Second run with standard error captured: ffmpeg can conceal damage and still exit with 0, but
  // it would print a message, and none is allowed.
  EXPECT_EQ(
      RunTool("ffmpeg -nostdin -v error -f h264 -i '" + (folder / "ours.h264").string() + "' -f null -", &errors, true),
      0);
  EXPECT_EQ(errors, "");
}

}  // namespace

}  // namespace h264_test

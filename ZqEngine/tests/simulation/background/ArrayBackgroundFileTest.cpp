/*
 * Plays clips out of recordings and checks which block comes back at which offset, through
 * looping, seeking, skipping and leaving the entry. Most tests use a fake reader whose blocks
 * carry their own number; at ten blocks a second that number is the recording time in tenths, so
 * 20 means 2.0 s. An ArrayBackgroundFile keeps its position between calls, so the order of reads,
 * skips and seeks decides the result. The last test replaces the fake with a recording file and
 * compares real samples.
 */
#include <core/simulation/background/ArrayBackgroundFile.h>

#include <core/array/ArrayConfiguration.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "recording/format/FakeRecordingReader.h"
#include "simulation/background/Int16TestRecording.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

ZqTimeInterval Seconds(double seconds) { return ZqTimeInterval::Seconds(seconds); }

// The demo array's stream-group attributes at a sample rate its firmware serves.
ZqKeyValueList ArrayGroupAttributes(double rateHz) {
  // The rate decides the firmware version, because not every version serves each rate: 44100 goes
  // with 1.2.0, anything else with 1.0.3. A test that needs a third rate has to make sure that
  // 1.0.3 serves it.
  return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                        {"ArrayType", ZqValue("VRC-Spiral64")},
                        {"ArraySerial", ZqValue("VRC-Spiral64-0042")},
                        {"ArrayFirmwareVersion", ZqValue(rateHz == 44100.0 ? "1.2.0" : "1.0.3")},
                        {"ArraySampleRate", ZqValue(rateHz)}};
}

const ZqKeyValueList kArrayAudio{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}};
const ZqKeyValueList kJpegVideo{{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("MotionJpeg")}};
const ZqKeyValueList kOmniAudio{{"Type", ZqValue("Audio")}};

// A recording of blocks every 0.1 s, 60 s long unless told, starting at 1000 s since 1970.
std::shared_ptr<FakeRecordingReader> Recording(std::vector<FakeRecordingReader::Group> groups, double seconds = 60.0) {
  // The last argument is the number of blocks. Adding 0.5 before the cast rounds to the nearest
  // whole number, so a product just below it does not lose a block: 60 s gives 600 blocks, 2 s
  // gives blocks 0 to 19.
  return std::make_shared<FakeRecordingReader>(std::move(groups), ZqTimestamp(1000.0), Seconds(0.1),
                                               int64_t(seconds * 10.0 + 0.5));
}

std::shared_ptr<FakeRecordingReader> ArrayRecording(double rateHz = 44100.0) {
  return Recording({{ArrayGroupAttributes(rateHz), {kArrayAudio}}});
}

// The recording time of a block, in tenths of a second.
int64_t Tenths(const std::shared_ptr<const ZqDataBlock>& block) { return FakeRecordingReader::NumberOf(block); }

// The demo array's description folder.
class ArrayBackgroundFileTest : public ::testing::Test {
 protected:
  // The constructor of ArrayBackgroundFile makes an array configuration from the group attributes,
  // so the description has to be in place before a test creates its first file.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  }

  // Reads a block at offsets 0, 0.1, ... (count of them) and answers the recording tenths.
  static std::vector<int64_t> Play(ArrayBackgroundFile& file, int count, double fromSeconds = 0.0) {
    std::vector<int64_t> played;
    for (int i = 0; i < count; ++i) {
      // The offset is computed afresh from i, so rounding errors do not add up over many reads. It
      // tells the file whether the entry is active; from one read to the next the recording moves
      // on by itself.
      played.push_back(Tenths(file.ReadAudioBlock(Seconds(fromSeconds + 0.1 * i))));
    }
    return played;
  }

  // Both ends are included: Range(20, 49) holds 30 values.
  static std::vector<int64_t> Range(int64_t first, int64_t last) {
    std::vector<int64_t> range;
    for (int64_t t = first; t <= last; ++t) range.push_back(t);
    return range;
  }

  ZqScopedXdgFolders mFolders;
};

TEST_F(ArrayBackgroundFileTest, PlaysItsClipWhileActive) {
  // clipStart 2, clipEnd 5 on a 60 s recording, start 0 and no end: active for 3 s.
  ArrayBackgroundFile file(ArrayRecording(), Seconds(0), std::nullopt, false, 0.5, Seconds(2), Seconds(5));
  // Without an end of its own the entry lasts for one pass of the clip: 0 + (5 - 2) = 3 s.
  EXPECT_EQ(file.GetEnd(), Seconds(3));
  EXPECT_EQ(file.GetGain(), 0.5);
  struct Case {
    double offset;
    bool active;
  };
  // The start belongs to the entry and the end does not, so 3.0 s is already inactive and entries
  // placed end to end do not overlap.
  for (const Case& c : {Case{-0.1, false}, Case{0.0, true}, Case{2.9, true}, Case{3.0, false}}) {
    EXPECT_EQ(file.IsActive(Seconds(c.offset)), c.active) << c.offset;
  }
  EXPECT_EQ(Play(file, 30), Range(20, 49));
  EXPECT_EQ(file.ReadAudioBlock(Seconds(3.0)), nullptr);
}

TEST_F(ArrayBackgroundFileTest, LoopsTheClipUntilItsEnd) {
  // As above with the entry's end at 10 s: after the block that begins at 5 s the clip starts
  // again at 2 s.
  ArrayBackgroundFile file(ArrayRecording(), Seconds(0), Seconds(10), false, 1.0, Seconds(2), Seconds(5));
  // 31 blocks per round: 2.0 s to 5.0 s.
  const std::vector<int64_t> played = Play(file, 100);
  for (size_t i = 0; i < played.size(); ++i) {
    // The block that begins exactly at the clip's end is still played, which makes a round one
    // block longer than the 30 that fit into 3 s. Read 30 gives block 50, read 31 is back at 20,
    // and read 99 gives 20 + 99 % 31 = 26.
    EXPECT_EQ(played[i], int64_t(20 + i % 31)) << "read " << i;
  }
  EXPECT_EQ(file.ReadAudioBlock(Seconds(10.0)), nullptr);
}

TEST_F(ArrayBackgroundFileTest, ClipDefaultsToTheWholeRecording) {
  ArrayBackgroundFile file(Recording({{ArrayGroupAttributes(44100), {kArrayAudio}}}, 2.0), Seconds(1), std::nullopt,
                           false, 1.0, std::nullopt, std::nullopt);
  EXPECT_EQ(file.GetClipStart(), Seconds(0));
  EXPECT_EQ(file.GetClipEnd(), Seconds(2));
  // The entry's end is counted from its start, not from zero: 1 s plus the 2 s of the whole
  // recording.
  EXPECT_EQ(file.GetEnd(), Seconds(3));
  EXPECT_EQ(Play(file, 3, 1.0), Range(0, 2));
}

TEST_F(ArrayBackgroundFileTest, LoopsAClipThatEndsWithTheRecording) {
  // No block lies past the clip's end: the end of the recording starts the clip again.
  struct Case {
    std::optional<double> clipStart;
    int64_t firstTenth;
  };
  for (const Case& c : {Case{std::nullopt, 0}, Case{0.5, 5}}) {
    const std::shared_ptr<FakeRecordingReader> reader = Recording({{ArrayGroupAttributes(44100), {kArrayAudio}}}, 2.0);
    ArrayBackgroundFile file(reader, Seconds(0), Seconds(10), false, 1.0,
                             c.clipStart ? std::optional(Seconds(*c.clipStart)) : std::nullopt, std::nullopt);
    // Block 20 would begin at the clip's end but does not exist, so the extra block of the test
    // above drops out. A round has 20 blocks from the start of the recording, or 15 from 0.5 s.
    const int64_t round = 20 - c.firstTenth;
    const std::vector<int64_t> played = Play(file, 50);
    for (size_t i = 0; i < played.size(); ++i) {
      EXPECT_EQ(played[i], c.firstTenth + int64_t(i) % round) << "read " << i;
    }
    // A skipped block counts like a played one. After 50 reads it takes the place of read 50, so
    // the next read is number 51: 0 + 51 % 20 and 5 + 51 % 15 both give block 11.
    file.SkipBlock(Seconds(5.0));
    EXPECT_EQ(Tenths(file.ReadAudioBlock(Seconds(5.1))), c.firstTenth + 51 % round);
  }
}

TEST_F(ArrayBackgroundFileTest, RefusesClipsItCannotPlay) {
  struct Case {
    std::optional<double> clipStart;
    std::optional<double> clipEnd;
    const char* thrown;
  };
  // The clip's end may equal the length of the recording, as the last row shows, but not exceed
  // it. An empty clip is refused like a reversed one. A start of 61 s without an end fails against
  // the default end of 60 s.
  const Case cases[] = {
      {std::nullopt, 70.0,
       "invalid_argument: Selected clip is outside of the provided array background file (70.000000 vs 60.000000"},
      {2.0, 60.5,
       "invalid_argument: Selected clip is outside of the provided array background file (60.500000 vs 60.000000"},
      {5.0, 5.0,
       "invalid_argument: ArrayBackgroundFile: the clip must start at 0 s or later and end after its start (clip "
       "5.000000 s to 5.000000 s)"},
      {5.0, 2.0,
       "invalid_argument: ArrayBackgroundFile: the clip must start at 0 s or later and end after its start (clip "
       "5.000000 s to 2.000000 s)"},
      {-1.0, 5.0,
       "invalid_argument: ArrayBackgroundFile: the clip must start at 0 s or later and end after its start (clip "
       "-1.000000 s to 5.000000 s)"},
      {61.0, std::nullopt,
       "invalid_argument: ArrayBackgroundFile: the clip must start at 0 s or later and end after its start (clip "
       "61.000000 s to 60.000000 s)"},
      {0.0, 60.0, "(nothing thrown)"},
  };
  for (const Case& c : cases) {
    const auto clip = [](std::optional<double> s) { return s ? std::optional(Seconds(*s)) : std::nullopt; };
    EXPECT_EQ(ZqThrownText([&] {
                // Construction alone is under test; the unnamed object is destroyed at once.
                ArrayBackgroundFile(ArrayRecording(), Seconds(0), std::nullopt, false, 1.0, clip(c.clipStart),
                                    clip(c.clipEnd));
              }),
              c.thrown);
  }
}

TEST_F(ArrayBackgroundFileTest, FindsItsStreamsInTheFirstArrayGroupOnly) {
  const ZqKeyValueList camera{{"Type", ZqValue("Camera")}};
  struct Case {
    const char* what;
    std::vector<FakeRecordingReader::Group> groups;
    bool useVideo;
    const char* thrown;
    StreamIdentifier arrayStream;
  };
  // Identifiers count groups and streams from zero. In the last row the camera is group 0 and the
  // omni audio is stream 0 of the array group, so the first array audio is {1, 1}. A later array
  // group is not searched, even when it holds the stream that the first one lacks.
  const Case cases[] = {
      {"no array group",
       {{camera, {kJpegVideo}}},
       false,
       "invalid_argument: Given zql file needs to have at least one array stream group",
       {}},
      {"first array group without array audio",
       {{ArrayGroupAttributes(44100), {kOmniAudio}}, {ArrayGroupAttributes(44100), {kArrayAudio}}},
       false,
       "invalid_argument: Given zql file needs to have at least one stream of type 'ArrayAudio'",
       {}},
      {"video asked, none in the first array group",
       {{ArrayGroupAttributes(44100), {kArrayAudio}}, {ArrayGroupAttributes(44100), {kArrayAudio, kJpegVideo}}},
       true,
       "invalid_argument: Given zql file needs to have at least one stream of type 'VideoStream'",
       {}},
      {"array group after another group",
       {{camera, {kJpegVideo}}, {ArrayGroupAttributes(44100), {kOmniAudio, kArrayAudio, kArrayAudio}}},
       false,
       "(nothing thrown)",
       StreamIdentifier{1, 1}},
  };
  for (const Case& c : cases) {
    // Stays empty when the constructor throws. The identifier is copied out because the file
    // itself ends with the lambda.
    std::optional<StreamIdentifier> found;
    EXPECT_EQ(ZqThrownText([&] {
                ArrayBackgroundFile file(Recording(c.groups), Seconds(0), std::nullopt, c.useVideo, 1.0, std::nullopt,
                                         std::nullopt);
                found = file.GetArrayStream();
              }),
              c.thrown)
        << c.what;
    if (found) {
      EXPECT_EQ(*found, c.arrayStream) << c.what;
    }
  }
}

TEST_F(ArrayBackgroundFileTest, TakesConfigurationAndAttributesFromTheArrayGroup) {
  // The rate differs from the helper's default of 44100, so a configuration that ignored the
  // attributes would show up.
  ArrayBackgroundFile file(ArrayRecording(22050), Seconds(0), std::nullopt, false, 1.0, std::nullopt, std::nullopt);
  ASSERT_NE(file.GetArrayConfiguration(), nullptr);
  EXPECT_EQ(file.GetArrayConfiguration()->GetArraySampleRate(), 22050.0);
  EXPECT_EQ(file.GetArrayConfiguration()->GetMicrophoneElementCount(), 64);
  EXPECT_EQ(file.GetGroupAttributes(), ArrayGroupAttributes(22050));
}

TEST_F(ArrayBackgroundFileTest, MatchesOnlyTheSameRateAndGeometry) {
  ArrayBackgroundFile first(ArrayRecording(44100), Seconds(0), std::nullopt, false, 1.0, std::nullopt, std::nullopt);
  // Start, gain and clip differ from the first file on purpose: they have no influence on whether
  // two files match.
  ArrayBackgroundFile same(ArrayRecording(44100), Seconds(5), std::nullopt, false, 2.0, Seconds(1), std::nullopt);
  ArrayBackgroundFile slower(ArrayRecording(22050), Seconds(0), std::nullopt, false, 1.0, std::nullopt, std::nullopt);
  EXPECT_TRUE(first.IsCompatibleWith(first));
  EXPECT_TRUE(first.IsCompatibleWith(same));
  // Asked in both directions, because the answer must not depend on which of the two files is the
  // receiver.
  EXPECT_FALSE(first.IsCompatibleWith(slower));
  EXPECT_FALSE(slower.IsCompatibleWith(first));
}

TEST_F(ArrayBackgroundFileTest, FirstReadAfterASeekStartsAtTheClipStart) {
  ArrayBackgroundFile file(ArrayRecording(), Seconds(0), Seconds(10), false, 1.0, Seconds(2), Seconds(5));
  // Not yet positioned: the first read replaces the placement of the seek.
  file.PlaceForBlockPosition(Seconds(3));
  // The file starts out unpositioned, and its first active read always goes to the clip start.
  // Block 20 comes back although the seek came first.
  EXPECT_EQ(Tenths(file.ReadAudioBlock(Seconds(3))), 20);
  // While playing, a seek places the input at the clip offset: 4.5 s into a 3 s clip is 1.5 s.
  file.PlaceForBlockPosition(Seconds(4.5));
  // The offset is taken modulo the clip's length of 3 s: 4.5 becomes 1.5, and 2 + 1.5 = 3.5 s is
  // block 35. Continuous reading counts 31 blocks a round instead, so playing through to 4.5 s
  // would arrive at block 34 (20 + 45 % 31).
  EXPECT_EQ(Play(file, 3, 4.5), Range(35, 37));
  // Offsets below the entry's start play the clip from its start.
  file.PlaceForBlockPosition(Seconds(-2));
  EXPECT_EQ(Tenths(file.ReadAudioBlock(Seconds(0))), 20);
}

TEST_F(ArrayBackgroundFileTest, RestartsAtTheClipStartWhenEnteredAgain) {
  // The clip of 3 s is longer than the entry of 1 s, so the entry's end cuts it off after ten
  // blocks.
  ArrayBackgroundFile file(ArrayRecording(), Seconds(1), Seconds(2), false, 1.0, Seconds(2), Seconds(5));
  EXPECT_EQ(file.ReadAudioBlock(Seconds(0.5)), nullptr);
  EXPECT_EQ(Play(file, 10, 1.0), Range(20, 29));
  // This read does more than answer null: it marks the entry as left. Without it the seek below
  // would count as one during playback and give block 25, which is 0.5 s into the clip.
  EXPECT_EQ(file.ReadAudioBlock(Seconds(2.0)), nullptr);
  // A seek back into the entry: it was left, so it starts at its clip start again.
  file.PlaceForBlockPosition(Seconds(1.5));
  EXPECT_EQ(Tenths(file.ReadAudioBlock(Seconds(1.5))), 20);
}

TEST_F(ArrayBackgroundFileTest, SkipsOnlyWhileActive) {
  // The test keeps its own pointer to the reader in order to look at its counters while the file
  // uses it.
  const std::shared_ptr<FakeRecordingReader> reader = ArrayRecording();
  ArrayBackgroundFile file(reader, Seconds(1), Seconds(2), false, 1.0, Seconds(2), Seconds(5));
  // Outside the entry the reader must not be touched at all, neither moved on nor positioned.
  file.SkipBlock(Seconds(0.5));
  EXPECT_EQ(reader->skips, 0);
  EXPECT_EQ(reader->seeks, 0);
  // The first skip inside the entry positions the input at the clip start, just as a first read
  // would. The two skips pass blocks 20 and 21, so the read that follows gets 22.
  file.SkipBlock(Seconds(1.0));
  file.SkipBlock(Seconds(1.1));
  EXPECT_EQ(reader->skips, 2);
  EXPECT_EQ(Tenths(file.ReadAudioBlock(Seconds(1.2))), 22);
}

TEST_F(ArrayBackgroundFileTest, PassesStoredJpegFramesOn) {
  const std::shared_ptr<FakeRecordingReader> reader =
      Recording({{ArrayGroupAttributes(44100), {kArrayAudio, kJpegVideo}}});
  // The content is no JPEG picture, so an attempt to decode it could not give back this block.
  const std::shared_ptr<const ZqDataBlock> picture = ZqHeapDataBlock::CreateFromString("not decoded");
  reader->SetStreamData(StreamIdentifier{0, 1}, picture);
  ArrayBackgroundFile file(reader, Seconds(1), Seconds(2), true, 1.0, std::nullopt, std::nullopt);
  EXPECT_EQ(file.GetVideoStream(), (StreamIdentifier{0, 1}));
  EXPECT_EQ(file.ReadVideoFrame(Seconds(0.5)), nullptr);
  // Comparing shared pointers compares addresses: the very block of the reader has to come back,
  // not an equal copy.
  EXPECT_EQ(file.ReadVideoFrame(Seconds(1.0)), picture);
  EXPECT_EQ(file.ReadVideoFrame(Seconds(2.0)), nullptr);

  ArrayBackgroundFile audioOnly(Recording({{ArrayGroupAttributes(44100), {kArrayAudio, kJpegVideo}}}), Seconds(0),
                                std::nullopt, false, 1.0, std::nullopt, std::nullopt);
  // The recording does hold a video stream. It is ignored because the file was created without
  // asking for video, and a frame read then answers null even inside the entry.
  EXPECT_EQ(audioOnly.GetVideoStream(), std::nullopt);
  EXPECT_EQ(audioOnly.ReadVideoFrame(Seconds(0)), nullptr);
}

TEST_F(ArrayBackgroundFileTest, PlaysARecordingFile) {
  ZqTestTempFolder folder;
  const std::string path = (folder.Path() / "take.zqlint16").string();
  const ZqKeyValueList attributes = ArrayGroupAttributes(22050);
  const std::shared_ptr<ArrayConfiguration> configuration = ArrayConfiguration::Create(attributes);
  // The recording must be on disk before the file below opens it. It lasts 1 s, so the clip from
  // 0.5 s to 0.9 s lies within it.
  Int16TestRecording::Write(path, attributes, *configuration, 1.0);

  ArrayBackgroundFile file(path, Seconds(0), std::nullopt, false, 1.0, Seconds(0.5), Seconds(0.9));
  EXPECT_EQ(file.GetGroupAttributes(), attributes);
  const int channels = configuration->GetNumberOfChannels();
  const int frames = configuration->GetSamplesPerChannel();
  // The first block at or after the clip start, then the next one.
  const auto first = int64_t(std::ceil(0.5 * 22050.0 / frames));
  // The clip start rarely falls on a block boundary, hence the rounding up. With 512 frames to a
  // block, for instance, 11025 / 512 is about 21.5 and playing would begin with block 22.
  for (int64_t block : {first, first + 1}) {
    // Both rounds pass the same offset and still get successive blocks, because reading moves the
    // input on by itself.
    const std::shared_ptr<const ZqDataBlock> data = file.ReadAudioBlock(Seconds(0.01));
    ASSERT_NE(data, nullptr);
    // Two bytes for each sample of each channel. The assertion also keeps the indexing below
    // within the block.
    ASSERT_EQ(data->Size(), size_t(channels * frames * 2));
    const auto* samples = static_cast<const int16_t*>(data->Data());
    for (int s = 0; s < frames; s += 17) {
      for (int c = 0; c < channels; c += 9) {
        // Samples are interleaved, so frame s of channel c lies at s * channels + c. The expected
        // value is computed from the frame number in the whole recording, which exposes a block
        // taken from the wrong place.
        ASSERT_EQ(samples[s * channels + c], Int16TestRecording::Sample(block * frames + s, c))
            << "block " << block << ", frame " << s << ", channel " << c;
      }
    }
  }

  // The whole recording, longer than it lasts: block 0 follows the last block.
  ArrayBackgroundFile whole(path, Seconds(0), Seconds(10), false, 1.0, std::nullopt, std::nullopt);
  // The cast drops a last, incomplete block: 22050 / 512, for instance, would give 43 whole
  // blocks.
  const int64_t blocks = int64_t(1.0 * 22050.0 / frames);
  // Three reads more than there are blocks: they must return blocks 0, 1 and 2 again.
  for (int64_t i = 0; i < blocks + 3; ++i) {
    const std::shared_ptr<const ZqDataBlock> data = whole.ReadAudioBlock(Seconds(0.01 * double(i)));
    ASSERT_NE(data, nullptr);
    // Index 1 is the first frame of the second channel. The operators group from the left, so the
    // frame number is (i % blocks) * frames.
    EXPECT_EQ(static_cast<const int16_t*>(data->Data())[1], Int16TestRecording::Sample(i % blocks * frames, 1))
        << "read " << i;
  }

  // Only the fact that a missing file throws is fixed here; the kind and text of the error are
  // left open.
  EXPECT_NE(ZqThrownText([&] {
              ArrayBackgroundFile(folder.Path() / "missing.zqlint16", Seconds(0), std::nullopt, false, 1.0,
                                  std::nullopt, std::nullopt);
            }),
            "(nothing thrown)");
}

}  // namespace

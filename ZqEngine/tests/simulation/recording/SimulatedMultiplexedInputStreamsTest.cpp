/*
 * Drives a simulated recording reader on a temporary folder and checks the blocks it hands out,
 * the samples and pictures in them, and the files it leaves in the folder. A test puts together a
 * JSON description, mostly from Silent and Sine, opens a reader on it and then reads, skips or
 * moves; stream 0 carries audio and stream 1 video. Expected times are offsets from the
 * recording's start, largely counted in whole audio blocks of kBlockNs. Within a test, successive
 * opens share one folder, so what an earlier open or write left there is part of the next step's
 * input.
 */
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>

#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/ZqReadOnlyOpening.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/simulation/sound/PointSourceSimulator.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "SimulationTestFolder.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqTestTools.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace simulated_multiplexed_input_streams_test {

namespace {

using SimulatedRecordingTest = SimulationFolderFixture;

// One sample lasts 1e9 / 44100 = 22675.7 ns; rounded to 22676 ns and multiplied by 256 this gives
// 5805056. A block is therefore about 67 ns longer than 256 exact samples, which matters once
// sample positions are derived from block times.
constexpr long long kBlockNs = 5805056;  // 256 samples of the demo array at 44100 Hz

// A silent simulation (ambient noise far below one int16 step) with these top-level entries.
std::string Silent(const std::string& entries) {
  // The raw string leaves the object's brace open, so entries land at the top level and the last
  // "}" closes it. Empty entries add no comma, which keeps the JSON valid. The timestamp is given
  // here, so entries must not bring a second one.
  return std::string(R"({"ambientNoiseLevel": -100, "timestamp": "ZqTimestamp:2026-01-01T00:00:00Z")") +
         (entries.empty() ? "" : ", ") + entries + "}";
}

// A 1000 Hz sine source as JSON text. The extra fragment is pasted beside "position" and
// "soundSource", which is where "start", "end" and "label" belong; it must be valid JSON members
// without a leading comma.
std::string Sine(double spl, const std::string& extra = "", const char* point = "[0, 0, 5]") {
  return std::string(R"({"position": {"point": )") + point + R"(}, "soundSource": {"type": "sin", "spl": )" +
         std::to_string(spl) + R"(, "frequency": 1000})" + (extra.empty() ? "" : ", ") + extra + "}";
}

// Expectations compare parsed values instead of text, so spacing and line breaks in a written file
// make no difference.
ZqKeyValueList Parse(const std::string& text) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).FromJson(text);
}

// Nanoseconds from the start of the recording to the block's timestamp. The const_cast lets
// callers pass a const reader although the start is asked of a non-const one.
long long Offset(const SimulatedMultiplexedInputStreams& reader, const BlockIdentifier& block) {
  return (block.sampleTimestamp - const_cast<SimulatedMultiplexedInputStreams&>(reader).GetStartTimestamp())
      .GetNanoSeconds();
}

// An empty vector counts as all zero, since all_of is true for an empty range.
bool AllZero(const std::vector<int16_t>& samples) {
  return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

TEST_F(SimulatedRecordingTest, EmptyFolderOpensAsTheDefaultSimulation) {
  // The clock stays pinned until the end of the test, because a description without a timestamp
  // takes its start from the current time. The second argument is in microseconds: 250000 gives
  // the .25 s found again in the nanosecond value below.
  const ZqScopedWallClock clock(1767225600, 250000);  // 2026-01-01T00:00:00.25Z
  auto reader = Open();
  ASSERT_TRUE(reader);
  EXPECT_TRUE(std::filesystem::exists(Folder() / "config_schema.json"));
  EXPECT_FALSE(std::filesystem::exists(Folder() / "error.json"));
  // The file written for an empty folder must hold the default description plus the start time and
  // nothing more.
  ZqKeyValueList expected = SimulationFolder::DefaultDescription();
  expected.Add({"timestamp", ZqTimestamp(1767225600250000000LL)});
  const ZqKeyValueList written = Parse(ZqTestTempFolder::ReadFile(Folder() / "config.json"));
  EXPECT_EQ(written, expected);
  EXPECT_EQ(reader->GetStartTimestamp(), ZqTimestamp(1767225600250000000LL));
  EXPECT_EQ(reader->GetBlockDuration(), ZqTimeInterval(kBlockNs));
  EXPECT_EQ(reader->GetDuration(), ZqTimeInterval::Seconds(10));

  // 10 s of 5.805056 ms blocks: the 1723 blocks that begin before 10 s, and the frames at 0 s to
  // 10 s, the last being due before the first audio block at or after 10 s.
  size_t audio = 0, video = 0;
  // Starting from the distant past lets the first block pass the order check. The check allows
  // equality because a frame and an audio block can share a timestamp, as they do at 0 s.
  ZqTimestamp previous = ZqTimestamp::DistantPast();
  for (const BlockIdentifier& block : ReadToEnd(*reader)) {
    EXPECT_GE(block.sampleTimestamp, previous);
    previous = block.sampleTimestamp;
    (block.streamIdentifier.streamIndex == 0 ? audio : video) += 1;
  }
  EXPECT_EQ(audio, 1723u);
  EXPECT_EQ(video, 11u);
  // The end lies on a block boundary, not at the nominal duration: 1723 * 5805056 ns =
  // 10.002111488 s, the first boundary at or after 10 s.
  EXPECT_EQ(reader->GetEndTimestamp(), reader->GetStartTimestamp() + ZqTimeInterval(1723 * kBlockNs));

  // The start is kept: a second open reads it back and writes nothing.
  const std::string before = ZqTestTempFolder::ReadFile(Folder() / "config.json");
  // The clock now shows a much later time, so a reader that took the current time instead of the
  // stored one would report a different start.
  const ZqScopedWallClock later(1800000000);
  auto again = Open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetStartTimestamp(), ZqTimestamp(1767225600250000000LL));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(Folder() / "config.json"), before);
}

// Runs once without a video section and once with one, because both streams are announced in
// either case; whether frames exist shows only when reading.
TEST_F(SimulatedRecordingTest, ReportsItsStreamsAndAttributes) {
  for (const char* description :
       {R"({"fileDuration": 0.1})", R"({"fileDuration": 0.1, "video": {"openingAngle": 60}})"}) {
    auto reader = Open(description);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetStreamGroupCount(), 1u) << description;
    EXPECT_EQ(reader->GetStreamCount(0), 2u) << description;
    // The group number does not influence the answer: groups 7, 3 and 5 in this test get the same
    // replies as group 0 would.
    EXPECT_EQ(reader->GetStreamCount(7), 2u) << description;
    EXPECT_EQ(reader->GetSourceAttributes(),
              Parse(R"({"Type": "File", "FileVersion": "zqsimulation 1.0", "UserSetEnvironment":
                        {"OutsideTemperatureDuringRecording": 20, "TargetDistanceFromArray": 10}})"))
        << description;
    const ZqKeyValueList group = reader->GetGroupAttributes(3);
    EXPECT_EQ(group.Get("Type").GetString(), "MicrophoneArray") << description;
    EXPECT_EQ(group.Get("ArrayPartNumber").GetString(), "QRD910-v3.0") << description;
    EXPECT_EQ(group.Get("ArraySampleRate").GetString(), "44100.0") << description;
    EXPECT_EQ(reader->GetStreamAttributes(StreamIdentifier{5, 0}),
              Parse(R"({"Type": "ArrayAudio", "ArrayAudioFormat": "Int16Interleaved"})"));
    // 45 degrees is the opening angle reported when the description names none, even without any
    // video section.
    const double angle = std::string(description).find("openingAngle") != std::string::npos ? 60 : 45;
    // The raw string needs its own delimiter because the key "Camera position (x,y,z)" contains a
    // closing bracket followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(reader->GetStreamAttributes(StreamIdentifier{0, 1}),
              Parse(R"json({"Type": "VideoStream", "VideoFormat": "MotionJpeg", "CameraCalibration": {
                        "Camera position (x,y,z)": "0.0, 0.0, 0.0", "Camera rotation": 0,
                        "Rotation around y-axis": 0, "Rotation around x-axis": 0, "Image sensor x offset": 0,
                        "Image sensor y offset": 0, "Lens projection": "Rectilinear",
                        "LensProjetionKeyValueList": {"Horizontal opening angle": )json" +
                    std::to_string(angle) + R"json(, "Radial distortion correction": true,
                        "3rd order correction factor": 0, "5th order correction factor": 0,
                        "7th order correction factor": 0}}})json"))
        << description;
  }
}

TEST_F(SimulatedRecordingTest, WithoutVideoOnlyAudioBlocksComeAtBlockBoundaries) {
  auto reader = Open(R"({"fileDuration": 0.1})");
  ASSERT_TRUE(reader);
  const std::vector<BlockIdentifier> blocks = ReadToEnd(*reader);
  ASSERT_EQ(blocks.size(), 18u);  // 0.1 s / 5.805056 ms = 17.2
  for (size_t k = 0; k < blocks.size(); ++k) {
    EXPECT_EQ(blocks[k].streamIdentifier, (StreamIdentifier{0, 0})) << k;
    EXPECT_EQ(Offset(*reader, blocks[k]), static_cast<long long>(k) * kBlockNs) << k;
  }
  // Reading past the last block throws instead of returning null, and moving the position back
  // makes the reader usable again.
  EXPECT_THROW(reader->ReadNextBlock(), ZqEndOfStreamException);
  reader->SetReadPosition(reader->GetStartTimestamp());
  // Stream 1 is a known stream that holds no frames here, so asking for it runs to the end of the
  // recording. A stream number the reader does not know gives null instead, as
  // ReadsOneStreamOnRequest checks.
  EXPECT_THROW(reader->ReadNextBlockOfStream(StreamIdentifier{0, 1}), ZqEndOfStreamException);
}

TEST_F(SimulatedRecordingTest, OrdersVideoAndAudioByTimestampWithVideoFirstOnATie) {
  auto reader = Open(R"({"fileDuration": 0.03, "video": {"dimensions": [64, 48], "frameRate": 100}})");
  ASSERT_TRUE(reader);
  struct Expected {
    uint64_t stream;
    long long offset;
  };
  // Six audio blocks begin before 30 ms; the frame at 30 ms is due before the next one.
  const std::vector<Expected> expected = {{1, 0},
                                          {0, 0},
                                          {0, kBlockNs},
                                          {1, 10000000},
                                          {0, 2 * kBlockNs},
                                          {0, 3 * kBlockNs},
                                          {1, 20000000},
                                          {0, 4 * kBlockNs},
                                          {0, 5 * kBlockNs},
                                          {1, 30000000}};
  // The table above holds only for this block length. Blocks begin at 0, 5.8, 11.6, 17.4, 23.2 and
  // 29.0 ms, so the frame at 10 ms falls between blocks 1 and 2, the one at 20 ms between blocks 3
  // and 4, and the one at 30 ms after block 5.
  ASSERT_EQ(reader->GetBlockDuration(), ZqTimeInterval(kBlockNs));
  const std::vector<BlockIdentifier> blocks = ReadToEnd(*reader);
  ASSERT_EQ(blocks.size(), expected.size());
  for (size_t k = 0; k < blocks.size(); ++k) {
    EXPECT_EQ(blocks[k].streamIdentifier.streamIndex, expected[k].stream) << k;
    EXPECT_EQ(Offset(*reader, blocks[k]), expected[k].offset) << k;
  }
}

// Frames every second block boundary: each comes before the audio block of its time, and no
// audio block is passed over.
TEST_F(SimulatedRecordingTest, KeepsEveryAudioBlockWhenFramesFallOnBlockBoundaries) {
  // Two blocks are 11610112 ns, which gives about 86.1318 frames per second. The text keeps six
  // decimals, an error of less than 0.1 ns in the period, so rounding to whole nanoseconds still
  // yields exactly two blocks. The assertion on the frame period guards this, as the ties below
  // depend on it.
  const double frameRate = 1e9 / (2.0 * kBlockNs);
  auto reader = Open(R"({"fileDuration": 0.1, "video": {"dimensions": [32, 24], "frameRate": )" +
                     std::to_string(frameRate) + "}}");
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->GetFramePeriod(), ZqTimeInterval(2 * kBlockNs));
  std::vector<long long> audio, video;
  for (const BlockIdentifier& block : ReadToEnd(*reader)) {
    (block.streamIdentifier.streamIndex == 0 ? audio : video).push_back(Offset(*reader, block));
    // When a frame arrives, the newest audio block must not already carry its time. The empty
    // check covers the frame at 0, which comes before any audio, where back() would be undefined.
    if (block.streamIdentifier.streamIndex == 1 && !audio.empty() && video.back() == audio.back()) {
      ADD_FAILURE() << "audio before the frame of " << audio.back();
    }
  }
  ASSERT_EQ(audio.size(), 18u);
  for (size_t k = 0; k < audio.size(); ++k) {
    EXPECT_EQ(audio[k], static_cast<long long>(k) * kBlockNs) << k;
  }
  // The tenth frame is at 18 blocks = 104.491008 ms, beyond the 100 ms duration. It still appears
  // because it is due no later than the first audio block at or after the end, and a frame wins
  // the tie.
  ASSERT_EQ(video.size(), 10u);  // 0 to 18 blocks
  for (size_t k = 0; k < video.size(); ++k) {
    EXPECT_EQ(video[k], static_cast<long long>(2 * k) * kBlockNs) << k;
  }
}

TEST_F(SimulatedRecordingTest, ReadsOneStreamOnRequest) {
  auto reader = Open(R"({"fileDuration": 0.1, "video": {"dimensions": [64, 48], "frameRate": 50}})");
  ASSERT_TRUE(reader);
  // Asking for the next identifier does not consume the block, so it can be compared again after
  // the refused requests.
  const BlockIdentifier first = reader->GetIdentifierForNextBlock();
  EXPECT_EQ(first.streamIdentifier, (StreamIdentifier{0, 1}));
  // Another stream changes nothing.
  EXPECT_EQ(reader->ReadNextBlockOfStream(StreamIdentifier{0, 2}), nullptr);
  // Both the stream number and the group number must match here; an unknown pair returns null and
  // must leave the position alone.
  EXPECT_EQ(reader->ReadNextBlockOfStream(StreamIdentifier{1, 0}), nullptr);
  EXPECT_EQ(reader->GetIdentifierForNextBlock(), first);
  // Audio asked while the frame at the start is next: the audio block of the start, which the
  // frame only preceded.
  auto audio = reader->ReadNextBlockOfStream(StreamIdentifier{0, 0});
  // Reading audio gives up the frame at 0: the next block read is audio block 1, not that frame.
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->blockIdentifier.streamIdentifier, (StreamIdentifier{0, 0}));
  EXPECT_EQ(Offset(*reader, audio->blockIdentifier), 0);
  EXPECT_EQ(Offset(*reader, reader->ReadNextBlock()->blockIdentifier), kBlockNs);
  // Video asked while audio is next: the next frame after the current time.
  EXPECT_EQ(reader->GetIdentifierForNextBlock().streamIdentifier, (StreamIdentifier{0, 0}));
  // Audio block 2 at 11.6 ms is next, but the request jumps to the frame at 20 ms. Blocks 2 and 3
  // (11.6 and 17.4 ms) are passed over, so the next audio is block 4 at 23.2 ms.
  auto video = reader->ReadNextBlockOfStream(StreamIdentifier{0, 1});
  ASSERT_TRUE(video);
  EXPECT_EQ(video->blockIdentifier.streamIdentifier, (StreamIdentifier{0, 1}));
  EXPECT_EQ(Offset(*reader, video->blockIdentifier), 20000000);
  // After it, the audio block due at or after the frame.
  EXPECT_EQ(Offset(*reader, reader->GetIdentifierForNextBlock()), 4 * kBlockNs);
  // The same stream as the next block reads that block.
  const BlockIdentifier next = reader->GetIdentifierForNextBlock();
  // No jump is needed when the wanted stream is already next, so this must act like a plain
  // ReadNextBlock.
  auto same = reader->ReadNextBlockOfStream(next.streamIdentifier);
  EXPECT_EQ(same->blockIdentifier, next);
}

TEST_F(SimulatedRecordingTest, PositionsAtTheNextBlockBoundary) {
  auto reader = Open(R"({"fileDuration": 1})");
  ASSERT_TRUE(reader);
  const ZqTimestamp start = reader->GetStartTimestamp();
  struct Case {
    long long requested;
    long long expected;
  };
  // A requested time is rounded up to a block boundary, and a time before the start becomes the
  // start. One nanosecond past a boundary is enough for the following block: kBlockNs stays at
  // block 1, while kBlockNs + 1 goes to block 2.
  const Case cases[] = {
      {0, 0},
      {-5000000000, 0},
      {1, kBlockNs},
      {kBlockNs - 1, kBlockNs},
      {kBlockNs, kBlockNs},
      {kBlockNs + 1, 2 * kBlockNs},
      {10 * kBlockNs, 10 * kBlockNs},
      {10 * kBlockNs + kBlockNs / 2, 11 * kBlockNs},
  };
  for (const Case& c : cases) {
    reader->SetReadPosition(start + ZqTimeInterval(c.requested));
    EXPECT_EQ(reader->GetCurrentTimestamp(), start + ZqTimeInterval(c.expected)) << c.requested;
    EXPECT_EQ(reader->GetIdentifierForNextBlock().streamIdentifier, (StreamIdentifier{0, 0})) << c.requested;
    EXPECT_EQ(reader->ReadNextBlock()->blockIdentifier.sampleTimestamp, start + ZqTimeInterval(c.expected))
        << c.requested;
  }
  // Positioned on a frame time, the frame comes first.
  auto withVideo = Open(R"({"fileDuration": 1, "video": {"dimensions": [64, 48], "frameRate": 10}})");
  ASSERT_TRUE(withVideo);
  // One nanosecond past the start leaves both the frame at 0 and audio block 0 behind. The next
  // frame is due at 100 ms, so audio block 1 at 5.8 ms comes first.
  withVideo->SetReadPosition(withVideo->GetStartTimestamp() + ZqTimeInterval(1));
  EXPECT_EQ(Offset(*withVideo, withVideo->GetIdentifierForNextBlock()), kBlockNs);
  EXPECT_EQ(withVideo->GetIdentifierForNextBlock().streamIdentifier.streamIndex, 0u);
  withVideo->SetReadPosition(withVideo->GetStartTimestamp());
  EXPECT_EQ(withVideo->GetIdentifierForNextBlock().streamIdentifier.streamIndex, 1u);
}

// An explicit "fileDuration" decides, even when a source ends later. Without it the latest "end"
// counts, provided each source has one; a single open-ended source, or no source, gives the
// default 10 s.
TEST_F(SimulatedRecordingTest, AppliesTheDurationRule) {
  struct Case {
    std::string description;
    double seconds;
  };
  const Case cases[] = {
      {"{}", 10.0},
      {Silent(R"("pointSources": [)" + Sine(60, R"("end": 4)") + ", " + Sine(60, R"("end": 7)") + "]"), 7.0},
      {Silent(R"("pointSources": [)" + Sine(60, R"("end": 4)") + ", " + Sine(60, R"("end": 7)") + ", " + Sine(60) +
              "]"),
       10.0},
      {Silent(R"("fileDuration": 5, "pointSources": [)" + Sine(60) + "]"), 5.0},
      {Silent(R"("fileDuration": 0.5, "pointSources": [)" + Sine(60, R"("end": 3)") + "]"), 0.5},
  };
  for (const Case& c : cases) {
    WriteDescription(c.description);
    auto reader = std::make_unique<SimulatedMultiplexedInputStreams>();
    ASSERT_NO_THROW(reader->Open(Folder().string())) << c.description << ErrorReport();
    EXPECT_EQ(reader->GetDuration(), ZqTimeInterval::Seconds(c.seconds)) << c.description;
    // The integer division counts the whole blocks and the + 1 adds the one the duration cuts
    // into: 0.5 s holds 86 whole blocks, so the end is at 87 * 5805056 = 505039872 ns. The formula
    // suits durations that are not an exact multiple of the block, as is the case for those in the
    // table.
    const long long durationNs = ZqTimeInterval::Seconds(c.seconds).GetNanoSeconds();
    EXPECT_EQ(reader->GetEndTimestamp(),
              reader->GetStartTimestamp() + ZqTimeInterval((durationNs / kBlockNs + 1) * kBlockNs))
        << c.description;
  }
  // A source without "end" ends with "fileDuration".
  auto reader = Open(Silent(R"("fileDuration": 5, "pointSources": [)" + Sine(60) + "]"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetPointSources().at(0).end, ZqTimeInterval::Seconds(5));
}

// Sources are heard in the blocks whose timestamps lie within [start, end], both included.
TEST_F(SimulatedRecordingTest, PointSourcesSoundWhileActive) {
  auto reader =
      Open(Silent(R"("fileDuration": 0.2, "pointSources": [)" + Sine(90, R"("start": 0.05, "end": 0.1)") + "]"));
  ASSERT_TRUE(reader);
  const SimulatedMultiplexedInputStreams::SimulatedAudioPointSource& source = reader->GetPointSources().at(0);
  size_t heard = 0, active = 0;
  // The loop reads the blocks itself because ReadToEnd returns just identifiers and the samples
  // are needed here. The end of the recording arrives as an exception.
  for (;;) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader->ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    const bool isActive = reader->PointSourceIsActive(source, block->blockIdentifier.sampleTimestamp);
    const long long offset = Offset(*reader, block->blockIdentifier);
    // The block's own timestamp decides for the whole block. Block 8 runs from 46.4 to 52.2 ms and
    // so covers the source's start at 50 ms, yet it is not active; block 9 at 52.2 ms is the first
    // that is.
    EXPECT_EQ(isActive, offset >= 50000000 && offset <= 100000000) << offset;
    active += isActive ? 1 : 0;
    // Sound in an inactive block is an error, whereas silence in an active one is only counted,
    // since the first may be silent.
    if (!AllZero(Samples(*block))) {
      EXPECT_TRUE(isActive) << offset;
      ++heard;
    }
  }
  EXPECT_EQ(active, 9u);  // blocks 9 to 17
  // The simulator's output starts with its delay line, so the first active block may be silent.
  EXPECT_GE(heard, active - 1);

  // The ends are included.
  const ZqTimestamp start = reader->GetStartTimestamp();
  struct Case {
    long long offset;
    bool active;
  };
  // One nanosecond outside either end is enough to be inactive. The times are tested directly
  // because no block boundary falls on them.
  for (const Case& c : {Case{49999999, false}, Case{50000000, true}, Case{100000000, true}, Case{100000001, false}}) {
    EXPECT_EQ(reader->PointSourceIsActive(source, start + ZqTimeInterval(c.offset)), c.active) << c.offset;
  }
}

// Point sources add up with saturation: two equal sources give twice one source, limited to the
// int16 range, never a sum wrapped round to the other sign.
TEST_F(SimulatedRecordingTest, PointSourcesSaturateInsteadOfWrapping) {
  // 113 dB: RMS 0.447 of full scale, peaks near 20700.
  const std::string one = Sine(113);
  auto single = Open(Silent(R"("fileDuration": 0.05, "pointSources": [)" + one + "]"));
  auto twice = Open(Silent(R"("fileDuration": 0.05, "pointSources": [)" + one + ", " + one + "]"));
  ASSERT_TRUE(single && twice);
  size_t saturated = 0;
  // 0.05 s holds nine blocks, so eight reads stay clear of the end.
  for (int k = 0; k < 8; ++k) {
    const std::vector<int16_t> a = Samples(*single->ReadNextBlock());
    const std::vector<int16_t> b = Samples(*twice->ReadNextBlock());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      // The doubling is done in int, where it cannot overflow, and then limited. A sample of 20000
      // becomes 40000 and is expected as 32767; a sum wrapped in 16 bits would give -25536.
      const int expected = std::clamp(2 * int(a[i]), -32768, 32767);
      ASSERT_EQ(int(b[i]), expected) << "block " << k << " sample " << i << ": " << a[i];
      saturated += (expected == 32767 || expected == -32768) ? 1 : 0;
    }
  }
  // Makes sure the limit was really reached often; with quiet sources the comparison above would
  // pass without testing saturation.
  EXPECT_GT(saturated, 1000u);
}

// Two readers with the same description produce the same signals, noise included, so one can serve
// as the reference for the other.
TEST_F(SimulatedRecordingTest, SkippingLeavesTheSimulatedSignalsWhereTheyAre) {
  const std::string description =
      R"({"fileDuration": 0.1, "ambientNoiseLevel": 70, "pointSources": [)" + Sine(80) + "]}";
  auto reading = Open(description);
  auto skipping = Open(description);
  ASSERT_TRUE(reading && skipping);
  const std::vector<int16_t> first = Samples(*reading->ReadNextBlock());
  const std::vector<int16_t> second = Samples(*reading->ReadNextBlock());
  // If successive blocks were equal, the comparison at the end of the test could not tell a moved
  // signal from an unmoved one.
  EXPECT_NE(first, second);
  skipping->SkipNextBlock();
  EXPECT_EQ(Offset(*skipping, skipping->GetIdentifierForNextBlock()), kBlockNs);
  const auto afterSkip = skipping->ReadNextBlock();
  EXPECT_EQ(Offset(*skipping, afterSkip->blockIdentifier), kBlockNs);
  // The block at time kBlockNs carries the samples the other reader got at time 0. Skipping
  // advances the timestamps but not the sine or the noise, which move on only when samples are
  // produced. Moving by SetReadPositionToBlock differs: it also places the sources, as the last
  // test relies on.
  EXPECT_EQ(Samples(*afterSkip), first);
}

// Lists the blocks passed over from the current position. The identifier has to be taken before
// the skip, since it names the block about to go. The limit stops the loop if the reader never
// reports its end.
std::vector<BlockIdentifier> SkipToEnd(SimulatedMultiplexedInputStreams& reader, size_t limit) {
  std::vector<BlockIdentifier> skipped;
  try {
    while (skipped.size() < limit) {
      skipped.push_back(reader.GetIdentifierForNextBlock());
      reader.SkipNextBlock();
    }
  } catch (const ZqEndOfStreamException&) {
  }
  return skipped;
}

// Skipping walks the blocks that reading hands out and ends where they end, from the start and
// from any position.
TEST_F(SimulatedRecordingTest, SkippingEndsWhereReadingEnds) {
  auto reader = Open(R"({"fileDuration": 1, "video": {"dimensions": [64, 48], "frameRate": 10}})");
  ASSERT_TRUE(reader);
  const std::vector<BlockIdentifier> read = ReadToEnd(*reader);
  // A recording that was far too short would make the three starting points below nearly the same.
  ASSERT_GT(read.size(), 100u);
  struct Case {
    const char* name;
    size_t from;  // index of the first block
  };
  for (const Case& c : {Case{"from the start", 0}, Case{"from the middle", read.size() / 2},
                        Case{"from the last block", read.size() - 1}}) {
    SCOPED_TRACE(c.name);
    // The last block is the frame at 1 s, which follows audio block 172 at 998.469632 ms; starting
    // there must yield exactly that one block.
    reader->SetReadPositionToBlock(read[c.from]);
    // Twice the expected count leaves room for an overrun to show up as a mismatch instead of
    // being cut off at the right length.
    const std::vector<BlockIdentifier> skipped = SkipToEnd(*reader, 2 * read.size());
    EXPECT_EQ(skipped, std::vector<BlockIdentifier>(read.begin() + static_cast<long>(c.from), read.end()));
    EXPECT_THROW(reader->SkipNextBlock(), ZqEndOfStreamException);
    EXPECT_THROW(reader->GetIdentifierForNextBlock(), ZqEndOfStreamException);
  }
  // At the end timestamp no block is left.
  reader->SetReadPosition(reader->GetEndTimestamp());
  EXPECT_TRUE(SkipToEnd(*reader, 10).empty());
}

TEST_F(SimulatedRecordingTest, LabelsUnnamedActiveSourcesByARunningNumber) {
  struct Case {
    std::vector<std::string> sources;  // label key or "" for none; "late" starts after the first frame
    std::vector<std::string> labels;
  };
  // The numbers count the unnamed sources heard at the time of the frame, not positions in the
  // list: in the third row the fourth source is "3" because "pump" uses none. In the last row the
  // first source starts at 0.5 s, so at the frame of 0 s it has neither a label nor a number.
  const Case cases[] = {
      {{"", "pump"}, {"1", "pump"}},
      {{"pump", ""}, {"pump", "1"}},
      {{"", "", "pump", ""}, {"1", "2", "pump", "3"}},
      {{"late", "", "fan"}, {"1", "fan"}},
  };
  for (const Case& c : cases) {
    std::string sources;
    for (const std::string& s : c.sources) {
      // "late" is a marker of this table and never reaches the description as a label; any other
      // non-empty word does.
      const std::string extra = s == "late" ? R"("start": 0.5)" : s.empty() ? "" : R"("label": ")" + s + "\"";
      sources += (sources.empty() ? "" : ", ") + Sine(60, extra);
    }
    auto reader =
        Open(Silent(R"("fileDuration": 1, "video": {"dimensions": [64, 48]}, "pointSources": [)" + sources + "]"));
    ASSERT_TRUE(reader);
    // The frame at 0 is read first, and the description asked for afterwards is the one that
    // belongs to it.
    auto frame = reader->ReadNextBlock();
    ASSERT_EQ(frame->blockIdentifier.streamIdentifier.streamIndex, 1u);
    std::vector<std::string> labels;
    for (const SceneFrameElement& element : reader->GetFrameDescription()->elements) {
      labels.push_back(element.label);
      EXPECT_EQ(element.kind, SceneFrameElement::FilledCircle);
      EXPECT_EQ(element.width, 30);
      EXPECT_EQ(element.height, 0);
    }
    EXPECT_EQ(labels, c.labels) << sources;
  }
}

// A frame is a JPEG picture of the video size that djpeg decodes; the background is the
// configured colour, or the configured picture.
TEST_F(SimulatedRecordingTest, VideoFramesAreJpegPicturesOfTheVideoSize) {
  ZQ_REQUIRE_TOOL("djpeg");
  // 32 x 24 pixels with three bytes each, hence rows of 32 * 3 = 96 bytes. The loop fills each
  // pixel with red 0, green 200, blue 0.
  auto background = std::make_shared<RawRgbImage>(RawRgbImage::Size{32, 24}, 3, 32 * 3);
  for (uint64_t i = 0; i < background->SizeInBytes(); i += 3) {
    background->Data()[i] = 0;
    background->Data()[i + 1] = 200;
    background->Data()[i + 2] = 0;
  }
  const auto jpeg = JpegCodec::EncodeRawToJpeg(background, 1.0f);
  // The picture has to be in the simulation folder before the reader opens, because the
  // description refers to it by its bare file name.
  ZqTestTempFolder::WriteFile(Folder() / "green.jpg",
                              std::string(static_cast<const char*>(jpeg->Data()), jpeg->Size()));
  struct Case {
    std::string video;
    int red, green, blue;  // the corner pixel
  };
  // "#C81020" is red 0xC8 = 200, green 0x10 = 16 and blue 0x20 = 32. Without a colour the
  // background is the grey 48, 48, 48, and a picture takes precedence over a colour given beside
  // it.
  const Case cases[] = {
      {R"({"dimensions": [96, 64], "globalColor": "#C81020"})", 200, 16, 32},
      {R"({"dimensions": [96, 64]})", 48, 48, 48},
      {R"({"dimensions": [96, 64], "globalImage": "green.jpg", "globalColor": "#C81020"})", 0, 200, 0},
  };
  for (const Case& c : cases) {
    auto reader = Open(Silent(R"("fileDuration": 0.1, "video": )" + c.video));
    ASSERT_TRUE(reader);
    auto frame = reader->ReadNextBlock();
    ASSERT_EQ(frame->blockIdentifier.streamIdentifier.streamIndex, 1u);
    const std::filesystem::path file = Folder() / "frame.jpg";
    ZqTestTempFolder::WriteFile(file, std::string(static_cast<const char*>(frame->data->Data()), frame->data->Size()));
    const zqtest::CommandResult ppm = zqtest::RunForOutput("djpeg -pnm " + zqtest::Quoted(file.string()));
    ASSERT_EQ(ppm.exitCode, 0) << c.video;
    // The header of a binary PPM file: the type, width and height, and the largest channel value.
    // Matching it in full proves the frame's size and fixes where the pixel bytes begin.
    const std::string header = "P6\n96 64\n255\n";
    ASSERT_EQ(ppm.output.substr(0, header.size()), header) << c.video;
    // Read as unsigned bytes, since plain char may be signed and 200 would then come out as -56.
    const auto* pixel = reinterpret_cast<const unsigned char*>(ppm.output.data() + header.size());
    // JPEG is lossy, so the colour may be a little off; 12 steps are still far too few to confuse
    // the three backgrounds.
    EXPECT_NEAR(pixel[0], c.red, 12) << c.video;
    EXPECT_NEAR(pixel[1], c.green, 12) << c.video;
    EXPECT_NEAR(pixel[2], c.blue, 12) << c.video;
  }
}

TEST_F(SimulatedRecordingTest, ALabelColourIsCheckedWhenALabelIsDrawn) {
  auto reader = Open(Silent(R"("fileDuration": 0.1, "video": {"dimensions": [64, 48], "labelFgColor": "green"},
                               "pointSources": [)" +
                            Sine(60) + "]"));
  // "green" is no hex colour, yet the open succeeds, unlike the bad "globalColor" in
  // ReportsFailuresInTheFolder, which is refused at once.
  ASSERT_TRUE(reader);
  // The first block is the frame at 0, where the unnamed source gets the label "1" and the colour
  // is parsed for the first time. Audio draws no labels and stays readable after the failure.
  EXPECT_THROW(reader->ReadNextBlock(), std::invalid_argument);
  EXPECT_NO_THROW(reader->ReadNextBlockOfStream(StreamIdentifier{0, 0}));
}

// Each failure leaves its message in "error.json" and the schema beside it, and ends the open
// with a plain std::exception.
TEST_F(SimulatedRecordingTest, ReportsFailuresInTheFolder) {
  const std::string sampleRate =
      "Do not specify array type ('QRD910'), sample rate or firmware when using array background files";
  struct Case {
    std::string description;
    std::string message;
  };
  // Equal start and end times are refused as well as reversed ones. An empty message stands for
  // text that is not pinned down, here that of the JSON parser; the report must then merely be
  // non-empty.
  const Case cases[] = {
      {Silent(R"("pointSources": [)" + Sine(60, R"("start": 3, "end": 2)") + "]"),
       "Point source start time must be < than the end time (3.000000 vs 2.000000)"},
      {Silent(R"("pointSources": [)" + Sine(60, R"("start": 3, "end": 3)") + "]"),
       "Point source start time must be < than the end time (3.000000 vs 3.000000)"},
      {R"({"sampleRate": 22050, "backgroundArrayFiles": [{"path": "none.zql"}]})", sampleRate},
      {R"({"video": {"frameRate": 0}})", "Video frame rate must be > 0 (0.000000)"},
      {R"({"video": {"frameRate": -1}})", "Video frame rate must be > 0 (-1.000000)"},
      {R"({"video": {"dimensions": [640]}})", "Video dimensions must be two positive numbers [width, height]"},
      {R"({"video": {"dimensions": [640, 0]}})", "Video dimensions must be two positive numbers [width, height]"},
      {R"({"video": {"globalColor": "grey"}})", "Failed to parse string grey as hex color"},
      {R"({"array": "NoSuchArray"})", "Unknown array NoSuchArray"},
      {R"({"fileDuration": "long"})", "ZqValue trying to get String as Number"},
      {"{not json", ""},
  };
  for (const Case& c : cases) {
    // Removed before each case so that a schema found afterwards was written by this open. The
    // error report is left in place, so each case also shows that the previous message is
    // replaced.
    std::filesystem::remove(Folder() / "config_schema.json");
    WriteDescription(c.description);
    SimulatedMultiplexedInputStreams reader;
    try {
      reader.Open(Folder().string());
      ADD_FAILURE() << c.description << ": opened";
    } catch (const std::exception& e) {
      // The handler would accept any derived class too; comparing the type ids requires exactly
      // std::exception.
      EXPECT_EQ(typeid(e), typeid(std::exception)) << c.description << ": " << e.what();
    }
    const ZqKeyValueList report = Parse(ZqTestTempFolder::ReadFile(Folder() / "error.json"));
    if (c.message.empty()) {
      EXPECT_FALSE(report.Get("error").GetString().empty()) << c.description;
    } else {
      // The message is pasted into the JSON without escaping, which works because none of the
      // listed messages contains a double quote or a backslash.
      EXPECT_EQ(report, Parse("{\"error\": \"" + c.message + "\"}")) << c.description;
    }
    EXPECT_TRUE(std::filesystem::exists(Folder() / "config_schema.json")) << c.description;
  }

  // The same failure again leaves the report as it is; a successful open deletes it.
  WriteDescription(cases[0].description);
  ZqTestTempFolder::WriteFile(Folder() / "error.json", "{\"error\":\"" + cases[0].message + "\"}");
  EXPECT_THROW(SimulatedMultiplexedInputStreams().Open(Folder().string()), std::exception);
  // Compared as raw text, so a rewrite with the same content but other spacing would show.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(Folder() / "error.json"), "{\"error\":\"" + cases[0].message + "\"}");
  WriteDescription(R"({"fileDuration": 0.1})");
  // Open without an argument uses the description already in the folder.
  EXPECT_TRUE(Open());
  EXPECT_FALSE(std::filesystem::exists(Folder() / "error.json"));

  // A report that cannot be read (cut short by a full disk) counts as none and is replaced.
  WriteDescription(cases[0].description);
  ZqTestTempFolder::WriteFile(Folder() / "error.json", "{broken");
  try {
    SimulatedMultiplexedInputStreams().Open(Folder().string());
    ADD_FAILURE() << "opened";
  } catch (const std::exception& e) {
    EXPECT_EQ(typeid(e), typeid(std::exception)) << e.what();
  }
  EXPECT_EQ(Parse(ZqTestTempFolder::ReadFile(Folder() / "error.json")),
            Parse("{\"error\": \"" + cases[0].message + "\"}"));
}

// A help key writes the schema when it is missing and is otherwise ignored; without one the
// schema is only written for a new description or a failure.
TEST_F(SimulatedRecordingTest, WritesTheSchemaOnAHelpRequest) {
  struct Case {
    std::string description;
    bool schemaBefore;
    std::string schemaAfter;  // "" when absent, "mine" when untouched, "written"
  };
  // The key alone counts, whatever its value: true, "please" and 1 are all requests. A longer word
  // that merely begins with H, such as "Hilfe", is not one.
  const Case cases[] = {
      {R"({"fileDuration": 0.1, "help": true})", false, "written"},
      {R"({"fileDuration": 0.1, "H": "please"})", false, "written"},
      {R"({"fileDuration": 0.1, "help": 1})", true, "mine"},
      {R"({"fileDuration": 0.1})", false, ""},
      {R"({"fileDuration": 0.1, "Hilfe": 1})", false, ""},
  };
  const std::filesystem::path schema = Folder() / "config_schema.json";
  for (const Case& c : cases) {
    std::filesystem::remove(schema);
    // "mine" is not a schema and not even JSON, so finding it unchanged shows that an existing
    // file is neither replaced nor checked.
    if (c.schemaBefore) ZqTestTempFolder::WriteFile(schema, "mine");
    ASSERT_TRUE(Open(c.description)) << c.description;
    if (c.schemaAfter.empty()) {
      EXPECT_FALSE(std::filesystem::exists(schema)) << c.description;
    } else if (c.schemaAfter == "mine") {
      EXPECT_EQ(ZqTestTempFolder::ReadFile(schema), "mine") << c.description;
    } else {
      EXPECT_EQ(Parse(ZqTestTempFolder::ReadFile(schema)), SimulationFolder::SchemaDocument()) << c.description;
    }
  }
}

// Opened only to be read (as the archive's index opens it), the folder is left as it is: no
// default description, start time, schema or report is written, and an error report stays.
TEST_F(SimulatedRecordingTest, UnderAReadOnlyOpeningTheFolderIsLeftAsItIs) {
  struct Case {
    const char* description;  // none: an empty folder
    std::string failure;      // empty when it opens
    long long durationSeconds;
  };
  // A failure of "*" accepts any message, and a duration of 0 is a filler for cases that never get
  // as far as comparing it.
  const Case cases[] = {
      {nullptr, "", 10},
      {R"({"fileDuration": 2, "help": true})", "", 2},
      {R"({"video": {"frameRate": 0}})", "Video frame rate must be > 0 (0.000000)", 0},
      {"{not json", "*", 0},
  };
  for (const Case& c : cases) {
    const std::string label = c.description ? c.description : "an empty folder";
    // Each case begins with a bare folder, so nothing written for the case before can slip into
    // the snapshot.
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    if (c.description) WriteDescription(c.description);
    // An ordinary open would delete this report on success and replace it on failure, so its
    // survival is checked in both kinds of case.
    ZqTestTempFolder::WriteFile(Folder() / "error.json", R"({"error": "of an earlier open"})");
    // Names mapped to contents: comparing two such maps reveals files that were added, removed or
    // changed.
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
      before[entry.path().filename().string()] = ZqTestTempFolder::ReadFile(entry.path());
    // Taken before the open, because no description here has a timestamp: the start must come from
    // the clock and so cannot be earlier than this moment.
    const ZqTimestamp now = ZqTimestamp::Now();
    SimulatedMultiplexedInputStreams reader;
    try {
      // Active just inside the try block. It ends on leaving the block, also when Open throws, so
      // the next case's setup and the check after the loop run without it.
      const ZqReadOnlyOpening readOnly;
      reader.Open(Folder().string());
      EXPECT_TRUE(c.failure.empty()) << label << ": opened";
      EXPECT_EQ(reader.GetDuration(), ZqTimeInterval::Seconds(c.durationSeconds)) << label;
      EXPECT_GE(reader.GetStartTimestamp(), now) << label;
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.failure.empty()) << label << ": " << e.what();
      if (c.failure != "*") EXPECT_EQ(std::string(e.what()), c.failure) << label;
    }
    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
      after[entry.path().filename().string()] = ZqTestTempFolder::ReadFile(entry.path());
    EXPECT_EQ(after, before) << label;
  }
  // Outside the scope the open writes again.
  EXPECT_FALSE(ZqReadOnlyOpening::Active());
  // The folder still holds the unparsable description of the last case, so this open fails too,
  // but now it writes the schema.
  EXPECT_THROW(SimulatedMultiplexedInputStreams().Open(Folder().string()), std::exception);
  EXPECT_TRUE(std::filesystem::exists(Folder() / "config_schema.json"));
}

TEST_F(SimulatedRecordingTest, OpensAsARecordingOfItsFileVersion) {
  auto reader = MultiplexedInputStreamsRegistry::Create(FileVersion::Storage_Version_ZqSimulation);
  EXPECT_NE(dynamic_cast<SimulatedMultiplexedInputStreams*>(reader.get()), nullptr);

  const std::filesystem::path folder = Folder() / "street.zqsimulation";
  std::filesystem::create_directories(folder);
  ZqTestTempFolder::WriteFile(folder / "config.json", R"({"fileDuration": 0.1})");
  auto opened = ZqlFileUtils::GetCorrectInputStreamForFile(folder.string(), {}, {});
  // Asserted rather than expected, because the lines below dereference the reader.
  ASSERT_NE(dynamic_cast<SimulatedMultiplexedInputStreams*>(opened.get()), nullptr);
  EXPECT_EQ(opened->GetSourceAttributes().Get("FileVersion").GetString(), "zqsimulation 1.0");
  // Without a video section the first block is audio.
  EXPECT_EQ(opened->ReadNextBlock()->blockIdentifier.streamIdentifier, (StreamIdentifier{0, 0}));
}

}  // namespace

}  // namespace simulated_multiplexed_input_streams_test

namespace simulated_multiplexed_input_streams_test {
namespace {

// A reader shared by two consumers (a playback's read-ahead and a selection, say) is moved back
// and forth between them: reading on after each move gives the blocks a straight read gives,
// whatever the other read in between (the sources' delays reach into the blocks before).
TEST_F(SimulatedRecordingTest, ReadingOnAfterAMoveGivesTheBlocksOfAStraightRead) {
  // The two sources sit off the axis, each at its own place and with its own waveform, and the
  // noise is below one int16 step, so an exact comparison of samples tests the sources' signals
  // alone.
  auto reader = Open(Silent(R"("fileDuration": 10, "pointSources": [)" + Sine(80, "", "[-1.5, 0.5, 5]") +
                            R"(, {"position": {"point": [2, -1, 6]}, "soundSource": {"type": "sawtooth", "spl": 70,)"
                            R"( "frequency": 3000}}])"));
  ASSERT_TRUE(reader);
  const StreamIdentifier audio{0, 0};
  // Blocks 10 to 49: the sample counter a move sets stays that of reading on from block 10 (the
  // block timestamps run ahead of 256 samples by a sample in about 337 blocks).
  const auto at = [&](long long block) {
    return BlockIdentifier{audio, reader->GetStartTimestamp() + ZqTimeInterval(block * kBlockNs)};
  };
  constexpr long long kFirst = 10;
  constexpr long long kCount = 40;
  reader->SetReadPositionToBlock(at(kFirst));
  std::vector<std::vector<int16_t>> straight;
  // The reference: 40 blocks read in one go after a single move.
  for (long long k = 0; k < kCount; ++k) straight.push_back(Samples(*reader->ReadNextBlockOfStream(audio)));

  struct Case {
    int ours;    // blocks read on from our position after each move
    int theirs;  // blocks the other consumer reads at its own position in between (0: only moves)
  };
  // In the second case we take one block per round and need 40 rounds, so the other consumer reads
  // 800 blocks from 300 up to 1099. That still fits into the 1723 blocks of the 10 s recording.
  for (const Case c : {Case{1, 1}, Case{1, 20}, Case{20, 1}, Case{2, 3}, Case{3, 0}}) {
    SCOPED_TRACE(std::to_string(c.ours) + " of ours, then " + std::to_string(c.theirs) + " of theirs");
    long long ours = 0;
    long long theirs = 0;
    while (ours < kCount) {
      reader->SetReadPositionToBlock(at(kFirst + ours));
      // The second condition ends a round early once all 40 blocks are compared: with three per
      // round, the fourteenth reads just one. The block number in a failure message counts from
      // kFirst, so 0 means block 10.
      for (int i = 0; i < c.ours && ours < kCount; ++i, ++ours) {
        ASSERT_EQ(Samples(*reader->ReadNextBlockOfStream(audio)), straight[size_t(ours)]) << "block " << ours;
      }
      // The move away also happens when the other consumer reads nothing, which tests that a mere
      // move and return leaves no trace in the samples.
      reader->SetReadPositionToBlock(at(300 + theirs));
      for (int i = 0; i < c.theirs; ++i, ++theirs) reader->ReadNextBlockOfStream(audio);
    }
  }
}

}  // namespace
}  // namespace simulated_multiplexed_input_streams_test

// Simulations over recordings of real arrays: the background entries, their timing and gain, and
// how they mix with the simulated signals.
#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "SimulationTestFolder.h"
#include "simulation/background/Int16TestRecording.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace simulated_background_recording_test {

namespace {

using SimulatedBackgroundTest = SimulationFolderFixture;

// 256 frames of 22676 ns, the sample period at 44100 Hz rounded to whole nanoseconds. The exact
// length, 256 / 44100 s, would be about 5804989 ns, so offsets computed from the rate do not match
// the block times.
constexpr long long kBlockNs = 5805056;
constexpr int kFrames = 256;
constexpr int kChannels = 64;

// The firmware version goes with the rate, so a recording at 22050 Hz differs from the default one
// in two attributes. The same list describes the recording and is what the simulation is expected
// to report.
ZqKeyValueList DemoArrayAttributes(double rateHz) {
  return ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                        {"ArrayType", ZqValue("VRC-Spiral64")},
                        {"ArraySerial", ZqValue("VRC-Spiral64-0042")},
                        {"ArrayFirmwareVersion", ZqValue(rateHz == 44100.0 ? "1.2.0" : "1.0.3")},
                        {"ArraySampleRate", ZqValue(rateHz)}};
}

// Block times relative to the start of the simulation, in nanoseconds, so the tests do not depend
// on its absolute timestamp.
long long Offset(SimulatedMultiplexedInputStreams& reader, const BlockIdentifier& block) {
  return (block.sampleTimestamp - reader.GetStartTimestamp()).GetNanoSeconds();
}

// Recording block `block` as the mixer sees it.
std::vector<int16_t> RecordedBlock(int64_t block) {
  // Samples are interleaved by frame: channel c of frame s is at s * 64 + c. The generator takes
  // the frame's number within the whole recording, so block 2 starts at frame 512.
  std::vector<int16_t> samples(kFrames * kChannels);
  for (int s = 0; s < kFrames; ++s) {
    for (int c = 0; c < kChannels; ++c) samples[s * kChannels + c] = Int16TestRecording::Sample(block * kFrames + s, c);
  }
  return samples;
}

class SimulatedBackground : public SimulatedBackgroundTest {
 protected:
  // A recording of the demo array of that length at the folder's path `name`.
  void WriteRecording(const std::string& name, double seconds, double rateHz = 44100.0) {
    // The array configuration is built from the same attributes that are written into the file, so
    // the two cannot disagree.
    const ZqKeyValueList attributes = DemoArrayAttributes(rateHz);
    Int16TestRecording::Write((Folder() / name).string(), attributes, *ArrayConfiguration::Create(attributes), seconds);
  }
  static std::string Silent(const std::string& entries) {
    // At this noise level a block with no other sound is expected to be all zeros, which lets the
    // tests compare samples exactly. `entries` is pasted in as the last members of the JSON
    // object, so it must not be empty or end with a comma.
    return R"({"ambientNoiseLevel": -100, "timestamp": "ZqTimestamp:2026-01-01T00:00:00Z", )" + entries + "}";
  }
};

// The description names no array, so the attributes compared here have to come from the recording.
// The 17 blocks end at 98.7 ms, within the 0.1 s of the file.
TEST_F(SimulatedBackground, PlaysTheRecordingAsTheSimulatedArray) {
  WriteRecording("street.zqlint16", 1.0);
  auto reader = Open(Silent(R"("fileDuration": 0.1, "backgroundArrayFiles": [{"path": "street.zqlint16"}])"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->GetGroupAttributes(0), DemoArrayAttributes(44100.0));
  for (int64_t k = 0; k < 17; ++k) {
    auto block = reader->ReadNextBlock();
    ASSERT_EQ(Offset(*reader, block->blockIdentifier), k * kBlockNs);
    ASSERT_EQ(Samples(*block), RecordedBlock(k)) << k;
  }
}

// Mixed as gain x background + mix in double precision, truncated toward zero and limited to
// the int16 range.
TEST_F(SimulatedBackground, AppliesItsGainWithSaturation) {
  WriteRecording("street.zqlint16", 1.0);
  struct Case {
    double gainDb;
  };
  for (const Case& c : {Case{6.0}, Case{-6.0}, Case{-200.0}}) {
    auto reader = Open(Silent(R"("fileDuration": 0.05, "backgroundArrayFiles": [{"path": "street.zqlint16", "gain": )" +
                              std::to_string(c.gainDb) + "}]"));
    ASSERT_TRUE(reader);
    // Decibels of amplitude, hence dB / 20: 6 dB is a factor of about 1.995, -6 dB about 0.501. At
    // -200 dB the factor is 1e-10, so even a full-scale sample truncates to zero.
    const double gain = std::pow(10.0, c.gainDb * 0.05);
    size_t saturated = 0;
    for (int64_t k = 0; k < 4; ++k) {
      const std::vector<int16_t> mixed = Samples(*reader->ReadNextBlock());
      const std::vector<int16_t> recorded = RecordedBlock(k);
      for (size_t i = 0; i < mixed.size(); ++i) {
        const double expected = std::clamp(std::trunc(gain * recorded[i]), -32768.0, 32767.0);
        ASSERT_EQ(mixed[i], expected) << c.gainDb << " dB, block " << k << ", sample " << i;
        saturated += expected == 32767.0 ? 1 : 0;
      }
    }
    // Makes sure that the limit is really reached with the positive gain and not with the others.
    // At 6 dB, recorded samples above 16422 come out as 32767.
    EXPECT_EQ(saturated > 0, c.gainDb > 0) << c.gainDb;
  }
}

// A point source on top of a background: each sample is the saturated sum.
TEST_F(SimulatedBackground, PointSourcesAddToTheBackgroundWithSaturation) {
  WriteRecording("street.zqlint16", 1.0);
  const std::string source =
      R"({"position": {"point": [0, 0, 5]}, "soundSource": {"type": "sin", "spl": 113, "frequency": 1000}})";
  // The source is rendered once by itself and once over the background. The blocks are then
  // compared sample by sample, so both simulations must give the same channel order, rate and
  // block size.
  auto alone = Open(Silent(R"("fileDuration": 0.05, "pointSources": [)" + source + "]"));
  auto mixed = Open(Silent(R"("fileDuration": 0.05, "pointSources": [)" + source +
                           R"(], "backgroundArrayFiles": [{"path": "street.zqlint16"}])"));
  ASSERT_TRUE(alone && mixed);
  size_t saturated = 0;
  for (int64_t k = 0; k < 8; ++k) {
    const std::vector<int16_t> a = Samples(*alone->ReadNextBlock());
    const std::vector<int16_t> m = Samples(*mixed->ReadNextBlock());
    const std::vector<int16_t> b = RecordedBlock(k);
    for (size_t i = 0; i < m.size(); ++i) {
      // The sum is formed as int, beyond the int16 range, and limited afterwards: 30000 + 10000
      // gives 32767 and does not wrap around.
      const int expected = std::clamp(int(a[i]) + int(b[i]), -32768, 32767);
      ASSERT_EQ(int(m[i]), expected) << "block " << k << ", sample " << i;
      saturated += expected == 32767 ? 1 : 0;
    }
  }
  // Without a sample at the limit the test would also pass for a mixer that never saturates.
  EXPECT_GT(saturated, 0u);
}

// An entry sounds from its start up to, but not including, its end.
TEST_F(SimulatedBackground, IsHeardFromItsStartUntilBeforeItsEnd) {
  WriteRecording("street.zqlint16", 1.0);
  // Blocks 4 (23.22 ms) to 8 (46.44 ms) begin within [23.2 ms, 52.2 ms).
  const long long start = 23200000, end = 52200000;
  auto reader = Open(Silent(
      R"("fileDuration": 0.1, "backgroundArrayFiles": [{"path": "street.zqlint16", "start": 0.0232, "end": 0.0522}])"));
  ASSERT_TRUE(reader);
  // Counts the recording's blocks apart from the simulation's: the entry plays from its own
  // beginning, so simulation block 4 holds recording block 0.
  int64_t played = 0;
  for (int64_t k = 0; k < 17; ++k) {
    auto block = reader->ReadNextBlock();
    const long long offset = Offset(*reader, block->blockIdentifier);
    const std::vector<int16_t> samples = Samples(*block);
    const bool silent = std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
    if (offset >= start && offset < end) {
      EXPECT_EQ(samples, RecordedBlock(played)) << offset;
      ++played;
    } else {
      EXPECT_TRUE(silent) << offset;
    }
  }
  // Block 9 begins at 52.25 ms, just after the end, and has to be silent as a whole.
  EXPECT_EQ(played, 5);
}

// Without a fileDuration the simulation lasts until the entry ends: start plus clip length, 0.2 +
// (0.4 - 0.1) = 0.5 s, or the entry's `end`, or else the whole recording. A given fileDuration
// takes precedence, even when it is longer than the entry.
TEST_F(SimulatedBackground, LoopsItsClipAndSetsTheDuration) {
  WriteRecording("street.zqlint16", 1.0);
  struct Case {
    std::string entry;
    std::string extra;
    double duration;
  };
  const Case cases[] = {
      {R"({"path": "street.zqlint16", "start": 2, "clipStart": 1, "clipEnd": 4})", "", 0.0},  // refused: clip
      {R"({"path": "street.zqlint16", "start": 0.2, "clipStart": 0.1, "clipEnd": 0.4})", "", 0.5},
      {R"({"path": "street.zqlint16", "start": 0.2, "clipStart": 0.1, "clipEnd": 0.4})", R"("fileDuration": 2, )", 2.0},
      {R"({"path": "street.zqlint16", "end": 0.7})", "", 0.7},
      {R"({"path": "street.zqlint16"})", "", 1.0},
  };
  for (const Case& c : cases) {
    WriteDescription(Silent(c.extra + R"("backgroundArrayFiles": [)" + c.entry + "]"));
    SimulatedMultiplexedInputStreams reader;
    // A duration of 0 marks the case that must be refused: its clip ends at 4 s in a recording of
    // 1 s. The message is compared only up to the recording's own length, which is left open.
    if (c.duration == 0.0) {
      EXPECT_THROW(reader.Open(Folder().string()), std::exception);
      EXPECT_NE(ErrorReport().find("Selected clip is outside of the provided array background file (4.000000 vs "),
                std::string::npos)
          << ErrorReport();
      continue;
    }
    ASSERT_NO_THROW(reader.Open(Folder().string())) << c.entry << ErrorReport();
    // The tolerance is about five blocks of 5.8 ms, as a recording consists of whole blocks and
    // need not last exactly the nominal time.
    EXPECT_NEAR(reader.GetDuration().GetSeconds(), c.duration, 0.03) << c.entry;
  }

  // A 0.1 s clip repeats: after its blocks the clip's first block comes again.
  auto reader = Open(Silent(R"("fileDuration": 0.5, "backgroundArrayFiles": [
                                 {"path": "street.zqlint16", "clipStart": 0.1, "clipEnd": 0.2}])"));
  ASSERT_TRUE(reader);
  std::vector<std::vector<int16_t>> blocks;
  for (int k = 0; k < 40; ++k) blocks.push_back(Samples(*reader->ReadNextBlock()));
  // The first block that begins at or after the clip's start: 4410 / 256 = 17.2, so block 18.
  const int64_t first = int64_t(std::ceil(0.1 * 44100.0 / kFrames));
  EXPECT_EQ(blocks[0], RecordedBlock(first));
  // The blocks that begin at or before the clip end play, then the clip starts again.
  const int64_t last = int64_t(std::floor(0.2 * 44100.0 / kFrames));
  // Both ends count: 8820 / 256 = 34.5 makes block 34 the last, so the loop has 34 - 18 + 1 = 17
  // blocks. The 40 blocks read cover two full rounds and six blocks of a third.
  const size_t length = size_t(last - first + 1);
  for (size_t k = 0; k < blocks.size(); ++k) {
    EXPECT_EQ(blocks[k], RecordedBlock(first + int64_t(k % length))) << k;
  }
}

TEST_F(SimulatedBackground, RefusesRecordingsOfDifferentArrays) {
  WriteRecording("a.zqlint16", 0.5);
  WriteRecording("b.zqlint16", 0.5, 22050.0);
  struct Case {
    std::string description;
    std::string message;
  };
  // The messages are searched for in the error report, so they must match its wording. The last
  // one uses std::to_string for the gain because 1e300 is written out there as a long decimal
  // number.
  const Case cases[] = {
      {R"({"backgroundArrayFiles": [{"path": "a.zqlint16"}, {"path": "b.zqlint16"}]})",
       "All provided array background files need to be from the same array geometry and with the same sample "
       "frequency"},
      {R"({"array": "qrl", "backgroundArrayFiles": [{"path": "a.zqlint16"}]})",
       "Do not specify array type ('T1'), sample rate or firmware when using array background files"},
      {R"({"firmware": "1.2.0", "backgroundArrayFiles": [{"path": "a.zqlint16"}]})",
       "Do not specify array type ('QRD910'), sample rate or firmware when using array background files"},
      {R"({"backgroundArrayFiles": [{"path": "a.zqlint16", "gain": 1e300}]})",
       "Background gain must be a finite number of dB (" + std::to_string(1e300) + ")"},
  };
  for (const Case& c : cases) {
    WriteDescription(c.description);
    EXPECT_THROW(SimulatedMultiplexedInputStreams().Open(Folder().string()), std::exception) << c.description;
    EXPECT_EQ(ErrorReport().find(c.message) != std::string::npos, true) << c.description << ": " << ErrorReport();
  }
  // Two recordings of the same array play together.
  WriteRecording("c.zqlint16", 0.5);
  auto reader = Open(R"({"backgroundArrayFiles": [{"path": "a.zqlint16"}, {"path": "c.zqlint16", "gain": -6}]})");
  ASSERT_TRUE(reader);
  // Both entries start together, so the duration is that of one recording and not the sum. A
  // different gain does not count as a different array.
  EXPECT_NEAR(reader->GetDuration().GetSeconds(), 0.5, 0.03);
}

// A recording with array audio and a JPEG frame every 0.1 s (from 1 ms), frame n a plain picture of grey
// level 40 n; the simulation shows those frames while the entry plays.
TEST_F(SimulatedBackground, ShowsTheRecordingsVideo) {
  // The recording is written by hand here, with silent audio as stream 0 and the pictures as
  // stream 1. The writer is closed and released before the simulation opens the file.
  const std::string path = (Folder() / "camera.zqlint16").string();
  const ZqKeyValueList attributes = DemoArrayAttributes(44100.0);
  const std::shared_ptr<ArrayConfiguration> configuration = ArrayConfiguration::Create(attributes);
  {
    const auto writer = ZqlFileUtils::GetCorrectOutputStreamForVersion(path, FileVersion::Storage_Version_Int16, {});
    writer->SetStreamGroupCount(1);
    writer->SetStreamCount(0, 2);
    writer->SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
    writer->SetGroupAttributes(0, attributes);
    writer->SetStreamAttributes(
        StreamIdentifier{0, 0},
        ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
    writer->SetStreamAttributes(StreamIdentifier{0, 1}, ZqKeyValueList{{"Type", ZqValue("VideoStream")},
                                                                       {"VideoFormat", ZqValue("MotionJpeg")}});
    const ZqTimestamp start(1000.0);
    const auto audio = ZqHeapDataBlock::Create(uint64_t(kFrames * kChannels * 2));
    std::memset(audio->Data(), 0, audio->Size());
    int frame = 0;
    // 86 blocks last about 499 ms, enough for the five frames at 1, 101, 201, 301 and 401 ms.
    for (int64_t k = 0; k < 86; ++k) {
      const ZqTimestamp blockTime = Int16TestRecording::BlockTimestamp(start, *configuration, k);
      const ZqTimestamp frameTime = start + ZqTimeInterval(100000000LL * frame + 1000000);
      // A frame is appended just before the first audio block later than it, which keeps the file
      // in time order. Frame 0, at 1 ms, comes between block 0 and block 1 at 5.8 ms. One frame
      // per block is enough, as frames are 100 ms apart.
      if (frameTime < blockTime && frame < 5) {
        auto picture = std::make_shared<RawRgbImage>(RawRgbImage::Size{32, 24}, 3, 32 * 3);
        // Equal bytes in all channels make a grey, from 40 for the first frame to 200 for the
        // fifth, which still fits into a byte.
        std::memset(picture->Data(), 40 * (frame + 1), picture->SizeInBytes());
        writer->AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
            BlockIdentifier{StreamIdentifier{0, 1}, frameTime}, JpegCodec::EncodeRawToJpeg(picture, 1.0f)}));
        ++frame;
      }
      writer->AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, blockTime}, audio}));
    }
    writer->Close();
  }
  // The red global colour cannot be taken for a recorded frame, since its channels are at 0 or 255
  // and not near any of the grey levels.
  auto reader = Open(Silent(R"("video": {"dimensions": [32, 24], "globalColor": "#FF0000"},
                                "backgroundArrayFiles": [{"path": "camera.zqlint16", "useVideo": true}])"));
  ASSERT_TRUE(reader);
  // Each frame follows the audio block before it in the recording, 1 ns after that block.
  std::vector<int> greys;
  std::vector<long long> times;
  // Reads until the reader throws at the end of the stream, so the number of blocks need not be
  // known.
  for (;;) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader->ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    times.push_back(Offset(*reader, block->blockIdentifier));
    if (block->blockIdentifier.streamIdentifier.streamIndex != 1) continue;
    // The frame recorded at 101 ms follows block 17 and is expected at 17 * 5805056 + 1 ns, which
    // leaves a remainder of 1.
    EXPECT_EQ(times.back() % kBlockNs, 1) << times.back();
    const auto picture = JpegCodec::DecodeJpegToRaw(block->data);
    ASSERT_EQ(picture->size.width, 32);
    greys.push_back(picture->Data()[0]);
  }
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // With no frames at all the loop below would check nothing and pass.
  ASSERT_FALSE(greys.empty());
  for (size_t n = 0; n < greys.size(); ++n) {
    // JPEG is lossy, so a grey may be off by a few levels. The frames are 40 levels apart, so a
    // swapped or repeated one still fails.
    EXPECT_NEAR(greys[n], 40 * int(n + 1), 4) << n;
  }
}

}  // namespace

}  // namespace simulated_background_recording_test

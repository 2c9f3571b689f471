/*
 * Writes WAV files with known samples and checks the bytes on disk, field by field, against values
 * worked out by hand. A writer goes through StartWriting, any number of data calls and
 * StopWriting, which fills in the sizes that stay 0 until then. A start time adds a broadcast
 * chunk, so the samples begin at byte 654 instead of 44. Further tests cover use as a pass-through
 * effect in a chain, the limit set by the 32-bit size fields, and how sox and ffprobe read the
 * result.
 */
#include <core/audio/effects/WavWriter.h>

#include "audio/effects/EffectTestBlocks.h"

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace wav_writer_test {

namespace {

// Copies the bytes, so the offset need not be aligned, and reads them in the host's byte order,
// which matches the little-endian WAV fields on a little-endian machine. The caller must make sure
// that four bytes exist at the offset.
uint32_t Read32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

uint16_t Read16(const std::string& bytes, size_t at) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

uint64_t Read64(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  std::memcpy(&value, bytes.data() + at, 8);
  return value;
}

// 14:30:00.25 local time on 2024-05-17.
ZqTimestamp LocalAfternoon() {
  std::tm local{};
  // Years count from 1900 and months from 0, so 124 and 4 mean May 2024.
  local.tm_year = 124;
  local.tm_mon = 4;
  local.tm_mday = 17;
  local.tm_hour = 14;
  local.tm_min = 30;
  // A negative value lets mktime work out whether daylight saving time applies; a fixed one could
  // shift the hour in some time zones.
  local.tm_isdst = -1;
  return ZqTimestamp(static_cast<long long>(std::mktime(&local)) * 1'000'000'000LL + 250'000'000LL);
}

// A range starting in the distant past stands for no start time: the header then stays at 44
// bytes, without the broadcast chunk.
const ZqTimeRange kNoStart(ZqTimestamp::DistantPast(), ZqTimestamp::DistantPast());

}  // namespace

TEST(WavWriterTest, WritesTheHeaderTableOfEachLayout) {
  struct Case {
    const char* name;
    int channels;
    double rateHz;
    WaveHeader::WavFormat format;
    bool start;
    uint32_t frames;
    size_t headerBytes;
    uint16_t tag, blockAlign, bits;
    uint32_t byteRate, dataBytes, riffSize;
  };
  // The figures follow from each other. Stereo float has 2 * 4 = 8 bytes a frame, so 480 frames
  // take 3840 bytes, and the RIFF size leaves out its own first 8 bytes: 44 + 3840 - 8 = 3876. The
  // broadcast chunk adds 8 + 602 = 610 bytes to the header.
  const Case cases[] = {
      {"mono 16-bit", 1, 44100.0, WaveHeader::PCM16, false, 44100, 44, 1, 2, 16, 88200, 88200, 88236},
      {"mono 16-bit with start", 1, 44100.0, WaveHeader::PCM16, true, 44100, 654, 1, 2, 16, 88200, 88200, 88846},
      {"stereo float", 2, 48000.0, WaveHeader::Float32, false, 480, 44, 3, 8, 32, 384000, 3840, 3876},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / "out.wav").string();
    // The range with a start has no length, yet the samples are expected in full: data added
    // directly is not filtered by the range.
    const ZqTimeRange range = c.start ? ZqTimeRange(LocalAfternoon(), LocalAfternoon()) : kNoStart;
    WavWriter writer(path, c.rateHz, c.channels, range, c.format);
    writer.StartWriting(false);
    const std::vector<float> samples(c.frames, 0.25f);
    if (c.channels == 1) {
      writer.AddMonoData(samples.data(), static_cast<int>(samples.size()));
    } else {
      writer.AddStereoData(samples.data(), samples.data(), static_cast<int>(samples.size()));
    }
    EXPECT_EQ(Read32(ZqTestTempFolder::ReadFile(path), 4), 0u) << "sizes stay 0 while writing";
    writer.StopWriting(false);
    const std::string bytes = ZqTestTempFolder::ReadFile(path);
    ASSERT_EQ(bytes.size(), c.headerBytes + c.dataBytes);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(Read32(bytes, 4), c.riffSize);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Read32(bytes, 16), 16u);
    EXPECT_EQ(Read16(bytes, 20), c.tag);
    EXPECT_EQ(Read16(bytes, 22), c.channels);
    EXPECT_EQ(Read32(bytes, 24), static_cast<uint32_t>(c.rateHz));
    EXPECT_EQ(Read32(bytes, 28), c.byteRate);
    EXPECT_EQ(Read16(bytes, 32), c.blockAlign);
    EXPECT_EQ(Read16(bytes, 34), c.bits);
    // Counted back from the end of the header, as the data chunk header is its last 8 bytes with
    // or without a broadcast chunk.
    EXPECT_EQ(bytes.substr(c.headerBytes - 8, 4), "data");
    EXPECT_EQ(Read32(bytes, c.headerBytes - 4), c.dataBytes);
    EXPECT_EQ(writer.GetFramesWritten(), c.frames);
  }
}

TEST(WavWriterTest, StampsTheStartTimeInItsBroadcastWaveChunk) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "bext.wav").string();
  WavWriter writer(path, 48000.0, 1, ZqTimeRange(LocalAfternoon(), LocalAfternoon()), WaveHeader::PCM16);
  writer.StartWriting(false);
  writer.StopWriting(false);
  const std::string bytes = ZqTestTempFolder::ReadFile(path);
  // No samples are added, so the file is the header alone.
  ASSERT_EQ(bytes.size(), 654u);
  EXPECT_EQ(bytes.substr(36, 4), "bext");
  EXPECT_EQ(Read32(bytes, 40), 602u);
  // Building the string from a pointer stops at the first zero byte, which cuts off the padding of
  // the fixed-size text field.
  EXPECT_EQ(std::string(bytes.data() + 44), LocalAfternoon().ToIso8601(9));
  EXPECT_EQ(bytes.substr(364, 10), "2024-05-17");
  EXPECT_EQ(bytes.substr(374, 8), "14-30-00");
  // The start as a count of samples since local midnight: 14:30:00.25 is 52200.25 s, times 48000
  // gives 2505612000. The quarter second missing from the time text above survives here as 12000
  // samples.
  EXPECT_EQ(Read64(bytes, 382), 2505612000u);
  EXPECT_EQ(Read16(bytes, 390), 2u);
}

TEST(WavWriterTest, ConvertsSamplesTo16BitWithClipping) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "pcm.wav").string();
  WavWriter writer(path, 44100.0, 1, kNoStart, WaveHeader::PCM16);
  writer.StartWriting(false);
  const std::vector<float> samples = {1.5f, 1.0f, 0.5f, -1.0f, -1.5f, std::numeric_limits<float>::quiet_NaN()};
  writer.AddMonoData(samples.data(), static_cast<int>(samples.size()));
  writer.StopWriting(false);
  const std::string bytes = ZqTestTempFolder::ReadFile(path);
  ASSERT_EQ(bytes.size(), 44u + 12u);
  std::vector<int16_t> written(6);
  std::memcpy(written.data(), bytes.data() + 44, 12);
  // Samples are scaled by 32767 and truncated, so 0.5 gives 16383 from 16383.5 and -1.0 gives
  // -32767. Only values beyond that reach -32768, as -1.5 does by clipping. NaN ends at the upper
  // limit.
  EXPECT_EQ(written, (std::vector<int16_t>{32767, 32767, 16383, -32767, -32768, 32767}));
}

TEST(WavWriterTest, RefusesDataOfTheOtherChannelCountEvenWhenIdle) {
  ZqTestTempFolder folder;
  const float samples[2] = {0.0f, 0.0f};
  WavWriter stereo((folder / "s.wav").string(), 44100.0, 2, kNoStart, WaveHeader::PCM16);
  WavWriter mono((folder / "m.wav").string(), 44100.0, 1, kNoStart, WaveHeader::PCM16);
  // Neither writer has been started, so the channel count must be checked before the writer looks
  // at whether it is writing.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stereo.AddMonoData(samples, 2); }),
            "Cannot add mono data to non mono wav file");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mono.AddStereoData(samples, samples, 2); }),
            "Cannot add stereo data to non stereo wav file");
  // As a chain effect the writer takes mono only, and a stereo writer refuses the block rather
  // than ignoring it.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stereo.ProcessAudioData(MakeSamplesBlock({0.0f})); }),
            "Not fixed for stereo");
  // A second start is an error and does not restart the file; the first recording still has to be
  // stopped.
  mono.StartWriting(false);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mono.StartWriting(false); }),
            "WavWriter::StartWriting already writing");
  mono.StopWriting(false);
  EXPECT_FALSE(std::filesystem::exists(folder / "s.wav")) << "nothing is made before StartWriting";
}

TEST(WavWriterTest, InAChainRecordsThePassBetweenTheFirstTwoBackwardJumps) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "chain.wav").string();
  WavWriter writer(path, 44100.0, 1, ZqTimeRange(ZqTimestamp(100LL), ZqTimestamp(200LL)), WaveHeader::Float32);
  writer.StartWriting(false);
  // Each block holds two equal samples, so the values in the file tell which blocks were written.
  const auto blockAt = [](long long ns, float value) {
    auto data = ZqHeapDataBlock::Create(2 * sizeof(float));
    float* samples = static_cast<float*>(data->Data());
    samples[0] = samples[1] = value;
    return std::shared_ptr<ProcessingBlock>(std::make_shared<AudioProcessingBlock>(
        ZqTimestamp(ns), StreamEvent{}, data, AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, 2LL));
  };
  // Stamps 150, 190, then back to 100 (written), 140 (written), back to 100: off again.
  const std::pair<long long, float> blocks[] = {{150, 1.0f}, {190, 2.0f}, {100, 3.0f}, {140, 4.0f}, {100, 5.0f}};
  // 150 and 190 lie inside the range of 100 to 200 but come before any backward jump, so they are
  // not recorded. The step from 190 to 100 switches recording on and the one from 140 to 100
  // switches it off.
  for (const auto& [ns, value] : blocks) {
    const auto block = blockAt(ns, value);
    // The same block must come back whether it is recorded or not, so the writer can sit in a
    // chain unnoticed.
    EXPECT_EQ(writer.ProcessAudioData(block), block);
  }
  writer.StopWriting(false);
  const std::string bytes = ZqTestTempFolder::ReadFile(path);
  // Two recorded blocks of two floats make the 16 bytes after the header.
  ASSERT_EQ(bytes.size(), 654u + 16u);
  std::vector<float> written(4);
  std::memcpy(written.data(), bytes.data() + 654, 16);
  EXPECT_EQ(written, (std::vector<float>{3.0f, 3.0f, 4.0f, 4.0f}));
}

TEST(WavWriterTest, ACloneWrites16BitPcm) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "clone.wav").string();
  WavWriter writer(path, 44100.0, 1, kNoStart, WaveHeader::Float32);
  // The clone keeps the path but not the float format. The original is never started, so the file
  // read below comes from the clone alone.
  const auto clone = std::dynamic_pointer_cast<WavWriter>(writer.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_FALSE(clone->IsWriting());
  clone->StartWriting(false);
  clone->StopWriting(false);
  EXPECT_EQ(Read16(ZqTestTempFolder::ReadFile(path), 20), 1u);
}

TEST(WavWriterTest, SizesThatPassTheRiffFieldsAreRefusedNotWrapped) {
  for (const bool bext : {false, true}) {
    SCOPED_TRACE(bext);
    WaveHeader header(2, 48000, WaveHeader::Float32);
    if (bext) {
      header.InitiateBWFHeader(LocalAfternoon());
    }
    // The RIFF size counts the header without its first 8 bytes plus the data, and must fit in 32
    // bits. With a 44-byte header that leaves 4294967295 - 36 = 4294967259 bytes; the broadcast
    // chunk lowers it by 610.
    const uint64_t limit = 0xFFFFFFFFull - (header.GetLength() - 8);
    EXPECT_EQ(header.GetMaximumDataBytes(), limit);
    std::shared_ptr<ZqIoStream> stream = ZqBufferIoStream::Open(ZqStream::ReadWriteTruncate);
    header.WriteHeader(stream);
    // Only the sizes are written, so the limit can be tested without gigabytes of samples.
    header.Finalize(stream, limit);
    // Finalize goes back to fill in the size fields and must then return the write position to the
    // end of the header.
    EXPECT_EQ(stream->GetWritePosition(), header.GetLength());
    stream->SetReadPosition(0);
    std::string bytes(header.GetLength(), '\0');
    stream->Read(bytes.data(), header.GetLength());
    EXPECT_EQ(Read32(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Read32(bytes, header.GetLength() - 4), limit);
    // One byte more would wrap the RIFF size to 0, so it has to throw instead.
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { header.Finalize(stream, limit + 1); }),
              "WAV Header: the sizes do not fit the 32-bit fields of a WAV file");
  }
}

TEST(WavWriterTest, AWriterThatWouldPassFourGibibytesStopsWithAnError) {
  // /dev/null takes the 4 GiB without keeping them.
  WavWriter writer("/dev/null", 48000.0, 2, kNoStart, WaveHeader::Float32);
  writer.StartWriting(false);
  constexpr int kChunkFrames = 1 << 20;
  const std::vector<float> samples(kChunkFrames, 0.0f);
  // 8 bytes a frame after the 36 header bytes that count towards the RIFF size: 536870907 frames
  // at most.
  const uint64_t limitFrames = (0xFFFFFFFFull - 36) / 8;
  // The text the helper returns when nothing is thrown, used below to recognise the first call
  // that fails.
  const std::string none = ZqErrorText<ZqException>([] {});
  std::string thrown = none;
  uint64_t calls = 0;
  // The cap on calls ends the loop even if the error never comes; it is expected on call 512.
  while (thrown == none && calls < 1000) {
    thrown = ZqErrorText<ZqException>([&] { writer.AddStereoData(samples.data(), samples.data(), kChunkFrames); });
    ++calls;
  }
  EXPECT_EQ(thrown, "WavWriter: the file would pass the 4 GiB that a WAV file can hold");
  // A chunk that does not fit is refused whole. 511 chunks of 1048576 frames fit, and the 512th
  // would end at 536870912, five frames past the limit, so 535822336 frames remain counted.
  EXPECT_EQ(writer.GetFramesWritten(), (limitFrames / kChunkFrames) * kChunkFrames);
  EXPECT_FALSE(writer.IsWriting());
  // Stopped: further data is ignored.
  writer.AddStereoData(samples.data(), samples.data(), 1);
  EXPECT_EQ(writer.GetFramesWritten(), (limitFrames / kChunkFrames) * kChunkFrames);
}

TEST(WavWriterTest, FilesPassSoxAndFfprobe) {
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("ffprobe");
  struct Case {
    const char* name;
    int channels;
    WaveHeader::WavFormat format;
    bool start;
    std::string soxEncoding;
    std::string codec;
  };
  const Case cases[] = {
      {"pcm16 mono", 1, WaveHeader::PCM16, false, "16-bit Signed Integer PCM", "pcm_s16le"},
      {"float stereo", 2, WaveHeader::Float32, false, "32-bit Floating Point PCM", "pcm_f32le"},
      {"pcm16 stereo bext", 2, WaveHeader::PCM16, true, "16-bit Signed Integer PCM", "pcm_s16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / "tool.wav").string();
    const ZqTimeRange range = c.start ? ZqTimeRange(LocalAfternoon(), LocalAfternoon()) : kNoStart;
    WavWriter writer(path, 48000.0, c.channels, range, c.format);
    writer.StartWriting(false);
    // One second at 1000 Hz holds whole periods, so writing the buffer twice gives a tone without
    // a jump at the join.
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 1000.0 * static_cast<double>(i) / 48000.0));
    }
    for (int second = 0; second < 2; ++second) {
      if (c.channels == 1) {
        writer.AddMonoData(tone.data(), 48000);
      } else {
        writer.AddStereoData(tone.data(), tone.data(), 48000);
      }
    }
    writer.StopWriting(false);

    const auto sox = zqtest::Run("sox --i " + zqtest::Quoted(path));
    ASSERT_EQ(sox.exitCode, 0) << sox.output;
    EXPECT_NE(sox.output.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << sox.output;
    EXPECT_NE(sox.output.find("Sample Rate    : 48000"), std::string::npos) << sox.output;
    // The tools count samples per channel, so two seconds are 96000 for mono and stereo alike.
    EXPECT_NE(sox.output.find("Duration       : 00:00:02.00 = 96000 samples"), std::string::npos) << sox.output;
    EXPECT_NE(sox.output.find(c.soxEncoding), std::string::npos) << sox.output;

    // With -v error the tool prints its complaints and the requested entries, nothing else, which
    // makes the search for an error text below meaningful.
    const auto probe = zqtest::Run(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts:format_tags=time_reference "
        "-of default=noprint_wrappers=1 " +
        zqtest::Quoted(path));
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.output.find("codec_name=" + c.codec), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("sample_rate=48000"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("duration_ts=96000"), std::string::npos) << probe.output;
    // The same start time and rate as in the broadcast chunk test, so the same sample count since
    // midnight is expected, now as read by another program.
    if (c.start) {
      EXPECT_NE(probe.output.find("TAG:time_reference=2505612000"), std::string::npos) << probe.output;
    }
    // Leaving out the first letter matches both "Error" and "error".
    EXPECT_EQ(probe.output.find("rror"), std::string::npos) << probe.output;
  }
}

}  // namespace wav_writer_test

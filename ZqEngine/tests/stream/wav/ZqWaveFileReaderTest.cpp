/*
 * Builds small RIFF/WAVE files as byte strings, writes them to a temporary folder and checks what
 * ZqWaveFileReader makes of them. The string helpers nest: Le encodes the numbers, Chunk frames a
 * body, Fmt and Bext make particular chunks, and Riff wraps them for the fixture to write. The
 * reader takes in the header at construction and then keeps one read position, which every read
 * method advances and from which BytesAvailable and GetTime follow. Order therefore matters within
 * a test: a second read continues where the first stopped. Large data chunks are made by extending
 * the file instead of building the bytes in memory.
 */
#include <core/stream/wav/ZqWaveFileReader.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Writes the low byte first: Le(1000, 4) gives E8 03 00 00. Bits above the requested width are
// dropped, and bytes must not exceed 8, the width of the value.
std::string Le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// One chunk with its pad byte when the body is odd.
std::string Chunk(const std::string& id, const std::string& body) {
  // The size field counts the body without its pad byte. A body of "abc" stores size 3 but takes
  // 12 bytes in the file: 4 for the id, 4 for the size, 3 for the body and 1 for the pad.
  return id + Le(body.size(), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// Block alignment and byte rate are derived, so they agree with the other fields: 2 channels of 16
// bits at 48000 Hz give 4 bytes per frame and 192000 bytes per second. Without extra the body is
// 16 bytes; extra lies inside the chunk and raises its size.
std::string Fmt(int format, int channels, int sampleRateHz, int bits, const std::string& extra = "") {
  const int align = channels * bits / 8;
  return Chunk("fmt ", Le(format, 2) + Le(channels, 2) + Le(sampleRateHz, 4) + Le(sampleRateHz * align, 4) +
                           Le(align, 2) + Le(bits, 2) + extra);
}

// The RIFF size covers "WAVE" and the chunks, hence the 4 added. Anything a test appends to the
// result is not counted; the tests for very large data append their data chunk that way, and the
// reader still has to find it.
std::string Riff(const std::string& chunks) { return "RIFF" + Le(chunks.size() + 4, 4) + "WAVE" + chunks; }

// The cast to uint16_t keeps the two's complement bits, so -2 is stored as FE FF.
std::string Pcm16(const std::vector<int16_t>& samples) {
  std::string out;
  for (int16_t s : samples) out += Le(static_cast<uint16_t>(s), 2);
  return out;
}

// Copies the floats in the byte order of the host, which is the order of the file format on a
// little-endian machine.
std::string Float32(const std::vector<float>& samples) {
  std::string out(samples.size() * 4, '\0');
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// A "bext" body: origination date and time at their places, zero elsewhere.
std::string Bext(const std::string& date, const std::string& time, size_t size = 602) {
  // The body is first made at least 338 bytes long, the end of the time field (330 + 8), so that
  // both replacements stay in range, and is then cut to the requested size. A size of 100 thus
  // loses date and time altogether. The date must have 10 characters and the time 8, or the bytes
  // behind them would shift.
  std::string body(std::max<size_t>(size, 338), '\0');
  body.replace(320, 10, date);
  body.replace(330, 8, time);
  body.resize(size);
  return Chunk("bext", body);
}

class ZqWaveFileReaderTest : public ::testing::Test {
 protected:
  // Calls with the default name share one path within a test. A test that needs two different
  // files open together gives them different names, so that writing the second leaves the first
  // alone.
  std::string Write(const std::string& content, const std::string& name = "sound.wav") {
    const auto path = mFolder / name;
    ZqTestTempFolder::WriteFile(path, content);
    return path.string();
  }

  ZqTestTempFolder mFolder;
};

}  // namespace

TEST_F(ZqWaveFileReaderTest, HeaderTable) {
  const std::string data = Chunk("data", Pcm16({1, 2, 3, 4}));
  struct Case {
    const char* name;
    std::string file;
    std::string error;  // empty: accepted
  };
  // Stands for "this text followed by the path" in the table, as the path is not known until the
  // file is written. The loop below adds it.
  const std::string failed = "Failed to open file: ";
  // The order of the checks shows in the results: three channels of 24 bits are reported for the
  // channel count, not for the depth. A bext chunk is accepted after fmt but refused before it. An
  // unsupported depth names the number of bits for 8 and 24 bit PCM and 64 bit float, while 12 bit
  // PCM and 16 bit float give the general open error.
  const Case cases[] = {
      {"plain", Riff(Fmt(1, 2, 48000, 16) + data), ""},
      {"junk of odd size first", Riff(Chunk("JUNK", "abc") + Fmt(1, 2, 48000, 16) + data), ""},
      {"longer fmt", Riff(Fmt(1, 2, 48000, 16, Le(0, 2)) + data), ""},
      {"list of odd size", Riff(Fmt(1, 2, 48000, 16) + Chunk("LIST", "INFOx") + data), ""},
      {"float", Riff(Fmt(3, 1, 48000, 32) + Chunk("data", Float32({0.5f}))), ""},
      {"bext before fmt", Riff(Bext("2024-05-17", "12-30-05") + Fmt(1, 2, 48000, 16) + data), failed},
      {"not wave", "RIFX" + Riff(Fmt(1, 2, 48000, 16) + data).substr(4), failed},
      {"12-bit pcm", Riff(Fmt(1, 2, 48000, 12) + data), failed},
      {"extensible", Riff(Fmt(0xFFFE, 2, 48000, 16) + data), failed},
      {"float of 16 bits", Riff(Fmt(3, 2, 48000, 16) + data), failed},
      {"no channels", Riff(Fmt(1, 0, 48000, 16) + data), failed},
      {"no sample rate", Riff(Fmt(1, 2, 0, 16) + data), failed},
      {"empty data", Riff(Fmt(1, 2, 48000, 16) + Chunk("data", "")), failed},
      {"short fmt", Riff(Chunk("fmt ", std::string(14, '\1')) + std::string(10, '\0') + data), failed},
      {"24-bit pcm", Riff(Fmt(1, 2, 48000, 24) + data),
       "ZqWaveFileReader: Unsupported bit depth for wave file: 24 (Compression Type: PCM)"},
      {"8-bit pcm", Riff(Fmt(1, 1, 48000, 8) + data),
       "ZqWaveFileReader: Unsupported bit depth for wave file: 8 (Compression Type: PCM)"},
      {"64-bit float", Riff(Fmt(3, 2, 48000, 64) + data),
       "ZqWaveFileReader: Unsupported bit depth for wave file: 64 (Compression Type: IEEEFloat)"},
      {"three channels of 24 bits", Riff(Fmt(1, 3, 48000, 24) + data),
       "ZqWaveFileReader: Unsupported number of channels: 3"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.file);
    const std::string expected = c.error == failed ? failed + path : c.error;
    // The reader lives only inside the lambda, so it is gone before the next case writes to the
    // same path.
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqWaveFileReader reader(path); }),
              expected.empty() ? "<no exception>" : expected)
        << c.name;
  }
}

TEST_F(ZqWaveFileReaderTest, FileEndingBeforeTheDataChunkRaisesTheStreamError) {
  // The LIST chunk is well formed, but nothing follows it, so the search for the data chunk runs
  // into the end of the file. This raises the stream's own exception type, not the open error of
  // the header table.
  const std::string path = Write(Riff(Fmt(1, 2, 48000, 16) + Chunk("LIST", "INFO")));
  EXPECT_THROW(ZqWaveFileReader reader(path), ZqEndOfStreamException);
  EXPECT_THROW(ZqWaveFileReader reader(mFolder / "missing.wav"), ZqIoException);
}

TEST_F(ZqWaveFileReaderTest, ReadsSamplesAfterChunksOfOddSize) {
  // JUNK has 3 bytes and LIST has 5, one before fmt and one after it. Skipping just the stated
  // size would land on the pad byte and misread the next chunk id.
  const std::string path = Write(Riff(Chunk("JUNK", "abc") + Fmt(1, 2, 44100, 16) + Chunk("LIST", "INFOx") +
                                      Chunk("data", Pcm16({1, -2, 32767, -32768}))));
  ZqWaveFileReader reader(path);
  EXPECT_EQ(reader.GetChannels(), 2);
  EXPECT_EQ(reader.GetSampleRate(), 44100);
  EXPECT_EQ(reader.GetBitsPerSample(), 16);
  EXPECT_EQ(reader.GetBytesPerSample(), 2);
  EXPECT_FALSE(reader.HasTimeInformation());
  // Without a bext chunk the time is a default timestamp, not an error.
  EXPECT_EQ(reader.GetTime(), ZqTimestamp());
  EXPECT_EQ(reader.BytesAvailable(), 8u);
  // Asking for more samples than remain returns what is there; at the end the result is empty and
  // nothing is thrown.
  EXPECT_EQ(reader.ReadAsIntVector(100), (std::vector<int16_t>{1, -2, 32767, -32768}));
  EXPECT_EQ(reader.BytesAvailable(), 0u);
  EXPECT_TRUE(reader.ReadAsIntVector(1).empty());
}

TEST_F(ZqWaveFileReaderTest, BextShorterThanItsFieldsOrOfOddSizeKeepsTheDataInPlace) {
  // 100 bytes end before the date at offset 320, and 603 bytes need a pad byte. In both cases the
  // data chunk must still be found at its place.
  for (size_t bextSize : {100u, 603u}) {
    const std::string path =
        Write(Riff(Fmt(1, 1, 48000, 16) + Bext("2024-05-17", "12:30:05", bextSize) + Chunk("data", Pcm16({7, 8, 9}))));
    ZqWaveFileReader reader(path);
    // The presence of the chunk decides this, not its content: it is true even for the 100 byte
    // body, which holds no date.
    EXPECT_TRUE(reader.HasTimeInformation()) << bextSize;
    EXPECT_EQ(reader.ReadAllAsIntVector(), (std::vector<int16_t>{7, 8, 9})) << bextSize;
  }
}

TEST_F(ZqWaveFileReaderTest, ConvertsBetweenIntegerAndFloat) {
  ZqWaveFileReader pcm(Write(Riff(Fmt(1, 1, 48000, 16) + Chunk("data", Pcm16({32767, -32768, 0, 16384}))), "pcm.wav"));
  const std::vector<float> floats = pcm.ReadAsFloatVector(4);
  ASSERT_EQ(floats.size(), 4u);
  EXPECT_EQ(floats[0], 1.0f);
  // The scale is 1/32767, so 32767 becomes exactly 1.0 and -32768 falls slightly below -1.0.
  EXPECT_EQ(floats[1], -32768.0f * (1.0f / 32767.0f));
  EXPECT_EQ(floats[2], 0.0f);

  ZqWaveFileReader real(
      Write(Riff(Fmt(3, 1, 48000, 32) + Chunk("data", Float32({0.5f, -1.0f, 2.0f, -2.0f, 0.25f}))), "float.wav"));
  // Values are multiplied by 32767 and cut toward zero: 0.5 gives 16383.5 and so 16383, and -1.0
  // gives -32767. Out of range values are clamped, 2.0 to 32767 and -2.0 to -32768.
  EXPECT_EQ(real.ReadAsIntVector(4), (std::vector<int16_t>{16383, -32767, 32767, -32768}));
  EXPECT_EQ(real.ReadAsFloatVector(4), (std::vector<float>{0.25f}));
}

TEST_F(ZqWaveFileReaderTest, ConversionsRefuseTheOtherBitDepth) {
  ZqWaveFileReader pcm(Write(Riff(Fmt(1, 1, 48000, 16) + Chunk("data", Pcm16({1, 2}))), "pcm.wav"));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { pcm.ReadFloatDataAsIntVector(1); }),
            "ZqWaveFileReader: Unsupported float bit depth for wave file: 16");
  ZqWaveFileReader real(Write(Riff(Fmt(3, 1, 48000, 32) + Chunk("data", Float32({0.5f}))), "float.wav"));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { real.ReadPCMDataAsIntVector(1); }),
            "ZqWaveFileReader: Unsupported integer bit depth for wave file: 32");
  // The refusal comes before any byte is consumed: two 16-bit samples and one float are still
  // there, 4 bytes each.
  EXPECT_EQ(pcm.BytesAvailable(), 4u);
  EXPECT_EQ(real.BytesAvailable(), 4u);
}

TEST_F(ZqWaveFileReaderTest, StereoReadsSplitAndStopAtTheEnd) {
  std::vector<int16_t> samples;
  // Even values go to the left channel and negated odd ones to the right, so a swap or a slip by
  // one sample would show. The 14 values make 7 stereo frames.
  for (int i = 0; i < 14; ++i) samples.push_back(static_cast<int16_t>(i % 2 ? -i : i));
  ZqWaveFileReader reader(Write(Riff(Fmt(1, 2, 48000, 16) + Chunk("data", Pcm16(samples)))));
  // The count is per channel: 10 are asked for and the 7 that exist come back on each side.
  const auto [left, right] = reader.ReadAsIntStereoVector(10);
  EXPECT_EQ(left, (std::vector<int16_t>{0, 2, 4, 6, 8, 10, 12}));
  EXPECT_EQ(right, (std::vector<int16_t>{-1, -3, -5, -7, -9, -11, -13}));
  EXPECT_TRUE(reader.ReadAllAsFloatStereoVector().first.empty());

  ZqWaveFileReader mono(Write(Riff(Fmt(1, 1, 48000, 16) + Chunk("data", Pcm16({1, 2}))), "mono.wav"));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mono.ReadAsIntStereoVector(1); }),
            "ZqWaveFileReader::ReadAsIntStereoVector: Unsupported number of channels: 1");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { mono.ReadAsFloatStereoVector(1); }),
            "ZqWaveFileReader::ReadAsFloatStereoVector: Unsupported number of channels: 1");
}

TEST_F(ZqWaveFileReaderTest, ReadFillsABlockAndReadAllTakesTheRest) {
  ZqWaveFileReader reader(Write(Riff(Fmt(1, 1, 48000, 16) + Chunk("data", Pcm16({1, 2, 3, 4, 5})))));
  // Four bytes hold two of the five samples, so ReadAll below returns the other three, 6 bytes,
  // and not the whole chunk.
  ZqHeapDataBlock block(4, std::nullopt);
  EXPECT_EQ(reader.Read(block), 4u);
  EXPECT_EQ(static_cast<const int16_t*>(block.Data())[1], 2);
  const ZqHeapDataBlock rest = reader.ReadAll();
  ASSERT_EQ(rest.Size(), 6u);
  EXPECT_EQ(static_cast<const int16_t*>(rest.Data())[2], 5);
  // At the end Read reports 0 bytes and does not throw.
  EXPECT_EQ(reader.Read(block), 0u);
}

TEST_F(ZqWaveFileReaderTest, HeaderPromisingMoreThanTheFileHoldsReadsWhatIsThere) {
  // The data chunk claims 1000 bytes but 6 follow. BytesAvailable goes by what the file really
  // holds.
  std::string file = Riff(Fmt(1, 1, 48000, 16) + "data" + Le(1000, 4) + Pcm16({1, 2, 3}));
  ZqWaveFileReader reader(Write(file));
  EXPECT_EQ(reader.BytesAvailable(), 6u);
  EXPECT_EQ(reader.ReadAllAsIntVector(), (std::vector<int16_t>{1, 2, 3}));
}

TEST_F(ZqWaveFileReaderTest, ReadAllRefusesMoreThan500MiB) {
  // 524288001 is 500 * 1048576 + 1, one byte above the limit. The message divides in whole numbers
  // and so still says 500 MB.
  const std::string path = Write(Riff(Fmt(1, 1, 48000, 16)) + "data" + Le(524288001, 4));
  std::filesystem::resize_file(path, std::filesystem::file_size(path) + 524288001);  // sparse
  ZqWaveFileReader reader(path);
  const std::string message = "ZqWaveFileReader: Read all requested on a too large file: 500 MB";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { reader.ReadAll(); }), message);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { reader.ReadAllAsIntVector(); }), message);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { reader.ReadAllAsFloatVector(); }), message);
  EXPECT_EQ(reader.BytesAvailable(), 524288001u);
  // One sample read brings it below the limit.
  EXPECT_EQ(reader.ReadAsIntVector(1).size(), 1u);
  EXPECT_EQ(reader.BytesAvailable(), 524287999u);
}

// The limit applies to the size stated in the chunk header, not to the bytes present: a file that
// holds six bytes of data is refused as well. Exactly 500 MiB is still accepted.
TEST_F(ZqWaveFileReaderTest, EveryReadAllRefusesADataChunkAbove500MiBAndReadsNothing) {
  struct Case {
    const char* name;
    int channels;
    uint64_t chunkBytes;
    bool sparse;  // the file holds the whole chunk (sparse); else it ends after six bytes of it
    bool refused;
  };
  const std::vector<Case> cases = {
      {"mono, whole", 1, 524288001, true, true},
      {"stereo, whole", 2, 524288004, true, true},
      {"mono, cut short", 1, 524288001, false, true},
      {"stereo, cut short", 2, 524288004, false, true},
      {"stereo, 4 GiB chunk cut short", 2, 0xfffffffc, false, true},
      {"mono, exactly 500 MiB, cut short", 1, 524288000, false, false},
  };
  for (const Case& c : cases) {
    std::string file = Riff(Fmt(1, c.channels, 48000, 16)) + "data" + Le(c.chunkBytes, 4);
    if (!c.sparse) file += Pcm16({1, 2, 3});
    const std::string path = Write(file);
    if (c.sparse) std::filesystem::resize_file(path, std::filesystem::file_size(path) + c.chunkBytes);
    ZqWaveFileReader reader(path);
    const uint64_t before = reader.BytesAvailable();
    std::vector<std::function<void()>> readAlls = {[&] { reader.ReadAll(); }, [&] { reader.ReadAllAsIntVector(); },
                                                   [&] { reader.ReadAllAsFloatVector(); }};
    // The stereo variants throw for a mono file because of its channel count, which would hide the
    // size check.
    if (c.channels == 2) {
      readAlls.push_back([&] { reader.ReadAllAsIntStereoVector(); });
      readAlls.push_back([&] { reader.ReadAllAsFloatStereoVector(); });
    }
    // One call is enough here, since it consumes the data and leaves nothing for the other
    // variants.
    if (!c.refused) {
      EXPECT_EQ(reader.ReadAllAsIntVector(), (std::vector<int16_t>{1, 2, 3})) << c.name;
      continue;
    }
    const std::string expected =
        "ZqWaveFileReader: Read all requested on a too large file: " + std::to_string(c.chunkBytes / 1048576) + " MB";
    for (size_t i = 0; i < readAlls.size(); ++i) {
      EXPECT_EQ(ZqErrorText<std::runtime_error>(readAlls[i]), expected) << c.name << ", read-all " << i;
      // All variants share one reader, so each refusal must leave the position where it was for
      // the next one to start from the same state.
      EXPECT_EQ(reader.BytesAvailable(), before) << c.name << ": nothing read";
    }
  }
}

TEST_F(ZqWaveFileReaderTest, TimeComesFromBextAndAdvancesWithTheSamplesRead) {
  const std::string path = Write(
      Riff(Fmt(1, 2, 48000, 16) + Bext("2024-05-17", "12-30-05") + Chunk("data", std::string(192000 + 400, '\0'))));
  // One second is 48000 frames of 4 bytes, 192000 bytes. The 400 bytes beyond it keep the reader
  // short of the end when the time is read again. The hyphens in the bext time are read like
  // colons, and the result is taken as UTC.
  ZqWaveFileReader reader(path);
  ASSERT_TRUE(reader.HasTimeInformation());
  EXPECT_EQ(reader.GetTime(), ZqTimestamp::FromIso8601String("2024-05-17T12:30:05Z"));
  ZqHeapDataBlock second(192000, std::nullopt);
  ASSERT_EQ(reader.Read(second), 192000u);
  EXPECT_EQ(reader.GetTime(), ZqTimestamp::FromIso8601String("2024-05-17T12:30:06Z"));
}

TEST_F(ZqWaveFileReaderTest, MalformedBextDateRaisesTheIso8601Error) {
  // Construction stands outside the expectation and must succeed: the date is not parsed until
  // GetTime is called.
  ZqWaveFileReader reader(
      Write(Riff(Fmt(1, 1, 48000, 16) + Bext("2024/05/17", "12-30-05") + Chunk("data", Pcm16({1})))));
  EXPECT_THROW(reader.GetTime(), std::exception);
}

TEST_F(ZqWaveFileReaderTest, FfmpegBroadcastWaveGivesItsOriginationTime) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  const std::string path = (mFolder / "bext.wav").string();
  // The time reference of 96000 samples would be 2 seconds at 48000 Hz, yet the expected time
  // below is the plain origination time without that offset.
  const auto made = zqtest::Run(
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:a pcm_s16le "
      "-write_bext 1 -metadata origination_date=2024-05-17 -metadata origination_time=12-30-05 "
      "-metadata time_reference=96000 -metadata coding_history=A=PCM " +
      zqtest::Quoted(path));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ZqWaveFileReader reader(path);
  EXPECT_EQ(reader.GetChannels(), 2);
  EXPECT_EQ(reader.GetSampleRate(), 48000);
  EXPECT_EQ(reader.BytesAvailable(), 2u * 48000 * 4);
  EXPECT_EQ(reader.GetTime(), ZqTimestamp::FromIso8601String("2024-05-17T12:30:05Z"));
  const auto [left, right] = reader.ReadAsIntStereoVector(48000);
  EXPECT_EQ(left.size(), 48000u);
  // The sine source is mono and is spread to two channels by ffmpeg, so both sides must be equal.
  EXPECT_EQ(left, right);
  EXPECT_EQ(reader.GetTime(), ZqTimestamp::FromIso8601String("2024-05-17T12:30:06Z"));

  // The samples are ffmpeg's own.
  const auto raw = zqtest::RunForOutput("ffmpeg -v error -i " + zqtest::Quoted(path) + " -f s16le -");
  ASSERT_EQ(raw.output.size(), 2u * 48000 * 4);
  // The first reader has already consumed one of the two seconds, so the full comparison needs a
  // new one.
  ZqWaveFileReader again(path);
  const std::vector<int16_t> all = again.ReadAllAsIntVector();
  EXPECT_EQ(std::memcmp(all.data(), raw.output.data(), raw.output.size()), 0);
}

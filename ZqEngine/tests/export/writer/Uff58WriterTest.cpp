// The UFF dataset 58 writer: the 928-byte header of fixed fields, the samples in pascal, the end
// line, read back byte by byte and by an independent reader of the layout.
#include <core/export/writer/Uff58Writer.h>

#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Binary mode keeps each CR LF and the sample bytes as they are in the file.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The 13 lines of the header, each without its CR LF.
std::vector<std::string> HeaderLines(const std::string& bytes) {
  // Stops at the first line without a CR LF, so a damaged header gives fewer than 13 lines. The
  // limit of 13 keeps the search out of the binary samples that follow.
  std::vector<std::string> lines;
  size_t position = 0;
  for (int i = 0; i < 13; ++i) {
    const size_t end = bytes.find("\r\n", position);
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(position, end - position));
    position = end + 2;
  }
  return lines;
}

// The bytes must hold the header and at least count floats, as nothing is checked here. The copy
// avoids reading floats from an unaligned place.
std::vector<float> Samples(const std::string& bytes, size_t count) {
  std::vector<float> values(count);
  std::memcpy(values.data(), bytes.data() + Uff58Writer::kHeaderBytes, count * sizeof(float));
  return values;
}

// The 0.9 s are there to tell cutting from rounding: a rounded date would end in :04.
const ZqTimestamp kMarch7 = ZqTimestamp(1709802303LL * 1'000'000'000LL + 900'000'000LL);  // 2024-03-07 09:05:03.9

class Uff58WriterTest : public testing::Test {
 protected:
  std::filesystem::path File(const std::string& name) const { return folder / name; }
  const ZqTestTempFolder folder;
};

TEST_F(Uff58WriterTest, AnEmptyWriterLeavesTheHeaderForNoSamplesAndTheEndLine) {
  Uff58Writer writer(File("empty.uff").string(), -26.0, 44100.0);
  writer.StartWriting();
  writer.StopWriting();
  const std::string bytes = ReadAll(File("empty.uff"));
  // 928 bytes of header and 8 of end line, with no sample between them.
  ASSERT_EQ(bytes.size(), 936u);
  const std::vector<std::string> lines = HeaderLines(bytes);
  ASSERT_EQ(lines.size(), 13u);
  // Widths with the CR LF counted. They add up to the header's length: 8 + 81 + 6 * 82 + 71 + 4 *
  // 69 = 928.
  const size_t widths[] = {8, 81, 82, 82, 82, 82, 82, 82, 71, 69, 69, 69, 69};
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(lines[i].size() + 2, widths[i]) << "line " << i + 1;
  EXPECT_EQ(lines[0], "    -1");
  // The 11 counts the header lines that follow this one (13 - 2). The field after it is the number
  // of data bytes, 0 here.
  EXPECT_EQ(lines[1], "    58b     1     2          11           0     0     0           0           0");
  EXPECT_EQ(lines[2].substr(0, 33), "Virtual microphone time response ");
  // No block came to give a date, so the epoch stands in its place, padded from 18 to 80
  // characters.
  EXPECT_EQ(lines[4], std::string("01-Jan-70 00:00:00") + std::string(62, ' '));
  EXPECT_EQ(lines[7], "    1         0    0         0       NONE         0   1       NONE         0   0");
  // The second field is the sample count, and the fifth is the time step, 1 / 44100 = 2.2676e-05
  // s.
  EXPECT_EQ(lines[8], "         2         0         1   0.0000e+00   2.2676e-05   0.0000e+00");
  EXPECT_EQ(lines[9], "        17    0    0    0 Time                 s                   ");
  EXPECT_EQ(lines[10], "        21    0    0    0 Pressure             Pa                  ");
  EXPECT_EQ(bytes.substr(928), "    -1\r\n");
}

TEST_F(Uff58WriterTest, SamplesAreWrittenInPascalAfterTheHeader) {
  struct Case {
    double sensitivity;
    float sample;
    float pascal;
  };
  // The sensitivity is in decibels, and a sample is divided by 10^(sensitivity / 20). At -26 the
  // factor is 10^1.3 = 19.9526, at -40 it is 100, so 0.01 becomes 1 Pa, and at 0 the samples stay
  // as they are.
  const Case cases[] = {{-26.0, 1.0f, 19.9526f}, {0.0, 0.25f, 0.25f}, {-26.0, -0.5f, -9.9763f}, {-40.0, 0.01f, 1.0f}};
  for (const Case& c : cases) {
    // Each case writes to the same name, so the size checked below also shows that the earlier
    // file was replaced and not extended.
    Uff58Writer writer(File("level.uff").string(), c.sensitivity, 48000.0);
    writer.StartWriting();
    const std::vector<float> samples(5, c.sample);
    writer.AddMonoData(samples.data(), 5, kMarch7);
    writer.StopWriting();
    const std::string bytes = ReadAll(File("level.uff"));
    ASSERT_EQ(bytes.size(), 928u + 4u * 5u + 8u) << c.sensitivity;
    for (float value : Samples(bytes, 5)) EXPECT_NEAR(value, c.pascal, 1e-3f * std::fabs(c.pascal)) << c.sensitivity;
    const std::vector<std::string> lines = HeaderLines(bytes);
    // The data size is a field of 12 places from column 31: 5 samples of 4 bytes make 20.
    EXPECT_EQ(lines[1].substr(31, 12), "          20") << "4 N bytes of data";
    EXPECT_EQ(lines[8].substr(10, 10), "         5");
    EXPECT_EQ(lines[8].substr(43, 13), "   2.0833e-05") << "1 / 48000 s";
  }
}

TEST_F(Uff58WriterTest, TheFirstBlockDatesTheFileAndProcessedBlocksPassUnchanged) {
  // A sensitivity of 0 makes the factor 1, which allows the samples to be compared exactly further
  // down.
  Uff58Writer writer(File("dated.uff").string(), 0.0, 44100.0);
  writer.StartWriting();
  const auto data = ZqHeapDataBlock::Create(3 * sizeof(float));
  const float values[] = {0.5f, -0.25f, 1.0f};
  std::memcpy(data->Data(), values, sizeof(values));
  const auto block = std::make_shared<AudioProcessingBlock>(kMarch7, StreamEvent(), data,
                                                            AudioProcessingBlock::kAudioDataTypeFloat, 44100.0, 1, 3);
  // The very same block has to come back, as the comparison is of pointers, while its samples go
  // to the file as they do with AddMonoData.
  EXPECT_EQ(writer.ProcessAudioData(block), block);
  // One hour later than the first block. If later blocks set the date, the header would read
  // 10:05:03.
  writer.AddMonoData(values, 3, kMarch7 + 3600.0);
  EXPECT_EQ(writer.GetSampleCount(), 6);
  writer.StopWriting();
  const std::string bytes = ReadAll(File("dated.uff"));
  EXPECT_EQ(HeaderLines(bytes)[4].substr(0, 18), "07-Mar-24 09:05:03") << "cut to whole seconds";
  const std::vector<float> written = Samples(bytes, 6);
  EXPECT_EQ(written, (std::vector<float>{0.5f, -0.25f, 1.0f, 0.5f, -0.25f, 1.0f}));
  EXPECT_EQ(std::memcmp(data->Data(), values, sizeof(values)), 0) << "the block itself is left alone";
}

TEST_F(Uff58WriterTest, AWriterStartedAgainDescribesOnlyItsNewSamples) {
  Uff58Writer writer(File("again.uff").string(), 0.0, 44100.0);
  const std::vector<float> samples(100, 0.1f);
  writer.StartWriting();
  writer.AddMonoData(samples.data(), 100, kMarch7);
  writer.StopWriting();
  writer.StartWriting();
  // One day after the epoch, so the header must show 02-Jan-70 and not the date of the first run.
  writer.AddMonoData(samples.data(), 7, ZqTimestamp(86400LL * 1'000'000'000LL));
  writer.StopWriting();
  const std::string bytes = ReadAll(File("again.uff"));
  // The first run left 928 + 400 + 8 = 1336 bytes. The smaller size shows that nothing of it
  // remains behind the new end line.
  EXPECT_EQ(bytes.size(), 928u + 28u + 8u);
  EXPECT_EQ(HeaderLines(bytes)[8].substr(10, 10), "         7");
  EXPECT_EQ(HeaderLines(bytes)[4].substr(0, 18), "02-Jan-70 00:00:00");
}

TEST_F(Uff58WriterTest, DataBeyondWhatTheHeaderCountsEndTheWriterWithAValidShorterFile) {
  // The last argument lowers the limit to 10 samples, so that the overflow can be reached with two
  // small blocks.
  Uff58Writer writer(File("full.uff").string(), 0.0, 44100.0, 10);
  writer.StartWriting();
  const std::vector<float> samples(6, 0.5f);
  writer.AddMonoData(samples.data(), 6, kMarch7);
  // 6 + 6 = 12 is above 10. The block is refused as a whole: the header below counts 6 samples,
  // not 10.
  EXPECT_EQ(ZqErrorText([&] { writer.AddMonoData(samples.data(), 6, kMarch7); }), Uff58Writer::kTooManySamples);
  EXPECT_FALSE(writer.IsWriting());
  writer.AddMonoData(samples.data(), 1, kMarch7);  // ignored from now on
  // The writer has already ended itself, and stopping it once more must leave the finished file as
  // it is.
  writer.StopWriting();
  const std::string bytes = ReadAll(File("full.uff"));
  EXPECT_EQ(bytes.size(), 928u + 24u + 8u);
  EXPECT_EQ(HeaderLines(bytes)[8].substr(10, 10), "         6");
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "    -1\r\n");
}

TEST(Uff58WriterHeaderTest, TheHeaderKeepsItsLengthUpToTheLargestCountItTakes) {
  EXPECT_EQ(Uff58Writer::FormatHeader(Uff58Writer::kMaxSampleCount, ZqTimestamp(), 44100.0).size(), 928u);
  const std::string header = Uff58Writer::FormatHeader(Uff58Writer::kMaxSampleCount, ZqTimestamp(), 44100.0);
  // The largest count is 9999999999, which just fills the ten places of its field. Four times that
  // is 39999999996, eleven digits in a field of twelve. One sample more would need an eleventh
  // digit and shift all that follows.
  EXPECT_NE(header.find("          11 39999999996"), std::string::npos) << "4 N in its twelve places";
  EXPECT_EQ(ZqErrorText<ZqException>(
                [] { Uff58Writer::FormatHeader(Uff58Writer::kMaxSampleCount + 1, ZqTimestamp(), 44100.0); }),
            Uff58Writer::kTooManySamples);
  // One nanosecond before the epoch belongs to the second that began at 23:59:59. Cutting toward
  // zero would give 01-Jan-70 00:00:00.
  EXPECT_EQ(Uff58Writer::FormatDate(ZqTimestamp(-1LL)), "31-Dec-69 23:59:59") << "whole seconds toward the past";
  EXPECT_EQ(ZqErrorText([] { Uff58Writer("x", 0.0, 44100.0).Clone(); }), Uff58Writer::kNoClone);
}

TEST_F(Uff58WriterTest, AnIndependentReaderOfTheLayoutReadsTheFile) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_TOOL("jq");
  Uff58Writer writer(File("read.uff").string(), -26.0, 44100.0);
  writer.StartWriting();
  const std::vector<float> samples = {1.0f, -1.0f, 0.5f, 0.0f};
  writer.AddMonoData(samples.data(), 4, kMarch7);
  writer.StopWriting();
  const std::string reader = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/export/read_uff58.py";
  // jq rounds to thousandths of a pascal, so the text does not depend on how floats are printed:
  // 1.0 * 19.9526 gives 19953, and 0.5 gives 9976.
  const zqtest::CommandResult result =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(reader) + " " + zqtest::Quoted(File("read.uff").string()) +
                  " | jq -c '[.headerBytes, .count, .incrementText, .ordinate, .date, (.values | map(. * 1000 | "
                  "round))]'");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output,
            "[928,4,\"   2.2676e-05\",[\"Pressure\",\"Pa\"],\"07-Mar-24 09:05:03\","
            "[19953,-19953,9976,0]]\n");
}

}  // namespace

/*
 * Feeds the inspector recordings with known contents and compares its findings, summary and
 * progress with what was put in. The suite setup reads five seconds of a simulation once into
 * shared blocks; the fixture's tests work on copies of that list, some with blocks repeated,
 * dropped or replaced, and StoredRecording serves them to the inspector as a stream. Findings, the
 * closing summary and progress arrive through three callbacks and are gathered in an Analysis. The
 * checksum test stands apart: it writes a real file, flips one bit and inspects it again.
 */
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/RecordingHashChainCheck.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/recording/inspection/ZqFileInspector.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "recording/format/Recording51TestSupport.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A recording held in memory, its blocks served in the order stored, whatever their times.
class StoredRecording : public MultiplexedInputStreams {
 public:
  // Takes the attributes and the start and end times from the source but the blocks from the
  // caller, so a list with blocks removed or repeated still reports the source's full time span.
  // No reference to the source is kept.
  StoredRecording(MultiplexedInputStreams& source, std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks)
      : mBlocks(std::move(blocks)), mStart(source.GetStartTimestamp()), mEnd(source.GetEndTimestamp()) {
    mSource = source.GetSourceAttributes();
    for (uint64_t group = 0; group < source.GetStreamGroupCount(); ++group) {
      mGroups.push_back(source.GetGroupAttributes(group));
      mStreams.emplace_back();
      for (uint64_t stream = 0; stream < source.GetStreamCount(group); ++stream) {
        mStreams.back().push_back(source.GetStreamAttributes({group, stream}));
      }
    }
  }

  uint64_t GetStreamGroupCount() override { return mGroups.size(); }
  uint64_t GetStreamCount(uint64_t group) override { return mStreams.at(group).size(); }
  ZqKeyValueList GetSourceAttributes() override { return mSource; }
  ZqKeyValueList GetGroupAttributes(uint64_t group) override { return mGroups.at(group); }
  ZqKeyValueList GetStreamAttributes(StreamIdentifier id) override {
    return mStreams.at(id.groupIndex).at(id.streamIndex);
  }
  // Reading moves forward and never rewinds, so an instance serves one analysis. After the last
  // block each further call ends in ThrowEndOfStream.
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override {
    if (mNext >= mBlocks.size()) ThrowEndOfStream();
    return mBlocks[mNext++];
  }
  ZqTimestamp GetStartTimestamp() override { return mStart; }
  ZqTimestamp GetEndTimestamp() override { return mEnd; }

 private:
  std::vector<std::shared_ptr<const MultiplexedStreamBlock>> mBlocks;
  size_t mNext = 0;
  ZqKeyValueList mSource;
  std::vector<ZqKeyValueList> mGroups;
  std::vector<std::vector<ZqKeyValueList>> mStreams;
  ZqTimestamp mStart;
  ZqTimestamp mEnd;
};

struct Finding {
  int64_t time;
  ZqlStreamInspector::IssueType type;
  std::string text;
};

struct Analysis {
  std::vector<Finding> findings;
  bool stopped = false;
  std::string summary;
  std::vector<double> fractions;
};

constexpr StreamIdentifier kAudio{0, 0};

// Five seconds of the demo simulation, read once per test program.
class ZqFileInspectorTest : public ::testing::Test {
 protected:
  // When the resources cannot be written this leaves sSource null, which SetUp then checks. The
  // demo is copied first because its description is rewritten below, and that must not touch the
  // source tree.
  static void SetUpTestSuite() {
    if (!ZqSpiral64Resources::WriteStore(false)) return;
    const std::filesystem::path demo = Folder() / "Demo.zqsimulation";
    std::filesystem::copy(std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", demo,
                          std::filesystem::copy_options::recursive);
    const SimulationFolder simulation(demo);
    ZqKeyValueList description = simulation.LoadDescription();
    description.AddOrOverwrite({"fileDuration", 5.0});
    simulation.StoreDescription(description);
    sSource = std::make_unique<SimulatedMultiplexedInputStreams>();
    sSource->Open(demo.string());
    while (true) {
      // The source signals its end by throwing, so the exception is the normal way out of this
      // loop.
      try {
        sBlocks.push_back(sSource->ReadNextBlock());
      } catch (const ZqEndOfStreamException&) {
        break;
      }
    }
  }
  static void TearDownTestSuite() {
    sSource.reset();
    sBlocks.clear();
  }
  // The tests dereference sSource without a check of their own, so this has to come before each of
  // them.
  void SetUp() override { ZQ_REQUIRE_PROVIDED(sSource, ZqSpiral64Resources::kNotWritten); }

  static const std::filesystem::path& Folder() {
    static const ZqTestTempFolder folder;
    return folder.Path();
  }

  // The positions of the audio blocks among all blocks.
  static std::vector<size_t> AudioBlocks(const std::vector<std::shared_ptr<const MultiplexedStreamBlock>>& blocks) {
    // The result holds positions in the given list, not blocks: for audio, video, audio it is 0
    // and 2. Inserting or erasing shifts what lies behind the change, so positions from there on
    // no longer fit.
    std::vector<size_t> audio;
    for (size_t index = 0; index < blocks.size(); ++index) {
      if (blocks[index]->blockIdentifier.streamIdentifier == kAudio) audio.push_back(index);
    }
    return audio;
  }

  // Runs one complete analysis on a fresh inspector. The callbacks write to a local by reference
  // and the result is returned straight after PerformAnalysis, so that call has to be done with
  // them when it returns. onProgress is empty by default and is tested before use, as calling an
  // empty std::function throws.
  static Analysis Analyse(std::vector<std::shared_ptr<const MultiplexedStreamBlock>> blocks,
                          const std::function<void(ZqFileInspector&, double)>& onProgress = {}) {
    Analysis analysis;
    ZqFileInspector inspector(std::make_shared<StoredRecording>(*sSource, std::move(blocks)));
    inspector.PerformAnalysis(
        [&analysis](ZqTimestamp at, ZqlStreamInspector::IssueType type, std::string text) {
          analysis.findings.push_back({at.GetNanoSeconds(), type, std::move(text)});
        },
        [&analysis](bool stopped, std::string summary) {
          analysis.stopped = stopped;
          analysis.summary = std::move(summary);
        },
        [&analysis, &inspector, &onProgress](double fraction) {
          analysis.fractions.push_back(fraction);
          if (onProgress) onProgress(inspector, fraction);
        });
    return analysis;
  }

  static std::unique_ptr<SimulatedMultiplexedInputStreams> sSource;
  // Shared by all tests of the fixture. The blocks are const, so a changed one must be a new block
  // put into a copy of this list.
  static std::vector<std::shared_ptr<const MultiplexedStreamBlock>> sBlocks;
};

std::unique_ptr<SimulatedMultiplexedInputStreams> ZqFileInspectorTest::sSource;
std::vector<std::shared_ptr<const MultiplexedStreamBlock>> ZqFileInspectorTest::sBlocks;

// Returns a copy of the block with offset added to one channel of its interleaved 16-bit samples.
// The original, which other tests share, stays as it is.
std::shared_ptr<const MultiplexedStreamBlock> WithOffset(const MultiplexedStreamBlock& block, int channel, int channels,
                                                         int16_t offset) {
  auto data = std::make_shared<ZqHeapDataBlock>(block.data->Size(), std::nullopt);
  std::memcpy(data->Data(), block.data->Data(), block.data->Size());
  auto* samples = static_cast<int16_t*>(data->Data());
  // Starts at the channel and steps by the channel count: channel 5 of 64 touches samples 5, 69,
  // 133 and so on. The bound is the byte size halved, as a sample has two bytes.
  for (size_t at = static_cast<size_t>(channel); at < block.data->Size() / 2; at += static_cast<size_t>(channels)) {
    // The sum is an int and is clamped before the cast, so 31000 + 3000 becomes 32767 instead of
    // wrapping to a negative sample.
    samples[at] = static_cast<int16_t>(std::clamp(samples[at] + offset, -32768, 32767));
  }
  auto changed = std::make_shared<MultiplexedStreamBlock>(block);
  changed->data = std::move(data);
  return changed;
}

TEST_F(ZqFileInspectorTest, ACleanRecordingOfTheDemoHasNoFindings) {
  const Analysis analysis = Analyse(sBlocks);
  for (const Finding& finding : analysis.findings) ADD_FAILURE() << finding.text;
  EXPECT_FALSE(analysis.stopped);
  const size_t audio = AudioBlocks(sBlocks).size();
  EXPECT_NE(
      analysis.summary.find("ArrayAudio 0.0: " + std::to_string(audio) + " blocks, 0 issues, 64 channels at 44100 Hz"),
      std::string::npos)
      << analysis.summary;
  EXPECT_NE(analysis.summary.find("VideoStream 0.1: " + std::to_string(sBlocks.size() - audio) +
                                  " blocks, 0 issues, 0 frames not decodable\n"),
            std::string::npos)
      << analysis.summary;
  const double seconds =
      static_cast<double>((sSource->GetEndTimestamp() - sSource->GetStartTimestamp()).GetNanoSeconds()) / 1e9;
  EXPECT_NE(analysis.summary.find("\nTotal file length " + ZqlFileUtils::GetHumanFriendlyDuration(seconds) + "\n"),
            std::string::npos)
      << analysis.summary;
  // With the duration set to 5.0 this fixes the text itself, whereas the check above would follow
  // a change in GetHumanFriendlyDuration.
  EXPECT_NE(analysis.summary.find("Total file length 5 seconds\n"), std::string::npos) << analysis.summary;
  EXPECT_TRUE(std::is_sorted(analysis.fractions.begin(), analysis.fractions.end()));
  for (const double fraction : analysis.fractions) EXPECT_TRUE(fraction >= 0.0 && fraction <= 1.0) << fraction;
}

// Each planted fault is found at its time, and nothing else is.
TEST_F(ZqFileInspectorTest, PlantedFaultsAreReportedWithTheirTimes) {
  const std::vector<size_t> audio = AudioBlocks(sBlocks);
  const auto timeOf = [&audio](size_t audioIndex) {
    return sBlocks[audio[audioIndex]]->blockIdentifier.sampleTimestamp.GetNanoSeconds();
  };
  struct Case {
    const char* name;
    std::function<std::vector<std::shared_ptr<const MultiplexedStreamBlock>>()> plant;
    std::vector<Finding> expected;  // texts are prefixes
  };
  // The offset begins at the first audio block at least 2 s after the very first one, and the
  // finding is expected at exactly that block's time.
  const int64_t secondTwo = timeOf(0) + 2000000000;
  const size_t firstOfSecondTwo = static_cast<size_t>(
      std::find_if(
          audio.begin(), audio.end(),
          [&](size_t at) { return sBlocks[at]->blockIdentifier.sampleTimestamp.GetNanoSeconds() >= secondTwo; }) -
      audio.begin());
  const std::vector<Case> cases = {
      {"a block out of order",
       [&] {
         // An earlier block once more after block 300.
         auto blocks = sBlocks;
         // The one repeated block gives two findings, one for the order and one for the negative
         // jump. Both carry the time of block 295, as that is the block being read when they
         // arise.
         blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(audio[300] + 1), blocks[audio[295]]);
         return blocks;
       },
       {{timeOf(295), ZqlStreamInspector::IssueType::TimeOrder,
         "ArrayAudio 0.0: Last block has later timestamp than current block."},
        {timeOf(295), ZqlStreamInspector::IssueType::Audio, "ArrayAudio 0.0: Negative time jump of "}}},
      {"an audio gap",
       [&] {
         auto blocks = sBlocks;
         // Ten blocks go, highest first: erasing moves what lies behind, so the lower positions in
         // audio stay valid. The gap is reported once, at block 410, the first one after it.
         for (size_t index = 409; index >= 400; --index)
           blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(audio[index]));
         return blocks;
       },
       {{timeOf(410), ZqlStreamInspector::IssueType::Audio, "ArrayAudio 0.0: Missing audio: gap of 58.0"}}},
      {"a DC offset",
       [&] {
         auto blocks = sBlocks;
         // The offset lasts to the end of the recording, yet one finding is expected, not one per
         // block.
         for (size_t index = firstOfSecondTwo; index < audio.size(); ++index) {
           blocks[audio[index]] = WithOffset(*blocks[audio[index]], 5, 64, 3000);
         }
         return blocks;
       },
       {{timeOf(firstOfSecondTwo), ZqlStreamInspector::IssueType::Audio,
         "ArrayAudio 0.0: DC offset of 3000 on channel 5."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Analysis analysis = Analyse(c.plant());
    ASSERT_EQ(analysis.findings.size(), c.expected.size())
        << (analysis.findings.empty() ? "" : analysis.findings.back().text);
    for (size_t index = 0; index < c.expected.size(); ++index) {
      const Finding& found = analysis.findings[index];
      EXPECT_EQ(found.time, c.expected[index].time) << found.text;
      EXPECT_EQ(found.type, c.expected[index].type) << found.text;
      // Searching backwards from position 0 can match at the start alone, so this is a prefix
      // test.
      EXPECT_EQ(found.text.rfind(c.expected[index].text, 0), 0u) << found.text;
    }
    EXPECT_NE(analysis.summary.find("ArrayAudio 0.0: "), std::string::npos);
    EXPECT_NE(analysis.summary.find(" blocks, " + std::to_string(c.expected.size()) + " issues"), std::string::npos)
        << analysis.summary;
  }
}

TEST_F(ZqFileInspectorTest, CancellingEndsTheAnalysisWithTheStopFlag) {
  // Cancelled at the first finding, early in the recording.
  const std::vector<size_t> audio = AudioBlocks(sBlocks);
  auto blocks = sBlocks;
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(audio[20] + 1), blocks[audio[10]]);
  Analysis analysis;
  ZqFileInspector inspector(std::make_shared<StoredRecording>(*sSource, blocks));
  inspector.PerformAnalysis(
      [&analysis, &inspector](ZqTimestamp at, ZqlStreamInspector::IssueType type, std::string text) {
        analysis.findings.push_back({at.GetNanoSeconds(), type, std::move(text)});
        inspector.CancelAnalysis();
      },
      [&analysis](bool stopped, std::string summary) {
        analysis.stopped = stopped;
        analysis.summary = std::move(summary);
      },
      {});
  EXPECT_TRUE(analysis.stopped);
  // Cancelling takes effect between blocks: the repeated block still delivers its second finding
  // after the first has cancelled, and the summary still comes. The 22 blocks in it are audio
  // blocks 0 to 20 and the repeated one.
  EXPECT_EQ(analysis.findings.size(), 2u);
  EXPECT_NE(analysis.summary.find("ArrayAudio 0.0: 22 blocks, 2 issues"), std::string::npos) << analysis.summary;
  EXPECT_NE(analysis.summary.find("Total file length "), std::string::npos);
}

TEST_F(ZqFileInspectorTest, ProgressComesAtMostOncePerHundredMilliseconds) {
  // Every reading of the clock is 30 ms after the one before: the inspector reads it once
  // before the first block and once per block, so it reports after every fourth block.
  std::atomic<int64_t> readings{0};
  // The reading before the first block gives 30 ms, the next four 60, 90, 120 and 150. After three
  // blocks 90 ms have passed, after four 120, which is past the limit of 100, and counting starts
  // again from there. Sleeping does nothing.
  const ZqScopedMonotonicClockOverride clock([&readings] { return ++readings * 30000000LL; },
                                             [](std::chrono::nanoseconds) {});
  const Analysis analysis = Analyse(sBlocks);
  // The division drops a rest of up to three blocks: with 10 blocks there would be reports after
  // the 4th and the 8th and none at the end.
  ASSERT_EQ(analysis.fractions.size(), sBlocks.size() / 4);
  const double start = static_cast<double>(sSource->GetStartTimestamp().GetNanoSeconds());
  const double span = static_cast<double>(sSource->GetEndTimestamp().GetNanoSeconds()) - start;
  for (size_t call = 0; call < analysis.fractions.size(); ++call) {
    // Call 0 belongs to block index 3 and call 1 to index 7, the fourth and eighth block read.
    const double at = static_cast<double>(sBlocks[4 * call + 3]->blockIdentifier.sampleTimestamp.GetNanoSeconds());
    EXPECT_DOUBLE_EQ(analysis.fractions[call], (at - start) / span) << call;
  }
}

TEST(ZqFileInspectorChecksumsTest, TheReportNamesEveryPartThatNoLongerMatchesItsChecksums) {
  using namespace rec51;
  ZqTestTempFolder folder;
  const std::string path = (folder / "hashed.vel").string();
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(path);
    writer.SetHashingScheme(HashingScheme::Sha256);
    Declare(writer);
    for (const Block& block : SampleBlocks(4)) writer.AppendBlock(MakeBlock(block));
    writer.Close();
  }
  // Opens the file anew on each call, so the second report sees the changed bytes. Findings that
  // do not mention checksums are dropped, so anything else said about the sample blocks does not
  // count here.
  const auto report = [&path] {
    Analysis analysis;
    ZqFileInspector inspector(ZqlFileUtils::GetCorrectInputStreamForFile(path, Password(""), nullptr));
    inspector.PerformAnalysis(
        [&analysis](ZqTimestamp at, ZqlStreamInspector::IssueType type, std::string text) {
          if (text.find("checksums") != std::string::npos)
            analysis.findings.push_back({at.GetNanoSeconds(), type, text});
        },
        [&analysis](bool stopped, std::string summary) {
          analysis.stopped = stopped;
          analysis.summary = std::move(summary);
        },
        {});
    return analysis;
  };
  const Analysis intact = report();
  EXPECT_TRUE(intact.findings.empty());
  EXPECT_NE(intact.summary.find("Checksums: the whole recording matches\n"), std::string::npos) << intact.summary;

  std::vector<uint8_t> file = FileBytes(path);
  const auto slices = Slices(file, HashingScheme::Sha256);
  ASSERT_EQ(slices.size(), 4u);
  // Flipping one bit with XOR is sure to change the byte, whatever it holds.
  file[static_cast<size_t>(slices[2].position + 6)] ^= 0x10;
  StoreBytes(path, file);
  const Analysis damaged = report();
  // Damage in the third slice gives one finding, at that slice's start, and the slice after it
  // still counts as matching.
  ASSERT_EQ(damaged.findings.size(), 1u) << damaged.summary;
  EXPECT_EQ(damaged.findings[0].time, slices[2].start);
  EXPECT_EQ(damaged.findings[0].type, ZqlStreamInspector::IssueType::Other);
  EXPECT_EQ(damaged.findings[0].text,
            RecordingHashChainCheck::Describe({ZqTimestamp(slices[2].start), ZqTimestamp(slices[2].end)},
                                              ZqTimestamp(slices[0].start)));
  EXPECT_NE(damaged.summary.find("Checksums: 1 part of the recording does not match\n"), std::string::npos)
      << damaged.summary;
}

}  // namespace

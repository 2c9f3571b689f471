// Splitting the demo simulation's 60 s recording: a time range copied into a 5.1 recording with
// its array audio transcoded to FLAC, the changes noted, cancelled copies leaving nothing.
#include <core/array/ArrayConfiguration.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zql_file_utils_split_test {

namespace {

constexpr long long kSplitSecond = 1'000'000'000LL;

using Block = std::shared_ptr<const MultiplexedStreamBlock>;

// Reads from the reader's current position and leaves it at its end. The end of the stream arrives
// as an exception, which is the normal way out of the loop; any other exception passes through and
// fails the test.
std::vector<Block> ReadAll(MultiplexedInputStreams& reader) {
  std::vector<Block> blocks;
  while (true) {
    try {
      blocks.push_back(reader.ReadNextBlock());
    } catch (const ZqEndOfStreamException&) {
      return blocks;
    }
  }
}

// Copies the bytes, so the result stays valid after the block is released. A block without data
// gives an empty string.
std::string Bytes(const Block& block) {
  return block->data ? std::string(static_cast<const char*>(block->data->Data()), block->data->Size()) : std::string();
}

// The first differing sample of two runs of 16-bit samples, instead of both runs in full.
std::string Differences(const std::string& got, const std::string& wanted) {
  if (got.size() != wanted.size())
    return std::to_string(got.size()) + " bytes instead of " + std::to_string(wanted.size());
  size_t differing = 0;
  // The size serves as "none found yet", since no sample can start there.
  size_t first = got.size();
  // The bound i + 1 keeps the two-byte comparison inside the string.
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    if (got.compare(i, 2, wanted, i, 2) == 0) continue;
    ++differing;
    if (first == got.size()) first = i;
  }
  if (differing == 0) return "no difference";
  int16_t a = 0;
  int16_t b = 0;
  // Copying avoids reading an int16_t through a char pointer that may not be aligned for it. The
  // offset is in bytes, so a first difference at byte 6 is reported as sample 3.
  std::memcpy(&a, got.data() + first, 2);
  std::memcpy(&b, wanted.data() + first, 2);
  return std::to_string(differing) + " of " + std::to_string(got.size() / 2) + " samples differ, the first at sample " +
         std::to_string(first / 2) + ": " + std::to_string(a) + " instead of " + std::to_string(b);
}

class ZqlFileUtilsSplitTest : public ::testing::Test {
 protected:
  // Works on a copy of the demo simulation, so shortening its duration leaves the one in the
  // source tree as it is. The description is loaded, changed in one value and stored again, which
  // keeps its other values.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    std::filesystem::copy(std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", mDemo,
                          std::filesystem::copy_options::recursive);
    const SimulationFolder simulation(mDemo);
    ZqKeyValueList description = simulation.LoadDescription();
    // Long enough for every range of the tests (the longest ends 20 s in) with some left after it.
    description.AddOrOverwrite({"fileDuration", 24.0});
    simulation.StoreDescription(description);
  }
  // Opens a new reader on each call, so a caller starts at the beginning whatever was read before.
  std::shared_ptr<MultiplexedInputStreams> Demo() const {
    auto reader = std::make_shared<SimulatedMultiplexedInputStreams>();
    reader->Open(mDemo.string());
    return reader;
  }
  // Looks only at the top level of the test folder. The outputs the tests ask for end in .vel or
  // .vels, so they are not counted; a .zqr file is what an unfinished copy would leave.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mFolder.Path())) {
      if (entry.path().extension() == ".zqr") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Declared before the engine, so it is set up first and torn down last, and the engine lives
  // entirely within it.
  ZqScopedXdgFolders mFolders;
  ZqEngine mEngine{nullptr, false};
  ZqTestTempFolder mFolder;
  // Built from mFolder, so it has to be declared after it.
  std::filesystem::path mDemo = mFolder / "Demo.zqsimulation";
};

TEST_F(ZqlFileUtilsSplitTest, ARangeIsCopiedWithItsArrayAudioInFlacAndTheChangesNoted) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  const std::shared_ptr<MultiplexedInputStreams> input = Demo();
  const ZqTimestamp first = input->GetStartTimestamp();
  const ZqTimestamp last = input->GetEndTimestamp();
  // The tolerance allows for blocks that do not end exactly on the configured duration. An
  // assertion stops the test here, because the range below needs 20 s of recording and something
  // after it to cut off.
  ASSERT_NEAR(static_cast<double>((last - first).GetNanoSeconds()) * 1e-9, 24.0, 1.0);
  // Just after 10 s: a background frame of the simulation due exactly at a read position comes
  // after that position's audio, so it would be missed by a fresh reading started there.
  const ZqTimestamp from = first + 10.002;
  const ZqTimestamp to = first + 20.0;
  const std::string output = (mFolder / "split.vel").string();
  std::vector<std::pair<double, std::string>> reports;
  // The simulation's noise differs from one reading to the next: the blocks handed to the writer
  // are what the copy must give back.
  std::map<std::pair<uint64_t, long long>, std::string> expected;
  ZqlFileUtils::StreamDataManipulator manipulator;
  // Records the block and hands it on unchanged. The key is stream index and time, so two blocks
  // with the same key would overwrite each other and show up below as fewer entries than blocks in
  // the range.
  manipulator.blockHooks.push_back([&](Block block) {
    expected[{block->blockIdentifier.streamIdentifier.streamIndex,
              block->blockIdentifier.sampleTimestamp.GetNanoSeconds()}] = Bytes(block);
    return block;
  });
  // Only the array audio is given a target format; Unknown for the second one asks for no
  // conversion. The cancel callback always answers false, so the copy runs to its end.
  ZqlFileUtils::SplitFile(
      input, output, FileVersion::Storage_Version_5_1, from, to,
      [&](double fraction, std::string text) { reports.emplace_back(fraction, std::move(text)); }, [] { return false; },
      BlockSourceFormat::ArrayAudio::FLAC, BlockSourceFormat::Unknown, manipulator);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), (std::pair<double, std::string>{0.0, "Starting raw export"}));
  EXPECT_EQ(reports.back(), (std::pair<double, std::string>{1.0, "Finishing..."}));
  // Skips the first and last report, which have fixed texts. With exactly two reports the loop
  // does not run. Searching backwards from position 0 finds the text only at the very start, so it
  // is a prefix test.
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second.rfind("Exporting (", 0), 0u) << reports[i].second;
    EXPECT_NE(reports[i].second.find("x, "), std::string::npos) << reports[i].second;
    EXPECT_NE(reports[i].second.find("/sec)"), std::string::npos) << reports[i].second;
  }
  EXPECT_TRUE(Leftovers().empty());

  // The blocks of the range, the array audio decoded to the samples of the input.
  const std::shared_ptr<MultiplexedInputStreams> copy =
      ZqlFileUtils::GetCorrectInputStreamForFile(output, ZqPasswordOrDecryptionKey{}, {});
  const ZqKeyValueList audio = copy->GetStreamAttributes({0, 0});
  EXPECT_EQ(audio.Get("ArrayAudioFormat").GetString(), "Compressed");
  const std::vector<Block> copied = ReadAll(*copy);
  size_t inRange = 0;
  // This second reading of the simulation is used only for which blocks exist and when, not for
  // their samples, as the noise differs between readings.
  for (const Block& block : ReadAll(*Demo())) {
    const ZqTimestamp at = block->blockIdentifier.sampleTimestamp;
    // Both ends belong to the range: a block exactly at from or to counts.
    if (at < from || to < at) continue;
    ++inRange;
    const uint64_t stream = block->blockIdentifier.streamIdentifier.streamIndex;
    EXPECT_EQ(expected.count({stream, at.GetNanoSeconds()}), 1u)
        << "stream " << stream << " at " << (at - from).GetNanoSeconds() << " ns into the range";
  }
  // Together with the check in the loop this rules out blocks written from outside the range as
  // well as missing ones.
  EXPECT_EQ(expected.size(), inRange) << "every block of the range written";
  ASSERT_FALSE(copied.empty());
  // The decoder takes the array configuration from the copy itself, so this also needs the group
  // attributes to have been copied.
  const auto decoder = ArrayAudioBlockDecoder::CreateForFormat(BlockSourceFormat::ArrayAudio::FLAC,
                                                               ArrayConfiguration::Create(copy->GetGroupAttributes(0)));
  size_t compared = 0;
  for (const Block& block : copied) {
    const ZqTimestamp at = block->blockIdentifier.sampleTimestamp;
    EXPECT_FALSE(at < from) << at.ToIso8601(9);
    EXPECT_FALSE(to < at) << at.ToIso8601(9);
    const uint64_t stream = block->blockIdentifier.streamIdentifier.streamIndex;
    const auto original = expected.find({stream, at.GetNanoSeconds()});
    // Has to be an assertion, because the iterator is dereferenced right after it.
    ASSERT_NE(original, expected.end()) << at.ToIso8601(9);
    // Stream 0 is the transcoded array audio and is compared after decoding to 16-bit samples; the
    // other streams must match byte for byte.
    const std::string data =
        stream == 0
            ? std::string(
                  static_cast<const char*>(decoder->DecodeToPcmSignedInt16(at, block->data, StreamEvent{})->Data()),
                  original->second.size())
            : Bytes(block);
    // Comparing inside EXPECT_TRUE keeps a failure readable: it prints the short summary of
    // Differences, not two long binary strings.
    EXPECT_TRUE(data == original->second)
        << Differences(data, original->second) << " in stream " << stream << " at " << at.ToIso8601(9);
    ++compared;
  }
  EXPECT_EQ(compared, expected.size()) << "no block lost";

  // What changed, oldest first, read back with jq.
  const ZqKeyValueList source = copy->GetSourceAttributes();
  const std::filesystem::path json = mFolder / "source.json";
  ZqTestTempFolder::WriteFile(json, ZqValue(source).ToJson(false));
  ZQ_REQUIRE_TOOL("jq");
  const auto descriptions = zqtest::Run("jq -e -r '.ChangesVsOriginal[].description' " + zqtest::Quoted(json.string()));
  // The transcoding is noted first, then the cut at the start, then the one at the end. The
  // amounts are nanoseconds: the start cut is about 10,002,000,000, the 10.002 s between first and
  // from.
  EXPECT_EQ(descriptions.output,
            "Array audio stream 0,0 transcoded from ArrayAudioPcmSignedInt16 to ArrayAudioFLAC\n"
            "File truncated " +
                std::to_string((from - first).GetNanoSeconds()) + "ns from start\nFile truncated " +
                std::to_string((last - to).GetNanoSeconds()) + "ns from end\n");
  // With keys_unsorted jq keeps the order in which the keys were written; plain keys would sort
  // them and hide a changed order.
  const auto notes =
      zqtest::Run("jq -e -r '.ChangesVsOriginal[0] | keys_unsorted | join(\",\")' " + zqtest::Quoted(json.string()));
  EXPECT_EQ(notes.output, "product,timestamp,host,description\n");
  // The reader is closed before the checker reads the same file.
  copy->Close();
  const auto checked = rectest::RunChecker(output, "");
  EXPECT_EQ(checked.exitCode, 0) << checked.output;

  // A split of the split appends its notes after the first ones.
  const std::string again = (mFolder / "again.vel").string();
  // This overload takes the path of a recording instead of an open reader. Both ends are cut by
  // one more second and nothing is transcoded, so two notes join the first three, which makes the
  // five expected below.
  ZqlFileUtils::SplitFile(output, again, FileVersion::Storage_Version_5_1, from + 1.0, to - 1.0,
                          ZqPasswordOrDecryptionKey{}, {}, [] { return false; }, BlockSourceFormat::Unknown,
                          BlockSourceFormat::Unknown, {});
  const auto twice = ZqlFileUtils::GetCorrectInputStreamForFile(again, ZqPasswordOrDecryptionKey{}, {});
  EXPECT_EQ(twice->GetSourceAttributes().Get("ChangesVsOriginal").GetValueList().Size(), 5u);
}

// A cancel in the middle leaves neither an output nor the temporary copy; an output that was
// there before stays as it was.
TEST_F(ZqlFileUtilsSplitTest, ACancelledSplitLeavesTheOldOutputAndNoTemporary) {
  const std::string output = (mFolder / "split.vel").string();
  ZqTestTempFolder::WriteFile(output, "the old output");
  const std::shared_ptr<MultiplexedInputStreams> input = Demo();
  const ZqTimestamp from = input->GetStartTimestamp() + 10.0;
  // Half of the 10 s range, so part of the copy has been written when the cancel comes.
  const ZqTimestamp middle = from + 5.0;
  bool cancelled = false;
  ZqlFileUtils::StreamDataManipulator manipulator;
  manipulator.blockHooks.push_back([&](Block block) {
    // The hook sets the flag and the cancel callback reports it. Tying the cancel to recording
    // time makes it come at the same place however fast the machine is. Once set, the flag stays
    // set.
    if (middle < block->blockIdentifier.sampleTimestamp) cancelled = true;
    return block;
  });
  std::string last;
  // A cancelled split returns normally; the abort shows only in the last progress text.
  ZqlFileUtils::SplitFile(
      input, output, FileVersion::Storage_Version_5_1, from, from + 10.0,
      [&](double, std::string text) { last = std::move(text); }, [&] { return cancelled; },
      BlockSourceFormat::ArrayAudio::FLAC, BlockSourceFormat::Unknown, manipulator);
  // Without this check the test could pass on a copy that was not cancelled at all.
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(last, "Aborting...");
  EXPECT_EQ(ZqTestTempFolder::ReadFile(output), "the old output");
  EXPECT_TRUE(Leftovers().empty());

  // Finished, the copy takes the output's place.
  ZqlFileUtils::SplitFile(Demo(), output, FileVersion::Storage_Version_5_1, from, from + 1.0, {}, [] { return false; },
                          BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, {});
  // The old output was plain text, so recognising a storage version shows that the new recording
  // has replaced it.
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(output), FileVersion::Storage_Version_5_1);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ZqlFileUtilsSplitTest, AnOutputThatIsTheInputOrHoldsItIsRefused) {
  const std::string input = (mFolder / "input.vel").string();
  const std::shared_ptr<MultiplexedInputStreams> demo = Demo();
  const ZqTimestamp first = demo->GetStartTimestamp();
  // Starts at the recording's first timestamp on purpose: only the end is cut, which leaves the
  // single note counted at the end of this test.
  ZqlFileUtils::SplitFile(demo, input, FileVersion::Storage_Version_5_1, first, first + 2.0, {}, [] { return false; },
                          BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, {});
  const std::string before = ZqTestTempFolder::ReadFile(input);
  std::filesystem::create_directories(mFolder / "nested");
  // A second name for the same file, which a comparison of the path texts alone would not notice.
  std::filesystem::create_symlink(input, mFolder / "link.vel");
  // Four outputs that would harm the input: the input itself, a link to it, the folder that holds
  // it, and a path that treats the input file as a folder.
  for (const std::string& output :
       {input, (mFolder / "link.vel").string(), mFolder.Path().string(), (mFolder / "input.vel" / "x").string()}) {
    // The conversion fails with the message of SplitFile, so it passes through the same check.
    // Only the start of the text is compared, as the rest may differ from case to case.
    EXPECT_EQ(ZqThrownText([&] {
                ZqlFileUtils::ConvertFile(input, output, FileVersion::Storage_Version_5_1_Sliced,
                                          ZqPasswordOrDecryptionKey{}, {}, [] { return false; });
              }).rfind("invalid_argument: ZqlFileUtils::SplitFile: the output ", 0),
              0u)
        << output;
  }
  // Comparing the full content shows that the refusal came before anything was written to the
  // input.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(input), before);
  EXPECT_TRUE(Leftovers().empty());
  // A conversion into slices beside it.
  const std::string sliced = (mFolder / "nested" / "input.vels").string();
  ZqlFileUtils::ConvertFile(input, sliced, FileVersion::Storage_Version_5_1_Sliced, ZqPasswordOrDecryptionKey{}, {},
                            [] { return false; });
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(sliced), FileVersion::Storage_Version_5_1_Sliced);
  const auto converted = ZqlFileUtils::GetCorrectInputStreamForFile(sliced, ZqPasswordOrDecryptionKey{}, {});
  // The conversion notes nothing of its own: the input's end truncation is all there is (the input
  // began where the recording began, so it has no start truncation).
  EXPECT_EQ(converted->GetSourceAttributes().Get("ChangesVsOriginal").GetValueList().Size(), 1u);
}

}  // namespace

}  // namespace zql_file_utils_split_test

// Stream manipulators created through the registry and run in real splits of a short recording
// written from the demo simulation, the copies read back through the recording readers.
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/dsp/antialiasing/ZqAntialiasingFirFilter.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/manipulators/StreamBlockManipulators.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/session/FileSessionResource.h>
#include <core/settings/ProcessingSettings.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

#include <modules/audio/AudioEngine.h>
#include <modules/audio/LinuxAudioEngine.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "visualization/plotter/PlotterTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace M = ZqDsp::StreamBlockManipulators;
using Block = std::shared_ptr<const MultiplexedStreamBlock>;

// The loop has one way out, the end-of-stream exception; other exceptions reach the caller and the
// blocks read so far are lost. A reader is left at its end, so a second call on the same one gives
// an empty list unless its read position is set back first.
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

// Gives 16-bit samples in the order they are stored, which makes sense for PCM data only; FLAC
// blocks have to go through a decoder first. The byte count is halved with integer division, so 7
// bytes would give 3 samples and the last byte would be dropped.
std::vector<int16_t> Samples(const std::shared_ptr<const ZqDataBlock>& data) {
  std::vector<int16_t> samples(data->Size() / 2);
  std::memcpy(samples.data(), data->Data(), samples.size() * 2);
  return samples;
}

// The recording with its array group 0 recorded twice, as two tiles (the second with the serial
// number "B-2"), each a stream group of its own; the other groups follow. Held in memory.
class TwoTiles : public MultiplexedInputStreams {
 public:
  // Attributes are read first and the blocks last, because ReadAll runs the source to its end. The
  // source is not needed once the constructor is done: all it gave is held in the members.
  TwoTiles(MultiplexedInputStreams& source, bool describeGroup) {
    mSource = source.GetSourceAttributes();
    ZqKeyValueList second = source.GetGroupAttributes(0);
    // The key is in the list already, so it has to be overwritten. The new serial number is the
    // one thing that tells the attributes of the second tile from those of the first.
    second.AddOrOverwrite({"ArraySerial", "B-2"});
    mGroups = {source.GetGroupAttributes(0), second};
    for (uint64_t group = 1; group < source.GetStreamGroupCount(); ++group)
      mGroups.push_back(source.GetGroupAttributes(group));
    for (uint64_t group = 0; group < mGroups.size(); ++group) {
      // Groups 0 and 1 both take their streams from group 0 of the source, and each later group
      // from the one before it: 0 to 0, 1 to 0, 2 to 1, 3 to 2.
      const uint64_t from = group == 0 ? 0 : group - 1;
      mStreams.emplace_back();
      for (uint64_t stream = 0; stream < source.GetStreamCount(from); ++stream)
        mStreams.back().push_back(source.GetStreamAttributes({from, stream}));
    }
    // An array group of one element is made from the recording's own attributes, only to take the
    // transform and the outline of its array for the two-tile group below.
    const auto single =
        StreamGroupSource::CreateArrayGroupFromSourceAttributes(mSource, {ArrayConfiguration::Create(mGroups[0])});
    const auto& element = single->GetArrayGroupElementWithIndex(0);
    ZqAffineTransform<float> shifted = element.GetTransform();
    // Both elements carry the same transform, so the tiles lie on top of each other.
    // EachArrayStreamGetsItsOwnSimulation depends on this when it compares the two streams sample
    // for sample.
    const ArrayGroup group("2x1",
                           {{0, element.GetSerialNumber(), element.GetTransform(), element.GetArrayOutline()},
                            {1, "B-2", shifted, element.GetArrayOutline()}},
                           {});
    // A description that came with the recording goes in both cases: with describeGroup it would
    // clash with the new one, and without it the source must have no array group at all for the
    // refusal in the tile test to be reached.
    if (mSource.HasKey("ArrayGroup")) mSource.Remove("ArrayGroup");
    if (describeGroup) mSource.Add({"ArrayGroup", group.AsList()});
    mStart = source.GetStartTimestamp();
    mEnd = source.GetEndTimestamp();
    for (const auto& block : ReadAll(source)) {
      // The copy is needed because the blocks are shared and const. It serves both branches: for
      // group 0 it becomes the block of the second tile, for other groups it is the block itself
      // moved up by one group.
      auto moved = std::make_shared<MultiplexedStreamBlock>(*block);
      if (block->blockIdentifier.streamIdentifier.groupIndex == 0) {
        // The untouched block goes in just before its copy, so the two tiles alternate at equal
        // timestamps and the time order of the source is kept.
        mBlocks.push_back(block);
        moved->blockIdentifier.streamIdentifier.groupIndex = 1;
      } else {
        ++moved->blockIdentifier.streamIdentifier.groupIndex;
      }
      mBlocks.push_back(std::move(moved));
    }
  }

  uint64_t GetStreamGroupCount() override { return mGroups.size(); }
  uint64_t GetStreamCount(uint64_t group) override { return mStreams.at(group).size(); }
  ZqKeyValueList GetSourceAttributes() override { return mSource; }
  ZqKeyValueList GetGroupAttributes(uint64_t group) override { return mGroups.at(group); }
  ZqKeyValueList GetStreamAttributes(StreamIdentifier id) override {
    return mStreams.at(id.groupIndex).at(id.streamIndex);
  }
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override {
    // ThrowEndOfStream has to leave by an exception, since the next line would otherwise index
    // past the last block. ReadAll and the split both learn of the end this way.
    if (mNext >= mBlocks.size()) ThrowEndOfStream();
    return mBlocks[mNext++];
  }
  // The timestamp is ignored: whatever position is asked for, reading starts again at the first
  // block.
  void SetReadPosition(const ZqTimestamp&) override { mNext = 0; }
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

// The fixture makes one short recording for each test and leaves it unchanged; the tests split it
// into new files and compare what they read back. An output file is numbered by mSplits, so
// several splits in one test do not overwrite each other.
class StreamBlockManipulatorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    // The simulation is copied before it is changed, because the shorter duration is stored in its
    // description on disk and must not end up in the source tree.
    const std::filesystem::path demo = mFolder / "Demo.zqsimulation";
    std::filesystem::copy(std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", demo,
                          std::filesystem::copy_options::recursive);
    const SimulationFolder simulation(demo);
    ZqKeyValueList description = simulation.LoadDescription();
    description.AddOrOverwrite({"fileDuration", 3.0});
    // Stored before the simulation is opened below: the reader is given the folder and not this
    // list, so it can learn of the shorter duration only from the disk.
    simulation.StoreDescription(description);
    auto reader = std::make_shared<SimulatedMultiplexedInputStreams>();
    reader->Open(demo.string());
    // A fixed recording, so that every split reads the same samples.
    ZqlFileUtils::SplitFile(reader, mInput, FileVersion::Storage_Version_5_1, {}, {}, {}, [] { return false; },
                            BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, {});
  }

  std::shared_ptr<MultiplexedInputStreams> Open(const std::string& path) const {
    return ZqlFileUtils::GetCorrectInputStreamForFile(path, ZqPasswordOrDecryptionKey{}, {});
  }

  // Splits the input through the manipulators (after the hooks already in `run`) into `output`.
  std::shared_ptr<MultiplexedInputStreams> Split(
      const std::vector<std::shared_ptr<ZqDsp::StreamBlockManipulator>>& used,
      ZqlFileUtils::StreamDataManipulator run = {}, const std::string& input = {},
      BlockSourceFormat::FormatType audio = BlockSourceFormat::Unknown) {
    // The hooks are taken by value, so registering adds to the copy of this call alone. A caller
    // can pass the same hooks to several splits without collecting manipulators, but whatever its
    // lambdas capture by reference is still shared between those splits.
    for (const auto& manipulator : used) manipulator->Register(run);
    // The number is taken before the split runs and is used up even when the split throws. Tests
    // that need the path of the latest output build it again from mSplits - 1, which holds only
    // while no other split has come in between.
    const std::string output = (mFolder / ("out" + std::to_string(mSplits++) + ".vel")).string();
    ZqlFileUtils::SplitFile(
        input.empty() ? mInput : input, output, FileVersion::Storage_Version_5_1, {}, {}, ZqPasswordOrDecryptionKey{},
        {}, [] { return false; }, audio, BlockSourceFormat::Unknown, run);
    return Open(output);
  }

  // The blocks of each stream of a reader, by stream.
  static std::map<StreamIdentifier, std::vector<Block>> ByStream(MultiplexedInputStreams& reader) {
    std::map<StreamIdentifier, std::vector<Block>> streams;
    // Blocks keep their reading order within a stream. A stream that exists in the header but has
    // no blocks gets no entry here, so at() throws for it and count() gives 0.
    for (const Block& block : ReadAll(reader)) streams[block->blockIdentifier.streamIdentifier].push_back(block);
    return streams;
  }

  // The stream of the type in the reader's group 0.
  static StreamIdentifier StreamOf(MultiplexedInputStreams& reader, const std::string& type) {
    // Groups are searched in order, and the streams within each, and the first match is returned
    // with the group it was found in. Streams without a Type are passed over. With no match the
    // test is marked as failed and still goes on, with a default identifier.
    for (uint64_t group = 0; group < reader.GetStreamGroupCount(); ++group) {
      for (uint64_t stream = 0; stream < reader.GetStreamCount(group); ++stream) {
        const ZqKeyValueList attributes = reader.GetStreamAttributes({group, stream});
        if (attributes.HasKey("Type") && attributes.Get("Type").GetString() == type) return {group, stream};
      }
    }
    ADD_FAILURE() << "no stream of type " << type;
    return {};
  }

  // The order of these members matters. The folders are set up before the engine is constructed
  // and taken down after it is gone, and mFolder has to stand before mInput, whose initializer
  // uses it.
  ZqScopedXdgFolders mFolders;
  ZqEngine mEngine{nullptr, false};
  ZqTestTempFolder mFolder;
  std::string mInput = (mFolder / "input.vel").string();
  int mSplits = 0;
};

TEST(StreamBlockManipulatorRegistryTest, ListsDescribesAndCreatesEachManipulatorAndRefusesBadInput) {
  const std::vector<std::string> ids = M::List();
  // The whole list is compared, so a new manipulator, a new name or another order fails here.
  // These texts are also the ids by which Create finds a manipulator, and they appear in the
  // change notes of a split recording.
  EXPECT_EQ(ids, (std::vector<std::string>{"Manipulate source, group, and stream attributes",
                                           "Remove extreme spike values in array audio", "Remove stream",
                                           "Array data injector", "Remove tiles", "Resample array audio data"}));
  for (const std::string& id : ids) {
    const ZqKeyValueList schema = M::GetParameterSchema(id);
    EXPECT_EQ(schema.Get("$schema").GetString(), "http://json-schema.org/schema#") << id;
    EXPECT_TRUE(Json::Schema::Validate(M::GetDefaultParameters(id), schema).Passed()) << id;
    EXPECT_NE(M::Create(id), nullptr) << id;
  }
  EXPECT_TRUE(M::GetDefaultParameters("Manipulate source, group, and stream attributes").IsEmpty());
  EXPECT_EQ(M::GetDefaultParameters("Remove stream"),
            (ZqKeyValueList{{"selectedStream", "video"}, {"removeStride", 1.0}}));

  // Without parameters Create looks up the defaults first, so an unknown id is refused by
  // GetDefaultParameters. With parameters given, the schema is the first thing needed, and the
  // refusal names GetParameterSchema instead.
  const std::string unknown = ZqThrownText([] { M::Create("Remove everything"); });
  EXPECT_NE(unknown.find("GetDefaultParameters"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find(": Unknown StreamBlockManipulator id (Remove everything)"), std::string::npos) << unknown;
  const std::string withParameters = ZqThrownText([] { M::Create("Remove everything", {}); });
  EXPECT_NE(withParameters.find("GetParameterSchema"), std::string::npos) << withParameters;

  // The three lists fail for different reasons: a required key is left out, a value is not among
  // those allowed, and a text stands where a number belongs.
  for (const ZqKeyValueList& bad :
       {ZqKeyValueList{{"selectedStream", "video"}}, ZqKeyValueList{{"selectedStream", "radio"}, {"removeStride", 1.0}},
        ZqKeyValueList{{"selectedStream", "video"}, {"removeStride", "often"}}}) {
    const std::string text = ZqThrownText([&] { M::Create("Remove stream", bad); });
    EXPECT_EQ(text.rfind("invalid_argument: ", 0), 0u) << text;
    EXPECT_NE(text.find(": invalid parameters (Json schema validation failed"), std::string::npos) << text;
  }
}

// python3-jsonschema accepts every schema as a Draft 7 schema and every default list under it.
TEST(StreamBlockManipulatorRegistryTest, EverySchemaAndDefaultPassesPythonJsonschema) {
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  ZqTestTempFolder folder;
  for (const std::string& id : M::List()) {
    // The same two files are written anew for each id, so the check has to run inside the loop,
    // before the next id overwrites them.
    const std::filesystem::path schema = folder / "schema.json";
    const std::filesystem::path defaults = folder / "defaults.json";
    ZqTestTempFolder::WriteFile(schema, ZqValue(M::GetParameterSchema(id)).ToJson(false));
    ZqTestTempFolder::WriteFile(defaults, ZqValue(M::GetDefaultParameters(id)).ToJson(false));
    // With -c, Python puts the text -c into sys.argv[0], so the schema is argument 1 and the
    // defaults are argument 2. The script stands in single quotes for the shell and can therefore
    // contain none itself. The draft is chosen by the class name and not by what the schema
    // states.
    const auto checked = zqtest::Run(
        "/usr/bin/python3 -c 'import json, sys, jsonschema; s = json.load(open(sys.argv[1])); "
        "jsonschema.Draft7Validator.check_schema(s); "
        "jsonschema.Draft7Validator(s).validate(json.load(open(sys.argv[2])))' " +
        zqtest::Quoted(schema.string()) + " " + zqtest::Quoted(defaults.string()));
    EXPECT_EQ(checked.exitCode, 0) << id << ": " << checked.output;
  }
}

TEST_F(StreamBlockManipulatorsTest, RemoveStreamDropsAllOrEveryNthBlockOfOneKindAndKeepsTheStream) {
  const auto input = Open(mInput);
  const StreamIdentifier audio = StreamOf(*input, "ArrayAudio");
  const auto original = ByStream(*input);
  // Enough blocks are needed for the stride to show; with one or two, dropping every second block
  // could hardly be told from dropping the first.
  ASSERT_GE(original.at(audio).size(), 10u);

  const auto everySecond = Split({M::Create("Remove stream", {{"selectedStream", "audio"}, {"removeStride", 2.0}})});
  EXPECT_EQ(everySecond->GetStreamAttributes(audio).Get("Type").GetString(), "ArrayAudio");
  auto kept = ByStream(*everySecond);
  // Counting starts with a dropped block: stride 2 drops blocks 0, 2, 4 and keeps 1, 3, 5. Of 11
  // blocks 6 are dropped and 5 stay, which is 11 / 2 rounded down. The kept block i is thus the
  // original block 2 * i + 1.
  ASSERT_EQ(kept[audio].size(), original.at(audio).size() / 2);
  for (size_t i = 0; i < kept[audio].size(); ++i) {
    EXPECT_EQ(kept[audio][i]->blockIdentifier.sampleTimestamp,
              original.at(audio)[2 * i + 1]->blockIdentifier.sampleTimestamp);
  }
  for (const auto& [id, blocks] : original) {
    if (!(id == audio)) {
      // Here operator[] is used on purpose of the comparison: a stream that lost all its blocks
      // gives an empty list and a readable failure, where at() would throw.
      EXPECT_EQ(kept[id].size(), blocks.size()) << id.groupIndex << "," << id.streamIndex;
    }
  }

  // Stride 1 drops every audio block. The spike remover is registered second and so has no audio
  // left to work on, yet it must still leave its change note.
  const auto none = Split({M::Create("Remove stream", {{"selectedStream", "audio"}, {"removeStride", 1.0}}),
                           M::Create(M::RemoveExtremeSpikeValuesInArrayAudio::Id())});
  // The stream keeps its place in the header without any blocks, so the identifiers of the other
  // streams stay valid.
  EXPECT_EQ(none->GetStreamCount(audio.groupIndex), input->GetStreamCount(audio.groupIndex));
  EXPECT_EQ(ByStream(*none).count(audio), 0u);
  // Each manipulator used is named among the changes, in the order used.
  std::vector<std::string> changes;
  // The attributes are kept in a variable because the loop walks a list inside them, so they must
  // live as long as the loop does.
  const ZqKeyValueList source = none->GetSourceAttributes();
  for (const ZqValue& change : source.Get("ChangesVsOriginal").GetValueList())
    changes.push_back(change.GetKeyValueList().Get("description").GetString());
  ASSERT_GE(changes.size(), 2u);
  // Only the last two notes are compared, since the recording may bring notes of its own, which
  // stand before those of this split.
  EXPECT_EQ(changes[changes.size() - 2], "Stream manipulator \"Remove stream\" applied");
  EXPECT_EQ(changes.back(), "Stream manipulator \"Remove extreme spike values in array audio\" applied");
}

TEST_F(StreamBlockManipulatorsTest, AttributesAreOverwrittenOnlyWhereTheyExist) {
  const auto input = Open(mInput);
  const StreamIdentifier audio = StreamOf(*input, "ArrayAudio");
  const std::string group = std::to_string(audio.groupIndex);
  const std::string stream = std::to_string(audio.streamIndex);
  const std::string streamKey = "(" + group + "," + stream + ")";
  const ZqKeyValueList environment{{"OutsideTemperatureDuringRecording", 30.0}};
  // Two of these entries match nothing: the one for group 7, and the one whose stream key has a
  // space after the comma. Both name an attribute that does not exist, so the split would throw,
  // as in the cases further down, if either were applied. The key of a stream has to be written
  // exactly as in streamKey.
  const ZqKeyValueList parameters{
      {"source", ZqKeyValueList{{"UserSetEnvironment", environment}}},
      {"groups", ZqKeyValueList{{group, ZqKeyValueList{{"ArrayIdentifier", "renamed"}}},
                                {"7", ZqKeyValueList{{"NoSuchAttribute", 1.0}}}}},
      {"streams", ZqKeyValueList{{streamKey, ZqKeyValueList{{"ArrayAudioFormat", "Int16Interleaved"}}},
                                 {"(" + group + ", " + stream + ")", ZqKeyValueList{{"NoSuchAttribute", 1.0}}}}}};
  const auto copy = Split({M::Create(M::ManipulateSourceGroupAndStreamAttributes::Id(), parameters)});
  EXPECT_EQ(copy->GetSourceAttributes().Get("UserSetEnvironment").GetKeyValueList(), environment);
  const ZqKeyValueList groupAttributes = copy->GetGroupAttributes(audio.groupIndex);
  EXPECT_EQ(groupAttributes.Get("ArrayIdentifier").GetString(), "renamed");
  // An equal number of attributes shows that the new value replaced the old one and was not added
  // beside it.
  EXPECT_EQ(groupAttributes.Size(), input->GetGroupAttributes(audio.groupIndex).Size());
  // The value given for ArrayAudioFormat is the one the stream has already, so an overwrite that
  // works leaves the attributes equal and the blocks readable.
  EXPECT_EQ(copy->GetStreamAttributes(audio), input->GetStreamAttributes(audio));
  EXPECT_EQ(ByStream(*copy).at(audio).size(), ByStream(*input).at(audio).size());

  // The same unknown attribute is tried at the three levels in turn. At a group or stream that
  // does exist it is an error, unlike in the entries above that match no group or stream, and the
  // message has to name the place.
  const std::string missing = ZqThrownText([&] {
    Split({M::Create(M::ManipulateSourceGroupAndStreamAttributes::Id(),
                     {{"source", ZqKeyValueList{{"NoSuchAttribute", 1.0}}}})});
  });
  EXPECT_NE(missing.find(": Source attribute 'NoSuchAttribute' does not exist"), std::string::npos) << missing;
  const std::string missingInGroup = ZqThrownText([&] {
    Split({M::Create(M::ManipulateSourceGroupAndStreamAttributes::Id(),
                     {{"groups", ZqKeyValueList{{group, ZqKeyValueList{{"NoSuchAttribute", 1.0}}}}}})});
  });
  EXPECT_NE(missingInGroup.find(": Group attribute 'NoSuchAttribute' does not exist for group " + group),
            std::string::npos)
      << missingInGroup;
  const std::string missingInStream = ZqThrownText([&] {
    Split({M::Create(M::ManipulateSourceGroupAndStreamAttributes::Id(),
                     {{"streams", ZqKeyValueList{{streamKey, ZqKeyValueList{{"NoSuchAttribute", 1.0}}}}}})});
  });
  EXPECT_NE(missingInStream.find(": Stream attribute 'NoSuchAttribute' does not exist for stream " + stream +
                                 " in group " + group),
            std::string::npos)
      << missingInStream;
}

// Spikes planted into the first audio block of a recording: exactly those are replaced, each with
// its own log line; the same through FLAC, decoded and encoded again.
TEST_F(StreamBlockManipulatorsTest, SpikeRemovalReplacesExactlyThePlantedSpikes) {
  const auto reader = Open(mInput);
  const StreamIdentifier audio = StreamOf(*reader, "ArrayAudio");
  const auto configuration = ArrayConfiguration::Create(reader->GetGroupAttributes(audio.groupIndex));
  const auto channels = static_cast<size_t>(configuration->GetNumberOfChannels());
  const auto samplesPerChannel = static_cast<size_t>(configuration->GetSamplesPerChannel());
  // Channel 3: a quiet sample 4 and a spike at 5; channel 0: a spike at sample 0 before a quiet 1.
  auto plant = [&](std::vector<int16_t>& samples) {
    samples[4 * channels + 3] = 100;
    samples[5 * channels + 3] = 32000;
    samples[0] = -32768;
    samples[channels] = 7;
  };
  std::vector<std::vector<int16_t>> expected;
  const auto original = ByStream(*reader);
  for (const Block& block : original.at(audio)) expected.push_back(Samples(block->data));
  // This keeps the indices used by plant within the block, and shows that the recording holds
  // plain 16-bit samples and not compressed audio.
  ASSERT_EQ(expected[0].size(), channels * samplesPerChannel);
  plant(expected[0]);

  ZqlFileUtils::StreamDataManipulator planting;
  bool planted = false;
  planting.blockHooks.push_back([&](Block block) -> Block {
    // Only the first audio block is exchanged; planted then lets all later ones through, and
    // blocks of other streams pass as they are.
    if (planted || !(block->blockIdentifier.streamIdentifier == audio)) return block;
    planted = true;
    auto changed = std::make_shared<MultiplexedStreamBlock>(*block);
    changed->data = ZqHeapDataBlock::CreateByCopyingData(expected[0].data(), expected[0].size() * 2);
    return changed;
  });
  const std::string pcm = (mFolder / "spikes.vel").string();
  ZqlFileUtils::SplitFile(
      mInput, pcm, FileVersion::Storage_Version_5_1, {}, {}, ZqPasswordOrDecryptionKey{}, {}, [] { return false; },
      BlockSourceFormat::Unknown, BlockSourceFormat::Unknown, planting);
  const std::string flac = (mFolder / "spikes-flac.vel").string();
  ZqlFileUtils::SplitFile(pcm, flac, FileVersion::Storage_Version_5_1, {}, {}, ZqPasswordOrDecryptionKey{}, {},
                          [] { return false; }, BlockSourceFormat::ArrayAudio::FLAC, BlockSourceFormat::Unknown, {});
  // From here on expected holds the repaired samples. This has to come after the split above,
  // because the planting hook reads expected[0] by reference and would otherwise write a recording
  // without spikes. The spike at sample 5 takes the value before it, 100; the one at sample 0 has
  // none before it and takes the next, 7.
  expected[0][5 * channels + 3] = 100;
  expected[0][0] = 7;

  for (const auto& [input, format] : {std::pair{pcm, BlockSourceFormat::ArrayAudio::PcmSignedInt16},
                                      std::pair{flac, BlockSourceFormat::ArrayAudio::FLAC}}) {
    SCOPED_TRACE(format.Text());
    // A new capture for each format, so that the counts below are those of one split; a capture
    // shared by both would count 4 replacements in the second pass.
    ZqLogCapture log;
    const auto copy = Split({M::Create(M::RemoveExtremeSpikeValuesInArrayAudio::Id())}, {}, input);
    // PCM goes through a decoder as well, so both formats are compared by the same code. The
    // expected samples are the same because FLAC is lossless.
    const auto decoder = ArrayAudioBlockDecoder::CreateForFormat(format, configuration);
    const auto blocks = ByStream(*copy);
    const auto& copied = blocks.at(audio);
    ASSERT_EQ(copied.size(), expected.size()) << "no block lost";
    for (size_t i = 0; i < copied.size(); ++i) {
      const auto decoded =
          decoder->DecodeToPcmSignedInt16(copied[i]->blockIdentifier.sampleTimestamp, copied[i]->data, {});
      EXPECT_EQ(Samples(decoded), expected[i]) << "block " << i;
    }
    // The total is checked beside the two exact lines, so a third replacement anywhere in the
    // recording would fail the test.
    EXPECT_EQ(log.Count("Replaced extreme value"), 2u);
    // The element index is the channel. Sample 5 lies about 0.0001 s into the recording at 44100
    // Hz, which three decimals print as 0.000.
    EXPECT_EQ(log.Count("In stream (" + std::to_string(audio.groupIndex) + ", " + std::to_string(audio.streamIndex) +
                        "): Replaced extreme value 32000 with 100 for element index 3 and time 0.000s"),
              1u);
    EXPECT_EQ(log.Count("Replaced extreme value -32768 with 7 for element index 0 and time 0.000s"), 1u);
  }
}

// A loud point source from 0.5 s on: alone (the recorded signal dropped), blocks before it are not
// written; over the recording, the sum is saturated to 16 bits, never wrapped.
TEST_F(StreamBlockManipulatorsTest, TheInjectorAddsItsSourceFromItsInsertPointAndSaturatesTheSum) {
  const auto input = Open(mInput);
  const StreamIdentifier audio = StreamOf(*input, "ArrayAudio");
  const auto original = ByStream(*input).at(audio);
  const auto configuration = ArrayConfiguration::Create(input->GetGroupAttributes(audio.groupIndex));
  const double blockSeconds = configuration->GetSamplesPerChannel() / configuration->GetArraySampleRate();
  // The index of the first block that starts at or after 0.5 s. With blocks of 256 samples at
  // 44100 Hz, 0.5 s is 86.13 blocks, so block 87 is the first. The small number subtracted keeps a
  // quotient that rounding has lifted just above a whole number from being taken one block too
  // far.
  const auto firstHeard = static_cast<size_t>(std::ceil(0.5 / blockSeconds - 1e-9));
  ASSERT_LT(firstHeard + 2, original.size());

  ZqKeyValueList point = M::ArrayDataInjector::AudioPointSource::DefaultParameters();
  point.AddOrOverwrite({"insertPoint", 0.5});
  // Get and GetKeyValueList give references into the nested lists here, so the new level lands in
  // point itself. The lambda below reads point when it is called, after this change.
  point.Get("simulator").GetKeyValueList().Get("soundSource").GetKeyValueList().AddOrOverwrite({"spl", 150.0});
  // A gain of 0.0 leaves the recorded signal at its own level and is not silence. With -130.0 so
  // little of it remains that the output holds the source alone, which gives the samples to add by
  // hand below.
  auto parameters = [&](double gain) {
    ZqValueList sources;
    sources.push_back(ZqKeyValueList{{"type", "AudioPointSource"}, {"params", point}});
    return ZqKeyValueList{{"sources", sources}, {"originalSignalGain", gain}};
  };
  const auto alone = ByStream(*Split({M::Create(M::ArrayDataInjector::Id(), parameters(-130.0))})).at(audio);
  ASSERT_EQ(alone.size(), original.size() - firstHeard);
  const auto mixed = ByStream(*Split({M::Create(M::ArrayDataInjector::Id(), parameters(0.0))})).at(audio);
  ASSERT_EQ(mixed.size(), original.size());
  size_t saturated = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    const std::vector<int16_t> recorded = Samples(original[i]->data);
    const std::vector<int16_t> got = Samples(mixed[i]->data);
    // Before the insert point the mixed recording must be the original, sample for sample.
    if (i < firstHeard) {
      EXPECT_EQ(got, recorded) << "block " << i;
      continue;
    }
    // The recording with the source alone starts firstHeard blocks later, so its index is shifted
    // by that much; equal timestamps prove that the pairs belong together.
    EXPECT_EQ(alone[i - firstHeard]->blockIdentifier.sampleTimestamp, original[i]->blockIdentifier.sampleTimestamp);
    const std::vector<int16_t> simulated = Samples(alone[i - firstHeard]->data);
    ASSERT_EQ(simulated.size(), recorded.size());
    size_t wrong = 0;
    for (size_t n = 0; n < recorded.size(); ++n) {
      // The addition is done in int, where the true sum is still visible: 30000 + 10000 is 40000
      // and must come out as 32767, where 16-bit wrapping would give -25536. The comparison is
      // exact, so the simulation has to give the same samples in both splits.
      const int sum = recorded[n] + simulated[n];
      saturated += sum > 32767 || sum < -32768;
      wrong += got[n] != std::clamp(sum, -32768, 32767);
    }
    EXPECT_EQ(wrong, 0u) << "block " << i;
  }
  // Without at least one sum out of range the clamping would go untested, and the loop above would
  // pass with wrapped sums too.
  EXPECT_GT(saturated, 0u) << "the source is loud enough to overflow";
}

// Two array streams (two tiles at the same place) each get their own simulation of the source:
// both hear it alike, from the same block on.
TEST_F(StreamBlockManipulatorsTest, EachArrayStreamGetsItsOwnSimulation) {
  // The source here is a reader in memory and not a file, so Split cannot be used and the
  // manipulator is registered by hand.
  const auto tiles = std::make_shared<TwoTiles>(*Open(mInput), true);
  ZqValueList sources;
  sources.push_back(ZqKeyValueList{{"type", "AudioPointSource"},
                                   {"params", M::ArrayDataInjector::AudioPointSource::DefaultParameters()}});
  const auto injector = M::Create(M::ArrayDataInjector::Id(), {{"sources", sources}, {"originalSignalGain", -130.0}});
  ZqlFileUtils::StreamDataManipulator run;
  injector->Register(run);
  const std::string output = (mFolder / "injected-tiles.vel").string();
  ZqlFileUtils::SplitFile(
      tiles, output, FileVersion::Storage_Version_5_1, {}, {}, {}, [] { return false; }, BlockSourceFormat::Unknown,
      BlockSourceFormat::Unknown, run);
  const auto copy = Open(output);
  auto streams = ByStream(*copy);
  const auto& first = streams[{0, 0}];
  const auto& second = streams[{1, 0}];
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.size(), second.size());
  // If the two streams shared one simulation, each block would move it on for both, and the second
  // tile would hear a later part of the signal than the first.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(Samples(first[i]->data), Samples(second[i]->data)) << i;
  // Two silent streams would be equal as well, so the last block, where the sound has had the most
  // time to arrive, must hold something other than zeros.
  const std::vector<int16_t> samples = Samples(first.back()->data);
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }));
}

// A loud noise source injected off the array's axis, over the recording: the broadband sound map of
// the split recording, read back through its reader, peaks within 2 degrees of the source.
TEST_F(StreamBlockManipulatorsTest, TheSoundMapOfTheSplitRecordingFindsTheInjectedSource) {
  using namespace plotter_test;
  // The source is about 0.73 m off the axis at 5 m distance, some 8.3 degrees. A map that always
  // peaked in the middle would therefore miss the limit of 2 degrees.
  const ZqPoint3<float> source(0.63f, -0.37f, 5.0f);
  ZqKeyValueList point = M::ArrayDataInjector::AudioPointSource::DefaultParameters();
  ZqKeyValueList& simulator = point.Get("simulator").GetKeyValueList();
  simulator.AddOrOverwrite(
      {"position", ZqKeyValueList{{"point", ZqValueList{ZqValue(double(source.x)), ZqValue(double(source.y)),
                                                        ZqValue(double(source.z))}}}});
  // The whole sound source is replaced, type included, so nothing of the default one remains.
  // Noise over a wide band has no single wavelength at which side lobes could match the main peak.
  simulator.AddOrOverwrite(
      {"soundSource",
       ZqKeyValueList{
           {"type", "noise"}, {"spl", 95.0}, {"frequencyBand", ZqValueList{ZqValue(1000.0), ZqValue(8000.0)}}}});
  ZqValueList sources;
  sources.push_back(ZqKeyValueList{{"type", "AudioPointSource"}, {"params", point}});
  const auto injector = M::Create(M::ArrayDataInjector::Id(), {{"sources", sources}, {"originalSignalGain", 0.0}});
  const auto copy = Split({injector});

  const StreamIdentifier audio = StreamOf(*copy, "ArrayAudio");
  std::shared_ptr<const ArrayConfiguration> array =
      ArrayConfiguration::Create(copy->GetGroupAttributes(audio.groupIndex));
  const auto group = StreamGroupSource::CreateArrayGroupFromSourceAttributes(copy->GetSourceAttributes(), {array});
  ASSERT_TRUE(group);
  const auto blocks = ByStream(*copy).at(audio);
  UniformArrayPlotter plotter(array->GetArraySampleRate(), array->GetNumberOfChannels());
  // The map must use the sound speed of the simulation, or the delays of the two would not agree.
  // The speed is read after the split, because it follows from the attributes of the recording.
  // The cast is not checked at run time and is right only because the injector was created by the
  // id of that class.
  plotter.Prepare(
      {array}, group, [](size_t, size_t) { return 0.0f; },
      std::static_pointer_cast<M::ArrayDataInjector>(injector)->SoundSpeed());
  plotter.SetSoundWeighting(ZqWeightings::NoWeighting);
  plotter.SetSoundPowerAverage(ZqWeightings::Sum);
  plotter.SetPlotSize(41, 41);
  const ZqQuad3<float> quad = FrontQuad(1.0f, 1.0f, source.z);
  plotter.SetPlottingQuad(quad);

  // Past the simulator's delay line.
  size_t next = 4;
  // Each call of the lambda hands over the next block, so the window is made of consecutive ones.
  // A recording too short for it ends in an exception from at() and not in a read past the end.
  auto plot = plotter.CalculatePlot(WindowOfBlocks(plotter, [&] { return Samples(blocks.at(next++)->data); }),
                                    plotter.TakeParameterSnapshot());
  ASSERT_TRUE(plot);
  const ZqPoint3<float> peak = PeakRoomPoint(*plot, quad);
  // The angle is taken between the directions as seen from the origin, so the lengths of the two
  // vectors cancel out. Rounding can lift the cosine of two nearly equal directions just above 1,
  // for which acos gives no number; hence the min.
  const double cosine = (peak.x * source.x + peak.y * source.y + peak.z * source.z) /
                        std::sqrt(double(peak.x * peak.x + peak.y * peak.y + peak.z * peak.z) *
                                  double(source.x * source.x + source.y * source.y + source.z * source.z));
  const double degrees = std::acos(std::min(1.0, cosine)) * 180.0 / M_PI;
  EXPECT_LT(degrees, 2.0) << "peak at " << peak.x << ", " << peak.y << ", " << peak.z;
  RecordProperty("directionErrorDegrees", std::to_string(degrees));
}

// The sound speed of the recording's environment, and of 20 degrees without one (logged).
TEST_F(StreamBlockManipulatorsTest, TheSoundSpeedFollowsTheEnvironmentOrStandardAir) {
  // Both speeds fit 331.5 + 0.6 * T: 343.5 m/s at 20 degrees and 349.5 m/s at 30. The second case
  // is an environment that is present but empty; it gives the same speed as none.
  for (const auto& [environment, speed] :
       {std::pair{std::optional<ZqKeyValueList>(), 343.5}, std::pair{std::optional(ZqKeyValueList()), 343.5},
        std::pair{std::optional(ZqKeyValueList{{"OutsideTemperatureDuringRecording", 30.0}}), 349.5}}) {
    ZqlFileUtils::StreamDataManipulator run;
    // This hook is in the list before the manipulator registers, so the manipulator sees the
    // attributes as changed here. The environment is captured by a copy of its own, which also
    // avoids capturing a structured binding directly. An environment from the recording is removed
    // first, so that each case starts without one.
    run.sourceHooks.push_back([environment = environment](ZqKeyValueList attributes) {
      if (attributes.HasKey("UserSetEnvironment")) attributes.Remove("UserSetEnvironment");
      if (environment) attributes.Add({"UserSetEnvironment", *environment});
      return attributes;
    });
    // Constructed directly and not by its id, so the variable has the class's own type and
    // SoundSpeed can be called without a cast.
    auto spikes = std::make_shared<M::RemoveExtremeSpikeValuesInArrayAudio>(10.0f, int16_t{1000});
    ZqLogCapture log;
    Split({spikes}, run);
    EXPECT_DOUBLE_EQ(spikes->SoundSpeed(), speed);
    // The line is wanted only where the environment is absent. An empty environment also ends at
    // 20 degrees, but must not be reported as missing.
    EXPECT_EQ(log.Count("the recording states no environment, using 20.0 degrees Celsius") != 0, !environment);
  }
}

// The antialiasing filters in the platform's protected resources; false when the script failed.
// What the script adds to the store is made once in a build for the same store, scripts and key
// (ZqTestCache): designing the filters costs most of a second.
bool WriteAntialiasingFilters(std::string* output) {
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  const std::string keyText = ZqCryptoUtils::GetCryptoString();
  // A named object, so that the variable stays set until the function returns: the script started
  // further down reads it from its environment.
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", keyText);
  const std::string inputs = keyText + "\n" +
                             ZqTestCache::FilesText(std::filesystem::path(ZQ_SOURCE_DIR) / "scripts",
                                                    {"make-antialiasing-filters.py", "resource_store.py",
                                                     "make-array-descriptions.py", "binary_kvl.py"});
  // Cleared first, because the lambda fills it only when the script really runs. When the filters
  // are taken from the cache it stays empty, and after a failure it holds what the script printed.
  output->clear();
  return ZqTestCache::AddedToFolder(
      "antialiasing-filters", folder, inputs, [output](const std::filesystem::path& into) {
        const zqtest::CommandResult result =
            zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR +
                        "/scripts/make-antialiasing-filters.py --enciphered " + zqtest::Quoted(into.string()));
        *output = result.output;
        return result.exitCode == 0;
      });
}

// Every rate of the family from the recording's own: exact sample counts, timestamps at the output
// rate, the rate attribute rewritten; the own rate bit-identical; full scale saturated, never
// wrapped; a conversion the filters cannot do refused before anything is written.
TEST_F(StreamBlockManipulatorsTest, ResamplingGivesExactCountsAtEachRateOfTheFamily) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  std::string written;
  // The filters have to be in place before the first resampling split; the text of the script goes
  // into the failure message.
  ASSERT_TRUE(WriteAntialiasingFilters(&written)) << written;

  const auto input = Open(mInput);
  const StreamIdentifier audio = StreamOf(*input, "ArrayAudio");
  const auto configuration = ArrayConfiguration::Create(input->GetGroupAttributes(audio.groupIndex));
  const auto channels = static_cast<size_t>(configuration->GetNumberOfChannels());
  const double rate = configuration->GetArraySampleRate();
  const auto original = ByStream(*input).at(audio);
  long long inputSamples = 0;
  for (const Block& block : original) inputSamples += static_cast<long long>(block->data->Size() / 2 / channels);

  // Channel 0 of the second block at full scale: the filter overshoots at its edges.
  ZqlFileUtils::StreamDataManipulator loud;
  int seen = 0;
  loud.blockHooks.push_back([&](Block block) -> Block {
    // The order of the two conditions matters: seen counts audio blocks only, since the right side
    // is not evaluated for other streams. The first audio block finds 0 and passes, the second
    // finds 1 and is changed, later ones pass again.
    if (!(block->blockIdentifier.streamIdentifier == audio) || seen++ != 1) return block;
    std::vector<int16_t> samples = Samples(block->data);
    for (size_t i = 0; i < samples.size(); i += channels) samples[i] = 32767;
    auto changed = std::make_shared<MultiplexedStreamBlock>(*block);
    changed->data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * 2);
    return changed;
  });

  // From 44100 Hz these are the ratios 1, 3/4, 1/2 and 3/8, so the list covers no conversion,
  // plain decimation, and decimation with upsampling by 3.
  for (const double target : {44100.0, 33075.0, 22050.0, 16537.5}) {
    SCOPED_TRACE(target);
    // The hook holds seen by reference and is used for each rate. Without the reset only the first
    // split would get a loud block.
    seen = 0;
    const auto copy = Split({M::Create(M::ResampleArrayAudio::Id(), {{"sampleRate", target}})}, loud);
    char text[32];
    // The attribute is a text with six decimals, so 16537.5 is expected as 16537.500000.
    std::snprintf(text, sizeof(text), "%.6f", target);
    EXPECT_EQ(copy->GetGroupAttributes(audio.groupIndex).Get("ArraySampleRate").GetString(), text);
    const auto blocks = ByStream(*copy).at(audio);
    ASSERT_EQ(blocks.size(), original.size());
    const auto factors = M::ResampleArrayAudio::FactorsFor(rate, target);
    long long outputSamples = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (target != rate) {
        // Each timestamp is worked out from the total of samples before it and not from the
        // previous timestamp, so rounding errors do not add up. After 192 samples at 33075 Hz the
        // offset is 5804989 ns.
        EXPECT_EQ(blocks[i]->blockIdentifier.sampleTimestamp,
                  original[0]->blockIdentifier.sampleTimestamp +
                      ZqTimeInterval(std::llround(static_cast<double>(outputSamples) * 1e9 / target)))
            << "block " << i;
      }
      outputSamples += static_cast<long long>(blocks[i]->data->Size() / 2 / channels);
      // Block 1 is left out because the hook made it loud, so it cannot equal the original.
      if (target == rate && i != 1) {
        EXPECT_EQ(Samples(blocks[i]->data), Samples(original[i]->data)) << "block " << i;
      }
    }
    // Of the upsampled positions 0 to inputSamples * up - 1, those divisible by down are kept,
    // which is the quotient rounded up. With 3 up and 4 down, 1024 samples give 768, and 1001 give
    // 751 and not 750.
    EXPECT_EQ(outputSamples, (inputSamples * factors.up - 1) / factors.down + 1);
    if (target == rate) continue;
    // No overshoot flips the sign of the loud block (and the filter's delay into the next).
    size_t flipped = 0;
    size_t full = 0;
    for (const size_t b : {size_t{1}, size_t{2}}) {
      const std::vector<int16_t> samples = Samples(blocks[b]->data);
      for (size_t i = 0; i < samples.size(); i += channels) {
        full += samples[i] == 32767;
        // The planted value is positive, so a sample of the loud passage that wrapped around would
        // land near -32768. The limit of -20000 leaves room for what the recording and the
        // filter's ringing contain by themselves.
        flipped += samples[i] < -20000;
      }
    }
    EXPECT_EQ(flipped, 0u);
    EXPECT_GT(full, 0u) << "the overshoot reaches full scale";
  }

  // The polyphase form gives what zeros inserted, the whole FIR run and every D-th sample kept
  // give, bit for bit (channel 1 of the first blocks, 44100 to 33075 Hz: L 3, D 4).
  if (rate == 44100.0) {
    const auto copy = Split({M::Create(M::ResampleArrayAudio::Id(), {{"sampleRate", 33075.0}})});
    const auto blocks = ByStream(*copy).at(audio);
    // The argument is the larger of the two factors, the 4 of 3/4.
    const ZqVector<float> taps = ZqDsp::GenerateAntialiasingFirFilter(4);
    std::vector<float> upsampled;
    for (size_t b = 0; b < 3; ++b) {
      const std::vector<int16_t> samples = Samples(original[b]->data);
      for (size_t i = 1; i < samples.size(); i += channels) {
        // Samples are scaled to the range of -1 to 1 and then multiplied by 3, because the two
        // zeros put after each would otherwise bring the level down to a third.
        upsampled.push_back(static_cast<float>(samples[i]) * (1.0f / 32768.0f) * 3.0f);
        upsampled.push_back(0.0f);
        upsampled.push_back(0.0f);
      }
    }
    std::vector<int16_t> got;
    for (size_t b = 0; b < 3; ++b) {
      const std::vector<int16_t> samples = Samples(blocks[b]->data);
      for (size_t i = 1; i < samples.size(); i += channels) got.push_back(samples[i]);
    }
    size_t differing = 0;
    for (size_t j = 0; j < got.size(); ++j) {
      const auto m = static_cast<long long>(j) * 4;
      float sum = 0.0f;
      // The sum written out in full: for output sample 1, m is 4, so tap 1 meets input sample 1 at
      // position 3 and tap 4 meets input sample 0 at position 0, while the other taps meet zeros.
      // The condition k <= m stops at the start of the signal. The taps are taken in rising order,
      // as the order of float additions decides the last bits.
      for (long long k = 0; k < taps.Size() && k <= m; ++k) sum += taps[static_cast<int>(k)] * upsampled[m - k];
      // Rounded and clamped in double before the cast, since casting a value outside the range of
      // int16_t would not saturate.
      const auto wanted =
          static_cast<int16_t>(std::clamp(std::round(static_cast<double>(sum) * 32768.0), -32768.0, 32767.0));
      differing += got[j] != wanted;
    }
    EXPECT_EQ(differing, 0u) << "of " << got.size();
  }

  // From 22050 Hz, 33075 Hz needs a filter of factor 3: refused while the header is read.
  const auto half = Split({M::Create(M::ResampleArrayAudio::Id(), {{"sampleRate", 22050.0}})});
  // The path of the split just made; another split between these two lines would make it point to
  // the wrong file.
  const std::string halfPath = (mFolder / ("out" + std::to_string(mSplits - 1) + ".vel")).string();
  int blocksSeen = 0;
  ZqlFileUtils::StreamDataManipulator counting;
  // The counter is registered ahead of the resampler and so would see a block even if the
  // resampler then threw on it. A count of 0 therefore shows that the refusal came before the
  // first block.
  counting.blockHooks.push_back([&](Block block) {
    ++blocksSeen;
    return block;
  });
  const std::string refused = ZqThrownText([&] {
    Split({M::Create(M::ResampleArrayAudio::Id(), {{"sampleRate", 33075.0}})}, counting, halfPath);
  });
  EXPECT_NE(refused.find("Unsupported upsampling factor 3. Supported values are 2, 4, 6, and 8."), std::string::npos)
      << refused;
  EXPECT_EQ(blocksSeen, 0);
}

// A block that is no whole block of the array passes unchanged, with one line in the log.
TEST_F(StreamBlockManipulatorsTest, SpikeRemovalLeavesABlockOfAnotherSizeAsItIs) {
  const auto input = Open(mInput);
  const StreamIdentifier audio = StreamOf(*input, "ArrayAudio");
  std::vector<int16_t> shortened;
  ZqlFileUtils::StreamDataManipulator run;
  run.blockHooks.push_back([&](Block block) -> Block {
    // An empty list doubles as the sign that no block has been changed yet, so only the first
    // audio block is shortened.
    if (!shortened.empty() || !(block->blockIdentifier.streamIdentifier == audio)) return block;
    shortened = Samples(block->data);
    // Half the block plus one sample cannot be divided among the channels: 16384 samples of 64
    // channels become 8193, which is 128 samples for each channel and one left over.
    shortened.resize(shortened.size() / 2 + 1);
    shortened[4] = 100;
    // The large value is there so that a count of 0 replacements means the block was left alone,
    // and not that it had nothing to replace.
    shortened[5] = 32000;
    auto changed = std::make_shared<MultiplexedStreamBlock>(*block);
    changed->data = ZqHeapDataBlock::CreateByCopyingData(shortened.data(), shortened.size() * 2);
    return changed;
  });
  ZqLogCapture log;
  const auto copy = Split({M::Create(M::RemoveExtremeSpikeValuesInArrayAudio::Id())}, run);
  EXPECT_EQ(Samples(ByStream(*copy).at(audio).front()->data), shortened);
  EXPECT_EQ(log.Count("left as it is"), 1u);
  EXPECT_EQ(log.Count("Replaced extreme value"), 0u);
}

// Tiles kept by serial number or by index (in any order), the groups, array group and blocks
// numbered again consistently; a source without an array group is refused.
TEST_F(StreamBlockManipulatorsTest, RemoveTilesKeepsTheChosenTilesAndNumbersThemAgain) {
  const auto input = Open(mInput);
  // The count of the recording itself. TwoTiles has one group more, so keeping one of its two
  // tiles must bring the number back to this one.
  const uint64_t groups = input->GetStreamGroupCount();
  const auto blocks = ByStream(*input);
  auto split = [&](const ZqKeyValueList& parameters, bool describeGroup) {
    const auto tiles = std::make_shared<TwoTiles>(*Open(mInput), describeGroup);
    ZqlFileUtils::StreamDataManipulator run;
    const auto manipulator = M::Create(M::RemoveTilesFromMultiTile::Id(), parameters);
    manipulator->Register(run);
    const std::string output = (mFolder / ("tiles" + std::to_string(mSplits++) + ".vel")).string();
    ZqlFileUtils::SplitFile(
        tiles, output, FileVersion::Storage_Version_5_1, {}, {}, {}, [] { return false; }, BlockSourceFormat::Unknown,
        BlockSourceFormat::Unknown, run);
    return Open(output);
  };

  // The kept tile is the second one, so everything that belonged to group 1 has to move to 0: the
  // group attributes, the element index and the blocks.
  const auto second = split({{"tilesToKeep", ZqValueList{"B-2"}}}, true);
  ASSERT_EQ(second->GetStreamGroupCount(), groups);
  EXPECT_EQ(second->GetGroupAttributes(0).Get("ArraySerial").GetString(), "B-2");
  const ArrayGroup kept(second->GetSourceAttributes().Get("ArrayGroup").GetKeyValueList(), {});
  ASSERT_EQ(kept.GetNumberOfArrayGroupElements(), 1u);
  EXPECT_EQ(kept.GetArrayGroupElementWithIndex(0).GetSerialNumber(), "B-2");
  EXPECT_EQ(kept.GetArrayGroupElementWithIndex(0).GetIndex(), 0);
  // The number in the description is the count of stream groups in the output, as asserted above,
  // with the groups that are no tiles included.
  EXPECT_EQ(kept.GetDescription(), std::to_string(groups) + "-tile");
  const auto secondBlocks = ByStream(*second);
  EXPECT_EQ(secondBlocks.size(), blocks.size());
  // Both tiles hold the same blocks, so after the new numbering each stream must be as long as the
  // one with the same identifier in the recording.
  for (const auto& [id, list] : blocks) EXPECT_EQ(secondBlocks.at(id).size(), list.size());

  // The indices are given in reverse, but the output keeps the order of the recording: B-2 is
  // still group 1 and element 1. With removeNonArrayGroups only the two tiles remain.
  const auto both = split({{"tilesToKeep", ZqValueList{1.0, 0.0}}, {"removeNonArrayGroups", true}}, true);
  ASSERT_EQ(both->GetStreamGroupCount(), 2u);
  EXPECT_EQ(both->GetGroupAttributes(1).Get("ArraySerial").GetString(), "B-2");
  const ArrayGroup two(both->GetSourceAttributes().Get("ArrayGroup").GetKeyValueList(), {});
  ASSERT_EQ(two.GetNumberOfArrayGroupElements(), 2u);
  EXPECT_EQ(two.GetDescription(), "2-tile");
  EXPECT_EQ(two.GetArrayGroupElementWithIndex(1).GetSerialNumber(), "B-2");
  EXPECT_EQ(two.GetArrayGroupElementWithIndex(1).GetIndex(), 1);
  for (const auto& [id, list] : ByStream(*both)) {
    EXPECT_LT(id.groupIndex, 2u);
    // Either tile is compared with group 0 of the recording, from which both were made.
    EXPECT_EQ(list.size(), blocks.at({0, id.streamIndex}).size());
  }

  // A single number instead of a list gets past the parameter check, since the message expected is
  // the one about the missing array group.
  const std::string refused = ZqThrownText([&] { split({{"tilesToKeep", 1.0}}, false); });
  EXPECT_NE(refused.find(": the recording describes no array group to remove tiles from"), std::string::npos)
      << refused;
}

}  // namespace

// FLAC array audio kept as FLAC: each resampled block is encoded again and decodes to the samples
// resampled from PCM, also where a block spans several FLAC frames (33075 Hz) and through a split
// to PCM; blocks that would not be whole blocks of the array at the new rate are refused before
// any block is written.
TEST_F(StreamBlockManipulatorsTest, ResamplingFlacAudioEncodesWholeBlocksOrRefusesClearly) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  std::string written;
  ASSERT_TRUE(WriteAntialiasingFilters(&written)) << written;
  const std::string flac = (mFolder / "flac.vel").string();
  ZqlFileUtils::SplitFile(mInput, flac, FileVersion::Storage_Version_5_1, {}, {}, ZqPasswordOrDecryptionKey{}, {},
                          [] { return false; }, BlockSourceFormat::ArrayAudio::FLAC, BlockSourceFormat::Unknown, {});
  const StreamIdentifier audio = StreamOf(*Open(mInput), "ArrayAudio");
  auto resample = [](double target) { return M::Create(M::ResampleArrayAudio::Id(), {{"sampleRate", target}}); };
  for (const double target : {33075.0, 16537.5}) {
    SCOPED_TRACE(target);
    // The PCM recording resampled to the same rate is the reference. FLAC loses nothing, so the
    // samples decoded below must be equal to it and not just close.
    const auto pcm = ByStream(*Split({resample(target)})).at(audio);
    const auto copy = Split({resample(target)}, {}, flac);
    // Read from the copy and not from the input, so that the decoder works with the new sample
    // rate.
    const auto configuration = ArrayConfiguration::Create(copy->GetGroupAttributes(audio.groupIndex));
    const auto decoder = ArrayAudioBlockDecoder::CreateForFormat(BlockSourceFormat::ArrayAudio::FLAC, configuration);
    const auto blocks = ByStream(*copy).at(audio);
    ASSERT_EQ(blocks.size(), pcm.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      // Equal sizes would mean that the block was written as PCM after all, and the decoding below
      // would no longer test the encoder.
      ASSERT_NE(blocks[i]->data->Size(), pcm[i]->data->Size()) << "block " << i << " is FLAC";
      ASSERT_EQ(
          Samples(decoder->DecodeToPcmSignedInt16(blocks[i]->blockIdentifier.sampleTimestamp, blocks[i]->data, {})),
          Samples(pcm[i]->data))
          << "block " << i;
    }
    if (target != 33075.0) continue;
    // Here the output format is given explicitly, so the blocks are resampled as FLAC and
    // converted while being written; Samples can then read them without a decoder.
    const auto viaPcm =
        ByStream(*Split({resample(target)}, {}, flac, BlockSourceFormat::ArrayAudio::PcmSignedInt16)).at(audio);
    ASSERT_EQ(viaPcm.size(), pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(Samples(viaPcm[i]->data), Samples(pcm[i]->data)) << i;
  }

  ProcessingSettings settings;
  // As 192 is no multiple of 200, the resampled data would leave an incomplete block of the array,
  // which cannot be encoded as one.
  settings.blockSize33075 = 200;  // 256 samples at 44100 Hz give 192 at 33075 Hz
  // Kept as a named object so that the changed block size holds for the split below, to the end of
  // the test.
  const ScopedProcessingSettings odd(settings);
  int blocksSeen = 0;
  ZqlFileUtils::StreamDataManipulator counting;
  counting.blockHooks.push_back([&](Block block) {
    ++blocksSeen;
    return block;
  });
  const std::string refused = ZqThrownText([&] { Split({resample(33075.0)}, counting, flac); });
  EXPECT_NE(refused.find("does not resample into whole blocks of 200 samples per channel at 33075 Hz; split the "
                         "recording with PCM array audio first"),
            std::string::npos)
      << refused;
  EXPECT_EQ(blocksSeen, 0);
}

// A 1 kHz tone on every channel, resampled by us and by sox: within 60 dB SNR of each other after
// delay alignment, and nothing in our output away from the tone above -60 dB.
TEST_F(StreamBlockManipulatorsTest, ResampledToneMatchesSox) {
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  std::string written;
  ASSERT_TRUE(WriteAntialiasingFilters(&written)) << written;
  const StreamIdentifier audio = StreamOf(*Open(mInput), "ArrayAudio");
  const auto channels = static_cast<size_t>(
      ArrayConfiguration::Create(Open(mInput)->GetGroupAttributes(audio.groupIndex))->GetNumberOfChannels());
  std::vector<int16_t> tone;
  ZqlFileUtils::StreamDataManipulator toneHook;
  toneHook.blockHooks.push_back([&](Block block) -> Block {
    if (!(block->blockIdentifier.streamIdentifier == audio)) return block;
    std::vector<int16_t> samples(block->data->Size() / 2);
    for (size_t i = 0; i < samples.size(); i += channels) {
      // The time follows from the number of tone samples made so far, so the phase runs on across
      // block borders; starting at 0 in each block would add clicks, which spread over the whole
      // spectrum. The rate is written out, so the recording has to be one of 44100 Hz.
      const double t = static_cast<double>(tone.size()) / 44100.0;
      tone.push_back(static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * M_PI * 1000.0 * t))));
      // One value for all channels of a sample time, so reading channel 0 further down is enough.
      // The tone reaches half of full scale, which leaves the filters room to overshoot without
      // clipping.
      std::fill_n(samples.begin() + static_cast<long>(i), channels, tone.back());
    }
    auto changed = std::make_shared<MultiplexedStreamBlock>(*block);
    changed->data = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * 2);
    return changed;
  });
  // The ASSERT leaves only this lambda and not the test; a file that could not be written shows
  // again when sox is run on it.
  auto writeRaw = [](const std::filesystem::path& path, const std::vector<int16_t>& samples) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(samples.data(), 2, samples.size(), file);
    std::fclose(file);
  };
  for (const double target : {22050.0, 16537.5}) {
    SCOPED_TRACE(target);
    // The hook appends to tone in each split. Without clearing, the second pass would start at
    // another phase, and the file for sox would hold both passes.
    tone.clear();
    std::vector<int16_t> ours;
    const auto streams = ByStream(*Split({M::Create(M::ResampleArrayAudio::Id(), {{"sampleRate", target}})}, toneHook));
    for (const Block& block : streams.at(audio)) {
      const std::vector<int16_t> samples = Samples(block->data);
      for (size_t i = 0; i < samples.size(); i += channels) ours.push_back(samples[i]);
    }
    writeRaw(mFolder / "tone.raw", tone);
    writeRaw(mFolder / "ours.raw", ours);
    // Raw files have no header, so the format is spelled out for input and output alike; only the
    // rates differ.
    const std::string raw = " -t raw -e signed-integer -b 16 -c 1 ";
    char rate[32];
    // The format %g prints six significant digits, just enough for 16537.5. A rate that needs more
    // would be rounded, and sox would resample to a different one.
    std::snprintf(rate, sizeof(rate), "%g", target);
    const auto sox = zqtest::Run("sox" + raw + "-r 44100 " + (mFolder / "tone.raw").string() + raw + "-r " + rate +
                                 " " + (mFolder / "sox.raw").string() + " rate -v");
    ASSERT_EQ(sox.exitCode, 0) << sox.output;
    // The comparison itself is done by the script, which gets the rate and the two resampled
    // files; its exit code decides, and its output is kept as a property of the test.
    const auto check = zqtest::Run("/usr/bin/python3 " + std::string(ZQ_SOURCE_DIR) +
                                   "/ZqEngine/tests/manipulators/resample_check.py " + rate + " " +
                                   (mFolder / "ours.raw").string() + " " + (mFolder / "sox.raw").string());
    EXPECT_EQ(check.exitCode, 0) << check.output;
    RecordProperty("check" + std::string(rate), check.output);
  }
}

// A recording resampled and thinned out by manipulators opens in the file session and plays on the
// audio engine's clock, and names both manipulators among its changes.
TEST_F(StreamBlockManipulatorsTest, ASplitRecordingOpensAndPlays) {
  ZQ_REQUIRE_PYTHON_MODULE("scipy");
  ZQ_REQUIRE_PYTHON_MODULE("cryptography");
  std::string written;
  ASSERT_TRUE(WriteAntialiasingFilters(&written)) << written;
  const auto copy = Split({M::Create(M::ResampleArrayAudio::Id(), {{"sampleRate", 22050.0}}),
                           M::Create("Remove stream", {{"selectedStream", "video"}, {"removeStride", 2.0}})});
  std::vector<std::string> changes;
  const ZqKeyValueList source = copy->GetSourceAttributes();
  for (const ZqValue& change : source.Get("ChangesVsOriginal").GetValueList()) {
    const ZqKeyValueList& note = change.GetKeyValueList();
    // A change note need not have a description, so one without is turned into text as a whole; it
    // stays visible in the failure message and does not match below.
    changes.push_back(note.HasKey("description") ? note.Get("description").GetString() : change.ConvertToString());
  }
  const auto named = [&](const std::string& id) {
    // Counted, and not just searched for, so a manipulator noted twice would fail as well.
    return std::count(changes.begin(), changes.end(), "Stream manipulator \"" + id + "\" applied");
  };
  EXPECT_EQ(named("Resample array audio data"), 1) << ::testing::PrintToString(changes);
  EXPECT_EQ(named("Remove stream"), 1) << ::testing::PrintToString(changes);

  const std::string path = (mFolder / ("out" + std::to_string(mSplits - 1) + ".vel")).string();
  const ZqTimestamp start = copy->GetStartTimestamp();
  // The module has to be registered before it can be loaded by its id, and loaded before
  // FindModule can return it.
  mEngine.RegisterModule(std::make_unique<LinuxAudioEngine>());
  mEngine.LoadModule(AudioEngine::kModuleId);
  AudioEngine* audioEngine = FindModule<AudioEngine>(mEngine);
  {
    // The inner scope makes sure that the file session is destroyed before the audio module is
    // unloaded.
    FileSessionResource file(&mEngine);
    ASSERT_EQ(file.OpenFile(path), FileSessionResource::kOpened);
    // The engine gets the rate of the resampled file before it starts, and it is started before
    // the reading, which follows its clock.
    audioEngine->SetProcessingRate(file.GetProcessingRate());
    audioEngine->Start();
    file.StartReading();
    // The read position is an absolute time, so it is compared with the start of the recording
    // plus half a second. A timeout fails the test without leaving it, so reading and engine are
    // still stopped in order.
    EXPECT_TRUE(ZqWaitUntil([&] { return file.GetReadPosition() >= start + ZqTimeInterval::Seconds(0.5); }));
    file.StopReading();
    audioEngine->Stop();
  }
  mEngine.UnloadModule(AudioEngine::kModuleId);
}

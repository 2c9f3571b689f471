// Opening a recording with a beamforming configuration cache: the cache stores the
// configurations of the recording's array group as the last fifth of the opening, and nothing is
// computed without a cache or without an array.

#include <core/array/ArrayGroup.h>
#include <core/beamforming/selection/BeamformingConfigurationCache.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/source/compound/CompoundStreamGroupSource.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "stream/block/CompoundTestFakes.h"

#include "support/ZqErrorText.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace playback_configuration_cache_test {

// Nanoseconds in a millisecond: timestamps here are built from milliseconds multiplied by it, so
// block time 1000 becomes 1,000,000,000.
constexpr long long kMs = 1'000'000;

// Tells the opening 0, 0.5 and 1 of its work and notes what it was given and answered.
class RecordingCache : public BeamformingConfigurationCache {
 public:
  void StoreConfigsInCache(const std::vector<ArrayDescription::MicrophoneElementVector>& elements,
                           const std::shared_ptr<const ArrayGroup>& arrayGroup, const Progress& progress) override {
    // Counted before the reports and the throw, so a call that fails still shows up in `calls`.
    ++calls;
    // One size is kept per array element handed over, so one 64-microphone array leaves the single
    // entry 64.
    for (const auto& vector : elements) elementCounts.push_back(vector.size());
    group = arrayGroup;
    // The returned value is the opening's answer to "stop?"; it is kept rather than obeyed, so
    // that a test can see what a real cache would have been told.
    for (double fraction : {0.0, 0.5, 1.0}) answers.push_back(progress(fraction));
    // An empty text means success. The throw comes after the three reports, so a failing cache has
    // already gone through its progress.
    if (!failure.empty()) throw std::runtime_error(failure);
  }

  int calls = 0;
  std::vector<size_t> elementCounts;
  std::shared_ptr<const ArrayGroup> group;
  std::vector<bool> answers;
  std::string failure;
};

// A 5.1 recording of 100 ms with one array group ("MicrophoneArray" of the 64-microphone demo
// array, array audio only) or, without a description, one "OmniAudio" group.
ZqSourceFile WriteRecording(const std::filesystem::path& path, const std::shared_ptr<const ZqDataBlock>& description) {
  // The counts are set before the attributes that refer to group 0 and stream 0, and the
  // attributes before the first block.
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  if (description) {
    writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                                {"ArraySampleRate", ZqValue(44100.0)},
                                                {"ArraySerial", ZqValue("SIM-0001")},
                                                {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                                {"ArrayDeviceConfiguration", ZqValue(description)}});
    writer.SetStreamAttributes(
        {0, 0}, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  } else {
    writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
    writer.SetStreamAttributes({0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")},
                                                      {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                                      {"SampleRate", ZqValue(48000.0)},
                                                      {"SamplesInBlock", ZqValue(480.0)},
                                                      {"ChannelCount", ZqValue(1.0)}});
  }
  // Ten blocks at 1000, 1010, ... 1090 ms. The 960 bytes are 480 mono samples of 16 bits, which
  // matches SamplesInBlock of the omni form.
  for (long long t = 1000; t < 1100; t += 10) {
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(t * kMs)}, ZqHeapDataBlock::Create(960, std::nullopt)}));
  }
  writer.Close();
  // The end is the time of the last block, 1090 ms, not the 1100 ms at which the loop stops.
  return ZqSourceFile(description ? ZqSourceType::ZqlArrayRecording : ZqSourceType::ZqlOmniAudioRecording, "host",
                      path.string(), "SIM-0001", ZqTimestamp(1000 * kMs), ZqTimestamp(1090 * kMs), ZqTimestamp(1LL));
}

MultiplexedInputStreams::PasswordOrDecryptionKey NoKey() { return std::shared_ptr<ZqCryptoValue>(); }

// What the opening makes of the cache's 0, 0.5 and 1.
double Scaled(float fraction) { return static_cast<double>(fraction * 0.2f + 0.8f); }

class PlaybackConfigurationCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The description has to be there before the recordings are written: with a null one
    // WriteRecording would put an omni recording into array.vel.
    mDescription = ZqSpiral64Resources::MakeBinaryForm();
    ZQ_REQUIRE_PROVIDED(mDescription, ZqSpiral64Resources::kNotWritten);
    mArrayRecording = WriteRecording(mFolder / "array.vel", mDescription);
    mOmniRecording = WriteRecording(mFolder / "omni.vel", nullptr);
  }

  // Opens by path, noting every progress value from the groups on (0.75 and after).
  std::shared_ptr<PlaybackStreamGroup> OpenByPath(const ZqSourceFile& recording,
                                                  std::shared_ptr<BeamformingConfigurationCache> cache,
                                                  std::function<bool(double)> answer = {}) {
    // Cleared per opening, since a test may open several recordings and compares the whole list
    // after each.
    mProgress.clear();
    return PlaybackStreamGroup::Open(
        recording.filePath, NoKey(), {},
        [this, answer](double fraction) {
          if (fraction >= 0.75) mProgress.push_back(fraction);
          // Returning true asks the opening to stop. Without an `answer` the result is false, so
          // the opening runs to its end.
          return answer && answer(fraction);
        },
        std::nullopt, std::move(cache));
  }

  ZqTestTempFolder mFolder;
  std::shared_ptr<const ZqDataBlock> mDescription;
  ZqSourceFile mArrayRecording;
  ZqSourceFile mOmniRecording;
  std::vector<double> mProgress;
};

TEST_F(PlaybackConfigurationCacheTest, AnArrayRecordingFillsTheCacheAsTheLastFifthOfTheOpening) {
  auto cache = std::make_shared<RecordingCache>();
  // A stop asked for while the cache works is not honoured.
  const auto group = OpenByPath(mArrayRecording, cache,
                                [](double fraction) { return fraction > static_cast<double>(0.8f) && fraction < 1.0; });

  ASSERT_NE(group->GetArrayGroup(), nullptr);
  EXPECT_EQ(cache->calls, 1);
  // Comparing the shared pointers checks that the cache got the very object the group hands out,
  // not an equal copy.
  EXPECT_EQ(cache->group, group->GetArrayGroup());
  // The braces make a list with the one element 64, not 64 zeros.
  EXPECT_EQ(cache->elementCounts, std::vector<size_t>{64});
  // The middle answer is false although the callback returned true for it: the request does not
  // reach the cache.
  EXPECT_EQ(cache->answers, (std::vector<bool>{false, false, false}));
  // 0.8 appears twice, once as the start of the cache stage and once as the cache's own 0, and 1.0
  // twice, as the cache's 1 and as the end of the opening.
  EXPECT_EQ(mProgress,
            (std::vector<double>{0.75, static_cast<double>(0.8f), Scaled(0.0f), Scaled(0.5f), Scaled(1.0f), 1.0}));
  // The identifier serves as the sign of a completed opening; it stays empty when the opening was
  // stopped, as AStopBeforeTheCacheStageComputesNothing checks.
  EXPECT_FALSE(group->GetUniqueIdentifier().empty());
}

TEST_F(PlaybackConfigurationCacheTest, NothingIsComputedWithoutACacheOrWithoutAnArray) {
  struct Case {
    const char* name;
    bool array;
    bool withCache;
  };
  const Case cases[] = {{"array recording, no cache", true, false}, {"omni recording, cache", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made in both cases, handed over in one, so that the same check of `calls` serves both.
    auto cache = std::make_shared<RecordingCache>();
    const auto group = OpenByPath(c.array ? mArrayRecording : mOmniRecording, c.withCache ? cache : nullptr);
    EXPECT_EQ(group->GetArrayGroup() != nullptr, c.array);
    EXPECT_EQ(cache->calls, 0);
    // Without the cache stage 1.0 follows 0.8 directly, with no scaled values between them.
    EXPECT_EQ(mProgress, (std::vector<double>{0.75, static_cast<double>(0.8f), 1.0}));
    EXPECT_FALSE(group->GetUniqueIdentifier().empty());
  }
}

TEST_F(PlaybackConfigurationCacheTest, AStopBeforeTheCacheStageComputesNothing) {
  auto cache = std::make_shared<RecordingCache>();
  const auto group =
      OpenByPath(mArrayRecording, cache, [](double fraction) { return fraction == static_cast<double>(0.8f); });
  EXPECT_EQ(cache->calls, 0);
  EXPECT_EQ(mProgress, (std::vector<double>{0.75, static_cast<double>(0.8f)}));
  // A stopped opening still returns a group, but one without an identifier, and 1.0 is not
  // reported.
  EXPECT_TRUE(group->GetUniqueIdentifier().empty());
}

TEST_F(PlaybackConfigurationCacheTest, EveryFactoryHandsTheCacheTheRecordingsArrayGroup) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<PlaybackStreamGroup>(std::shared_ptr<BeamformingConfigurationCache>)> open;
  };
  // The three ways to a group are by path, by a list of descriptors and by a reader made
  // beforehand. The lambdas give them one signature, so the checks below are the same for each.
  const Case cases[] = {
      {"path",
       [&](std::shared_ptr<BeamformingConfigurationCache> cache) {
         return PlaybackStreamGroup::Open(mArrayRecording.filePath, NoKey(), {}, {}, std::nullopt, std::move(cache));
       }},
      {"list",
       [&](std::shared_ptr<BeamformingConfigurationCache> cache) {
         return PlaybackStreamGroup::Open({mArrayRecording}, NoKey(), nullptr, {}, std::nullopt, std::move(cache));
       }},
      {"reader",
       [&](std::shared_ptr<BeamformingConfigurationCache> cache) {
         return PlaybackStreamGroup::Create(
             ZqlFileUtils::GetCorrectInputStreamForFile(mArrayRecording.filePath, NoKey(), {}), {}, std::nullopt,
             std::move(cache));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cache per case, so that a count of 1 belongs to this factory alone.
    auto cache = std::make_shared<RecordingCache>();
    const auto group = c.open(cache);
    ASSERT_NE(group->GetArrayGroup(), nullptr);
    EXPECT_EQ(cache->calls, 1);
    EXPECT_EQ(cache->group, group->GetArrayGroup());
    EXPECT_EQ(cache->elementCounts, std::vector<size_t>{64});
  }
}

TEST_F(PlaybackConfigurationCacheTest, AFailureOfTheCacheFailsTheOpening) {
  auto cache = std::make_shared<RecordingCache>();
  cache->failure = "no room for configurations";
  // The text carries the exception's type as well as its message, so wrapping or replacing the
  // cache's exception on its way out would fail the test.
  EXPECT_EQ(ZqThrownText([&] { OpenByPath(mArrayRecording, cache); }), "runtime_error: no room for configurations");
}

TEST_F(PlaybackConfigurationCacheTest, ACompoundSourceFillsTheCacheOnceWhenItIsMade) {
  auto archive = std::make_shared<FakeSourceArchive>(MakeSourceAttributes({{"MicrophoneArray", {"ArrayAudio"}}}));
  auto cache = std::make_shared<RecordingCache>();
  const auto source = CompoundStreamGroupSource::CreateCompoundStreamGroupSource(
      {mArrayRecording}, archive, mArrayRecording.start, mArrayRecording.end, cache);
  ASSERT_NE(source->GetArrayGroup(), nullptr);
  // Checked before playback is brought in below, so the one call must come from making the source.
  EXPECT_EQ(cache->calls, 1);
  EXPECT_EQ(cache->elementCounts, std::vector<size_t>{64});
  EXPECT_EQ(cache->group, source->GetArrayGroup());

  // The group that plays it later finds the configurations in place.
  source->UpdateUnderyingSourcePresence(ZqTimeRange(mArrayRecording.start, mArrayRecording.start));
  ASSERT_NE(source->GetUnderlyingSource(), nullptr);
  // Still 1: creating the underlying group has not filled the cache a second time.
  EXPECT_EQ(cache->calls, 1);
}

TEST_F(PlaybackConfigurationCacheTest, ARecordingOfOneArrayWithoutAStoredGroupGetsTheArraysGroup) {
  const auto group = OpenByPath(mArrayRecording, nullptr);
  ASSERT_NE(group->GetArrayGroup(), nullptr);
  // WriteRecording stores a serial and a device configuration but no array group, so the group
  // found here, with its one element, is built on opening.
  ASSERT_EQ(group->GetArrayGroup()->GetNumberOfArrayGroupElements(), 1u);
  EXPECT_EQ(group->GetArrayGroup()->GetArrayGroupElementWithIndex(0).GetSerialNumber(), "SIM-0001");
  // WriteRecording sets no such attribute on the source or on the group.
  EXPECT_TRUE(group->GetStreamGroupSourceAttributes().HasKey("SourceIdentifier"));
}

}  // namespace playback_configuration_cache_test

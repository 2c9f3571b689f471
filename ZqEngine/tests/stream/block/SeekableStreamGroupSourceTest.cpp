/*
 * Checks how a seekable source finds where a type of stream begins and ends by asking for short
 * selections, one window after another, until one holds a matching block. A test puts blocks into
 * the store of the fake source and calls GetStartOfStream or GetEndOfStream; the search then calls
 * back into NewSelection, which logs the window and serves the stored blocks inside it. Tests can
 * therefore compare both the time found and the exact windows asked for. The log keeps growing
 * until a test clears it.
 */
#include "SeekableTestFakes.h"
#include "support/ZqErrorText.h"

#include <core/stream/block/ArrayDataBlock.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace seekable_stream_group_source_test {

namespace {

// A recording from 0 to `lengthSeconds` with one array (audio and video) and one camera.
struct Recording {
  // AddGroup numbers the groups in the order they are added, so the array is group 0 and the
  // camera group 1. Both have a stream of type VideoStream, which lets a test tell a search by
  // type from a search within one group.
  explicit Recording(double lengthSeconds) : source(AtSeconds(0), AtSeconds(lengthSeconds)) {
    auto arrayGroup = source.AddGroup(std::make_shared<FakeArrayStreamGroup>("A"));
    audio = arrayGroup->AddStream("ArrayAudio");
    video = arrayGroup->AddStream("VideoStream");
    auto camera = source.AddGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType("ExternalVideoFeed")));
    cameraVideo = camera->AddStream("VideoStream");
  }

  // Reads the log of the fake source, so the pairs stand in the order in which the search asked
  // for them.
  std::vector<std::pair<double, double>> WindowsInSeconds() const {
    std::vector<std::pair<double, double>> windows;
    for (const auto& window : source.windows) {
      windows.emplace_back(window.GetStart().GetNanoSeconds() * 1e-9, window.GetEnd().GetNanoSeconds() * 1e-9);
    }
    return windows;
  }

  FakeSeekableSource source;
  std::shared_ptr<FakeBlockSource> audio;
  std::shared_ptr<FakeBlockSource> video;
  std::shared_ptr<FakeBlockSource> cameraVideo;
};

// Returns void because ASSERT_EQ needs that. A wrong count ends only this helper, not the calling
// test, and keeps the loop from indexing past the end of actual.
void ExpectWindows(const std::vector<std::pair<double, double>>& actual,
                   const std::vector<std::pair<double, double>>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Turning nanoseconds into seconds as a double can round, hence a tolerance of one nanosecond
    // instead of equality.
    EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << "window " << i;
    EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << "window " << i;
  }
}

}  // namespace

// Both results count from the start position, not from zero: 190 - 100 = 90 for the length and
// 112.5 - 100 = 12.5 for the position.
TEST(SeekableStreamGroupSourceTest, TellsPositionAndLengthInSeconds) {
  FakeSeekableSource source(AtSeconds(100), AtSeconds(190));
  EXPECT_DOUBLE_EQ(source.GetTotalLenghtInSeconds(), 90.0);
  EXPECT_DOUBLE_EQ(source.GetPositionInSecondsFromStart(), 0.0);
  source.JumpToPosition(AtSeconds(112.5), {});
  EXPECT_DOUBLE_EQ(source.GetPositionInSecondsFromStart(), 12.5);
}

TEST(SeekableStreamGroupSourceTest, StartOfStreamSearchesForwardOneSecondAtATime) {
  Recording recording(10);
  // Both audio blocks lie in the third window, [2, 3), so the search must return the earlier one
  // and ask for no fourth window. The video block at 0.5 would end the search in the first window
  // if the type were ignored.
  recording.source.store.Add(*recording.audio, Nanoseconds(2.5));
  recording.source.store.Add(*recording.audio, Nanoseconds(2.6));
  // Blocks of other types do not count.
  recording.source.store.Add(*recording.video, Nanoseconds(0.5));

  EXPECT_EQ(recording.source.GetStartOfStream("ArrayAudio"), AtSeconds(2.5));
  ExpectWindows(recording.WindowsInSeconds(), {{0, 1}, {1, 2}, {2, 3}});
}

// Both blocks fall into the window [1, 2). The camera's block wins because it is earlier, although
// its group was added second.
TEST(SeekableStreamGroupSourceTest, StartOfStreamLooksAtStreamsOfTheTypeInEveryGroup) {
  Recording recording(10);
  recording.source.store.Add(*recording.cameraVideo, Nanoseconds(1.25));
  recording.source.store.Add(*recording.video, Nanoseconds(1.5));
  EXPECT_EQ(recording.source.GetStartOfStream("VideoStream"), AtSeconds(1.25));
}

TEST(SeekableStreamGroupSourceTest, ShortRecordingIsSearchedInOneWindowForwardAndTwoHalvesBackward) {
  Recording recording(0.4);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { recording.source.GetStartOfStream("ArrayAudio"); }),
            "Found no data blocks in streams of type 'ArrayAudio'");
  ExpectWindows(recording.WindowsInSeconds(), {{0, 0.4}});

  // The log still holds the forward window; without clearing it the next check would see three
  // windows instead of two.
  recording.source.windows.clear();
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { recording.source.GetEndOfStream("ArrayAudio"); }),
            "Found no data blocks in streams of type 'ArrayAudio'");
  ExpectWindows(recording.WindowsInSeconds(), {{0.2, 0.4}, {0, 0.2}});
}

TEST(SeekableStreamGroupSourceTest, EndOfStreamSearchesBackwardDownToTheStart) {
  Recording recording(10);
  recording.source.store.Add(*recording.video, Nanoseconds(0.1));
  recording.source.store.Add(*recording.video, Nanoseconds(0.3));

  // Both blocks lie in the last window asked for, [0, 0.5), and the later one counts. For video
  // the result is the block's own time, with no duration added.
  EXPECT_EQ(recording.source.GetEndOfStream("VideoStream"), AtSeconds(0.3));
  std::vector<std::pair<double, double>> expected{{9.5, 10}};
  // Here end runs from 9.5 down to 1.5 and yields {8.5, 9.5} to {0.5, 1.5}. These halves are exact
  // in binary, so the number of rounds does not depend on rounding.
  for (double end = 9.5; end > 1.0; end -= 1.0) {
    expected.emplace_back(end - 1.0, end);
  }
  expected.emplace_back(0, 0.5);
  ExpectWindows(recording.WindowsInSeconds(), expected);
}

TEST(SeekableStreamGroupSourceTest, EndOfArrayAudioAddsTheDurationOfTheLastBlock) {
  Recording recording(10);
  ArrayDescription description;
  description.SetElementCount(2);
  description.SetGood(true);
  auto configuration = std::make_shared<ArrayConfiguration>(description, 44100.0, 1024);
  auto decoder = std::make_shared<FakeArrayDecoder>();
  for (double t : {9.0, 9.7}) {
    recording.source.store.Add(
        MakeArrayBlock(decoder, configuration, {1, 2}, recording.audio->GetStreamIdentifier(), Nanoseconds(t)));
  }

  // Built from the sample period, as 1024 samples at 44100 Hz or about 23.2 ms, so that the
  // expected end is rounded in the same units as ZqTimeInterval. The factor must match the 1024
  // given to the configuration.
  ZqTimeInterval duration = configuration->GetAudioSamplePeriod();
  duration *= 1024LL;
  EXPECT_EQ(recording.source.GetEndOfStream("ArrayAudio"), AtSeconds(9.7) + duration);
  ExpectWindows(recording.WindowsInSeconds(), {{9.5, 10}});
}

// ArrayAudio contains the text Audio and is still no match, so the type must be equal as a whole.
// The refusal comes before a window is asked for.
TEST(SeekableStreamGroupSourceTest, SearchesRefuseATypeThatNoStreamHas) {
  Recording recording(10);
  for (auto search : {&SeekableStreamGroupSource::GetStartOfStream, &SeekableStreamGroupSource::GetEndOfStream}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { (recording.source.*search)("Audio"); }),
              "No stream with the given type (Audio) was found");
  }
  EXPECT_TRUE(recording.source.windows.empty());
}

TEST(SeekableStreamGroupSourceTest, EmptyRecordingAsksNoWindowForwardAndOneEmptyWindowBackward) {
  Recording recording(0);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { recording.source.GetStartOfStream("ArrayAudio"); }),
            "Found no data blocks in streams of type 'ArrayAudio'");
  EXPECT_TRUE(recording.source.windows.empty());
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { recording.source.GetEndOfStream("ArrayAudio"); }),
            "Found no data blocks in streams of type 'ArrayAudio'");
  // A window excludes its end, so {0, 0} can select nothing.
  ExpectWindows(recording.WindowsInSeconds(), {{0, 0}});
}

// The search reads through new selections instead of jumping, so a found block at 4.2 leaves the
// position at 3.
TEST(SeekableStreamGroupSourceTest, SearchesLeaveThePlaybackPositionAlone) {
  Recording recording(10);
  recording.source.store.Add(*recording.audio, Nanoseconds(4.2));
  recording.source.JumpToPosition(AtSeconds(3), {});
  EXPECT_EQ(recording.source.GetStartOfStream("ArrayAudio"), AtSeconds(4.2));
  EXPECT_EQ(recording.source.GetCurrentPosition(), AtSeconds(3));
}

TEST(SeekableStreamGroupSourceTest, SelectionErrorsReachTheCallerOfTheSearch) {
  // A selection processed twice refuses; the search asks for a new one each window, so only a
  // failing source shows the propagation: here a source whose selections throw.
  class FailingSource : public FakeSeekableSource {
   public:
    FailingSource() : FakeSeekableSource(AtSeconds(0), AtSeconds(5)) {}
    std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier>, ZqTimestamp, ZqTimestamp) override {
      throw std::runtime_error("no reader");
    }
  };
  FailingSource source;
  // The stream is needed to get as far as NewSelection; without it the search would already refuse
  // the type with invalid_argument.
  source.AddGroup(std::make_shared<FakeArrayStreamGroup>("A"))->AddStream("ArrayAudio");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source.GetStartOfStream("ArrayAudio"); }), "no reader");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { source.GetEndOfStream("ArrayAudio"); }), "no reader");
}

}  // namespace seekable_stream_group_source_test

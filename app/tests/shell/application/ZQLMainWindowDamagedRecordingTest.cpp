// A recording of the live demo made in the main window, with one block in its middle damaged on
// disk, played in the window as a user plays it with xdotool: a double click plays it from its
// start past the damaged stretch to its end (the stretch skipped with one warning, the recording
// left open), and a click in the timeline's strip after the damage plays on from there; a scene
// over the damage exports in every format with the stretch as silence, says so, and a failed
// export keeps its files and says where in the task list. A recording of the old format 3.2
// chosen with "Open..." is said at once to be unreadable, with a Close button alone.
#include "ListeningDemoWindowFixture.h"

#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/panes/ZQLFileRecoverySheet.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/scenes/ZQLSceneView.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include "support/ZqLogCapture.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/RecordingFormat_5_1.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/scenemodel/SceneManager.h>
#include <core/scenemodel/ZqAudioTrack.h>
#include <core/scenemodel/ZqScene.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/session/FileSessionResource.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <modules/audio/AudioEngine.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zqlmain_window_damaged_recording_test {

namespace {

using namespace demowindow;

constexpr const char* kSkipped = "StreamsStorageSynchronizer: the recording cannot be read after";
constexpr const char* kSubscription = "damaged-recording-test";

std::vector<uint8_t> Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The time ranges of a plain 5.1 recording's slices, read from their trailers from the last back
// to the first: reading goes on after a damaged record at the start of the next slice, so these
// are what a damage skips.
std::vector<std::pair<int64_t, int64_t>> SliceRanges(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<int64_t, int64_t>> slices;
  if (bytes.size() < static_cast<size_t>(RecordingFormat_5_1::kFixedPrefixSize)) return slices;
  // The prefix: "ZQLF", major, minor, header length, then the hashing scheme.
  const int64_t digest = RecordingFormat_5_1::DigestLength(static_cast<HashingScheme>(bytes[12]));
  const int64_t trailer = RecordingFormat_5_1::TrailerSize(static_cast<HashingScheme>(bytes[12]));
  uint8_t marker[8];
  std::memcpy(marker, &RecordingFormat_5_1::kMagicMarker, 8);
  const auto last = std::find_end(bytes.begin(), bytes.end(), marker, marker + 8);
  if (last == bytes.end()) return slices;
  auto at = static_cast<int64_t>(last - bytes.begin());
  const auto load = [&](int64_t offset, auto value) {
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  };
  while (at + 8 - trailer > RecordingFormat_5_1::kFixedPrefixSize &&
         std::equal(marker, marker + 8, bytes.begin() + at)) {
    const int64_t begin = at + 8 - trailer;
    slices.emplace_back(load(begin + digest, int64_t{}), load(begin + digest + 8, int64_t{}));
    at = at + 8 - static_cast<int64_t>(load(begin + 2 * digest + 16, uint32_t{})) - 8;
  }
  return slices;
}

// A damaged block skips the rest of its slice. Chosen so that the stretch is this long whatever
// length the recording got and wherever its slices fell, and a 3 s scene centred on the block
// holds at least 0.6 s of sound after it.
constexpr double kShortestStretchSeconds = 0.6;
constexpr double kLongestStretchSeconds = 0.9;

// The times of the blocks of the array's audio of a plain 5.1 recording, in order.
std::vector<ZqTimestamp> ArrayAudioTimes(const std::filesystem::path& file) {
  std::vector<ZqTimestamp> times;
  StreamsStorageReader_5_1 reader;
  reader.Open(file.string());
  try {
    while (true) {
      const BlockIdentifier next = reader.GetIdentifierForNextBlock();
      if (next.streamIdentifier == StreamIdentifier{0, 0}) times.push_back(next.sampleTimestamp);
      reader.SkipNextBlock();
    }
  } catch (const ZqEndOfStreamException&) {
  }
  reader.Close();
  std::sort(times.begin(), times.end());
  return times;
}

// Whether the blocks cover [from, to] without a gap. A recording of the live demo made on a
// machine too slow for it (the sanitizer's) lacks the stretches the simulated array fell more than
// its 3 s of buffering behind on: the checks of a place need its blocks.
bool Continuous(const std::vector<ZqTimestamp>& times, ZqTimestamp from, ZqTimestamp to) {
  constexpr double kLongestStepSeconds = 0.05;
  auto at = std::lower_bound(times.begin(), times.end(), from);
  if (at == times.end() || (*at - from).GetSeconds() > kLongestStepSeconds) return false;
  for (; at + 1 != times.end() && *at < to; ++at) {
    if ((*(at + 1) - *at).GetSeconds() > kLongestStepSeconds) return false;
  }
  return !(*at + kLongestStepSeconds < to);
}

// Damages the record of the block of the array's audio nearest to the recording's middle, at
// least 2 s from its ends, whose time the file holds once (no slice's trailer names it), that
// lies between kShortestStretchSeconds and kLongestStretchSeconds before the end of its slice and
// that has blocks all round it for 1.8 s: its stream identifier becomes one of no stream. The
// byte is written in place. Answers the block's time.
std::optional<ZqTimestamp> DamageTheMiddleBlock(const std::filesystem::path& file) {
  const std::vector<ZqTimestamp> times = ArrayAudioTimes(file);
  if (times.size() < 100) return std::nullopt;
  const std::vector<uint8_t> bytes = Bytes(file);
  const std::vector<std::pair<int64_t, int64_t>> slices = SliceRanges(bytes);
  const auto stretchFits = [&](int64_t ns) {
    return std::any_of(slices.begin(), slices.end(), [ns](const std::pair<int64_t, int64_t>& slice) {
      const double left = double(slice.second - ns) / 1e9;
      return slice.first < ns && kShortestStretchSeconds <= left && left <= kLongestStretchSeconds;
    });
  };
  for (size_t offset = 0; offset < times.size() / 2; ++offset) {
    for (const size_t index : {times.size() / 2 + offset, times.size() / 2 - offset}) {
      // At least 2 s from either end.
      if (times[index] + -2.0 < times.front() || times.back() < times[index] + 2.0) continue;
      const int64_t ns = times[index].GetNanoSeconds();
      if (!stretchFits(ns) || !Continuous(times, times[index] + -1.8, times[index] + 1.8)) continue;
      uint8_t pattern[8];
      std::memcpy(pattern, &ns, 8);
      const auto first = std::search(bytes.begin(), bytes.end(), pattern, pattern + 8);
      if (first == bytes.end() || std::search(first + 1, bytes.end(), pattern, pattern + 8) != bytes.end()) continue;
      std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(std::streamoff(first - bytes.begin()) - 1);
      const char noStream = static_cast<char>(0x80 | 100);
      out.write(&noStream, 1);
      if (!out) return std::nullopt;
      return times[index];
    }
  }
  return std::nullopt;
}

// A time as the log writes it, "YYYY/MM/DD HH:MM:SS.uuuuuu" (UTC).
std::optional<ZqTimestamp> LogTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long micro = 0;
  if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d.%lld", &year, &month, &day, &hour, &minute, &second, &micro) != 7) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return ZqTimestamp(static_cast<long long>(::timegm(&parts)) * 1'000'000'000LL + micro * 1000);
}

std::string Text(ZqTimestamp t) { return t.GetFormattedString(3, false, false); }

// The played times between two, for a failure's message.
std::string Around(const std::vector<ZqTimestamp>& played, ZqTimestamp from, ZqTimestamp to) {
  std::string text;
  for (const ZqTimestamp t : played) {
    if (from + -0.3 < t && t < to + 0.3) text += Text(t).substr(11) + " ";
  }
  return text.empty() ? "(none)" : text;
}

class ZQLMainWindowDamagedRecordingTest : public DemoWindowTest {
 protected:
  std::shared_ptr<FileSessionResource> File() { return GetSession()->GetSessionResource<FileSessionResource>(); }
  std::shared_ptr<ZQLTimelineViewController> Timeline(ZQLCocoaApplication& application) {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    return root ? std::dynamic_pointer_cast<ZQLTimelineViewController>(root->timelineController) : nullptr;
  }
  // The times of the sound the window played since the last Take, those of silence left out.
  // Sound is a sample above -80 dB full scale: a stopped playback's graph goes on handing out the
  // tails of its filters (tiny, never exactly zero) at times that run on from where it stopped.
  std::vector<ZqTimestamp> Take() {
    std::lock_guard<std::mutex> lock(mPlayedMutex);
    return std::exchange(mPlayed, {});
  }
  bool Played(const std::function<bool(const std::vector<ZqTimestamp>&)>& condition) {
    return Settles([&] {
      std::lock_guard<std::mutex> lock(mPlayedMutex);
      return condition(mPlayed);
    });
  }
  ZqScopedConnection ListenToThePlayedSound() {
    return FindModule<AudioEngine>(*engine)->ConnectToStereoOutputSamples(
        [this](const float* left, const float* right, long long count, ZqTimestamp timestamp) {
          constexpr float kAudible = 1e-4F;
          bool sound = false;
          for (long long i = 0; i < count && !sound; ++i)
            sound = std::fabs(left[i]) > kAudible || std::fabs(right[i]) > kAudible;
          const std::lock_guard<std::mutex> lock(mPlayedMutex);
          if (sound) mPlayed.push_back(timestamp);
        });
  }

  std::vector<ZqTimestamp> TakeBlocks() {
    std::lock_guard<std::mutex> lock(mPlayedMutex);
    return std::exchange(mBlocks, {});
  }
  // From the opening of a recording on, before it plays: the times of the blocks of the array's
  // audio its playback hands the window.
  ZqScopedConnection ListenToThePlayedBlocks() {
    return ZqScopedConnection::Create(File()->sourcesChangedSignal.connect([this] {
      const std::shared_ptr<StreamDataSynchronizer> synchronizer = File()->GetStreamDataSynchronizer();
      if (!synchronizer || synchronizer->GetSyncedSources().empty()) return;
      const std::shared_ptr<BlockInputStream> audio =
          synchronizer->GetSyncedSources().at(0).source->GetInputStreamGroups().at(0)->GetBlockInputStreams().at(0);
      audio->Subscribe(
          kSubscription,
          [this](std::shared_ptr<StreamDataBlock> block) {
            const std::lock_guard<std::mutex> lock(mPlayedMutex);
            mBlocks.push_back(block->GetStreamBlock()->blockIdentifier.sampleTimestamp);
          },
          BlockInputStream::Direct);
      const std::lock_guard<std::mutex> lock(mPlayedMutex);
      mAudio = audio;
    }));
  }
  // The stream followed, handed over: held past the window it would keep its thread.
  std::shared_ptr<BlockInputStream> PlayedAudio() {
    std::lock_guard<std::mutex> lock(mPlayedMutex);
    return std::exchange(mAudio, nullptr);
  }

  std::mutex mPlayedMutex;
  std::vector<ZqTimestamp> mPlayed;
  std::vector<ZqTimestamp> mBlocks;
  std::shared_ptr<BlockInputStream> mAudio;
};

TEST_F(ZQLMainWindowDamagedRecordingTest, ARecordingWithADamagedBlockPlaysToItsEndAndAJumpPastTheDamagePlaysOn) {
  ZqLogCapture log;
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    // A recording of the live demo, made with the live details' record button.
    const std::filesystem::path recording = RecordTheLiveDemo(application, 8.0);
    ASSERT_FALSE(recording.empty());
    const std::vector<ZqTimestamp> recorded = ArrayAudioTimes(recording);
    const std::optional<ZqTimestamp> damaged = DamageTheMiddleBlock(recording);
    ASSERT_TRUE(damaged) << "a block in the middle of " << recording << " to damage";

    // The recordings panel lists it; a double click on its picture plays it.
    QPushButton* close = pane->liveDetailsPane()->closeButton();
    Click(close->mapToGlobal(close->rect().center()));
    ASSERT_TRUE(Settles([&] { return pane->fileBrowserContainerView()->isVisible(); }));
    ZQLFileBrowserView* view = pane->fileBrowserView();
    QRect row;
    ASSERT_TRUE(Settles([&] {
      row = view->fileListModel()->rowCount() == 1 ? view->visualRect(view->fileListModel()->index(0)) : QRect();
      return row.isValid() && !row.isEmpty();
    })) << "the folder lists the recording";
    // Its picture, at the row's left (a double click on its name renames it).
    const QPoint picture =
        view->viewport()->mapToGlobal(QPoint(row.left() + 8 + view->iconSize().width() / 2, row.center().y()));
    const ZqScopedConnection playing = ListenToThePlayedSound();
    const ZqScopedConnection opened = ListenToThePlayedBlocks();
    Xdotool("mousemove " + std::to_string(picture.x()) + " " + std::to_string(picture.y()) + " click --repeat 2 1");
    ASSERT_TRUE(Settles([&] { return File()->GetPlaybackState() == FileSessionResource::kPlaying; }))
        << "the double click plays the recording";
    const auto times = File()->GetStartStopCurrentTimestamp();
    const ZqTimestamp start = std::get<0>(times);
    const ZqTimestamp end = std::get<1>(times);
    ASSERT_TRUE(*damaged > start + 2.0 && *damaged + 2.0 < end);

    const std::shared_ptr<BlockInputStream> audio = PlayedAudio();
    ASSERT_TRUE(audio) << "the blocks of the recording are followed from its opening";
    ASSERT_EQ(audio->GetStreamIdentifier(), (StreamIdentifier{0, 0}));

    // From the start past the damage to the end.
    ASSERT_TRUE(Played([&](const std::vector<ZqTimestamp>& played) {
      return std::any_of(played.begin(), played.end(), [&](ZqTimestamp t) { return end + -0.5 < t; });
    })) << "the playback reaches the recording's end";
    const std::vector<ZqTimestamp> pass = Take();
    const std::vector<ZqTimestamp> blocks = TakeBlocks();
    ASSERT_EQ(log.CountAt(2, kSkipped), 1u) << "the damaged stretch is skipped with one warning";
    const std::vector<std::string> lines = log.Lines();
    const auto warning = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return line.find(kSkipped) != std::string::npos; });
    ASSERT_NE(warning, lines.end());
    // The warning names what it skipped: from the last block read to where reading went on, times
    // as the log writes them.
    const size_t skipped = warning->find(kSkipped);
    const size_t on = warning->find("reading goes on at ");
    ASSERT_NE(on, std::string::npos) << *warning;
    const std::optional<ZqTimestamp> from = LogTime(warning->substr(skipped + std::strlen(kSkipped) + 1, 26));
    const std::optional<ZqTimestamp> resumed = LogTime(warning->substr(on + 19, 26));
    ASSERT_TRUE(from && resumed && *from <= *damaged && *damaged < *resumed && *resumed < end) << *warning;
    EXPECT_TRUE(std::any_of(pass.begin(), pass.end(), [&](ZqTimestamp t) { return t < start + 1.0; }))
        << "it played from its start";
    const auto between = [&](ZqTimestamp low, ZqTimestamp high) {
      return std::count_if(blocks.begin(), blocks.end(), [&](ZqTimestamp t) { return low <= t && t <= high; });
    };
    EXPECT_GT(between(*from + -0.5, *from), 0) << "it played up to the damage";
    EXPECT_EQ(between(*from + 0.000001, *resumed + -0.000001), 0) << "nothing of the damaged stretch";
    EXPECT_GT(between(*resumed, *resumed + 0.5), 0) << "it played on right after the damaged stretch";
    EXPECT_GT(between(end + -0.5, end), 0) << "up to the end";
    EXPECT_EQ(log.Count("Playback of "), 0u) << "the playback did not fail";
    EXPECT_EQ(File()->GetPlaybackState(), FileSessionResource::kPlaying) << "the recording stays open and plays";

    // Paused, a click in the timeline's strip after the damage: the playback goes there and, played
    // again, plays on from there.
    ClickMenuItem("Playback", "Pause");
    ASSERT_TRUE(Settles([&] { return File()->GetPlaybackState() == FileSessionResource::kNotPlaying; }));
    const auto timeline = Timeline(application);
    ASSERT_TRUE(timeline);
    ZQLTimelineOverlayView* overlay = timeline->overlayView();
    // Half-way from the damage to the end, or the nearest place after it that was recorded whole.
    ZqTimestamp target = *resumed + (end - *resumed).GetSeconds() / 2;
    for (double shift = 0; shift < (end - *resumed).GetSeconds(); shift += 0.05) {
      const ZqTimestamp later = target + shift;
      const ZqTimestamp earlier = target + -shift;
      if (later + 1.3 < end && Continuous(recorded, later + -0.4, later + 1.2)) {
        target = later;
        break;
      }
      if (*resumed + 0.4 < earlier && Continuous(recorded, earlier + -0.4, earlier + 1.2)) {
        target = earlier;
        break;
      }
    }
    int x = 0;
    while (x < overlay->width() && overlay->timeForPoint(x).streamTimestamp() < target) ++x;
    ASSERT_LT(x, overlay->width());
    const ZqTimestamp landing = overlay->timeForPoint(x).streamTimestamp();
    Click(overlay->mapToGlobal(QPoint(x, 20)));
    ASSERT_TRUE(Settles([&] {
      return std::llabs((std::get<2>(File()->GetStartStopCurrentTimestamp()) - landing).GetNanoSeconds()) <= 12'000'000;
    })) << "the click puts the playback at "
        << Text(landing);
    Take();
    TakeBlocks();
    ClickMenuItem("Playback", "Pause");
    // Where it plays on is told by the blocks the playback hands the window: the times of the
    // sound heard are those of the graph's output, which run on while it stands.
    ASSERT_TRUE(Settles([&] {
      std::lock_guard<std::mutex> lock(mPlayedMutex);
      return std::any_of(mBlocks.begin(), mBlocks.end(), [&](ZqTimestamp t) { return landing + 1.0 < t && t < end; });
    })) << "the playback goes on after the jump";
    const std::vector<ZqTimestamp> after = TakeBlocks();
    const std::vector<ZqTimestamp> heard = Take();
    ASSERT_FALSE(after.empty());
    EXPECT_LT(std::llabs((after.front() - landing).GetNanoSeconds()), 300'000'000)
        << "it plays from where the click put it, " << Text(landing) << ": " << Around(after, landing, landing);
    EXPECT_TRUE(
        std::any_of(heard.begin(), heard.end(), [&](ZqTimestamp t) { return landing + -0.3 < t && t < landing + 1.0; }))
        << "and is heard from there: " << Around(heard, landing, landing + 1.0);
    EXPECT_EQ(log.CountAt(2, kSkipped), 1u);
    EXPECT_EQ(log.Count("Playback of "), 0u);
    audio->UnSubscribe(kSubscription);
  });
}

// The RMS level in dB (full scale) of the file's first channel over [from, from + seconds), as sox
// measures it: minus infinity for exact silence; NaN when sox cannot read it.
double RmsDb(const std::filesystem::path& file, double from, double seconds) {
  const zqtest::CommandResult stats =
      zqtest::Run("sox " + zqtest::Quoted(file.string()) + " -n remix 1 trim " + std::to_string(from) + " " +
                  std::to_string(seconds) + " stats 2>&1 | grep '^RMS lev dB'");
  double level = std::nan("");
  if (stats.exitCode != 0 || std::sscanf(stats.output.c_str(), "RMS lev dB %lf", &level) != 1) return std::nan("");
  return level;
}

double Seconds(const std::filesystem::path& file) {
  const zqtest::CommandResult seconds = zqtest::RunForOutput("soxi -D " + zqtest::Quoted(file.string()));
  return seconds.exitCode == 0 && !seconds.output.empty() ? std::stod(seconds.output) : -1.0;
}

// The times of the array audio's blocks (stream 0, 0) of a recording, read to its end with the
// program's own reader; the text of a failure that stops the reading.
std::vector<ZqTimestamp> ArrayAudioBlocks(const std::filesystem::path& recording, std::string* failure) {
  std::vector<ZqTimestamp> times;
  try {
    const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(recording.string(), ZqPasswordOrDecryptionKey(), {});
    try {
      while (true) {
        const auto block = reader->ReadNextBlock();
        if (block->blockIdentifier.streamIdentifier == StreamIdentifier{0, 0}) {
          times.push_back(block->blockIdentifier.sampleTimestamp);
        }
      }
    } catch (const ZqEndOfStreamException&) {
    }
  } catch (const std::exception& error) {
    *failure = error.what();
  }
  return times;
}

// The names in the folder (not recursively).
std::set<std::string> Listed(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The files a notice names: the lines after "The scene was exported to ", up to its first blank line.
std::set<std::string> NamedFiles(const std::string& notice) {
  const std::string lead = "The scene was exported to ";
  std::set<std::string> names;
  if (notice.rfind(lead, 0) != 0) return names;
  std::string files = notice.substr(lead.size(), notice.find("\n\n") - lead.size());
  for (size_t begin = 0; begin <= files.size();) {
    const size_t end = std::min(files.find('\n', begin), files.size());
    if (end > begin) names.insert(std::filesystem::path(files.substr(begin, end - begin)).filename().string());
    begin = end + 1;
  }
  return names;
}

// Recorded with the live details, damaged in its middle and opened, a recording's scene over the
// damage is exported from its export panel in every format the panel offers, each into its own
// name: every file opens in its tool (ffprobe, ffmpeg, sox, the program's own recording reader,
// an independent UFF reader) with the skipped stretch as silence or without blocks and sound
// around it, and each export's notice names every file it wrote and the stretch. Then the raw
// channel data export to a name whose ".wavs" folder cannot be made fails: the task bar says one
// task failed, and its row, shown whole in the task list, names the failure and the files kept,
// which stay.
TEST_F(ZQLMainWindowDamagedRecordingTest, EveryExportOfASceneOverTheDamageHoldsTheStretchAsSilenceAndSaysSo) {
  ZQ_REQUIRE_TOOL("ffprobe");
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("soxi");
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const std::filesystem::path exports = folders.Path() / "exports";
  std::filesystem::create_directories(exports);
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    // A machine too slow for the live demo leaves holes in its takes: takes are recorded until
    // one holds a whole stretch to damage.
    constexpr int kTakes = 4;
    std::filesystem::path recording;
    std::optional<ZqTimestamp> damaged;
    for (int take = 0; take < kTakes && !damaged; ++take) {
      recording = RecordTheLiveDemo(application, 7.0);
      ASSERT_FALSE(recording.empty());
      damaged = DamageTheMiddleBlock(recording);
    }
    ASSERT_TRUE(damaged) << "a block in the middle of one of " << kTakes << " takes, the last " << recording
                         << ", to damage";
    // A scene of 3 s around the damaged block with the camera's view and one beam, stored beside
    // the recording before it is opened.
    const ZqTimestamp sceneStart = *damaged + -1.5;
    const ZqTimestamp sceneEnd = *damaged + 1.5;
    {
      const auto played =
          PlaybackStreamGroup::Open(recording.string(), std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
      const std::set<StreamIdentifier> cameras = played->GetIdentifiersForStreamsOfType("VideoStream");
      ASSERT_FALSE(cameras.empty());
      ZqVideoLayoutState::VideoSource camera;
      camera.uniqueIdentifier = played->GetUniqueIdentifier();
      camera.streamGroupIndex = cameras.begin()->groupIndex;
      camera.streamIndex = cameras.begin()->streamIndex;
      SceneManager seeding(recording.string());
      seeding.LoadScenesInformation();
      auto information = std::make_shared<ZqScene::ZqSceneInformation>("over the damage", "", sceneStart, sceneEnd, "");
      information->scene = ZqScene::CreateEmpty();
      information->scene->SetName("over the damage");
      information->scene
          ->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, played->GetUniqueIdentifier()},
                               sceneStart, sceneEnd)
          ->CreateAndAddAudioTrack("beam", sceneStart, sceneEnd);
      information->scene->AddState(std::make_shared<ZqVideoLayoutState>(
          ZqVideoLayoutState::VideoLayout_1x1, std::vector<ZqVideoLayoutState::VideoSource>{camera}));
      information->scene->AddState(std::make_shared<ZqTemperatureState>(15.0));
      seeding.AddScene(information);
    }
    Browser(application)->openFile(recording.string());
    ASSERT_TRUE(Settles([&] { return pane->fileDetailsPane() != nullptr && pane->fileDetailsPane()->isVisible(); }));
    ZQLScenesPane* scenes = pane->fileDetailsPane()->scenesPane();
    ZQLScenesController& controller = scenes->controller();
    ASSERT_TRUE(Settles([&] {
      return controller.state() == ZQLScenesController::List && controller.scenes().size() == 1 &&
             controller.scenes().front().loaded;
    }));
    // The scene is chosen with a click on its row's picture, once it shows where the window put it.
    QPoint onRow;
    ASSERT_TRUE(Settles([&] {
      QLabel* picture = scenes->rowView(0) != nullptr ? scenes->rowView(0)->thumbnailView() : nullptr;
      if (picture == nullptr || !picture->isVisible()) return false;
      onRow = picture->mapToGlobal(picture->rect().center());
      return QApplication::widgetAt(onRow) == picture;
    })) << "the scene's row is shown";
    Click(onRow);
    ASSERT_TRUE(Settles([&] { return scenes->exportButton()->isEnabled(); })) << "the click chooses the scene";

    struct Export {
      std::string entry;
      std::string name;
      std::set<std::string> files;
    };
    const std::string clipEnding = ZqEngine::GetMainModule().GetConfigParameters().singleFileExtension;
    const std::string sceneEnding = ZqEngine::GetMainModule().GetConfigParameters().sceneFileExtension;
    const std::vector<Export> formats = {
        {"Video (with the beams' sound)", "movie.mp4", {"movie.mp4"}},
        {"Video and WAV files", "both.mp4", {"both.mp4", "both.wav"}},
        {"Sound (WAV)", "sound.wav", {"sound.wav"}},
        {"RAW " + clipEnding + " file", "clip" + clipEnding, {"clip" + clipEnding, "clip" + sceneEnding}},
        {"RAW channel data", "channels", {"channels.int16", "channels.json", "channels.wavs"}},
        {"RAW int16 channel file", "folder.zqraw", {"folder.zqlint16"}},
        {"UFF", "beam.uff", {"beam.uff"}},
    };
    // The stretch each export's notice names, by the name exported to.
    std::map<std::string, std::pair<double, double>> stretches;
    double from = 0;
    double to = 0;
    for (const Export& format : formats) {
      SCOPED_TRACE(format.entry);
      const std::set<std::string> before = Listed(exports);
      ASSERT_NO_FATAL_FAILURE(StartSceneExport(application, *scenes, format.entry, exports / format.name));
      std::string notice;
      ASSERT_NO_FATAL_FAILURE(notice = SceneExportNotice(application, *scenes));
      std::set<std::string> added;
      for (const std::string& name : Listed(exports)) {
        if (!before.contains(name)) added.insert(name);
      }
      EXPECT_EQ(added, format.files) << "what the export wrote";
      EXPECT_EQ(NamedFiles(notice), format.files) << notice;
      // The notice names the stretch that was skipped, in seconds of the scene: the damaged block
      // lies in it.
      const size_t said = notice.find("\n\nThe recording could not be read from ");
      ASSERT_NE(said, std::string::npos) << notice;
      ASSERT_EQ(
          std::sscanf(notice.c_str() + said, "\n\nThe recording could not be read from %lf s to %lf s", &from, &to), 2)
          << notice;
      EXPECT_NE(notice.find("the export holds silence there."), std::string::npos) << notice;
      EXPECT_LE(from, (*damaged - sceneStart).GetSeconds());
      EXPECT_LT((*damaged - sceneStart).GetSeconds(), to);
      // The rest of the damaged block's slice, its ends given to a hundredth of a second.
      EXPECT_GT(to - from, kShortestStretchSeconds - 0.01) << "a stretch of a slice";
      stretches[format.name] = {from, to};
    }
    ASSERT_FALSE(HasFailure());

    // Every sound file: the scene's 3 s, sound around the stretch and silence in it (beyond the
    // graph's tails and the movie's encoder delay).
    const zqtest::CommandResult track =
        zqtest::Run("ffmpeg -nostdin -v error -y -i " + zqtest::Quoted((exports / "movie.mp4").string()) +
                    " -vn -c:a pcm_s16le " + zqtest::Quoted((exports / "movie-track.wav").string()));
    ASSERT_EQ(track.exitCode, 0) << track.output;
    for (const std::filesystem::path& sound : {exports / "movie-track.wav", exports / "both.wav", exports / "sound.wav",
                                               exports / "channels.wavs" / "channel_CH001.wav"}) {
      SCOPED_TRACE(sound.string());
      EXPECT_NEAR(Seconds(sound), 3.0, 0.05);
      EXPECT_GT(RmsDb(sound, 0.2, from - 0.4), -70.0) << "sound before the stretch";
      EXPECT_LT(RmsDb(sound, from + 0.1, to - from - 0.2), -90.0) << "silence in the stretch";
      EXPECT_GT(RmsDb(sound, to + 0.2, 2.8 - to - 0.2), -70.0) << "sound after the stretch";
    }
    for (const char* movie : {"movie.mp4", "both.mp4"}) {
      const zqtest::CommandResult probed =
          zqtest::Run("ffprobe -v error -show_entries stream=codec_type,codec_name,channels,duration -of csv=p=0 " +
                      zqtest::Quoted((exports / movie).string()));
      ASSERT_EQ(probed.exitCode, 0) << probed.output;
      double seconds = 0;
      ASSERT_EQ(std::sscanf(probed.output.c_str(), "h264,video,%lf", &seconds), 1) << probed.output;
      EXPECT_NEAR(seconds, 3.0, 0.05) << movie;
      EXPECT_NE(probed.output.find("aac,audio,2,"), std::string::npos) << probed.output;
    }
    // The UFF58 file, read by an independent reader: the scene's samples, none in the stretch.
    const std::string reader = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/export/read_uff58.py";
    const auto peak = [&](double begin, double end) {
      const zqtest::CommandResult result = zqtest::Run(
          "/usr/bin/python3 " + zqtest::Quoted(reader) + " " + zqtest::Quoted((exports / "beam.uff").string()) +
          " | jq '.count as $n | .values[" + std::to_string(int(begin * 44100)) + ":" +
          std::to_string(int(end * 44100)) + "] | map(fabs) | max, $n'");
      double value = -1, count = 0;
      if (result.exitCode != 0 || std::sscanf(result.output.c_str(), "%lf %lf", &value, &count) != 2) return -1.0;
      EXPECT_EQ(count, 3 * 44100);
      return value;
    };
    EXPECT_GT(peak(0.2, from - 0.2), 0.0) << "pressure before the stretch";
    EXPECT_LT(peak(from + 0.1, to - 0.1), 1e-6) << "none in the stretch (the filters' tails die away below 1 uPa)";
    EXPECT_GT(peak(to + 0.2, 2.8), 0.0) << "pressure after the stretch";
    // The clips read whole with the program's own reader: blocks up to the stretch and after it,
    // none inside it.
    for (const auto& [clip, named] : {std::make_pair(exports / ("clip" + clipEnding), "clip" + clipEnding),
                                      std::make_pair(exports / "folder.zqlint16", std::string("folder.zqraw"))}) {
      SCOPED_TRACE(clip.string());
      const auto [skippedFrom, skippedTo] = stretches[named];
      std::string failure;
      const std::vector<ZqTimestamp> blocks = ArrayAudioBlocks(clip, &failure);
      EXPECT_EQ(failure, "");
      const auto count = [&](double begin, double end) {
        return std::count_if(blocks.begin(), blocks.end(),
                             [&](ZqTimestamp t) { return sceneStart + begin <= t && t < sceneStart + end; });
      };
      // Blocks of the slices around the stretch may come a little into it in the file's order.
      EXPECT_GT(count(0.0, skippedFrom), 0);
      EXPECT_EQ(count(skippedFrom + 0.05, skippedTo - 0.05), 0);
      EXPECT_GT(count(skippedTo, 3.0), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(exports / ("clip" + sceneEnding) / "clippedscene.zqscene"));

    // The channel files cannot be made where a file holds the folder's name: the export fails,
    // keeps the raw files and says where they are.
    std::ofstream(exports / "kept.wavs") << "a file, not a folder";
    ASSERT_NO_FATAL_FAILURE(StartSceneExport(application, *scenes, "RAW channel data", exports / "kept"));
    ASSERT_TRUE(Settles([&] { return !controller.exporting(); }, std::chrono::seconds(120)));
    ZQLTaskManagerController* bar = application.taskManagerController();
    ASSERT_TRUE(Settles([&] { return bar->rows().size() == 1 && bar->rows().front()->errorShown(); }));
    EXPECT_EQ(ShownExportNotice(), nullptr) << "no notice of success";
    ASSERT_TRUE(Settles([&] { return bar->descriptionText() == "1 task failed"; })) << bar->descriptionText();
    const std::string message = bar->rows().front()->progressDescription();
    for (const char* kept : {"kept.int16", "kept.json"}) {
      EXPECT_TRUE(std::filesystem::exists(exports / kept)) << kept;
      EXPECT_NE(message.find("\n" + (exports / kept).string()), std::string::npos) << message;
    }
    EXPECT_EQ(message.rfind("Failed to create output directory at: " + (exports / "kept.wavs").string() +
                                " (Not a directory)\nWhat was written stays:\n",
                            0),
              0u)
        << message;
    // The list shows the row with its whole message, inside the list.
    QWidget* list = bar->listButton();
    ASSERT_NE(list, nullptr);
    Click(list->mapToGlobal(list->rect().center()));
    ASSERT_TRUE(Settles([&] { return bar->moreTasksPopoverShown(); }));
    QListWidget* rows = bar->taskList();
    // Its label has the height its lines need at its width, inside the row.
    const auto whole = [&] {
      QWidget* row = bar->rows().front()->view();
      auto* label = row->findChild<QLabel*>("progressDescription");
      return label != nullptr && label->isVisible() && label->width() > 0 &&
             label->height() >= label->heightForWidth(label->width()) && row->rect().contains(label->geometry());
    };
    ASSERT_TRUE(Settles(whole)) << "the failure is shown whole: " << message;
    QWidget* shown = bar->rows().front()->view();
    const QRect inList(shown->mapTo(rows->viewport(), QPoint(0, 0)), shown->size());
    EXPECT_TRUE(rows->viewport()->rect().contains(inList)) << "the row lies inside the list";
  });
}

TEST_F(ZQLMainWindowDamagedRecordingTest, AnOldFormatRecordingIsSaidAtOnceToBeUnreadable) {
  const std::filesystem::path old = folders.Path() / "old" / "take.vel";
  std::filesystem::create_directories(old.parent_path());
  {
    // Version 3.2 begins with the word 32.
    std::ofstream out(old, std::ios::binary);
    const uint32_t word = 32;
    out.write(reinterpret_cast<const char*>(&word), sizeof word);
    out << std::string(200, '\x01');
  }
  const std::vector<uint8_t> before = Bytes(old);
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    QPushButton* close = pane->liveDetailsPane()->closeButton();
    Click(close->mapToGlobal(close->rect().center()));
    ASSERT_TRUE(Settles([&] { return pane->fileBrowserContainerView()->isVisible(); }));
    auto* open = pane->findChild<QToolButton*>("openFileButton");
    ASSERT_NE(open, nullptr);
    const auto panel = [] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* found = qobject_cast<QFileDialog*>(window);
        if (found != nullptr && found->objectName() == "openFilePanel" && found->isVisible()) return found;
      }
      return static_cast<QFileDialog*>(nullptr);
    };
    WhenShown([&] { return panel() != nullptr; }, [&] { TypeIntoPanel(*panel(), old.string()); });
    Click(open->mapToGlobal(open->rect().center()));
    ZQLFileRecoverySheet* sheet = pane->fileRecoverySheet();
    ASSERT_TRUE(Settles([&] { return sheet->isVisible(); })) << "the window says it at once";
    EXPECT_EQ(sheet->fileRecoveryTitle()->text().toStdString(), "This file is recorded in an old file format");
    EXPECT_EQ(sheet->fileRecoveryMessage()->text().toStdString(),
              "Recordings of version 3.2 cannot be read by this program.");
    EXPECT_FALSE(sheet->fileRecoveryPerformButton()->isVisible()) << "nothing to attempt";
    QPushButton* closeSheet = sheet->fileRecoveryCancelButton();
    ASSERT_TRUE(closeSheet->isVisible());
    EXPECT_EQ(closeSheet->text().toStdString(), "Close");
    Click(closeSheet->mapToGlobal(closeSheet->rect().center()));
    EXPECT_TRUE(Settles([&] { return !sheet->isVisible(); }));
    EXPECT_TRUE(Browser(application)->openedFile().empty()) << "nothing plays";
  });
  EXPECT_EQ(Bytes(old), before) << "the recording is left as it was";
}

}  // namespace

}  // namespace zqlmain_window_damaged_recording_test

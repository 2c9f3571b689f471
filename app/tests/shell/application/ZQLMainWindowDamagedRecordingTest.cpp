// A recording of the live demo made in the main window, with one block in its middle damaged on
// disk, played in the window as a user plays it with xdotool: a double click plays it from its
// start past the damaged stretch to its end (the stretch skipped with one warning, the recording
// left open), and a click in the timeline's strip after the damage plays on from there. A
// recording of the old format 3.2 chosen with "Open..." is said at once to be unreadable, with a
// Close button alone.
#include "ListeningDemoWindowFixture.h"

#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/panes/ZQLFileRecoverySheet.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include "support/ZqLogCapture.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/session/FileSessionResource.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <modules/audio/AudioEngine.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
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

// Damages the record of the block of the array's audio nearest to the recording's middle whose
// time the file holds once (no slice's trailer names it): its stream identifier becomes one of no
// stream. The byte is written in place. Answers the block's time.
std::optional<ZqTimestamp> DamageTheMiddleBlock(const std::filesystem::path& file) {
  std::vector<ZqTimestamp> times;
  {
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
  }
  if (times.size() < 100) return std::nullopt;
  const std::vector<uint8_t> bytes = Bytes(file);
  for (size_t offset = 0; offset < times.size() / 4; ++offset) {
    for (const size_t index : {times.size() / 2 + offset, times.size() / 2 - offset}) {
      const int64_t ns = times[index].GetNanoSeconds();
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
          bool sound = false;
          for (long long i = 0; i < count && !sound; ++i) sound = left[i] != 0.0F || right[i] != 0.0F;
          const std::lock_guard<std::mutex> lock(mPlayedMutex);
          if (sound) mPlayed.push_back(timestamp);
        });
  }

  std::vector<ZqTimestamp> TakeBlocks() {
    std::lock_guard<std::mutex> lock(mPlayedMutex);
    return std::exchange(mBlocks, {});
  }

  std::mutex mPlayedMutex;
  std::vector<ZqTimestamp> mPlayed;
  std::vector<ZqTimestamp> mBlocks;
};

TEST_F(ZQLMainWindowDamagedRecordingTest, ARecordingWithADamagedBlockPlaysToItsEndAndAJumpPastTheDamagePlaysOn) {
  ZqLogCapture log;
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    // A recording of the live demo, made with the live details' record button.
    const std::filesystem::path recording = RecordTheLiveDemo(application, 8.0);
    ASSERT_FALSE(recording.empty());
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
    Xdotool("mousemove " + std::to_string(picture.x()) + " " + std::to_string(picture.y()) + " click --repeat 2 1");
    ASSERT_TRUE(Settles([&] { return File()->GetPlaybackState() == FileSessionResource::kPlaying; }))
        << "the double click plays the recording";
    const auto times = File()->GetStartStopCurrentTimestamp();
    const ZqTimestamp start = std::get<0>(times);
    const ZqTimestamp end = std::get<1>(times);
    ASSERT_TRUE(*damaged > start + 2.0 && *damaged + 2.0 < end);

    // The blocks of the array's audio the played recording hands the window.
    const std::shared_ptr<StreamDataSynchronizer> synchronizer = File()->GetStreamDataSynchronizer();
    ASSERT_TRUE(synchronizer && !synchronizer->GetSyncedSources().empty());
    const std::shared_ptr<BlockInputStream> audio =
        synchronizer->GetSyncedSources().at(0).source->GetInputStreamGroups().at(0)->GetBlockInputStreams().at(0);
    ASSERT_EQ(audio->GetStreamIdentifier(), (StreamIdentifier{0, 0}));
    audio->Subscribe(
        kSubscription,
        [this](std::shared_ptr<StreamDataBlock> block) {
          const std::lock_guard<std::mutex> lock(mPlayedMutex);
          mBlocks.push_back(block->GetStreamBlock()->blockIdentifier.sampleTimestamp);
        },
        BlockInputStream::Direct);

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
    const ZqTimestamp target = *resumed + (end - *resumed).GetSeconds() / 2;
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
    ClickMenuItem("Playback", "Pause");
    ASSERT_TRUE(Played([&](const std::vector<ZqTimestamp>& played) {
      return std::any_of(played.begin(), played.end(), [&](ZqTimestamp t) { return landing + 1.0 < t && t < end; });
    })) << "the playback goes on after the jump";
    const std::vector<ZqTimestamp> after = Take();
    ASSERT_FALSE(after.empty());
    EXPECT_LT(std::llabs((after.front() - landing).GetNanoSeconds()), 300'000'000)
        << "it plays from where the click put it, " << Text(landing) << ": " << Around(after, landing, landing);
    EXPECT_EQ(log.CountAt(2, kSkipped), 1u);
    EXPECT_EQ(log.Count("Playback of "), 0u);
    audio->UnSubscribe(kSubscription);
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

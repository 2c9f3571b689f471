// Movies and scene sound made in the main window over the demo simulation, as a user makes
// them with xdotool: a live movie leaves the beam where the user aimed it and shows the picture,
// the map, the beams and the time stamp without the window's controls; a scene captured while
// the beam moved onto the 1 kHz tone exports its sound (as a WAV file and as the movie's sound
// track) at the level the window played it, read by sox and ffmpeg; and back to live after a
// recording given as the program's argument was played, the window shows the live picture and
// map, ten rounds over.
#include "ListeningDemoWindowFixture.h"
#include "classifierconfig/ClassifierConfigResources.h"
#include "support/ZqNoiseSuppressionModelResources.h"
#include "support/ZqSpeedBounds.h"

#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/files/ZQLFileHandover.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/services/ZQLTaskViews.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <modules/audio/AudioEngine.h>
#include <modules/audio/LinuxAudioEngine.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zqlmain_window_movie_test {

namespace {

using namespace demowindow;

// A file under the folder whose name ends so, or an empty path.
std::filesystem::path FileEndingIn(const std::filesystem::path& folder, const std::string& ending) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      return entry.path();
    }
  }
  return {};
}

// The RMS level in dB (full scale) of the file's first channel in the band 900 to 1100 Hz, in
// windows of windowSeconds, as sox measures it; empty when sox cannot read the file.
std::vector<double> ToneLevels(const std::filesystem::path& file, double windowSeconds) {
  const zqtest::CommandResult length = zqtest::RunForOutput("soxi -D " + zqtest::Quoted(file.string()));
  if (length.exitCode != 0 || length.output.empty()) return {};
  const double seconds = std::stod(length.output);
  std::vector<double> levels;
  for (double at = 0.0; at + windowSeconds <= seconds; at += windowSeconds) {
    const zqtest::CommandResult stats =
        zqtest::Run("sox " + zqtest::Quoted(file.string()) + " -n remix 1 trim " + std::to_string(at) + " " +
                    std::to_string(windowSeconds) + " sinc 900-1100 stats 2>&1 | grep '^RMS lev dB'");
    double level = -200.0;
    if (stats.exitCode == 0 && std::sscanf(stats.output.c_str(), "RMS lev dB %lf", &level) != 1) level = -200.0;
    levels.push_back(level);
  }
  return levels;
}

// The heard sound as the engine delivered it: the null output's file without the device buffers
// it played as silence because the engine had no buffer ready (pulls that fell behind on a slow
// machine, whose periods the engine drops). Those gaps are no level of the beam's sound, so what
// the window played is measured without them. A delivered buffer is one with a sample other than
// zero: the beams' sound never holds a whole buffer of exact zeros.
struct DeliveredSound {
  // A float WAV file of the delivered buffers, written by sox; empty when the heard file could
  // not be read or converted.
  std::filesystem::path file;
  // Per device buffer of the heard file, whether the engine delivered it.
  std::vector<bool> delivered;
  double bufferSeconds = 0.0;

  // The time in `file` of the moment heardSeconds into the heard file.
  double SecondsAt(double heardSeconds) const {
    const auto buffers = static_cast<size_t>(std::max(0.0, heardSeconds) / bufferSeconds);
    const size_t end = std::min(buffers, delivered.size());
    return double(std::count(delivered.begin(), delivered.begin() + std::ptrdiff_t(end), true)) * bufferSeconds;
  }
};

// Reads the heard file as it grows, buffer by buffer, and tells the delivered ones.
class DeliveredBuffers {
 public:
  DeliveredBuffers(std::filesystem::path heard, size_t bufferFrames, double sampleRateHz)
      : mHeard(std::move(heard)), mBufferBytes(bufferFrames * 2 * sizeof(float)) {
    if (sampleRateHz > 0.0) mSound.bufferSeconds = double(bufferFrames) / sampleRateHz;
  }

  // Reads the whole buffers written since the last call; the delivered ones are appended to
  // `kept` when given. False when the file cannot be read or has no data chunk yet.
  bool Update(std::string* kept = nullptr) {
    if (mBufferBytes == 0 || !(mSound.bufferSeconds > 0.0)) return false;
    std::ifstream in(mHeard, std::ios::binary);
    if (!in) return false;
    if (!mNext) {
      // The null output writes two 32-bit float channels after the header's "data" chunk name
      // and size.
      std::string header(4096, '\0');
      in.read(header.data(), std::streamsize(header.size()));
      const size_t data = header.find("data", 12);
      if (data == std::string::npos || data + 8 > size_t(in.gcount())) return false;
      mNext = data + 8;
      in.clear();
    }
    in.seekg(std::streamoff(*mNext));
    std::string buffer(mBufferBytes, '\0');
    while (in.read(buffer.data(), std::streamsize(mBufferBytes))) {
      const bool delivered = std::any_of(buffer.begin(), buffer.end(), [](char b) { return b != 0; });
      mSound.delivered.push_back(delivered);
      if (delivered && kept != nullptr) kept->append(buffer);
      *mNext += mBufferBytes;
    }
    return true;
  }

  const DeliveredSound& Sound() const { return mSound; }

 private:
  std::filesystem::path mHeard;
  size_t mBufferBytes;
  std::optional<size_t> mNext;  // the offset of the next buffer, once the data chunk is found
  DeliveredSound mSound;
};

DeliveredSound WithoutUnderruns(const std::filesystem::path& heard, size_t bufferFrames, double sampleRateHz) {
  DeliveredBuffers buffers(heard, bufferFrames, sampleRateHz);
  std::string kept;
  if (!buffers.Update(&kept)) return {};
  DeliveredSound sound = buffers.Sound();
  const std::filesystem::path raw = heard.parent_path() / (heard.stem().string() + "-delivered.raw");
  const std::filesystem::path wav = heard.parent_path() / (heard.stem().string() + "-delivered.wav");
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(kept.data(), std::streamsize(kept.size()));
    if (!out) return sound;
  }
  const zqtest::CommandResult converted =
      zqtest::Run("sox -t raw -r " + std::to_string(std::lround(sampleRateHz)) + " -e floating-point -b 32 -c 2 " +
                  zqtest::Quoted(raw.string()) + " " + zqtest::Quoted(wav.string()));
  std::error_code ignored;
  std::filesystem::remove(raw, ignored);
  if (converted.exitCode == 0) sound.file = wav;
  return sound;
}

// The stretches, in seconds after `from`, in which the recording holds no block of its array's
// sound (its stream with the most blocks): more than 0.25 s between two blocks. A live recording
// on a machine too slow for real time holds such holes where the array's buffering ran over.
std::vector<std::pair<double, double>> RecordedHoles(const std::filesystem::path& recording, ZqTimestamp from) {
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(recording.string(), ZqPasswordOrDecryptionKey{}, {});
  std::map<std::pair<uint64_t, uint64_t>, std::vector<ZqTimestamp>> times;
  while (true) {
    try {
      const BlockIdentifier& block = reader->ReadNextBlock()->blockIdentifier;
      times[{block.streamIdentifier.groupIndex, block.streamIdentifier.streamIndex}].push_back(block.sampleTimestamp);
    } catch (const ZqEndOfStreamException&) {
      break;
    }
  }
  const std::vector<ZqTimestamp>* sound = nullptr;
  for (const auto& [stream, blocks] : times) {
    if (sound == nullptr || blocks.size() > sound->size()) sound = &blocks;
  }
  std::vector<std::pair<double, double>> holes;
  for (size_t i = 1; sound != nullptr && i < sound->size(); ++i) {
    if (((*sound)[i] - (*sound)[i - 1]).GetSeconds() > 0.25) {
      holes.emplace_back(((*sound)[i - 1] - from).GetSeconds(), ((*sound)[i] - from).GetSeconds());
    }
  }
  return holes;
}

// How long the live movie test waits for sound the live array sent in time: in a build that
// keeps real time, and under the thread sanitizer, where it may not come.
constexpr std::chrono::seconds kLongestWait{90};
constexpr std::chrono::seconds kSanitizerWait{20};

// A pull of the window's sound: its time, when it was made and where the heard file stood then.
struct Pull {
  ZqTimestamp time;
  std::chrono::steady_clock::time_point when;
  double heardSeconds = 0.0;
};

// The first stream of each live source and the live listening's triggers, followed from here to
// the end of its scope: the times of the blocks and when each came, and when each trigger asked
// for which time. A trigger takes the queued block of its range; a block that comes after the
// trigger of its time is too late to be heard live. A live array on a machine too slow for real
// time hands its blocks out late, up to its buffering, and then skips the time it fell behind by:
// there is nothing to hear while its blocks are late and in the time skipped.
class LiveBlockTimes {
 public:
  LiveBlockTimes(const std::shared_ptr<StreamDataSynchronizer>& live, AudioEndpoint& endpoint) {
    for (const SyncedSource& synced : live->GetSyncedSources()) {
      const auto groups = synced.source->GetInputStreamGroups();
      if (groups.empty() || groups.at(0)->GetBlockInputStreams().empty()) continue;
      const std::shared_ptr<BlockInputStream> stream = groups.at(0)->GetBlockInputStreams().at(0);
      const size_t index = mTimes.size();
      mTimes.emplace_back();
      stream->Subscribe(
          kSubscription,
          [this, index](std::shared_ptr<StreamDataBlock> block) {
            const auto now = std::chrono::steady_clock::now();
            const ZqTimestamp time = block->GetStreamBlock()->blockIdentifier.sampleTimestamp;
            const std::lock_guard<std::mutex> lock(mMutex);
            // Kept in time order; blocks come in order but for a step back of the source.
            std::vector<Block>& times = mTimes[index];
            const auto at = std::upper_bound(times.rbegin(), times.rend(), time,
                                             [](ZqTimestamp t, const Block& b) { return b.first <= t; });
            times.emplace(at.base(), time, now);
          },
          BlockInputStream::Direct);
      mStreams.push_back(stream);
    }
    // The live session triggers its buffers with the engine's range shifted so.
    const ZqTimeInterval shift = ZqTimeInterval::Seconds(LiveSessionResource::kLocalShiftSeconds);
    const ZqSlot<void(ZqTimeRange)> triggered([this, shift](ZqTimeRange range) {
      const auto now = std::chrono::steady_clock::now();
      const std::lock_guard<std::mutex> lock(mMutex);
      const ZqTimestamp end = range.GetEnd() + shift;
      mTriggers.push_back(
          {mTriggers.empty() ? end : std::max(end, mTriggers.back().furthest), range.GetStart() + shift, now});
    });
    mTriggering = ZqScopedConnection(endpoint.ConnectToTrigger(triggered, StreamGroupSource::ArrayRate));
  }
  ~LiveBlockTimes() {
    mTriggering = ZqScopedConnection();
    for (const auto& stream : mStreams) stream->UnSubscribe(kSubscription);
  }
  LiveBlockTimes(const LiveBlockTimes&) = delete;
  LiveBlockTimes& operator=(const LiveBlockTimes&) = delete;

  size_t TriggerCount() {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mTriggers.size();
  }

  // The stretches without a block of the stream with the most blocks (the array's sound): more
  // than 0.25 s between two of its blocks.
  std::vector<std::pair<ZqTimestamp, ZqTimestamp>> Holes() {
    const std::lock_guard<std::mutex> lock(mMutex);
    const std::vector<Block>& sound = Sound();
    std::vector<std::pair<ZqTimestamp, ZqTimestamp>> holes;
    for (size_t i = 1; i < sound.size(); ++i) {
      if ((sound[i].first - sound[i - 1].first).GetSeconds() > 0.25) {
        holes.emplace_back(sound[i - 1].first, sound[i].first);
      }
    }
    return holes;
  }

  // Where in the heard file the pulls stood whose sound the array did not send in time: it sent
  // no block within kAround of the pull's time, or one of those blocks came after the trigger
  // that asked for its time (or within kUnsure before it, as the trigger and the block's delivery
  // run on two threads). A block of a time that no trigger asked for (the engine's clock skipped
  // it) is never heard and is not counted.
  std::vector<double> StarvedAt(const std::vector<Pull>& pulls) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const std::vector<Block>& sound = Sound();
    const auto late = [&](const Block& block) {
      // The first trigger that asked for a time past the block's.
      const auto due = std::partition_point(mTriggers.begin(), mTriggers.end(),
                                            [&](const Trigger& trigger) { return !(block.first < trigger.furthest); });
      return due != mTriggers.end() && !(block.first < due->start) && due->when < block.second + kUnsure;
    };
    std::vector<double> starved;
    for (const Pull& pull : pulls) {
      auto block = std::lower_bound(sound.begin(), sound.end(), pull.time - kAround,
                                    [](const Block& b, ZqTimestamp time) { return b.first < time; });
      bool held = block != sound.end() && !(pull.time + kAround < block->first);
      for (; held && block != sound.end() && !(pull.time + kAround < block->first); ++block) {
        held = !late(*block);
      }
      if (!held) starved.push_back(pull.heardSeconds);
    }
    return starved;
  }

 private:
  using Block = std::pair<ZqTimestamp, std::chrono::steady_clock::time_point>;
  // When a trigger came, where the time it asked for began, and the furthest time it or any
  // trigger before it asked for.
  struct Trigger {
    ZqTimestamp furthest;
    ZqTimestamp start;
    std::chrono::steady_clock::time_point when;
  };
  static constexpr std::chrono::milliseconds kUnsure{20};
  static constexpr ZqTimeInterval kAround{50'000'000};

  // The blocks of the stream with the most of them, in time order. The lock is held.
  const std::vector<Block>& Sound() const {
    static const std::vector<Block> none;
    const std::vector<Block>* sound = &none;
    for (const auto& times : mTimes) {
      if (times.size() > sound->size()) sound = &times;
    }
    return *sound;
  }

  static constexpr const char* kSubscription = "live-movie-test";
  std::mutex mMutex;
  std::vector<std::vector<Block>> mTimes;
  std::vector<Trigger> mTriggers;  // in the order they came
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
  ZqScopedConnection mTriggering;
};

std::string Listed(const std::vector<std::pair<double, double>>& holes) {
  std::ostringstream text;
  for (const auto& [begin, end] : holes) text << begin << "-" << end << " s ";
  return text.str();
}

std::string Listed(const std::vector<double>& levels) {
  std::ostringstream text;
  for (double level : levels) text << level << " ";
  return text.str();
}

// Whether the frame holds none of the map controls where the strips lie at its scale, and a
// time stamp in its bottom-right corner that nothing covers.
::testing::AssertionResult ShowsNoControlsAndItsTimeStamp(const RawRgbImage& frame, ControlStrips strips, int scale,
                                                          bool bottomRowFirst) {
  const int w = frame.size.width;
  const int h = frame.size.height;
  // The band strip up to the time stamp's box.
  if (::testing::AssertionResult none = ShowsNoControlStrips(frame, strips, scale, bottomRowFirst, w - 440 * scale);
      !none) {
    return none;
  }
  // The footer's light letters, in the corner the band strip would cover.
  long long light = 0;
  for (int y = h - 40 * scale; y < h; ++y) {
    const int row = bottomRowFirst ? h - 1 - y : y;
    for (int x = w - 420 * scale; x < w; ++x) {
      const uint8_t* p =
          frame.Data() + static_cast<size_t>(row) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
      if (std::min({p[0], p[1], p[2]}) > 100) ++light;
    }
  }
  if (light < 40 * scale * scale) return ::testing::AssertionFailure() << "no time stamp: " << light << " light pixels";
  return ::testing::AssertionSuccess();
}

// One frame of the movie at the time, as ffmpeg writes it to a PNG and the picture decoder reads it.
std::shared_ptr<RawRgbImage> MovieFrame(const std::filesystem::path& movie, double seconds) {
  const std::filesystem::path png = movie.parent_path() / (movie.stem().string() + "-frame.png");
  const zqtest::CommandResult written =
      zqtest::Run("ffmpeg -nostdin -v error -y -ss " + std::to_string(seconds) + " -i " +
                  zqtest::Quoted(movie.string()) + " -frames:v 1 " + zqtest::Quoted(png.string()));
  if (written.exitCode != 0) return nullptr;
  const std::shared_ptr<RawRgbImage> decoded = ZqImageUtil::DecodeFileToRaw(png.string(), false);
  return decoded && decoded->pixelSize == 4 ? ZqImageUtil::RGBA2RGB(decoded) : decoded;
}

class ZQLMainWindowMovieTest : public DemoWindowTest {
 protected:
  // Drags the first beam's marker onto a spot of the main view (pixels from its top left) and
  // waits until the beam points there.
  void DragBeamTo(ZQLCocoaApplication& application, QPoint spot) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    const std::shared_ptr<BeamControlLayer> beams = MainRecord(application)->GetBeamControlLayer();
    ASSERT_TRUE(view && beams);
    std::vector<ZqRectangle2<float>> markers;
    ASSERT_TRUE(Settles([&] { return !(markers = beams->GetMarkerRectangles()).empty(); })) << "the marker is drawn";
    const ZqRectangle2<float>& marker = markers.front();
    const auto focus = Listening()->GetBeams().begin()->second->GetSpatialController()->GetMainControllable();
    const ZqPoint3<float> before = focus->GetFocalPoint();
    Drag(view->mapToGlobal(
             QPoint(int(marker.origin.x + marker.size.width / 2), int(marker.origin.y + marker.size.height / 2))),
         view->mapToGlobal(spot));
    ASSERT_TRUE(Settles([&] { return !(focus->GetFocalPoint() == before); })) << "the beam follows its marker";
  }
  QPoint ToneSpot() {
    ZQLCocoaOpenGlView* view = MainVideoView();
    const Pixel tone = PixelOf(kTone[0], kTone[1], kTone[2], view->width(), view->height());
    return QPoint(int(tone.x), int(view->height() - tone.y));
  }

  // Exports the scene as the panel's format entry into the path (see StartSceneExport); the notice
  // names the path.
  void ExportScene(ZQLCocoaApplication& application, ZQLScenesPane& scenes, const std::string& format,
                   const std::filesystem::path& path) {
    ASSERT_NO_FATAL_FAILURE(StartSceneExport(application, scenes, format, path));
    std::string notice;
    ASSERT_NO_FATAL_FAILURE(notice = SceneExportNotice(application, scenes));
    EXPECT_NE(notice.find(path.string()), std::string::npos) << notice;
  }
};

// A scene of a recording of the live demo, captured over the whole recording while the beam
// moves from the picture's centre onto the 1 kHz tone, exported as "Sound (WAV)" and as "Video
// and WAV files": both carry the beam's sound at the level the window played it, louder on the
// tone's stretch than before it and nowhere muted as speech, silent only where the recording
// holds no sound (a live recording on a machine too slow for real time has such holes), and the
// movie's frame shows none of the window's controls.
TEST_F(ZQLMainWindowMovieTest, ASceneExportsTheBeamsSoundAtTheLevelTheWindowPlayedIt) {
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("ffmpeg");
  // The listening beams offer noise suppression and the exports' speech muting runs the built-in
  // voice activity configuration, as in the program installed by ./run.
  ZQ_REQUIRE_PROVIDED(ZqNoiseSuppressionModelResources::WriteStore(), ZqNoiseSuppressionModelResources::kNotWritten);
  ZQ_REQUIRE_PROVIDED(ClassifierConfigResources::WriteBuiltInStore(
                          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing)),
                      ClassifierConfigResources::kNotWritten);
  std::filesystem::path sound;
  std::filesystem::path movie;
  ControlStrips strips;
  size_t bufferFrames = 0;
  double deviceRateHz = 0.0;
  // The recording's holes, in seconds after the scene's start.
  std::vector<std::pair<double, double>> holes;
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    const std::string folder = Browser(application)->recordingFolder();
    // A recording of the live demo, made with the live details' record button.
    const std::filesystem::path recording = RecordTheLiveDemo(application, 9.0);
    ASSERT_FALSE(recording.empty());
    Browser(application)->openFile(recording.string());
    ASSERT_TRUE(Settles([&] { return pane->fileDetailsPane() != nullptr && pane->fileDetailsPane()->isVisible(); }));
    ZQLScenesPane* scenes = pane->fileDetailsPane()->scenesPane();
    ZQLScenesController& controller = scenes->controller();
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::List; }));

    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = scenes->findChild<QDialog*>("captureNewSceneDialog");
      if (dialog == nullptr || dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed()) return;
      answer.stop();
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == "Capture") Click(button->mapToGlobal(button->rect().center()));
      }
    });
    answer.start();
    QPushButton* newScene = scenes->newSceneButton();
    Click(newScene->mapToGlobal(newScene->rect().center()));
    // The times of the blocks played from here: the countdown plays on, then the capture goes back
    // to the scene's start and plays its range.
    std::mutex playedMutex;
    std::vector<ZqTimestamp> played;
    const ZqScopedConnection playing = FindModule<AudioEngine>(*engine)->ConnectToStereoOutputSamples(
        [&](const float*, const float*, long long, ZqTimestamp timestamp) {
          const std::lock_guard<std::mutex> lock(playedMutex);
          played.push_back(timestamp);
        });
    ASSERT_TRUE(
        Settles([&] { return controller.state() == ZQLScenesController::Capturing; }, std::chrono::seconds(30)));
    ASSERT_GE(controller.activeRow(), 0);
    const ZqTimestamp sceneStart = controller.scenes().at(size_t(controller.activeRow())).information->sceneStartTime;
    // The first stretch at the picture's centre, the rest on the tone: the beam moves once the
    // window has played 3 s of the scene (the sound map, slower to come under load, lags it).
    ASSERT_TRUE(Settles([&] {
      const std::lock_guard<std::mutex> lock(playedMutex);
      bool fromTheStart = false;
      for (size_t i = 1; i < played.size(); ++i) {
        const double seconds = (played[i] - sceneStart).GetSeconds();
        if (played[i] < played[i - 1] && std::abs(seconds) < 1.0) fromTheStart = true;
        if (fromTheStart && seconds >= 3.0) return true;
      }
      return false;
    })) << "the capture goes back to the scene's start and plays 3 s of it";
    DragBeamTo(application, ToneSpot());
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::Scene; }, std::chrono::seconds(30)))
        << "the capture ends with the range";
    ASSERT_TRUE(Settles([&] { return !controller.backgroundWorkRunning(); }));
    ASSERT_NO_THROW(holes = RecordedHoles(recording, sceneStart)) << recording;
    strips = StripsOf(application);
    const LinuxAudioEngine* audio = FindModule<LinuxAudioEngine>(*engine);
    ASSERT_NE(audio, nullptr);
    bufferFrames = size_t(audio->GetDeviceBufferFrames());
    deviceRateHz = audio->GetDeviceSampleRate();
    sound = std::filesystem::path(folder) / "scene-sound.wav";
    ExportScene(application, *scenes, "Sound (WAV)", sound);
    movie = std::filesystem::path(folder) / "scene-movie.mp4";
    ExportScene(application, *scenes, "Video and WAV files", movie);
  });
  ASSERT_FALSE(HasFatalFailure());

  // What the window played: the tone at its loudest while the beam was on it, in the buffers the
  // engine delivered.
  const DeliveredSound delivered = WithoutUnderruns(heard, bufferFrames, deviceRateHz);
  ASSERT_FALSE(delivered.file.empty()) << heard;
  const auto gaps = std::count(delivered.delivered.begin(), delivered.delivered.end(), false);
  const std::vector<double> window = ToneLevels(delivered.file, 0.5);
  ASSERT_FALSE(window.empty());
  const double played = *std::max_element(window.begin(), window.end());
  ASSERT_TRUE(std::filesystem::exists(sound)) << sound;
  ASSERT_TRUE(std::filesystem::exists(movie)) << movie;
  const std::filesystem::path track = movie.parent_path() / "scene-movie-track.wav";
  const zqtest::CommandResult decoded = zqtest::Run("ffmpeg -nostdin -v error -y -i " + zqtest::Quoted(movie.string()) +
                                                    " -vn -c:a pcm_s16le " + zqtest::Quoted(track.string()));
  ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
  const std::map<std::string, std::filesystem::path> exported = {
      {"the WAV file", sound},
      {"the movie's sound", movie.parent_path() / "scene-movie.wav"},
      {"the movie's AAC track", track}};
  // The movie shows the picture, the map and its time stamp, none of the window's controls.
  const std::shared_ptr<RawRgbImage> frame = MovieFrame(movie, 4.0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size.width, 1280);
  EXPECT_TRUE(ShowsNoControlsAndItsTimeStamp(*frame, strips, 1, false));
  // The half-second windows of the exports near a hole of the recording (within 0.1 s: the
  // beam's filters reach that far) and those wholly inside one.
  const auto nearAHole = [&](size_t i) {
    return std::any_of(holes.begin(), holes.end(), [&](const auto& hole) {
      return hole.first - 0.1 < 0.5 * double(i + 1) && hole.second + 0.1 > 0.5 * double(i);
    });
  };
  const auto inAHole = [&](size_t i) {
    return std::any_of(holes.begin(), holes.end(), [&](const auto& hole) {
      return hole.first + 0.1 <= 0.5 * double(i) && hole.second - 0.1 >= 0.5 * double(i + 1);
    });
  };
  for (const auto& [name, path] : exported) {
    const std::vector<double> levels = ToneLevels(path, 0.5);
    ASSERT_GE(levels.size(), 12u) << name << ": " << path;
    const std::string listed = Listed(levels) + "(the recording's holes: " + Listed(holes) + ")";
    const double loudest = *std::max_element(levels.begin(), levels.end());
    EXPECT_NEAR(loudest, played, 3.0) << name << " " << listed << " against the window's " << Listed(window) << "("
                                      << gaps << " of " << delivered.delivered.size()
                                      << " buffers played as silence for want of one)";
    // The centre's stretch (before the beam moves, 3 s in) hears the tone too, a few dB softer, as
    // the window played it, where the recording holds it.
    for (size_t i = 2; i < 6; ++i) {
      if (nearAHole(i)) continue;
      EXPECT_GT(loudest, levels[i] + 1.5) << name << ": the tone's stretch is louder than the centre's " << listed;
      break;
    }
    // The speech muting of the export silences neither stretch: each window the recording holds
    // sound in is heard, and only those it holds none in are silent.
    size_t heardWindows = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
      if (!nearAHole(i)) {
        ++heardWindows;
        EXPECT_GT(levels[i], played - 10.0)
            << name << ": the beam is heard all along, at " << 0.5 * double(i) << " s: " << listed;
      } else if (inAHole(i)) {
        EXPECT_LT(levels[i], played - 30.0)
            << name << ": the recording holds no sound at " << 0.5 * double(i) << " s: " << listed;
      }
    }
    // Two seconds of the scene at least are heard, however much a slow machine left out.
    EXPECT_GE(heardWindows, 4u) << name << ": the recording holds sound over 2 s at least: " << listed;
  }
}

// Recorded as "Video" with the beam on the 1 kHz tone, the live movie leaves the beam where it
// was aimed, with its level and its heard sound, during the recording and after it; its frames
// show the picture, the map and the time stamp, not the window's controls.
TEST_F(ZQLMainWindowMovieTest, ALiveMovieKeepsTheAimedBeamAndShowsNoControls) {
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("ffmpeg");
  std::filesystem::path movie;
  ControlStrips strips;
  std::shared_ptr<RawRgbImage> window;
  // Seconds of heard sound at the recording's start and stop and at the end.
  double started = 0, stopped = 0, ended = 0;
  size_t bufferFrames = 0;
  double deviceRateHz = 0.0;
  const auto heardSeconds = [&] {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(heard, ignored);
    return ignored ? 0.0 : double(size) / (2.0 * 4.0 * 48000.0);
  };
  // The moments in the heard file at which the window played a time the live array had sent
  // nothing for yet, and the array's holes, for the messages.
  std::vector<double> starved;
  std::vector<std::pair<ZqTimestamp, ZqTimestamp>> holes;
  // The stretches whose heard level is compared with the one before the movie.
  struct {
    bool before = false, during = false, after = false;
  } compared;
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    ZQLLiveDetailsPane* live = pane->liveDetailsPane();
    ASSERT_TRUE(WaitForPlots(application, 5));
    const std::shared_ptr<StreamDataSynchronizer> liveData =
        GetSession()->GetSessionResource<LiveSessionResource>()->GetStreamDataSynchronizer();
    ASSERT_TRUE(liveData);
    LiveBlockTimes blocks(liveData, *FindModule<AudioEngine>(*engine));
    std::mutex playedMutex;
    std::vector<Pull> played;
    const ZqScopedConnection playing = FindModule<AudioEngine>(*engine)->ConnectToStereoOutputSamples(
        [&](const float*, const float*, long long, ZqTimestamp timestamp) {
          const Pull pull{timestamp, std::chrono::steady_clock::now(), heardSeconds()};
          const std::lock_guard<std::mutex> lock(playedMutex);
          played.push_back(pull);
        });
    // The delivered seconds from `from` on in the windows of 0.5 s the levels below are measured
    // in that lie 0.5 s or more from anything the array sent too late to be heard, as far as the
    // pulls so far tell.
    std::optional<DeliveredBuffers> deliveredSoFar;
    const auto heardInTime = [&](double from) {
      std::vector<double> late;
      double known = 0.0;
      {
        const std::lock_guard<std::mutex> lock(playedMutex);
        late = blocks.StarvedAt(played);
        if (!played.empty()) known = played.back().heardSeconds;
      }
      if (!deliveredSoFar->Update()) return 0.0;
      const DeliveredSound& sound = deliveredSoFar->Sound();
      for (double& at : late) at = sound.SecondsAt(at);
      known = sound.SecondsAt(known);
      double seconds = 0.0;
      for (double begin = 0.0; begin + 1.0 <= known; begin += 0.5) {
        if (begin >= from &&
            std::none_of(late.begin(), late.end(), [&](double at) { return begin - 0.5 <= at && at <= begin + 1.0; })) {
          seconds += 0.5;
        }
      }
      return seconds;
    };
    const auto takeHoles = [&] {
      ASSERT_GT(blocks.TriggerCount(), 0u) << "the live listening is triggered";
      holes = blocks.Holes();
      const std::lock_guard<std::mutex> lock(playedMutex);
      starved = blocks.StarvedAt(played);
    };
    DragBeamTo(application, ToneSpot());
    ASSERT_TRUE(WaitForPlotTime(application, 3.0));
    const auto focus = Listening()->GetBeams().begin()->second->GetSpatialController()->GetMainControllable();
    const ZqPoint3<float> aimed = focus->GetFocalPoint();
    strips = StripsOf(application);
    window = MainVideoView()->readPixelBuffer(3);
    const LinuxAudioEngine* audio = FindModule<LinuxAudioEngine>(*engine);
    ASSERT_NE(audio, nullptr);
    bufferFrames = size_t(audio->GetDeviceBufferFrames());
    deviceRateHz = audio->GetDeviceSampleRate();
    deliveredSoFar.emplace(heard, bufferFrames, deviceRateHz);

    QPushButton* video = live->recordTypeSegment(1);
    Click(video->mapToGlobal(video->rect().center()));
    ASSERT_TRUE(Settles([&] { return video->isChecked(); })) << "\"Video\" is chosen";
    const std::filesystem::path folder = Browser(application)->recordingFolder();
    QPushButton* record = live->recordControls();
    // On a machine too slow for real time the live array's sound comes too late now and then:
    // the stretch before the movie holds 1 s of sound that came in time, and those while it is
    // made and after it 2 s, at least. A build that keeps real time gets there. Under the thread
    // sanitizer the simulated array may send nothing in time for as long as the movie is made;
    // a stretch without sound sent in time is then not compared, and the output says so.
    // `from` gives the stretch's start in delivered seconds. Where the sound did not come, the
    // stretch is not compared: a failure in a build that keeps real time.
    const auto heardFor = [&](const std::function<double()>& from, double seconds, const char* stretch) {
      if (Settles([&] { return heardInTime(from()) >= seconds; }, kZqKeepsRealTime ? kLongestWait : kSanitizerWait)) {
        return true;
      }
      if (kZqKeepsRealTime) {
        ADD_FAILURE() << "the beam is heard " << stretch << " for " << seconds << " s";
      } else {
        std::printf("The live array sent no %g s of sound in time %s: the level is not compared there.\n", seconds,
                    stretch);
      }
      return false;
    };
    // The 2 s before the record button is clicked.
    const auto lastTwoSeconds = [&] {
      const double at = heardSeconds();
      deliveredSoFar->Update();
      return deliveredSoFar->Sound().SecondsAt(at) - 2.0;
    };
    compared.before = heardFor(lastTwoSeconds, 1.0, "before the movie");
    started = heardSeconds();
    const double startedDelivered = deliveredSoFar->Sound().SecondsAt(started);
    Click(record->mapToGlobal(record->rect().center()));
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 3; }));
    std::filesystem::path writing;
    ASSERT_TRUE(Settles([&] {
      std::error_code ignored;
      writing = FileEndingIn(folder, ".mp4_r.tmp");
      return !writing.empty() && std::filesystem::file_size(writing, ignored) > 0 && !ignored;
    })) << "the movie has its first frame";
    ASSERT_TRUE(WaitForPlotTime(application, 3.0));
    compared.during =
        compared.before && heardFor([&] { return startedDelivered + 1.0; }, 2.0, "while the movie is made");
    EXPECT_EQ(focus->GetFocalPoint(), aimed) << "the beam stays on the tone while the movie is made";
    stopped = heardSeconds();
    deliveredSoFar->Update();
    const double stoppedDelivered = deliveredSoFar->Sound().SecondsAt(stopped);
    Click(record->mapToGlobal(record->rect().center()));
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 2; }));
    ASSERT_TRUE(WaitForPlotTime(application, 3.0));
    compared.after = compared.before && heardFor([&] { return stoppedDelivered + 1.0; }, 2.0, "after the movie");
    EXPECT_EQ(focus->GetFocalPoint(), aimed) << "and after it";
    ended = heardSeconds();
    takeHoles();
    ASSERT_TRUE(Settles([&] { return !(movie = FileEndingIn(folder, ".mp4")).empty(); }));
  });
  ASSERT_FALSE(HasFatalFailure());

  // The heard tone, in the buffers the engine delivered: as loud while the movie was made and
  // after it as before it.
  const DeliveredSound delivered = WithoutUnderruns(heard, bufferFrames, deviceRateHz);
  ASSERT_FALSE(delivered.file.empty()) << heard;
  const std::vector<double> levels = ToneLevels(delivered.file, 0.5);
  // The windows within 0.5 s of a pull the live array had sent nothing for are left out: there
  // was nothing to hear.
  std::vector<double> skipped;
  for (const double at : starved) skipped.push_back(delivered.SecondsAt(at));
  const auto mean = [&](double from, double to) {
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
      const double begin = double(i) * 0.5;
      const double end = begin + 0.5;
      const bool inHole =
          std::any_of(skipped.begin(), skipped.end(), [&](double at) { return begin - 0.5 <= at && at <= end + 0.5; });
      if (begin >= from && end <= to && !inHole) {
        sum += levels[i];
        ++count;
      }
    }
    return count == 0 ? -200.0 : sum / count;
  };
  started = delivered.SecondsAt(started);
  stopped = delivered.SecondsAt(stopped);
  ended = delivered.SecondsAt(ended);
  std::ostringstream context;
  context << Listed(levels) << "(started " << started << " s, stopped " << stopped << " s, ended " << ended
          << " s; the live data's holes: ";
  for (const auto& [from, to] : holes) {
    context << from.GetFormattedString(3, false, false) << " +" << (to - from).GetSeconds() << " s ";
  }
  context << "; played with nothing sent for it:";
  for (size_t i = 0; i < skipped.size(); ++i) {
    if (i == 0 || skipped[i] > skipped[i - 1] + 0.25) context << " " << skipped[i];
    if (i + 1 == skipped.size() || skipped[i + 1] > skipped[i] + 0.25) context << "-" << skipped[i];
  }
  context << " s)";
  const double before = mean(started - 2.0, started);
  if (compared.during) {
    EXPECT_NEAR(mean(started + 1.0, stopped), before, 3.0) << context.str();
  }
  if (compared.after) {
    EXPECT_NEAR(mean(stopped + 1.0, ended), before, 3.0) << context.str();
  }

  // The window's strips are where the test looks for them; the movie's frame has none.
  ASSERT_TRUE(window);
  EXPECT_FALSE(ShowsNoControlsAndItsTimeStamp(*window, strips, 1, true)) << "the window shows its controls";
  const std::shared_ptr<RawRgbImage> frame = MovieFrame(movie, 1.0);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size.width, 1920);
  EXPECT_TRUE(ShowsNoControlsAndItsTimeStamp(*frame, strips, 2, false));
}

// Whether the main view shows the live demo: its camera picture (no black) with the sound map
// peaking at the 1 kHz tone (reddish pixels there).
::testing::AssertionResult ShowsThePictureAndTheMap(const RawRgbImage& frame) {
  long long lit = 0;
  for (int y = 0; y < frame.size.height; ++y) {
    for (int x = 0; x < frame.size.width; ++x) {
      const uint8_t* p =
          frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
      if (std::max({p[0], p[1], p[2]}) > 20) ++lit;
    }
  }
  const double share = double(lit) / (double(frame.size.width) * frame.size.height);
  if (share < 0.6) return ::testing::AssertionFailure() << "only " << share << " of the picture is lit";
  const Pixel hottest = HottestPixel(frame);
  const Pixel tone = PixelOf(kTone[0], kTone[1], kTone[2], frame.size.width, frame.size.height);
  if (std::abs(hottest.x - tone.x) > frame.size.width / 8.0 || std::abs(hottest.y - tone.y) > frame.size.height / 6.0) {
    return ::testing::AssertionFailure() << "the map peaks at " << hottest.x << ", " << hottest.y << " not at the tone "
                                         << tone.x << ", " << tone.y;
  }
  return ::testing::AssertionSuccess();
}

class ZQLMainWindowBackToLiveTest : public ZQLMainWindowMovieTest {
 protected:
  // The fixture's run, started with the files as its arguments.
  void RunWindowWith(const std::vector<std::string>& files, const std::function<void(ZQLCocoaApplication&)>& body) {
    static int argc = 1;
    static char name[] = "demo-window-test";
    static char* argv[] = {name, nullptr};
    ZQLCocoaApplication application(argc, argv, engine.get(), [this] { engine.reset(); });
    application.openFilesWhenLaunched(files);
    QTimer::singleShot(0, &application, [&] {
      body(application);
      application.quitNow();
    });
    application.run();
  }
};

// Started with a recording as its argument, the program plays it; "Live" then shows the live
// picture and map again. Ten rounds: the later ones hand the recording to the running program as
// a second start with it as argument does.
TEST_F(ZQLMainWindowBackToLiveTest, EveryRoundOfARecordingPlayedAndLiveAgainShowsTheLivePictureAndMap) {
  const std::filesystem::path recording = folders.Path() / "Demo.zqsimulation";
  ASSERT_EQ(
      std::system(
          ("cp -r '" + std::string(ZQ_APP_DATA_DIR) + "/Demo.zqsimulation' '" + folders.Path().string() + "'").c_str()),
      0);
  const std::string server = (folders.Path() / "handover").string();
  RunWindowWith({recording.string()}, [&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    ASSERT_NE(view, nullptr);
    WidenToThePicturesShape(application);
    ASSERT_TRUE(application.listenForHandedFiles(server));
    const auto session = GetSession();
    const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
    const auto file = session->GetSessionResource<FileSessionResource>();
    for (int round = 1; round <= 10; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      if (round > 1) {
        std::thread second([&] { EXPECT_TRUE(ZQLFileHandover::HandOver({recording.string()}, server, 10000)); });
        const bool handed =
            Settles([&] { return signalPath->GetSelectedResourceKey() == FileSessionResource::kResourceKey; },
                    std::chrono::seconds(20));
        second.join();
        ASSERT_TRUE(handed);
      }
      ASSERT_TRUE(Settles([&] { return signalPath->GetSelectedResourceKey() == FileSessionResource::kResourceKey; }))
          << "the recording is played";
      ASSERT_TRUE(Settles([&] { return file->GetPlaybackState() == FileSessionResource::kPlaying; }));
      ASSERT_TRUE(WaitForPlots(application, 3)) << "the recording's map";
      QPushButton* live = application.sourceBrowserPane()->liveMenuItem();
      ASSERT_TRUE(Settles([&] { return live->isEnabled(); }));
      // From the second round on, the recording offers its saved state in a popup, which the
      // first click outside it closes.
      bool isLive = false;
      for (int click = 0; click < 3 && !isLive; ++click) {
        Click(live->mapToGlobal(live->rect().center()));
        isLive = Settles([&] { return signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey; },
                         std::chrono::seconds(5));
      }
      ASSERT_TRUE(isLive);
      ASSERT_TRUE(WaitForPlotTime(application, 2.0)) << "the live map";
      std::unique_ptr<RawRgbImage> frame;
      EXPECT_TRUE(Settles(
          [&] {
            view->update();
            frame = view->readPixelBuffer(3);
            return frame && ShowsThePictureAndTheMap(*frame);
          },
          std::chrono::seconds(12)));
      if (frame) {
        EXPECT_TRUE(ShowsThePictureAndTheMap(*frame));
      }
    }
  });
}

}  // namespace

}  // namespace zqlmain_window_movie_test

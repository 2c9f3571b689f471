// The exports of a running demo session: a second of the live array's movie with its camera,
// beam marker and listening sound, checked with ffprobe and ffmpeg, its side files with jq and
// djpeg; the live WAV export with sox; offline renders of the played recording, cancelled and
// failing ones; the session's end waiting for its tasks.
#include <core/export/session/ExporterSessionResource.h>

#include "ExportTestSupport.h"
#include "session/HeadlessDemoSession.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/graph/node/TerminatingNode.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/SignalPath.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

using export_test::Output;

std::vector<std::filesystem::path> FilesEndingIn(const std::filesystem::path& folder, const std::string& ending) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}

class ExporterSessionDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(partition);
    locations = std::make_shared<archive_test::FixedLocations>(
        std::vector<StoragePartition>{{partition.string(), ZqStorageType::InternalDrive}});
    archive = RecordingArchive::Create(locations, {});
    demo.addResources = [this](Session& session) {
      ExporterSessionResource::Storage storage;
      storage.locations = [this] { return locations; };
      storage.archive = [this] { return archive; };
      exporter = std::make_shared<ExporterSessionResource>(demo.engine.get(), storage);
      session.AddSessionResource(exporter);
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    taps = demo.audioEngine->ConnectToStereoOutputSamples(
        [this](const float*, const float*, long long count, ZqTimestamp) { played += count; });
  }
  void TearDown() override {
    taps = {};
    if (archive) archive->ShutdownRecordingArchive();
  }

  // Waits until the audio engine has played the seconds of sound (and the camera its frames).
  bool Play(double seconds, int frames = 0) {
    const long long until = played + static_cast<long long>(seconds * 44100.0);
    const int framesUntil = this->frames + frames;
    return ZqWaitUntil([&] { return played >= until && this->frames >= framesUntil; }, std::chrono::seconds(60));
  }
  void CountFrames() {
    const auto source = demo.signalPath->GetMainStreamGroupSource();
    const auto group = source ? source->GetMainVideoInputStreamGroup() : nullptr;
    video = group ? group->GetFirstBlockInputStreamOfType("VideoStream") : nullptr;
    if (video)
      video->Subscribe(
          "frame counter",
          [this](std::shared_ptr<StreamDataBlock>) {
            playedAtFrame = played.load();
            ++frames;
          },
          BlockInputStream::Lossy);
  }

  ZqTestTempFolder folder;
  std::filesystem::path partition = folder / "recordings";
  std::shared_ptr<archive_test::FixedLocations> locations;
  std::shared_ptr<RecordingArchive> archive;
  session_test::HeadlessDemoSession demo;
  std::shared_ptr<ExporterSessionResource> exporter;
  std::atomic<long long> played{0};
  std::atomic<int> frames{0};
  std::atomic<long long> playedAtFrame{0};  // the sound played when the last frame came
  std::shared_ptr<BlockInputStream> video;
  ZqScopedConnection taps;
};

TEST_F(ExporterSessionDemoTest, ASecondOfTheLiveArrayBecomesAMovieBesideTheRecordings) {
  ZQ_REQUIRE_TOOL("ffprobe");
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_TOOL("djpeg");
  demo.SelectArray();
  ASSERT_EQ(demo.signalPath->GetSignalPath()->BeamCount(), 1u);
  CountFrames();
  ASSERT_TRUE(video) << "the demo array has a camera";
  ASSERT_TRUE(Play(0.2, 2));
  std::vector<bool> states;
  std::mutex statesMutex;
  const ZqScopedConnection state = exporter->ConnectToExportStateChangedSignal([&](bool exporting) {
    std::lock_guard<std::mutex> lock(statesMutex);
    states.push_back(exporting);
  });
  // Movies of the seconds around now are there already: the new one is named with "-2".
  const ZqTimestamp now = ZqTimestamp::Now();
  for (int second = -5; second <= 30; ++second) {
    ZqTestTempFolder::WriteFile(partition / ExporterSessionResource::ExportFileName(now + double(second), ".mp4"), "");
  }

  EXPECT_EQ(exporter->HandleCommand("StartVideoExporting", {}).Get("status").GetString(), "Exporting");
  EXPECT_TRUE(exporter->GetExportState());
  EXPECT_EQ(exporter->HandleCommand("GetVideoExportStatus", {}).Get("status").GetString(), "Exporting");
  EXPECT_EQ(exporter->HandleCommand("GetAudioExportStatus", {}).Get("status").GetString(), "Not exporting");
  EXPECT_EQ(ZqThrownText([&] { exporter->HandleCommand("StartVideoExporting", {}); }),
            "runtime_error: ExporterSessionResource::StartVideoExporting Export Helper is not available");
  ASSERT_TRUE(Play(1.0, 10));
  EXPECT_EQ(exporter->HandleCommand("StopVideoExporting", {}).Get("status").GetString(), "Not exporting");
  EXPECT_FALSE(exporter->GetExportState());
  {
    std::lock_guard<std::mutex> lock(statesMutex);
    EXPECT_EQ(states, (std::vector<bool>{true, false, false}));
  }

  std::vector<std::filesystem::path> movies;
  for (const auto& movie : FilesEndingIn(partition, ".mp4")) {
    if (std::filesystem::file_size(movie) > 0) movies.push_back(movie);
  }
  ASSERT_EQ(movies.size(), 1u);
  const std::filesystem::path movie = movies.front();
  const std::string name = movie.filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\dT\d{6}-UTC-2\.mp4)"))) << name;
  EXPECT_TRUE(FilesEndingIn(partition / ".exporterTemp", ".mp4").empty());

  const std::string quoted = zqtest::Quoted(movie.string());
  EXPECT_EQ(
      Output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " + quoted),
      "h264,1280,720");
  EXPECT_EQ(
      Output("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels -of csv=p=0 " + quoted),
      "aac,2");
  const int frameCount = std::atoi(
      Output("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 " + quoted).c_str());
  EXPECT_GE(frameCount, 5) << "about a second of the camera";
  const double duration =
      std::atof(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted).c_str());
  EXPECT_GT(duration, 0.8);
  EXPECT_LT(duration, 5.0);
  // The frames keep the times the camera gave them, which a loaded machine spaces unevenly:
  // the decoding is timed in the movie's own time base, so that ffmpeg does not round two
  // close frames onto one tick of a guessed frame rate and warn of it.
  const auto decoded = zqtest::Run("ffmpeg -v error -i " + quoted + " -enc_time_base -1 -f null -");
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.output, "");

  // The beam marker's blue ring is in the picture.
  const std::string pixels = zqtest::RunForOutput("ffmpeg -nostdin -v error -ss 0.5 -i " + quoted +
                                                  " -frames:v 1 -f rawvideo -pix_fmt rgb24 -")
                                 .output;
  ASSERT_EQ(pixels.size(), 1280u * 720u * 3u);
  int ring = 0;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const int red = static_cast<uint8_t>(pixels[i]);
    const int green = static_cast<uint8_t>(pixels[i + 1]);
    const int blue = static_cast<uint8_t>(pixels[i + 2]);
    if (std::abs(red - 27) < 40 && std::abs(green - 183) < 40 && std::abs(blue - 255) < 40) ++ring;
  }
  EXPECT_GT(ring, 300) << "pixels of the marker's ring";

  // The side files are named after the movie's start, without the "-2" of the movie's own name.
  const std::string stem = name.substr(0, name.size() - std::string("-2.mp4").size()) + ".mp4";
  const std::filesystem::path metadata = partition / ".metadata_v2" / (stem + "_metav1.json");
  ASSERT_TRUE(std::filesystem::exists(metadata));
  EXPECT_EQ(Output("jq -r .filename " + zqtest::Quoted(metadata.string())), stem);
  const double length = std::atof(Output("jq -r .lengthInSeconds " + zqtest::Quoted(metadata.string())).c_str());
  EXPECT_GT(length, 0.8);
  EXPECT_LT(length, 5.0);
  const std::filesystem::path thumbnail = partition / ".metadata_v2" / (stem + "_thumb.jpeg");
  ASSERT_TRUE(std::filesystem::exists(thumbnail));
  EXPECT_NE(zqtest::Run("djpeg -pnm " + zqtest::Quoted(thumbnail.string()) + " 2>/dev/null | head -c 15")
                .output.find("640 480"),
            std::string::npos);

  // The archive was asked to index the movie.
  bool indexed = false;
  for (const auto& file : archive->ListSourceFiles()) indexed = indexed || file.filePath == movie.string();
  EXPECT_TRUE(indexed);
}

TEST_F(ExporterSessionDemoTest, TheSessionsEndCompletesARunningMovie) {
  demo.SelectArray();
  CountFrames();
  ASSERT_TRUE(Play(0.1, 1));
  EXPECT_EQ(exporter->HandleCommand("StartVideoExporting", {}).Get("status").GetString(), "Exporting");
  ASSERT_TRUE(Play(0.5, 5));
  demo.session.Stop();
  EXPECT_FALSE(exporter->GetExportState());
  EXPECT_EQ(FilesEndingIn(partition, ".mp4").size(), 1u);
  EXPECT_TRUE(FilesEndingIn(partition / ".exporterTemp", ".mp4").empty());
}

TEST_F(ExporterSessionDemoTest, TheLiveSoundBecomesAWavFileBesideTheRecordings) {
  ZQ_REQUIRE_TOOL("soxi");
  demo.SelectArray();
  ASSERT_TRUE(Play(0.1));
  EXPECT_EQ(exporter->HandleCommand("StartAudioExporting", {}).Get("status").GetString(), "Exporting");
  EXPECT_FALSE(exporter->GetExportState()) << "an audio export is no video export";
  EXPECT_EQ(exporter->HandleCommand("GetAudioExportStatus", {}).Get("status").GetString(), "Exporting");
  EXPECT_EQ(ZqThrownText([&] { exporter->StartAudioExporting("a", "b", 44100.0); }),
            "runtime_error: ExporterSessionResource::StartAudioExporting Export Helper is not available");
  const std::vector<std::filesystem::path> writing = FilesEndingIn(partition / ".exporterTemp", ".wav");
  ASSERT_EQ(writing.size(), 1u);
  EXPECT_TRUE(FilesEndingIn(partition, ".wav").empty()) << "the file is moved only at the end";
  ASSERT_TRUE(Play(1.0));
  EXPECT_EQ(exporter->HandleCommand("StopAudioExporting", {}).Get("status").GetString(), "Not exporting");
  const std::vector<std::filesystem::path> files = FilesEndingIn(partition, ".wav");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.front().filename(), writing.front().filename());
  EXPECT_FALSE(std::filesystem::exists(writing.front()));
  const std::string quoted = zqtest::Quoted(files.front().string());
  EXPECT_EQ(Output("soxi -r " + quoted), "44100");
  EXPECT_EQ(Output("soxi -c " + quoted), "2");
  const double seconds = std::atof(Output("soxi -D " + quoted).c_str());
  EXPECT_GT(seconds, 0.9);
  EXPECT_LT(seconds, 5.0);
}

// The RMS amplitude of `seconds` of the sound from `from` on, as sox measures it.
double RmsOf(const std::filesystem::path& sound, double from, double seconds) {
  const std::string stat = zqtest::Run("sox " + zqtest::Quoted(sound.string()) + " -n trim " + std::to_string(from) +
                                       " " + std::to_string(seconds) + " stat")
                               .output;
  const size_t at = stat.find("RMS     amplitude:");
  return at == std::string::npos ? -1.0 : std::atof(stat.c_str() + at + 18);
}

// A movie and a WAV file of the loudspeaker exported at once: stopping either leaves the other's
// sound whole to its own stop (sox: as long as the sound played meanwhile, and heard in its last
// quarter second as in its first), whichever stops first; and removing one of the two beams keeps
// the movie's video (ffprobe: as long as its sound).
TEST_F(ExporterSessionDemoTest, AMovieAndAWavFileExportedTogetherEachKeepTheirSoundAndTheMovieItsVideo) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZQ_REQUIRE_TOOL("ffprobe");
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("soxi");
  demo.SelectArray();
  const auto graph = demo.signalPath->GetSignalPath();
  ASSERT_EQ(graph->BeamCount(), 1u);
  const auto first = graph->GetBeams().begin()->second;
  graph->CreateNewBeamIdenticalTo("second beam", first);
  CountFrames();
  ASSERT_TRUE(video) << "the demo array has a camera";
  ASSERT_TRUE(Play(0.2, 2));

  // The sound played while an export ran: counted just before and just after its start and its
  // stop, since each takes a while on a busy machine. A movie begins with its first frame.
  struct Span {
    long long beforeStart = 0;
    long long afterStart = 0;
    long long beforeStop = 0;
    long long afterStop = 0;
  };
  const auto firstFrame = [&](Span& span) {
    const int seen = frames;
    ASSERT_TRUE(ZqWaitUntil([&] { return frames > seen; }, std::chrono::seconds(60)));
    span.afterStart = std::max(span.afterStart, playedAtFrame.load());
  };
  const auto timed = [&](long long& before, long long& after, const std::string& command) {
    before = played;
    const std::string status = exporter->HandleCommand(command, {}).Get("status").GetString();
    after = played;
    return status;
  };
  // The sound the file holds: at least what played between the start's end and the stop's
  // beginning, at most what played from the start's beginning to the stop's end (a block more
  // either way), and what sox hears near both ends.
  const auto expectWhole = [](const std::filesystem::path& sound, const Span& span, const char* what) {
    const double seconds = std::atof(Output("soxi -D " + zqtest::Quoted(sound.string())).c_str());
    constexpr double kBlock = 0.05;
    EXPECT_GE(seconds, double(span.beforeStop - span.afterStart) / 44100.0 - kBlock)
        << what << ": the sound played while it was exported";
    EXPECT_LE(seconds, double(span.afterStop - span.beforeStart) / 44100.0 + kBlock) << what;
    const double begin = RmsOf(sound, 0.05, 0.25);
    const double end = RmsOf(sound, std::max(0.0, seconds - 0.3), 0.25);
    EXPECT_GT(begin, 1e-4) << what;
    EXPECT_GT(end, begin * 0.25) << what << ": heard to the end";
  };
  const auto movieSound = [&](const std::filesystem::path& movie) {
    const std::filesystem::path sound = folder / (movie.stem().string() + "-sound.wav");
    EXPECT_EQ(zqtest::Run("ffmpeg -v error -y -i " + zqtest::Quoted(movie.string()) + " -vn -c:a pcm_f32le " +
                          zqtest::Quoted(sound.string()))
                  .exitCode,
              0);
    return sound;
  };
  const auto only = [&](const std::string& ending) {
    std::vector<std::filesystem::path> files;
    for (const auto& file : FilesEndingIn(partition, ending)) {
      if (std::filesystem::file_size(file) > 0) files.push_back(file);
    }
    EXPECT_EQ(files.size(), 1u) << ending;
    return files.empty() ? std::filesystem::path() : files.front();
  };

  {
    SCOPED_TRACE("the WAV file stops first, and a beam goes");
    Span movieSpan;
    Span wavSpan;
    ASSERT_EQ(timed(movieSpan.beforeStart, movieSpan.afterStart, "StartVideoExporting"), "Exporting");
    ASSERT_EQ(timed(wavSpan.beforeStart, wavSpan.afterStart, "StartAudioExporting"), "Exporting");
    ASSERT_NO_FATAL_FAILURE(firstFrame(movieSpan));
    ASSERT_TRUE(Play(1.0, 5));
    graph->EraseBeam("second beam");
    ASSERT_EQ(timed(wavSpan.beforeStop, wavSpan.afterStop, "StopAudioExporting"), "Not exporting");
    EXPECT_TRUE(exporter->GetExportState());
    ASSERT_TRUE(Play(1.0, 5));
    ASSERT_EQ(timed(movieSpan.beforeStop, movieSpan.afterStop, "StopVideoExporting"), "Not exporting");

    const std::filesystem::path movie = only(".mp4");
    const std::filesystem::path wav = only(".wav");
    ASSERT_FALSE(movie.empty() || wav.empty());
    expectWhole(movieSound(movie), movieSpan, "the movie");
    expectWhole(wav, wavSpan, "the WAV file");
    const double videoSeconds =
        std::atof(Output("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 " +
                         zqtest::Quoted(movie.string()))
                      .c_str());
    EXPECT_GT(videoSeconds, double(movieSpan.beforeStop - movieSpan.afterStart) / 44100.0 - 0.5)
        << "the video after the beam went";
    std::filesystem::remove(movie);
    std::filesystem::remove(wav);
  }
  {
    SCOPED_TRACE("the movie stops first");
    Span movieSpan;
    Span wavSpan;
    ASSERT_EQ(timed(wavSpan.beforeStart, wavSpan.afterStart, "StartAudioExporting"), "Exporting");
    ASSERT_EQ(timed(movieSpan.beforeStart, movieSpan.afterStart, "StartVideoExporting"), "Exporting");
    ASSERT_NO_FATAL_FAILURE(firstFrame(movieSpan));
    ASSERT_TRUE(Play(1.0, 5));
    ASSERT_EQ(timed(movieSpan.beforeStop, movieSpan.afterStop, "StopVideoExporting"), "Not exporting");
    ASSERT_TRUE(Play(1.0));
    ASSERT_EQ(timed(wavSpan.beforeStop, wavSpan.afterStop, "StopAudioExporting"), "Not exporting");

    const std::filesystem::path movie = only(".mp4");
    const std::filesystem::path wav = only(".wav");
    ASSERT_FALSE(movie.empty() || wav.empty());
    expectWhole(wav, wavSpan, "the WAV file");
    expectWhole(movieSound(movie), movieSpan, "the movie");
  }
}

TEST_F(ExporterSessionDemoTest, OfflineRendersOfThePlayedRecordingEndCancelledOrFailedAsTheyShould) {
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("soxi");
  // Renders of one range are equal only where the recording reads the same each time: a simulated
  // recording's noise goes on after a seek, and its point sources' filters keep what they read
  // last. The recording played here is the demo's tone alone, without noise.
  const std::filesystem::path tone = folder / "Tone.zqsimulation";
  std::filesystem::create_directories(tone);
  ZqTestTempFolder::WriteFile(tone / "config.json", R"({
    "array": "VRC-Spiral64", "sampleRate": "44100", "fileDuration": 30, "ambientNoiseLevel": -200,
    "pointSources": [{"position": {"point": [-1.5, 0.5, 5]},
                      "soundSource": {"type": "sin", "spl": 70, "frequency": 1000}, "label": "1 kHz tone"}]
  })");
  ASSERT_EQ(demo.file->OpenFile(tone.string()), FileSessionResource::kOpened);
  const auto synced = demo.file->GetStreamDataSynchronizer()->GetSyncedSources();
  ASSERT_FALSE(synced.empty());
  const auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.at(0).source);
  ASSERT_TRUE(seekable);
  const ZqTimestamp start = seekable->GetStartPosition() + 2.0;

  // Nothing selected yet: the set-up fails and no file is made.
  ZqSignal<void()> cancel;
  std::mutex mutex;
  std::vector<std::pair<double, std::string>> reports;
  const auto record = [&](double fraction, std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    reports.emplace_back(fraction, std::move(text));
  };
  const std::filesystem::path failed = partition / "failed.wav";
  exporter->StartPostProcessingAudioExport(failed.string(), start, start + 1.0, true, record, cancel);
  exporter->WaitForBackgroundTasks();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.front().second, "Failed... ExportSoundInBackground: no source is selected");
  EXPECT_FALSE(std::filesystem::exists(failed));
  EXPECT_FALSE(std::filesystem::exists(partition / ".failed.wav"));

  demo.signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                                               {"streamGroupSourceIdentifier",
                                                                ZqValue(synced.at(0).source->GetUniqueIdentifier())}});
  ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; }));

  struct Case {
    const char* name;
    bool stereo;
    const char* channels;
  };
  // Mono first: the stereo file and the detached render below each follow a render of the same
  // range, so that the point sources' filters start both from the same samples.
  for (const Case c : {Case{"mono", false, "1"}, Case{"stereo", true, "2"}}) {
    reports.clear();
    const std::filesystem::path output = partition / (std::string(c.name) + ".wav");
    bool hiddenWhileRunning = false;
    exporter->StartPostProcessingAudioExport(
        output.string(), start, start + 1.0, c.stereo,
        [&](double fraction, std::string text) {
          if (std::filesystem::exists(output.parent_path() / ("." + output.filename().string())) &&
              !std::filesystem::exists(output)) {
            hiddenWhileRunning = true;
          }
          record(fraction, std::move(text));
        },
        cancel);
    exporter->WaitForBackgroundTasks();
    EXPECT_TRUE(hiddenWhileRunning) << c.name;
    ASSERT_TRUE(std::filesystem::exists(output)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(output.parent_path() / ("." + output.filename().string()))) << c.name;
    ASSERT_FALSE(reports.empty()) << c.name;
    EXPECT_EQ(reports.back().second, "Exporting") << c.name;
    EXPECT_GT(reports.back().first, 0.9) << c.name;
    const std::string quoted = zqtest::Quoted(output.string());
    EXPECT_EQ(Output("soxi -c " + quoted), c.channels) << c.name;
    EXPECT_NEAR(std::atof(Output("soxi -D " + quoted).c_str()), 1.0, 0.05) << c.name;
  }

  // The stereo file holds the detached render of the same range, as the WAV writer converts it.
  std::vector<float> rendered;
  {
    OfflineAudioEndpoint endpoint;
    DetachedTerminatingNode node;
    DetachedSignalPath path(&endpoint, true, true, std::nullopt);
    const ZqScopedConnection taken =
        node.ConnectToStereoOutputSamples([&](const float* left, const float* right, long long count, ZqTimestamp) {
          for (long long i = 0; i < count; ++i) {
            rendered.push_back(left[i]);
            rendered.push_back(right[i]);
          }
        });
    path.SetupGraph(demo.file->GetStreamDataSynchronizer(), node);
    for (const auto& [key, beam] : demo.signalPath->GetSignalPath()->GetBeams()) {
      path.CreateNewBeamIdenticalTo(key, beam);
    }
    endpoint.RunEndpoint(path, node, start, start + 1.0, {});
    path.TerminateGraph();
  }
  const std::string raw =
      zqtest::RunForOutput("sox " + zqtest::Quoted((partition / "stereo.wav").string()) + " -t raw -e signed -b 16 -")
          .output;
  ASSERT_EQ(raw.size(), rendered.size() * 2);
  // A silent render would equal any silent file: the tone is heard, not muted as speech.
  EXPECT_GT(*std::max_element(rendered.begin(), rendered.end()), 0.001f) << "the render is silent";
  int differing = 0;
  for (size_t i = 0; i < rendered.size(); ++i) {
    int16_t sample = 0;
    std::memcpy(&sample, raw.data() + 2 * i, 2);
    const float value = rendered[i];
    const int16_t expected = value > 1.0f    ? int16_t(32767)
                             : value < -1.0f ? int16_t(-32768)
                                             : static_cast<int16_t>(value * 32767.0f);
    differing += sample != expected;
  }
  EXPECT_EQ(differing, 0) << "of " << rendered.size() << " samples";

  // Cancelled before it runs: no file. Cancelled while it renders: what was rendered stays.
  {
    reports.clear();
    const std::filesystem::path output = partition / "cancelled-early.wav";
    exporter->StartPostProcessingAudioExport(output.string(), start, start + 20.0, true, record, cancel);
    cancel();
    exporter->WaitForBackgroundTasks();
    const std::string last = reports.empty() ? "" : reports.back().second;
    if (last == "Cancelled") {
      EXPECT_FALSE(std::filesystem::exists(output));
    } else {
      EXPECT_TRUE(std::filesystem::exists(output)) << "cancelled while rendering";
    }
  }
  {
    reports.clear();
    const std::filesystem::path output = partition / "cancelled.wav";
    std::atomic<bool> halfway{false};
    exporter->StartPostProcessingAudioExport(
        output.string(), start, start + 20.0, true,
        [&](double fraction, std::string) {
          if (fraction > 0.02) halfway = true;
        },
        cancel);
    ASSERT_TRUE(ZqWaitUntil([&] { return halfway.load(); }));
    cancel();
    exporter->WaitForBackgroundTasks();
    ASSERT_TRUE(std::filesystem::exists(output));
    const double seconds = std::atof(Output("soxi -D " + zqtest::Quoted(output.string())).c_str());
    EXPECT_GT(seconds, 0.3);
    EXPECT_LT(seconds, 19.0);
  }

  // The session's end cancels a running render and waits for it.
  std::atomic<bool> rendering{false};
  const std::filesystem::path output = partition / "ended.wav";
  exporter->StartPostProcessingAudioExport(
      output.string(), start, start + 50.0, true, [&](double, std::string) { rendering = true; }, cancel);
  ASSERT_TRUE(ZqWaitUntil([&] { return rendering.load(); }));
  demo.session.Stop();
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_FALSE(std::filesystem::exists(partition / ".ended.wav"));
}

}  // namespace

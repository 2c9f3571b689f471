// The live video export of the program's demo simulation, drawn offscreen (EGL) and written as a
// movie among the recordings, read back with FFmpeg's own tools.
#include <shell/videoexport/LiveVideoExporter.h>

#include "session/CameraPictureGate.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <core/audio/effects/FFTValueTransformer.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/signalpath/SignalPath.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/camera/CameraView.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>
#include <core/visualization/spectrum/SplTextGenerator.h>

#include <modules/audio/AudioEngine.h>
#include <modules/storage/StorageModule.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace live_video_exporter_test {

namespace {

// What ffprobe reads of a movie's streams, in one run: a query names the stream ("v:0": the
// first video stream, "a:0": the first sound stream) and its entries, and gives their values
// joined by commas, as ffprobe's csv output writes them.
class MovieProbe {
 public:
  explicit MovieProbe(const std::filesystem::path& movie) {
    const std::string text = zqtest::RunForOutput(
                                 "ffprobe -v error -show_entries "
                                 "stream=codec_type,codec_name,width,height,sample_rate,channels,duration,nb_frames "
                                 "-of flat " +
                                 zqtest::Quoted(movie.string()))
                                 .output;
    // Lines: streams.stream.<index>.<entry>=<value>, strings in quotes.
    std::map<std::string, std::map<std::string, std::string>> byIndex;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "streams.stream.";
      const size_t dot = line.find('.', prefix.size());
      const size_t equals = line.find('=');
      if (line.rfind(prefix, 0) != 0 || dot == std::string::npos || equals == std::string::npos || equals < dot) {
        continue;
      }
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      byIndex[line.substr(prefix.size(), dot - prefix.size())][line.substr(dot + 1, equals - dot - 1)] = value;
    }
    // The streams in their order in the movie: the first of each type.
    std::vector<std::pair<int, const std::map<std::string, std::string>*>> ordered;
    for (const auto& [index, entries] : byIndex) ordered.emplace_back(std::stoi(index), &entries);
    std::sort(ordered.begin(), ordered.end());
    for (const auto& entry : ordered) {
      const auto type = entry.second->find("codec_type");
      if (type == entry.second->end() || type->second.empty()) continue;
      mStreams.emplace(type->second.substr(0, 1) + ":0", *entry.second);
    }
  }

  std::string operator()(const std::string& stream, const std::string& entries) const {
    const auto found = mStreams.find(stream);
    if (found == mStreams.end()) return "";
    std::string values;
    std::istringstream names(entries);
    for (std::string name; std::getline(names, name, ',');) {
      const auto value = found->second.find(name);
      if (!values.empty()) values += ',';
      values += value == found->second.end() ? "" : value->second;
    }
    while (!values.empty() && values.back() == ',') values.pop_back();
    return values;
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> mStreams;
};

// Where the demo's 1 kHz tone lies in the picture, as fractions of its width and height from
// the top left (the demo camera's lens: 60 degrees, at the array).
struct Fraction {
  double x;
  double y;
};
const Fraction kTone = [] {
  const double tangent = std::tan(30.0 * M_PI / 180.0);
  const double aspect = 16.0 / 9.0;
  return Fraction{(-1.5 / 5.0 / tangent + 1.0) / 2.0, 1.0 - (0.5 / 5.0 / tangent * aspect + 1.0) / 2.0};
}();

// The middle of the reddest pixels of the movie's frame at `seconds`, decoded by ffmpeg.
std::pair<double, double> HottestPoint(const std::filesystem::path& movie, double seconds, int width, int height) {
  const std::string pixels =
      zqtest::RunForOutput("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i " +
                           zqtest::Quoted(movie.string()) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -")
          .output;
  const size_t count = size_t(width) * size_t(height);
  if (pixels.size() != count * 3) return {-1.0, -1.0};
  const auto redness = [&](size_t index) {
    return int(static_cast<uint8_t>(pixels[index * 3])) - int(static_cast<uint8_t>(pixels[index * 3 + 1]));
  };
  int best = -1000;
  for (size_t i = 0; i < count; ++i) best = std::max(best, redness(i));
  double sumX = 0.0;
  double sumY = 0.0;
  double hot = 0.0;
  for (size_t i = 0; i < count; ++i) {
    if (redness(i) >= best - 60) {
      sumX += double(i % size_t(width));
      sumY += double(i / size_t(width));
      ++hot;
    }
  }
  return {sumX / hot, sumY / hot};
}

class LiveVideoExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("ffprobe");
    ZQ_REQUIRE_TOOL("ffmpeg");
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      return std::vector<std::string>{StorageModule::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    demo.SelectArray();
    ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; }));
    // The sound map as the main view shows it.
    demo.Visualization()->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
    // The sound the movie takes, counted as the exporter counts it.
    sound = demo.audioEngine->ConnectToStereoOutputSamples(
        [this](const float*, const float*, long long count, ZqTimestamp) { samples += count; });
  }
  void TearDown() override {
    sound = ZqScopedConnection();
    if (demo.engine && FindModule<StorageModule>(*demo.engine) != nullptr) {
      demo.engine->UnloadModule(StorageModule::kModuleId);
    }
  }

  std::shared_ptr<Session> SessionPointer() {
    return std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session);
  }

  // The beam markers' pictures, as the program registers them.
  const ZqImageUtil::ScopedImageFolder images{std::filesystem::path(ZQ_APP_DATA_DIR) / "images"};
  session_test::HeadlessDemoSession demo;
  ZqScopedConnection sound;
  std::atomic<long long> samples{0};
  // The user's camera view, whose layout the export follows.
  CameraView userView;
};

TEST_F(LiveVideoExporterTest, WritesTheCameraViewWithSoundAsAnH264AndAacMovie) {
  struct Case {
    ZqExportMpeg4Options::VideoOutputFormat format;
    std::string size;
    int width;
    int height;
  };
  for (const Case& testCase : {Case{ZqExportMpeg4Options::Video720p, "1280,720", 1280, 720},
                               Case{ZqExportMpeg4Options::Video1080p, "1920,1080", 1920, 1080}}) {
    LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, testCase.format, nullptr, nullptr);
    const std::shared_ptr<StreamGroupSource> source = demo.signalPath->GetMainStreamGroupSource();
    ASSERT_NE(source, nullptr);
    const std::shared_ptr<InputStreamGroup> group = source->GetMainVideoInputStreamGroup();
    ASSERT_NE(group, nullptr);
    const std::shared_ptr<BlockInputStream> camera =
        group->GetFirstBlockInputStreamOfType(LiveVideoExporter::kVideoStreamType);
    ASSERT_NE(camera, nullptr);
    // The exporter takes sound from its first picture on, which is the first one the gate counts.
    session_test::CameraPictureGate pictures(samples);
    std::filesystem::path writing;
    long long first = 0;
    long long last = 0;
    {
      const session_test::CameraPictureGate::Subscription subscription(*camera, pictures);
      ASSERT_TRUE(pictures.Hold()) << testCase.size << ": the camera delivers";
      exporter.Start();
      pictures.Release();
      writing = exporter.GetMoviePath();
      EXPECT_EQ(writing.extension(), ".mp4_r") << testCase.size;
      EXPECT_EQ(exporter.GetSoundSampleRate(), 44100.0) << "the array's listening rate";
      // The movie's first picture comes once the camera delivered; a second of sound on.
      ASSERT_TRUE(ZqWaitUntil([&] { return exporter.GetFrameCount() > 0; }, std::chrono::seconds(60)));
      first = samples;
      ASSERT_TRUE(ZqWaitUntil([&] { return samples - first >= 44100; }, std::chrono::seconds(60)));
      last = samples;
      exporter.Stop();
    }
    // The exporter takes sound until its stop disconnects it: what it was offered is counted once
    // the stop returned.
    const long long stopped = samples;
    const double recordedSeconds = double(last - first) / 44100.0;
    // The sound the exporter could have taken: from its first picture, which a busy machine may
    // leave well after its start, to its stop.
    const double offeredSeconds = double(stopped - pictures.PlayedAtFirst()) / 44100.0;

    const std::filesystem::path movie = exporter.GetMoviePath();
    EXPECT_EQ(movie.extension(), ".mp4") << movie;
    EXPECT_EQ(movie.parent_path(), writing.parent_path());
    ASSERT_TRUE(std::filesystem::exists(movie)) << movie;
    EXPECT_FALSE(std::filesystem::exists(writing));
    const MovieProbe probe(movie);
    EXPECT_EQ(probe("v:0", "codec_name,width,height"), "h264," + testCase.size);
    EXPECT_EQ(probe("a:0", "codec_name,sample_rate,channels"), "aac,44100,2");
    const double soundSeconds = std::stod(probe("a:0", "duration"));
    EXPECT_GT(soundSeconds, recordedSeconds - 0.3) << testCase.size;
    EXPECT_LT(soundSeconds, offeredSeconds + 0.3) << testCase.size;
    // 25 frames per second of sound.
    const int frames = std::stoi(probe("v:0", "nb_frames"));
    EXPECT_NEAR(frames, soundSeconds * 25.0, 0.15 * soundSeconds * 25.0) << testCase.size;
    EXPECT_EQ(frames, exporter.GetFrameCount()) << testCase.size << ": every picture drawn is in the movie";
    const zqtest::CommandResult decode =
        zqtest::Run("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie.string()) + " -f null -");
    EXPECT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_EQ(decode.output, "") << testCase.size;
    // What the movie shows late in the recording: the sound map is hottest on the tone's disc.
    const std::pair<double, double> hottest = HottestPoint(movie, soundSeconds - 0.3, testCase.width, testCase.height);
    EXPECT_NEAR(hottest.first, kTone.x * testCase.width, testCase.width / 13.0)
        << testCase.size << ": hottest at " << hottest.first << ", " << hottest.second;
    EXPECT_NEAR(hottest.second, kTone.y * testCase.height, testCase.height / 9.0)
        << testCase.size << ": hottest at " << hottest.first << ", " << hottest.second;
    std::filesystem::remove(movie);
  }
}

// Product 0 shows the level text of a single beam: the latest spectrum's level and the omni
// level in the map's weighting; with two beams the text is left as it was.
class LiveVideoExporterLevelTextTest : public LiveVideoExporterTest {
 protected:
  void SetUp() override {
    demo.productId = 0;
    LiveVideoExporterTest::SetUp();
  }
};

TEST_F(LiveVideoExporterLevelTextTest, ASingleBeamShowsTheLevelTextAndTwoBeamsLeaveIt) {
  ASSERT_EQ(ZqEngine::GetMainModule().GetProductId(), 0u);
  demo.Visualization()->SetSoundWeighting(ZqWeightings::AWeighting);
  const auto spectra = std::make_shared<FFTValueTransformer>();
  const auto levels = std::make_shared<SoundLevelEstimator>(false);
  levels->SetSoundWeighting(ZqWeightings::AWeighting);
  levels->SetSoundPowerAveraging(ZqWeightings::SoundPowerAverage(0));
  LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, ZqExportMpeg4Options::Video720p, spectra,
                             levels);
  exporter.Start();
  ASSERT_TRUE(ZqWaitUntil([&] { return exporter.GetFrameCount() > 0; }, std::chrono::seconds(60)));
  const auto graph = demo.signalPath->GetSignalPath();
  ASSERT_EQ(graph->BeamCount(), 1u);
  const std::string key = graph->GetBeams().begin()->first;

  std::vector<float> spectrum(1025, 1e-9f);
  spectrum[46] = 1e-3f;
  const auto set = std::make_shared<FFTValueTransformer::FFTValueSet>(
      spectrum, 44100.0, [](double value) { return value; }, ZqTimestamp());
  spectra->SetPrecalculatedValueSet(set);
  levels->SetCustomSoundLevel(1e-4f);
  SplTextGenerator expected;
  expected.SetWeighting(ZqWeightings::AWeighting);
  expected.SetFFTValueSet(set);
  expected.SetOmniValue(levels->GetSoundLevel());
  const std::string text = expected.GenerateText();
  EXPECT_EQ(text.rfind("Beam: ", 0), 0u) << text;
  EXPECT_NE(text.find(" dBA\nOmni: "), std::string::npos) << text;
  EXPECT_EQ(exporter.GetBeamExtraText(), (std::map<std::string, std::string>{{key, text}}));

  // A second beam: a new spectrum changes no text.
  graph->CreateNewBeam("second", demo.ArraySourceIdentifier(), DefaultBeamformingComplexityForPlatform(),
                       ZqBeamTypes::DAS, 1, nullptr, {});
  ASSERT_EQ(graph->BeamCount(), 2u);
  spectrum[46] = 1e-2f;
  spectra->SetPrecalculatedValueSet(std::make_shared<FFTValueTransformer::FFTValueSet>(
      spectrum, 44100.0, [](double value) { return value; }, ZqTimestamp()));
  const auto shown = exporter.GetBeamExtraText();
  EXPECT_EQ(shown.count("second"), 0u);
  EXPECT_EQ(shown.at(key), text);
  exporter.Stop();
  std::filesystem::remove(exporter.GetMoviePath());
}

TEST_F(LiveVideoExporterTest, WithoutARecordingPartitionStartRefuses) {
  // A session's engine without the storage module: no partition to write to.
  demo.engine->UnloadModule(StorageModule::kModuleId);
  LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, ZqExportMpeg4Options::Video720p, nullptr,
                             nullptr);
  EXPECT_EQ(ZqThrownText([&] { exporter.Start(); }), "runtime_error: There are no disks available for recording");
  EXPECT_TRUE(exporter.GetMoviePath().empty());
}

// Stop of an export that never got a picture: the movie never started, so Stop fails on giving
// it its name, and nothing of it is left beside the recordings; a second stop (the program's
// end) does nothing.
void ExpectStopFailsOnTheRenameAndLeavesNothing(LiveVideoExporter& exporter, const std::string& name) {
  const std::filesystem::path writing = exporter.GetMoviePath();
  const std::string failure = ZqThrownText([&] { exporter.Stop(); });
  EXPECT_EQ(failure.rfind("runtime_error: filesystem error: cannot rename", 0), 0u) << name << ": " << failure;
  EXPECT_EQ(exporter.GetFrameCount(), 0) << name;
  const std::string stem = writing.stem().string();
  ASSERT_FALSE(stem.empty()) << name;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(writing.parent_path(), ignored)) {
    EXPECT_NE(entry.path().filename().string().rfind(stem, 0), 0u) << name << ": left behind: " << entry.path();
  }
  EXPECT_EQ(ZqThrownText([&] { exporter.Stop(); }), kZqNothingThrown) << name;
}

TEST_F(LiveVideoExporterTest, WithoutAVideoSourceStopFailsOnTheRenameAndLeavesNothingWritten) {
  // No source is shown: there is no video group to follow.
  demo.signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", "SourceNone"}});
  ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() == nullptr; }));
  LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, ZqExportMpeg4Options::Video720p, nullptr,
                             nullptr);
  exporter.Start();
  ExpectStopFailsOnTheRenameAndLeavesNothing(exporter, "no video group");
}

// The movie's sound takes the rate the listening graph set the audio engine to: 48 kHz for an
// omnidirectional source (set here by hand, as its graph does), 44100 Hz for an array.
TEST_F(LiveVideoExporterTest, TheMovieSoundRunsAtTheAudioEnginesRate) {
  demo.signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", "SourceNone"}});
  ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() == nullptr; }));
  struct Case {
    StreamGroupSource::EndpointProcessingRate rate;
    double sampleRateHz;
  };
  for (const Case& testCase :
       {Case{StreamGroupSource::OmniAudioRate, 48000.0}, Case{StreamGroupSource::ArrayRate, 44100.0}}) {
    demo.audioEngine->SetProcessingRate(testCase.rate);
    LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, ZqExportMpeg4Options::Video720p, nullptr,
                               nullptr);
    exporter.Start();
    EXPECT_EQ(exporter.GetSoundSampleRate(), testCase.sampleRateHz);
    // No picture came: no movie to keep.
    EXPECT_NE(ZqThrownText([&] { exporter.Stop(); }), kZqNothingThrown);
  }
}

// The pitch of the movie's left channel as a player hears it: the sign changes of the decoded
// samples, at the track's own rate, between 0.25 s and 1.25 s.
double LeftPitchHz(const std::filesystem::path& movie, double rateHz) {
  const std::string bytes = zqtest::RunForOutput("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie.string()) +
                                                 " -map 0:a:0 -af 'pan=mono|c0=c0' -f f32le -")
                                .output;
  std::vector<float> decoded(bytes.size() / sizeof(float));
  std::memcpy(decoded.data(), bytes.data(), decoded.size() * sizeof(float));
  const auto from = static_cast<size_t>(0.25 * rateHz);
  const auto to = static_cast<size_t>(1.25 * rateHz);
  if (decoded.size() < to) return 0.0;
  int changes = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if ((decoded[i - 1] < 0.0f) != (decoded[i] < 0.0f)) ++changes;
  }
  return double(changes) / 2.0;
}

// The triggers of the stopped audio engine's clock, fired in real time, so the simulated array
// (and its camera) goes on.
class ArrayClock {
 public:
  explicit ArrayClock(AudioEngine& engine)
      : mThread([this, &engine] {
          constexpr long long kPeriodNs = 256LL * 22676;
          ZqTimestamp time = ZqTimestamp::Now();
          auto due = std::chrono::steady_clock::now();
          while (!mStop) {
            engine.FireTrigger(StreamGroupSource::ArrayRate, ZqTimeRange(time, time + ZqTimeInterval(kPeriodNs)));
            time += ZqTimeInterval(kPeriodNs);
            due += std::chrono::nanoseconds(kPeriodNs);
            std::this_thread::sleep_until(due);
          }
        }) {}
  ~ArrayClock() {
    mStop = true;
    mThread.join();
  }

 private:
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

// A 48 kHz listening sound in its 270-sample output blocks (the audio engine stopped and set to
// the rate as an omnidirectional source's graph sets it; the test hands in the blocks) gives a
// movie of the sound's length and pitch, with 25 frames per second of it.
TEST_F(LiveVideoExporterTest, ASoundOf48kHzKeepsItsLengthAndPitchInTheMovie) {
  demo.audioEngine->Stop();
  demo.audioEngine->SetProcessingRate(StreamGroupSource::OmniAudioRate);
  const ArrayClock clock(*demo.audioEngine);
  LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, ZqExportMpeg4Options::Video720p, nullptr,
                             nullptr);
  exporter.Start();
  ASSERT_EQ(exporter.GetSoundSampleRate(), 48000.0);
  ASSERT_TRUE(ZqWaitUntil([&] { return exporter.IsRunning(); }, std::chrono::seconds(60))) << "the camera delivers";
  const long long engineSamples = samples;
  constexpr long long kBlock = 270;
  // 1.3 s: the pitch's second and a little on either side.
  constexpr long long kBlocks = 13 * 48000 / 10 / kBlock;
  std::vector<float> left(kBlock);
  std::vector<float> right(kBlock);
  for (long long block = 0; block < kBlocks; ++block) {
    for (long long i = 0; i < kBlock; ++i) {
      const double t = double(block * kBlock + i) / 48000.0;
      left[size_t(i)] = float(0.3 * std::sin(2.0 * M_PI * 440.0 * t));
      right[size_t(i)] = float(0.3 * std::sin(2.0 * M_PI * 660.0 * t));
    }
    exporter.AddStereoSoundData(left.data(), right.data(), kBlock, ZqTimestamp::Now());
  }
  exporter.Stop();
  EXPECT_EQ(samples, engineSamples) << "only the test's sound went in";

  const std::filesystem::path movie = exporter.GetMoviePath();
  ASSERT_TRUE(std::filesystem::exists(movie)) << movie;
  const MovieProbe probe(movie);
  EXPECT_EQ(probe("a:0", "codec_name,sample_rate,channels"), "aac,48000,2");
  const double seconds = double(kBlocks * kBlock) / 48000.0;
  EXPECT_NEAR(std::stod(probe("a:0", "duration")), seconds, 0.05);
  // 25 frames per second of sound, each of them in the movie.
  EXPECT_NEAR(double(exporter.GetFrameCount()), seconds * 25.0, 1.0);
  EXPECT_EQ(std::stoi(probe("v:0", "nb_frames")), exporter.GetFrameCount());
  EXPECT_NEAR(LeftPitchHz(movie, 48000.0), 440.0, 3.0);
  const zqtest::CommandResult decode =
      zqtest::Run("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie.string()) + " -f null -");
  EXPECT_EQ(decode.exitCode, 0) << decode.output;
  EXPECT_EQ(decode.output, "");
  std::filesystem::remove(movie);
}

// Sound blocks of a second thread, besides the audio engine's, in real time until Stop and then
// as fast as they go: each Stop shuts them out, so the movie holds exactly the frames drawn
// when Stop returned and no block reaches the closed encoder or the taken-down picture.
TEST_F(LiveVideoExporterTest, SoundBlocksDuringAndAfterStopAreDropped) {
  constexpr long long kBlock = 256;
  const std::vector<float> left(kBlock, 0.1f);
  const std::vector<float> right(kBlock, -0.1f);
  for (int round = 0; round < 6; ++round) {
    LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, ZqExportMpeg4Options::Video720p, nullptr,
                               nullptr);
    exporter.Start();
    ASSERT_TRUE(ZqWaitUntil([&] { return exporter.GetFrameCount() > 0; }, std::chrono::seconds(60))) << round;
    std::atomic<bool> stopped{false};
    std::atomic<long long> sent{0};
    std::thread sender([&] {
      auto due = std::chrono::steady_clock::now();
      long long afterStop = 0;
      while (afterStop < 100) {
        const bool late = stopped;
        exporter.AddStereoSoundData(left.data(), right.data(), kBlock, ZqTimestamp::Now());
        ++sent;
        if (late) {
          ++afterStop;
        } else {
          due += std::chrono::microseconds(kBlock * 1000000 / 44100);
          std::this_thread::sleep_until(due);
        }
      }
    });
    // Stops at a different moment of the blocks' delivery in each round, 10 to 55 blocks in.
    const long long before = 10 + round * 9;
    ASSERT_TRUE(ZqWaitUntil([&] { return sent >= before; }, std::chrono::seconds(60))) << round;
    exporter.Stop();
    const long long frames = exporter.GetFrameCount();
    stopped = true;
    sender.join();
    EXPECT_EQ(exporter.GetFrameCount(), frames) << round << ": frames drawn after Stop";
    const std::filesystem::path movie = exporter.GetMoviePath();
    ASSERT_TRUE(std::filesystem::exists(movie)) << round << ": " << movie;
    EXPECT_EQ(MovieProbe(movie)("v:0", "nb_frames"), std::to_string(frames)) << round;
    std::filesystem::remove(movie);
  }
}

// An export destroyed without a Stop, while the audio engine delivers, completes its movie as
// Stop does: the ".mp4" among the recordings, nothing left under the name being written.
TEST_F(LiveVideoExporterTest, DestroyingAStartedExportCompletesItsMovie) {
  for (int round = 0; round < 3; ++round) {
    std::filesystem::path writing;
    long long frames = 0;
    {
      LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, ZqExportMpeg4Options::Video720p,
                                 nullptr, nullptr);
      exporter.Start();
      writing = exporter.GetMoviePath();
      ASSERT_TRUE(ZqWaitUntil([&] { return exporter.GetFrameCount() > round * 5; }, std::chrono::seconds(60))) << round;
      frames = exporter.GetFrameCount();
    }
    std::filesystem::path movie = writing;
    movie.replace_extension(".mp4");
    EXPECT_FALSE(std::filesystem::exists(writing)) << round << ": " << writing;
    ASSERT_TRUE(std::filesystem::exists(movie)) << round << ": " << movie;
    EXPECT_GE(std::stoll(MovieProbe(movie)("v:0", "nb_frames")), frames) << round;
    const zqtest::CommandResult decode =
        zqtest::Run("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie.string()) + " -f null -");
    EXPECT_EQ(decode.exitCode, 0) << round << ": " << decode.output;
    std::filesystem::remove(movie);
  }
}

// The demo's array without its camera's pictures: the array still has its video stream, which
// never delivers.
class LiveVideoExporterWithoutCameraTest : public LiveVideoExporterTest {
 protected:
  void SetUp() override {
    demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
    LiveVideoExporterTest::SetUp();
  }
};

TEST_F(LiveVideoExporterWithoutCameraTest, StopFailsOnTheRenameAndLeavesNothingWritten) {
  if (IsSkipped()) return;
  LiveVideoExporter exporter(SessionPointer(), demo.engine.get(), &userView, ZqExportMpeg4Options::Video720p, nullptr,
                             nullptr);
  exporter.Start();
  // A second of the array's sound, which the movie drops without a picture.
  const long long first = samples;
  ASSERT_TRUE(ZqWaitUntil([&] { return samples - first >= 44100; }, std::chrono::seconds(60)));
  ExpectStopFailsOnTheRenameAndLeavesNothing(exporter, "a camera without pictures");
}

// The sound is the movie's clock: frames fall on block starts, 25 per second of sound at the
// listening rate, and the time runs with the samples at that rate.
TEST(LiveVideoExporterSoundClockTest, FramesFallOnBlocksAtTwentyFivePerSecondOfSound) {
  struct Case {
    double rateHz;
    long long blockSize;
    std::vector<int> firstFrameBlocks;  // counted from 1
  };
  for (const Case& testCase : {Case{44100.0, 147, {1, 13, 25, 37}}, Case{44100.0, 256, {1, 8, 15, 22}},
                               Case{48000.0, 256, {1, 9, 16, 24}}, Case{48000.0, 480, {1, 5, 9, 13}}}) {
    const ZqTimestamp start = ZqTimestamp::Now();
    LiveVideoExporter::SoundClock clock(testCase.rateHz, start);
    const long long blocks = std::llround(10.0 * testCase.rateHz) / testCase.blockSize;
    std::vector<int> frameBlocks;
    ZqTimestamp last;
    for (long long block = 1; block <= blocks; ++block) {
      const LiveVideoExporter::SoundClock::Block next = clock.Next(testCase.blockSize);
      if (next.frame) frameBlocks.push_back(int(block));
      last = next.time;
    }
    const std::string name = std::to_string(testCase.rateHz) + " Hz, " + std::to_string(testCase.blockSize);
    ASSERT_GE(frameBlocks.size(), 4u) << name;
    EXPECT_EQ(std::vector<int>(frameBlocks.begin(), frameBlocks.begin() + 4), testCase.firstFrameBlocks) << name;
    EXPECT_NEAR(double(frameBlocks.size()), 250.0, 1.0) << name;
    // The last block starts where its samples fall at the rate.
    const double seconds = double((last - start).GetNanoSeconds()) * 1e-9;
    EXPECT_NEAR(seconds, double((blocks - 1) * testCase.blockSize) / testCase.rateHz, 1e-6) << name;
  }
}

// The output's blocks (270 samples at 48 kHz, 147 or 256 at 44100 Hz) reach the movie as
// blocks of exactly 256 samples that follow each other without gap or padding; what is left
// comes as one shorter block at the end.
TEST(LiveVideoExporterSoundBlocksTest, CutsTheSoundIntoWholeMovieBlocksWithTheirTimes) {
  struct Case {
    double rateHz;
    unsigned long outputBlock;
  };
  for (const Case& testCase : {Case{48000.0, 270}, Case{44100.0, 147}, Case{44100.0, 256}}) {
    const std::string name = std::to_string(testCase.rateHz) + " Hz, " + std::to_string(testCase.outputBlock);
    LiveVideoExporter::SoundBlocks blocks(testCase.rateHz, 256);
    const ZqTimestamp start = ZqTimestamp::Now();
    std::vector<unsigned long> sizes;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<double> starts;  // seconds from the first sample
    const LiveVideoExporter::SoundBlocks::Emit emit = [&](ZqTimestamp time, const float* l, const float* r,
                                                          unsigned long count) {
      sizes.push_back(count);
      left.insert(left.end(), l, l + count);
      right.insert(right.end(), r, r + count);
      starts.push_back(double((time - start).GetNanoSeconds()) * 1e-9);
    };
    // The samples count up (left) and down (right), so order and pairing show.
    const unsigned long outputBlocks = 100;
    ZqTimestamp time = start;
    for (unsigned long block = 0; block < outputBlocks; ++block) {
      std::vector<float> l(testCase.outputBlock);
      std::vector<float> r(testCase.outputBlock);
      for (unsigned long i = 0; i < testCase.outputBlock; ++i) {
        l[i] = float(block * testCase.outputBlock + i);
        r[i] = -l[i];
      }
      blocks.Add(time, l.data(), r.data(), testCase.outputBlock, emit);
      time += double(testCase.outputBlock) / testCase.rateHz;
    }
    blocks.Flush(emit);
    const unsigned long total = outputBlocks * testCase.outputBlock;
    ASSERT_EQ(left.size(), total) << name;
    for (unsigned long i = 0; i < total; ++i) {
      ASSERT_EQ(left[i], float(i)) << name << " at " << i;
      ASSERT_EQ(right[i], -float(i)) << name << " at " << i;
    }
    ASSERT_EQ(sizes.size(), (total + 255) / 256) << name;
    for (size_t k = 0; k < sizes.size(); ++k) {
      EXPECT_EQ(sizes[k], k + 1 < sizes.size() ? 256u : total - 256 * k) << name << " block " << k;
      EXPECT_NEAR(starts[k], double(256 * k) / testCase.rateHz, 1e-6) << name << " block " << k;
    }
  }
}

}  // namespace

}  // namespace live_video_exporter_test

// The movie mode over a simulated recording with a camera and two tones, drawn off screen on
// Mesa's llvmpipe and read back with FFmpeg's own tools: the frame count and size, the sound
// track, the picture against a golden frame, cancellation and failures.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/scene/ZqVideoLayoutState.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/movie/VideoEncoder.h>

#include "SceneExportTestSupport.h"
#include "support/ZqAacFidelity.h"
#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTools.h"
#include "view/opengl/ViewImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace scene_video_export_test {

namespace {

using namespace scene_export_test;

std::string Probe(const std::string& movie, const std::string& stream, const std::string& entries,
                  const std::string& extra = "") {
  // The csv option p=0 drops the section name, leaving bare values with commas between them.
  // ffprobe prints the fields in its own order, not in the order asked for. Trailing newlines and
  // commas are trimmed below so that the result compares directly.
  std::string text = zqtest::RunForOutput("ffprobe -v error " + extra + " -select_streams " + stream +
                                          " -show_entries stream=" + entries + " -of csv=p=0 " + zqtest::Quoted(movie))
                         .output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
  return text;
}

// The layout of the camera view: the recording's camera alone.
std::shared_ptr<ZqSceneState> CameraLayout(const StreamGroupSource& source) {
  const StreamIdentifier camera = source.GetMainVideoStreamIdentifier();
  ZqVideoLayoutState::VideoSource entry;
  // The recording's identifier and the two indices together name one video stream; the identifier
  // alone would not tell which of its streams is meant.
  entry.uniqueIdentifier = source.GetUniqueIdentifier();
  entry.streamGroupIndex = camera.groupIndex;
  entry.streamIndex = camera.streamIndex;
  return std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                              std::vector<ZqVideoLayoutState::VideoSource>{entry});
}

// The recording is simulated anew for each test, since GoogleTest builds a fresh fixture object
// every time.
class SceneVideoExportTest : public testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: when the recording could not be made, its pointers are null and only the
    // reason is set.
    ZQ_REQUIRE_PROVIDED(!tones.reason, tones.reason.value_or(""));
    ZQ_REQUIRE_VIEW_IMAGES(images);
    ZQ_REQUIRE_TOOL("ffprobe");
    ZQ_REQUIRE_TOOL("ffmpeg");
  }
  // Both beams last as long as the scene, so there is sound from its first to its last sample.
  std::shared_ptr<ZqScene> Scene(double from, double to) {
    auto scene =
        MakeScene(tones.SourceId(), from, to,
                  {{"aaaa-left", kLeftTone.position, from, to}, {"bbbb-right", kRightTone.position, from, to}});
    // The layout belongs to the scene as a whole, while the sound map's states go to the source
    // below.
    scene->AddState(CameraLayout(*tones.recording));
    // MakeScene adds a single source starting at this very time, so the result is not empty and
    // its first entry is that source. The reference stays valid because the scene owns the source.
    ZqSceneSource& source = **scene->GetSourcesForTime(At(from)).begin();
    for (const auto& state : SoundMapStates(tones.recording)) {
      // The states come as pointers to const, which AddState does not take.
      source.AddState(std::const_pointer_cast<ZqSceneState>(state));
    }
    return scene;
  }
  std::shared_ptr<Mpeg4SceneExporter> Exporter() {
    auto exporter = std::make_shared<Mpeg4SceneExporter>();
    exporter->SelectSources(tones.synchronizer);
    return exporter;
  }
  std::string Output(const std::string& name) const { return (output / name).string(); }

  // Longer than any scene here: the latest one ends at 3.5 s, so no export runs past the
  // recording's end.
  TwoToneRecording tones{11.5, true};
  // The beam markers' pictures, as the program registers them.
  const view_test::ViewImages images;
  ZqTestTempFolder output;
};

TEST_F(SceneVideoExportTest, TwoSecondsGive51FramesWithTheirSoundAsFfmpegReadsThem) {
  const auto exporter = Exporter();
  std::vector<std::pair<double, std::string>> progress;
  int previews = 0;
  const std::string base = Output("movie");
  ZqExportMpeg4Options options;
  options.exportWav = 1;
  long long rendered = 0;
  // Declared after the counter it adds to, so it disconnects before the counter goes out of scope.
  ZqScopedConnection count = ZqScopedConnection::Create(exporter->GetAudioSamplesReadySignal().connect(
      [&](const float*, const float*, long long samples, ZqTimestamp) { rendered += samples; }));
  ASSERT_TRUE(exporter->Export(
      Scene(0.5, 2.5), ZqExportGeneralOptions{base, 0}, options,
      [&](double fraction, std::string text) { progress.emplace_back(fraction, text); }, nullptr,
      [&](std::shared_ptr<RawRgbImage> image) {
        // Every preview is an RGB frame of the movie's size.
        if (image && image->size.width == 1280 && image->size.height == 720 && image->pixelSize == 3 &&
            image->rowStride == 3 * 1280) {
          // Counts only previews of the right size, pixel format and unpadded row stride of 3840
          // bytes, so a wrong one lowers the total checked below.
          ++previews;
        }
      },
      nullptr))
      << exporter->GetFailureText();
  const std::string movie = base + ".mp4";
  EXPECT_EQ(Probe(movie, "v:0", "codec_name,width,height"), "h264,1280,720");
  // With -count_frames ffprobe decodes the stream and counts what comes out, instead of trusting
  // the number stored in the file.
  EXPECT_EQ(Probe(movie, "v:0", "nb_read_frames", "-count_frames"), "51");
  EXPECT_EQ(previews, 51) << "RGB previews of 1280 x 720";
  EXPECT_EQ(rendered, 88200) << "the scene's two seconds of sound";
  EXPECT_EQ(Probe(movie, "a:0", "codec_name,sample_rate,channels"), "aac,44100,2");
  // The encoder pads the last block of sound to its 256 samples.
  const long long track = std::stoll(Probe(movie, "a:0", "duration_ts"));
  // The duration is in units of the track's time base, which for this 44100 Hz sound is one
  // sample. Two seconds fill 344 blocks and part of another, so 345 blocks or 88320 samples lie
  // within these bounds.
  EXPECT_GE(track, 88200);
  EXPECT_LT(track, 88200 + 256);
  // Decodes the whole movie and discards the result. At this log level only errors are printed, so
  // the output must stay empty as well as the exit code zero.
  const zqtest::CommandResult decode =
      zqtest::Run("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie) + " -f null -");
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.output, "");
  EXPECT_TRUE(std::filesystem::exists(base + ".wav")) << "the WAV outputs beside the movie";
  // The movie is written under a temporary name, which must be gone once the export has succeeded.
  EXPECT_FALSE(std::filesystem::exists(movie + ".tmp"));
  // The movie keeps the beams' sound (the stereo WAV file) as faithfully as the AAC encoder's
  // default settings would.
  const std::vector<float> sound = zqtest::DecodedStereoSound(base + ".wav");
  const double movieDb = zqtest::SignalToNoiseDb(sound, zqtest::DecodedStereoSound(movie));
  // Encodes the same WAV sound with the default settings, which gives a yardstick that moves with
  // the installed encoder instead of a fixed number.
  const double defaultDb = zqtest::DefaultAacSignalToNoiseDb(sound, output.Path());
  std::cout << "the scene's sound: the movie's " << movieDb << " dB, the encoder's defaults " << defaultDb << " dB\n";
  // If the comparison went wrong, both figures could be poor and the check below would still pass;
  // this floor rules that out.
  EXPECT_GT(defaultDb, 20.0) << "the comparison itself";
  EXPECT_GE(movieDb, defaultDb - 0.5) << "the movie's " << movieDb << " dB, the defaults' " << defaultDb << " dB";

  for (const auto& [fraction, text] : progress) {
    // Rendering stays at or below 0.95, which leaves room for the two closing steps at 0.975 and
    // 1.0.
    if (text == "Exporting scene...") {
      EXPECT_LE(fraction, 0.95);
    }
  }
  // With fewer than two entries, size() - 2 would wrap around to a huge index.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[progress.size() - 2], std::make_pair(0.975, std::string("Finishing...")));
  EXPECT_EQ(progress.back(), std::make_pair(1.0, std::string("Done")));

  // The frame at 1.5 s against the golden frame (the same steady picture), both at a tenth of
  // the size.
  const std::string frame = Output("frame.png");
  // Placed before the input, -ss seeks in the movie, whose time starts at 0 with the scene and not
  // with the recording.
  ASSERT_EQ(zqtest::Run("ffmpeg -nostdin -v error -ss 1.5 -i " + zqtest::Quoted(movie) +
                        " -frames:v 1 -vf scale=128:72 " + zqtest::Quoted(frame))
                .exitCode,
            0);
  const std::string golden = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/export/scene-frame-5s.png";
  // Prints the mean absolute difference of the worst of the three colour channels. A tint of 9 in
  // red alone thus counts as 9 and is not averaged down to 3.
  const zqtest::CommandResult compare = zqtest::Run(
      "/usr/bin/python3 -c 'import sys\nfrom PIL import Image, ImageChops, ImageStat\na = "
      "Image.open(sys.argv[1]).convert(\"RGB\")\nb = Image.open(sys.argv[2]).convert(\"RGB\")\n"
      "print(\"%.1f\" % max(ImageStat.Stat(ImageChops.difference(a, b)).mean))' " +
      zqtest::Quoted(frame) + " " + zqtest::Quoted(golden));
  // Checked first because std::stod throws on text that is not a number, such as a Python error.
  ASSERT_EQ(compare.exitCode, 0) << compare.output;
  // Values run from 0 to 255 and were rounded to one decimal by the script: 5.94 is printed as 5.9
  // and passes, 5.96 as 6.0 and fails.
  EXPECT_LT(std::stod(compare.output), 6.0) << "mean difference per channel";
}

TEST_F(SceneVideoExportTest, A1080pMovieHasItsSizeAndAnIndexPastTheStreamsIsRefused) {
  const auto exporter = Exporter();
  const std::string base = Output("large");
  ZqExportMpeg4Options options;
  options.videoOutputFormat = ZqExportMpeg4Options::Video1080p;
  options.beamIndicator = ZqExportMpeg4Options::NoBeamIndicator;
  ASSERT_TRUE(
      exporter->Export(Scene(0.5, 1.5), ZqExportGeneralOptions{base, 0}, options, nullptr, nullptr, nullptr, nullptr))
      << exporter->GetFailureText();
  EXPECT_EQ(Probe(base + ".mp4", "v:0", "width,height"), "1920,1080");

  // A new exporter, so that the refusal owes nothing to the successful export before it.
  const auto refusing = Exporter();
  options.videoSource = 3;  // the recording has one camera
  std::string last;
  // A bad index reaches the caller as an error, after the progress callback has been told of the
  // failure.
  EXPECT_EQ(ZqErrorText([&] {
              refusing->Export(
                  Scene(0.5, 1.5), ZqExportGeneralOptions{Output("refused"), 0}, options,
                  [&](double, std::string text) { last = text; }, nullptr, nullptr, nullptr);
            }),
            Mpeg4SceneExporter::kVideoSourceOutOfBounds);
  EXPECT_EQ(last, "Failed");
  // Neither the movie nor its temporary file may exist after the refusal.
  EXPECT_FALSE(std::filesystem::exists(Output("refused.mp4")));
  EXPECT_FALSE(std::filesystem::exists(Output("refused.mp4.tmp")));
}

TEST_F(SceneVideoExportTest, ACancelledMovieReportsCancellingAndLeavesNoFile) {
  const auto exporter = Exporter();
  std::vector<std::pair<double, std::string>> progress;
  int polls = 0;
  const std::string base = Output("cancelled");
  ZqExportMpeg4Options options;
  options.exportWav = 1;
  // The query turns true at its 41st call, so the cancel comes while the export is under way. An
  // export that asked fewer times would finish and return true, failing this check.
  EXPECT_FALSE(exporter->Export(
      Scene(0.5, 3.5), ZqExportGeneralOptions{base, 0}, options,
      [&](double fraction, std::string text) { progress.emplace_back(fraction, text); }, [&] { return ++polls > 40; },
      nullptr, nullptr));
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[progress.size() - 2], std::make_pair(0.975, std::string("Cancelling...")));
  EXPECT_EQ(progress.back(), std::make_pair(1.0, std::string("Cancelled")));
  // The cleanup must run exactly once, however often the query goes on answering true.
  EXPECT_EQ(exporter->GetCancelTaskRunCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(base + ".mp4"));
  EXPECT_FALSE(std::filesystem::exists(base + ".mp4.tmp"));
  // A cancel removes the WAV file too, whereas a movie that fails on its own leaves the WAV files
  // in place.
  EXPECT_FALSE(std::filesystem::exists(base + ".wav"));
}

TEST_F(SceneVideoExportTest, AMovieThatCannotBeWrittenFailsTheExport) {
  // The recording lies in a folder of its own, so only the export's output meets the full disk.
  // The result holds a reason when such a disk could not be provided.
  const auto skipped = ZqRunOnSmallDisk(256 * 1024, [&](const std::filesystem::path& disk) {
    // Three seconds of these maps take less than the disk: it is full before the export.
    ZqFillDisk(disk / "filler");
    const auto exporter = Exporter();
    std::string last;
    const std::string base = (disk / "full").string();
    // A failure while writing makes Export return false and keeps the reason on the exporter; it
    // is not thrown like the refused video source.
    EXPECT_FALSE(exporter->Export(
        Scene(0.5, 3.5), ZqExportGeneralOptions{base, 0}, ZqExportMpeg4Options{},
        [&](double, std::string text) { last = text; }, nullptr, nullptr, nullptr));
    EXPECT_EQ(last, "Failed");
    EXPECT_FALSE(exporter->GetFailureText().empty());
    EXPECT_FALSE(std::filesystem::exists(base + ".mp4"));
    EXPECT_FALSE(std::filesystem::exists(base + ".mp4.tmp"));
  });
  // Stands outside the lambda because GTEST_SKIP returns only from the function it is in.
  if (skipped) GTEST_SKIP() << *skipped;
}

// An encoder that takes everything and cannot complete its movie, as on a disk that filled up.
class MovieThatCannotBeCompleted final : public VideoEncoder {
 public:
  static constexpr const char* kFailure = "the movie cannot be completed: No space left on device";
  void Initialize(int, int, YAxisDirection, bool) override {}
  void AddVideoFrame(ZqTimestamp, std::shared_ptr<RawRgbImage>) override {}
  void AddVideoPicture(ZqTimestamp, std::shared_ptr<const YUVImage>) override {}
  void AddSoundData(ZqTimestamp, const float*, unsigned long) override {}
  void AddStereoSoundData(ZqTimestamp, const float*, const float*, unsigned long) override {}
  void Cancel() override {}
  // Every frame and sound block has been accepted by now, so the failure comes at the last
  // possible step, when the WAV data has already been rendered.
  void Close() override { throw std::runtime_error(kFailure); }
};

// A movie that cannot be completed fails the export and goes; the WAV files written beside it
// stay whole and are named as what the export wrote.
TEST_F(SceneVideoExportTest, AFailedMovieKeepsTheWavFilesWrittenBesideIt) {
  ZQ_REQUIRE_TOOL("soxi");
  const auto exporter = Exporter();
  // The factory ignores the path and the number it is given, so no movie file is ever created by
  // this encoder.
  exporter->SetVideoEncoderFactory(
      [](const std::string&, int) { return std::make_unique<MovieThatCannotBeCompleted>(); });
  const std::string base = Output("taken");
  ZqExportMpeg4Options options;
  options.exportWav = 1;
  // Asks for one file per beam besides the stereo file; with the scene's two beams that makes
  // three files.
  options.wavOptions.singleBeamWavs = 1;
  std::string last;
  EXPECT_FALSE(exporter->Export(
      Scene(0.5, 1.5), ZqExportGeneralOptions{base, 0}, options, [&](double, std::string text) { last = text; },
      nullptr, nullptr, nullptr));
  EXPECT_EQ(last, "Failed");
  EXPECT_TRUE(exporter->IsFailed());
  // The encoder's own message must arrive unchanged, not replaced by a general one.
  EXPECT_EQ(exporter->GetFailureText(), MovieThatCannotBeCompleted::kFailure);
  const std::vector<std::string> written = exporter->GetWrittenFiles();
  // Also guards front() below, which needs a vector that is not empty.
  ASSERT_EQ(written.size(), 3u) << "the stereo file and one file per beam";
  EXPECT_EQ(written.front(), base + ".wav");
  for (const std::string& file : written) {
    // soxi -D prints the length in seconds, so this shows that the file can be opened and reports
    // its full length.
    const zqtest::CommandResult seconds = zqtest::RunForOutput("soxi -D " + zqtest::Quoted(file));
    ASSERT_EQ(seconds.exitCode, 0) << file << ": " << seconds.output;
    // The scene lasts one second; the tolerance of 0.01 s is 441 samples at 44100 Hz.
    EXPECT_NEAR(std::stod(seconds.output), 1.0, 0.01) << file;
  }
}

}  // namespace

}  // namespace scene_video_export_test

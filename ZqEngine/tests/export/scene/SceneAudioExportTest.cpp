// The scene exporter's audio modes over a simulated recording of two tones from two directions,
// rendered offline through the real detached listening graph: the WAV files and the UFF58 file
// as sox, Python's wave module with numpy and an independent reader of the UFF58 layout read
// them, the states replayed, cancellation, failures before rendering and the clock of the
// recorders whose timestamps are not trusted.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "SceneExportTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scene_audio_export_test {

namespace {

using namespace scene_export_test;

// What one export told its callbacks.
struct Calls {
  // Kept in the order of the calls, so a test can look at the first, the last and the last but one
  // entry.
  std::vector<std::pair<double, std::string>> progress;
  std::vector<std::string> messages;

  // The function keeps a pointer to this object: a Calls has to stay alive, and at the same
  // address, until the export it listens to has returned.
  SceneExporter::ProgressFunction Progress() {
    return [this](double fraction, std::string text) { progress.emplace_back(fraction, std::move(text)); };
  }
  SceneExporter::MessageFunction Message() {
    return [this](std::string text) { messages.push_back(std::move(text)); };
  }
  // Without any call this is the empty text, so a comparison with "Done" or "Failed" fails as a
  // plain mismatch instead of reading the back of an empty vector.
  std::string LastText() const { return progress.empty() ? std::string() : progress.back().second; }
  // The message lines that end with the text, without their time.
  std::vector<std::string> TimesOf(const std::string& text) const {
    std::vector<std::string> times;
    for (const std::string& line : messages) {
      // A line is "<time>: <text>" and a line feed. The colons within the time have no space after
      // them, so the search can't stop there. The 3 counts the colon, the space and the line feed:
      // with a time of 23 characters and the 22 of "Temperature: 20.000000", 23 + 22 + 3 = 48 is
      // the whole line. A line that goes on after the text is left out.
      const size_t at = line.find(": " + text + "\n");
      if (at != std::string::npos && at + text.size() + 3 == line.size()) times.push_back(line.substr(0, at));
    }
    return times;
  }
};

// "2026/01/01 00:00:0<s>" and three decimals: the UTC form of the message lines.
std::string TimeText(double seconds) { return At(seconds).GetFormattedString(3, false, false); }

// Seconds after the recording's start of a message line's time.
double SecondsOf(const std::string& timeText) {
  // The text holds whole milliseconds, so the result is no finer than that; the comparisons with
  // it allow 0.01 s.
  return (ZqTimestamp(timeText) - kRecordingStart).GetNanoSeconds() * 1e-9;
}

// The defaults are values that no good file gives: if the script prints nothing, the counts stay 0
// and the checks on them fail.
struct WavFacts {
  int exitCode = -1;
  int channels = 0;
  int sampleWidth = 0;
  int rate = 0;
  long long frames = 0;
  // In dB. Index 0 is the left tone and 1 the right one, the order in which ReadWav passes the
  // frequencies to the script.
  std::vector<std::vector<double>> levels;  // per channel, per frequency asked
  std::vector<long long> firstNonZero;
  std::string output;
};

// The file as Python's wave module and numpy read it.
WavFacts ReadWav(const std::string& path) {
  const std::string script = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/export/wav_tones.py";
  // jq flattens the script's JSON to one line of numbers: four facts, then one first non-zero
  // index per channel, then two levels per channel. A stereo file gives 4 + 2 + 4 = 10 numbers, a
  // mono file 4 + 1 + 2 = 7. The reads below depend on exactly this order.
  const zqtest::CommandResult result = zqtest::Run(
      "/usr/bin/python3 " + zqtest::Quoted(script) + " " + zqtest::Quoted(path) + " " +
      std::to_string(kLeftTone.frequencyHz) + " " + std::to_string(kRightTone.frequencyHz) +
      " | jq -r '[.channels, .sampleWidth, .rate, .frames] + .firstNonZero + (.levels | flatten) | map(tostring) | "
      "join(\" \")'");
  WavFacts facts;
  facts.exitCode = result.exitCode;
  facts.output = result.output;
  std::istringstream values(result.output);
  values >> facts.channels >> facts.sampleWidth >> facts.rate >> facts.frames;
  // The channel count decides how many numbers follow, so it is read first. A negative count is
  // held at 0, as it would become a huge size when converted to size_t.
  facts.firstNonZero.resize(static_cast<size_t>(std::max(0, facts.channels)));
  for (long long& first : facts.firstNonZero) values >> first;
  for (int c = 0; c < facts.channels; ++c) {
    std::vector<double> levels(2);
    values >> levels[0] >> levels[1];
    facts.levels.push_back(levels);
  }
  return facts;
}

// sox's own reading of the file's rate and precision.
std::string SoxFacts(const std::string& path) {
  // Each sox call prints its value on a line of its own, so a 16-bit file at 44100 Hz gives
  // "44100\n16\n".
  return zqtest::Run("sox --i -r " + zqtest::Quoted(path)).output +
         zqtest::Run("sox --i -b " + zqtest::Quoted(path)).output;
}

// The file in the folder whose name ends in "_<key>.wav".
std::filesystem::path BeamFile(const std::filesystem::path& folder, const std::string& key) {
  // With the error code, a folder that can't be opened gives an empty loop and so an empty path,
  // where the other constructor would throw.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    // The 5 is the underscore and ".wav". Testing the size first keeps the unsigned subtraction
    // from wrapping on short names. The key is what the exporter leaves of a track's identifier:
    // "aaaa" for the track "aaaa-left".
    if (name.size() > key.size() + 5 && name.substr(name.size() - key.size() - 5) == "_" + key + ".wav") {
      return entry.path();
    }
  }
  return {};
}

// The fixture's recording and the platform that records what it is asked to show.
class SceneAudioExportTest : public testing::Test {
 protected:
  // The reason is looked at before anything is taken from the recording, so a test doesn't go on
  // with one that could not be provided.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(!tones.reason, tones.reason.value_or(""));
    recording = tones.recording;
    synchronizer = tones.synchronizer;
  }
  std::string SourceId() const { return tones.SourceId(); }
  std::string Output(const std::string& name) const { return (output / name).string(); }
  // Opens the same recording once more, for a synchroniser that needs a second source.
  std::shared_ptr<PlaybackStreamGroup> OpenRecording() const { return tones.Open(); }

  TwoToneRecording tones{4.0};
  // Has to be declared before platformOverride, which is built from it: members are destroyed in
  // reverse order, so the override is gone before the platform it refers to. It also picks up the
  // current platform before the override is in place.
  ShowingPlatform platform{ZqPlatform::GetInstance()};
  ZqScopedPlatformOverride platformOverride{platform};
  ZqTestTempFolder output;
  std::shared_ptr<PlaybackStreamGroup> recording;
  std::shared_ptr<StreamDataSynchronizer> synchronizer;

  // One exporter over the fixture's recording (or the given synchroniser).
  std::shared_ptr<Mpeg4SceneExporter> Exporter(std::shared_ptr<StreamDataSynchronizer> sources = nullptr) {
    // A new exporter for each call, so that the failure text and the count of cancel tasks a test
    // reads belong to its own export.
    auto exporter = std::make_shared<Mpeg4SceneExporter>();
    exporter->SelectSources(sources ? sources : synchronizer);
    return exporter;
  }
  // The 1 asks for the "-singlebeams" folder; the exports with 0 or with default options are
  // expected to write only the stereo file.
  static ZqExportWavOptions SingleBeams() { return ZqExportWavOptions{1, 0}; }
};

TEST_F(SceneAudioExportTest, TheWavModeWritesTheBeamsAsAStereoFileAndOneFilePerBeamThatRealToolsRead) {
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("jq");
  // Two beams for the whole scene, a third on the right tone from 1.5 s to 2.5 s; 20 °C from 2 s.
  const auto scene = MakeScene(SourceId(), 0.5, 3.5,
                               {{"aaaa-left", kLeftTone.position, 0.5, 3.5},
                                {"bbbb-right", kRightTone.position, 0.5, 3.5},
                                {"cccc-late", kRightTone.position, 1.5, 2.5}},
                               std::make_pair(2.0, 20.0));
  const auto exporter = Exporter();
  Calls calls;
  // Filled from inside the message callback, because the sound speed has to be read at the moment
  // the temperature is applied, while the export is still running.
  std::vector<double> speedsAtTemperature;
  SceneExporter::MessageFunction message = [&](std::string line) {
    if (line.find("Temperature: 20") != std::string::npos) {
      // One entry for each source and each matching line. The single value expected below
      // therefore also demands that there is one rendered source and that the 20 degree state is
      // told once.
      for (const auto& source : exporter->GetRenderedSources()) speedsAtTemperature.push_back(source->GetSoundSpeed());
    }
    calls.messages.push_back(std::move(line));
  };
  const std::string base = Output("scene");
  // The output name goes in without an extension: the exporter adds ".wav" for the stereo file and
  // "-singlebeams" for the folder.
  ASSERT_TRUE(exporter->Export(
      scene, ZqExportGeneralOptions{base, 1}, SingleBeams(), calls.Progress(), [] { return false; }, nullptr, message))
      << exporter->GetFailureText();

  // Progress: from 0 over "Exporting scene..." (never above 0.95) to "Finishing..." and "Done".
  ASSERT_GE(calls.progress.size(), 3u);
  EXPECT_EQ(calls.progress.front(), std::make_pair(0.0, std::string("Preparing scene...")));
  for (const auto& [fraction, text] : calls.progress) {
    if (text == "Exporting scene...") {
      EXPECT_LE(fraction, 0.95);
    }
  }
  EXPECT_EQ(calls.progress[calls.progress.size() - 2], std::make_pair(0.975, std::string("Finishing...")));
  EXPECT_EQ(calls.progress.back(), std::make_pair(1.0, std::string("Done")));

  // The states as they were applied: the tracks at their moments, each temperature once.
  const std::vector<std::string> added = calls.TimesOf(Mpeg4SceneExporter::kAddedAudioTrack);
  ASSERT_EQ(added.size(), 3u);
  // The two tracks that start with the scene are applied at its start exactly, so their times are
  // compared as text. Later states wait for the next rendered block of 256 samples, 5.8 ms at
  // 44100 Hz, which is why their times are only near the wanted ones.
  EXPECT_EQ(added[0], TimeText(0.5));
  EXPECT_EQ(added[1], TimeText(0.5));
  EXPECT_NEAR(SecondsOf(added[2]), 1.5, 0.01) << "the late track at the first update after its start";
  const std::vector<std::string> removed = calls.TimesOf(Mpeg4SceneExporter::kRemovedAudioTrack);
  // Only "cccc-late" ends inside the scene. The other two end together with it and get no line for
  // their removal.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_NEAR(SecondsOf(removed[0]), 2.5, 0.01);
  EXPECT_EQ(calls.TimesOf("Temperature: 15.000000"), std::vector<std::string>{TimeText(0.5)});
  const std::vector<std::string> warmer = calls.TimesOf("Temperature: 20.000000");
  ASSERT_EQ(warmer.size(), 1u);
  EXPECT_NEAR(SecondsOf(warmer[0]), 2.0, 0.01);
  // 343.5 m/s equals the usual linear approximation 331.5 + 0.6 * 20.
  EXPECT_EQ(speedsAtTemperature, std::vector<double>{343.5}) << "every rendered source at 20 degrees";
  EXPECT_EQ(platform.Shown(), std::vector<std::filesystem::path>{base + ".wav"});

  // The stereo file: 16-bit at 44100 Hz, the scene's three seconds within one block.
  const std::string stereo = base + ".wav";
  EXPECT_EQ(SoxFacts(stereo), "44100\n16\n");
  const WavFacts mix = ReadWav(stereo);
  ASSERT_EQ(mix.exitCode, 0) << mix.output;
  EXPECT_EQ(mix.channels, 2);
  EXPECT_EQ(mix.sampleWidth, 2);
  EXPECT_EQ(mix.rate, 44100);
  // Rendering goes in whole blocks and 3 * 44100 = 132300 is no multiple of 256: 516 blocks hold
  // 132096 samples and 517 hold 132352. The tolerance is one block.
  EXPECT_NEAR(mix.frames, 3 * 44100, 256);

  // One file per beam, each hearing the tone it points at.
  const std::filesystem::path folder = base + "-singlebeams/";
  // For each beam the index of the tone it should hear and then of the one it should suppress, as
  // used in WavFacts::levels. Within the loop the name "tones" hides the fixture's member.
  const std::map<std::string, std::pair<int, int>> beams = {{"aaaa", {0, 1}}, {"bbbb", {1, 0}}, {"cccc", {1, 0}}};
  for (const auto& [key, tones] : beams) {
    const std::filesystem::path file = BeamFile(folder, key);
    ASSERT_FALSE(file.empty()) << key;
    EXPECT_EQ(SoxFacts(file.string()), "44100\n16\n") << key;
    const WavFacts beam = ReadWav(file.string());
    ASSERT_EQ(beam.exitCode, 0) << beam.output;
    ASSERT_EQ(beam.channels, 1) << key;
    const double heard = beam.levels[0][static_cast<size_t>(tones.first)];
    const double other = beam.levels[0][static_cast<size_t>(tones.second)];
    // The levels are in dB, so their difference is a ratio: 10 dB means that the wanted tone has
    // at least 3.16 times the amplitude of the other.
    EXPECT_GE(heard - other, 10.0) << key << ": " << heard << " dB against " << other << " dB";
    if (key == "cccc") {
      // Zeros from the scene's start up to the beam's first block, then it plays until removed.
      // The states follow the mixed output, which leaves the graph its processing delays (a few
      // blocks) after the recording was read: the beam begins and ends that much later.
      EXPECT_GE(beam.firstNonZero[0], 44100 - 256) << "one second of zeros";
      EXPECT_LE(beam.firstNonZero[0], 44100 + 2205);
      // The file begins with the scene and not with the track, so its length runs from 0.5 s to
      // the removal at 2.5 s: 88200 samples including the leading zeros.
      EXPECT_GE(beam.frames, 2 * 44100 - 256) << "up to the end of its track";
      EXPECT_LE(beam.frames, 2 * 44100 + 2205);
    } else {
      EXPECT_NEAR(beam.frames, 3 * 44100, 256) << key;
    }
  }
}

// Checks the two converters side by side, because they scale differently: the stereo one by 32767
// and the beam one by 32768. Each result is rounded and then held within the range of int16_t.
TEST(SceneExportSamplesTest, StereoAndBeamSamplesNeverWrapAndHalvesRoundAwayFromZero) {
  // Scaled values exactly halfway between two integers in the converters' float arithmetic.
  const float stereoHalf = 2.5f / 32767.0f;
  // If the product were not exactly 2.5, the case would no longer test how a half is rounded, so
  // the test stops here.
  ASSERT_EQ(stereoHalf * 32767.0f, 2.5f);
  struct Case {
    float x;
    int16_t stereo;
    int16_t beam;
  };
  // 1.0 scales to 32768 for a beam and is held at 32767, while -1.0 reaches -32768 there but only
  // -32767 in stereo. 0.5 / 32768 is exactly a half for the beam, which gives 1, and just below a
  // half for stereo, which gives 0. NaN differs too: -32768 in stereo and 0 in a beam.
  const Case cases[] = {
      {1.0f, 32767, 32767}, {-1.0f, -32767, -32768},   {2.0f, 32767, 32767},       {-2.0f, -32768, -32768},
      {stereoHalf, 3, 3},   {-stereoHalf, -3, -3},     {0.5f / 32768.0f, 0, 1},    {-1.5f / 32768.0f, -1, -2},
      {0.0f, 0, 0},         {0.999999f, 32767, 32767}, {std::nanf(""), -32768, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Mpeg4SceneExporter::StereoSample(c.x), c.stereo) << c.x;
    EXPECT_EQ(Mpeg4SceneExporter::BeamSample(c.x), c.beam) << c.x;
  }
}

// Colour and key come from the scene and end up in a file name, so separators, dots and zero bytes
// must not survive in them.
TEST(SceneExportFileNamesTest, ABeamFileStaysInsideItsFolder) {
  struct Case {
    std::string colour;
    std::string key;
    std::string name;
  };
  // Characters are dropped before the key is cut to four: "../../etc/passwd" becomes "etcpasswd"
  // and then "etcp". A shorter key stays as it is. The key with the zero byte is built with its
  // length of 5, as the literal alone would end at that byte. A colour of dots only leaves
  // nothing, hence the two underscores.
  const Case cases[] = {
      {"blue", "a1b2c3", "_blue_a1b2.wav"},
      {"unknown", "abc", "_unknown_abc.wav"},
      {"green", "../../etc/passwd", "_green_etcp.wav"},
      {"re/d", std::string("a\0b/c", 5), "_red_abc.wav"},
      {"..", "..\\..x", "__x.wav"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path file = Mpeg4SceneExporter::SingleBeamFileName("/x/scene-singlebeams/", c.colour, c.key);
    // Comparing the parent shows that no part of the name was taken as a folder; the name alone
    // would not show where the file goes.
    EXPECT_EQ(file.parent_path(), "/x/scene-singlebeams") << c.key;
    EXPECT_EQ(file.filename().string(), c.name) << c.key;
  }
}

TEST_F(SceneAudioExportTest, TheUff58ModeWritesTheOneBeamInPascalAsAnIndependentReaderReadsIt) {
  ZQ_REQUIRE_TOOL("jq");
  const auto scene = MakeScene(SourceId(), 0.5, 2.5, {{"aaaa-left", kLeftTone.position, 0.5, 2.5}});
  const auto exporter = Exporter();
  Calls calls;
  const std::string base = Output("beam");
  // The cancel function may be null, and the export then runs through.
  ASSERT_TRUE(exporter->Export(scene, ZqExportGeneralOptions{base, 1}, ZqExportUFF58Options{}, calls.Progress(),
                               nullptr, nullptr, calls.Message()))
      << exporter->GetFailureText();
  EXPECT_EQ(calls.LastText(), "Done");
  EXPECT_EQ(platform.Shown(), std::vector<std::filesystem::path>{base + ".uff"});
  EXPECT_FALSE(std::filesystem::exists(base + ".wav")) << "no WAV outputs in this mode";

  const std::string reader = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/export/read_uff58.py";
  // The last value is the root mean square of all samples: squared, averaged and the root taken.
  // The fields are joined with "|" and not with a space, because the increment text begins with
  // spaces that the comparison needs.
  const zqtest::CommandResult read = zqtest::Run(
      "/usr/bin/python3 " + zqtest::Quoted(reader) + " " + zqtest::Quoted(base + ".uff") +
      " | jq -r '[.headerBytes, .count, .incrementText, .ordinate[1], (.values | map(. * .) | add / length | sqrt)]"
      " | map(tostring) | join(\"|\")'");
  ASSERT_EQ(read.exitCode, 0) << read.output;
  std::vector<std::string> fields;
  std::istringstream line(read.output.substr(0, read.output.find('\n')));
  // Splits at the bars only, so the leading spaces of a field are kept.
  for (std::string field; std::getline(line, field, '|');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 5u) << read.output;
  EXPECT_EQ(fields[0], "928");
  EXPECT_NEAR(std::stoll(fields[1]), 2 * 44100, 256) << "the scene's two seconds";
  // The time between samples, 1 / 44100 = 2.26757e-05 s, with four decimals and padded on the left
  // to 13 characters.
  EXPECT_EQ(fields[2], "   2.2676e-05");
  EXPECT_EQ(fields[3], "Pa");
  // The beam hears its tone at the level the simulation plays it: 80 dB SPL is 0.2 Pa.
  const double levelDb = 20.0 * std::log10(std::stod(fields[4]) / 2e-5);
  EXPECT_NEAR(levelDb, kToneSpl, 3.0);
}

// These refusals leave Export as an error whose text is compared, unlike outputs that can't be
// created, for which it returns false and keeps a failure text.
TEST_F(SceneAudioExportTest, TheUff58ModeNeedsExactlyOneBeamAndOneStoredRecording) {
  const std::string base = Output("refused");
  struct Case {
    std::string name;
    std::vector<Track> tracks;
  };
  const Case cases[] = {
      {"two tracks", {{"aaaa", kLeftTone.position, 0.5, 1.5}, {"bbbb", kRightTone.position, 0.5, 1.5}}},
      {"no track", {}},
  };
  for (const Case& c : cases) {
    const auto exporter = Exporter();
    Calls calls;
    // The error is thrown out of Export, but the progress function has still been told "Failed"
    // before it arrives here.
    EXPECT_EQ(ZqErrorText([&] {
                exporter->Export(MakeScene(SourceId(), 0.5, 1.5, c.tracks), ZqExportGeneralOptions{base, 0},
                                 ZqExportUFF58Options{}, calls.Progress(), nullptr, nullptr, nullptr);
              }),
              Mpeg4SceneExporter::kNoBeamForEffect)
        << c.name;
    EXPECT_EQ(calls.LastText(), "Failed") << c.name;
    EXPECT_FALSE(std::filesystem::exists(base + ".uff")) << c.name << ": nothing rendered, nothing left";
  }

  // The same recording opened twice counts as two sources. The scene has exactly one track, so the
  // number of sources is the only reason left to refuse it.
  const auto second = OpenRecording();
  const auto exporter = Exporter(StreamDataSynchronizer::Create({recording, second}));
  EXPECT_EQ(ZqErrorText([&] {
              exporter->Export(MakeScene(SourceId(), 0.5, 1.5, {{"aaaa", kLeftTone.position, 0.5, 1.5}}),
                               ZqExportGeneralOptions{base, 0}, ZqExportUFF58Options{}, nullptr, nullptr, nullptr,
                               nullptr);
            }),
            Mpeg4SceneExporter::kNotOneSource);
  EXPECT_FALSE(std::filesystem::exists(base + ".uff"));
}

// Both cases use the same output name, so the first has to leave nothing behind for the second to
// start from a known state.
TEST_F(SceneAudioExportTest, ACancelAtTheFirstPollLeavesNothingThatTheExportWroteAndCancelsOnce) {
  struct Case {
    std::string name;
    bool folderThere;
  };
  for (const Case& c : {Case{"new folder", false}, Case{"the user's folder", true}}) {
    const std::string base = Output("cancelled");
    const std::filesystem::path folder = base + "-singlebeams";
    if (c.folderThere) {
      std::filesystem::create_directories(folder);
      // A file the export did not write. It shows that the cleanup takes away the export's own
      // files and doesn't empty or delete a folder that was there before.
      ZqTestTempFolder::WriteFile(folder / "keep.txt", "mine");
    }
    const auto exporter = Exporter();
    Calls calls;
    int polls = 0;
    EXPECT_FALSE(exporter->Export(
        MakeScene(SourceId(), 0.5, 3.5, {{"aaaa", kLeftTone.position, 0.5, 3.5}}), ZqExportGeneralOptions{base, 1},
        SingleBeams(), calls.Progress(),
        [&] {
          // Says yes at every poll. The count of cancel tasks must stay 1 however many polls come
          // before the export stops.
          ++polls;
          return true;
        },
        nullptr, nullptr))
        << c.name;
    EXPECT_GE(polls, 1) << c.name;
    EXPECT_EQ(calls.LastText(), "Cancelled") << c.name;
    EXPECT_EQ(exporter->GetCancelTaskRunCount(), 1) << c.name << ": however often it was polled";
    EXPECT_FALSE(std::filesystem::exists(base + ".wav")) << c.name;
    // The export was asked to show its result, as in the tests that finish, but after a cancel
    // there is none to show.
    EXPECT_TRUE(platform.Shown().empty()) << c.name;
    if (c.folderThere) {
      EXPECT_EQ(ReadAll(folder / "keep.txt"), "mine");
      EXPECT_TRUE(BeamFile(folder, "aaaa").empty());
      // The exporter left this folder in place, so the test removes it itself.
      std::filesystem::remove_all(folder);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder)) << c.name;
    }
  }
}

// All four callbacks are null here, which the exporter has to accept at each place where it would
// report or poll.
TEST_F(SceneAudioExportTest, AnExportWithoutCallbacksRunsToItsEnd) {
  const auto exporter = Exporter();
  const std::string base = Output("quiet");
  EXPECT_TRUE(exporter->Export(MakeScene(SourceId(), 0.5, 1.5, {{"aaaa", kLeftTone.position, 0.5, 1.5}}),
                               ZqExportGeneralOptions{base, 0}, ZqExportWavOptions{}, nullptr, nullptr, nullptr,
                               nullptr));
  EXPECT_TRUE(std::filesystem::exists(base + ".wav"));
  EXPECT_FALSE(std::filesystem::exists(base + "-singlebeams"));
  EXPECT_EQ(exporter->GetCancelTaskRunCount(), 0);
}

TEST_F(SceneAudioExportTest, OutputsThatCannotBeCreatedFailBeforeRendering) {
  // A plain file where the third case needs a folder: the path below it can't be created, even
  // though its parent name exists.
  ZqTestTempFolder::WriteFile(output / "plain-file", "not a folder");
  struct Case {
    std::string name;
    std::string base;
    ZqExportModeOptions mode;
  };
  const Case cases[] = {
      {"WAV into a missing folder", Output("missing/scene"), ZqExportWavOptions{1, 0}},
      {"UFF58 into a missing folder", Output("missing/scene"), ZqExportUFF58Options{}},
      {"WAV below a file", Output("plain-file/scene"), ZqExportWavOptions{0, 0}},
  };
  for (const Case& c : cases) {
    const auto exporter = Exporter();
    Calls calls;
    // Both modes are to notice the bad path before the first block is rendered and to answer with
    // false.
    EXPECT_FALSE(exporter->Export(MakeScene(SourceId(), 0.5, 1.5, {{"aaaa", kLeftTone.position, 0.5, 1.5}}),
                                  ZqExportGeneralOptions{c.base, 1}, c.mode, calls.Progress(), nullptr, nullptr,
                                  calls.Message()))
        << c.name;
    ASSERT_FALSE(calls.progress.empty()) << c.name;
    EXPECT_EQ(calls.progress.back(), std::make_pair(1.0, std::string("Failed"))) << c.name;
    // Message lines are written when states are applied during rendering, so an empty list shows
    // that it never began.
    EXPECT_TRUE(calls.messages.empty()) << c.name << ": nothing was rendered";
    // The failure text has to name the folder that could not be used, so that the user can see
    // which path was wrong.
    EXPECT_NE(exporter->GetFailureText().find(std::filesystem::path(c.base).parent_path().string()), std::string::npos)
        << c.name << ": " << exporter->GetFailureText();
    EXPECT_FALSE(std::filesystem::exists(output / "missing")) << c.name << ": no folder made on the way";
  }
  EXPECT_TRUE(platform.Shown().empty());
}

TEST_F(SceneAudioExportTest, TheLevelTextOfAGraphWithoutBeamsIsSkipped) {
  // The one track ends inside the scene: after it the beam layer is there, the graph holds no beam.
  const auto exporter = Exporter();
  int refreshed = 0;
  const SceneExporter::MessageFunction message = [&](std::string line) {
    // The callback runs within the export, just after the only beam has gone, and calls back into
    // the exporter at that point. The scene then goes on for another half second without a beam.
    if (line.find(Mpeg4SceneExporter::kRemovedAudioTrack) != std::string::npos) {
      exporter->RefreshBeamLevelText();
      ++refreshed;
    }
  };
  EXPECT_TRUE(exporter->Export(MakeScene(SourceId(), 0.5, 1.5, {{"aaaa", kLeftTone.position, 0.5, 1.0}}),
                               ZqExportGeneralOptions{Output("silent"), 0}, ZqExportWavOptions{}, nullptr, nullptr,
                               nullptr, message));
  // Without this count the test would pass even if the removal line never came and the refresh was
  // never tried.
  EXPECT_EQ(refreshed, 1);
}

// 5.1 recordings of the "Merrow" recorder read as version "5.0" and are rendered at 48 kHz.
std::string WriteMerrowRecording(const std::string& path) {
  constexpr int kSamples = 480;
  std::vector<int16_t> samples(kSamples);
  // A sawtooth from -12000 to 47 * 500 - 12000 = 11500, well within int16_t. Its period of 48
  // samples is 1 kHz at 48000 Hz, and 480 samples hold ten whole periods, so repeated blocks join
  // without a jump.
  for (int i = 0; i < kSamples; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>((i % 48) * 500 - 12000);
  StreamsStorageWriter_5_1 writer;
  writer.Open(path);
  // The product name is what the exporter goes by to choose 48 kHz for this file.
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}, {"ProductID", ZqValue("Merrow")}});
  // The counts are set before group 0 and stream 0 are described, and the descriptions before the
  // first block is appended.
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0}, ZqKeyValueList{{"Type", ZqValue("Audio")},
                                                                    {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                                                    {"SampleRate", ZqValue(48000.0)},
                                                                    {"SamplesInBlock", ZqValue(480.0)},
                                                                    {"ChannelCount", ZqValue(1.0)}});
  // 300 blocks of 480 samples, 10 ms each, give three seconds, enough for the scene from 0.5 s to
  // 2.0 s. The block time steps by the same 10 ms, so there are no gaps.
  for (int b = 0; b < 300; ++b) {
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, At(b * 0.01)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), kSamples * sizeof(int16_t), std::nullopt)}));
  }
  // Closed before the path is returned, because the caller opens the file at once.
  writer.Close();
  return path;
}

TEST_F(SceneAudioExportTest, TheClockAndTheRateFollowTheRecorder) {
  ZQ_REQUIRE_TOOL("jq");
  // A 3.2 recording: every block stamped from the samples rendered since the scene's start.
  {
    // The same blocks under another file version, so a difference in the exporter's clock can only
    // come from the label.
    const auto legacy =
        std::make_shared<RelabelledRecording>(recording, ZqKeyValueList{{"FileVersion", ZqValue("3.2")}});
    const auto exporter = Exporter(StreamDataSynchronizer::Create({legacy}));
    EXPECT_FALSE(exporter->TimestampsTrusted());
    EXPECT_FALSE(exporter->Renders48kHz());
    std::vector<std::pair<long long, ZqTimestamp>> blocks;
    // Declared after the exporter and the list, so it is disconnected before either of them is
    // destroyed.
    ZqScopedConnection record = ZqScopedConnection::Create(exporter->GetAudioSamplesReadySignal().connect(
        [&](const float*, const float*, long long count, ZqTimestamp time) { blocks.emplace_back(count, time); }));
    ASSERT_TRUE(exporter->Export(MakeScene(SourceId(), 0.5, 1.5, {{"aaaa", kLeftTone.position, 0.5, 1.5}}),
                                 ZqExportGeneralOptions{Output("legacy"), 0}, ZqExportWavOptions{}, nullptr, nullptr,
                                 nullptr, nullptr));
    ASSERT_FALSE(blocks.empty());
    long long samples = 0;
    for (const auto& [count, time] : blocks) {
      // Multiplied before dividing, so that the integer division loses less than a nanosecond and
      // the error doesn't add up: after 256 samples it gives 5804988 ns.
      const ZqTimestamp expected = At(0.5).TimestampOffsetByNanoseconds(samples * kSecond / 44100);
      // One sample lasts about 22.7 microseconds, so a tolerance of 1 microsecond notices a clock
      // that is off by a single sample.
      EXPECT_LE(std::llabs((time - expected).GetNanoSeconds()), 1000) << "after " << samples << " samples";
      // Added after the check, because a block's time belongs to its first sample.
      samples += count;
    }
  }
  // The Merrow recorder's 5.0 recordings: 48000 Hz files, no state before the scene's start.
  {
    const auto merrow = PlaybackStreamGroup::Open(WriteMerrowRecording(Output("merrow.vel")),
                                                  std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
    const auto exporter = Exporter(StreamDataSynchronizer::Create({merrow}));
    EXPECT_TRUE(exporter->TimestampsTrusted());
    EXPECT_TRUE(exporter->Renders48kHz());
    EXPECT_TRUE(exporter->SkipsStatesBeforeStart());
    EXPECT_EQ(exporter->OutputSampleRate(), 48000.0);
    const std::string base = Output("merrow");
    // A scene without tracks still has to give a full stereo file; only the source's sample rate
    // matters here.
    ASSERT_TRUE(exporter->Export(MakeScene(merrow->GetUniqueIdentifier(), 0.5, 2.0, {}),
                                 ZqExportGeneralOptions{base, 0}, ZqExportWavOptions{}, nullptr, nullptr, nullptr,
                                 nullptr))
        << exporter->GetFailureText();
    const WavFacts file = ReadWav(base + ".wav");
    ASSERT_EQ(file.exitCode, 0) << file.output;
    EXPECT_EQ(file.rate, 48000);
    EXPECT_EQ(file.channels, 2);
  }
}

// The fixture's recording without its blocks from `from` to `to`, as a recording holds nothing
// where its array fell too far behind.
class RecordingLacking : public RelabelledRecording {
 public:
  RecordingLacking(std::shared_ptr<SeekableStreamGroupSource> inner, ZqTimestamp from, ZqTimestamp to)
      : RelabelledRecording(std::move(inner), ZqKeyValueList()), mFrom(from), mTo(to) {}
  // The selection is asked for the full range and filtered on delivery. The gap is the one given
  // to the constructor, not the range asked for here.
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    return std::make_shared<Lacking>(RelabelledRecording::NewSelection(std::move(streams), from, to), mFrom, mTo);
  }

 private:
  class Lacking : public StreamsSelection {
   public:
    Lacking(std::shared_ptr<StreamsSelection> inner, ZqTimestamp from, ZqTimestamp to)
        : mInner(std::move(inner)), mFrom(from), mTo(to) {}
    // Each way of reading the blocks goes through Without, so the gap is there whichever one the
    // graph uses.
    void ProcessBlocks(BlockFunction blockFunction) override {
      mInner->ProcessBlocks(Without(std::move(blockFunction)));
    }
    void ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) override {
      // The consumer is held by reference, so it has to live as long as the inner selection may
      // still deliver blocks to it.
      mInner->ProcessBlocks(Without([&consumer](StreamDataBlockPtr block) { consumer.DataReady(std::move(block)); }));
    }
    void ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) override {
      // The completion is passed on unfiltered: it comes even if every block of the range falls
      // into the gap.
      mInner->ProcessBlocksAsync(Without(std::move(blockFunction)), std::move(completion));
    }
    void SetMaxBlockCount(int64_t maxBlockCount) override { mInner->SetMaxBlockCount(maxBlockCount); }
    void SetCallback(Callback callback) override { mInner->SetCallback(std::move(callback)); }
    Callback& GetCallback() override { return mInner->GetCallback(); }
    void Cancel() override { mInner->Cancel(); }

   private:
    BlockFunction Without(BlockFunction deliver) const {
      // The bounds and the function are copied into the filter, so it doesn't depend on this
      // object while blocks arrive asynchronously.
      return [deliver = std::move(deliver), from = mFrom, to = mTo](StreamDataBlockPtr block) {
        const ZqTimestamp t = block->GetSampleTimestamp();
        // The gap includes its start and excludes its end: with 0.3 s to 1.0 s, a block stamped
        // 0.3 is dropped and one stamped 1.0 is delivered. A block is kept or dropped whole, by
        // its own time.
        if (t < from || !(t < to)) deliver(std::move(block));
      };
    }
    std::shared_ptr<StreamsSelection> mInner;
    ZqTimestamp mFrom;
    ZqTimestamp mTo;
  };
  ZqTimestamp mFrom;
  ZqTimestamp mTo;
};

// A scene that begins where the recording holds nothing: the stereo file and the beam's UFF58
// file hold silence there and keep the scene's length, as they do for a stretch without data
// later on, instead of beginning with the first sound heard.
TEST_F(SceneAudioExportTest, AStretchTheRecordingLacksAtTheScenesStartIsSilenceThatKeepsTheScenesLength) {
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("jq");
  // The gap begins before the scene does, so blocks read ahead of the start are missing too.
  // Within the scene it lasts from 0.5 s to 1.0 s.
  const auto lacking = std::make_shared<RecordingLacking>(recording, At(0.3), At(1.0));
  const auto scene = MakeScene(SourceId(), 0.5, 2.5, {{"aaaa-left", kLeftTone.position, 0.5, 2.5}});
  {
    const std::string base = Output("stereo");
    ASSERT_TRUE(
        Exporter(StreamDataSynchronizer::Create({lacking}))
            ->Export(scene, ZqExportGeneralOptions{base, 0}, ZqExportWavOptions{}, nullptr, nullptr, nullptr, nullptr));
    const WavFacts file = ReadWav(base + ".wav");
    ASSERT_EQ(file.exitCode, 0) << file.output;
    EXPECT_NEAR(file.frames, 2 * 44100, 256) << "the scene's two seconds";
    ASSERT_EQ(file.firstNonZero.size(), 2u);
    // Half a second is 22050 samples; the tolerance of 512 is two blocks, about 12 ms. A file that
    // began with the first sound would have an index near 0.
    EXPECT_NEAR(file.firstNonZero[0], 0.5 * 44100, 512) << "silence for the half second without data";
  }
  {
    const std::string base = Output("beam");
    ASSERT_TRUE(Exporter(StreamDataSynchronizer::Create({lacking}))
                    ->Export(scene, ZqExportGeneralOptions{base, 0}, ZqExportUFF58Options{}, nullptr, nullptr, nullptr,
                             nullptr));
    const std::string reader = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/tests/data/export/read_uff58.py";
    // jq turns the samples into "is not zero" and takes the index of the first true. A silent file
    // gives "null", which is read as 0 below and fails the check.
    const zqtest::CommandResult read =
        zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(reader) + " " + zqtest::Quoted(base + ".uff") +
                    " | jq -r '[.count, (.values | map(. != 0) | index(true))] | map(tostring) | join(\" \")'");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    long long count = 0;
    long long firstSound = 0;
    std::istringstream(read.output) >> count >> firstSound;
    EXPECT_NEAR(count, 2 * 44100, 256) << "the scene's two seconds";
    EXPECT_NEAR(firstSound, 0.5 * 44100, 512) << "silence for the half second without data";
  }
}

// Cancelled from another thread at ten random blocks (run under ThreadSanitizer too): each export
// ends cancelled, its cancel task has run once and it leaves nothing behind.
TEST_F(SceneAudioExportTest, AnExportCancelledAtRandomMomentsEndsCleanly) {
  // A fixed seed, so that a failure can be repeated with the same blocks.
  std::mt19937 random(20261230);
  // The upper bound has to stay below the number of blocks in the scene: if the chosen block never
  // came, the second thread would wait for ever and so would the join.
  std::uniform_int_distribution<int> moment(1, 120);  // of the 1.2 s scene's 206 blocks
  for (int run = 0; run < 10; ++run) {
    const int block = moment(random);
    const auto exporter = Exporter();
    std::promise<void> reached;
    std::promise<void> cancelled;
    std::future<void> cancelledFuture = cancelled.get_future();
    int blocks = 0;
    ZqScopedConnection slot = ZqScopedConnection::Create(
        exporter->GetAudioSamplesReadySignal().connect([&](const float*, const float*, long long, ZqTimestamp) {
          // Equal only once per export, which matters because setting a promise twice throws. The
          // counter is touched only in this slot.
          if (++blocks != block) return;
          reached.set_value();
          // Holds the delivery of samples until Cancel has returned, so the cancel surely falls at
          // the chosen block. It also means that Cancel must not wait for rendering to stop, or
          // both threads would block each other.
          cancelledFuture.wait();
        }));
    std::thread canceller([&, reachedFuture = reached.get_future()]() mutable {
      // Waits for the chosen block and lets the export go on only after the cancel has been asked
      // for.
      reachedFuture.wait();
      exporter->Cancel();
      cancelled.set_value();
    });
    Calls calls;
    const std::string base = Output("random-" + std::to_string(run));
    const bool done =
        exporter->Export(MakeScene(SourceId(), 0.5, 1.7,
                                   {{"aaaa", kLeftTone.position, 0.5, 1.7}, {"bbbb", kRightTone.position, 0.5, 1.7}}),
                         ZqExportGeneralOptions{base, 0}, SingleBeams(), calls.Progress(), nullptr, nullptr, nullptr);
    // Joined before the checks and before the promises go out of scope, as destroying a thread
    // that was not joined ends the program.
    canceller.join();
    EXPECT_FALSE(done) << "cancelled at block " << block;
    EXPECT_EQ(calls.LastText(), "Cancelled") << block;
    // Here the cancel comes from outside and no cancel function is given, yet the task runs
    // exactly once, as it does after a poll.
    EXPECT_EQ(exporter->GetCancelTaskRunCount(), 1) << block;
    EXPECT_FALSE(std::filesystem::exists(base + ".wav")) << block;
    EXPECT_FALSE(std::filesystem::exists(base + "-singlebeams")) << block;
  }
}

}  // namespace

}  // namespace scene_audio_export_test

// The channel-data mode: the scene's range of a recording's 64 microphones as its raw int16
// file and description, then one mono WAV file per microphone, every sample unchanged, as sox
// and Python's wave module read them.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <zqf/crypto/ZqCryptoValue.h>

#include "SceneExportTestSupport.h"
#include "export/writer/ArrayTestRecording.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scene_channel_data_export_test {

namespace {

using namespace scene_export_test;

// The samples of a mono 16-bit WAV file as Python's wave module reads them: "rate frames" and
// the values.
std::pair<std::string, std::vector<int16_t>> ReadMono(const std::filesystem::path& file) {
  // The script prints a text line with rate and frame count, then the raw frames. The text layer
  // has to be flushed before anything goes to sys.stdout.buffer, or the header could land after
  // the samples. Its assert ends Python with a non-zero exit code for a file that is not mono
  // 16-bit.
  const zqtest::CommandResult result = zqtest::RunForOutput(
      "/usr/bin/python3 -c 'import sys, wave\nw = wave.open(sys.argv[1])\nassert w.getnchannels() == 1 and "
      "w.getsampwidth() == 2\nsys.stdout.write(\"%d %d\\n\" % (w.getframerate(), w.getnframes()))\n"
      "sys.stdout.flush()\nsys.stdout.buffer.write(w.readframes(w.getnframes()))' " +
      zqtest::Quoted(file.string()));
  // Only the first newline ends the header; a sample byte may have the value 10 as well.
  const size_t newline = result.output.find('\n');
  // A failed read gives a text no expected format equals, so the caller's comparison fails with
  // the file's name instead of this helper crashing.
  if (result.exitCode != 0 || newline == std::string::npos) return {"(unreadable)", {}};
  std::vector<int16_t> values((result.output.size() - newline - 1) / 2);
  // Copied byte by byte because the samples start at whatever offset the header's length leaves,
  // which need not suit an int16_t. The values come out right on a little-endian host, WAV's own
  // byte order.
  std::memcpy(values.data(), result.output.data() + newline + 1, values.size() * 2);
  return {result.output.substr(0, newline), values};
}

class SceneChannelDataExportTest : public testing::Test {
 protected:
  // The array's description is stored first and the recording written next, since opening it comes
  // last and needs the file in place.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    const std::string path = (recordings / "take.zqlint16").string();
    export_test::WriteArrayRecording(path, 1, 2.0, true);
    recording = PlaybackStreamGroup::Open(path, std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
  }
  // Each call makes a new exporter and a new synchroniser over the one shared recording, so no
  // export state passes from one exporter to another.
  std::shared_ptr<Mpeg4SceneExporter> Exporter() {
    auto exporter = std::make_shared<Mpeg4SceneExporter>();
    exporter->SelectSources(StreamDataSynchronizer::Create({recording}));
    return exporter;
  }
  // The scene has no audio tracks: this mode takes the time range and the source from it, not
  // beams.
  std::shared_ptr<ZqScene> Scene(double from, double to) {
    return MakeScene(recording->GetUniqueIdentifier(), from, to, {});
  }

  // Members are destroyed in reverse order, so the recording is released before the folder that
  // holds its file goes.
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder recordings;
  ZqTestTempFolder output;
  std::shared_ptr<PlaybackStreamGroup> recording;
};

TEST_F(SceneChannelDataExportTest, EveryMicrophoneGetsAFileWithEverySampleOfTheRangeUnchanged) {
  ZQ_REQUIRE_TOOL("sox");
  // Another export's raw file without its description lies in the folder already.
  ZqTestTempFolder::WriteFile(output / "other.int16", std::string(128, '\1'));
  const auto exporter = Exporter();
  std::vector<std::pair<double, std::string>> progress;
  const std::string base = (output / "scene").string();
  // 0.5 s to 1.4 s: 39690 frames, four chunks of 8192 and 6922 more.
  ASSERT_TRUE(exporter->Export(
      Scene(0.5, 1.4), ZqExportGeneralOptions{base, 0}, ZqExportChannelDataOptions{},
      [&](double fraction, std::string text) { progress.emplace_back(fraction, text); }, nullptr, nullptr, nullptr))
      << exporter->GetFailureText();
  // Stops the test here when nothing was reported, because back() on an empty vector is undefined.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(1.0, std::string("Done")));
  EXPECT_NE(std::find(progress.begin(), progress.end(),
                      std::make_pair(0.9, std::string("Generating wav data from channeldata"))),
            progress.end());
  EXPECT_TRUE(std::filesystem::exists(base + ".int16"));
  EXPECT_TRUE(std::filesystem::exists(base + ".json"));
  // The 128 bytes are exactly one frame of 64 int16 samples, so a conversion that picked up every
  // raw file in the folder would find valid data here and create other.wavs.
  EXPECT_EQ(ReadAll(output / "other.int16"), std::string(128, '\1')) << "only this export's raw files are converted";
  EXPECT_FALSE(std::filesystem::exists(output / "other.wavs"));

  const std::filesystem::path folder = base + ".wavs";
  size_t files = 0;
  // Counts every entry, so a stray file in the folder fails the test just as a missing channel
  // does.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 64u);
  const std::string last = zqtest::Quoted((folder / "channel_CH064.wav").string());
  // 0.9 s at 44100 Hz are 39690 samples; sox prints rate, bits and sample count on a line each.
  EXPECT_EQ(zqtest::Run("sox --i -r " + last + "; sox --i -b " + last + "; sox --i -s " + last).output,
            "44100\n16\n39690\n");
  // The first two channels, one from the middle and the last: a swapped or shifted channel order
  // shows up in at least one of them.
  for (int microphone : {1, 2, 33, 64}) {
    char name[32];
    std::snprintf(name, sizeof(name), "channel_CH%03d.wav", microphone);
    const auto [format, samples] = ReadMono(folder / name);
    EXPECT_EQ(format, "44100 39690") << name;
    // The loop below runs up to samples.size(), so an empty or short read would otherwise pass
    // with few or no comparisons.
    ASSERT_EQ(samples.size(), 39690u) << name;
    // A step of 997 gives 40 checks, the last at frame 38883, which reach into all five chunks at
    // varying offsets.
    for (size_t f = 0; f < samples.size(); f += 997) {
      // Channels count from 0 here and from 1 in the file names. The range starts at 0.5 s, so
      // frame 0 of the file is frame 22050 of the recording.
      EXPECT_EQ(samples[f], export_test::Value(0, microphone - 1, 22050 + static_cast<int64_t>(f))) << name << " " << f;
    }
  }
}

// Calls the conversion step directly on a handmade raw file, so the outcome does not depend on
// what a recording happens to contain.
TEST_F(SceneChannelDataExportTest, EveryInt16ValueComesBackUnchanged) {
  // One channel holding all 65536 values, and two channels of a partial last frame.
  std::vector<int16_t> all(65536);
  // Runs from -32768 at index 0 to 32767 at index 65535.
  for (int v = 0; v < 65536; ++v) all[static_cast<size_t>(v)] = static_cast<int16_t>(v - 32768);
  const std::filesystem::path raw = output / "all.int16";
  {
    // The enclosing block closes the stream, which flushes it; without that the conversion could
    // read a file still missing its end.
    std::ofstream file(raw, std::ios::binary);
    file.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size() * 2));
  }
  std::filesystem::create_directory(output / "all.wavs");
  Mpeg4SceneExporter::WriteChannelFiles(raw, output / "all.wavs", 1, 44100.0);
  const auto [format, samples] = ReadMono(output / "all.wavs" / "channel_CH001.wav");
  EXPECT_EQ(format, "44100 65536");
  EXPECT_EQ(samples, all);

  {
    // The file grows from 131072 to 131074 bytes. Read as two channels of 4 bytes a frame, that is
    // 32768 whole frames and 2 bytes over.
    std::ofstream file(raw, std::ios::binary | std::ios::app);
    file.write("\1\1", 2);  // half of a two-channel frame more
  }
  std::filesystem::create_directory(output / "two.wavs");
  // The same bytes are now read with another channel count and rate, which shows that both come
  // from the arguments and not from the raw file.
  Mpeg4SceneExporter::WriteChannelFiles(raw, output / "two.wavs", 2, 48000.0);
  EXPECT_EQ(ReadMono(output / "two.wavs" / "channel_CH002.wav").first, "48000 32768") << "the partial frame dropped";
}

TEST_F(SceneChannelDataExportTest, ACancelledExportRemovesEverythingItWrote) {
  const auto exporter = Exporter();
  const std::string base = (output / "cancelled").string();
  // The query answers true from its first call on. A cancel makes Export return false, and the
  // null progress callback has to be accepted too.
  EXPECT_FALSE(exporter->Export(
      Scene(0.5, 1.0), ZqExportGeneralOptions{base, 0}, ZqExportChannelDataOptions{}, nullptr, [] { return true; },
      nullptr, nullptr));
  EXPECT_TRUE(std::filesystem::is_empty(output.Path())) << "no raw file, description or WAV folder left";
}

// A failed export keeps what it wrote and names it: the description and the raw file the
// refused range left empty.
TEST_F(SceneChannelDataExportTest, ARangeOutsideTheRecordingFailsAndKeepsWhatItWrote) {
  const auto exporter = Exporter();
  std::string last;
  // The start lies inside the recording and only the end lies past it. This failure reaches the
  // caller as an error, unlike a cancel, and the same text stays readable on the exporter.
  EXPECT_EQ(ZqErrorText([&] {
              exporter->Export(
                  Scene(1.5, 3.0), ZqExportGeneralOptions{(output / "late").string(), 0}, ZqExportChannelDataOptions{},
                  [&](double, std::string text) { last = text; }, nullptr, nullptr, nullptr);
            }),
            "Cannot end a selection after end");
  EXPECT_EQ(last, "Failed");
  EXPECT_TRUE(exporter->IsFailed());
  EXPECT_EQ(exporter->GetFailureText(), "Cannot end a selection after end");
  // The vectors are compared in order: the raw file is listed before the description.
  const std::vector<std::string> kept{(output / "late.int16").string(), (output / "late.json").string()};
  EXPECT_EQ(exporter->GetWrittenFiles(), kept);
  for (const std::string& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

}  // namespace

}  // namespace scene_channel_data_export_test

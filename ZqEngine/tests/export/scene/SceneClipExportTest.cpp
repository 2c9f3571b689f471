// The clip modes: what they hand the recording splitter (range, file versions, formats, key,
// cancel query), the scene file beside a split-file clip, and what a cancel, a refused output
// and a failing splitter leave behind.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/scenemodel/ZqScene.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqFileIoStream.h>

#include "SceneExportTestSupport.h"
#include "export/writer/ArrayTestRecording.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace scene_clip_export_test {

namespace {

using namespace scene_export_test;

// One call of the splitter.
struct Cut {
  std::string input;
  std::string output;
  // Starts as the invalid version, so a call that left it unset could not match either version the
  // tests expect.
  FileVersion version = FileVersion::Storage_Version_Invalid;
  ZqTimestamp start;
  ZqTimestamp end;
  // The formats are kept as their text, which makes a failed comparison readable.
  std::string audio;
  std::string video;
};

class SceneClipExportTest : public testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    file = (recordings / "take.zqlint16").string();
    export_test::WriteArrayRecording(file, 1, 2.0, true);
    recording = PlaybackStreamGroup::Open(file, std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
  }
  // An exporter whose splitter records the call and writes a file (or a folder) at the output.
  std::shared_ptr<Mpeg4SceneExporter> Exporter(bool cancelInside = false) {
    auto exporter = std::make_shared<Mpeg4SceneExporter>();
    exporter->SelectSources(StreamDataSynchronizer::Create({recording}));
    exporter->SetRecordingFile(file, nullptr);
    // The lambda holds the fixture's address and writes to its members, so the exporter must not
    // run after the test has ended. Its parameter named output hides the folder member of the same
    // name.
    exporter->SetRecordingSplitter(
        [this, cancelInside](const std::string& input, const std::string& output, FileVersion version,
                             ZqTimestamp start, ZqTimestamp end, std::shared_ptr<ZqCryptoValue>,
                             std::function<void(double, std::string)> progress, std::function<bool()> cancel,
                             const BlockSourceFormat::FormatType& audio,
                             const BlockSourceFormat::FormatType& video) -> std::vector<ZqTimeRange> {
          cuts.push_back({input, output, version, start, end, audio.Text(), video.Text()});
          // Called without a check for an empty function. The int16 test passes a null progress
          // callback to Export, so the exporter must still hand over something callable; the same
          // holds for cancel below.
          progress(0.5, "Splitting...");
          // An int16 recording is a folder and a split-file recording a single file, so the
          // cleanup after a cancel has to cope with both.
          if (version == FileVersion::Storage_Version_Int16) {
            std::filesystem::create_directories(output);
          } else {
            ZqTestTempFolder::WriteFile(output, "clip");
          }
          // The flag is set only once the output exists. The exporter therefore gets as far as the
          // splitter, and a cancel has something to remove.
          if (cancelInside) cancelled = true;
          // The answer is ignored and the splitter returns normally, so it is up to the exporter
          // to notice the cancel afterwards.
          cancel();
          return {};
        });
    return exporter;
  }
  // Gives a path without extension; the exporter appends .zql, .zqlint16 or .zqscenes to it.
  std::string Base(const std::string& name) const { return (output / name).string(); }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder recordings;
  ZqTestTempFolder output;
  std::string file;
  std::shared_ptr<PlaybackStreamGroup> recording;
  // Collects the calls of all exporters of a test, so a test that exports repeatedly has to clear
  // it to count one export's calls.
  std::vector<Cut> cuts;
  bool cancelled = false;
};

TEST_F(SceneClipExportTest, ASplitFileClipIsPaddedWithinTheRecordingAndCarriesItsScene) {
  struct Case {
    double from;
    double to;
    double expectedFrom;
    double expectedTo;
    ZqExportSplitFileOptions options;
    std::string audio;
    std::string video;
  };
  // The padding on each side is 256 samples at 44100 Hz, about 5.8 ms.
  const double p = 256.0 / 44100.0;
  // Measured from the opened recording rather than taken as 2.0, so the second case ends exactly
  // where the recording does.
  const double last = (recording->GetEndPosition() - At(0.0)).GetSeconds();
  // The first case has room on both sides and becomes about 0.4942 s to 1.5058 s. The second
  // covers the whole recording, so padding would leave it at both ends and has to be cut off. The
  // two option pairs also show both choices of formats.
  const Case cases[] = {
      {0.5, 1.5, 0.5 - p, 1.5 + p, {1, 1}, "Unknown", "Unknown"},
      {0.0, last, 0.0, last, {0, 0}, "ArrayAudioFLAC", "VideoH264"},
  };
  for (const Case& c : cases) {
    cuts.clear();
    const auto exporter = Exporter();
    std::string lastText;
    const std::string base = Base("clip");
    const auto scene =
        MakeScene(recording->GetUniqueIdentifier(), c.from, c.to, {{"aaaa", kLeftTone.position, c.from, c.to}});
    ASSERT_TRUE(exporter->Export(
        scene, ZqExportGeneralOptions{base, 0}, c.options, [&](double, std::string text) { lastText = text; }, nullptr,
        nullptr, nullptr))
        << exporter->GetFailureText();
    EXPECT_EQ(lastText, "Done");
    // Guards the accesses to cuts[0] below.
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].input, file);
    EXPECT_EQ(cuts[0].output, base + ".zql");
    EXPECT_EQ(cuts[0].version, FileVersion::Storage_Version_4_0);
    // The padding is not a whole number of nanoseconds, so a microsecond of rounding is allowed;
    // that is still far less than the 5.8 ms being checked.
    EXPECT_NEAR((cuts[0].start - At(c.expectedFrom)).GetSeconds(), 0.0, 1e-6) << c.from;
    EXPECT_NEAR((cuts[0].end - At(c.expectedTo)).GetSeconds(), 0.0, 1e-6) << c.to;
    EXPECT_EQ(cuts[0].audio, c.audio);
    EXPECT_EQ(cuts[0].video, c.video);
    // The scene beside the clip reads back.
    const auto stored = ZqScene::LoadFromStream(
        ZqFileIoStream::Open(base + ".zqscenes/clippedscene.zqscene", ZqStream::Read), {recording}, {});
    EXPECT_EQ(stored->GetName(), "two tones");
    // The stored scene keeps its own start: only the clip is padded.
    EXPECT_EQ(stored->GetStartTime(), At(c.from));
    // Both cases export to the same base. A scene file left from the first could be read back in
    // the second and hide that none was written.
    std::filesystem::remove_all(base + ".zqscenes");
  }
}

TEST_F(SceneClipExportTest, AnInt16ClipIsExactlyTheScenesRange) {
  const auto exporter = Exporter();
  const std::string base = Base("int16");
  ASSERT_TRUE(exporter->Export(MakeScene(recording->GetUniqueIdentifier(), 0.5, 1.5, {}),
                               ZqExportGeneralOptions{base, 0}, ZqExportZqlInt16Options{}, nullptr, nullptr, nullptr,
                               nullptr));
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].output, base + ".zqlint16");
  EXPECT_EQ(cuts[0].version, FileVersion::Storage_Version_Int16);
  // Compared exactly, as this mode adds no padding; a shift of even one nanosecond fails.
  EXPECT_EQ(cuts[0].start, At(0.5));
  EXPECT_EQ(cuts[0].end, At(1.5));
  EXPECT_EQ(cuts[0].audio, "ArrayAudioPcmSignedInt16");
  EXPECT_EQ(cuts[0].video, "VideoJPEG");
}

TEST_F(SceneClipExportTest, ACancelledClipLeavesNeitherRecordingNorSceneFolder) {
  for (bool int16 : {false, true}) {
    const auto exporter = Exporter(true);
    std::string lastText;
    const std::string base = Base(int16 ? "cancelled-int16" : "cancelled");
    // Both arms are converted explicitly because the conditional operator needs a common type and
    // the two option structs have none.
    const ZqExportModeOptions mode =
        int16 ? ZqExportModeOptions(ZqExportZqlInt16Options{}) : ZqExportModeOptions(ZqExportSplitFileOptions{1, 1});
    // The query reads the flag that the splitter sets, so it answers false until the clip has been
    // written.
    EXPECT_FALSE(exporter->Export(
        MakeScene(recording->GetUniqueIdentifier(), 0.5, 1.5, {}), ZqExportGeneralOptions{base, 0}, mode,
        [&](double, std::string text) { lastText = text; }, [this] { return cancelled; }, nullptr, nullptr));
    EXPECT_EQ(lastText, "Cancelled");
    // Looks at the whole output folder, so a leftover under any name fails.
    EXPECT_TRUE(std::filesystem::is_empty(output.Path())) << int16;
    // Left at true, the flag would cancel the second round from its first query on, and the
    // cleanup of a written clip would go untested.
    cancelled = false;
  }
}

TEST_F(SceneClipExportTest, AClipOutsideItsFolderOrWithoutSplitterIsRefused) {
  struct Case {
    std::string base;
    std::string error;
  };
  // The first path leaves the folder at once; the second goes down into a and then up twice,
  // ending in the same parent. The error names the path as it was given, with its dots unresolved.
  const Case cases[] = {
      {Base("../escaped"), Mpeg4SceneExporter::kClipOutsideFolder + Base("../escaped") + ".zql"},
      {Base("a/../../b"), Mpeg4SceneExporter::kClipOutsideFolder + Base("a/../../b") + ".zql"},
  };
  for (const Case& c : cases) {
    const auto exporter = Exporter();
    EXPECT_EQ(ZqErrorText([&] {
                exporter->Export(MakeScene(recording->GetUniqueIdentifier(), 0.5, 1.5, {}),
                                 ZqExportGeneralOptions{c.base, 0}, ZqExportSplitFileOptions{1, 1}, nullptr, nullptr,
                                 nullptr, nullptr);
              }),
              c.error);
  }
  // Both paths are refused before the splitter is called, so nothing is written outside the
  // folder.
  EXPECT_TRUE(cuts.empty());
  // Without a splitter of its own the exporter cuts with the recording files' splitter; an
  // empty one is refused.
  auto bare = std::make_shared<Mpeg4SceneExporter>();
  bare->SelectSources(StreamDataSynchronizer::Create({recording}));
  // Names the file to cut; the splitter setting is deliberately left alone on this exporter.
  bare->SetRecordingFile(file, nullptr);
  EXPECT_TRUE(bare->Export(MakeScene(recording->GetUniqueIdentifier(), 0.5, 1.5, {}),
                           ZqExportGeneralOptions{Base("bare"), 0}, ZqExportZqlInt16Options{}, nullptr, nullptr,
                           nullptr, nullptr));
  const auto clip =
      ZqlFileUtils::GetCorrectInputStreamForFile(Base("bare") + ".zqlint16", ZqPasswordOrDecryptionKey{}, {});
  // The clip may start a little later or end a little earlier than asked, but must not reach
  // beyond the range.
  EXPECT_GE(clip->GetStartTimestamp(), At(0.5));
  EXPECT_LE(clip->GetEndTimestamp(), At(1.5));
  // The same exporter has just succeeded, so the missing splitter is the only thing that can make
  // the next export fail.
  bare->SetRecordingSplitter(nullptr);
  EXPECT_EQ(ZqErrorText([&] {
              bare->Export(MakeScene(recording->GetUniqueIdentifier(), 0.5, 1.5, {}),
                           ZqExportGeneralOptions{Base("empty"), 0}, ZqExportZqlInt16Options{}, nullptr, nullptr,
                           nullptr, nullptr);
            }),
            Mpeg4SceneExporter::kNoSplitter);
}

}  // namespace

}  // namespace scene_clip_export_test

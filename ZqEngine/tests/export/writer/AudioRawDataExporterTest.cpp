// The raw int16 export of a recording's microphones: one headerless int16 file and one JSON
// description per array, the layout of an array group beside them, frames aligned in time over
// the whole range, as sox and jq read them.
#include <core/export/writer/AudioRawDataExporter.h>

#include <core/storage/playback/PlaybackStreamGroup.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "ArrayTestRecording.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using export_test::kRecordingStartNs;
using export_test::Value;

// Seconds from the start of the recording become nanoseconds, cut to a whole one: 0.5 gives the
// start plus 500,000,000 ns.
ZqTimestamp At(double seconds) { return ZqTimestamp(kRecordingStartNs + static_cast<int64_t>(seconds * 1e9)); }

// Reads the file in the machine's own byte order. An odd last byte would be dropped by the
// division, and a file that cannot be opened gives an empty vector, so callers check the size
// before they index.
std::vector<int16_t> ReadInt16(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  std::vector<int16_t> values(bytes.size() / 2);
  std::memcpy(values.data(), bytes.data(), values.size() * 2);
  return values;
}

std::string Jq(const std::string& filter, const std::filesystem::path& file) {
  // jq ends its output with a newline. It is cut off below so that the expected texts can be
  // written without one.
  std::string text = zqtest::Run("jq -c " + zqtest::Quoted(filter) + " " + zqtest::Quoted(file.string())).output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class AudioRawDataExporterTest : public testing::Test {
 protected:
  // The store has to be written before any test body runs, because WriteArrayRecording builds its
  // ArrayConfiguration from the array's description.
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  }
  // Two seconds are asked for, but just whole blocks are stored: 88200 frames / 256 gives 344
  // blocks, that is 88064 frames or about 1.997 s. A range that is meant to succeed has to end
  // before that.
  std::shared_ptr<PlaybackStreamGroup> Record(int arrays, bool grouped, const std::set<int64_t>& missing = {}) {
    // The running number gives each recording of a test its own file, and the prefix is what
    // Files() filters on.
    const std::string path = (folder / ("recording-" + std::to_string(++recordings) + ".zqlint16")).string();
    export_test::WriteArrayRecording(path, arrays, 2.0, grouped, missing);
    return PlaybackStreamGroup::Open(path, std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
  }
  void Export(const std::shared_ptr<PlaybackStreamGroup>& recording, double from, double to, const std::string& name) {
    AudioRawDataExporter exporter;
    // The arrays are set up before the export starts. The group passed here comes from the
    // recording itself, and a recording written with `grouped` false carries no ArrayGroup
    // attribute.
    exporter.SetupArrays(recording, recording->GetArrayGroup());
    exporter.StartPostProcessing(At(from), At(to), (folder / name).string(),
                                 [this](double fraction, std::string text) { progress.emplace_back(fraction, text); });
  }
  // Lists what an export left in the folder. Names beginning with "recording-" are skipped, so no
  // export may use such a name.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("recording-", 0) != 0) names.push_back(name);
    }
    // directory_iterator promises no order, so the names are sorted to compare with fixed lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  int recordings = 0;
  // Fraction and text of each report in the order of arrival. Several calls of Export in one test
  // add to the same list.
  std::vector<std::pair<double, std::string>> progress;
};

TEST_F(AudioRawDataExporterTest, OneArrayGivesItsInt16FileAndDescriptionThatSoxAndJqRead) {
  ZQ_REQUIRE_TOOL("sox");
  ZQ_REQUIRE_TOOL("jq");
  // The range starts inside a block: frame 22050 is frame 34 of block 86, which begins at 86 * 256
  // = 22016. The start therefore has to be cut to the frame, not to the block.
  Export(Record(1, true), 0.5, 1.5, "scene.int16");
  EXPECT_EQ(Files(), (std::vector<std::string>{"scene.int16", "scene.json"}));
  const std::vector<int16_t> samples = ReadInt16(folder / "scene.int16");
  ASSERT_EQ(samples.size(), 64u * 44100u) << "2 M N bytes for the range's one second";
  const int64_t first = 22050;  // the frame of 0.5 s in the recording
  for (int64_t f : {int64_t(0), int64_t(1), int64_t(44099)}) {
    for (int c : {0, 17, 63}) {
      // For f = 1 and c = 17 this is index 81 and recording frame 22051: 1700 + 22051 % 97 - 3000
      // = 1700 + 32 - 3000 = -1268.
      EXPECT_EQ(samples[static_cast<size_t>(f * 64 + c)], Value(0, c, first + f)) << "frame " << f << ", mic " << c;
    }
  }
  // The file has no header, so sox is told type, width, channels and rate. Its statistics go to
  // stderr, hence the redirection, and they count samples over all channels: 64 * 44100 = 2822400.
  EXPECT_EQ(zqtest::Run("sox -t raw -e signed -b 16 -c 64 -r 44100 " +
                        zqtest::Quoted((folder / "scene.int16").string()) + " -n stat 2>&1 | grep Samples")
                .output,
            "Samples read:           2822400\n");
  // keys_unsorted keeps the keys in the order of the file, where keys would sort them and hide a
  // changed order.
  EXPECT_EQ(Jq("[.samplerate, .lengthInSeconds, .format, .unitInPosition, (.elements | length), "
               "(.elements[0] | keys_unsorted)]",
               folder / "scene.json"),
            "[44100,1,\"int16 interleaved\",\"meter\",64,[\"index\",\"x\",\"y\",\"z\"]]");
  EXPECT_EQ(Jq(".description | startswith(\"(example values) Fs=44100; %sampling rate                   M=256;\")",
               folder / "scene.json"),
            "true");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(0.0, std::string("Starting Int16 export...")));
  EXPECT_EQ(progress.back(), std::make_pair(1.0, std::string("Finished Int16 export...")));
}

TEST_F(AudioRawDataExporterTest, SeveralArraysAreIndexedWithTheLayoutOfTheirGroup) {
  ZQ_REQUIRE_TOOL("jq");
  // The extension of the given name is replaced, not kept: "two.wav" becomes the stem "two", to
  // which the array's index is added when there are several.
  Export(Record(2, true), 0.25, 1.25, "two.wav");
  EXPECT_EQ(Files(), (std::vector<std::string>{"two_0.int16", "two_0.json", "two_1.int16", "two_1.json",
                                               "two_multisetup.json"}));
  EXPECT_EQ(Jq("[.arrayCount, (.arrays | map(.serialNumber))]", folder / "two_multisetup.json"),
            "[2,[\"EXPORT-1\",\"EXPORT-2\"]]");
  for (int a = 0; a < 2; ++a) {
    const std::vector<int16_t> samples = ReadInt16(folder / ("two_" + std::to_string(a) + ".int16"));
    ASSERT_EQ(samples.size(), 64u * 44100u) << a;
    // Frame 11030 of the recording is expected here. 11030 % 97 is 69, so array 0 holds 300 + 69 -
    // 3000 = -2631 and array 1 holds 7369. The distance of 10000 would show swapped files, the
    // remainder a shifted start.
    EXPECT_EQ(samples[5 * 64 + 3], Value(a, 3, 11025 + 5)) << "the arrays aligned in time";
  }

  // Without a group the recording's arrays are not sorted into one: nothing to export.
  for (const std::string& name : Files()) std::filesystem::remove(folder / name);
  // The folder was emptied of exports just before, so an empty listing afterwards shows that the
  // refusal came before any file was made.
  EXPECT_EQ(ZqErrorText([&] { Export(Record(2, false), 0.25, 1.25, "loose"); }), AudioRawDataExporter::kNoArrayAudio);
  EXPECT_TRUE(Files().empty());
}

TEST_F(AudioRawDataExporterTest, AStretchWithoutStoredBlocksIsWrittenAsZerosSoTheFileHoldsTheWholeRange) {
  // Blocks 20 to 29 (each 256 frames at 44100 Hz) are missing.
  Export(Record(1, false, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29}), 0.0, 1.0, "gap");
  const std::vector<int16_t> samples = ReadInt16(folder / "gap.int16");
  ASSERT_EQ(samples.size(), 64u * 44100u);
  // Microphone 0 of frame 5119, the last one stored before the gap: 5119 % 97 - 3000 = -2925.
  EXPECT_EQ(samples[static_cast<size_t>(20 * 256 * 64 - 64)], Value(0, 0, 20 * 256 - 1)) << "before the gap";
  // Microphone 9 of array 0 holds values from -2100 to -2004 wherever a block is stored, so a 0
  // cannot be recorded data.
  for (int64_t f = 20 * 256; f < 30 * 256; f += 100) EXPECT_EQ(samples[static_cast<size_t>(f * 64 + 9)], 0) << f;
  EXPECT_EQ(samples[static_cast<size_t>(30 * 256 * 64 + 9)], Value(0, 9, 30 * 256)) << "after it, in its place";
}

// The files of a failed export stay as far as they got, closed: here the descriptions and the
// raw file the refused range left empty.
TEST_F(AudioRawDataExporterTest, AFailedExportKeepsTheFilesItMade) {
  const auto recording = Record(1, true);
  // The exporter is used directly instead of through Export(), since it is asked for its written
  // files after the failure.
  AudioRawDataExporter exporter;
  exporter.SetupArrays(recording, recording->GetArrayGroup());
  EXPECT_EQ(ZqErrorText([&] {
              // The start at 1.5 s lies in the recording, but the end at 5 s is beyond its last
              // block.
              exporter.StartPostProcessing(At(1.5), At(5.0), (folder / "late").string(), [](double, std::string) {});
            }),
            "Cannot end a selection after end");
  EXPECT_EQ(Files(), (std::vector<std::string>{"late.int16", "late.json"}));
  EXPECT_EQ(exporter.GetWrittenFiles(),
            (std::vector<std::filesystem::path>{folder / "late.int16", folder / "late.json"}));
  EXPECT_EQ(std::filesystem::file_size(folder / "late.int16"), 0u);
  // The target's folder does not exist. The unchanged listing below also shows that the export did
  // not create it.
  EXPECT_NE(ZqErrorText([&] { Export(recording, 0.5, 1.0, "missing/folder/x"); }), kZqNoException);
  EXPECT_EQ(Files(), (std::vector<std::string>{"late.int16", "late.json"}));
}

TEST(AudioRawDataExporterMetadataTest, TheDescriptionReadsBackAndNamesAMissingKey) {
  AudioRawDataExporter::Metadata metadata;
  metadata.samplerate = 48000.0;
  metadata.lengthInSeconds = 2.5;
  metadata.format = AudioRawDataExporter::kFormat;
  metadata.unitInPosition = AudioRawDataExporter::kUnit;
  metadata.description = "text";
  // These positions go through the list and back; the second one consists of binary fractions, so
  // it can be compared exactly.
  metadata.elements = {{0, {0.1f, -0.2f, 0.0f}}, {1, {0.5f, 0.25f, 0.125f}}};
  ZqKeyValueList list = AudioRawDataExporter::SerializeMetadata(metadata);
  const AudioRawDataExporter::Metadata back = AudioRawDataExporter::DeserializeMetadata(list);
  EXPECT_EQ(back.samplerate, 48000.0);
  EXPECT_EQ(back.lengthInSeconds, 2.5);
  EXPECT_EQ(back.format, "int16 interleaved");
  ASSERT_EQ(back.elements.size(), 2u);
  EXPECT_EQ(back.elements[1].index, 1);
  EXPECT_EQ(back.elements[1].position, (ZqPoint3<float>(0.5f, 0.25f, 0.125f)));
  // With one key gone the read must fail with that key's name rather than fill in a default.
  list.Remove("unitInPosition");
  EXPECT_EQ(ZqErrorText([&] { AudioRawDataExporter::DeserializeMetadata(list); }),
            "ZqKeyValueList::Get() Invalid key: unitInPosition");
}

}  // namespace

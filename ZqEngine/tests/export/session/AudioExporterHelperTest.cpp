// The WAV export helper: written under the temporary path, moved to the final path when it goes
// (replacing a file there), read back by sox and Python's wave module.
#include <core/export/session/AudioExporterHelper.h>

#include "ExportTestSupport.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using export_test::Output;

// "rate channels frames" as Python's wave module reads the file.
std::string WaveInfo(const std::filesystem::path& file) {
  return Output(
      "/usr/bin/python3 -c 'import wave,sys; w=wave.open(sys.argv[1]); "
      "print(w.getframerate(), w.getnchannels(), w.getnframes(), w.getsampwidth())' " +
      zqtest::Quoted(file.string()));
}

TEST(AudioExporterHelperTest, WritesTheBlocksUnderTheTemporaryNameAndMovesTheFileAtTheEnd) {
  ZQ_REQUIRE_TOOL("soxi");
  struct Case {
    const char* name;
    bool stereo;
    int blocks;
    const char* info;  // rate channels frames width
  };
  const Case cases[] = {
      {"stereo", true, 3, "48000 2 768 2"},
      {"mono", false, 3, "48000 1 768 2"},
      {"no data", true, 0, "48000 2 0 2"},
  };
  for (const Case& c : cases) {
    ZqTestTempFolder folder;
    const std::filesystem::path temporary = folder.Path() / ".take.wav";
    const std::filesystem::path final = folder.Path() / "take.wav";
    std::ofstream(final) << "an older file";
    std::vector<float> left(256, 0.25f);
    std::vector<float> right(256, -0.5f);
    {
      AudioExporterHelper helper(temporary, final, 48000.0, c.stereo);
      EXPECT_TRUE(std::filesystem::exists(temporary)) << c.name;
      for (int block = 0; block < c.blocks; ++block) {
        if (c.stereo) {
          helper.AddStereoSoundData(left.data(), right.data(), 256);
        } else {
          helper.AddMonoSoundData(left.data(), 256);
        }
      }
      EXPECT_EQ(std::filesystem::file_size(final), 13u) << c.name << ": the older file stays while writing";
    }
    EXPECT_FALSE(std::filesystem::exists(temporary)) << c.name;
    ASSERT_TRUE(std::filesystem::exists(final)) << c.name;
    EXPECT_EQ(WaveInfo(final), c.info) << c.name;
    EXPECT_EQ(Output("soxi -c " + zqtest::Quoted(final.string())), c.stereo ? "2" : "1") << c.name;
    EXPECT_EQ(Output("soxi -s " + zqtest::Quoted(final.string())), std::to_string(c.blocks * 256)) << c.name;
  }
}

// The sound is the only copy there is: when it cannot be moved, the complete file stays where it
// was written.
TEST(AudioExporterHelperTest, AFailedMoveIsReportedAndKeepsTheFileAtItsTemporaryPath) {
  ZqTestTempFolder folder;
  const std::filesystem::path temporary = folder.Path() / ".take.wav";
  // A folder that holds a file cannot be replaced by the WAV file.
  const std::filesystem::path final = folder.Path() / "take.wav";
  std::filesystem::create_directories(final / "inside");
  auto helper = std::make_unique<AudioExporterHelper>(temporary, final, 44100.0, true);
  std::vector<float> samples(100, 0.1f);
  helper->AddStereoSoundData(samples.data(), samples.data(), 100);
  EXPECT_FALSE(helper->Finish());
  EXPECT_TRUE(std::filesystem::is_directory(final / "inside"));
  EXPECT_FALSE(helper->Finish()) << "finished once";
  helper.reset();
  ASSERT_TRUE(std::filesystem::exists(temporary));
  EXPECT_EQ(Output("soxi -s " + zqtest::Quoted(temporary.string())), "100") << "the whole sound, in a whole file";
}

TEST(AudioExporterHelperTest, RefusesDataOfTheOtherWidth) {
  ZqTestTempFolder folder;
  AudioExporterHelper mono(folder.Path() / ".a.wav", folder.Path() / "a.wav", 44100.0, false);
  std::vector<float> samples(10, 0.0f);
  EXPECT_THROW(mono.AddStereoSoundData(samples.data(), samples.data(), 10), std::runtime_error);
  AudioExporterHelper stereo(folder.Path() / ".b.wav", folder.Path() / "b.wav", 44100.0, true);
  EXPECT_THROW(stereo.AddMonoSoundData(samples.data(), 10), std::runtime_error);
}

}  // namespace

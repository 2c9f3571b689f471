#include <shell/files/ZQLFileOpenRouter.h>

#include <core/recording/format/StreamsStorageWriter_5_1.h>

#include "recording/format/Recording51TestSupport.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zqlfile_open_router_test {

namespace fs = std::filesystem;

namespace {

// What the routing did, in order: "preset <path>", "open <path>", "message <title>: <text>".
struct Calls {
  std::vector<std::string> log;
  bool recording = false;
};

ZQLFileOpenRouter::Targets FakeTargets(Calls& calls) {
  ZQLFileOpenRouter::Targets targets;
  targets.loadPreset = [&calls](const std::string& path) { calls.log.push_back("preset " + path); };
  targets.openSource = [&calls](const std::string& path) { calls.log.push_back("open " + path); };
  targets.openLink = [&calls](const std::string& link) { calls.log.push_back("link " + link); };
  targets.recordingRuns = [&calls] { return calls.recording; };
  targets.showMessage = [&calls](const std::string& title, const std::string& text) {
    calls.log.push_back("message " + title + ": " + text);
  };
  // Files whose content is "recording" open; the rest (encrypted ones included) throw.
  targets.probeRecording = [](const std::string& path) {
    if (ZqTestTempFolder::ReadFile(path) != "recording") throw std::runtime_error("no recording");
  };
  return targets;
}

std::string NotFoundText(const std::string& base, const std::string& bundle) {
  return "message Source file not found: Could not find the source file " + base +
         ".vel for the supplied scenes bundle " + bundle +
         ".\n\nWhene moving .scenes bundles the corresponding .vel file or .zqls/.zqld bundle must be moved too.";
}

const std::string kRecordingRefused = "message Recording in progress: File selection is not possible when recording";

}  // namespace

TEST(ZQLFileOpenRouterTest, RoutesEachKindOfFile) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // beside the opened one, with "recording" content unless "*"
    std::string opened;
    bool recording;
    std::vector<std::string> expected;  // "%" stands for the folder
  };
  const std::vector<Case> cases = {
      {"preset", {}, "scene.velpreset", false, {"preset %/scene.velpreset"}},
      {"preset while recording", {}, "scene.velpreset", true, {"preset %/scene.velpreset"}},
      {"upper-case ending is no preset", {}, "X.VELPRESET", false, {"open %/X.VELPRESET"}},
      {"upper-case ending while recording", {}, "X.VELPRESET", true, {kRecordingRefused}},
      {"recording", {}, "take.vel", false, {"open %/take.vel"}},
      {"recording while recording", {}, "take.vel", true, {kRecordingRefused}},
      {"scenes with .vel and .veld", {"X.vel", "X.veld"}, "X.velscenes", false, {"open %/X.vel"}},
      {"scenes with .veld", {"X.veld", "X.vels"}, "X.velscenes", false, {"open %/X.veld"}},
      {"scenes with .vels", {"X.vels"}, "X.velscenes", false, {"open %/X.vels"}},
      {"scenes by folder search", {"X_1.veld", "Y.vel"}, "X.velscenes", false, {"open %/X_1.veld"}},
      {"scenes beside an encrypted recording",
       {"*X_1.veld", "Y.vel"},
       "X.velscenes",
       false,
       {NotFoundText("X", "X.velscenes")}},
      {"scenes alone", {}, "X.velscenes", false, {NotFoundText("X", "X.velscenes")}},
      {"scenes found while recording", {"X.vel"}, "X.velscenes", true, {kRecordingRefused}},
      {"scenes ending is case-sensitive", {"X.vel"}, "X.VELSCENES", false, {"open %/X.VELSCENES"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    for (const std::string& file : c.files) {
      const bool unreadable = file[0] == '*';
      ZqTestTempFolder::WriteFile(folder / file.substr(unreadable ? 1 : 0), unreadable ? "encrypted" : "recording");
    }
    ZqTestTempFolder::WriteFile(folder / c.opened, "scenes");
    Calls calls;
    calls.recording = c.recording;
    ZQLFileOpenRouter(FakeTargets(calls), {}).OpenFile((folder / c.opened).string());
    std::vector<std::string> expected;
    for (std::string line : c.expected) {
      if (const size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, folder.Path().string());
      expected.push_back(line);
    }
    EXPECT_EQ(calls.log, expected);
  }
}

TEST(ZQLFileOpenRouterTest, LinksGoToTheBrowserAsTheyAre) {
  Calls calls;
  calls.recording = true;  // the browser itself refuses links while recording
  const ZQLFileOpenRouter router(FakeTargets(calls), {});
  router.OpenFile("zqrelay://rec.local/file?path=/rec/a.velpreset");
  router.OpenFile("zqdownload://rec.local/multi?start=x");
  EXPECT_EQ(calls.log, (std::vector<std::string>{"link zqrelay://rec.local/file?path=/rec/a.velpreset",
                                                 "link zqdownload://rec.local/multi?start=x"}));
}

TEST(ZQLFileOpenRouterTest, WithoutMessageTargetDropsTheMessage) {
  ZqTestTempFolder folder;
  Calls calls;
  calls.recording = true;
  auto targets = FakeTargets(calls);
  targets.showMessage = nullptr;
  ZQLFileOpenRouter(targets, {}).OpenFile((folder / "take.vel").string());
  EXPECT_TRUE(calls.log.empty());
}

// The probe of the running application opens real recordings and refuses encrypted ones without
// asking for a password.
TEST(ZQLFileOpenRouterTest, ApplicationProbeSkipsEncryptedRecordings) {
  ZqTestTempFolder folder;
  auto write = [&](const std::string& name, bool encrypted) {
    StreamsStorageWriter_5_1 writer;
    writer.Open((folder / name).string());
    if (encrypted) writer.SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, rec51::TestKey());
    rec51::Declare(writer);
    for (const auto& block : rec51::SampleBlocks(1)) writer.AppendBlock(rec51::MakeBlock(block));
    writer.Close();
  };
  write("X_1.veld", true);
  ZqTestTempFolder::WriteFile(folder / "X.velscenes", "scenes");
  Calls calls;
  auto targets = FakeTargets(calls);
  targets.probeRecording = ZQLFileOpenRouter::ApplicationTargets(nullptr).probeRecording;
  const ZQLFileOpenRouter router(targets, {});
  EXPECT_EQ(router.FindRecordingOfScenes((folder / "X.velscenes").string()), "");
  try {
    targets.probeRecording((folder / "X_1.veld").string());
    ADD_FAILURE() << "an encrypted recording opened";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), ZQLFileOpenRouter::kEncryptedRefused);
  }
  write("X_2.veld", false);
  EXPECT_EQ(router.FindRecordingOfScenes((folder / "X.velscenes").string()), (folder / "X_2.veld").string());
}

}  // namespace zqlfile_open_router_test

// The desktop's handling of files: the file manager's reveal over the session bus and the
// desktop's opener, each run as a helper program, here stand-ins on PATH that record what they
// were given.
#include <zqf/platform/ZqPlatform.h>

#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

class ZqPlatformFilesTest : public testing::Test {
 protected:
  // A stand-in for the helper that writes its arguments, one per line, and exits with `status`.
  void Helper(const std::string& name, int status) {
    const std::filesystem::path script = bin / name;
    ZqTestTempFolder::WriteFile(
        script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (bin / (name + ".args")).string() +
                    ".tmp\nmv " + (bin / (name + ".args")).string() + ".tmp " + (bin / (name + ".args")).string() +
                    "\nexit " + std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string Arguments(const std::string& name) {
    const std::filesystem::path file = bin / (name + ".args");
    if (!ZqWaitUntil([&] { return std::filesystem::exists(file); })) return "(not run)";
    return ZqTestTempFolder::ReadFile(file);
  }

  const ZqTestTempFolder bin;
  const ZqScopedEnvironment path{"PATH", bin.Path().string() + ":/usr/bin:/bin"};
};

TEST_F(ZqPlatformFilesTest, ShowFileAsksTheFileManagerToShowTheFileByItsUri) {
  Helper("gdbus", 0);
  ZqPlatform::GetInstance()->SystemShowFile("/data/exports/scene 1's \"take\".wav");
  EXPECT_EQ(Arguments("gdbus"),
            "call\n--session\n--timeout\n10\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
            "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n"
            "['file:///data/exports/scene%201%27s%20%22take%22.wav']\n\n");
}

TEST_F(ZqPlatformFilesTest, OpenFileHandsTheAbsolutePathToTheDesktopsOpener) {
  Helper("xdg-open", 0);
  ZqPlatform::GetInstance()->SystemOpenFile("/data/-scene.mp4");
  EXPECT_EQ(Arguments("xdg-open"), "/data/-scene.mp4\n");
}

TEST_F(ZqPlatformFilesTest, WithoutAnAnswerNothingIsShownAndALineIsLogged) {
  ZqLogCapture log;
  Helper("gdbus", 1);
  ZqPlatform::GetInstance()->SystemShowFile("/data/scene.wav");
  EXPECT_TRUE(log.WaitFor("SystemShowFile: no file manager showed /data/scene.wav"));
  // No helper at all.
  const ZqScopedEnvironment nowhere("PATH", bin.Path().string() + "/missing");
  ZqPlatform::GetInstance()->SystemOpenFile("/data/scene.mp4");
  EXPECT_TRUE(log.WaitFor("SystemOpenFile: the desktop did not open /data/scene.mp4"));
}

}  // namespace

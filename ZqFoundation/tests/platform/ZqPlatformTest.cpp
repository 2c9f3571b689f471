/*
 * Checks what the platform object reports on a Linux desktop: its folders, the running executable,
 * the isochronous USB set-up and the devices it lacks, and then the disk unmounters. The platform
 * is one object for the whole process, while the folders follow the environment at the time of the
 * call, so the tests change variables and ask the same object again. The fixture supplies a folder
 * of its own to point those variables at. Unmounters answer through a callback, which Outcome
 * collects under a lock so that a test can wait for it.
 */
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"

#include <zqf/error/ZqException.h>
#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqDiskUnmounter.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>
#include "ZqFakeDiskUnmounter.h"
#include "support/ZqLogCapture.h"
#include "zqf/platform/linux/ZqLinuxPlatform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zq_platform_test {

namespace fs = std::filesystem;

namespace {

// The XDG variables the tests change are restored afterwards.
class ZqPlatformTest : public ::testing::Test {
 protected:
  // Must stand before `folder_`, which is initialised from it; members are built in the order they
  // are declared.
  ZqScopedXdgFolders xdg_;
  const fs::path folder_ = xdg_.Path();
};

TEST_F(ZqPlatformTest, PutsLogsInTheXdgStateFolder) {
  ZqPlatform* platform = ZqPlatform::GetInstance();
  ASSERT_EQ(platform, ZqPlatform::GetInstance());

  // Set after the platform exists: the path must be worked out at the call, not remembered from
  // when the platform was made.
  ASSERT_EQ(::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1), 0);
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Logs), folder_ / "state" / "Brellix" / "Logs");
  EXPECT_TRUE(fs::is_directory(folder_ / "state" / "Brellix" / "Logs"));

  // Without the variable (or with a relative one) the default under the home folder.
  const char* home = std::getenv("HOME");
  // Copied into a string, since the pointer from getenv may no longer be valid after the setenv
  // below.
  const std::string savedHome = home != nullptr ? home : "";
  ASSERT_EQ(::setenv("HOME", (folder_ / "home").c_str(), 1), 0);
  // The XDG rules want absolute paths, so a relative value counts as if it weren't set.
  ASSERT_EQ(::setenv("XDG_STATE_HOME", "relative", 1), 0);
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Logs),
            folder_ / "home" / ".local" / "state" / "Brellix" / "Logs");
  ::setenv("HOME", savedHome.c_str(), 1);
}

// The markers of the unit's start lie in the user's own runtime folder, never in a temporary
// folder that every user can write.
TEST_F(ZqPlatformTest, TheTemporaryDirectoryIsTheRuntimeFolderElseTheStateFolder) {
  ZqPlatform* platform = ZqPlatform::GetInstance();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An optional, so that a variable that wasn't set is told apart from an empty one: if it was
  // unset, the unsetenv below already leaves it as it was.
  const std::optional<std::string> saved = runtime != nullptr ? std::optional<std::string>(runtime) : std::nullopt;
  ASSERT_EQ(::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1), 0);
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1), 0);
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Temporary), folder_ / "run");
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", "relative", 1), 0);
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Temporary), folder_ / "state");
  ASSERT_EQ(::unsetenv("XDG_RUNTIME_DIR"), 0);
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Temporary), folder_ / "state");
  EXPECT_NE(platform->GetDirectory(ZqPlatform::SystemDirectory::Temporary), fs::temp_directory_path());
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

// Threads asking at once get the one platform; it is announced once at most (once when this
// test makes it).
TEST_F(ZqPlatformTest, ThreadsAskingAtOnceGetTheOnePlatform) {
  ZqLogCapture log;
  // Holds the threads back until all four exist; without it the first could have its answer before
  // the last was started, and the calls would not overlap.
  std::atomic<bool> go{false};
  ZqPlatform* seen[4] = {};
  std::vector<std::thread> threads;
  for (ZqPlatform*& platform : seen) {
    // `platform` refers to an element of `seen`, so the reference stays good after the loop moves
    // on. Each thread writes its own element and needs no lock.
    threads.emplace_back([&go, &platform] {
      while (!go.load()) {
      }
      platform = ZqPlatform::GetInstance();
    });
  }
  go = true;
  // The joins make the threads' writes visible here, so `seen` must not be read before them.
  for (std::thread& thread : threads) thread.join();
  for (ZqPlatform* platform : seen) EXPECT_EQ(platform, seen[0]);
  EXPECT_NE(dynamic_cast<ZqLinuxPlatform*>(seen[0]), nullptr);
  EXPECT_LE(log.CountAt(3, "Hardware platform: linux (ZqLinuxPlatform)"), 1u);
}

TEST_F(ZqPlatformTest, TellsTheLoggerToWriteIntoTheStateFolderNamedAfterTheProgram) {
  // The time is part of the file name and of the logged line, so it has to be known: 1715933350 is
  // 2024-05-17 08:09:10 UTC, and the 123456 microseconds appear as .123.
  ZqScopedWallClock clock(1715933350, 123456);
  ZqPrintUsePlatformLogFolder();
  ZqPrintSetLogLevel(2);
  ZqPrintWarning("into the file");
  // The log level and folder belong to the whole process, so both are set again before the file is
  // read. The file must hold exactly the one line.
  ZqPrintSetLogLevel(0);
  ZqPrintSetLogFolder("", "");
  // The name also carries the process id and the program's name, so renaming the test program
  // means changing this line.
  const fs::path file = folder_ / "state" / "Brellix" / "Logs" /
                        ("2024-05-17T08.09.10UTC-" + std::to_string(::getpid()) + "-ZqFoundation_platform_tests.log");
  EXPECT_EQ(ZqTestTempFolder::ReadFile(file), "2024/05/17 08:09:10.123-UTC - WARNING: into the file\n");
}

TEST_F(ZqPlatformTest, PutsSettingsInTheXdgDataFolderPerProgram) {
  ZqPlatform* platform = ZqPlatform::GetInstance();
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1), 0);
  // The program's name is the last part, so two programs don't share settings.
  const fs::path expected = folder_ / "data" / "Brellix" / "ZqFoundation_platform_tests";
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Settings), expected);
  EXPECT_TRUE(fs::is_directory(expected));

  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  ASSERT_EQ(::setenv("HOME", (folder_ / "home").c_str(), 1), 0);
  ASSERT_EQ(::unsetenv("XDG_DATA_HOME"), 0);
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Settings),
            folder_ / "home" / ".local" / "share" / "Brellix" / "ZqFoundation_platform_tests");
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(ZqPlatformTest, PutsResourcesInTheXdgDataFolderAndKnowsTheHomeFolder) {
  ZqPlatform* platform = ZqPlatform::GetInstance();
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1), 0);
  // Unlike the settings, the path has no program name in it.
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Resources), folder_ / "data" / "Brellix" / "Resources");
  EXPECT_FALSE(fs::exists(folder_ / "data" / "Brellix" / "Resources")) << "only read, never made";
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing),
            folder_ / "data" / "Brellix" / "Resources" / "array-processing");

  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  ASSERT_EQ(::setenv("HOME", (folder_ / "home").c_str(), 1), 0);
  EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Home), folder_ / "home");
  ::setenv("HOME", savedHome.c_str(), 1);
  // The variant's empty alternative stands for "no battery access".
  EXPECT_TRUE(std::holds_alternative<std::monostate>(platform->GetBatteryAccess()));
}

TEST_F(ZqPlatformTest, FindsTheWebInterfaceInTheProgramsDataFolderBesideItsBinFolder) {
  // For an executable /opt/x/bin/prog the expected folder is /opt/x/share/prog/webui: two steps up
  // from the file, then down again by its name.
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::WebUi),
            executable.parent_path().parent_path() / "share" / executable.filename() / "webui");
}

TEST_F(ZqPlatformTest, RefusesFoldersItDoesNotOffer) {
  for (const int kind : {4, 9, -1}) {
    try {
      ZqPlatform::GetInstance()->GetDirectory(static_cast<ZqPlatform::SystemDirectory>(kind));
      // FAIL returns from the test, so the remaining values are not tried after it.
      FAIL() << "unknown folder given";
    } catch (const ZqException& error) {
      EXPECT_EQ(std::string(error.what()), "Unknown directory: " + std::to_string(kind));
      EXPECT_EQ(error.GetKind(), ZqErrorKind::Unsupported);
    }
  }
}

// The desktop folder is the one the XDG user folders name, else the home folder's "Desktop";
// the web interface lies in the resources. Neither is made.
TEST_F(ZqPlatformTest, FindsTheDesktopAsTheUserFoldersNameItAndTheWebInterfaceInTheResources) {
  ZqPlatform* platform = ZqPlatform::GetInstance();
  const ZqScopedEnvironment home("HOME", (folder_ / "home").string());
  struct Case {
    const char* line;  // of user-dirs.dirs; none: no file
    fs::path expected;
  };
  // $HOME is replaced and an absolute path is taken as it stands; a relative path, a commented
  // line or no file at all gives the home folder's Desktop.
  const Case cases[] = {
      {nullptr, folder_ / "home" / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", folder_ / "home" / "Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"$HOME\"", folder_ / "home"},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"relative/desk\"", folder_ / "home" / "Desktop"},
      {"# XDG_DESKTOP_DIR=\"/srv/commented\"", folder_ / "home" / "Desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "no file");
    // Clears the file of the round before, so that no case sees another's line.
    fs::remove_all(folder_ / "config");
    if (c.line != nullptr) {
      fs::create_directories(folder_ / "config");
      // The music line comes first to show that other keys are passed over.
      ZqTestTempFolder::WriteFile(folder_ / "config" / "user-dirs.dirs",
                                  std::string("XDG_MUSIC_DIR=\"$HOME/Music\"\n") + c.line + "\n");
    }
    EXPECT_EQ(platform->GetDirectory(ZqPlatform::SystemDirectory::Desktop), c.expected);
  }
  EXPECT_FALSE(fs::exists(folder_ / "home" / "Desktop"));
}

TEST_F(ZqPlatformTest, FindsTheRunningExecutable) {
  const ZqPlatform* platform = ZqPlatform::GetInstance();
  const fs::path executable = platform->GetProductExecutablePath("");
  EXPECT_EQ(executable, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(executable.filename(), "ZqFoundation_platform_tests");
  // An empty name gives the executable itself, any other name a path beside it. No such helper is
  // made here, so the path is given without the file being there.
  EXPECT_EQ(platform->GetProductExecutablePath("helper"), executable.parent_path() / "helper");
}

TEST_F(ZqPlatformTest, GivesTheIsochronousSetUpOfTheArrayEndpoints) {
  struct Case {
    uint8_t address;
    ZqUsbIsoEndpointConfig expected;
  };
  // The top bit of a USB endpoint address marks the direction towards the host, so 0x87 is
  // endpoint 7, inbound.
  const Case cases[] = {{0x87, {8, 8, 4, 4}}, {0x88, {8, 8, 4, 2}}, {0x89, {2, 8, 2, 0}}};
  const ZqPlatform* platform = ZqPlatform::GetInstance();
  for (const Case& c : cases) {
    // As an int the address is traced as a number, 135 for 0x87; a uint8_t would be printed as a
    // character.
    SCOPED_TRACE(int(c.address));
    EXPECT_EQ(platform->GetMorvaneUsbIsoConfigurationForEndpoint(nullptr, ZqUsbEndpoint{c.address, true, 1024, 1, 0}),
              c.expected);
  }
}

TEST_F(ZqPlatformTest, RefusesIsochronousSetUpForOtherEndpoints) {
  // 0x86 and 0x8A lie just outside the supported 0x87 to 0x89; 0x07 and 0x09 have supported
  // endpoint numbers but lack the inbound bit.
  for (const uint8_t address : {0x00, 0x07, 0x81, 0x86, 0x8A, 0x09}) {
    SCOPED_TRACE(int(address));
    try {
      ZqPlatform::GetInstance()->GetMorvaneUsbIsoConfigurationForEndpoint(nullptr, ZqUsbEndpoint{address});
      FAIL() << "a set-up was given";
    } catch (const ZqMorvaneDeviceException& error) {
      EXPECT_STREQ(error.what(), "Not a supported iso endpoint address.");
      EXPECT_EQ(error.GetErrorCode(), -8);
    }
  }
}

TEST_F(ZqPlatformTest, DesktopsHaveNoGnssReceiverAndNoPositionStreamCapability) {
  const ZqPlatform* platform = ZqPlatform::GetInstance();
  // A missing receiver is reported as null, not as an exception.
  EXPECT_EQ(platform->CreateGnssDevice(), nullptr);
  EXPECT_FALSE(platform->GetCapabilitySupported(ZqPlatform::Capability::PositionStream));
}

// Waits for the one outcome an unmounter reports.
class Outcome {
 public:
  // The callback keeps a pointer to this object, so the Outcome must outlive whatever may still
  // call it; the tests declare it before the unmounter.
  ZqDiskUnmounter::Callback Callback() {
    return [this](bool unmounted) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++calls_;
      value_ = unmounted;
      // Notified with the lock held: a waiter can't return, and perhaps destroy this object, until
      // the notification is done.
      changed_.notify_all();
    };
  }
  std::optional<bool> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before sleeping, so an answer that came before the wait is not
    // missed. After 20 seconds without one the result is empty, and the comparison fails instead
    // of the test hanging.
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return value_.has_value(); });
    return value_;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Empty until the first answer, which keeps "not yet" apart from "not unmounted".
  std::optional<bool> value_;
  int calls_ = 0;
};

TEST_F(ZqPlatformTest, BaseUnmounterReportsFalseAtOnce) {
  ZqDiskUnmounter base;
  std::optional<bool> outcome;
  // No waiting and no lock: the answer must have come by the time Run returns.
  base.Run([&](bool unmounted) { outcome = unmounted; });
  EXPECT_EQ(outcome, std::optional<bool>(false));
}

TEST_F(ZqPlatformTest, UnmounterReportsFalseForAFolderThatIsNoVolume) {
  Outcome outcome;
  {
    // The inner block drops this handle before the calls are counted, so a second report made
    // while the unmounter goes away would show as 2.
    std::shared_ptr<ZqDiskUnmounter> unmounter = ZqDiskUnmounter::Create(folder_);
    unmounter->Run(outcome.Callback());
    EXPECT_EQ(outcome.Wait(), std::optional<bool>(false));
  }
  EXPECT_EQ(outcome.Calls(), 1);
}

TEST_F(ZqPlatformTest, TestsCanReplaceTheUnmounter) {
  std::shared_ptr<ZqFakeDiskUnmounter> fake;
  Outcome outcome;
  {
    ZqScopedDiskUnmounterFactory factory([&](const fs::path& volume) {
      // A second owner is kept in `fake`, because the pointer that Create returns below is a
      // temporary and gone after its statement; the checks at the end still need the object.
      fake = std::make_shared<ZqFakeDiskUnmounter>(volume, true);
      return fake;
    });
    ZqDiskUnmounter::Create("/media/card")->Run(outcome.Callback());
  }
  EXPECT_EQ(outcome.Wait(), std::optional<bool>(true));
  // Stays null if Create did not go through the factory, so this must stop the test before the
  // pointer is used.
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->GetVolume(), "/media/card");
  EXPECT_EQ(fake->GetRunCount(), 1);
}

}  // namespace

}  // namespace zq_platform_test

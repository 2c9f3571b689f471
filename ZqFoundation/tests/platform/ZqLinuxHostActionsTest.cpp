// The host actions of the Linux platform: the relaunch that stands in for a reboot, the factory
// reset, the refused shutdown, and files and addresses handed to the desktop's opener. Nothing
// here reboots, shuts down or opens anything on the desktop: the opener is a script of the test.

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqChildProcessCheck.h>

#include "zqf/platform/linux/ZqLinuxPlatform.h"
#include "zqf/platform/linux/ZqLinuxProcesses.h"

#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zq_linux_host_actions_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRelaunchReport = "ZQ_TEST_RELAUNCH_REPORT";

std::string OwnCommandLineBytes() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a process has open and how it treats signals: a line "<fd> <target>" per descriptor,
// then the SigBlk and SigIgn lines of its status.
std::string OwnProcessState() {
  std::string state;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder)) continue;
      std::error_code error;
      const fs::path target = fs::read_symlink(fs::path("/proc/self/fd") / entry->d_name, error);
      state += std::string(entry->d_name) + " " + target.string() + "\n";
    }
    ::closedir(folder);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) state += line + "\n";
  }
  return state;
}

// A relaunched copy of this program writes its process state into <report>.state, then its
// command line into the file the variable names, and ends before any test runs.
[[maybe_unused]] const bool gRelaunchReported = [] {
  const char* report = std::getenv(kRelaunchReport);
  if (report == nullptr) return false;
  std::ofstream(std::string(report) + ".state") << OwnProcessState();
  const std::string partial = std::string(report) + ".partial";
  std::ofstream(partial, std::ios::binary) << OwnCommandLineBytes();
  std::rename(partial.c_str(), report);
  std::_Exit(0);
}();

// The XDG folders of a test, and a platform that is never told to end the test program.
class ZqLinuxHostActionsTest : public ::testing::Test {
 protected:
  ZqLinuxPlatform::Options Options() {
    ZqLinuxPlatform::Options options;
    options.sourceRoot = mXdg.Path() / "root";
    options.opener = (mXdg.Path() / "opener").string();
    options.terminate = [this] { ++mTerminations; };
    return options;
  }

  // An opener that writes its arguments, one per line, into one numbered file per call.
  void InstallOpener() {
    const fs::path script = mXdg.Path() / "opener";
    ZqTestTempFolder::WriteFile(script,
                                "#!/bin/sh\n"
                                "calls=" +
                                    (mXdg.Path() / "calls").string() +
                                    "\n"
                                    "mkdir -p \"$calls\"\n"
                                    "n=$(ls \"$calls\" | wc -l)\n"
                                    "printf '%s\\n' \"$@\" > \"$calls/.$n\"\n"
                                    "mv \"$calls/.$n\" \"$calls/$n\"\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  // The arguments of the opener's call `index`, once it has been made.
  std::optional<std::string> OpenerCall(int index) {
    const fs::path file = mXdg.Path() / "calls" / std::to_string(index);
    if (!ZqWaitUntil([&] { return fs::exists(file); })) return std::nullopt;
    return ZqTestTempFolder::ReadFile(file);
  }

  ZqScopedXdgFolders mXdg;
  int mTerminations = 0;
};

TEST_F(ZqLinuxHostActionsTest, HandsFilesAndAddressesToTheOpenerAsOneArgumentWithoutAShell) {
  InstallOpener();
  const ZqLinuxPlatform platform(Options());
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::function<void()> call;
    std::string argument;
  };
  const std::vector<Case> cases = {
      {[&] { platform.SystemOpenUrl("https://example.org/a b?x=1&y=$(id)"); }, "https://example.org/a b?x=1&y=$(id)"},
      {[&] { platform.SystemOpenUrl("httpnot-quite-a-scheme"); }, "httpnot-quite-a-scheme"},
      {[&] { platform.SystemOpenUrl("/data/rec ording;rm -rf x.zq"); }, "file:///data/rec%20ording%3Brm%20-rf%20x.zq"},
      {[&] { platform.SystemOpenUrl("--help"); }, "file://" + cwd + "/--help"},
      {[&] { platform.SystemOpenFile("/data/it's/a.wav"); }, "file:///data/it%27s/a.wav"},
      {[&] { platform.SystemOpenFile("/data/./x/../report.pdf"); }, "file:///data/report.pdf"},
      {[&] { platform.SystemShowFile("/data/recordings/one.zq"); }, "file:///data/recordings"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].argument);
    cases[i].call();
    EXPECT_EQ(OpenerCall(static_cast<int>(i)), cases[i].argument + "\n");
  }
}

TEST_F(ZqLinuxHostActionsTest, LogsAnOpenerThatCannotStartOrFails) {
  ZqLinuxPlatform::Options missing = Options();
  missing.opener = (mXdg.Path() / "no-such-opener").string();
  ZqLogCapture log;
  ZqLinuxPlatform(missing).SystemOpenUrl("https://example.org");
  EXPECT_EQ(log.CountAt(1, "Cannot start " + missing.opener + ": No such file or directory"), 1u);

  ZqLinuxPlatform::Options failing = Options();
  failing.opener = "false";
  ZqLinuxPlatform(failing).SystemOpenFile("/data/a.wav");
  EXPECT_TRUE(ZqWaitUntil([&] { return log.CountAt(2, "false ended with exit status 1") == 1; }));
}

// Whether the desktop took a file: the opener's exit status 0, and neither a failing opener nor
// one that cannot start.
TEST_F(ZqLinuxHostActionsTest, TellsWhetherTheOpenerTookTheFile) {
  struct Case {
    std::string opener;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"true", true}, {"false", false}, {(mXdg.Path() / "no-such-opener").string(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opener);
    ZqLinuxPlatform::Options options = Options();
    options.opener = c.opener;
    ZqLogCapture log;
    std::promise<bool> ended;
    int calls = 0;
    ZqLinuxPlatform(options).SystemOpenFile("/data/a.wav", [&](bool opened) {
      ++calls;
      ended.set_value(opened);
    });
    std::future<bool> outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), c.opened);
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(ZqLinuxHostActionsTest, RefusesToShutTheHostDown) {
  ZqLinuxPlatform platform(Options());
  ZqLogCapture log;
  EXPECT_FALSE(platform.CanShutdownMachine());
  platform.ShutdownHostMachine();
  EXPECT_EQ(log.CountAt(3,
                        "virtual void ZqLinuxPlatform::ShutdownHostMachine() Terminate complete, but ignoring machine "
                        "shutdown request for Mac app"),
            1u);
  EXPECT_EQ(mTerminations, 0) << "the program goes on";
}

// The factory reset empties the settings folder and then restarts through RebootHostMachine.
TEST_F(ZqLinuxHostActionsTest, AFactoryResetEmptiesTheSettingsFolderAndThenRestarts) {
  class RebootRecorder : public ZqLinuxPlatform {
   public:
    using ZqLinuxPlatform::ZqLinuxPlatform;
    void RebootHostMachine() override {
      const fs::path settings = GetDirectory(SystemDirectory::Settings);
      entriesAtReboot.push_back(std::distance(fs::directory_iterator(settings), fs::directory_iterator()));
    }
    std::vector<long> entriesAtReboot;
  } platform(Options());
  const fs::path settings = platform.GetDirectory(ZqPlatform::SystemDirectory::Settings);
  ASSERT_EQ(settings.parent_path().parent_path(), mXdg.Path() / "data") << "never the real settings";
  fs::create_directories(settings / "MetricsLog" / "deeper");
  ZqTestTempFolder::WriteFile(settings / "StoragePreferences", "x");
  ZqTestTempFolder::WriteFile(settings / "MetricsLog" / "deeper" / "data.mdb", "y");
  const fs::path neighbour = settings.parent_path() / "OtherProgram" / "kept";
  fs::create_directories(neighbour);

  platform.ResetToFactoryDefaults(true);
  EXPECT_EQ(platform.entriesAtReboot, std::vector<long>{0});
  EXPECT_TRUE(fs::is_directory(settings));
  EXPECT_TRUE(fs::is_directory(neighbour)) << "only the program's own settings go";
}

// A reboot starts the program again with its arguments, about ten seconds later, and asks the
// running one to end. Run in a child process of the test, whose relaunched copy reports back.
TEST_F(ZqLinuxHostActionsTest, ARebootRelaunchesTheProgramWithItsArgumentsTenSecondsLater) {
  const fs::path report = mXdg.Path() / "relaunched";
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string> answer = ZqChildProcessCheck::Run([&]() -> std::optional<std::string> {
    ::setenv(kRelaunchReport, report.c_str(), 1);
    ZqLogCapture log;
    int terminations = 0;
    ZqLinuxPlatform::Options options = Options();
    options.terminate = [&] { ++terminations; };
    ZqLinuxPlatform platform(options);
    const auto before = std::chrono::steady_clock::now();
    platform.RebootHostMachine();
    if (std::chrono::steady_clock::now() - before < std::chrono::milliseconds(900)) return "ended without its second";
    if (terminations != 1) return "asked to end " + std::to_string(terminations) + " times";
    if (log.CountAt(3,
                    "virtual void ZqLinuxPlatform::RebootHostMachine() Terminate complete, but ignoring machine "
                    "reboot request for Mac app, relaunching app instead.") != 1) {
      return "the refusal is not logged";
    }
    if (log.CountAt(3, "Running command: " + fs::read_symlink("/proc/self/exe").string()) != 1) {
      return "the command is not logged";
    }
    if (fs::exists(report)) return "relaunched at once";
    return std::nullopt;
  });
  EXPECT_EQ(answer, std::nullopt);
  ASSERT_TRUE(ZqWaitUntil([&] { return fs::exists(report); }, std::chrono::seconds(60)));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::milliseconds(9900));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(report), OwnCommandLineBytes()) << "the same arguments";
}

// The relaunched program has only the standard descriptors and no blocked signal, and ignores
// hang-up: it must be able to take the ports and files the ended one held, and outlive it.
TEST_F(ZqLinuxHostActionsTest, TheRelaunchedProgramInheritsNoDescriptorAndNoBlockedSignal) {
  const fs::path report = mXdg.Path() / "relaunched";
  const fs::path held = mXdg.Path() / "held-by-the-ended-program";
  ZqTestTempFolder::WriteFile(held, "");
  const std::optional<std::string> answer = ZqChildProcessCheck::Run([&]() -> std::optional<std::string> {
    ::setenv(kRelaunchReport, report.c_str(), 1);
    const int kept = ::open(held.c_str(), O_RDONLY);  // without close-on-exec
    if (::dup2(kept, 900) != 900) return "no high descriptor";
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    ZqLinuxProcesses::StartRelaunch(fs::read_symlink("/proc/self/exe"), ZqLinuxProcesses::OwnCommandLine(),
                                    std::chrono::milliseconds(0));
    ::close(kept);
    return kept < 3 ? std::optional<std::string>("no descriptor to leak") : std::nullopt;
  });
  EXPECT_EQ(answer, std::nullopt);
  ASSERT_TRUE(ZqWaitUntil([&] { return fs::exists(report); }));
  const std::string state = ZqTestTempFolder::ReadFile(report.string() + ".state");
  EXPECT_EQ(state.find(held.string()), std::string::npos) << state;
  EXPECT_NE(state.find("\n2 "), std::string::npos) << "the standard descriptors stay: " << state;
  EXPECT_NE(state.find("SigBlk:\t0000000000000000"), std::string::npos) << state;
  const size_t ignored = state.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos) << state;
  EXPECT_EQ(std::stoull(state.substr(ignored + 8, 16), nullptr, 16) & 1u, 1u) << "hang-up ignored: " << state;
}

TEST(ZqLinuxProcesses, WritesACommandLineThatAReaderCanSplit) {
  EXPECT_EQ(ZqLinuxProcesses::CommandLineText({"/opt/app", "--gtest_filter=A.*", "two words", "it's", ""}),
            "/opt/app --gtest_filter=A.* 'two words' 'it'\\''s' ''");
  const std::vector<std::string> own = ZqLinuxProcesses::OwnCommandLine();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(fs::path(own[0]).filename(), "ZqFoundation_platform_tests");
}

}  // namespace

}  // namespace zq_linux_host_actions_test

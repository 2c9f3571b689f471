// The program Velmark-Ruvodezu-Camera started as a child process, with its folders in a temporary
// folder.
#include <core/task/TaskManager.h>
#include <core/ui/ApplicationUiModule.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/AudioEngine.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include "ZqChildProcess.h"
#include "array/net/device/ZqNetMicrophoneArrayGen2Bench.h"
#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace program_test {

namespace {

// A program that a signal ends answers -1, and its output names the signal: a test's failure
// tells a crash from a kill. One that exits answers its code and its output stays as written.
TEST(ChildProcessTest, NamesTheSignalThatEndedTheProgram) {
  ZqTestTempFolder folder;
  ZqChildProcess crashed("/bin/sh", {"-c", "echo started >&2; kill -SEGV $$"}, {}, folder / "crashed");
  EXPECT_EQ(crashed.Wait(), std::optional<int>(-1));
  EXPECT_EQ(crashed.Errors().rfind("started\n", 0), 0u) << crashed.Errors();
  EXPECT_NE(crashed.Errors().find("[ended by signal 11 (SIGSEGV: Segmentation fault)"), std::string::npos)
      << crashed.Errors();
  ZqChildProcess exited("/bin/sh", {"-c", "echo done >&2; exit 3"}, {}, folder / "exited");
  EXPECT_EQ(exited.Wait(), std::optional<int>(3));
  EXPECT_EQ(exited.Errors(), "done\n");
}

// The crash reports a program left follow the output of one that a signal ended, with the stack
// its crash handler wrote; one that exits keeps its output as written.
TEST(ChildProcessTest, AProgramEndedByASignalShowsItsCrashReports) {
  ZqTestTempFolder folder;
  std::filesystem::create_directories(folder / "reports");
  const std::string report = (folder / "reports" / "a.json").string();
  ZqChildProcess crashed("/bin/sh", {"-c", "printf '{\"stack\" : [\"frame\"]}' > \"$0\"; kill -SEGV $$", report}, {},
                         folder / "crashed");
  crashed.KeepCrashReportsOf(folder / "reports");
  ZqChildProcess exited("/bin/sh", {"-c", "echo done >&2; exit 3"}, {}, folder / "exited");
  exited.KeepCrashReportsOf(folder / "reports");
  EXPECT_EQ(crashed.Wait(), std::optional<int>(-1));
  EXPECT_NE(crashed.Errors().find("[crash report a.json]\n{\"stack\" : [\"frame\"]}"), std::string::npos)
      << crashed.Errors();
  EXPECT_EQ(exited.Wait(), std::optional<int>(3));
  EXPECT_EQ(exited.Errors(), "done\n");
}

#ifdef ZQ_PROGRAM_PATH

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ZqProgramFftPlans::Seed(SettingsFolder()); }
  void TearDown() override { ZqProgramFftPlans::Keep(SettingsFolder()); }
  // Where the program keeps its settings under the test's folders.
  std::filesystem::path SettingsFolder() const {
    return mFolder / "data" / "Brellix" / std::filesystem::path(ZQ_PROGRAM_PATH).filename();
  }
  std::unique_ptr<ZqChildProcess> Start(std::vector<std::string> arguments, const std::string& name,
                                        std::vector<std::string> environment = {}) {
    const auto xdg = ZqChildProcess::XdgEnvironment(mFolder.Path());
    environment.insert(environment.end(), xdg.begin(), xdg.end());
    // No display: the program runs without a window.
    environment.insert(environment.end(), {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    auto program = std::make_unique<ZqChildProcess>(ZQ_PROGRAM_PATH, std::move(arguments), std::move(environment),
                                                    mFolder / ("stderr-" + name), mFolder / ("stdout-" + name));
    program->KeepCrashReportsOf(mFolder / "state" / "Brellix" / "DiagnosticReports");
    return program;
  }

  ZqTestTempFolder mFolder;
};

TEST_F(ProgramTest, SplashTestLoadsTheApplicationsModulesAndExits) {
  auto program = Start({"--splash-test", "--no-simulator"}, "splash");
  ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
  const std::string errors = program->Errors();
  EXPECT_EQ(Occurrences(errors, "Starting product Vel700 Ruvodezu Camera ("), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "ZqEngine::LoadModule: Loaded "), 9u);
  for (const char* id : {AudioEngine::kModuleId, SourceDiscoveryModule::kModuleId, ArrayDebugModule::kModuleId,
                         ArrayFirmwareUpgraderModule::kModuleId, StorageModule::kModuleId,
                         ApplicationUiModule::kModuleId, TaskManager::kModuleId, ZqStorageDiscoveryModule::kModuleId}) {
    EXPECT_EQ(Occurrences(errors, std::string("Loaded ") + id + "\n"), 1u) << id;
  }
  EXPECT_EQ(Occurrences(errors, "SystemStarted"), 1u);
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u);
  // The log file went to the state folder given.
  EXPECT_FALSE(std::filesystem::is_empty(mFolder / "state" / "Brellix" / "Logs"));
}

TEST_F(ProgramTest, SplashTestEndsWithAndWithoutADisplay) {
  ZqXvfbDisplay display;
  ZQ_REQUIRE_DISPLAY(display);
  struct Case {
    const char* name;
    std::vector<std::string> environment;
  };
  const Case cases[] = {
      {"no display", {}},
      {"display", {"DISPLAY=" + display.Display(), "LIBGL_ALWAYS_SOFTWARE=1"}},
  };
  for (const Case& c : cases) {
    auto program = Start({"--splash-test", "--no-simulator"}, std::string("splash-") + c.name, c.environment);
    ASSERT_EQ(program->Wait(), std::optional<int>(0)) << c.name << "\n" << program->Errors();
    EXPECT_EQ(Occurrences(program->Errors(), "SystemShutdown"), 1u) << c.name;
  }
}

TEST_F(ProgramTest, ADisplayWithoutOpenGlRunsWithoutAWindowAndEndsInOrderOnTerm) {
  auto program = Start({"--no-simulator"}, "no-opengl", {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_TRUE(program->WaitForError("No display: the program runs without a window")) << program->Errors();
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
  const std::string errors = program->Errors();
  EXPECT_EQ(Occurrences(errors, "No OpenGL 3.3 on this display"), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u) << errors;
}

TEST_F(ProgramTest, WithADisplayOpensTheMainWindowAndEndsInOrderOnTerm) {
  ZqXvfbDisplay display;
  ZQ_REQUIRE_DISPLAY(display);
  auto program = Start({"--no-simulator"}, "window", {"DISPLAY=" + display.Display(), "LIBGL_ALWAYS_SOFTWARE=1"});
  ASSERT_TRUE(program->WaitForError("The main window shows its first frame")) << program->Errors();
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
  const std::string errors = program->Errors();
  EXPECT_EQ(Occurrences(errors, "No display"), 0u) << errors;
  EXPECT_EQ(Occurrences(errors, "Stopping on signal"), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u);
  EXPECT_EQ(Occurrences(errors, "ZqEngine::~ZqEngine() finished"), 1u);
}

// A crash report not offered before opens the crash report panel at the start, in a loop of its
// own before the main window's: SIGTERM ends the program all the same, in order, within 5 s.
TEST_F(ProgramTest, WithTheCrashReportPanelOpenSigtermEndsTheProgramWithinFiveSeconds) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZqXvfbDisplay display;
  ZQ_REQUIRE_DISPLAY(display);
  const std::string name = std::filesystem::path(ZQ_PROGRAM_PATH).filename().string();
  const std::filesystem::path reports = mFolder / "state" / "Brellix" / "DiagnosticReports";
  std::filesystem::create_directories(reports);
  ZqTestTempFolder::WriteFile(reports / (name + "-2026-03-01-101112.json"), "{\n  \"pid\" : 4711,\n}\n");
  // The marker names another report: this one was not offered yet.
  std::filesystem::create_directories(SettingsFolder());
  ZqTestTempFolder::WriteFile(SettingsFolder() / ".crashreport", name + "-2025-01-01-000000\n");
  auto program = Start({"--no-simulator"}, "crash-panel", {"DISPLAY=" + display.Display(), "LIBGL_ALWAYS_SOFTWARE=1"});
  ASSERT_TRUE(program->WaitForError("Last crash at", std::chrono::seconds(60))) << program->Errors();
  const zqtest::CommandResult shown = zqtest::Run(
      "DISPLAY=" + display.Display() + " timeout 60 xdotool search --sync --onlyvisible --name '^Crash report$'");
  ASSERT_EQ(shown.exitCode, 0) << "the crash report panel shows\n" << shown.output << program->Errors();
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(std::chrono::seconds(5)), std::optional<int>(0)) << program->Errors();
  const std::string errors = program->Errors();
  EXPECT_EQ(Occurrences(errors, "Stopping on signal"), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u) << errors;
  EXPECT_EQ(Occurrences(errors, "ZqEngine::~ZqEngine() finished"), 1u) << errors;
}

// Under a display the program shows the demo array's live sound map over its picture within
// seconds of its start, and ends in order on SIGTERM.
TEST_F(ProgramTest, WithADisplayShowsTheDemoArraysLiveSoundMap) {
  ZqXvfbDisplay display;
  ZQ_REQUIRE_DISPLAY(display);
  {
    // The demo array's description, where the program looks for it.
    const ZqScopedEnvironment data("XDG_DATA_HOME", (mFolder / "data").string());
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  }
  auto program = Start({}, "map", {"DISPLAY=" + display.Display(), "LIBGL_ALWAYS_SOFTWARE=1"});
  ASSERT_TRUE(program->WaitForError("The main window shows its first sound map", std::chrono::seconds(120)))
      << program->Errors();
  program->Signal(SIGTERM);
  ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
  const std::string errors = program->Errors();
  EXPECT_EQ(Occurrences(errors, "ZqEngine::~ZqEngine() finished"), 1u) << errors;
  // The live source's resources end before the engine that made them, not with the window: each
  // microphone monitor that started stops, and the last stop is logged before the engine's end.
  const size_t monitors = Occurrences(errors, "MicMonitor:: Started monitoring '");
  EXPECT_GE(monitors, 1u) << errors;
  size_t stopped = 0;
  for (size_t at = errors.find("MicMonitor:: Stopping monitoring '"); at != std::string::npos;
       at = errors.find("MicMonitor:: Stopping monitoring '", at + 1)) {
    const size_t end = std::min(errors.find('\n', at), errors.size());
    if (errors.compare(end - 6, 6, "' done") == 0) ++stopped;
  }
  EXPECT_EQ(stopped, monitors) << errors;
  const size_t lastStop = errors.rfind("MicMonitor:: Stopping monitoring '");
  EXPECT_NE(lastStop, std::string::npos) << errors;
  EXPECT_LT(lastStop, errors.find("ZqEngine::~ZqEngine() finished")) << errors;
  // The array's overall level is measured with the map's averaging.
  EXPECT_EQ(Occurrences(errors, "invalid sound power average"), 0u) << errors;
}

// "--help" prints the option parser's listing of the engine's options and the program's own, with
// their descriptions, and exits 0 before any module is made; other options change nothing.
TEST_F(ProgramTest, HelpListsEveryOptionAndExits) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"help", {"--help"}},
      {"prefix", {"--he"}},
      {"among-others", {"--some-unknown-option", "positional", "--help", "--no-simulator", "--simulate"}},
  };
  // Each option with its description; the parser may wrap a description onto further lines.
  const std::vector<std::string> listed = {
      "Usage: Velmark-Ruvodezu-Camera [options]",
      "--splash-test exit as soon as all modules have loaded",
      "--help print these options and exit",
      "--simulate <folder or recording> play this simulation folder or recording as the simulated array, in place of "
      "the demo simulation",
      "--no-simulator start no simulated array",
      "--array-network look for microphone arrays on the array network (10.0.0.0/16 or /24), which must be a private "
      "one",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = Start(c.arguments, c.name);
    ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
    std::string output;
    for (char ch : program->Output()) {
      const bool blank = ch == ' ' || ch == '\n';
      if (!blank || (!output.empty() && output.back() != ' ')) {
        output.push_back(blank ? ' ' : ch);
      }
    }
    for (const std::string& line : listed) {
      EXPECT_NE(output.find(line), std::string::npos) << line << "\nin\n" << program->Output();
    }
    EXPECT_EQ(Occurrences(program->Errors(), "Starting product"), 0u) << program->Errors();
  }
  EXPECT_FALSE(std::filesystem::exists(mFolder / "state" / "Brellix" / "Logs"));
}

// A mistyped option is refused with the listing of the options, before any module is made.
TEST_F(ProgramTest, AMistypedOptionIsRefusedWithTheUsage) {
  auto program = Start({"--hepl", "--no-simulator"}, "mistyped");
  ASSERT_EQ(program->Wait(), std::optional<int>(2)) << program->Errors();
  const std::string errors = program->Errors();
  EXPECT_NE(errors.find("Unknown option --hepl"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Usage: Velmark-Ruvodezu-Camera [options]"), std::string::npos) << errors;
  EXPECT_EQ(Occurrences(errors, "SystemStarted"), 0u) << errors;
}

// A threaded BLAS starts a thread per core as it loads, before main(), unless the environment
// asks for one. Started as a desktop launcher starts it (OpenBLAS reads an empty value as unset),
// the program maps the serial OpenBLAS only and has as many threads as with one BLAS thread asked
// for.
TEST_F(ProgramTest, StartsNoBlasThreadsWhateverTheEnvironment) {
  struct Started {
    std::string maps;
    int threads;
  };
  auto startUp = [&](const std::string& name, const std::string& blasThreads) {
    auto program =
        Start({"--no-simulator"}, name, {"OPENBLAS_NUM_THREADS=" + blasThreads, "OMP_NUM_THREADS=" + blasThreads});
    EXPECT_TRUE(program->WaitForError("SystemStarted")) << program->Errors();
    const std::filesystem::path process = "/proc/" + std::to_string(program->Pid());
    // The threads that carry the program's own name: every thread of ours is named, while a BLAS
    // library's workers keep the name of the thread that started them. (The shared pools grow
    // with their work, so the number of all threads varies from start to start.)
    auto countThreads = [&] {
      int threads = 0;
      for (const auto& task : std::filesystem::directory_iterator(process / "task")) {
        std::string name = ZqTestTempFolder::ReadFile(task.path() / "comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.rfind("Velmark-Ruvode", 0) == 0) ++threads;
      }
      return threads;
    };
    // Background threads still start in the first moments after start-up (slowly under a
    // sanitizer): count them once their number holds for a quarter of a second.
    Started started{ZqTestTempFolder::ReadFile(process / "maps"), countThreads()};
    ZqWaitUntil([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const int now = countThreads();
      const bool settled = now == started.threads;
      started.threads = now;
      return settled;
    });
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
    return started;
  };
  const Started launched = startUp("blas-unset", "");
  EXPECT_NE(launched.maps.find("/openblas-serial/libopenblas"), std::string::npos) << launched.maps;
  for (const char* threaded : {"/openblas-pthread/", "/openblas-openmp/"}) {
    EXPECT_EQ(launched.maps.find(threaded), std::string::npos) << threaded;
  }
  EXPECT_EQ(launched.threads, startUp("blas-one", "1").threads);
}

TEST_F(ProgramTest, TermAndIntEndTheRunLoopCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    auto program = Start({"--no-simulator"}, std::to_string(signal));
    ASSERT_TRUE(program->WaitForError("SystemStarted")) << program->Errors();
    EXPECT_FALSE(program->Wait(std::chrono::milliseconds(50))) << "runs until asked to stop";
    program->Signal(signal);
    ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
    const std::string errors = program->Errors();
    EXPECT_EQ(Occurrences(errors, "Stopping on signal"), 1u) << errors;
    EXPECT_EQ(Occurrences(errors, "No display: the program runs without a window"), 1u) << errors;
    EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u);
    EXPECT_EQ(Occurrences(errors, "ZqEngine::~ZqEngine() finished"), 1u);
  }
  // The log says it too.
  std::string logged;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(mFolder / "state" / "Brellix" / "Logs")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream log(entry.path());
    logged += std::string(std::istreambuf_iterator<char>(log), {});
  }
  EXPECT_NE(logged.find("No display: the program runs without a window"), std::string::npos);
}

// The log file follows the running program: a start-up line is in it within a tenth of a second
// of its appearing on standard error, without a warning after it, so that a reader following the
// file sees it and a kill -9 does not lose it.
TEST_F(ProgramTest, ItsLogFileHoldsAStartUpLineWithinATenthOfASecond) {
  auto program = Start({"--no-simulator"}, "log-file");
  // Both lines printed (the window's choice may come after the start's event), then both in the
  // file within a tenth of a second of the later one.
  constexpr const char* kNoWindow = "No display: the program runs without a window";
  ASSERT_TRUE(program->WaitForError("SystemStarted")) << program->Errors();
  ASSERT_TRUE(program->WaitForError(kNoWindow)) << program->Errors();
  auto logged = [this] {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mFolder / "state" / "Brellix" / "Logs")) {
      if (entry.is_regular_file()) text += ZqTestTempFolder::ReadFile(entry.path());
    }
    return text;
  };
  EXPECT_TRUE(ZqWaitUntil(
      [&] {
        const std::string text = logged();
        return text.find("SystemStarted") != std::string::npos && text.find(kNoWindow) != std::string::npos;
      },
      std::chrono::milliseconds(100)))
      << logged();
  program->Signal(SIGKILL);
  program->Wait();
  const std::string kept = logged();
  EXPECT_NE(kept.find(kNoWindow), std::string::npos) << kept;
  EXPECT_NE(kept.find("SystemStarted"), std::string::npos) << kept;
}

// Without options the program copies its demo simulation into the user's simulations folder and
// plays it; "--simulate" plays another recording and "--no-simulator" none. Each choice is logged.
TEST_F(ProgramTest, StartsTheSimulatedArrayTheCommandLineAsksFor) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> logged;
    bool demoInstalled;
  };
  const std::string missing = (mFolder / "missing.zqlint16").string();
  const Case cases[] = {
      {"demo",
       {},
       {"Installed the demo simulation in ", "Starting the simulated array on ", "Demo.zqsimulation"},
       true},
      {"other",
       {"--simulate", missing},
       {"Starting the simulated array on " + missing, "Cannot start a simulated array on " + missing},
       false},
      {"off", {"--no-simulator"}, {"Simulated array turned off (--no-simulator)"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(mFolder / "data");
    auto program = Start(c.arguments, c.name);
    ASSERT_TRUE(program->WaitForError("SystemStarted")) << program->Errors();
    program->Signal(SIGTERM);
    ASSERT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
    const std::string errors = program->Errors();
    for (const std::string& line : c.logged) {
      EXPECT_NE(errors.find(line), std::string::npos) << line << "\n" << errors;
    }
    const auto demo = mFolder / "data" / "Brellix" / "Velmark-Ruvodezu-Camera" / "Simulations" / "Demo.zqsimulation";
    EXPECT_EQ(std::filesystem::exists(demo / "config.json"), c.demoInstalled);
  }
  auto refused = Start({"--simulate"}, "no-value");
  EXPECT_EQ(refused->Wait(), std::optional<int>(1));
  EXPECT_NE(refused->Errors().find("Start-up failed: --simulate needs a simulation folder or recording"),
            std::string::npos);
}

// The simulated array opens off the start-up path. A simulation whose open blocks (here on the
// index of the program's own protected resources, made a FIFO, where the default array's static
// configurations are looked up) lets the program start and answer SIGTERM; shutdown gives the
// opening up and waits for it to end.
TEST_F(ProgramTest, StartsAndStopsWhileTheSimulationIsStillOpening) {
  const std::filesystem::path simulation = mFolder / "slow.zqsimulation";
  std::filesystem::create_directories(simulation);
  ZqTestTempFolder::WriteFile(simulation / "config.json", R"({"fileDuration": 1})");
  const std::filesystem::path resources = mFolder / "data" / "Brellix" / "Resources" / "array-processing";
  std::filesystem::create_directories(resources);
  const std::filesystem::path index =
      resources / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName);
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  auto program = Start({"--simulate", simulation.string()}, "slow");
  ASSERT_TRUE(program->WaitForError("SystemStarted")) << program->Errors();
  program->Signal(SIGTERM);
  ASSERT_TRUE(program->WaitForError("Stopping on signal")) << program->Errors();
  // The open ends once the FIFO gives it the end of its data (opening the other end succeeds
  // only while the program waits on it).
  std::optional<int> status;
  for (int attempt = 0; attempt < 200 && !status; ++attempt) {
    const int fd = ::open(index.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    status = program->Wait(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(status, std::optional<int>(0)) << program->Errors();
  const std::string errors = program->Errors();
  EXPECT_EQ(Occurrences(errors, "SystemShutdown"), 1u) << errors;
  EXPECT_NE(errors.find("Cannot start a simulated array on " + simulation.string()), std::string::npos) << errors;
}

// What reaches the array side of a private network on the ports of the status requests and of
// the time synchronisation, heard by a listener of its own there.
class ArraySideListener {
 public:
  explicit ArraySideListener(const ZqPrivateNetwork& network) {
    for (int port : {2054, 2070}) {
      mThreads.emplace_back([this, &network, port] {
        network.EnterArraySide();
        ZqUdpSocket socket(false);
        socket.SetReuseAddress(true);
        socket.SetBroadcast(true);
        socket.SetTimeoutRecieve(100);
        socket.Bind(port);
        while (!mStop) {
          char buffer[128] = {};
          try {
            const size_t length = socket.Receive(buffer, sizeof(buffer));
            std::lock_guard<std::mutex> lock(mMutex);
            mHeard.emplace_back(buffer, length);
          } catch (const ZqUdpSocketTimeoutException&) {
          }
        }
      });
    }
  }
  ~ArraySideListener() {
    mStop = true;
    for (auto& thread : mThreads) thread.join();
  }
  // How many datagrams so far begin with `text`.
  size_t Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mMutex);
    size_t count = 0;
    for (const auto& datagram : mHeard) count += datagram.rfind(text, 0) == 0 ? 1 : 0;
    return count;
  }

 private:
  std::atomic<bool> mStop{false};
  mutable std::mutex mMutex;
  std::vector<std::string> mHeard;
  std::vector<std::thread> mThreads;
};

// Only with "--array-network" does the program send status requests to the array network and
// look for a time master there; without it the array network hears nothing from it.
TEST_F(ProgramTest, UsesTheArrayNetworkOnlyWhenAsked) {
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork& network) {
    {
      ArraySideListener listener(network);
      auto program = Start({"--no-simulator"}, "no-array-network");
      ASSERT_TRUE(program->WaitForError("SystemStarted")) << program->Errors();
      std::this_thread::sleep_for(std::chrono::seconds(3));
      program->Signal(SIGTERM);
      EXPECT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
      EXPECT_EQ(listener.Count("ZQLc"), 0u);
      EXPECT_EQ(listener.Count("sync server request"), 0u);
    }
    ArraySideListener listener(network);
    auto program = Start({"--no-simulator", "--array-network"}, "array-network");
    ASSERT_TRUE(program->WaitForError("SystemStarted")) << program->Errors();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((listener.Count("ZQLc") == 0 || listener.Count("sync server request") == 0) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(listener.Count("ZQLc"), 0u) << "status requests";
    EXPECT_GT(listener.Count("sync server request"), 0u) << "time master election";
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The microphone monitor of a live network array reports through the program's main module: the
// program finds the simulated array on the array network, streams its audio, and the monitor's
// first system event is logged by the main module, which stores it in the event database of a
// product that keeps one.
TEST_F(ProgramTest, ItsMainModuleLogsTheMicrophoneMonitorOfANetworkArray) {
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork& network) {
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteTo(mFolder / "data" / "Brellix" / "Resources" / "array-processing"),
                        ZqNetArrayResources::kNotWritten);
    const ZqNetMicrophoneArrayGen2Bench::Setup setup;  // an "S1" array at 10.0.0.201
    ZqSimulatedNetArrayGen2 array(network, ZqNetMicrophoneArrayGen2Bench::Information(setup));
    ZqNetMicrophoneArrayGen2Bench::Prepare(array, setup);
    array.Start();
    array.StartStatusReplies();
    std::atomic<bool> done{false};
    // The array multicasts until the program has heard it: 8 channels at 44.1 kHz on the port of
    // the S1 type's audio protocol ("gen2-2").
    std::thread sender([&] {
      network.EnterArraySide();
      ZqSimulatedNetArrayAudio multicast(setup.address, "225.0.0.201", 50022, {2, 64, 8, 22676, 0});
      for (uint64_t next = 0; !done; next += 16) {
        multicast.Send(next, 16);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    auto program = Start({"--no-simulator", "--array-network"}, "monitor");
    const bool logged = program->WaitForError(
        "SystemEvent: debug MicrophoneMonitor, Status: Started microphone monitor on: " + setup.serial,
        std::chrono::seconds(90));
    done = true;
    sender.join();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), std::optional<int>(0)) << program->Errors();
    EXPECT_TRUE(logged) << program->Errors();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

#endif

}  // namespace

}  // namespace program_test

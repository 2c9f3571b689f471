// Start-up of the windowed program on an Xvfb display of the benchmark's own: from starting the
// process to its main window's first frame ("The main window shows its first frame"),
// ProgramToFirstFrame, and to its first frame with the demo's live sound map ("The main window
// shows its first sound map"), ProgramToFirstMapFrame, playing the demo simulation; beside them the floor, a bare Qt
// program that shows one QOpenGLWidget and says when it has swapped its first frame (BareQtToFirstFrame: this benchmark
// started again with --bare-window). WindowedOverHeadlessProcessorTime runs the program with its window and without
// one side by side on the same demo and gives the processor time each takes over the same seconds once both run
// ("ratio": windowed over headless, goal at most 2; "xvfb": the display server's share beside them). The program's
// folders go to a temporary folder that holds the demo array's description.
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <QApplication>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include "load_average.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kBareWindow = "--bare-window";
constexpr const char* kBareFirstFrame = "bare window: first frame";

// Starts the program, waits until its standard error says `line`, then ends it with SIGTERM;
// the seconds from the start to the line, or nothing.
std::optional<double> TimeToLine(const std::string& program, std::vector<std::string> arguments,
                                 std::vector<std::string> environment, const std::string& line) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& text : arguments) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    return std::nullopt;
  }
  std::optional<double> seconds;
  std::string output;
  char buffer[4096];
  for (ssize_t count; (count = ::read(ends[0], buffer, sizeof(buffer))) > 0;) {
    output.append(buffer, static_cast<size_t>(count));
    if (!seconds && output.find(line) != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ::kill(child, SIGTERM);
    }
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return seconds;
}

// Processor seconds (user and system) that a process has used so far, from /proc; nothing once it is gone.
std::optional<double> ProcessorSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces, start past its closing parenthesis.
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  double user = 0.0;
  double system = 0.0;
  // State is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stod(field);
    if (index == 15) system = std::stod(field);
  }
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A program started with its standard error read on a thread of its own until it ends (so that it never blocks on a
// full pipe); the destructor ends it with SIGTERM and waits for it.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, std::vector<std::string> environment) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      // The headless program runs without any display: it must not inherit one.
      const std::string_view text(*variable);
      if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("QT_QPA_PLATFORM="))
        continue;
      environment.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    const int error = posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
      ::close(ends[0]);
      mPid = -1;
      return;
    }
    mReader = std::thread([this, fd = ends[0]] {
      char buffer[4096];
      for (ssize_t count; (count = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        std::lock_guard<std::mutex> lock(mLock);
        mOutput.append(buffer, static_cast<size_t>(count));
      }
      ::close(fd);
    });
  }
  ~RunningProgram() {
    if (mPid > 0) {
      ::kill(mPid, SIGTERM);
      int status = 0;
      ::waitpid(mPid, &status, 0);
    }
    if (mReader.joinable()) mReader.join();
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t Pid() const { return mPid; }
  bool Said(const std::string& line) {
    std::lock_guard<std::mutex> lock(mLock);
    return mOutput.find(line) != std::string::npos;
  }

 private:
  pid_t mPid = -1;
  std::mutex mLock;
  std::string mOutput;
  std::thread mReader;
};

std::vector<std::string> ProgramFolders(const ZqTestTempFolder& folder) {
  return {"XDG_STATE_HOME=" + (folder / "state").string(), "XDG_DATA_HOME=" + (folder / "data").string(),
          "XDG_CONFIG_HOME=" + (folder / "config").string()};
}

bool InstallDemoArray(const ZqTestTempFolder& folder) {
  return zqtest::Run("XDG_DATA_HOME=" + zqtest::Quoted((folder / "data").string()) + " " +
                     ZQ_SOURCE_DIR "/scripts/install-demo-array.sh " ZQ_BUILD_DIR)
             .exitCode == 0;
}

struct Rig {
  ZqXvfbDisplay display{1400, 900};
  ZqTestTempFolder folder;
  bool demoInstalled = false;
  std::vector<std::string> environment;
  Rig() {
    if (!display.Started()) return;
    environment = ProgramFolders(folder);
    environment.insert(environment.end(),
                       {"DISPLAY=" + display.Display(), "QT_QPA_PLATFORM=xcb", "LIBGL_ALWAYS_SOFTWARE=1"});
    demoInstalled = InstallDemoArray(folder);
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void Measure(benchmark::State& state, const std::string& program, std::vector<std::string> arguments,
             const std::string& line) {
  Rig& rig = TheRig();
  if (!rig.display.Started()) {
    state.SkipWithError(rig.display.Reason().c_str());
    return;
  }
  for (auto _ : state) {
    const std::optional<double> seconds = TimeToLine(program, arguments, rig.environment, line);
    if (!seconds) {
      state.SkipWithError(("no \"" + line + "\"").c_str());
      break;
    }
    state.SetIterationTime(*seconds);
  }
  ReportLoadAverage(state);
}

void ProgramToFirstFrame(benchmark::State& state) {
  if (!TheRig().demoInstalled) {
    state.SkipWithError("the demo array's description could not be written");
    return;
  }
  Measure(state, ZQ_PROGRAM_PATH, {}, "The main window shows its first frame");
}

void ProgramToFirstMapFrame(benchmark::State& state) {
  if (!TheRig().demoInstalled) {
    state.SkipWithError("the demo array's description could not be written");
    return;
  }
  Measure(state, ZQ_PROGRAM_PATH, {}, "The main window shows its first sound map");
}

void BareQtToFirstFrame(benchmark::State& state) {
  Measure(state, std::filesystem::read_symlink("/proc/self/exe").string(), {kBareWindow}, kBareFirstFrame);
}

// The seconds over which both programs' processor time is taken, once both play the demo.
constexpr std::chrono::seconds kMeasuredSeconds{10};
constexpr const char* kHeadlessPlays = "MicMonitor:: Started monitoring";
constexpr const char* kWindowShowsMap = "The main window shows its first sound map";

void WindowedOverHeadlessProcessorTime(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.display.Started()) {
    state.SkipWithError(rig.display.Reason().c_str());
    return;
  }
  ZqTestTempFolder headlessFolder;
  if (!rig.demoInstalled || !InstallDemoArray(headlessFolder)) {
    state.SkipWithError("the demo array's description could not be written");
    return;
  }
  double windowed = 0.0;
  double headless = 0.0;
  double xvfb = 0.0;
  double seconds = 0.0;
  for (auto _ : state) {
    // Both together, so that the machine's load weighs on them alike.
    RunningProgram window(ZQ_PROGRAM_PATH, rig.environment);
    RunningProgram bare(ZQ_PROGRAM_PATH, ProgramFolders(headlessFolder));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(window.Said(kWindowShowsMap) && bare.Said(kHeadlessPlays))) {
      if (std::chrono::steady_clock::now() > limit) {
        state.SkipWithError("the programs did not both start playing the demo within 120 s");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto start = std::chrono::steady_clock::now();
    const std::optional<double> windowStart = ProcessorSeconds(window.Pid());
    const std::optional<double> bareStart = ProcessorSeconds(bare.Pid());
    const std::optional<double> xvfbStart = ProcessorSeconds(rig.display.Pid());
    std::this_thread::sleep_for(kMeasuredSeconds);
    const std::optional<double> windowEnd = ProcessorSeconds(window.Pid());
    const std::optional<double> bareEnd = ProcessorSeconds(bare.Pid());
    const std::optional<double> xvfbEnd = ProcessorSeconds(rig.display.Pid());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!windowStart || !bareStart || !windowEnd || !bareEnd) {
      state.SkipWithError("a program ended while it was measured");
      return;
    }
    windowed += *windowEnd - *windowStart;
    headless += *bareEnd - *bareStart;
    if (xvfbStart && xvfbEnd) xvfb += *xvfbEnd - *xvfbStart;
    seconds += elapsed;
    state.SetIterationTime(elapsed);
  }
  // Shares of one core.
  state.counters["windowed"] = windowed / seconds;
  state.counters["headless"] = headless / seconds;
  state.counters["xvfb"] = xvfb / seconds;
  state.counters["ratio"] = windowed / headless;
  ReportLoadAverage(state);
}
BENCHMARK(WindowedOverHeadlessProcessorTime)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

BENCHMARK(ProgramToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ProgramToFirstMapFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BareQtToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The first map frame and the bare program's first frame in turn, so that the machine's load weighs on them alike
// ("ratio": the program's over the bare one's, goal at most 3).
void FirstMapFrameOverBareQt(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.display.Started() || !rig.demoInstalled) {
    state.SkipWithError(rig.display.Started() ? "the demo array's description could not be written"
                                              : rig.display.Reason().c_str());
    return;
  }
  double program = 0.0;
  double bare = 0.0;
  for (auto _ : state) {
    const std::optional<double> map = TimeToLine(ZQ_PROGRAM_PATH, {}, rig.environment, kWindowShowsMap);
    const std::optional<double> floor = TimeToLine(std::filesystem::read_symlink("/proc/self/exe").string(),
                                                   {kBareWindow}, rig.environment, kBareFirstFrame);
    if (!map || !floor) {
      state.SkipWithError("a program did not show its frame");
      return;
    }
    program += *map;
    bare += *floor;
    state.SetIterationTime(*map);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["map_ms"] = 1e3 * program / runs;
  state.counters["bare_ms"] = 1e3 * bare / runs;
  state.counters["ratio"] = program / bare;
  ReportLoadAverage(state);
}
BENCHMARK(FirstMapFrameOverBareQt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The floor: one QOpenGLWidget on the same OpenGL format, cleared and shown.
class BareWidget : public QOpenGLWidget {
 protected:
  void paintGL() override {}
};

int BareWindow(int argc, char** argv) {
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setSamples(4);
  format.setDepthBufferSize(16);
  QApplication application(argc, argv);
  BareWidget widget;
  widget.setFormat(format);
  QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [] {
    std::fprintf(stderr, "%s\n", kBareFirstFrame);
    std::fflush(stderr);
  });
  widget.resize(1280, 720);
  widget.show();
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kBareWindow) == 0) {
    return BareWindow(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

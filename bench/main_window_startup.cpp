// Start-up of the windowed program on an Xvfb display of the benchmark's own: from starting the
// process to its main window's first frame ("The main window shows its first frame"),
// ProgramToFirstFrame, and to its first frame with the demo's live sound map ("The main window
// shows its first sound map"), ProgramToFirstMapFrame, playing the demo simulation; beside them the floor, a bare Qt
// program that shows one QOpenGLWidget and says when it has swapped its first frame (BareQtToFirstFrame: this benchmark
// started again with --bare-window). The program's folders go to a temporary folder that holds the demo array's
// description.
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <QApplication>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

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
#include <optional>
#include <string>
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

struct Rig {
  ZqXvfbDisplay display{1400, 900};
  ZqTestTempFolder folder;
  bool demoInstalled = false;
  std::vector<std::string> environment;
  Rig() {
    if (!display.Started()) return;
    environment = {"DISPLAY=" + display.Display(),
                   "QT_QPA_PLATFORM=xcb",
                   "LIBGL_ALWAYS_SOFTWARE=1",
                   "XDG_STATE_HOME=" + (folder / "state").string(),
                   "XDG_DATA_HOME=" + (folder / "data").string(),
                   "XDG_CONFIG_HOME=" + (folder / "config").string()};
    demoInstalled = zqtest::Run("XDG_DATA_HOME=" + zqtest::Quoted((folder / "data").string()) + " " +
                                ZQ_SOURCE_DIR "/scripts/install-demo-array.sh " ZQ_BUILD_DIR)
                        .exitCode == 0;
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

BENCHMARK(ProgramToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ProgramToFirstMapFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BareQtToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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

// Start-up of the program: from starting the process with "--splash-test" to its "SystemStarted"
// line (StartToSystemStarted), and to its exit after shutdown (StartToExit). The program's folders
// go to a temporary folder.
#include "support/ZqTestTempFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Spawns the program with its stderr on a pipe, notes when the marker text appears and when the
// process has been reaped, and feeds one of these two times to the benchmark as manual time.
// RunOnce does a whole run and Measure repeats it, so both benchmarks do the same work and differ
// only in the figure they report.
extern char** environ;

namespace {

struct Timing {
  double toSystemStartedSeconds = 0;
  double toExitSeconds = 0;
  // True only if the marker was seen and the process exited by itself with status 0; the times
  // mean nothing otherwise.
  bool ok = false;
};

Timing RunOnce(const std::filesystem::path& folder) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return {};
  }
  // These entries stand before the inherited ones because glibc's getenv returns the first match,
  // so they win over variables of the same name in the caller's environment.
  std::vector<std::string> environment = {"XDG_STATE_HOME=" + (folder / "state").string(),
                                          "XDG_DATA_HOME=" + (folder / "data").string(),
                                          "XDG_CONFIG_HOME=" + (folder / "config").string()};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
  // Filled only once environment is complete: a later emplace_back could move the strings and
  // leave these pointers dangling.
  std::vector<char*> envp;
  for (std::string& text : environment) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  std::string program = ZQ_PROGRAM_PATH;
  std::string splash = "--splash-test";
  char* argv[] = {program.data(), splash.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The duplicate on stderr loses the close-on-exec flag, while both original pipe ends keep it
  // and vanish in the new program. With the parent's write end closed too, the read loop can reach
  // end of file.
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  Timing timing;
  if (error != 0) {
    ::close(ends[0]);
    return timing;
  }
  std::string output;
  char buffer[4096];
  bool started = false;
  for (ssize_t count; (count = ::read(ends[0], buffer, sizeof(buffer))) > 0;) {
    output.append(buffer, static_cast<size_t>(count));
    // Searches all the output so far, since the marker may be split between two reads. Reading
    // goes on after the match, so the child can't block on a full pipe before it exits.
    if (!started && output.find("SystemStarted") != std::string::npos) {
      started = true;
      timing.toSystemStartedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  timing.toExitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.ok = started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return timing;
}

void Measure(benchmark::State& state, bool toExit) {
  // One folder serves all iterations, so whatever a run leaves there is present for the next.
  const ZqTestTempFolder folder;
  for (auto _ : state) {
    const Timing timing = RunOnce(folder.Path());
    if (!timing.ok) {
      state.SkipWithError("the program did not start and end cleanly");
      break;
    }
    state.SetIterationTime(toExit ? timing.toExitSeconds : timing.toSystemStartedSeconds);
  }
}

void StartToSystemStarted(benchmark::State& state) { Measure(state, false); }
void StartToExit(benchmark::State& state) { Measure(state, true); }

BENCHMARK(StartToSystemStarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(StartToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

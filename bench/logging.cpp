// The cost of one log line written to the log file, next to a bare fprintf to a file. A message
// goes into the file's buffer, which the logger's thread writes out within 20 ms of the first
// line it holds (so a burst of lines shares one write, and the message's figure stays near the
// bare fprintf's rather than that of an fprintf and fflush per line); a warning is forced to disk
// (fdatasync) before Print returns, so its figure is that of the disk's write cache flush, beside
// a bare fprintf, fflush and fdatasync.
#include "load_average.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/log/ZqBasicLogger.h>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <unistd.h>

namespace {

void LogLineToFile(benchmark::State& state, zqf::Logging::Level level) {
  const ZqTestTempFolder folder;
  zqf::Logging::BasicLogger logger;
  logger.SetConsoleLevel(0);
  logger.SetLogFileLevel(3, folder.Path(), "bench", 4242);
  int i = 0;
  for (auto _ : state) {
    logger.Print(level, "sample block %d of stream %s took %.3f ms", ++i, "audio", 0.25);
  }
  ReportLoadAverage(state);
}

void BM_LogMessageToFile(benchmark::State& state) { LogLineToFile(state, zqf::Logging::Message); }
void BM_LogWarningToFile(benchmark::State& state) { LogLineToFile(state, zqf::Logging::Warning); }

enum class Durability { None, Flush, FlushAndSync };

void FprintfToFile(benchmark::State& state, Durability durability) {
  const ZqTestTempFolder folder;
  std::FILE* file = std::fopen((folder / "bench.log").c_str(), "a");
  int i = 0;
  for (auto _ : state) {
    std::fprintf(file, "sample block %d of stream %s took %.3f ms\n", ++i, "audio", 0.25);
    if (durability != Durability::None) {
      std::fflush(file);
    }
    if (durability == Durability::FlushAndSync) {
      ::fdatasync(fileno(file));
    }
  }
  std::fclose(file);
  ReportLoadAverage(state);
}

void BM_FprintfToFile(benchmark::State& state) { FprintfToFile(state, Durability::None); }
void BM_FprintfAndFlushToFile(benchmark::State& state) { FprintfToFile(state, Durability::Flush); }
void BM_FprintfFlushAndFdatasyncToFile(benchmark::State& state) { FprintfToFile(state, Durability::FlushAndSync); }

}  // namespace

BENCHMARK(BM_LogMessageToFile);
BENCHMARK(BM_FprintfToFile);
BENCHMARK(BM_LogWarningToFile);
BENCHMARK(BM_FprintfAndFlushToFile);
BENCHMARK(BM_FprintfFlushAndFdatasyncToFile);

// The cost of one log line written to the log file, next to a bare fprintf to a file.
#include "support/ZqTestTempFolder.h"

#include <zqf/log/ZqBasicLogger.h>

#include <benchmark/benchmark.h>

#include <cstdio>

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
}

void BM_LogMessageToFile(benchmark::State& state) { LogLineToFile(state, zqf::Logging::Message); }
void BM_LogWarningToFile(benchmark::State& state) { LogLineToFile(state, zqf::Logging::Warning); }

void FprintfToFile(benchmark::State& state, bool flush) {
  const ZqTestTempFolder folder;
  std::FILE* file = std::fopen((folder / "bench.log").c_str(), "a");
  int i = 0;
  for (auto _ : state) {
    std::fprintf(file, "sample block %d of stream %s took %.3f ms\n", ++i, "audio", 0.25);
    if (flush) {
      std::fflush(file);
    }
  }
  std::fclose(file);
}

void BM_FprintfToFile(benchmark::State& state) { FprintfToFile(state, false); }
void BM_FprintfAndFlushToFile(benchmark::State& state) { FprintfToFile(state, true); }

}  // namespace

BENCHMARK(BM_LogMessageToFile);
BENCHMARK(BM_FprintfToFile);
BENCHMARK(BM_LogWarningToFile);
BENCHMARK(BM_FprintfAndFlushToFile);

// The storage benchmark of a storage location (StorageLocationManager::BenchmarkPath: a 4.0 sliced
// recording of about 320 MB written, read back and checked) in a folder of the build disk, beside
// fio writing and then reading 320 MiB sequentially with 128 KiB blocks in the same folder. Both
// go through the page cache; the recording is flushed to the disk when it is closed, so fio's
// write ends with an fsync too (--end_fsync=1), and both reads find the data just written. Counters: the mean write and
// read rates in MB/s of each over the runs, and the ratios of the storage benchmark to fio (goal: at least 0.8 for
// both). The folder is $ZQ_BENCH_STORAGE_DIR, else "storage-bench" in the current folder (the build folder).
#include <core/storage/location/StorageLocationManager.h>

#include <zqf/log/ZqLog.h>

#include <benchmark/benchmark.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path BenchFolder() {
  const char* given = std::getenv("ZQ_BENCH_STORAGE_DIR");
  std::filesystem::path folder = given != nullptr ? given : std::filesystem::current_path() / "storage-bench";
  std::filesystem::create_directories(folder);
  return folder;
}

// fio's bandwidth in bytes per second for one sequential pass; 0 when fio is missing or fails.
double FioRate(const std::filesystem::path& folder, const char* mode) {
  const std::string command = "fio --name=bench --directory=" + zqtest::Quoted(folder.string()) +
                              " --filename=fio.tmp --rw=" + mode + " --bs=128k --size=320m --ioengine=psync" +
                              (std::string(mode) == "write" ? " --end_fsync=1" : "") +
                              " --output-format=json 2>/dev/null | jq "
                              "'.jobs[0]." +
                              (std::string(mode) == "write" ? "write" : "read") + ".bw_bytes'";
  const zqtest::CommandResult result = zqtest::RunForOutput(command);
  return result.exitCode == 0 ? std::atof(result.output.c_str()) : 0.0;
}

void BM_BenchmarkPathBesideFio(benchmark::State& state) {
  ZqPrintSetConsoleLevel(0);
  ZqScopedXdgFolders folders;
  const std::filesystem::path folder = BenchFolder();
  const StorageLocationManager locations;
  double write = 0.0, read = 0.0, fioWrite = 0.0, fioRead = 0.0;
  for (auto _ : state) {
    StorageLocationManager::StorageBenchmarkResult last;
    locations.BenchmarkPath(
        folder, [&](double, StorageLocationManager::StorageBenchmarkResult result) { last = result; }, nullptr, false);
    write += last.writeSpeed;
    read += last.readSpeed;
    fioWrite += FioRate(folder, "write");
    fioRead += FioRate(folder, "read");
    std::filesystem::remove(folder / "fio.tmp");
  }
  const double runs = static_cast<double>(state.iterations());
  write /= runs;
  read /= runs;
  fioWrite /= runs;
  fioRead /= runs;
  if (fioWrite == 0.0) state.SetLabel("fio (and jq) are needed for the comparison: apt-get install fio jq");
  state.counters["write_MB_per_s"] = write * 1e-6;
  state.counters["read_MB_per_s"] = read * 1e-6;
  state.counters["fio_write_MB_per_s"] = fioWrite * 1e-6;
  state.counters["fio_read_MB_per_s"] = fioRead * 1e-6;
  state.counters["write_vs_fio"] = fioWrite > 0.0 ? write / fioWrite : 0.0;
  state.counters["read_vs_fio"] = fioRead > 0.0 ? read / fioRead : 0.0;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BenchmarkPathBesideFio)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

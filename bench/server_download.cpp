// A 200 MB recording downloaded over loopback from the fake recording server's file-download
// service (port 8081, chunks of 1 MiB) with its SHA-256 verified, beside curl fetching the same
// file from nginx and sha256sum hashing it, in the same run. Figures: the seconds of each
// ("seconds"); the goal is at most 1.3 times curl and sha256sum together. Port 8081 must be free
// on 127.0.0.1.
#include "serverclient/connection/ZqFakeRecordingServer.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/serverclient/files/ZqFileDownload.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Decimal megabytes, so not a whole number of 1 MiB blocks: 190 full blocks make 199,229,440 bytes
// and a last write of 770,560 completes the file.
constexpr size_t kFileBytes = 200u * 1000u * 1000u;

// The served folder with "/rec/Large.zql", written once.
const ZqTestTempFolder& Served() {
  // Both benchmarks share this folder, so they fetch identical bytes; whichever runs first pays
  // for writing the file, before its timed loop.
  static ZqTestTempFolder folder;
  static bool written = false;
  if (!written) {
    std::filesystem::create_directories(folder / "rec");
    // The fixed seed gives the same contents in each run.
    std::mt19937_64 random(7);
    std::vector<uint64_t> block((1u << 20) / sizeof(uint64_t));
    std::ofstream out(folder / "rec" / "Large.zql", std::ios::binary);
    for (size_t done = 0; done < kFileBytes; done += block.size() * sizeof(uint64_t)) {
      for (uint64_t& word : block) word = random();
      // The minimum trims only the last block; the loop counter still advances by a whole block,
      // which ends the loop.
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min(block.size() * sizeof(uint64_t), kFileBytes - done)));
    }
    // The stream is still open here; leaving this block flushes and closes it, before a server can
    // read the file.
    written = true;
  }
  return folder;
}

double Seconds(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void RecordingServerDownload(benchmark::State& state) {
  if (!ZqFakeRecordingServer::Available()) {
    state.SkipWithError("python3-websockets is not installed");
    return;
  }
  const ZqTestTempFolder& served = Served();
  // Declared before the server, so it is destroyed after it and the log's folder outlasts the
  // server.
  ZqTestTempFolder folder;
  ZqFakeRecordingServer::Options options;
  options.files = served.Path();
  ZqFakeRecordingServer server(folder / "server.log", options);
  for (auto _ : state) {
    const auto output = folder / "Large.zql";
    // Removed before the stopwatch starts, so "seconds" leaves the deletion out, though the
    // benchmark's own time includes it.
    std::filesystem::remove(output);
    const auto started = std::chrono::steady_clock::now();
    ZqFileDownloadNetwork download(output.string(), "/rec/Large.zql", "127.0.0.1", ZqFileDownloadNetwork::Plain);
    const auto result = download.Run([](double, std::string) {}, [] { return false; });
    // Assigned, not summed: after three passes the counter holds the last pass's seconds, while
    // the reported time averages all three.
    state.counters["seconds"] = Seconds(started);
    if (!result.success) {
      state.SkipWithError(result.message.c_str());
      return;
    }
  }
}
// Real time, because CPU time would leave out the waiting for the server.
BENCHMARK(RecordingServerDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void CurlFromNginxAndSha256sum(benchmark::State& state) {
  if (!zqtest::HasTool("curl") || !zqtest::HasTool("sha256sum") || !zqtest::TestNginx::Available()) {
    state.SkipWithError("curl, sha256sum or nginx is not installed");
    return;
  }
  const ZqTestTempFolder& served = Served();
  ZqTestTempFolder folder;
  zqtest::TestCertificates certificates(folder / "certificates");
  zqtest::TestNginx nginx(folder / "nginx", served.Path(), certificates.Certificate("server"),
                          certificates.Key("server"));
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.PlainPort()) + "/rec/Large.zql";
  const std::string output = (folder / "Large.zql").string();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    // curl's -f turns an HTTP error into a failing exit code, and && then skips the hashing. The
    // two run one after the other, so the measured time is their sum plus starting the processes.
    // curl overwrites the previous pass's output.
    const auto fetched = zqtest::Run("curl -sf -o " + zqtest::Quoted(output) + " " + zqtest::Quoted(url) +
                                     " && sha256sum " + zqtest::Quoted(output));
    state.counters["seconds"] = Seconds(started);
    if (fetched.exitCode != 0) {
      state.SkipWithError(("curl or sha256sum failed: " + fetched.output).c_str());
      return;
    }
  }
}
BENCHMARK(CurlFromNginxAndSha256sum)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

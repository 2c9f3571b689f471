// A 200 MB recording downloaded by the source browser's download command from the fake recording
// server over loopback: the resumable road as the program runs it (a task of the task manager,
// the server found through the server discovery, SHA-256 verified, entered into the local
// index), beside curl fetching the same file from nginx and sha256sum hashing it, in the same
// run. Figures: the seconds of each ("seconds"); the goal is at most 1.3 times curl and sha256sum
// together. Port 8081 must be free on 127.0.0.1; the server discovery is not started, so nothing
// but the loopback server is reached.
#include "serverclient/connection/ZqFakeRecordingServer.h"
#include "serverclient/connection/ZqTestServerRecords.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <engine/TestMainModule.h>

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/panels/ZQLFileModel.h>

#include <core/engine/ZqEngine.h>
#include <core/serverclient/facade/ZqServer.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/session/Session.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/task/TaskManager.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kFileBytes = 200u * 1000u * 1000u;

// Writes the recording on the first call and returns the same folder afterwards, so both
// benchmarks transfer identical bytes and the writing stays outside their loops. The fixed seed
// repeats the content from run to run, and random words leave compression nothing to gain. The
// flag has no lock, so call this from one thread.
const ZqTestTempFolder& Served() {
  static ZqTestTempFolder folder;
  static bool written = false;
  if (!written) {
    std::filesystem::create_directories(folder / "rec");
    std::mt19937_64 random(11);
    std::vector<uint64_t> block((1u << 20) / sizeof(uint64_t));
    std::ofstream out(folder / "rec" / "Large.zql", std::ios::binary);
    for (size_t done = 0; done < kFileBytes; done += block.size() * sizeof(uint64_t)) {
      for (uint64_t& word : block) word = random();
      // The size is no multiple of the 1 MiB block, so the last write is cut short: 190 full
      // blocks make 199,229,440 bytes and the 191st adds the remaining 770,560.
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(std::min(block.size() * sizeof(uint64_t), kFileBytes - done)));
    }
    written = true;
  }
  return folder;
}

double Seconds(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Tests the condition before the first sleep, so one that already holds costs no delay. Otherwise
// it polls every 5 ms, which can lengthen a measured time by about that much, and gives up with
// false after 120 seconds.
template <typename Condition>
bool Await(Condition condition) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Builds the server, engine, discovery, archive and browser once, outside the loop, so an
// iteration measures the download alone.
void BrowserResumableDownload(benchmark::State& state) {
  if (!ZqFakeRecordingServer::Available()) {
    state.SkipWithError("python3-websockets is not installed");
    return;
  }
  const ZqTestTempFolder& served = Served();
  ZqTestTempFolder folder;
  ZqFakeRecordingServer::Options options;
  options.files = served.Path();
  options.handshake = "extended";
  ZqFakeRecordingServer server(folder / "server.log", options);
  auto main = std::make_unique<TestMainModule>("Zq Client");
  main->Setup(nullptr);
  ZqEngine engine(std::move(main), false);
  engine.RegisterModule(std::make_unique<TaskManager>());
  engine.LoadModule(TaskManager::kModuleId);
  engine.ModulesFinishedLoaded();
  // A plain pointer into the engine, which took ownership of the module above; it must not outlive
  // the engine.
  TaskManager* tasks = FindModule<TaskManager>(engine);
  // A discovery that is not started browses nothing: only the announced loopback server is known.
  auto discovery = std::make_shared<ZqServerDiscovery>();
  discovery->ServiceAdded(ZqTestManualServerRecord("127.0.0.1"));
  if (!Await([&] { return discovery->GetCurrentServers().size() == 1; })) {
    state.SkipWithError("the fake server did not become ready");
    return;
  }
  const std::filesystem::path downloads = folder / "downloads";
  std::filesystem::create_directories(downloads);
  // The archive and the browser get the same locations object, whose one partition is the
  // downloads folder, so the file lands where the loop looks for it.
  auto locations = std::make_shared<archive_test::FixedLocations>(
      std::vector<StoragePartition>{{downloads.string(), ZqStorageType::InternalDrive}});
  auto archive = RecordingArchive::Create(locations, {});
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  // Discards error messages; a failed download is noticed by the checks after the wait instead.
  browser->setErrorDisplay([](const std::string&, const std::string&) {});
  browser->setServerDiscovery(discovery);
  browser->setSession(std::make_shared<Session>(), &engine);
  browser->setLocalRecordingArchive(archive, locations);
  for (const auto& candidate : discovery->GetCurrentServers()) {
    if (!candidate->IsLocal()) browser->serverSelected(candidate);
  }
  // Host and path must match the announced server and the file below the served folder. The empty
  // weak pointer means that the item belongs to no remote archive.
  const auto item = std::make_shared<ZQLSingleSourceModel>(
      ZqSourceFile(ZqSourceType::ZqlArrayRecording, "127.0.0.1", "/rec/Large.zql", "large", ZqTimestamp(1),
                   ZqTimestamp(2), {}),
      std::weak_ptr<ZqRemoteSourceArchive>());
  for (auto _ : state) {
    // Without this, a later iteration would meet the finished file of the one before, and the
    // existence check could pass without a download. It runs before the clock starts; removing a
    // file that is not there is no error.
    std::filesystem::remove(downloads / "Large.zql");
    const auto started = std::chrono::steady_clock::now();
    browser->downloadItems({item});
    // The download goes on in a task after downloadItems returns, so the end is seen by the list
    // of running tasks becoming empty.
    const bool ended = Await([&] { return tasks->GetRunningTasks().empty(); });
    // Overwritten by each iteration, so the reported figure is that of the last one.
    state.counters["seconds"] = Seconds(started);
    // An empty running list alone does not prove success: a task may still be active without
    // running, or may have ended without leaving a file.
    if (!ended || !tasks->GetActiveTasks().empty() || !std::filesystem::exists(downloads / "Large.zql")) {
      state.SkipWithError("the download failed");
      // Leaves the loop instead of returning, so that the session is still cleared and the archive
      // shut down.
      break;
    }
  }
  browser->clearSession();
  archive->ShutdownRecordingArchive();
}
BENCHMARK(BrowserResumableDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void CurlFromNginxAndSha256sum(benchmark::State& state) {
  if (!zqtest::HasTool("curl") || !zqtest::HasTool("sha256sum") || !zqtest::TestNginx::Available()) {
    state.SkipWithError("curl, sha256sum or nginx is not installed");
    return;
  }
  const ZqTestTempFolder& served = Served();
  ZqTestTempFolder folder;
  zqtest::TestCertificates certificates(folder / "certificates");
  // The certificate is there for the server's setup; the transfer itself uses the plain HTTP port,
  // so no encryption enters the comparison.
  zqtest::TestNginx nginx(folder / "nginx", served.Path(), certificates.Certificate("server"),
                          certificates.Key("server"));
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.PlainPort()) + "/rec/Large.zql";
  const std::string output = (folder / "Large.zql").string();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    // With -f, curl turns an HTTP error into a failing exit code, and && then skips the hash, so
    // one exit code covers both steps. The time includes starting the processes. Each iteration
    // overwrites the same output file.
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

// The static web server beside established servers on the same machine, in the same run:
// - wrk -t2 -c64 -d10s against the server and nginx-light serving the same folder: a 64 KiB file
//   whole ("Whole"), one range of 1 KiB of it ("Range"), and its compressed form ("Deflate": a
//   hit of the server's deflate cache; nginx sends the file's gzip -6 form that lies beside it,
//   with gzip_static):
//   requests per second ("rps") and the 99th percentile latency in microseconds ("p99_us"); the
//   goal is at least 0.7 of nginx's rate;
// - "SameCores": wrk -t2 -c16 fetching a 4 KiB file ("size:4096") and a 10 MiB file
//   ("size:10485760") from the server and from nginx with 2 workers and sendfile, in turns of
//   3 s (four each), so that both run on the cores the benchmark was started on (taskset -c
//   12,13); wrk runs on the cores of $ZQ_BENCH_WRK_CPUS (taskset's list, e.g. 14,15) when it is
//   set. It gives requests per second ("rps", "nginx_rps"), throughput in MiB/s ("mib_s",
//   "nginx_mib_s") and the ratios ("rps_ratio", "mib_s_ratio"); the goal is at least 0.8 for
//   both sizes;
// - a cache miss of a 5 MB file (read and compress) next to gzip -6 of the same file: the goal is
//   at most 1.5 times gzip's time;
// - TLS handshakes per second ("handshakes_per_s") of the TLS server next to openssl s_server,
//   both driven by openssl s_time -new for 5 s.
#include "network/server/ZqTestTlsChain.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "tool_figures.h"

#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/staticweb/StaticFileServerFactory.h>
#include <zqf/staticweb/ZqHttpCompressedCache.h>

#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace {

struct Site {
  Site() {
    std::filesystem::create_directories(folder.Path() / "www");
    std::mt19937 random(3);
    // Text-like bytes, so that compression has something to do.
    std::string bytes(64 * 1024, ' ');
    for (char& c : bytes) c = static_cast<char>('a' + random() % 16);
    std::ofstream(folder.Path() / "www" / "data.txt") << bytes;
    zqtest::Shell("gzip -6 -k " + (folder.Path() / "www" / "data.txt").string());
    std::string large(5000000, ' ');
    for (char& c : large) c = static_cast<char>('a' + random() % 16);
    std::ofstream(folder.Path() / "www" / "large.txt") << large;
    std::string small(4096, ' ');
    for (char& c : small) c = static_cast<char>('a' + random() % 16);
    std::ofstream(folder.Path() / "www" / "4096.txt") << small;
    std::string huge(10485760, ' ');
    for (char& c : huge) c = static_cast<char>('a' + random() % 16);
    std::ofstream(folder.Path() / "www" / "10485760.txt") << huge;
    chain = std::make_unique<zqtest::TestTlsChain>(folder.Path() / "tls");
    handler = std::make_unique<AsioHttpConnectionHandler>(
        std::make_shared<RegularStaticFileServerFactory>(folder.Path() / "www", std::map<std::string, std::string>{}),
        AsioHttpConnectionHandlerOptions{});
    handler->Start();
  }
  ZqTestTempFolder folder;
  std::unique_ptr<zqtest::TestTlsChain> chain;
  std::unique_ptr<AsioHttpConnectionHandler> handler;
};

Site& OurSite() {
  static Site site;
  return site;
}

// wrk, on the cores of $ZQ_BENCH_WRK_CPUS when it is set.
std::string Wrk() {
  const char* cpus = std::getenv("ZQ_BENCH_WRK_CPUS");
  return cpus != nullptr && *cpus != '\0' ? "taskset -c " + std::string(cpus) + " wrk" : "wrk";
}

bool RunWrk(const std::string& arguments, benchmark::State& state) {
  const auto result = zqtest::Run(Wrk() + " -t2 -c64 -d10s --latency " + arguments);
  const auto rps = FigureAfter(result.output, "Requests/sec:");
  const auto p99 = FigureAfter(result.output, "99%", {"us", "ms", "s"});
  if (!rps || !p99) {
    state.SkipWithError(("wrk gave no figures: " + result.output).c_str());
    return false;
  }
  const double unit = p99->unit == "us" ? 1 : p99->unit == "ms" ? 1000 : 1000000;
  state.counters["rps"] = std::stod(rps->number);
  state.counters["p99_us"] = std::stod(p99->number) * unit;
  return true;
}

std::string WrkHeaders(int kind) {
  if (kind == 1) return "-H 'Range: bytes=1024-2047' ";
  if (kind == 2) return "-H 'Accept-Encoding: deflate, gzip' ";
  return "";
}

// Argument: 0 whole, 1 range, 2 deflate.
void StaticServerWithWrk(benchmark::State& state) {
  if (!zqtest::HasTool("wrk")) {
    state.SkipWithError("wrk is not installed");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(OurSite().handler->GetPort()) + "/data.txt";
  for (auto _ : state) {
    if (!RunWrk(WrkHeaders(static_cast<int>(state.range(0))) + url, state)) return;
  }
}
BENCHMARK(StaticServerWithWrk)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

void NginxWithWrk(benchmark::State& state) {
  if (!zqtest::HasTool("wrk") || !zqtest::TestNginx::Available()) {
    state.SkipWithError("wrk or nginx is not installed");
    return;
  }
  Site& site = OurSite();
  zqtest::TestNginx nginx(site.folder.Path() / "nginx", site.folder.Path() / "www",
                          site.folder.Path() / "tls" / "chain.pem", site.folder.Path() / "tls" / "server.key",
                          "  gzip_static on;\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.PlainPort()) + "/data.txt";
  for (auto _ : state) {
    if (!RunWrk(WrkHeaders(static_cast<int>(state.range(0))) + url, state)) return;
  }
}
BENCHMARK(NginxWithWrk)->ArgName("kind")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

// wrk -t2 -c16's requests per second and bytes per second of `url`.
std::optional<std::pair<double, double>> WrkRate(const std::string& url) {
  const auto result = zqtest::Run(Wrk() + " -t2 -c16 -d3s " + url);
  const auto rps = FigureAfter(result.output, "Requests/sec:");
  const auto transfer = FigureAfter(result.output, "Transfer/sec:", {"GB", "MB", "KB", "B"});
  if (!rps || !transfer) return std::nullopt;
  const double unit = transfer->unit == "GB"   ? 1 << 30
                      : transfer->unit == "MB" ? 1 << 20
                      : transfer->unit == "KB" ? 1 << 10
                                               : 1;
  return std::make_pair(std::stod(rps->number), std::stod(transfer->number) * unit);
}

// Argument: the file's size.
void SameCores(benchmark::State& state) {
  if (!zqtest::HasTool("wrk") || !zqtest::TestNginx::Available()) {
    state.SkipWithError("wrk or nginx is not installed");
    return;
  }
  Site& site = OurSite();
  const std::string file = "/" + std::to_string(state.range(0)) + ".txt";
  zqtest::TestNginx nginx(site.folder.Path() / "nginx-same-cores", site.folder.Path() / "www",
                          site.folder.Path() / "tls" / "chain.pem", site.folder.Path() / "tls" / "server.key",
                          "  sendfile on;\n", 2);
  const std::string ourUrl = "http://127.0.0.1:" + std::to_string(site.handler->GetPort()) + file;
  const std::string theirUrl = "http://127.0.0.1:" + std::to_string(nginx.PlainPort()) + file;
  constexpr int kRounds = 4;
  for (auto _ : state) {
    // Turn about, so that a change of the machine's load falls on both alike.
    std::pair<double, double> ours{0, 0};
    std::pair<double, double> theirs{0, 0};
    for (int round = 0; round < kRounds; ++round) {
      const auto one = WrkRate(ourUrl);
      const auto other = WrkRate(theirUrl);
      if (!one || !other) {
        state.SkipWithError("wrk gave no figures");
        return;
      }
      ours = {ours.first + one->first / kRounds, ours.second + one->second / kRounds};
      theirs = {theirs.first + other->first / kRounds, theirs.second + other->second / kRounds};
    }
    state.counters["rps"] = ours.first;
    state.counters["nginx_rps"] = theirs.first;
    state.counters["rps_ratio"] = ours.first / theirs.first;
    state.counters["mib_s"] = ours.second / (1 << 20);
    state.counters["nginx_mib_s"] = theirs.second / (1 << 20);
    state.counters["mib_s_ratio"] = ours.second / theirs.second;
  }
}
BENCHMARK(SameCores)->ArgName("size")->Arg(4096)->Arg(10485760)->Iterations(1)->Unit(benchmark::kSecond);

void DeflateCacheMiss5MB(benchmark::State& state) {
  const auto path = OurSite().folder.Path() / "www" / "large.txt";
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZqHttpCompressedCache::CreateDeflateStream(path));
  }
}
BENCHMARK(DeflateCacheMiss5MB)->Unit(benchmark::kMillisecond);

void Gzip6Of5MB(benchmark::State& state) {
  if (!zqtest::HasTool("gzip")) {
    state.SkipWithError("gzip is not installed");
    return;
  }
  const auto path = OurSite().folder.Path() / "www" / "large.txt";
  for (auto _ : state) {
    zqtest::Shell("gzip -6 -c " + path.string() + " >/dev/null");
  }
}
BENCHMARK(Gzip6Of5MB)->Unit(benchmark::kMillisecond);

// s_time's "<count> connections in <seconds>s;".
std::optional<std::pair<double, double>> HandshakeFigures(const std::string& output) {
  const std::string label = " connections in ";
  for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1)) {
    size_t first = at;
    while (first > 0 && std::isdigit(static_cast<unsigned char>(output[first - 1])) != 0) --first;
    const auto seconds = DecimalAt(output, at + label.size());
    if (first == at || seconds.empty() || output.compare(at + label.size() + seconds.size(), 2, "s;") != 0) continue;
    return std::make_pair(std::stod(output.substr(first, at - first)), std::stod(std::string(seconds)));
  }
  return std::nullopt;
}

void Handshakes(int port, benchmark::State& state) {
  for (auto _ : state) {
    const auto result = zqtest::Run("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 5");
    const auto connections = HandshakeFigures(result.output);
    if (!connections) {
      state.SkipWithError(("s_time gave no figure: " + result.output).c_str());
      return;
    }
    state.counters["handshakes_per_s"] = connections->first / connections->second;
  }
}

void TlsServerHandshakes(benchmark::State& state) {
  Site& site = OurSite();
  ConnectionHandlerState tls;
  tls.secure = true;
  tls.hasCertificateAndKey = true;
  tls.certificate = site.chain->Chain();
  tls.privateKey = site.chain->Key();
  auto handler = StaticFileServerConnectionHandlerFactory(site.folder.Path() / "www", {})(tls);
  handler->Start();
  Handshakes(handler->GetPort(), state);
}
BENCHMARK(TlsServerHandshakes)->Iterations(1)->Unit(benchmark::kSecond);

void OpensslServerHandshakes(benchmark::State& state) {
  Site& site = OurSite();
  const int port = zqtest::FreeLoopbackPort();
  zqtest::TestProcess server({"/usr/bin/openssl", "s_server", "-quiet", "-accept", std::to_string(port), "-cert",
                              (site.folder.Path() / "tls" / "chain.pem").string(), "-key",
                              (site.folder.Path() / "tls" / "server.key").string()},
                             site.folder.Path() / "s_server.log", false);
  // Believed once it holds the port itself: another program may have taken it meanwhile.
  for (int i = 0; i < 250 && server.Running() && !zqtest::ListensOn(server.Pid(), port); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Handshakes(port, state);
}
BENCHMARK(OpensslServerHandshakes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

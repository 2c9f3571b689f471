// The servlet HTTP server beside established servers on the same machine, in the same run:
// - a servlet GET of 1 KiB driven by wrk -t2 -c64 -d10s against nginx serving the same 1 KiB
//   file: requests per second ("rps") and the 99th percentile latency in microseconds
//   ("p99_us"); the goal is at least half of nginx's rate;
// - websocket round trips of 1 KiB and 1 MiB binary messages through the server's echo session
//   against node-ws' echo server, both driven by the same node-ws client: the mean round trip in
//   microseconds ("rtt_us"); the goal is at most 1.25 times node-ws' (at least 0.8 of its rate).
#include "network/server/ZqTestServlets.h"
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "tool_figures.h"

#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/server/HttpServlet.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/network/server/HttpServletResponse.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

namespace {

const std::string kKiB(1024, 'k');

class KiBServlet : public HttpServlet {
 public:
  void HandleGet(const HttpServletRequest&, HttpServletResponse& response) override {
    response.SetContentMimeType("application/octet-stream");
    response.AddBody(kKiB.data(), kKiB.size(), false);
  }
  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest&,
                                                           const std::string&) const override {
    return std::make_unique<zqtest::EchoWebsocketSession>(std::make_shared<std::atomic<int>>(0), 0);
  }
};

struct Server {
  Server() {
    provider.AddHttpServlet("data", &servlet);
    handler = std::make_unique<AsioHttpConnectionHandler>(std::make_shared<RegularAsioHttpConnectionFactory>(&provider),
                                                          AsioHttpConnectionHandlerOptions{});
    handler->Start();
  }
  KiBServlet servlet;
  HttpServletProvider provider;
  std::unique_ptr<AsioHttpConnectionHandler> handler;
};

Server& OurServer() {
  static Server server;
  return server;
}

// wrk's requests per second and 99th percentile (microseconds) for the URL.
bool RunWrk(const std::string& url, benchmark::State& state) {
  const auto result = zqtest::Run("wrk -t2 -c64 -d10s --latency " + url);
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

void ServletGetWithWrk(benchmark::State& state) {
  if (!zqtest::HasTool("wrk")) {
    state.SkipWithError("wrk is not installed");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(OurServer().handler->GetPort()) + "/data";
  for (auto _ : state) {
    if (!RunWrk(url, state)) return;
  }
}
BENCHMARK(ServletGetWithWrk)->Iterations(1)->Unit(benchmark::kSecond);

void NginxGetWithWrk(benchmark::State& state) {
  if (!zqtest::HasTool("wrk") || !zqtest::TestNginx::Available()) {
    state.SkipWithError("wrk or nginx is not installed");
    return;
  }
  static ZqTestTempFolder folder;
  std::filesystem::create_directories(folder.Path() / "www");
  std::ofstream(folder.Path() / "www" / "data") << kKiB;
  zqtest::TestCertificates certificates(folder.Path() / "certificates");
  zqtest::TestNginx nginx(folder.Path() / "nginx", folder.Path() / "www", certificates.Certificate("server"),
                          certificates.Key("server"));
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.PlainPort()) + "/data";
  for (auto _ : state) {
    if (!RunWrk(url, state)) return;
  }
}
BENCHMARK(NginxGetWithWrk)->Iterations(1)->Unit(benchmark::kSecond);

bool NodeAvailable() { return zqtest::HasTool("node") && std::filesystem::exists("/usr/share/nodejs/ws"); }

void RoundTrips(const std::string& url, benchmark::State& state) {
  static ZqTestTempFolder folder;
  const auto size = static_cast<size_t>(state.range(0));
  const int count = size > 100000 ? 200 : 5000;
  for (auto _ : state) {
    zqtest::TestProcess client({"/usr/bin/node", std::string(ZQ_TEST_DATA_DIR) + "/network/websocket_rtt.js", url,
                                std::to_string(size), std::to_string(count)},
                               folder.Path() / "client.log", true);
    const std::string line = client.ReadLine(std::chrono::seconds(120));
    if (line.rfind("RTT ", 0) != 0) {
      state.SkipWithError(("the node client gave no figure: " + line).c_str());
      return;
    }
    state.counters["rtt_us"] = std::stod(line.substr(4));
  }
}

void ServerWebsocketRoundTrip(benchmark::State& state) {
  if (!NodeAvailable()) {
    state.SkipWithError("node or node-ws is not installed");
    return;
  }
  RoundTrips("ws://127.0.0.1:" + std::to_string(OurServer().handler->GetPort()) + "/data", state);
}
BENCHMARK(ServerWebsocketRoundTrip)->Arg(1024)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

void NodeWsRoundTrip(benchmark::State& state) {
  if (!NodeAvailable()) {
    state.SkipWithError("node or node-ws is not installed");
    return;
  }
  static ZqTestTempFolder folder;
  zqtest::TestProcess server({"/usr/bin/node", std::string(ZQ_TEST_DATA_DIR) + "/network/websocket_echo_server.js"},
                             folder.Path() / "server.log", true);
  const std::string line = server.ReadLine(std::chrono::seconds(20));
  if (line.rfind("PORT ", 0) != 0) {
    state.SkipWithError("the node-ws server did not start");
    return;
  }
  RoundTrips("ws://127.0.0.1:" + line.substr(5) + "/", state);
}
BENCHMARK(NodeWsRoundTrip)->Arg(1024)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

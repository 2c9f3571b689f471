// Round trip of one 100-byte text message on loopback through the blocking RFC 6455 client
// (write, then read the echo), beside python3-websockets' own client doing the same against the
// same python3-websockets echo server in the same run. The figure is the mean round trip in
// microseconds ("rtt_us"); the goal is at most 1.5 times the python client's. Also the time a
// Cancel of the socket takes to end a waiting ReadData ("cancel_us").
#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestWebsocketServer.h"

#include <zqf/network/tcp/ITcpSocket.h>
#include <zqf/network/tcp/ZqTcpConnectionException.h>
#include <zqf/network/wsclient/ZqWebSocketRFC6455Client.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace {

constexpr size_t kMessageBytes = 100;
constexpr int kRoundTrips = 3000;

zqtest::TestWebsocketServer* Server() {
  static ZqTestTempFolder folder;
  static std::unique_ptr<zqtest::TestWebsocketServer> server;
  if (!server && zqtest::TestWebsocketServer::Available()) {
    server = std::make_unique<zqtest::TestWebsocketServer>(folder.Path() / "server.log",
                                                           zqtest::TestWebsocketServer::Options{});
  }
  return server.get();
}

void Rfc6455ClientRoundTrip(benchmark::State& state) {
  auto* server = Server();
  if (server == nullptr) {
    state.SkipWithError("python3-websockets is not installed");
    return;
  }
  ZqWebSocketRFC6455Client client(server->Url(), nullptr);
  client.Connect();
  const std::string message(kMessageBytes, 'r');
  for (int i = 0; i < 10; ++i) {
    client.WriteString(message);
    client.ReadData(5000);
  }
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      client.WriteString(message);
      benchmark::DoNotOptimize(client.ReadData(5000));
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - started;
    state.counters["rtt_us"] = elapsed.count() / kRoundTrips;
  }
  client.Close();
}
BENCHMARK(Rfc6455ClientRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void Python3WebsocketsClientRoundTrip(benchmark::State& state) {
  auto* server = Server();
  if (server == nullptr) {
    state.SkipWithError("python3-websockets is not installed");
    return;
  }
  static ZqTestTempFolder folder;
  for (auto _ : state) {
    zqtest::TestProcess client(
        {zqtest::TestPythonHttpsServer::kPython, std::string(ZQ_TEST_DATA_DIR) + "/network/websocket_rtt_client.py",
         server->Url(), std::to_string(kMessageBytes), std::to_string(kRoundTrips)},
        folder.Path() / "client.log", true);
    const std::string line = client.ReadLine(std::chrono::seconds(120));
    if (line.rfind("RTT ", 0) != 0) {
      state.SkipWithError("the python client gave no figure");
      return;
    }
    state.counters["rtt_us"] = std::stod(line.substr(4));
  }
}
BENCHMARK(Python3WebsocketsClientRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void Rfc6455ClientCancelEndsRead(benchmark::State& state) {
  auto* server = Server();
  if (server == nullptr) {
    state.SkipWithError("python3-websockets is not installed");
    return;
  }
  double total = 0;
  int count = 0;
  for (auto _ : state) {
    ZqWebSocketRFC6455Client client(server->Url(), nullptr);
    client.Connect();
    std::promise<void> reading;
    auto ended = std::async(std::launch::async, [&] {
      reading.set_value();
      try {
        client.ReadData(10000);
      } catch (const ZqTcpConnectionException&) {
      }
      return std::chrono::steady_clock::now();
    });
    reading.get_future().wait();
    // Let the read reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto cancelled = std::chrono::steady_clock::now();
    client.GetSocket()->Cancel();
    const std::chrono::duration<double, std::micro> took = ended.get() - cancelled;
    total += took.count();
    ++count;
  }
  state.counters["cancel_us"] = total / count;
}
BENCHMARK(Rfc6455ClientCancelEndsRead)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

// HttpUtils::RunUrlRequest of a 200 MB file from nginx over plain HTTP on the loopback
// interface, against `curl -o /dev/null` of the same URL in the same run. Figures in MB/s
// (bytes_per_second) of wall time per whole transfer; the request's figure includes handing the
// body to the callback as one block.
#include "support/ZqTestHttpsServers.h"

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/http/HttpUtils.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <string>

namespace {

constexpr int64_t kFileSize = 200'000'000;

std::string Url() {
  static const std::string url = [] {
    auto& servers = zqtest::LoopbackHttpsServers::Get();
    std::ofstream file(servers.Root() / "large.bin", std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 2654435761u >> 13);
    for (int64_t written = 0; written < kFileSize; written += static_cast<int64_t>(piece.size())) {
      file.write(piece.data(), static_cast<std::streamsize>(std::min<int64_t>(piece.size(), kFileSize - written)));
    }
    return "http://127.0.0.1:" + std::to_string(servers.NginxPlainPort()) + "/large.bin";
  }();
  return url;
}

void RunUrlRequestLargeFile(benchmark::State& state) {
  if (!zqtest::LoopbackHttpsServers::Get().Available() || !zqtest::TestNginx::Available()) {
    state.SkipWithError("nginx, python3 or openssl is not installed");
    return;
  }
  const std::string url = Url();
  for (auto _ : state) {
    std::promise<size_t> received;
    HttpUtils::ZqUrlRequest request;
    request.url = url;
    HttpUtils::RunUrlRequest(request, [&received](HttpUtils::ZqUrlResponse response) {
      received.set_value(response.body ? response.body->Size() : 0);
    });
    if (received.get_future().get() != static_cast<size_t>(kFileSize)) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(RunUrlRequestLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void CurlLargeFile(benchmark::State& state) {
  if (!zqtest::LoopbackHttpsServers::Get().Available() || !zqtest::TestNginx::Available()) {
    state.SkipWithError("nginx, python3 or openssl is not installed");
    return;
  }
  const std::string command = "curl -s -o /dev/null " + Url();
  for (auto _ : state) {
    if (zqtest::Shell(command) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(CurlLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

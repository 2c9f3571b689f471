#pragma once

#include <zqf/network/socket/AsioGlobalTcpConnectionStats.h>

#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTools.h>
#include <support/ZqWaitUntil.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Clients of the server tests: the raw probe and the websocket client of tests/data/network.
namespace zqtest {

inline std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

inline std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

struct ProbeResult {
  size_t bytes = 0;
  std::string data;    // when below 64 KiB
  std::string ending;  // "EOF", "RESET" or "TIMEOUT"
  double seconds = 0;  // from the last byte sent to the end
};

// The probe's report read from its lines.
inline ProbeResult ReadProbe(TestProcess& probe) {
  ProbeResult result;
  for (std::string line = probe.ReadLine(std::chrono::seconds(90)); !line.empty();
       line = probe.ReadLine(std::chrono::seconds(90))) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "BYTES") {
      words >> result.bytes;
    } else if (kind == "DATA") {
      std::string hex;
      words >> hex;
      result.data = FromHex(hex);
    } else {
      result.ending = kind;
      words >> result.seconds;
      break;
    }
  }
  return result;
}

inline std::vector<std::string> ProbeArguments(int port, const std::string& request) {
  return {TestPythonHttpsServer::kPython, std::string(ZQ_TEST_DATA_DIR) + "/network/http_probe.py",
          std::to_string(port), Hex(request)};
}

// Sends the request (or its first `send` bytes), stalls, then reads until the server closes
// (or, with `headerOnly`, until the answer's header is in; its ending is then "HEADER"). `then`
// goes out once the answer's header is in (a websocket's first bytes after its upgrade).
inline ProbeResult Probe(const std::filesystem::path& folder, int port, const std::string& request, long send = -1,
                         double stall = 0, bool headerOnly = false, const std::string& then = "") {
  std::vector<std::string> arguments = ProbeArguments(port, request);
  if (send >= 0) arguments.insert(arguments.end(), {"--send", std::to_string(send)});
  if (stall > 0) arguments.insert(arguments.end(), {"--stall", std::to_string(stall)});
  if (headerOnly) arguments.push_back("--header-only");
  if (!then.empty()) arguments.insert(arguments.end(), {"--then", Hex(then)});
  TestProcess probe(arguments, folder / "probe.log", true);
  return ReadProbe(probe);
}

// Sends the request, then reads nothing until `released` holds (waited for here, up to 60 s),
// then reads until the server closes.
template <typename Released>
ProbeResult ProbeReadingOnceReleased(const std::filesystem::path& folder, int port, const std::string& request,
                                     Released released) {
  const std::filesystem::path release = folder / "probe.release";
  std::filesystem::remove(release);
  std::vector<std::string> arguments = ProbeArguments(port, request);
  arguments.insert(arguments.end(), {"--stall-until", release.string()});
  TestProcess probe(arguments, folder / "probe.log", true);
  ZqWaitUntil(released, std::chrono::seconds(60));
  std::ofstream(release).put('\n');
  return ReadProbe(probe);
}

// The TLS probe of tests/data/network (tls_probe.py), trusting the authority in `authority`; its
// event lines in order.
class TlsProbe {
 public:
  TlsProbe(const std::filesystem::path& log, int port, const std::filesystem::path& authority, const std::string& mode,
           const std::string& request = "")
      : mProcess(Arguments(port, authority, mode, request), log, true) {}
  std::string Next(std::chrono::seconds guard = std::chrono::seconds(30)) { return mProcess.ReadLine(guard); }

 private:
  static std::vector<std::string> Arguments(int port, const std::filesystem::path& authority, const std::string& mode,
                                            const std::string& request) {
    std::vector<std::string> arguments = {TestPythonHttpsServer::kPython,
                                          std::string(ZQ_TEST_DATA_DIR) + "/network/tls_probe.py", std::to_string(port),
                                          authority.string(), mode};
    if (!request.empty()) arguments.push_back(Hex(request));
    return arguments;
  }
  TestProcess mProcess;
};

// The python3-websockets client; its event lines in order.
class WebsocketClient {
 public:
  // `from`: the local address it connects from (127.0.0.1 when empty).
  WebsocketClient(const std::filesystem::path& log, const std::string& url, const std::string& mode,
                  const std::string& argument = "", const std::string& from = "")
      : mProcess({TestPythonHttpsServer::kPython, std::string(ZQ_TEST_DATA_DIR) + "/network/websocket_test_client.py",
                  url, mode, argument, from},
                 log, true) {}
  // The next event line; empty when none came within the guard.
  std::string Next(std::chrono::seconds guard = std::chrono::seconds(30)) { return mProcess.ReadLine(guard); }
  // The next line that begins with `prefix`, skipping others.
  std::string NextOf(const std::string& prefix, std::chrono::seconds guard = std::chrono::seconds(30)) {
    for (std::string line = Next(guard); !line.empty(); line = Next(guard)) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }

 private:
  TestProcess mProcess;
};

// Waits until the process-wide connection count is `count` (the servers count from construction
// to destruction).
inline bool WaitForConnectionCount(int64_t count, std::chrono::seconds guard = std::chrono::seconds(30)) {
  return ZqWaitUntil([count] { return AsioGlobalTcpConnectionStats::GetConnectionCount() == count; }, guard);
}

// Waits until the process-wide count of unauthenticated connections is `count`. A connection
// leaves the connection count before its unauthenticated entry goes.
inline bool WaitForUnauthenticatedCount(int64_t count, std::chrono::seconds guard = std::chrono::seconds(30)) {
  return ZqWaitUntil([count] { return AsioGlobalTcpConnectionStats::GetUnauthenticatedConnectionCount() == count; },
                     guard);
}

}  // namespace zqtest

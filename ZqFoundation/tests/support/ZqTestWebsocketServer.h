#pragma once

#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTools.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The python3-websockets test server (tests/data/network/websocket_test_server.py) as a child
// process on 127.0.0.1, with its event lines and its log. Stopped when the object goes.
namespace zqtest {

// The event lines a test peer writes to its standard output, one per event: each wait takes the
// next line that matches and keeps the others for later waits.
class TestEventLines {
 public:
  explicit TestEventLines(TestProcess& process, std::function<void(const std::string&)> onLine = {})
      : mProcess(process), mOnLine(std::move(onLine)) {}

  // The next line that `match` accepts; empty when none came within the guard.
  std::string WaitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds guard) {
    for (auto line = mSeen.begin(); line != mSeen.end(); ++line) {
      if (match(*line)) {
        std::string found = *line;
        mSeen.erase(line);
        return found;
      }
    }
    const auto end = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      std::string line = mProcess.ReadLine(left);
      if (line.empty()) break;
      if (mOnLine) mOnLine(line);
      if (match(line)) return line;
      mSeen.push_back(line);
    }
    return "";
  }
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds guard) {
    return WaitFor([&prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; }, guard);
  }

 private:
  TestProcess& mProcess;
  std::function<void(const std::string&)> mOnLine;
  std::deque<std::string> mSeen;
};

class TestWebsocketServer {
 public:
  struct Options {
    std::string mode = "echo";  // "echo" or "commands"
    // Certificate and key files for TLS; plain when empty.
    std::filesystem::path certificate;
    std::filesystem::path key;
    int port = 0;  // 0: a free one
  };

  // For the benchmarks, which leave out what they cannot compare with; tests require the module
  // with ZQ_REQUIRE_PYTHON_MODULE("websockets").
  static bool Available() { return MissingPythonModuleReason("websockets").empty(); }

  TestWebsocketServer(const std::filesystem::path& logFile, const Options& options)
      : mLog(logFile), mProcess(Arguments(options), logFile, true) {
    const std::string line = mProcess.ReadLine(std::chrono::seconds(10));
    if (line.rfind("PORT ", 0) != 0)
      throw std::runtime_error("the websocket test server did not start; see " + logFile.string());
    mPort = std::stoi(line.substr(5));
  }

  int Port() const { return mPort; }
  std::string Url(const std::string& path = "/") const { return "ws://127.0.0.1:" + std::to_string(mPort) + path; }

  // Waits for the next event line that begins with `prefix` (earlier other lines are kept for
  // later waits) and returns it; empty when none came within the guard.
  std::string WaitForEvent(const std::string& prefix, std::chrono::seconds guard = std::chrono::seconds(20)) {
    return mEvents.WaitFor(prefix, guard);
  }

  // Lines of the server's log that show a protocol error or a failed handler.
  std::vector<std::string> ProtocolErrors() const {
    std::vector<std::string> errors;
    std::ifstream log(mLog);
    for (std::string line; std::getline(log, line);) {
      if (line.find("failing connection with code 1002") != std::string::npos ||
          line.find("failing connection with code 1007") != std::string::npos ||
          line.find("ProtocolError") != std::string::npos || line.find(" ERROR ") != std::string::npos) {
        errors.push_back(line);
      }
    }
    return errors;
  }

 private:
  static std::vector<std::string> Arguments(const Options& options) {
    std::vector<std::string> arguments = {TestPythonHttpsServer::kPython,
                                          std::string(ZQ_TEST_DATA_DIR) + "/network/websocket_test_server.py",
                                          "--mode",
                                          options.mode,
                                          "--port",
                                          std::to_string(options.port)};
    if (!options.certificate.empty()) {
      arguments.insert(arguments.end(), {"--tls", options.certificate.string(), options.key.string()});
    }
    return arguments;
  }

  std::filesystem::path mLog;
  TestProcess mProcess;
  TestEventLines mEvents{mProcess};
  int mPort = 0;
};

}  // namespace zqtest

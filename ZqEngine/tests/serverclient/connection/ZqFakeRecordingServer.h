#pragma once

#include <support/ZqTestHttpsServers.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// The fake recording server of tests/data/serverclient/fake_recording_server.py as a child
// process on 127.0.0.1, with its event lines ("OPEN", "FRAME", "BAD", "CLOSED"). Its ports are
// the real server's fixed ones, so tests run it inside a private network namespace.
class ZqFakeRecordingServer {
 public:
  struct Options {
    int port = 8081;
    std::string handshake = "normal";  // "normal", "extended", "silent" or "error"
    bool legacy = false;
    std::filesystem::path certificate;  // TLS when set
    std::filesystem::path key;
  };

  static bool Available() {
    return zqtest::Shell(std::string(zqtest::TestPythonHttpsServer::kPython) + " -c 'import websockets' 2>/dev/null") ==
           0;
  }

  ZqFakeRecordingServer(const std::filesystem::path& logFile, const Options& options)
      : mProcess(Arguments(options), logFile, true) {
    const std::string line = mProcess.ReadLine(std::chrono::seconds(20));
    if (line.rfind("PORT ", 0) != 0) {
      throw std::runtime_error("the fake recording server did not start; see " + logFile.string());
    }
  }

  // The next event line that begins with `prefix` (other lines are kept for later waits); empty
  // when none came within the guard.
  std::string WaitFor(const std::string& prefix, std::chrono::seconds guard = std::chrono::seconds(30)) {
    for (auto line = mSeen.begin(); line != mSeen.end(); ++line) {
      if (line->rfind(prefix, 0) == 0) {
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
      Note(line);
      if (line.rfind(prefix, 0) == 0) return line;
      mSeen.push_back(line);
    }
    return "";
  }

  // The frame (without "FRAME ") of the next command of that name ("<module>.<command>").
  std::string WaitForCommand(const std::string& name, std::chrono::seconds guard = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + guard;
    for (auto line = mSeen.begin(); line != mSeen.end(); ++line) {
      if (IsCommand(*line, name)) {
        std::string found = line->substr(6);
        mSeen.erase(line);
        return found;
      }
    }
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      std::string line = mProcess.ReadLine(left);
      if (line.empty()) break;
      Note(line);
      if (IsCommand(line, name)) return line.substr(6);
      mSeen.push_back(line);
    }
    return "";
  }

  // Every "BAD" line seen so far: frames that broke the format.
  const std::vector<std::string>& Faults() const { return mFaults; }

  void Stop() { mProcess.Stop(); }

 private:
  static bool IsCommand(const std::string& line, const std::string& name) {
    if (line.rfind("FRAME ", 0) != 0) return false;
    const size_t colon = line.find(':');
    return colon != std::string::npos && line.compare(colon + 1, name.size() + 1, name + ":") == 0;
  }

  void Note(const std::string& line) {
    if (line.rfind("BAD", 0) == 0) mFaults.push_back(line);
  }

  static std::vector<std::string> Arguments(const Options& options) {
    std::vector<std::string> arguments = {zqtest::TestPythonHttpsServer::kPython,
                                          std::string(ZQ_TEST_DATA_DIR) + "/serverclient/fake_recording_server.py",
                                          "--port",
                                          std::to_string(options.port),
                                          "--handshake",
                                          options.handshake};
    if (options.legacy) arguments.push_back("--legacy");
    if (!options.certificate.empty()) {
      arguments.insert(arguments.end(), {"--tls", options.certificate.string(), options.key.string()});
    }
    return arguments;
  }

  zqtest::TestProcess mProcess;
  std::deque<std::string> mSeen;
  std::vector<std::string> mFaults;
};

#pragma once

#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestWebsocketServer.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// The fake recording server of tests/data/serverclient/fake_recording_server.py as a child
// process on 127.0.0.1 (or another address of the machine), with its event lines ("OPEN", "FRAME", "BAD", "CLOSED").
// Its ports are the real server's fixed ones, so tests run it inside a private network namespace.
class ZqFakeRecordingServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 8081;
    std::string handshake = "normal";  // "normal", "extended", "silent" or "error"
    bool legacy = false;
    std::filesystem::path certificate;  // TLS when set
    std::filesystem::path key;
    // The file-download service and the storage module.
    std::filesystem::path files;  // the folder of server paths
    int chunk = 1 << 20;
    long long stopAfter = -1;  // the server ends abruptly after sending that many file bytes
    bool wrongHash = false;
    std::vector<std::string> listEntries;  // "<server path>=<size>" added to every file list
    long long listSizeDelta = 0;
    int hashPolls = 3;
    // The storage module's listings, its answers replaced ("<command>=<JSON>" or "=SILENT"), and
    // the thumbnail requests on the same port.
    int recordings = 0;
    std::vector<std::string> storageReplies;
    bool thumbnails = false;
    // The configuration pages' reply ({"pages": [...], "openInBrowserUrl": ...}); none when empty.
    std::string pageCategories;
  };

  // For the benchmarks, which leave out what they cannot compare with; tests require the module
  // with ZQ_REQUIRE_PYTHON_MODULE("websockets").
  static bool Available() { return zqtest::MissingPythonModuleReason("websockets").empty(); }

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
    return mEvents.WaitFor(prefix, guard);
  }

  // The frame (without "FRAME ") of the next command of that name ("<module>.<command>").
  std::string WaitForCommand(const std::string& name, std::chrono::seconds guard = std::chrono::seconds(30)) {
    const std::string line = mEvents.WaitFor(
        [&name](const std::string& event) {
          const size_t colon = event.find(':');
          return event.rfind("FRAME ", 0) == 0 && colon != std::string::npos &&
                 event.compare(colon + 1, name.size() + 1, name + ":") == 0;
        },
        guard);
    return line.empty() ? line : line.substr(6);
  }

  // Every "BAD" line so far (the lines already written are read first): frames that broke the
  // format.
  const std::vector<std::string>& Faults() {
    mEvents.WaitFor([](const std::string&) { return false; }, std::chrono::milliseconds(100));
    return mFaults;
  }

  void Stop() { mProcess.Stop(); }

 private:
  static std::vector<std::string> Arguments(const Options& options) {
    std::vector<std::string> arguments = {zqtest::TestPythonHttpsServer::kPython,
                                          std::string(ZQ_TEST_DATA_DIR) + "/serverclient/fake_recording_server.py",
                                          "--host",
                                          options.host,
                                          "--port",
                                          std::to_string(options.port),
                                          "--handshake",
                                          options.handshake};
    if (options.legacy) arguments.push_back("--legacy");
    if (!options.files.empty()) arguments.insert(arguments.end(), {"--files", options.files.string()});
    arguments.insert(arguments.end(),
                     {"--chunk", std::to_string(options.chunk), "--list-size-delta",
                      std::to_string(options.listSizeDelta), "--hash-polls", std::to_string(options.hashPolls)});
    if (options.stopAfter >= 0) arguments.insert(arguments.end(), {"--stop-after", std::to_string(options.stopAfter)});
    if (options.wrongHash) arguments.push_back("--wrong-hash");
    for (const std::string& entry : options.listEntries) arguments.insert(arguments.end(), {"--list-entry", entry});
    if (options.recordings > 0) arguments.insert(arguments.end(), {"--recordings", std::to_string(options.recordings)});
    for (const std::string& reply : options.storageReplies) {
      arguments.insert(arguments.end(), {"--storage-reply", reply});
    }
    if (options.thumbnails) arguments.push_back("--thumbnails");
    if (!options.pageCategories.empty())
      arguments.insert(arguments.end(), {"--page-categories", options.pageCategories});
    if (!options.certificate.empty()) {
      arguments.insert(arguments.end(), {"--tls", options.certificate.string(), options.key.string()});
    }
    return arguments;
  }

  zqtest::TestProcess mProcess;
  std::vector<std::string> mFaults;
  zqtest::TestEventLines mEvents{mProcess, [this](const std::string& line) {
                                   if (line.rfind("BAD", 0) == 0) mFaults.push_back(line);
                                 }};
};

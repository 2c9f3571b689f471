// The API host program against hostile or careless peers, from outside in a private network: its
// log folder kept to the user, malformed and ambiguous HTTP requests answered on the API and relay
// ports, the OPC UA server serving a client beside a peer's idle connections, TLS 1.2 suites with
// forward secrecy and authenticated encryption only, and settings left whole by kills during
// their change.
#include "modules/api/NodeOpcuaClient.h"
#include "support/ZqHttpRefusals.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kProbedHost = ZQ_API_HOST_PATH;
constexpr const char* kRelayPath = "/com.brellix.webinterface.WebStreamModule/relay.zql";

unsigned PermissionsOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The lines "<name>| <text>" of one probe of host_probes.py, without the prefix.
std::string ProbeOutput(const std::string& output, const std::string& name) {
  std::istringstream lines(output);
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(name + "| ", 0) == 0) text += line.substr(name.size() + 2) + "\n";
  }
  return text;
}

// How many of the lines are `line` (with its line end).
size_t LinesOf(const std::string& text, const std::string& line) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string each; std::getline(lines, each);) count += each + "\n" == line ? 1 : 0;
  return count;
}

// Runs the host (with `arguments`) in a private network and the probes, each "--probe NAME
// 'COMMAND'", once it serves.
zqtest::CommandResult RunWithProbes(const std::string& arguments, const std::string& probes) {
  return zqtest::Run("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/api/host_probes.py " +
                     kProbedHost + " " + arguments + " " + probes);
}

void RequireNamespaceAndOpenssl() {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_TOOL("openssl");
}

// One start of the host: an open log folder of an older version is closed to others and the new
// files are the user's alone; the API port and the relay port answer over-long requests 431 and
// malformed or ambiguous ones 400 before they close; and while 9 peers each open 5 idle connections
// to the OPC UA server (4 of each held, more than its places) and renew them every 10 s,
// node-opcua from another address browses and reads 10 times out of 10, before and after a
// renewal, and so again while 9 peers each hold 4 connections that sent their Hello and nothing
// more.
TEST(ApiHostHardeningTest, KeepsLogsPrivateAnswersBadRequestsAndServesOpcUaBesideIdlePeers) {
  ASSERT_NO_FATAL_FAILURE(RequireNamespaceAndOpenssl());
  const fs::path client = opcuatest::ClientFolder();
  if (const auto missing = opcuatest::MissingClient()) FAIL() << *missing;
  ZqScopedXdgFolders xdg;
  const fs::path logs = xdg.Path() / "state" / "Brellix" / "Logs";
  fs::create_directories(logs);
  fs::permissions(logs, fs::perms(0755));
  std::ofstream(logs / "2020-01-01T00.00.00UTC-1-older.log") << "an older version's line\n";

  const std::string idle = std::string(ZQ_TEST_DATA_DIR) + "/opcua/idle_peer_probe.py";
  const auto run = RunWithProbes(
      "--opcua", "--probe API " + zqtest::Quoted(zqtest::HttpRefusalsCommand("127.0.0.1", 8888, "/")) +
                     " --probe RELAY " + zqtest::Quoted(zqtest::HttpRefusalsCommand("127.0.0.1", 8081, kRelayPath)) +
                     " --probe OPCUA " +
                     zqtest::Quoted("/usr/bin/python3 " + zqtest::Quoted(idle) + " 4840 9 5 10 " +
                                    zqtest::Quoted(client.string())) +
                     " --probe OPCUA_HELLO " +
                     zqtest::Quoted("/usr/bin/python3 " + zqtest::Quoted(idle) + " 4840 9 4 10 " +
                                    zqtest::Quoted(client.string()) + " hello"));
  const std::string& out = run.output;
  EXPECT_NE(out.find("HOST SERVING 8888 ws\n"), std::string::npos) << out;
  EXPECT_EQ(zqtest::HttpRefusalFaults(ProbeOutput(out, "API"), false), std::vector<std::string>()) << out;
  EXPECT_EQ(zqtest::HttpRefusalFaults(ProbeOutput(out, "RELAY"), false), std::vector<std::string>()) << out;
  // Idle connections that send nothing, and (fewer, so that all of them send it) that send their
  // Hello and nothing more, as the server's places were held before they were bounded past it.
  for (const auto& [probe, connections] : {std::pair<std::string, int>{"OPCUA", 45}, {"OPCUA_HELLO", 36}}) {
    const std::string opcua = ProbeOutput(out, probe);
    EXPECT_NE(opcua.find("IDLE " + std::to_string(connections) + "\n"), std::string::npos) << probe << "\n" << out;
    EXPECT_EQ(LinesOf(opcua, "OBJECTS [\"Server\",\"1:zq-api-host\"]\n"), 10u) << probe << "\n" << out;
    EXPECT_EQ(LinesOf(opcua, "UPTIME {\"status\":\"Good\",\"dataType\":\"Double\"}\n"), 10u) << probe << "\n" << out;
    EXPECT_EQ(LinesOf(opcua, "READ 5 OF 5\n"), 2u) << probe << "\n" << out;
    EXPECT_EQ(LinesOf(opcua, "CLIENT_EXIT 0\n"), 2u) << probe << "\n" << out;
    std::smatch renewed;
    if (std::regex_search(opcua, renewed, std::regex("RENEWED ([0-9]+)\n"))) {
      EXPECT_GE(std::stoi(renewed[1]), connections) << probe
                                                    << ": the second rounds came before every idle "
                                                       "connection was renewed";
    } else {
      ADD_FAILURE() << probe << ": the idle peers did not say how often they renewed\n" << out;
    }
    EXPECT_EQ(opcua.find("FAILED"), std::string::npos) << probe << "\n" << out;
  }
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos) << out;

  EXPECT_EQ(PermissionsOf(logs), 0700u);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    if (entry.path().filename().string().find("-zq-api-host") == std::string::npos) continue;
    EXPECT_EQ(PermissionsOf(entry.path()), 0600u) << entry.path();
    ++files;
  }
  EXPECT_GE(files, 1u) << "the host wrote no log file";
}

// With TLS on, the API port takes TLS 1.2 only with ECDHE and AES-GCM or ChaCha20-Poly1305 (an RSA
// certificate here, as the TLS setup makes them), takes TLS 1.3, and answers bad requests as the
// plain port does.
TEST(ApiHostHardeningTest, OffersOnlyForwardSecretAeadSuitesOverTls) {
  ASSERT_NO_FATAL_FAILURE(RequireNamespaceAndOpenssl());
  ZqScopedXdgFolders xdg;
  const fs::path settings = xdg.Path() / "data" / "Brellix" / fs::path(kProbedHost).filename();
  fs::create_directories(settings);
  const fs::path certificate = settings / "haltvane_api.crt";
  const fs::path key = settings / "haltvane_api.key";
  ASSERT_EQ(zqtest::Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
                        "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                        zqtest::Quoted(key.string()) + " -out " + zqtest::Quoted(certificate.string()))
                .exitCode,
            0);
  ASSERT_EQ(zqtest::Run(kProbedHost + " --require-secure on").exitCode, 0);

  struct Case {
    const char* name;
    const char* client;
    bool accepted;
  };
  const Case cases[] = {
      {"static-rsa-cbc", "-tls1_2 -cipher AES128-SHA", false},
      {"static-rsa-gcm", "-tls1_2 -cipher AES256-GCM-SHA384", false},
      {"ecdhe-cbc-sha1", "-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
      {"ecdhe-cbc-sha384", "-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", false},
      {"ecdhe-gcm", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ecdhe-chacha20", "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"tls13", "-tls1_3", true},
  };
  std::string probes;
  for (const Case& c : cases) {
    probes += std::string(" --probe ") + c.name + " " +
              zqtest::Quoted(std::string("openssl s_client ") + c.client +
                             " -connect 127.0.0.1:8888 -servername localhost -CAfile " +
                             zqtest::Quoted(certificate.string()) + " </dev/null 2>&1");
  }
  probes +=
      " --probe REFUSALS " + zqtest::Quoted(zqtest::HttpRefusalsCommand("127.0.0.1", 8888, "/", certificate.string()));
  const auto run = RunWithProbes("", probes);
  const std::string& out = run.output;
  ASSERT_NE(out.find("HOST SERVING 8888 wss\n"), std::string::npos) << out;
  for (const Case& c : cases) {
    const std::string probe = ProbeOutput(out, c.name);
    const bool accepted = out.find(std::string(c.name) + " EXIT 0\n") != std::string::npos &&
                          probe.find("Cipher is (NONE)") == std::string::npos &&
                          probe.find("Verify return code: 0 (ok)") != std::string::npos;
    EXPECT_EQ(accepted, c.accepted) << c.name << "\n" << probe;
  }
  EXPECT_EQ(zqtest::HttpRefusalFaults(ProbeOutput(out, "REFUSALS"), true), std::vector<std::string>()) << out;
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos) << out;
}

// Settings commands of the host killed (SIGKILL, from strace) as they rename their new settings
// into place leave their temporary files; each next start of the host removes those of the
// ones before it and reads the settings whole.
TEST(ApiHostHardeningTest, RemovesTheTemporaryFilesOfSettingsChangesKilledHalfWay) {
  ZQ_REQUIRE_TOOL("strace");
  ASSERT_EQ(zqtest::Run("strace -qq -o /dev/null true").exitCode, 0) << "strace cannot trace here";
  ZqScopedXdgFolders xdg;
  const fs::path store = xdg.Path() / "data" / "Brellix" / fs::path(kProbedHost).filename() / "ZqKeyValueAtomicStore";
  const std::string kept = zqtest::RunForOutput(kProbedHost + " --create-token admin").output.substr(0, 64);
  ASSERT_TRUE(std::regex_match(kept, std::regex("[0-9a-f]{64}"))) << kept;
  auto temporaryFiles = [&] {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(store)) {
      count += entry.path().filename().string().find(".temp-") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  for (int kill = 0; kill < 20; ++kill) {
    const auto killed = zqtest::Run(
        "strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2 -e "
        "inject=rename,renameat,renameat2:signal=KILL " +
        kProbedHost + " --create-token read-only");
    ASSERT_NE(killed.exitCode, 0) << killed.output;
    // The one just killed left its file; the start of each removed the one before.
    EXPECT_EQ(temporaryFiles(), 1u) << "after kill " << kill;
  }
  const std::string admin = "Admin access " + kept.substr(0, 8) + "\n";
  EXPECT_EQ(zqtest::RunForOutput(kProbedHost + " --list-tokens").output, admin);
  EXPECT_EQ(temporaryFiles(), 0u);
  EXPECT_EQ(zqtest::RunForOutput(kProbedHost + " --create-token read-only").exitCode, 0);
  EXPECT_NE(zqtest::RunForOutput(kProbedHost + " --list-tokens").output.find(admin), std::string::npos);
}

}  // namespace

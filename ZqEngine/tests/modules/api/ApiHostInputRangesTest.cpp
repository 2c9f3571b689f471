// Numbers that reach the API host program from outside, each refused outside its range with a
// message that names it and the range: its command-line options, its stored port, and the numbers
// of its commands, sent by a python3-websockets client in a private network (host_probes.py with
// api_client.py).
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace api_host_input_ranges_test {

namespace {

namespace fs = std::filesystem;

const std::string kHost = ZQ_API_HOST_PATH;

fs::path SettingsFile(const ZqScopedXdgFolders& xdg) {
  return xdg.Path() / "data" / "Brellix" / "zq-api-host" / "ZqKeyValueAtomicStore" / "ExternalApiModuleSettings";
}

std::string StoredPort(const ZqScopedXdgFolders& xdg) {
  return zqtest::RunForOutput("jq -c .port " + zqtest::Quoted(SettingsFile(xdg).string())).output;
}

// An option's value as a word of the shell.
std::string Word(const std::string& value) { return zqtest::Quoted(value); }

}  // namespace

// --port, --relay-queue-limit and --relay-selection-limit take whole decimal numbers of their
// ranges alone ("--port 70000" served on 4464 and "--port 12abc" on 12); a refused value changes
// no setting and starts nothing.
TEST(ApiHostInputRangesTest, NumericOptionsOutsideTheirRangesAreRefused) {
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZqScopedXdgFolders xdg;
  const std::string port = "--port takes a port from 0 to 65535 (0: any free port), not \"";
  const std::string queue = "--relay-queue-limit takes a number of bytes from 65536 to 4294967296, not \"";
  const std::string selections = "--relay-selection-limit takes a count of selections from 1 to 1024, not \"";
  struct Case {
    std::vector<std::string> arguments;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {{"--port", "9000"}, ""},
      {{"--port", "0"}, ""},
      {{"--port", "65535"}, ""},
      {{"--port", "70000"}, port + "70000\""},
      {{"--port", "65536"}, port + "65536\""},
      {{"--port", "-1"}, port + "-1\""},
      {{"--port", "12abc"}, port + "12abc\""},
      {{"--port", "0x50"}, port + "0x50\""},
      {{"--port", "nan"}, port + "nan\""},
      {{"--port", "inf"}, port + "inf\""},
      {{"--port", "8e3"}, port + "8e3\""},
      {{"--port", " 80"}, port + " 80\""},
      {{"--port", ""}, port + "\""},
      {{"--port", "99999999999999999999999"}, port + "99999999999999999999999\""},
      {{"--no-simulator", "--relay-queue-limit", "-1"}, queue + "-1\""},
      {{"--no-simulator", "--relay-queue-limit", "0"}, queue + "0\""},
      {{"--no-simulator", "--relay-queue-limit", "65535"}, queue + "65535\""},
      {{"--no-simulator", "--relay-queue-limit", "4294967297"}, queue + "4294967297\""},
      {{"--no-simulator", "--relay-queue-limit", "18446744073709551616"}, queue + "18446744073709551616\""},
      {{"--no-simulator", "--relay-queue-limit", "1e6"}, queue + "1e6\""},
      {{"--no-simulator", "--relay-queue-limit", "0x100000"}, queue + "0x100000\""},
      {{"--no-simulator", "--relay-queue-limit", "lots"}, queue + "lots\""},
      {{"--no-simulator", "--relay-selection-limit", "0"}, selections + "0\""},
      {{"--no-simulator", "--relay-selection-limit", "-3"}, selections + "-3\""},
      {{"--no-simulator", "--relay-selection-limit", "1025"}, selections + "1025\""},
      {{"--no-simulator", "--relay-selection-limit", "nan"}, selections + "nan\""},
      {{"--no-simulator", "--relay-selection-limit", "0x8"}, selections + "0x8\""},
  };
  // A value taken wrongly would start the host: in a network of its own, and not for long.
  for (const Case& c : cases) {
    std::string command = "unshare -rn timeout 30 " + zqtest::Quoted(kHost);
    for (const std::string& argument : c.arguments) command += " " + Word(argument);
    const std::string before = StoredPort(xdg);
    const zqtest::CommandResult run = zqtest::Run(command + " </dev/null");
    SCOPED_TRACE(command + "\n" + run.output);
    if (c.refusal.empty()) {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(StoredPort(xdg), c.arguments[1] + "\n");
      continue;
    }
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find(c.refusal + "\nUsage: zq-api-host"), std::string::npos);
    EXPECT_EQ(StoredPort(xdg), before) << "a refused option changed the settings";
  }
}

// A stored port outside 0 to 65535 is not served cut to 16 bits: the host serves the default port
// and logs why. The pre-buffer length and an avatar's size are refused outside their ranges naming
// the key and the range (above 10 s the recording manager refuses a length, huge ones included,
// which overflowed before), numbers JSON cannot write (NaN, 0x10, 1e400) are no JSON, and texts
// are no numbers to the commands' schemas; the host answers every one and goes on.
TEST(ApiHostInputRangesTest, AStoredPortAndCommandNumbersOutsideTheirRangesAreRefused) {
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZqScopedXdgFolders xdg;
  const std::string token = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
  ASSERT_EQ(token.size(), 64u);
  const fs::path settings = SettingsFile(xdg);
  ASSERT_EQ(zqtest::Run("jq '.port = 70000' " + zqtest::Quoted(settings.string()) + " > " +
                        zqtest::Quoted(settings.string() + ".new") + " && mv " +
                        zqtest::Quoted(settings.string() + ".new") + " " + zqtest::Quoted(settings.string()))
                .exitCode,
            0);

  const std::string notLive =
      "Error running command SetRecordingBuffer: virtual std::shared_ptr<StreamGroupSource> "
      "LiveSourceQueryResult::GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier&) "
      "const no source with id s";
  const std::string tooLong =
      "Error running command SetRecordingBuffer: RecordingManager::SetRecordingPreBufferLength: "
      "Pre-buffer size has a max size of 10 seconds.";
  const std::string noJson = "Error receiving string data: Unable to parse json message";
  const auto buffer = [](const std::string& seconds) {
    return R"({"command": "SetRecordingBuffer", "sourceIdentifier": "s", "bufferSizeInSeconds": )" + seconds + "}";
  };
  const auto avatar = [](const std::string& pixels) {
    return R"({"command": "GetArrayAvatars", "identifierType": "arrayIdentifier", "identifier": "x",)"
           R"( "targetSizeInPixels": )" +
           pixels + "}";
  };
  const auto negative = [](const std::string& seconds) {
    return "Error running command SetRecordingBuffer: bufferSizeInSeconds " + seconds +
           " is no length of a pre-buffer: 0 to 10 seconds";
  };
  const auto pixels = [](const std::string& size) {
    return "Error running command GetArrayAvatars: targetSizeInPixels " + size + " is no size from 1 to 4096 pixels";
  };
  const auto schema = [](const std::string& kind, const std::string& entry) {
    return "Json schema validation failed\\n" + kind + " error(s): " + entry + ".\\n";
  };
  struct Case {
    std::string frame;
    std::string error;  // the error of the reply, as JSON writes it
  } cases[] = {
      {buffer("-1"), negative("-1")},
      {buffer("-1e300"), negative("-1e+300")},
      {buffer("0"), notLive},
      {buffer("10"), notLive},
      {buffer("11"), tooLong},
      {buffer("9300000000"), tooLong},
      {buffer("1e18"), tooLong},
      {buffer("1e300"), tooLong},
      {buffer("2.5"), schema("Type", "bufferSizeInSeconds (expected integer got number)")},
      {buffer("\"nan\""), schema("Type", "bufferSizeInSeconds (expected integer got string)")},
      {buffer("\"inf\""), schema("Type", "bufferSizeInSeconds (expected integer got string)")},
      {buffer("\"0x10\""), schema("Type", "bufferSizeInSeconds (expected integer got string)")},
      {buffer("\"five\""), schema("Type", "bufferSizeInSeconds (expected integer got string)")},
      {buffer("NaN"), noJson},
      {buffer("Infinity"), noJson},
      {buffer("0x10"), noJson},
      {buffer("1e400"), noJson},
      {avatar("0"), pixels("0")},
      {avatar("-128"), pixels("-128")},
      {avatar("0.4"), pixels("0.4")},
      {avatar("4097"), pixels("4097")},
      {avatar("1e12"), pixels("1e+12")},
      {avatar("\"nan\""), schema("Type", "targetSizeInPixels (expected number got string)")},
  };
  std::string client = "/usr/bin/python3 " + zqtest::Quoted(std::string(ZQ_TEST_DATA_DIR) + "/api/api_client.py") +
                       " ws://127.0.0.1:8888/ " + zqtest::Quoted("t:{\"accessToken\": \"" + token + "\"}") + " r:1";
  int frames = 1;
  for (const Case& c : cases) {
    client += " " + zqtest::Quoted("t:" + c.frame) + " r:" + std::to_string(++frames);
  }
  const zqtest::CommandResult run =
      zqtest::Run("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/api/host_probes.py " + kHost +
                  " --probe API " + zqtest::Quoted(client));
  const std::string& out = run.output;
  SCOPED_TRACE(out);
  EXPECT_NE(out.find("HOST SERVING 8888 ws\n"), std::string::npos);
  size_t from = out.find("API| TEXT {\"authorized\":");
  ASSERT_NE(from, std::string::npos);
  for (const Case& c : cases) {
    const size_t reply = out.find("\nAPI| TEXT ", from);
    ASSERT_NE(reply, std::string::npos) << "no reply to " << c.frame;
    from = reply + 1;
    const std::string line = out.substr(from, out.find('\n', from) - from);
    EXPECT_NE(line.find("\"ok\":false"), std::string::npos) << c.frame;
    EXPECT_NE(line.find("\"error\":\"" + c.error + "\""), std::string::npos) << c.frame << "\n" << line;
  }
  EXPECT_NE(out.find("API EXIT 0"), std::string::npos);
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos);
  const std::string logs = (xdg.Path() / "state" / "Brellix" / "Logs").string();
  EXPECT_EQ(zqtest::Run("grep -rqF " +
                        zqtest::Quoted("ExternalApiModuleSettings: \"port\" 70000 is no port from 0 to 65535; the API "
                                       "serves on 8888") +
                        " " + zqtest::Quoted(logs))
                .exitCode,
            0);
  EXPECT_EQ(StoredPort(xdg), "70000\n") << "reading refuses the port; the file is the user's";
}

}  // namespace api_host_input_ranges_test

// The array debug commands as zq-api-host serves them: two simulated generation-1 USB arrays (API
// 1.0 and 1.4) on a bus this test serves to the host (--usb-bus), the host in a private network
// and python3-websockets clients of each access level.
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "usb/access/ZqSimulatedUsbBus.h"
#include "usb/remote/ZqUsbBusServer.h"

namespace array_debug_host_test {

using Bytes = std::vector<uint8_t>;

const std::string kHost = ZQ_API_HOST_PATH;
// The two serial numbers key the whole test: each row names its array by one of them, and the
// ARRAY lines of the session are looked up by them.
constexpr const char* kOldSerial = "XA-64-00010";  // API 1.0
constexpr const char* kNewSerial = "XA-64-00014";  // API 1.4

// Makes one controller of API 1.`apiMinor`, so 0 gives API 1.0 and 4 gives API 1.4. The port
// equals the address, so arrays on the same bus 3 need different addresses to stay distinct, here
// 4 and 5.
std::shared_ptr<ZqSimulatedArrayController> Array(uint8_t apiMinor, const char* serial, uint8_t address) {
  auto identity = ZqSimulatedArrayController::ArrayIdentity();
  identity.bus = 3;
  identity.port = address;
  identity.address = address;
  auto array = ZqSimulatedUsbArray::MakeController(apiMinor, ZqSimulatedUsbArrayDescription(), false, identity);
  array->version.serialNumber = serial;
  // Audio only: the array's camera sensor is reached through the debug commands alone.
  ZqSimulatedUsbArray::SetCapabilities(*array, 2, 0, 0);
  array->statusReply[8] = 4;  // ready, not streaming
  return array;
}

// Copies the entry out of the archive, so the result does not depend on the lifetime of the
// archive or of the extracted block.
Bytes EntryBytes(const std::string& archive, const std::string& entry) {
  const auto block = ZqIoUtils::OpenZipArchive(archive)->ExtractFile(entry);
  const auto* data = static_cast<const uint8_t*>(block->Data());
  return Bytes(data, data + block->Size());
}

// Keeps the recorded order and covers the controller's whole life. A check that runs after the
// session therefore counts the camera writes of all rows together.
std::vector<SimulatedArrayTasksState::Write> CameraTasks(const ZqSimulatedArrayController& array) {
  std::vector<SimulatedArrayTasksState::Write> found;
  for (const auto& write : array.tasks.writes) {
    if (write.operation == 128) found.push_back(write);
  }
  return found;
}

// The lines of the output that begin with `prefix` and a blank, without it.
std::vector<std::string> Lines(const std::string& output, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    // `rfind` at position 0 is a starts-with test. The blank after the prefix keeps "SCHEMA" from
    // also taking "SCHEMA_FAULT" lines, and "ROW 3 {}" comes back as "3 {}".
    if (line.rfind(prefix + " ", 0) == 0) lines.push_back(line.substr(prefix.size() + 1));
  }
  return lines;
}

TEST(ArrayDebugHost, ExtendedClientsListAndRunTheDebugCommandsOfUsbArrays) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  // Has to stand before the `getenv` below, because building a path from an unset variable would
  // read a null pointer. The token runs and the host start later and inherit the same environment.
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder files;
  // The simulated arrays keep no clock that could be regulated.
  const std::filesystem::path settings = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Brellix/zq-api-host";
  std::filesystem::create_directories(settings);
  // The stream is a temporary, so the file is closed and on disk at the end of this statement,
  // before the host first runs.
  std::ofstream(settings / "disableTimesync").put('\n');
  std::vector<std::string> tokens;
  for (const char* level : {"read-only", "admin", "extended"}) {
    // The first 64 characters of the output are the token. The order of the levels matters, as the
    // session script receives the tokens by position: read-only, admin, extended.
    tokens.push_back(zqtest::RunForOutput(kHost + " --create-token " + level).output.substr(0, 64));
  }

  // A firmware package of our release fixture: its mock write puts the register map in flash.
  const std::string package = (files / "fw.zip").string();
  const auto built = ZqMorvaneProductionDevice::GenerateFirmwareZipPackage(
      std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/data/usb/firmware-release", ZqVersion(15, 5, 977, ""));
  std::ofstream(package, std::ios::binary).write(static_cast<const char*>(built->Data()), built->Size());

  // Declared before the server that refers to it, so that the server is destroyed first. Both
  // arrays are attached before the server exists, and the host finds them on the bus from the
  // start.
  ZqSimulatedUsbBus bus;
  const auto old = Array(0, kOldSerial, 4);
  const auto current = Array(4, kNewSerial, 5);
  bus.Attach(old);
  bus.Attach(current);
  ZqUsbBusServer server(bus, files / "usb");

  // One debug command of the extended client. A row's position is also its number in the session's
  // ROW lines, so the replies are matched by index.
  struct Row {
    const char* serial;
    std::string command;
    std::string parameters;       // JSON, or "null" for none
    std::string reply;            // the reply's data (or {"error": ...}) as the host sends it; empty: see `check`
    std::function<void()> check;  // what the simulated array saw
  };
  // Leaves the JSON string open, and each use appends the message and the closing quote and brace,
  // as in `failed + "Unknown value Small\"}"`.
  const std::string failed = "{\"error\":\"Error running command DebugArrayExecuteCommand: ";
  // The order counts. The mock write comes before `getRegisterMap`, which reads what it put in
  // flash, and the content checks at the end use the indices 1 and 5. All checks run after the
  // session, so they see the array's final state and not the state right after their row.
  const std::vector<Row> rows = {
      {kNewSerial, "getUsbSpeed", "null", R"({"speed":"super"})", {}},
      {kNewSerial, "getDebugStatus", "{}", "",
       [&] { EXPECT_FALSE(current->Requests(0xE8).empty()) << "the debug status request"; }},
      {kNewSerial, "triggerControllerBootSequenceRetry", "null", R"({"success":true})",
       [&] {
         const auto retries = current->Requests(0xE5);
         ASSERT_EQ(retries.size(), 1u);
         // 0x40 is a vendor request from host to device, and length 0 means that it carries no
         // data.
         EXPECT_EQ(retries[0].request.requestType, 0x40);
         EXPECT_EQ(retries[0].request.length, 0);
       }},
      {kOldSerial, "triggerControllerBootSequenceRetry", "null",
       failed + "TriggerControllerBootSequenceRetry is not supported\"}",
       [&] { EXPECT_TRUE(old->Requests(0xE5).empty()) << "nothing sent to an API 1.0 array"; }},
      {kNewSerial, "mockWriteFirmwareConfiguration", "{\"firmwarePackagePath\":\"" + package + "\"}",
       R"({"success":true})",
       [&] {
         const Bytes registerMap = EntryBytes(package, "fpga_gen1/register_map.dat");
         EXPECT_EQ(current->production.Flash(0x580000, registerMap.size()), registerMap);
       }},
      {kNewSerial, "getRegisterMap", "null", "", {}},
      {kNewSerial, "setCameraTestImage", R"({"imageSize":"Small"})", failed + "Unknown value Small\"}", {}},
      {kNewSerial, "setCameraTestImage", R"({"imageSize":"small"})", R"({"success":true})",
       [&] {
         const auto tasks = CameraTasks(*current);
         ASSERT_EQ(tasks.size(), 1u) << "none for the unknown size";
         EXPECT_EQ(tasks[0].part, ZqSimulatedUsbArrayParts::kOv5640);
         // A 4-byte header and 256 rows of 5 bytes give 4 + 256 * 5 = 1284. The last row is
         // register 0x503D, low byte first, then two zero delay bytes and the value 0x80.
         ASSERT_EQ(tasks[0].payload.size(), 1284u) << "256 rows";
         EXPECT_EQ(Bytes(tasks[0].payload.end() - 5, tasks[0].payload.end()), (Bytes{0x3D, 0x50, 0, 0, 0x80}))
             << "the small test pattern last";
       }},
  };
  std::string rowsJson = "[";
  for (const Row& row : rows) {
    // A size above 1 means that a row already follows the opening bracket, so a comma is due.
    if (rowsJson.size() > 1) rowsJson += ",";
    // The parameters go in unquoted because they are JSON already; the first row becomes
    // ["XA-64-00014","getUsbSpeed",null]. Nothing is escaped, so serial numbers and command names
    // must not contain quotes or backslashes.
    rowsJson += "[\"" + std::string(row.serial) + "\",\"" + row.command + "\"," + row.parameters + "]";
  }
  rowsJson += "]";

  // `unshare -rn` gives the session a network namespace of its own, so port 8888 cannot clash with
  // a server on the machine. The simulated bus is reached by its path instead.
  std::string command = "unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                        "/api/array_debug_session.py " + kHost + " " + zqtest::Quoted(server.Path().string());
  for (const std::string& token : tokens) command += " " + token;
  const auto session = zqtest::Run(command + " " + zqtest::Quoted(rowsJson));
  const std::string& out = session.output;
  ASSERT_NE(out.find("HOST SERVING 8888 ws\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nDONE\n"), std::string::npos) << out;
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos) << out;
  EXPECT_GE(server.Connections(), 1);

  // 27 commands on API 1.0, and the FPGA image into RAM from 1.4 on.
  std::map<std::string, std::vector<std::string>> arrays;
  for (const std::string& line : Lines(out, "ARRAY")) {
    std::istringstream fields(line);
    std::string identifier, serial, count, names;
    // The names are one comma-separated word without blanks, so a single extraction reads them
    // all.
    fields >> identifier >> serial >> count >> names;
    arrays[serial] = {count, names};
  }
  ASSERT_EQ(arrays.size(), 2u) << out;
  EXPECT_EQ(arrays[kOldSerial][0], "27");
  EXPECT_EQ(arrays[kNewSerial][0], "28");
  EXPECT_EQ(arrays[kOldSerial][1].find("writeFPGAImageToRAM"), std::string::npos);
  // The commas on both sides match the whole name inside the list, not a part of a longer one.
  EXPECT_NE(arrays[kNewSerial][1].find(",writeFPGAImageToRAM,"), std::string::npos);
  // Byte order puts capitals before small letters, which is why `SetCameraInRAW10` stands before
  // the names that begin with "get".
  EXPECT_EQ(arrays[kNewSerial][1].rfind("SetCameraInRAW10,getAnonymousUSBVendorIdEnabled,getCypressUsbLog,", 0), 0u)
      << "in byte order: " << arrays[kNewSerial][1];

  for (const char* level : {"read-only", "admin"}) {
    for (const char* name : {"DebugArrayListCommands", "DebugArrayExecuteCommand"}) {
      EXPECT_NE(out.find(std::string("REFUSED ") + level + " " + name +
                         " Too low access level to run the command: " + name + "\n"),
                std::string::npos)
          << level << " " << name << ": " << out;
    }
  }
  EXPECT_NE(out.find("SCHEMA DebugArrayListCommands "), std::string::npos) << out;
  EXPECT_EQ(out.find("SCHEMA_FAULT"), std::string::npos) << out;
  for (const std::string& schema : Lines(out, "SCHEMA")) {
    if (schema.rfind("DebugArrayExecuteCommand ", 0) != 0) continue;
    EXPECT_NE(schema.find(R"(,"type":"object"},"command":{"const":"DebugArrayExecuteCommand")"), std::string::npos)
        << "the parameters an object: " << schema;
    // `parameters` is not among the required names, so a client may leave it out.
    EXPECT_NE(schema.find(R"("required":["arrayIdentifier","debugCommand","command"])"), std::string::npos) << schema;
  }
  EXPECT_NE(out.find("ERROR unknown-array Error running command DebugArrayListCommands: Could not find array with "
                     "identifier no-such-array\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ERROR no-debug-command "), std::string::npos) << out;
  // "None" would be Python's text for a missing error, so the request has to fail with a real
  // message.
  EXPECT_EQ(out.find("ERROR no-debug-command None"), std::string::npos) << "a request without one fails: " << out;
  EXPECT_NE(out.find("ERROR unknown-command Error running command DebugArrayExecuteCommand: Unsupported command: "
                     "'GetUsbSpeed', please use ListCommands to see the valid commands.\n"),
            std::string::npos)
      << out;

  const std::vector<std::string> replies = Lines(out, "ROW");
  ASSERT_EQ(replies.size(), rows.size()) << out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.command + " " + row.parameters + " on " + row.serial);
    const std::string prefix = std::to_string(i) + " ";
    // The blank after the index keeps row 1 from matching a line of row 10. Replies must come in
    // the order of the rows.
    ASSERT_EQ(replies[i].rfind(prefix, 0), 0u) << replies[i];
    const std::string reply = replies[i].substr(prefix.size());
    if (!row.reply.empty()) {
      EXPECT_EQ(reply, row.reply);
    }
    if (row.check) row.check();
  }
  // The replies whose content the table leaves open.
  const std::string status = replies[1];
  EXPECT_NE(status.find("\"dmaBuffers\":[{"), std::string::npos) << status;
  EXPECT_EQ(status.find("\"error\""), std::string::npos) << status;
  const std::string registerMap = replies[5];
  EXPECT_NE(registerMap.find("\"header\":"), std::string::npos) << registerMap;
  EXPECT_NE(registerMap.find("\"registers\":"), std::string::npos) << registerMap;
}

}  // namespace array_debug_host_test

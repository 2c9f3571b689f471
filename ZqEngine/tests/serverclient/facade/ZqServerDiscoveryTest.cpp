#include <core/module/ZqUnknownCommandError.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "network/dnssd/ZqFakeNetServices.h"
#include "serverclient/connection/ZqServerTestSupport.h"
#include "serverclient/connection/ZqTestServerRecords.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Names(const ZqServerDiscovery::ServerList& servers) {
  std::string names;
  for (const auto& server : servers) names += (names.empty() ? "" : ",") + server->GetName();
  return names;
}

// A server record of this machine's host, which counts as local.
ZqNetService LocalRecord(const std::string& name) {
  ZqNetService service = ZqTestServerRecord(name);
  service.hostName = ZqPlatform::GetInstance()->GetHostname();
  return service;
}

std::string Json(const ZqKeyValueList& list) { return ZqValue(list).ToJson(false); }

std::string StoredServers() {
  return ZqValue(ZqKeyValueAtomicStore().Load(ZqServerDiscovery::kManualServerStorage)).ToJson(false);
}

// A discovery on fake DNS-SD services in fresh settings folders, with every list it announced
// recorded as "changed <names>".
struct Discovery {
  Discovery()
      : scope(services),
        discovery(std::make_unique<ZqServerDiscovery>()),
        changed(discovery->ConnectToServersChanged(
            [this](const ZqServerDiscovery::ServerList& servers) { events.Add("changed " + Names(servers)); })) {}

  std::shared_ptr<ZqFakeNetServices> services = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend scope;
  Recorder events;
  std::unique_ptr<ZqServerDiscovery> discovery;
  ZqScopedConnection changed;
};

class ServerDiscoveryTest : public ZqServerTest {
 protected:
  ZqScopedXdgFolders mXdg;
};

TEST(ServerDiscoveryLocalTest, StartsWithThisMachineAndAnswersItsCommands) {
  ZqScopedXdgFolders xdg;
  auto main = std::make_unique<TestMainModule>("Zq Server");
  main->Setup(nullptr);
  ZqEngine engine(std::move(main), false);
  Discovery d;
  d.discovery->StartServerDiscovery();
  EXPECT_EQ(d.events.Count("changed "), 1u) << "the local entry's own announcement does not list it yet";
  EXPECT_EQ(Names(d.discovery->GetCurrentServers()), "Local disk");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { d.discovery->StartServerDiscovery(); }),
            "ZqServerDiscovery::StartServerDiscovery discovery already running");

  const ZqServerDeviceDescription local = ZqServerDiscovery::GetLocalServerDeviceDescription();
  EXPECT_EQ(local.deviceName, "Zq Server");
  EXPECT_EQ(local.serverHardware, ZqPlatform::GetInstance()->GetHardwareName());
  const std::string devdesc =
      "{\"Devicename\":\"Zq Server\",\"DeviceDescription\":\"Zq Server\",\"DeviceType\":"
      "\"com.brellix.device.Server\",\"ServerVersion\":\"" +
      local.serverVersion + "\",\"ServerHardware\":\"" + local.serverHardware + "\"}";
  EXPECT_EQ(Json(d.discovery->HandleCommand("GetCurrentServer", {})),
            "{\"name\":\"" + ZqPlatform::GetInstance()->GetHostname() + "\",\"devdesc\":" + devdesc + "}");
  EXPECT_EQ(Json(d.discovery->HandleCommand("ListServers", {})),
            "{\"servers\":[{\"version\":\"" + local.serverVersion +
                "\",\"servername\":\"Zq Server\",\"hostname\":\"Local disk.local\"}]}");
  for (const std::string command : {"Nothing", "listservers", "GetCurrentServer "}) {
    EXPECT_EQ(ZqErrorText<ZqUnknownCommandError>([&] { d.discovery->HandleCommand(command, {}); }),
              "Unknown command: " + command);
  }

  // A service of this machine's name is local and never dropped by a removal.
  ZqNetService here = LocalRecord(ZqPlatform::GetInstance()->GetHostname());
  ASSERT_TRUE(ZqWaitUntil([&] { return d.services->Browsing("_zqstorage._tcp", "local.") == 1; }));
  d.services->Announce(here);
  d.services->Withdraw(here);
  d.services->Announce(LocalRecord("after"));  // the fake hands events over in order
  ASSERT_TRUE(ZqWaitUntil([&] { return d.discovery->GetCurrentServers().size() == 3; }));
  d.discovery->StopServerDiscovery();
  EXPECT_EQ(d.discovery->GetCurrentServersByType(0).size(), 2u)
      << "\"Local disk\" and this machine's name survive the stop";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { d.discovery->StopServerDiscovery(); }),
            "ZqServerDiscovery::StopServerDiscovery discovery already stopped");
}

TEST(ServerDiscoveryLocalTest, TheDeviceDescriptionsWeWriteAreJsonToPython) {
  const ZqNetService manual = ZqServerDiscovery::MakeManualServerRecord("10.1.2.3");
  EXPECT_EQ(manual.type, "manual");
  EXPECT_EQ(manual.subtype, "manual");
  EXPECT_EQ(manual.domain, ".local");
  EXPECT_EQ(manual.hostName, "10.1.2.3");
  EXPECT_EQ(manual.port, 8080);
  ASSERT_NE(manual.txtRecord, nullptr);
  const std::string txt(static_cast<const char*>(manual.txtRecord->Data()), manual.txtRecord->Size());
  ASSERT_EQ(static_cast<unsigned char>(txt[0]), txt.size() - 1) << "one entry";
  ASSERT_EQ(txt.substr(1, 8), "devdesc=");
  ZqServerDeviceDescription odd{"Quote \" and \\ and \u00e9", "2.4.6 (build \t 7)", "\x01"};
  for (const std::string& devdesc : {txt.substr(9), Json(ZqServerDiscovery::MakeDeviceDescriptionList(odd))}) {
    const auto read = zqtest::Run("printf '%s' " + zqtest::Quoted(devdesc) +
                                  " | /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin); "
                                  "print(sorted(d), d[\"Devicename\"] == d[\"DeviceDescription\"])'");
    EXPECT_EQ(read.output,
              "['DeviceDescription', 'DeviceType', 'Devicename', 'ServerHardware', 'ServerVersion'] True\n")
        << devdesc;
  }
}

TEST(ServerDiscoveryLocalTest, RecordsWithoutADeviceDescriptionAreLoggedAndIgnored) {
  ZqScopedXdgFolders xdg;
  ZqLogCapture log;
  Discovery d;
  d.discovery->StartServerDiscovery();
  struct Case {
    std::string what;
    std::shared_ptr<ZqDataBlock> txt;
    std::string logged;  // a part of the logged line
  };
  const std::string noDescription =
      "ZqKeyValueList ZqNetService::GetZqTxtRecord() const TXT-record is empty and cannot be parsed as a ZqTxtRecord";
  const std::vector<Case> cases = {
      {"no TXT record", nullptr, noDescription + ", {}"},
      {"one empty entry", ZqTestTxtRecord({""}), noDescription + ", {}"},
      {"no devdesc entry", ZqTestTxtRecord({"path=/x"}), noDescription + ", {\"path\":\"/x\"}"},
      {"devdesc that is no JSON", ZqTestTxtRecord({"devdesc=hello"}), noDescription + ", {\"devdesc\":\"hello\"}"},
      {"devdesc that is a JSON array", ZqTestTxtRecord({"devdesc=[1]"}), noDescription},
      {"devdesc without a hardware text", ZqTestTxtRecord({"devdesc={\"Devicename\":\"a\",\"ServerVersion\":\"1\"}"}),
       "ServerHardware"},
      {"an entry cut short",
       ZqHeapDataBlock::CreateFromString("\x09"
                                         "devdesc"),
       ", {}"},
  };
  const std::string ignoring = "Service with incorrect device description located, ignoring: ";
  for (size_t i = 0; i < cases.size(); ++i) {
    ZqNetService service = ZqTestServerRecord("odd" + std::to_string(i));
    service.txtRecord = cases[i].txt;
    d.services->Announce(service);
    ASSERT_TRUE(ZqWaitUntil([&] { return log.Count(ignoring) == i + 1; })) << cases[i].what;
    const auto lines = log.Lines();
    const auto line = std::find_if(lines.rbegin(), lines.rend(),
                                   [&](const std::string& text) { return text.find(ignoring) != std::string::npos; });
    EXPECT_NE(line->find(cases[i].logged), std::string::npos) << cases[i].what << ": " << *line;
  }
  // Browsing goes on: a record of this machine's host is listed at once.
  const ZqNetService here = LocalRecord("this machine");
  d.services->Announce(here);
  ASSERT_TRUE(ZqWaitUntil([&] { return d.discovery->GetCurrentServers().size() == 2; }));
  EXPECT_EQ(Names(d.discovery->GetCurrentServers()), "this machine,Local disk") << "local ones in reverse order";
  EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "Local disk,this machine");
  EXPECT_EQ(log.Count(ignoring), cases.size());

  // Announced again without a description: logged, the known record stays, browsing goes on.
  ZqNetService bare = here;
  bare.txtRecord = nullptr;
  d.services->Announce(bare);
  d.services->Announce(LocalRecord("second"));
  ASSERT_TRUE(ZqWaitUntil([&] { return d.discovery->GetCurrentServers().size() == 3; }));
  EXPECT_EQ(log.Count(ignoring), cases.size() + 1);
  EXPECT_EQ(d.discovery->GetCurrentServersByType(0)[2]->GetDescription()->deviceName, "Test Recorder");
}

TEST_F(ServerDiscoveryTest, AnnouncedAndManualServersAreConnectedListedAndDropped) {
  InPrivateNetwork([&] {
    auto server = Start({}, "server");
    Discovery d;
    d.discovery->StartServerDiscovery();
    d.services->Announce(ZqTestServerRecord("127.0.0.1"));
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,127.0.0.1"));
    EXPECT_EQ(Json(d.discovery->HandleCommand("ListServers", {})).substr(0, 12), "{\"servers\":[");
    const auto connections = d.discovery->GetCurrentServerConnections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(Json(ZqServerDiscovery::GetServersAsKeyValueList({connections[1]})),
              "{\"servers\":[{\"version\":\"2.4.0\",\"servername\":\"Fake Recorder\",\"hostname\":\"127.0.0.1\"}]}");

    // Announced again: the same connection takes the new record.
    ZqNetService moved = ZqTestServerRecord("127.0.0.1");
    moved.port = 9090;
    d.services->Announce(moved);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,127.0.0.1", 2));
    EXPECT_EQ(d.discovery->GetCurrentServersByType(0).size(), 2u);
    EXPECT_EQ(connections[1]->GetService().port, 9090);

    d.services->Withdraw(moved);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk"));
    EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "Local disk");
    d.services->Announce(ZqTestServerRecord("127.0.0.1"));
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,127.0.0.1", 3));

    // A manual server is connected like an announced one.
    d.discovery->AddManualServer("localhost", true);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,127.0.0.1,localhost"));
    EXPECT_EQ(d.discovery->GetCurrentServerConnections().size(), 3u);

    d.discovery->StopServerDiscovery();
    EXPECT_EQ(d.events.Count("changed Local disk,localhost"), 1u);
    EXPECT_EQ(d.events.Count("changed Local disk"), 2u) << "one announcement per dropped server";
    EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "Local disk");
  });
}

TEST_F(ServerDiscoveryTest, AFailedConnectionIsAnnouncedAndItsServerStaysKnown) {
  InPrivateNetwork([&] {
    ZqFakeRecordingServer::Options options;
    options.handshake = "error";
    auto server = Start(options, "server");
    Discovery d;
    d.discovery->StartServerDiscovery();
    d.discovery->AddManualServer("127.0.0.1", false);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk")) << "the handshake's failure";
    EXPECT_EQ(d.discovery->GetCurrentServerConnections().size(), 1u);
    EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "127.0.0.1,Local disk");
    EXPECT_FALSE(ZqKeyValueAtomicStore().HasKey(ZqServerDiscovery::kManualServerStorage)) << "not persisted";
    d.discovery->StopServerDiscovery();
  });
}

TEST_F(ServerDiscoveryTest, ManualServersPersistAcrossARestart) {
  InPrivateNetwork([&] {
    {
      Discovery d;
      d.discovery->StartServerDiscovery();
      d.discovery->AddManualServer("192.0.2.5", true);
      EXPECT_EQ(StoredServers(), "{\"servers\":[\"192.0.2.5\"]}");
      const auto manual = d.discovery->GetManualServerConnections();
      ASSERT_EQ(manual.size(), 1u);
      EXPECT_EQ(*manual[0]->GetDescription(), (ZqServerDeviceDescription{"Recording Server", "2.4.6", "unknown"}));
      d.discovery->AddManualServer("192.0.2.5", true);
      d.discovery->AddManualServer("myserver", true);
      EXPECT_EQ(StoredServers(), "{\"servers\":[\"192.0.2.5\",\"myserver.local\"]}");
      EXPECT_EQ(d.discovery->GetManualServerConnections().size(), 2u);
      d.discovery->StopServerDiscovery();
    }
    {
      Discovery d;
      d.discovery->StartServerDiscovery();
      EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "192.0.2.5,Local disk,myserver.local");
      d.discovery->RemoveManualServer("192.0.2.5");
      EXPECT_EQ(StoredServers(), "{\"servers\":[\"myserver.local\"]}");
      EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "Local disk,myserver.local");
      ZqKeyValueAtomicStore().Erase(ZqServerDiscovery::kManualServerStorage);
      d.discovery->RemoveManualServer("unknown");
      EXPECT_EQ(StoredServers(), "{\"servers\":[\"myserver.local\"]}") << "the store is written all the same";
      d.discovery->StopServerDiscovery();
    }
    // A store with an address twice and an entry that is no text keeps the address once.
    ZqKeyValueList stored;
    stored.Add(ZqKeyValuePair("servers", ZqValue(ZqValueList().Add("a.local").Add("a.local").Add(5))));
    ZqKeyValueAtomicStore().Store(ZqServerDiscovery::kManualServerStorage, stored);
    Discovery d;
    d.discovery->StartServerDiscovery();
    EXPECT_EQ(StoredServers(), "{\"servers\":[\"a.local\"]}");
    d.discovery->StopServerDiscovery();
  });
}

}  // namespace

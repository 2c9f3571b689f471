#include <core/module/ZqUnknownCommandError.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>

#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/network/dnssd/ZqNetServicePublisher.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "network/dnssd/ZqFakeNetServices.h"
#include "platform/ZqHostNamePlatform.h"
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

// This machine's host name in the tests of local records: a ".local" name, as a record may name
// its host.
constexpr const char* kLocalHostName = "zq-test-host.local";

// A server record of this machine's host, which counts as local.
ZqNetService LocalRecord(const std::string& name) {
  ZqNetService service = ZqTestServerRecord(name);
  service.hostName = ZqPlatform::GetInstance()->GetHostname();
  return service;
}

std::string Json(const ZqKeyValueList& list) { return ZqValue(list).ToJson(false); }

std::string Lines(ZqLogCapture& log) {
  std::string text;
  for (const std::string& line : log.Lines()) text += line + "\n";
  return text;
}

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

constexpr const char* kLinkLocal = "169.254.77.1";

// A record that names the link-local address kLinkLocal as its host.
ZqNetService LinkLocalRecord(const std::string& name) {
  ZqNetService service = ZqTestServerRecord(name);
  service.hostName = kLinkLocal;
  return service;
}

class ServerDiscoveryTest : public ZqServerTest {
 protected:
  // Inside the private network: kLinkLocal on the loopback interface, for the fake servers.
  static void AddLinkLocalAddress() {
    ASSERT_EQ(zq_private_network_detail::RunIp({"addr", "add", std::string(kLinkLocal) + "/16", "dev", "lo"}), "");
  }

  ZqScopedXdgFolders mXdg;
};

TEST(ServerDiscoveryLocalTest, StartsWithThisMachineAndAnswersItsCommands) {
  ZqScopedXdgFolders xdg;
  ZqHostNamePlatform platform(kLocalHostName);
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

  // This machine's own announcement carries its description the same way.
  const ZqNetService announced = ZqServerDiscovery::MakeAnnouncementRecord();
  EXPECT_EQ(announced.name, ZqPlatform::GetInstance()->GetHostname());
  EXPECT_EQ(announced.type, "_zqstorage._tcp");
  EXPECT_EQ(announced.subtype, "");
  EXPECT_EQ(announced.domain, "local.");
  EXPECT_EQ(announced.hostName, "");
  EXPECT_EQ(announced.port, 8080);
  ASSERT_NE(announced.txtRecord, nullptr);
  const std::string own(static_cast<const char*>(announced.txtRecord->Data()), announced.txtRecord->Size());
  ASSERT_EQ(static_cast<unsigned char>(own[0]), own.size() - 1) << "one entry";
  ASSERT_EQ(own.substr(1, 8), "devdesc=");
  EXPECT_EQ(own.substr(9),
            Json(ZqServerDiscovery::MakeDeviceDescriptionList(ZqServerDiscovery::GetLocalServerDeviceDescription())));

  for (const std::string& devdesc :
       {txt.substr(9), own.substr(9), Json(ZqServerDiscovery::MakeDeviceDescriptionList(odd))}) {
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
  ZqHostNamePlatform platform(kLocalHostName);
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

// The record this process announces is this machine, which "Local disk" stands for: browsed
// back it is not listed, while a record of the same name that another process announces is.
TEST(ServerDiscoveryLocalTest, ItsOwnAnnouncementIsNotListed) {
  ZqScopedXdgFolders xdg;
  ZqHostNamePlatform platform(kLocalHostName);
  ZqLogCapture log;
  Discovery d;
  d.discovery->StartServerDiscovery();
  ASSERT_TRUE(ZqWaitUntil([&] { return d.services->Browsing("_zqstorage._tcp", "local.") == 1; }));
  const ZqNetService own = ZqServerDiscovery::MakeAnnouncementRecord();
  auto publisher = ZqNetServicePublisher::Publish(own);
  // The publisher announces from a thread of its own: its record is browsed back first.
  const std::string ownLine = "Service " + own.name + " is this program's own announcement: not listed";
  ASSERT_TRUE(ZqWaitUntil([&] { return log.Count(ownLine) >= 1; })) << Lines(log);
  d.services->Announce(LocalRecord("after"));
  ASSERT_TRUE(ZqWaitUntil([&] { return d.discovery->GetCurrentServersByType(0).size() == 2; }));
  EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "Local disk,after");
  EXPECT_EQ(log.Count(ownLine), 1u) << Lines(log);
  publisher.reset();

  // Of this machine's host, so that nothing is connected.
  d.services->Announce(LocalRecord(own.name));
  ASSERT_TRUE(ZqWaitUntil([&] { return d.discovery->GetCurrentServersByType(0).size() == 3; }));
  EXPECT_EQ(log.Count("is this program's own announcement"), 1u);
  d.discovery->StopServerDiscovery();
}

// A server the user entered by address keeps that address: a record announced under its name is
// logged and ignored. The user's own address replaces an announced record.
TEST_F(ServerDiscoveryTest, AnAnnouncedRecordNeverReplacesAServerEnteredByAddress) {
  InPrivateNetwork([&] {
    ZqLogCapture log;
    Discovery d;
    d.discovery->StartServerDiscovery();
    d.discovery->AddManualServer("192.0.2.5", false);
    ZqNetService forged = ZqTestServerRecord("192.0.2.5");
    forged.hostName = "elsewhere.local.";
    d.services->Announce(forged);
    ASSERT_TRUE(ZqWaitUntil([&] { return log.Count("announced under the name of a server entered by address") == 1; }));
    ASSERT_EQ(d.discovery->GetManualServerConnections().size(), 1u);
    EXPECT_EQ(d.discovery->GetManualServerConnections()[0]->GetHostName(), "192.0.2.5");

    d.services->Announce(ZqTestServerRecord("box"));
    ASSERT_TRUE(ZqWaitUntil([&] { return d.discovery->GetCurrentServersByType(0).size() == 3; }));
    d.discovery->AddManualServer("box", false);
    const auto manual = d.discovery->GetManualServerConnections();
    ASSERT_EQ(manual.size(), 2u);
    EXPECT_EQ(manual[1]->GetName(), "box");
    EXPECT_EQ(manual[1]->GetHostName(), "box.local");
    d.discovery->StopServerDiscovery();
  });
}

TEST_F(ServerDiscoveryTest, AnnouncedAndManualServersAreConnectedListedAndDropped) {
  InPrivateNetwork([&] {
    AddLinkLocalAddress();
    ZqFakeRecordingServer::Options options;
    options.host = kLinkLocal;
    auto server = Start(options, "server");
    Discovery d;
    d.discovery->StartServerDiscovery();
    d.services->Announce(LinkLocalRecord("recorder"));
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,recorder"));
    EXPECT_EQ(Json(d.discovery->HandleCommand("ListServers", {})).substr(0, 12), "{\"servers\":[");
    const auto connections = d.discovery->GetCurrentServerConnections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(Json(ZqServerDiscovery::GetServersAsKeyValueList({connections[1]})),
              "{\"servers\":[{\"version\":\"2.4.0\",\"servername\":\"Fake Recorder\",\"hostname\":\"169.254.77.1\"}]}");
    EXPECT_EQ(connections[1]->GetIpv4Address(), kLinkLocal);

    // Announced again: the same connection takes the new record.
    ZqNetService moved = LinkLocalRecord("recorder");
    moved.port = 9090;
    d.services->Announce(moved);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,recorder", 2));
    EXPECT_EQ(d.discovery->GetCurrentServersByType(0).size(), 2u);
    EXPECT_EQ(connections[1]->GetService().port, 9090);

    d.services->Withdraw(moved);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk"));
    EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "Local disk");
    d.services->Announce(LinkLocalRecord("recorder"));
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,recorder", 3));

    // A manual server is connected like an announced one, at any address the user gives.
    d.discovery->AddManualServer(kLinkLocal, true);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,169.254.77.1,recorder"));
    EXPECT_EQ(d.discovery->GetCurrentServerConnections().size(), 3u);

    const size_t withOne = d.events.Count("changed Local disk,recorder");
    const size_t withNone = d.events.Count("changed Local disk");
    d.discovery->StopServerDiscovery();
    EXPECT_EQ(d.events.Count("changed Local disk,recorder"), withOne + 1) << "one announcement per dropped server";
    EXPECT_EQ(d.events.Count("changed Local disk"), withNone + 1);
    EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "Local disk");
  });
}

// A record only names its host: the connection goes to the host its resolution named, and only
// to a .local name or a link-local address, whatever the record's name says. Records that name
// loopback, a name of the DNS, any other address or this machine's host name (which is no .local
// name here) are logged and never connected, also when they come under the name of a connected
// server, which keeps its host. A server on loopback sees no connection.
TEST_F(ServerDiscoveryTest, RecordsThatNameNoLocalHostOrLinkLocalAddressAreNotConnected) {
  InPrivateNetwork([&] {
    AddLinkLocalAddress();
    const std::string here = "zq-test-host";
    ZqHostNamePlatform platform(here);
    ZqFakeRecordingServer::Options options;
    options.host = kLinkLocal;
    auto server = Start(options, "server");
    auto loopback = Start(ZqFakeRecordingServer::Options{}, "loopback");
    ZqLogCapture log;
    Discovery d;
    d.discovery->StartServerDiscovery();
    struct Case {
      std::string name;
      std::string host;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1.", "127.0.0.1."},
        {"loopback", "localhost"},
        {"loopback.", "localhost."},
        {"localhost", "localhost.local.example.org"},
        {"far", "x.local.example.org"},
        {"far.", "x.local.example.org."},
        {"plain name", "recorder"},
        {"lan address", "192.168.77.10"},
        {"v6 loopback", "::1"},
        {"no host", ""},
        {"empty label", "a..local"},
        {"hyphen", "-a.local"},
        {"underscore", "a_b.local"},
        {"blank", "a b.local"},
        {"the domain alone", "local"},
        {"the domain alone.", ".local"},
        {"127.0.0.1", here},
        {"x.local.example.org", here},
        {"localhost", here},
        {"here", here + "."},
    };
    const std::string refused = "is not connected: its host ";
    for (const Case& c : cases) {
      ZqNetService record = ZqTestServerRecord(c.name);
      record.hostName = c.host;
      d.services->Announce(record);
    }
    // The fake hands the records over in order: the refusals come before this one is ready.
    d.services->Announce(LinkLocalRecord("recorder"));
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,recorder"));
    EXPECT_EQ(log.Count(refused), cases.size());
    for (const Case& c : cases) {
      EXPECT_EQ(log.Count("Service " + c.name + " " + refused + c.host + " is neither"), 1u) << c.name;
    }
    EXPECT_EQ(Names(d.discovery->GetCurrentServersByType(0)), "Local disk,recorder") << "no connection was made";

    size_t refusals = cases.size();
    for (const std::string& host : {std::string("127.0.0.1"), here}) {
      ZqNetService forged = LinkLocalRecord("recorder");
      forged.hostName = host;
      d.services->Announce(forged);
      ASSERT_TRUE(ZqWaitUntil([&] { return log.Count(refused) == refusals + 1; })) << host;
      ++refusals;
      const auto connections = d.discovery->GetCurrentServerConnections();
      ASSERT_EQ(connections.size(), 2u);
      EXPECT_EQ(connections[1]->GetHostName(), kLinkLocal) << host;
      EXPECT_EQ(connections[1]->GetIpv4Address(), kLinkLocal) << host;
      EXPECT_FALSE(connections[1]->IsLocalServer()) << host;
    }
    d.discovery->StopServerDiscovery();
    EXPECT_EQ(server->WaitFor("OPEN"), "OPEN /com.brellix.webinterface.WebInterfaceModule");
    EXPECT_EQ(loopback->WaitFor("OPEN", std::chrono::seconds(1)), "") << "a record was connected at loopback";
  });
}

// A plain record under a TLS server's name does not take the server off TLS: its next
// connection is TLS again and checks the certificate, refused while the server shows one of an
// authority nobody trusts and ready again with the trusted one.
TEST_F(ServerDiscoveryTest, APlainRecordUnderATlsServersNameLeavesItOnTlsWithItsCertificateChecked) {
  ZQ_REQUIRE_TOOL("openssl");
  InPrivateNetwork([&] {
    AddLinkLocalAddress();
    const zqtest::TestCertificates certificates(mFolder.Path() / "certificates");
    const std::string names = "DNS:recorder.local,IP:169.254.77.1";
    certificates.MakeServerCertificate("link-local", names);
    certificates.MakeServerCertificate("link-local-untrusted", names, "untrusted-ca");
    const auto startServer = [&](const std::string& certificate) {
      ZqFakeRecordingServer::Options options;
      options.host = kLinkLocal;
      options.certificate = certificates.Certificate(certificate);
      options.key = certificates.Key(certificate);
      return Start(options, certificate);
    };
    auto server = startServer("link-local");
    const std::filesystem::path trusted = ZqServerClientSettings::Get().trustedServersFolder / "authority.pem";
    std::filesystem::create_directories(trusted.parent_path());
    std::filesystem::copy_file(certificates.Authority(), trusted);
    ZqLogCapture log;
    Discovery d;
    d.discovery->StartServerDiscovery();
    // A type that the browse of "_zqstorage._tcp" reports and that says TLS.
    ZqNetService secure = LinkLocalRecord("recorder");
    secure.type = "_zqstorage._tcp._https.";
    d.services->Announce(secure);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,recorder")) << Lines(log);
    const auto connections = d.discovery->GetCurrentServerConnections();
    ASSERT_EQ(connections.size(), 2u);
    const std::shared_ptr<ZqServerConnection> connection = connections[1];
    EXPECT_EQ(connection->GetProtocol(), "https:");

    ZqNetService plain = secure;
    plain.type = "_zqstorage._tcp.";
    d.services->Announce(plain);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,recorder", 2));
    EXPECT_EQ(connection->GetService().type, "_zqstorage._tcp.") << "the record itself is taken";
    EXPECT_EQ(connection->GetProtocol(), "https:");
    EXPECT_EQ(d.discovery->GetCurrentServers()[1]->GetProtocol(), "https:");

    // The server goes and another takes its address with a certificate nobody trusts; the
    // discovery connects again (as its connect loop does within ten seconds).
    Recorder events;
    const ZqScopedConnection ready = connection->AddReadyCallback(events.Adder("ready"));
    const ZqScopedConnection error = connection->AddErrorCallback(events.Adder("error"));
    server->Stop();
    ASSERT_TRUE(events.WaitFor("error"));
    ASSERT_TRUE(ZqWaitUntil([&] { return !connection->IsRunning(); }));
    server = startServer("link-local-untrusted");
    d.discovery->TriggerConnect(connection);
    ASSERT_TRUE(events.WaitFor("error", 2)) << Lines(log);
    EXPECT_GE(log.Count("certificate verify failed"), 1u) << Lines(log);
    EXPECT_EQ(events.Count("ready"), 1u);

    server->Stop();
    server = startServer("link-local");
    ASSERT_TRUE(ZqWaitUntil([&] { return !connection->IsRunning(); }));
    d.discovery->TriggerConnect(connection);
    ASSERT_TRUE(events.WaitFor("ready", 2)) << Lines(log);
    EXPECT_EQ(server->WaitFor("OPEN"), "OPEN /com.brellix.webinterface.WebInterfaceModule");
    EXPECT_EQ(server->Faults(), std::vector<std::string>());
    d.discovery->StopServerDiscovery();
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

// A server that could not be reached is tried again at the connect round, 10 s of the monotonic
// clock after the round began, and not before.
TEST_F(ServerDiscoveryTest, AServerThatRefusedIsConnectedAtTheRoundAfterTenSecondsAndNotBefore) {
  InPrivateNetwork([&] {
    DrivenMonotonicClock clock("ZqServerDisc");
    ZqLogCapture log;
    Discovery d;
    d.discovery->StartServerDiscovery();
    // The round began at the connect thread's first reading.
    ASSERT_TRUE(clock.WaitForWatchedReadings(1));
    d.discovery->AddManualServer("127.0.0.1", false);
    const auto manual = d.discovery->GetManualServerConnections();
    ASSERT_EQ(manual.size(), 1u);
    // Nothing listens yet: the first attempt is refused (the server starts only once it was).
    ASSERT_TRUE(ZqWaitUntil([&] { return log.Count("Connection failed to 127.0.0.1: Connection refused") > 0; }));
    ASSERT_TRUE(ZqWaitUntil([&] { return !manual[0]->IsRunning(); }));
    auto server = Start(ZqFakeRecordingServer::Options{}, "server");
    clock.Set(DrivenMonotonicClock::kStart + 10'000'000'000 - 1);
    // Two more readings: the loop has looked at the clock since it was set, at least once whole.
    ASSERT_TRUE(clock.WaitForWatchedReadings(clock.WatchedReadings() + 2));
    EXPECT_FALSE(manual[0]->IsRunning()) << "connected before the round";
    EXPECT_EQ(d.events.Count("changed Local disk,127.0.0.1"), 0u);
    clock.Set(DrivenMonotonicClock::kStart + 10'000'000'000);
    ASSERT_TRUE(d.events.WaitFor("changed Local disk,127.0.0.1"));
    EXPECT_EQ(server->WaitFor("OPEN"), "OPEN /com.brellix.webinterface.WebInterfaceModule");
    EXPECT_TRUE(manual[0]->IsReady());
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

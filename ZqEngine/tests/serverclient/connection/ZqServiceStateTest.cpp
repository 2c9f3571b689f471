/*
 * Checks what a service state derives from a discovery record: the host to connect to, the
 * protocol, the addresses, the device description and whether the server is this machine. The
 * records come from the shared builders, one for entered servers and one for announced ones, and
 * the tests change single fields of them before they build a state. Several tests then replace the
 * record through SetService, because some results follow the new record while others outlive it.
 * The tables hold input and expected output side by side, and the failing entry is streamed into
 * the message.
 */
#include <core/serverclient/connection/ZqServiceState.h>

#include <zqf/platform/ZqPlatform.h>

#include "platform/ZqHostNamePlatform.h"
#include "serverclient/connection/ZqTestServerRecords.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// A server the user entered is connected at its name; an announced one only at the .local host
// or link-local address its record resolved to, whatever its name, also when that host is this
// machine's.
TEST(ZqServiceStateTest, NamesTheHostToConnectTo) {
  // `name` is the address as entered in the first table and the record's hostName in the second.
  // An empty `host` means that the record gives no host to connect to.
  struct Case {
    std::string name;
    std::string host;
  };
  const Case manual[] = {
      {"recorder7", "recorder7.local"},
      {"recorder.local", "recorder.local"},
      {"recorder.local.", "recorder.local."},
      {"a.localnet", "a.localnet"},
      {"192.168.4.20", "192.168.4.20"},
      {"127.0.0.1", "127.0.0.1"},
      {"fe80::1", "fe80::1"},
      {"localhost", "localhost"},
      {"localhost2", "localhost2.local"},
      {"192.168.004.020", "192.168.004.020.local"},
  };
  for (const Case& c : manual) {
    const ZqServiceState state(ZqTestManualServerRecord(c.name));
    EXPECT_EQ(state.GetHostName(), c.host) << c.name;
    EXPECT_TRUE(state.IsManual());
  }
  const Case announced[] = {
      {"recorder7.local.", "recorder7.local"},
      {"recorder7.local", "recorder7.local"},
      {"Rec-7.LOCAL.", "Rec-7.LOCAL"},
      {"a.b.local.", "a.b.local"},
      {"169.254.1.2", "169.254.1.2"},
      {"169.254.255.255", "169.254.255.255"},
      {"fe80::1", "fe80::1"},
      {"febf::2", "febf::2"},
      {"127.0.0.1", ""},
      {"127.0.0.1.", ""},
      {"localhost", ""},
      {"localhost.", ""},
      {"x.local.example.org", ""},
      {"x.local.example.org.", ""},
      {"a.localnet", ""},
      {"recorder7", ""},
      {"192.168.4.20", ""},
      {"169.253.1.2", ""},
      {"169.254.001.002", ""},
      {"::1", ""},
      {"fec0::1", ""},
      {"fe80::1%eth0", ""},
      {"", ""},
      {"local", ""},
      {".local", ""},
      {"a..local", ""},
      {"-a.local", ""},
      {"a-.local", ""},
      {"a_b.local", ""},
      {"a b.local", ""},
      {std::string(64, 'a') + ".local", ""},
      {std::string(63, 'a') + ".local", std::string(63, 'a') + ".local"},
  };
  for (const Case& c : announced) {
    // The record's name decides nothing.
    for (const std::string name : {"recorder7", "127.0.0.1", "localhost", "x.local.example.org"}) {
      ZqNetService record = ZqTestServerRecord(name);
      // The builder derived hostName from the name, so it has to be overwritten for the two to
      // disagree.
      record.hostName = c.name;
      const ZqServiceState state(record);
      EXPECT_EQ(state.GetHostName(), c.host) << name << " at " << c.name;
      EXPECT_FALSE(state.IsManual());
    }
    // Nor does it when the host is this machine's own name.
    const ZqHostNamePlatform here(c.name);
    for (const std::string name : {"127.0.0.1", "x.local.example.org"}) {
      ZqNetService record = ZqTestServerRecord(name);
      record.hostName = c.name;
      const ZqServiceState state(record);
      EXPECT_TRUE(state.IsLocalServer()) << name << " at " << c.name;
      EXPECT_EQ(state.GetHostName(), c.host) << name << " at this machine's " << c.name;
      EXPECT_EQ(state.GetServerImageURL(), "http://" + c.host + ":8081/com.brellix.ServerAvatar.png") << name;
    }
  }
}

// TLS comes from the record's type; once a record chose it, no later record takes it away.
TEST(ZqServiceStateTest, TlsOnceChosenStays) {
  ZqNetService secure = ZqTestServerRecord("box");
  secure.type = "_zqstorage-secure._tcp.";
  ZqNetService plain = ZqTestServerRecord("box");
  ZqServiceState state(secure);
  state.SetService(plain);
  // The record itself is replaced, type included; only the choice of TLS outlives it.
  EXPECT_EQ(state.GetService().type, "_zqstorage._tcp.");
  EXPECT_EQ(state.GetProtocol(), "https:");
  EXPECT_EQ(state.GetServerImageURL(), "https://box.local:8081/com.brellix.ServerAvatar.png");
  // A failed replacement keeps it too.
  plain.txtRecord = nullptr;
  EXPECT_THROW(state.SetService(plain), std::exception);
  EXPECT_EQ(state.GetProtocol(), "https:");
  // A plain server may move to TLS.
  ZqServiceState upgraded(ZqTestServerRecord("box"));
  // The opposite order, to show that the rule works in one direction only.
  EXPECT_EQ(upgraded.GetProtocol(), "http:");
  upgraded.SetService(secure);
  EXPECT_EQ(upgraded.GetProtocol(), "https:");
}

TEST(ZqServiceStateTest, BuildsProtocolAndAddresses) {
  struct Case {
    std::string type;
    std::string protocol;
  };
  // The type is compared with its case: "_HTTPS._tcp." does not select TLS.
  const Case cases[] = {
      {"_zqstorage._tcp.", "http:"},
      {"_https._tcp.", "https:"},
      {"_zqstorage-secure._tcp.", "https:"},
      {"_HTTPS._tcp.", "http:"},
  };
  for (const Case& c : cases) {
    ZqNetService record = ZqTestServerRecord("box");
    record.type = c.type;
    EXPECT_EQ(ZqServiceState(record).GetProtocol(), c.protocol) << c.type;
  }
  const ZqServiceState state(ZqTestServerRecord("box"));
  EXPECT_EQ(state.GetServerImageURL(), "http://box.local:8081/com.brellix.ServerAvatar.png");
  // The path is appended as given; the blank in "a b.zqr" is not escaped.
  EXPECT_EQ(state.GetDownloadURL("/2024/a b.zqr"), "http://box.local:8080/recording-files/2024/a b.zqr");
  EXPECT_EQ(state.GetServicePort(), 8080);
  EXPECT_EQ(state.GetServiceType(), "_zqstorage._tcp.");
}

TEST(ZqServiceStateTest, ReadsTheDeviceDescriptionOfTheRecord) {
  ZqServiceState state(ZqTestServerRecord("box", "Echoloom Surveillance", "1.9.0", "Rack"));
  EXPECT_EQ(*state.GetDescription(), (ZqServerDeviceDescription{"Echoloom Surveillance", "1.9.0", "Rack"}));
  // Callers get copies.
  state.GetDescription()->deviceName = "changed";
  EXPECT_EQ(state.GetDescription()->deviceName, "Echoloom Surveillance");

  struct Case {
    const char* name;
    std::shared_ptr<ZqDataBlock> txt;
    std::string error;
  };
  // The first three entries share one message, since a devdesc that is no list counts like a
  // missing one. The last has a readable list and fails later, at the key it lacks.
  const Case cases[] = {
      {"no TXT record", nullptr,
       "ZqKeyValueList ZqNetService::GetZqTxtRecord() const TXT-record is empty and cannot be parsed as a ZqTxtRecord"},
      {"no devdesc", ZqTestTxtRecord({"path=/"}),
       "ZqKeyValueList ZqNetService::GetZqTxtRecord() const TXT-record is empty and cannot be parsed as a ZqTxtRecord"},
      {"devdesc no list", ZqTestTxtRecord({"devdesc=plain"}),
       "ZqKeyValueList ZqNetService::GetZqTxtRecord() const TXT-record is empty and cannot be parsed as a ZqTxtRecord"},
      {"devdesc without hardware", ZqTestTxtRecord({"devdesc={\"Devicename\":\"a\",\"ServerVersion\":\"1\"}"}),
       "ZqKeyValueList::Get() Invalid key: ServerHardware"},
  };
  for (const Case& c : cases) {
    ZqNetService record = ZqTestServerRecord("box");
    record.txtRecord = c.txt;
    // Caught by hand because the whole message is compared, not just the fact that it throws.
    try {
      ZqServiceState failed(record);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    // A failed replacement keeps the previous description.
    EXPECT_THROW(state.SetService(record), std::exception) << c.name;
    // After the failed call the state holds the new record but the old description. The comparison
    // is of shared pointers, so it is the very same block.
    EXPECT_EQ(state.GetService().txtRecord, c.txt) << c.name;
    EXPECT_EQ(state.GetDescription()->serverHardware, "Rack") << c.name;
  }
}

TEST(ZqServiceStateTest, KnowsTheLocalServer) {
  ZqNetService local;
  // The name alone marks the local disk: no TXT record is set, and the hardware name comes from
  // the platform instead.
  local.name = ZqServiceState::kLocalDiskName;
  const ZqServiceState disk(local);
  EXPECT_TRUE(disk.IsLocalServer());
  EXPECT_EQ(disk.GetDescription()->serverHardware, ZqPlatform::GetInstance()->GetHardwareName());

  ZqNetService here = ZqTestServerRecord("elsewhere");
  // Here the host name decides, although the service is called "elsewhere".
  here.hostName = ZqPlatform::GetInstance()->GetHostname();
  EXPECT_TRUE(ZqServiceState(here).IsLocalServer());
  EXPECT_FALSE(ZqServiceState(ZqTestServerRecord("elsewhere")).IsLocalServer());

  // The same name is the same service, whatever its host and port.
  ZqNetService moved = ZqTestServerRecord("elsewhere");
  // Host and port both differ from the builder's "elsewhere.local." and 8080, which leaves the
  // name as the common part.
  moved.hostName = "other.local.";
  moved.port = 9000;
  EXPECT_TRUE(ZqServiceState(ZqTestServerRecord("elsewhere")).IsEqualTo(moved));
  EXPECT_FALSE(ZqServiceState(ZqTestServerRecord("elsewhere")).IsEqualTo(ZqTestServerRecord("box")));
}

}  // namespace

#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/platform/ZqNetworkInterfaces.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace zq_net_array_addresses_test {

namespace {

// inet_addr yields network byte order, so results compare directly with the stored addresses. Text
// it cannot parse becomes 0xFFFFFFFF.
uint32_t Address(const char* text) { return inet_addr(text); }

ZqIpv4InterfaceAddress Interface(const char* name, const char* address, const char* netmask) {
  return ZqIpv4InterfaceAddress{name, Address(address), Address(netmask)};
}

struct Table {
  const char* name;
  std::vector<ZqIpv4InterfaceAddress> interfaces;
  const char* host;       // GetArrayNetworkHostAddress
  const char* broadcast;  // GetArrayNetworkBroadcastAddress
  int wideOctet;          // host octet on 10.0.0.0/255.255.0.0
  int narrowOctet;        // host octet on 10.0.0.0/255.255.255.0
};

TEST(ZqNetArrayAddresses, FindsTheHostSideOfTheArrayNetwork) {
  const Table tables[] = {
      {"none", {}, "", "", 255, 255},
      {"loopback and office only",
       {Interface("lo", "127.0.0.1", "255.0.0.0"), Interface("eth0", "192.168.1.20", "255.255.255.0")},
       "",
       "",
       255,
       255},
      {"wide",
       {Interface("eth0", "192.168.1.20", "255.255.255.0"), Interface("eth1", "10.0.3.7", "255.255.0.0")},
       "10.0.3.7",
       "10.0.255.255",
       7,
       255},
      {"narrow", {Interface("eth1", "10.0.0.42", "255.255.255.0")}, "10.0.0.42", "10.0.0.255", 255, 42},
      {"wide wins over narrow",
       {Interface("eth1", "10.0.0.42", "255.255.255.0"), Interface("eth2", "10.0.9.9", "255.255.0.0")},
       "10.0.9.9",
       "10.0.255.255",
       9,
       42},
      {"first of two on the wide network",
       {Interface("eth1", "10.0.5.1", "255.255.0.0"), Interface("eth2", "10.0.6.2", "255.255.0.0")},
       "10.0.5.1",
       "10.0.255.255",
       1,
       255},
      {"other mask on the same network", {Interface("eth1", "10.0.0.3", "255.0.0.0")}, "", "", 255, 255},
      {"other ten network", {Interface("eth1", "10.1.0.3", "255.255.0.0")}, "", "", 255, 255},
      {"lo0 is passed over", {Interface("lo0", "10.0.0.8", "255.255.255.0")}, "", "", 255, 255},
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    // Has to go out of scope with each pass, because making another override while this one lives
    // throws std::logic_error.
    const ZqScopedNetworkInterfacesOverride interfaces([&] { return table.interfaces; });
    EXPECT_EQ(GetArrayNetworkHostAddress(), table.host);
    EXPECT_EQ(GetArrayNetworkBroadcastAddress(), table.broadcast);
    EXPECT_EQ(GetHostOctetOnNetwork("10.0.0.0", "255.255.0.0"), table.wideOctet);
    EXPECT_EQ(GetHostOctetOnNetwork("10.0.0.0", "255.255.255.0"), table.narrowOctet);
  }
}

TEST(ZqNetArrayAddresses, AnswersAllOnesWithoutAFittingInterface) {
  const ZqScopedNetworkInterfacesOverride interfaces(
      [] { return std::vector<ZqIpv4InterfaceAddress>{Interface("eth1", "10.0.0.42", "255.255.255.0")}; });
  EXPECT_EQ(GetInterfaceAddressOnNetwork("10.0.0.0", "255.255.255.0", false), Address("10.0.0.42"));
  EXPECT_EQ(GetInterfaceAddressOnNetwork("10.0.0.0", "255.255.255.0", true), Address("10.0.0.255"));
  EXPECT_EQ(GetInterfaceAddressOnNetwork("10.0.0.0", "255.255.0.0", false), 0xFFFFFFFFu);
  EXPECT_EQ(GetInterfaceAddressOnNetwork("10.0.0.0", "255.255.0.0", true), 0xFFFFFFFFu);
  EXPECT_EQ(GetInterfaceAddressOnNetwork("not an address", "255.255.255.0", false), 0xFFFFFFFFu);
  EXPECT_EQ(ZqIpv4AddressText(Address("10.0.255.255")), "10.0.255.255");
}

TEST(ZqNetArrayAddresses, ListsTheMachinesOwnInterfacesWithoutAnOverride) {
  // Every Linux machine has its loopback address.
  bool loopback = false;
  for (const ZqIpv4InterfaceAddress& entry : ZqNetworkInterfaces::ListIpv4Addresses()) {
    loopback = loopback || entry.address == Address("127.0.0.1");
  }
  EXPECT_TRUE(loopback);
  // Stays alive to the end of the test, which is what makes the next construction throw.
  const ZqScopedNetworkInterfacesOverride first([] { return std::vector<ZqIpv4InterfaceAddress>{}; });
  EXPECT_THROW(ZqScopedNetworkInterfacesOverride([] { return std::vector<ZqIpv4InterfaceAddress>{}; }),
               std::logic_error);
}

}  // namespace

}  // namespace zq_net_array_addresses_test

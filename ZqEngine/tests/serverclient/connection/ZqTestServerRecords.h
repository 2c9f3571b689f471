#pragma once

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/dnssd/ZqNetService.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Service records of recording servers as service discovery reports them, for tests.

// A TXT record of the entries ("key=value", each at most 255 bytes).
inline std::shared_ptr<ZqDataBlock> ZqTestTxtRecord(const std::vector<std::string>& entries) {
  std::string bytes;
  for (const std::string& entry : entries) {
    bytes += static_cast<char>(entry.size());
    bytes += entry;
  }
  return ZqHeapDataBlock::CreateFromString(bytes);
}

// A recording server's record: its name, port 8080, type "_zqstorage._tcp." and a device
// description in its TXT entry "devdesc".
inline ZqNetService ZqTestServerRecord(const std::string& name, const std::string& deviceName = "Test Recorder",
                                       const std::string& version = "2.4.0", const std::string& hardware = "Test Box") {
  ZqNetService service;
  service.name = name;
  service.domain = "local.";
  service.type = "_zqstorage._tcp.";
  service.hostName = name + ".local.";
  service.port = 8080;
  service.txtRecord = ZqTestTxtRecord({"devdesc={\"Devicename\":\"" + deviceName + "\",\"DeviceDescription\":\"\"," +
                                       "\"DeviceType\":\"server\",\"ServerVersion\":\"" + version +
                                       "\",\"ServerHardware\":\"" + hardware + "\"}"});
  return service;
}

// The record of a server entered by address (type "manual"), as the discovery makes it, with a
// device description of the test's choice: it is connected at the address as given (loopback
// included), where an announced record is connected only at a .local host or a link-local
// address.
inline ZqNetService ZqTestManualServerRecord(const std::string& address,
                                             const std::string& deviceName = "Test Recorder",
                                             const std::string& version = "2.4.0",
                                             const std::string& hardware = "Test Box") {
  ZqNetService service = ZqTestServerRecord(address, deviceName, version, hardware);
  service.type = "manual";
  service.subtype = "manual";
  service.domain = ".local";
  service.hostName = address;
  return service;
}

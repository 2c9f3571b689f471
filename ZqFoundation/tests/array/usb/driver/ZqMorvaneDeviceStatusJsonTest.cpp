#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/driver/ZqSimulatedArrayGen1_9To1_14.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace zq_morvane_device_status_json_test {

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& record, std::size_t at, uint16_t value) {
  record[at] = static_cast<uint8_t>(value);
  record[at + 1] = static_cast<uint8_t>(value >> 8);
}
void Put32(Bytes& record, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// An extended status record of `size` bytes with every counter set to a value of its own, the
// state byte 0x55, super speed and encoded FPGA data (0x100..0x2FF counting up).
Bytes StatusRecord(std::size_t size, uint8_t presence) {
  Bytes record(size, 0);
  Put16(record, 0x002, 0x0100);
  Put32(record, 0x004, 70000);  // runtime errors
  Put32(record, 0x008, 2);      // runtime warnings
  Put16(record, 0x00C, 3);
  Put16(record, 0x00E, 4);
  Put32(record, 0x010, 5);  // USB 3 PHY errors
  Put32(record, 0x014, 6);  // USB 3 link errors
  Put16(record, 0x018, 7);
  Put16(record, 0x01A, 8);
  Put32(record, 0x01C, 9);  // GPIF errors
  Put16(record, 0x020, 10);
  for (uint32_t channel = 0; channel < 4; ++channel) {
    for (uint32_t counter = 0; counter < 6; ++counter) {
      Put32(record, 0x022 + 24 * channel + 4 * counter, 100 * (channel + 1) + counter);
    }
  }
  Put32(record, 0x082, 11);  // flash checksum failures
  Put16(record, 0x086, 12);
  record[0x088] = 0x55;
  record[0x08C] = presence;
  record[0x08D] = 3;
  for (std::size_t i = 0; i < 512; ++i) record[0x100 + i] = static_cast<uint8_t>(i);
  return record;
}

ZqKeyValueList Parse(const std::string& json) {
  auto stream = ZqBufferIoStream::Open(zqtest::BlockOf(Bytes(json.begin(), json.end())), ZqStream::Read);
  return ZqJsonParser::ParseAsZqValue(stream, -1)->GetKeyValueList();
}

std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  return keys;
}

double Number(const ZqKeyValueList& list, const std::string& key) { return list.Get(key).GetDouble(); }

class DeviceStatusJson : public testing::Test {
 protected:
  // A device of API 1.`minor` with the given extended status record, the boot log {1, 0x80}.
  std::unique_ptr<ZqMorvaneDevice> Create(uint8_t minor, Bytes record) {
    array->version.apiMinor = minor;
    if (minor >= 9) OfferStreamingConfiguration(*array, 1);
    array->gen1_2To1_5.SetExtendedStatus(std::move(record));
    array->requests.bootLog = {1, 0x80};
    auto device = ZqMorvaneTestFactory{}.Create(array);
    array->ClearRequests();
    return device;
  }
  void ClaimDataInterface() { array->ClaimInterface(array->GetInterface(0)); }

  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
};

TEST_F(DeviceStatusJson, GathersVersionsMeasurementsStatusAndLogsInTheirOrder) {
  auto device = Create(8, StatusRecord(1024, 0x03));
  const ZqKeyValueList document = Parse(device->GetDeviceStatusAsJson());
  EXPECT_EQ(Keys(document), (std::vector<std::string>{"version", "measurements", "status", "usb log", "debug log"}));

  const ZqKeyValueList version = document.Get("version").GetKeyValueList();
  EXPECT_EQ(Keys(version),
            (std::vector<std::string>{"controller", "fpga", "api", "firmware", "minimum firmware", "register map",
                                      "config", "id number", "serial number", "article number", "revision number"}));
  const MvVersion expected = device->_GetDeviceVersion(MvVersionRequest::Cached);
  EXPECT_EQ(version.Get("firmware").GetString(), expected.firmware.ToString(ZqVersion::Full));
  EXPECT_EQ(version.Get("api").GetString(), expected.api.ToString(ZqVersion::Full));
  EXPECT_EQ(version.Get("id number").GetString(), "72623859790382856");  // 0x0102030405060708
  EXPECT_EQ(version.Get("serial number").GetString(), "SN-0001");

  const ZqKeyValueList measurements = document.Get("measurements").GetKeyValueList();
  EXPECT_EQ(Keys(measurements),
            (std::vector<std::string>{"temperature", "current", "voltage vcc", "voltage v3", "voltage v4"}));
  EXPECT_EQ(Number(measurements, "temperature"), 25.0);

  const ZqKeyValueList status = document.Get("status").GetKeyValueList();
  EXPECT_EQ(Keys(status), (std::vector<std::string>{"controller", "fpga", "sensor"}));
  const ZqKeyValueList controller = status.Get("controller").GetKeyValueList();
  EXPECT_EQ(Keys(controller),
            (std::vector<std::string>{"runtime", "usb3", "total gpif error count", "new gpif error count",
                                      "dma statistics", "total flash write checksum fail count",
                                      "new flash write checksum fail count", "state"}));
  const ZqKeyValueList runtime = controller.Get("runtime").GetKeyValueList();
  EXPECT_EQ(Keys(runtime), (std::vector<std::string>{"total error count", "new error count", "total warning count",
                                                     "new warning count"}));
  EXPECT_EQ(Number(runtime, "total error count"), 70000);
  EXPECT_EQ(Number(runtime, "new error count"), 3);
  EXPECT_EQ(Number(runtime, "total warning count"), 2);
  EXPECT_EQ(Number(runtime, "new warning count"), 4);
  const ZqKeyValueList usb3 = controller.Get("usb3").GetKeyValueList();
  EXPECT_EQ(Number(usb3, "total phy error count"), 5);
  EXPECT_EQ(Number(usb3, "new phy error count"), 7);
  EXPECT_EQ(Number(usb3, "total link error count"), 6);
  EXPECT_EQ(Number(usb3, "new link error count"), 8);
  EXPECT_EQ(Number(controller, "total gpif error count"), 9);
  EXPECT_EQ(Number(controller, "new gpif error count"), 10);
  EXPECT_EQ(Number(controller, "total flash write checksum fail count"), 11);
  EXPECT_EQ(Number(controller, "new flash write checksum fail count"), 12);

  const ZqKeyValueList dma = controller.Get("dma statistics").GetKeyValueList();
  EXPECT_EQ(Keys(dma), (std::vector<std::string>{"audio", "video", "sensor", "other"}));
  const ZqKeyValueList sensor = dma.Get("sensor").GetKeyValueList();
  const ZqKeyValueList gpif = sensor.Get("gpif").GetKeyValueList();
  const ZqKeyValueList outgoing = sensor.Get("outgoing buffer").GetKeyValueList();
  EXPECT_EQ(Keys(gpif), (std::vector<std::string>{"overflow count", "undererflow count"}));
  EXPECT_EQ(Keys(outgoing), (std::vector<std::string>{"total count", "abort count", "error count", "suspend count"}));
  EXPECT_EQ(Number(gpif, "overflow count"), 300);
  EXPECT_EQ(Number(gpif, "undererflow count"), 301);
  EXPECT_EQ(Number(outgoing, "total count"), 302);
  EXPECT_EQ(Number(outgoing, "suspend count"), 305);

  const ZqKeyValueList state = controller.Get("state").GetKeyValueList();
  EXPECT_EQ(Keys(state),
            (std::vector<std::string>{"usb speed", "fpga loaded", "boot sequence complete", "device upgrading",
                                      "fpga upload endpoint active", "data communication endpoints active",
                                      "streaming endpoints active", "iso streaming active"}));
  EXPECT_EQ(Number(state, "usb speed"), 3);
  const bool flags[] = {true, false, true, false, true, false, true};  // 0x55, bit 0 first
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(state.Get(Keys(state)[i + 1]).GetBoolean(), flags[i]) << i;

  const ZqKeyValueList fpga = status.Get("fpga").GetKeyValueList();
  EXPECT_EQ(Keys(fpga), (std::vector<std::string>{"data", "data is encoded", "data is register dump"}));
  const Bytes record = StatusRecord(1024, 0x03);
  EXPECT_EQ(zqtest::ByteVectorOf(fpga.Get("data").GetData()), Bytes(record.begin() + 0x100, record.begin() + 0x300));
  EXPECT_TRUE(fpga.Get("data is encoded").GetBoolean());
  EXPECT_FALSE(fpga.Get("data is register dump").GetBoolean());
  EXPECT_TRUE(status.Get("sensor").GetKeyValueList().IsEmpty());

  std::vector<std::vector<std::string>> usbLog;
  for (const ZqValue& entry : document.Get("usb log").GetValueList()) {
    const ZqKeyValueList members = entry.GetKeyValueList();
    EXPECT_EQ(Keys(members), (std::vector<std::string>{"index", "value", "description"}));
    usbLog.push_back({std::to_string(static_cast<int>(Number(members, "index"))),
                      std::to_string(static_cast<int>(Number(members, "value"))),
                      members.Get("description").GetString()});
  }
  EXPECT_EQ(usbLog,
            (std::vector<std::vector<std::string>>{{"0", "1", "VBus turned off."},
                                                   {"1", "128", "[USB 3.0 LTSSM state change from]: SS disabled"}}));
  EXPECT_EQ(document.Get("debug log").GetValueList().Size(), 0u);
  EXPECT_TRUE(array->runtime.Messages().empty()) << "the data interface is free: everything over endpoint 0";
}

TEST_F(DeviceStatusJson, LeavesInvalidPartsEmpty) {
  auto device = Create(8, StatusRecord(1024, 0x00));
  const ZqKeyValueList status = Parse(device->GetDeviceStatusAsJson()).Get("status").GetKeyValueList();
  EXPECT_EQ(Keys(status), (std::vector<std::string>{"controller", "fpga", "sensor"}));
  for (const char* part : {"controller", "fpga", "sensor"}) {
    EXPECT_TRUE(status.Get(part).GetKeyValueList().IsEmpty()) << part;
  }
}

TEST_F(DeviceStatusJson, HasNoDebugLogBeforeTheDataEndpointServesIt) {
  // 1.1.8 reads its debug log only over endpoint 0, which the document does not ask.
  auto device = Create(8, StatusRecord(1024, 0x03));
  ClaimDataInterface();
  const ZqKeyValueList document = Parse(device->GetDeviceStatusAsJson());
  EXPECT_EQ(document.Get("debug log").GetValueList().Size(), 0u);
  EXPECT_FALSE(array->runtime.MessagesWithId(59).empty()) << "the measurements went over the data endpoint";
  EXPECT_TRUE(array->runtime.MessagesWithId(61).empty());
  EXPECT_TRUE(array->Requests(0xEC).empty());
}

TEST_F(DeviceStatusJson, AddsTheFullDebugLogOverTheClaimedDataInterface) {
  auto device = Create(9, StatusRecord(1536, 0x03));
  // An error of usb.c (internal, cascade), then an info entry of main.c tagged "Boot complete".
  Bytes log = Bytes(4096, 0);
  const Bytes error = {7, 0, 0, 0, 0xC1, 11, 0x2A, 0, 0xD5, 0xFF, 0xFF, 0xFF};  // -43
  const Bytes info = {8, 0, 0, 0, 0x12, 1, 0x10, 0, 0x09, 0, 0, 0x02};
  std::copy(error.begin(), error.end(), log.begin());
  std::copy(info.begin(), info.end(), log.begin() + 12);
  array->gen1_9To1_14.fullDebugLog = log;
  ClaimDataInterface();
  const ZqKeyValueList document = Parse(device->GetDeviceStatusAsJson());
  const ZqValueList& entries = document.Get("debug log").GetValueList();
  ASSERT_EQ(entries.Size(), 2u);
  const ZqKeyValueList first = entries.Begin()->GetKeyValueList();
  const ZqKeyValueList second = std::next(entries.Begin())->GetKeyValueList();
  EXPECT_EQ(Keys(first), (std::vector<std::string>{"index", "filename", "line", "type", "internal", "cascade", "data",
                                                   "value", "description"}));
  EXPECT_EQ(Number(first, "index"), 7);
  EXPECT_EQ(first.Get("filename").GetString(), "usb.c");
  EXPECT_EQ(Number(first, "line"), 42);
  EXPECT_EQ(first.Get("type").GetString(), "error");
  EXPECT_TRUE(first.Get("internal").GetBoolean());
  EXPECT_TRUE(first.Get("cascade").GetBoolean());
  EXPECT_FALSE(first.Get("data").GetBoolean());
  EXPECT_EQ(first.Get("description").GetString(), "Invalid parameter");
  EXPECT_EQ(Keys(second), (std::vector<std::string>{"index", "filename", "line", "type", "value", "description"}));
  EXPECT_EQ(second.Get("type").GetString(), "info");
  EXPECT_EQ(Number(second, "value"), 9);
  EXPECT_EQ(second.Get("description").GetString(), "Boot complete");
  EXPECT_EQ(array->runtime.MessagesWithId(61).size(), 1u) << "the full log, id 60";
}

TEST_F(DeviceStatusJson, CarriesDeviceTextsThatAreNotUtf8AsReplacementCharacters) {
  struct Case {
    std::string stored;
    std::string reported;
  };
  const Case cases[] = {
      {"SN-0001", "SN-0001"},
      {"SN-\xC3\x9C-1", "SN-\xC3\x9C-1"},                              // U+00DC stays
      {"SN\x80\xFF-1", "SN\xEF\xBF\xBD\xEF\xBF\xBD-1"},                // stray bytes
      {"SN-\xC0\xAF", "SN-\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"SN-\xED\xA0\x80", "SN-\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"SN-\xE2\x82", "SN-\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    array = MakeSimulatedArray();
    array->version.serialNumber = c.stored;
    auto device = Create(8, StatusRecord(1024, 0x03));
    const ZqKeyValueList version = Parse(device->GetDeviceStatusAsJson()).Get("version").GetKeyValueList();
    EXPECT_EQ(version.Get("serial number").GetString(), c.reported);
  }
}

TEST_F(DeviceStatusJson, FailsWholeWhenARequestFails) {
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDevice&, ZqSimulatedArrayController&)> prepare;
    ZqMorvaneThrown expected;
  };
  const Case cases[] = {
      {"upgrade in progress",
       [](ZqMorvaneDevice& d, ZqSimulatedArrayController&) { d._SetUpgradeInProgress(true); },
       {"MvException", "Firmware upgrade in progress.", -1}},
      {"short measurements",
       [](ZqMorvaneDevice&, ZqSimulatedArrayController& a) {
         a.InjectFault({ZqSimulatedUsbDevice::FaultKind::ShortTransfer, 0x80, 100, 1});  // after the version
       },
       {"MvException", "Device measurements control request returned an unexpected number of bytes.", 100}},
      {"extended status stalls",
       [](ZqMorvaneDevice&, ZqSimulatedArrayController& a) {
         a.InjectFault({ZqSimulatedUsbDevice::FaultKind::Stall, 0x80, 0, 2});
       },
       {"UsbException", "LIBUSB_ERROR_PIPE", -9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    array = MakeSimulatedArray();
    auto device = Create(8, StatusRecord(1024, 0x03));
    c.prepare(*device, *array);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetDeviceStatusAsJson(); }), c.expected);
  }
}

TEST_F(DeviceStatusJson, IsValidJsonForJq) {
  ZQ_REQUIRE_TOOL("jq");
  auto device = Create(9, StatusRecord(1536, 0x03));
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder.Path() / "device_status.json";
  std::ofstream(file) << device->GetDeviceStatusAsJson();
  const auto result = zqtest::Run("jq -e . " + zqtest::Quoted(file.string()));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const auto keys = zqtest::Run("jq -c 'keys_unsorted' " + zqtest::Quoted(file.string()));
  EXPECT_EQ(keys.output, "[\"version\",\"measurements\",\"status\",\"usb log\",\"debug log\"]\n");
}

}  // namespace

}  // namespace zq_morvane_device_status_json_test

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/production/ZqMorvaneProductionPackages.h"
#include "array/usb/production/ZqRecordingProductionDevice.h"
#include "support/ZqLogCapture.h"
#include "zqf/array/usb/production/ZqMorvaneStaticConfigArchive.h"

namespace zq_morvane_production_static_configuration_test {

using zqproduction::Archive;
using zqproduction::Entries;

namespace {

const std::string kDefines =
    R"({"minimum_firmware_requirement": "1.7.0", "version": {"major": 2, "minor": 3}, "product_id": 6})";
const std::string kHostConfig = "host device configuration package";
const std::string kNodeMap = "node map of the array";
const std::string kFpgaConfig = "fpga configuration";

Entries StaticArchiveEntries(const std::string& defines = kDefines) {
  return {{"static_config_defines.json", defines},
          {"host-config.zip", kHostConfig},
          {"usb-controller-config.dat", kNodeMap},
          {"fpga-config.dat", kFpgaConfig}};
}

std::string Size(const std::string& bytes) { return std::to_string(bytes.size()); }

class ZqMorvaneProductionStaticConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = ZqRecordingProductionDevice::Create();
    // A host context that a production array already has.
    device_->GetState().eepromMap.hostContextDataAddress = 0x9000;
    device_->GetState().eepromMap.hostContextDataSize = 0x1234;
  }

  ZqMorvaneThrown Write(const Entries& entries, bool keepHostContext = true, const std::string& serial = "SN-00032",
                        const std::string& article = "XA-64-R", const std::string& revision = "Y16-BOM3.2") {
    return ZqMorvaneThrownBy([&] {
      device_->WriteStaticConfiguration(Archive(entries), "XA-64", "BOM3.2", keepHostContext, true, serial, article,
                                        revision);
    });
  }

  const ZqRecordingProductionDevice::Call* Find(const std::string& name) const {
    for (const auto& call : device_->GetState().calls) {
      if (call.line.rfind(name, 0) == 0) return &call;
    }
    return nullptr;
  }
  void ExpectGateOpen() const {
    const std::shared_ptr<ZqMorvaneDevice> device = device_->GetMorvaneDevice();
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device->_PublicApiGate(); }), ZqMorvaneThrown{});
  }

  std::shared_ptr<ZqRecordingProductionDevice> device_;
};

TEST_F(ZqMorvaneProductionStaticConfiguration, WritesMapsSectionsAndIdentity) {
  ASSERT_EQ(Write(StaticArchiveEntries()), ZqMorvaneThrown{});
  EXPECT_EQ(device_->Lines(), (std::vector<std::string>{
                                  "ClearFlashProtection",
                                  "AddFlashProtection dynamic region",
                                  "EraseStaticFlashRegionContents",
                                  "CreateDefaultStaticDataMap",
                                  "SetStaticDataMap minimum 0x0100 config 0x0000 skip erase",
                                  "GetRawEepromDataMap",
                                  "CreateDefaultEepromDataMap",
                                  "SetEepromDataMap product 6 anonymous 1 host context 0x9000 0x1234",
                                  "SetStaticDataMap minimum 0x0107 config 0x0203 erase",
                                  "SetFpgaConfig " + Size(kFpgaConfig) + " erase",
                                  "ChecksumDataBlock " + Size(kFpgaConfig) + " 0",
                                  "GetStaticDataMap",
                                  "SetNodeMap " + Size(kNodeMap) + " erase",
                                  "ChecksumDataBlock " + Size(kNodeMap) + " 0",
                                  "GetStaticDataMap",
                                  "SetDeviceConfig " + Size(kHostConfig) + " erase",
                                  "ChecksumDataBlock " + Size(kHostConfig) + " 0",
                                  "GetStaticDataMap",
                                  "CreateDefaultStaticDataMap",
                                  "VerifyStaticDataMapOnDevice minimum 0x0107 config 0x0203 fpga " + Size(kFpgaConfig) +
                                      " node " + Size(kNodeMap) + " device " + Size(kHostConfig),
                                  "UnlockEepromIdPage",
                                  "WriteToEepromIdPage 0 98",
                                  "LockEepromIdPage",
                              }));
  for (const auto& call : device_->GetState().calls) EXPECT_TRUE(call.busy) << call.line;
  ExpectGateOpen();

  const std::vector<uint8_t>& record = device_->GetState().idPageRecord;
  ASSERT_EQ(record.size(), 98u);
  EXPECT_EQ(record[0], 98);
  EXPECT_EQ(record[1], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[2])), "SN-00032");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[34])), "XA-64-R");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[66])), "Y16-BOM3.2");
}

TEST_F(ZqMorvaneProductionStaticConfiguration, MockWriteWritesFpgaConfigAndNodeMapOnly) {
  ASSERT_EQ(ZqMorvaneThrownBy(
                [&] { device_->MockWriteStaticConfiguration(Archive(StaticArchiveEntries()), "XA-64", "BOM3.2"); }),
            ZqMorvaneThrown{});
  const auto lines = device_->Lines();
  EXPECT_NE(Find("SetFpgaConfig"), nullptr);
  EXPECT_NE(Find("SetNodeMap"), nullptr);
  EXPECT_EQ(Find("SetDeviceConfig"), nullptr);
  EXPECT_EQ(Find("UnlockEepromIdPage"), nullptr) << "no identity";
  EXPECT_EQ(Find("SetEepromDataMap")->line, "SetEepromDataMap product 6 anonymous 0 host context 0x8000 0x0000");
  EXPECT_EQ(lines.back(), "VerifyStaticDataMapOnDevice minimum 0x0107 config 0x0203 fpga " + Size(kFpgaConfig) +
                              " node " + Size(kNodeMap) + " device 0");
  ExpectGateOpen();
}

TEST_F(ZqMorvaneProductionStaticConfiguration, NeedsTheHostConfigurationEvenWhenItIsNotWritten) {
  Entries entries = StaticArchiveEntries();
  entries.erase(entries.begin() + 1);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device_->MockWriteStaticConfiguration(Archive(entries), "XA-64", "BOM3.2"); }),
            (ZqMorvaneThrown{"ZqException", "cannot find file in zip", 0}));
  EXPECT_EQ(Find("SetNodeMap"), nullptr);
  ExpectGateOpen();
}

TEST_F(ZqMorvaneProductionStaticConfiguration, WithoutFpgaConfigTheMapRecordsNone) {
  Entries entries = StaticArchiveEntries();
  entries.pop_back();
  ASSERT_EQ(Write(entries), ZqMorvaneThrown{});
  EXPECT_EQ(Find("SetFpgaConfig"), nullptr);
  EXPECT_EQ(Find("VerifyStaticDataMapOnDevice")->line,
            "VerifyStaticDataMapOnDevice minimum 0x0107 config 0x0203 fpga 0 node " + Size(kNodeMap) + " device " +
                Size(kHostConfig));
}

TEST_F(ZqMorvaneProductionStaticConfiguration, KeepsEachPartOfAStoredHostContextPlace) {
  const struct {
    uint32_t storedAddress, storedSize;
    bool keep;
    const char* written;
  } cases[] = {
      {0x9000, 0x1234, true, "host context 0x9000 0x1234"},
      {0x9000, 0x1234, false, "host context 0x8000 0x0000"},
      {0xFFFFFFFF, 0x1234, true, "host context 0x8000 0x1234"},
      {0x9000, 0xFFFFFFFF, true, "host context 0x9000 0x0000"},
      {0, 0, true, "host context 0x8000 0x0000"},
  };
  for (const auto& c : cases) {
    SetUp();
    device_->GetState().eepromMap.hostContextDataAddress = c.storedAddress;
    device_->GetState().eepromMap.hostContextDataSize = c.storedSize;
    ASSERT_EQ(Write(StaticArchiveEntries(), c.keep), ZqMorvaneThrown{});
    EXPECT_EQ(Find("SetEepromDataMap")->line, std::string("SetEepromDataMap product 6 anonymous 1 ") + c.written);
  }
}

TEST_F(ZqMorvaneProductionStaticConfiguration, RefusesLongIdentityTextsBeforeTouchingTheArray) {
  const std::string longText(32, 'x');
  const struct {
    std::string serial, article, revision;
    const char* message;
  } cases[] = {
      {longText, longText, longText, "Serial number too long"},
      {"", longText, longText, "Article number too long"},
      {"", "", longText, "Revision number too long"},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(Write(StaticArchiveEntries(), true, c.serial, c.article, c.revision),
              (ZqMorvaneThrown{"ZqException", c.message, 0}));
    EXPECT_TRUE(device_->Lines().empty());
    ExpectGateOpen();
  }
}

TEST_F(ZqMorvaneProductionStaticConfiguration, StoresIdentityTextsOfUpTo31Characters) {
  const std::string serial(31, 's');
  ASSERT_EQ(Write(StaticArchiveEntries(), true, serial, "", ""), ZqMorvaneThrown{});
  const std::vector<uint8_t>& record = device_->GetState().idPageRecord;
  ASSERT_EQ(record.size(), 98u);
  EXPECT_EQ(std::string(record.begin() + 2, record.begin() + 33), serial);
  EXPECT_EQ(record[33], 0);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 34, record.end()), std::vector<uint8_t>(64, 0));

  SetUp();
  ASSERT_EQ(Write(StaticArchiveEntries(), true, "", "", ""), ZqMorvaneThrown{});
  EXPECT_EQ(Find("UnlockEepromIdPage"), nullptr) << "no identity, no record";
}

TEST_F(ZqMorvaneProductionStaticConfiguration, RefusesASectionWhoseRecordedChecksumDiffers) {
  const struct {
    const char* message;
    void (*tamper)(StaticDataMap&);
  } cases[] = {
      {"FPGA config checksum mismatch", [](StaticDataMap& m) { m.fpgaConfigChecksum ^= 1; }},
      {"Node map checksum mismatch", [](StaticDataMap& m) { m.nodeMapChecksum ^= 1; }},
      {"Device config checksum mismatch", [](StaticDataMap& m) { m.deviceConfigChecksum ^= 1; }},
  };
  for (const auto& c : cases) {
    SetUp();
    device_->GetState().tamperStaticReadBack = c.tamper;
    EXPECT_EQ(Write(StaticArchiveEntries()), (ZqMorvaneThrown{"ZqException", c.message, 0}));
    EXPECT_EQ(Find("UnlockEepromIdPage"), nullptr);
    ExpectGateOpen();
  }
}

TEST_F(ZqMorvaneProductionStaticConfiguration, PassesTheFinalMapCheckFailureOn) {
  // A map on the device that differs from what was written fails the verification.
  device_->GetState().tamperStaticReadBack = nullptr;
  device_->GetState().onCall = [this](const std::string& name) {
    if (name == "VerifyStaticDataMapOnDevice") device_->GetState().staticMap.nodeMapSize += 1;
  };
  EXPECT_EQ(Write(StaticArchiveEntries()), (ZqMorvaneThrown{"MvException", "Static data map checksum mismatch.", -51}));
  ExpectGateOpen();
}

TEST_F(ZqMorvaneProductionStaticConfiguration, ClearsTheBusyFlagAfterAFailureAtEveryStep) {
  for (const char* operation :
       {"ClearFlashProtection", "AddFlashProtection", "EraseStaticFlashRegionContents", "CreateDefaultStaticDataMap",
        "SetStaticDataMap", "GetRawEepromDataMap", "CreateDefaultEepromDataMap", "SetEepromDataMap", "SetFpgaConfig",
        "ChecksumDataBlock", "GetStaticDataMap", "SetNodeMap", "SetDeviceConfig", "VerifyStaticDataMapOnDevice",
        "UnlockEepromIdPage", "WriteToEepromIdPage", "LockEepromIdPage"}) {
    SCOPED_TRACE(operation);
    SetUp();
    device_->FailAt(operation, 1, "Injected failure.", -7);
    EXPECT_EQ(Write(StaticArchiveEntries()), (ZqMorvaneThrown{"MvException", "Injected failure.", -7}));
    ExpectGateOpen();
  }
}

// A malformed archive is refused before the array's static region is unprotected or erased.
TEST_F(ZqMorvaneProductionStaticConfiguration, AMalformedArchiveLeavesTheStaticRegionAsItWas) {
  Entries missingNodeMap = StaticArchiveEntries();
  missingNodeMap.erase(missingNodeMap.begin() + 2);
  const std::vector<Entries> malformed = {StaticArchiveEntries("{not json"), missingNodeMap};
  for (const Entries& entries : malformed) {
    SetUp();
    EXPECT_NE(Write(entries).kind, "nothing");
    EXPECT_EQ(Find("ClearFlashProtection"), nullptr);
    EXPECT_EQ(Find("EraseStaticFlashRegionContents"), nullptr);
    EXPECT_EQ(Find("SetStaticDataMap"), nullptr);
    EXPECT_EQ(Find("SetEepromDataMap"), nullptr);
    ExpectGateOpen();
  }
}

// A static write while another run holds the busy flag is refused and leaves the flag set.
TEST_F(ZqMorvaneProductionStaticConfiguration, IsRefusedWhileAnUpgradeRunsAndKeepsItsGateClosed) {
  const std::shared_ptr<ZqMorvaneDevice> device = device_->GetMorvaneDevice();
  device->_SetUpgradeInProgress(true);
  EXPECT_EQ(Write(StaticArchiveEntries()), kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy(
                [&] { device_->MockWriteStaticConfiguration(Archive(StaticArchiveEntries()), "XA-64", "BOM3.2"); }),
            kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device->_PublicApiGate(); }), kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(Find("ClearFlashProtection"), nullptr);
  device->_SetUpgradeInProgress(false);
}

TEST_F(ZqMorvaneProductionStaticConfiguration, LocksTheIdentificationPageAgainAfterAFailedWrite) {
  device_->FailAt("WriteToEepromIdPage", 1, "Injected failure.", -7);
  EXPECT_EQ(Write(StaticArchiveEntries()), (ZqMorvaneThrown{"MvException", "Injected failure.", -7}));
  EXPECT_EQ(device_->Lines().back(), "LockEepromIdPage");

  // A failing lock does not hide the write's failure.
  SetUp();
  device_->FailAt("WriteToEepromIdPage", 1, "Injected failure.", -7);
  device_->FailAt("LockEepromIdPage", 1, "Lock failed.", -40);
  EXPECT_EQ(Write(StaticArchiveEntries()), (ZqMorvaneThrown{"MvException", "Injected failure.", -7}));
}

// What the archive says of the versions and the product ID, read on the host.
struct DefinesCase {
  const char* name;
  Entries entries;
  std::string article = "XA-64-R";
  std::string bom = "BOM3.2";
  uint16_t minimumFirmware = 0x0100;
  uint16_t configVersion = 0;
  uint16_t productId = 1;
  bool rewrite = true;
  std::string thrown = "";
  std::string warning = "";
};

const std::string kAdditionalConfig =
    R"({"minimum_firmware_requirement": {"XB-1": {"BOM1.0": "1.2"}, "XA-64": {"BOM3.2": "1.5", "BOM3.3": "2.0"}},
        "product_id": {"XA-64-R": 7, "XB-1": 8}})";

std::vector<DefinesCase> DefinesCases() {
  return {
      {.name = "defines",
       .entries = {{"static_config_defines.json", kDefines}},
       .minimumFirmware = 0x0107,
       .configVersion = 0x0203,
       .productId = 6},
      {.name = "defines take precedence",
       .entries = {{"additional-config.json", kAdditionalConfig}, {"static_config_defines.json", kDefines}},
       .minimumFirmware = 0x0107,
       .configVersion = 0x0203,
       .productId = 6},
      {.name = "neither file",
       .entries = {{"other.json", "{}"}},
       .rewrite = false,
       .warning = "Unable to locate file for static config defines. Using default values."},
      {.name = "names compared exactly", .entries = {{"Static_Config_Defines.json", kDefines}}, .rewrite = false},
      {.name = "defines without version",
       .entries = {{"static_config_defines.json", R"({"minimum_firmware_requirement": "2.1", "product_id": 9})"}},
       .minimumFirmware = 0x0201,
       .productId = 9,
       .warning = "Unable to determine config version."},
      {.name = "defines without minimum firmware",
       .entries = {{"static_config_defines.json", R"({"product_id": 9})"}},
       .thrown = "static_config_defines.json is missing minimum_firmware_requirement"},
      {.name = "defines version without minor",
       .entries = {{"static_config_defines.json",
                    R"({"minimum_firmware_requirement": "2.1", "version": {"major": 1}, "product_id": 9})"}},
       .thrown = "static_config_defines.json is missing major or minor"},
      {.name = "defines major too big",
       .entries = {{"static_config_defines.json",
                    R"({"minimum_firmware_requirement": "2.1", "version": {"major": 256, "minor": 300},
                        "product_id": 9})"}},
       .thrown = "static_config_defines.json version.major is too big (> 255)"},
      {.name = "defines minor too big",
       .entries = {{"static_config_defines.json",
                    R"({"minimum_firmware_requirement": "2.1", "version": {"major": 255, "minor": 256},
                        "product_id": 9})"}},
       .thrown = "static_config_defines.json version.minor is too big (> 255)"},
      {.name = "defines without product id",
       .entries = {{"static_config_defines.json", R"({"minimum_firmware_requirement": "2.1"})"}},
       .thrown = "static_config_defines.json is missing product_id"},
      {.name = "product id beyond 16 bits",
       .entries = {{"static_config_defines.json", R"({"minimum_firmware_requirement": "2.1", "product_id": 70000})"}},
       .minimumFirmware = 0x0201,
       .productId = 1},
      {.name = "negative product id",
       .entries = {{"static_config_defines.json", R"({"minimum_firmware_requirement": "2.1", "product_id": -1})"}},
       .minimumFirmware = 0x0201,
       .productId = 1},
      {.name = "additional config: the article and BOM decide",
       .entries = {{"additional-config.json", kAdditionalConfig}},
       .minimumFirmware = 0x0105,
       .productId = 7},
      {.name = "additional config: without an entry the highest version wins",
       .entries = {{"additional-config.json", kAdditionalConfig}},
       .article = "XB-2-Q",
       .bom = "BOM9",
       .minimumFirmware = 0x0200,
       .productId = 1},
      {.name = "additional config: nothing above the default",
       .entries = {{"additional-config.json",
                    R"({"minimum_firmware_requirement": {"XB-1": {"BOM1.0": "0.9"}}, "product_id": {}})"}},
       .article = "XC-1",
       .rewrite = false},
      {.name = "additional config: article without a dash",
       .entries = {{"additional-config.json", R"({"minimum_firmware_requirement": {}, "product_id": {}})"}},
       .article = "XA",
       .thrown = "Unrecognized hardware article number (\"XA\")."},
      {.name = "additional config without product ids",
       .entries = {{"additional-config.json", R"({"minimum_firmware_requirement": {}})"}},
       .thrown = "ZqKeyValueList::Get() Invalid key: product_id"},
  };
}

TEST(ZqMorvaneStaticConfigDefines, ReadsVersionsAndProductIdFromTheArchive) {
  for (const DefinesCase& c : DefinesCases()) {
    SCOPED_TRACE(c.name);
    // A line of its own, so that the logger does not fold a warning into the one before it.
    ZqPrintMessage("Reading the defines of case '%s'", c.name);
    ZqLogCapture log;
    StaticDataMap staticMap = ZqMorvaneDataMaps::DefaultStaticDataMap();
    EepromDataMap eepromMap = ZqMorvaneDataMaps::DefaultEepromDataMap();
    std::optional<bool> rewrite;
    const std::string thrown =
        ZqMorvaneThrownBy([&] {
          rewrite = ZqReadMorvaneStaticConfigDefines(*Archive(c.entries), c.article, c.bom, staticMap, eepromMap);
        }).text;
    EXPECT_EQ(thrown, c.thrown);
    if (!c.thrown.empty()) continue;
    EXPECT_EQ(rewrite, c.rewrite);
    EXPECT_EQ(staticMap.minimumFirmwareVersion, c.minimumFirmware);
    EXPECT_EQ(staticMap.staticConfigVersion, c.configVersion);
    EXPECT_EQ(eepromMap.productId, c.productId);
    if (!c.warning.empty()) {
      EXPECT_EQ(log.CountAt(2, c.warning), 1u);
    }
  }
}

TEST_F(ZqMorvaneProductionStaticConfiguration, AnArchiveWithoutDefinesKeepsTheDefaults) {
  Entries entries = StaticArchiveEntries();
  entries.erase(entries.begin());
  ASSERT_EQ(Write(entries), ZqMorvaneThrown{});
  EXPECT_EQ(Find("SetEepromDataMap")->line, "SetEepromDataMap product 1 anonymous 1 host context 0x9000 0x1234");
  // The static map is not written again; the section writers store it.
  EXPECT_EQ(Find("SetStaticDataMap minimum 0x0100 config 0x0000 erase"), nullptr);
  EXPECT_NE(Find("VerifyStaticDataMapOnDevice minimum 0x0100 config 0x0000"), nullptr);
}

}  // namespace

}  // namespace zq_morvane_production_static_configuration_test

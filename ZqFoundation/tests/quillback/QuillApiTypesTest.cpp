#include <zqf/quillback/QuillApiTypes.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

libzqhal_device_version_t VersionFixture() {
  libzqhal_device_version_t record{};
  record.api_major = 1;
  record.api_minor = 3;
  record.controller_major = 2;
  record.controller_minor = 0;
  record.controller_build = 7;
  record.firmware_major = 2;
  record.firmware_minor = 1;
  record.firmware_build = 40;
  record.minimum_firmware_major = 2;
  record.bootloader_major = 1;
  record.bootloader_minor = 1;
  std::memcpy(record.serial_number, "SN12345XYZ", 10);
  record.serial_number_length = 7;
  std::memcpy(record.article_number, "ART-9", 5);
  record.article_number_length = 5;
  record.revision_number_length = 0;
  std::memcpy(record.revision_number, "ignored", 7);
  record.usb_product_id = 0x0C02;
  record.bmc_major = 3;
  record.bmc_minor = 4;
  record.battery_profile = 12;
  record.card_count = 2;
  record.cards[0] = {2510054, 1, 2};
  record.cards[1] = {12345, 0, 9};
  record.flags = 0x02;
  return record;
}

TEST(QuillApiTypes, VersionRecordConvertsAndPrintsItsTextForm) {
  const QuillApiType::Version version = ZqHalConverter::ToVersion(VersionFixture());
  EXPECT_EQ(version.ToString(),
            "--- Version ---\n"
            "                     api : 1.3.0\n"
            "              controller : 2.0.7\n"
            "                firmware : 2.1.40\n"
            "         minimumFirmware : 2.0.0\n"
            "              bootloader : 1.1.0\n"
            "            serialNumber : SN12345\n"
            "           articleNumber : ART-9\n"
            "          revisionNumber : \n"
            "            usbProductId : 0xc02\n"
            "                     bmc : 3.4.0\n"
            "          batteryProfile : 12\n"
            "        isBootstrapImage : no\n"
            "       isReleaseFirmware : yes\n"
            "--- CardEntry ---\n"
            "              id : 2510054\n"
            "         version : 1.2.0\n"
            "            name : Plumet\n"
            "--- CardEntry ---\n"
            "              id : 12345\n"
            "         version : 0.9.0\n"
            "            name : Unknown\n"
            "---");
  libzqhal_device_version_t empty = VersionFixture();
  empty.card_count = 0;
  const std::string text = ZqHalConverter::ToVersion(empty).ToString();
  EXPECT_NE(text.find("isReleaseFirmware : yes\n---"), std::string::npos) << text;
}

// A record that claims more than its fields hold is read within them.
TEST(QuillApiTypes, OversizedCountsInAVersionRecordAreCutToTheirFields) {
  libzqhal_device_version_t record = VersionFixture();
  record.card_count = 200;
  record.serial_number_length = 250;
  std::memset(record.serial_number, 'S', sizeof record.serial_number);
  for (auto& card : record.cards) card = {2510063, 1, 0};
  const QuillApiType::Version version = ZqHalConverter::ToVersion(record);
  EXPECT_EQ(version.cards.size(), 16u);
  EXPECT_EQ(version.serialNumber, std::string(32, 'S'));
  EXPECT_EQ(version.cards.back().name, "Display");
}

TEST(QuillApiTypes, CardIdsAreCheckedWhereTheSystemNamesThem) {
  EXPECT_EQ(QuillApiType::CardId(2510077u).GetId(), QuillApiType::CardId::Id::Larchet);
  try {
    QuillApiType::CardId card(12345u);
    FAIL() << card.ToString();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid Quill controller card id value: 12345");
  }
  for (unsigned offset = 0; offset <= 23; ++offset) {
    const bool valid = offset == 0 || offset == 9 || offset == 10 || offset == 12 || offset == 14 || offset == 23;
    EXPECT_EQ(QuillApiType::CardId::IsValid(2510054 + offset), valid) << offset;
  }
  const auto amc = QuillApiType::CardId::GetAllAmcCardIds();
  ASSERT_EQ(amc.size(), 5u);
  EXPECT_EQ(amc.front().GetValue(), 2510054u);
  EXPECT_EQ(amc.back().GetValue(), 2510063u);
}

TEST(QuillApiTypes, LogEntriesStatusAndCapabilitiesPrintTheirLabels) {
  libzqhal_device_log_entry_t raw{};
  raw.time_stamp = 42;
  raw.source_line = 120;
  raw.source_file_index = 3;
  raw.source_file_name = "main.c";
  raw.flags = 3;
  raw.value = 0x1f;
  raw.error = true;
  raw.warning = true;
  EXPECT_EQ(ZqHalConverter::ToLogEntry(raw).ToString(),
            "LogEntry :: [42] (main.c:120), fileIndex: 3, flags: 3, Error, Warning, value: 0x0000001f");
  raw.error = raw.warning = false;
  EXPECT_EQ(ZqHalConverter::ToLogEntry(raw).ToString(),
            "LogEntry :: [42] (main.c:120), fileIndex: 3, flags: 3, value: 0x0000001f");

  libzqhal_status_t status{};
  status.boot_state = 0x1f;
  status.boot_image_slot = '2';
  status.vbus_source = true;
  const std::string text = ZqHalConverter::ToStatus(status).ToString();
  EXPECT_NE(text.find("  Boot state:                   : 0x001f\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Boot image slot:              : 2\n  Power state:\n    [...]\n"), std::string::npos);
  EXPECT_NE(text.find("    VBUS source                 : yes\n---"), std::string::npos);

  libzqhal_capabilities_t capabilities{};
  capabilities.families = uint64_t(1) << 40;
  const QuillApiType::Capabilities decoded = ZqHalConverter::ToCapabilities(capabilities);
  EXPECT_TRUE(decoded.i2c);
  EXPECT_FALSE(decoded.i2cBmc);
  EXPECT_NE(decoded.ToString().find("                             i2c : yes\n"), std::string::npos);
}

TEST(QuillApiTypes, ConversionsToTheLibraryCheckTheirRanges) {
  const std::pair<int, uint32_t> patterns[] = {{0, 49}, {1, 35}, {2, 1}, {118, 117}, {119, 119}, {123, 123}};
  for (const auto& [pattern, number] : patterns) {
    EXPECT_EQ(ZqHalConverter::to_buzzer_pattern(Fendral::BuzzerPattern{pattern}), number) << pattern;
  }
  EXPECT_THROW(ZqHalConverter::to_buzzer_pattern(Fendral::BuzzerPattern{124}), std::invalid_argument);
  EXPECT_EQ(ZqHalConverter::to_small_version(ZqVersion(2, 5, 0, "")), 0x0502);
  EXPECT_THROW(ZqHalConverter::ToButtonIndex(libzqhal_button_index_t(6)), std::invalid_argument);
  EXPECT_THROW(ZqHalConverter::to_screen_brightness(QuillApiType::ScreenBrightness{16}), std::invalid_argument);
  EXPECT_EQ(ZqHalConverter::ToFactoryDataCardEntry(2510063, 0x0102, nullptr, 0).version, ZqVersion(2, 1, 0, ""));
}

TEST(QuillApiTypes, BatteryRecordsGiveTheStateOfThePowerSource) {
  struct Case {
    uint8_t charge;
    bool poe, vbus, external;
    BatteryStatus::State state;
  };
  const Case cases[] = {
      {100, false, true, false, BatteryStatus::State::ConnectedToExternalPowerAndFullyCharged},
      {0, true, false, false, BatteryStatus::State::ConnectedToExternalPowerAndDischarging},
      {50, false, false, true, BatteryStatus::State::Discharging},
      {50, true, false, false, BatteryStatus::State::ConnectedToExternalPowerAndCharging},
  };
  for (const Case& c : cases) {
    libzqhal_battery_status_t battery{};
    battery.charge_percent = c.charge;
    battery.time_to_empty_minutes = 2;
    libzqhal_status_t status{};
    status.poe_source = c.poe;
    status.vbus_source = c.vbus;
    status.external_power = c.external;
    const BatteryStatus result = ZqHalConverter::ToBatteryStatus(battery, status);
    EXPECT_EQ(result.state, c.state) << int(c.charge);
    EXPECT_FALSE(result.temperatureCelsius.has_value());
    EXPECT_EQ(result.timeToEmpty, ZqTimeInterval(120'000'000'000LL));
  }
  libzqhal_battery_status_t battery{};
  battery.charge_percent = 101;
  try {
    ZqHalConverter::ToBatteryStatus(battery, {});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Value is greater upper bound.");
  }
}

TEST(QuillApiTypes, FactoryDataPrintsItsCardsWithoutTheirBlocks) {
  const uint8_t block[] = {'{', '}'};
  QuillApiType::FactoryData data;
  data.entries.push_back(ZqHalConverter::ToFactoryDataCardEntry(2510063, 0x0301, block, 2));
  EXPECT_EQ(data.entries[0].data, (std::vector<uint8_t>{'{', '}'}));
  EXPECT_EQ(data.ToString(),
            "--- FactoryData ---\n"
            "--- FactoryDataCardEntry ---\n"
            "              id : 2510063\n"
            "         version : 1.3.0\n"
            "            JSON : Only supported on linux platform\n"
            "---");
  EXPECT_THROW(ZqHalConverter::ToFactoryDataCardEntry(12345, 0, nullptr, 0), std::runtime_error);
}

}  // namespace

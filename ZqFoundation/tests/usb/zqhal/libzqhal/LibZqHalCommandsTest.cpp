// The card command set over both faces of the simulated card: identity, configuration, control,
// screen and image, status pages, logs, boot state and device list.

#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace lib_zq_hal_commands_test {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using Fault = ZqSimulatedControllerCard::Fault;
using Request = ZqSimulatedControllerCard::Request;

namespace {

uint16_t U16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
uint32_t U32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

template <typename Record>
std::vector<uint8_t> BytesOf(const Record& record) {
  std::vector<uint8_t> bytes(sizeof(record));
  std::memcpy(bytes.data(), &record, sizeof(record));
  return bytes;
}

// The commands that reached the card, as (command, value, index).
std::vector<std::tuple<int, int, int>> Commands(const std::vector<Request>& requests) {
  std::vector<std::tuple<int, int, int>> commands;
  for (const auto& request : requests) commands.emplace_back(request.command, request.value, request.index);
  return commands;
}

class LibZqHalCommands : public testing::TestWithParam<ZqCardFace> {
 protected:
  LibZqHalCommands() : session_(GetParam()) {}
  libzqhal_handle_t* Handle() { return session_.Handle(); }
  ZqSimulatedControllerCard& Card() { return session_.Card(); }
  bool Usb() const { return GetParam() == ZqCardFace::Usb; }

  ZqHalCardSession session_;
};

TEST_P(LibZqHalCommands, DeliversTheIdentityRecordsUnchanged) {
  uint8_t prelude[6];
  ASSERT_EQ(libzqhal_get_device_version_prelude(Handle(), prelude), LIBZQHAL_SUCCESS);
  EXPECT_THAT(prelude, ElementsAreArray(Card().GetRecord(1, 0)));
  libzqhal_device_version_t version;
  ASSERT_EQ(libzqhal_get_device_version(Handle(), &version), LIBZQHAL_SUCCESS);
  EXPECT_EQ(BytesOf(version), Card().GetRecord(1, 1));
  EXPECT_EQ(version.firmware_major, 2);
  EXPECT_EQ(version.firmware_build, 5);
  EXPECT_EQ(std::string(version.serial_number, version.serial_number_length), "QB-0001234");
  EXPECT_EQ(version.usb_product_id, 0x0C02);
  EXPECT_EQ(version.card_count, 4);
  EXPECT_EQ(version.cards[3].card_id, 2510063u);
  EXPECT_EQ(version.battery_profile, 5);
  EXPECT_EQ(version.flags, 0x02);
  libzqhal_capabilities_t capabilities;
  ASSERT_EQ(libzqhal_get_device_capabilities(Handle(), &capabilities), LIBZQHAL_SUCCESS);
  EXPECT_EQ(BytesOf(capabilities), Card().GetRecord(2, 0));
  EXPECT_EQ(capabilities.families & (1ull << 40), 1ull << 40);
  EXPECT_THAT(Commands(Card().Requests()),
              ElementsAre(std::make_tuple(1, 0, 0), std::make_tuple(1, 0, 1), std::make_tuple(2, 0, 0)));
}

TEST_P(LibZqHalCommands, DecodesTheConfigurationPages) {
  std::vector<uint8_t> page(256, 0);
  for (size_t i = 0; i < 20; ++i) page[i] = static_cast<uint8_t>(i + 1);
  page[20] = 0x15;  // flags 0 and 2, and bit 4
  Put16(page, 22, 0x1234);
  page[24] = 0xFF;
  page[26] = 0xFE;
  page[28] = 0x06;
  page[30] = 31;
  page[31] = 0x01;
  Card().SetRecord(5, 0, page);
  libzqhal_device_configuration_t configuration;
  ASSERT_EQ(libzqhal_get_device_configuration(Handle(), &configuration), LIBZQHAL_SUCCESS);
  EXPECT_THAT(configuration.block, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
  EXPECT_EQ(configuration.word, 0x14131211u);
  EXPECT_THAT(configuration.flags20, ElementsAre(true, false, true, false));
  EXPECT_TRUE(configuration.flag20_4);
  EXPECT_EQ(configuration.number, 0x1234);
  EXPECT_TRUE(configuration.flag24);
  EXPECT_FALSE(configuration.flag26);
  EXPECT_THAT(configuration.flags28, ElementsAre(false, true, true));
  EXPECT_EQ(configuration.power_shelf_time, 31u);
  EXPECT_TRUE(configuration.flag31);
  // A shelf time of 32 warns; it and the last flag stay 0 and the call succeeds.
  page[30] = 32;
  Card().SetRecord(5, 0, page);
  {
    ZqStreamCapture errors(2);
    ASSERT_EQ(libzqhal_get_device_configuration(Handle(), &configuration), LIBZQHAL_SUCCESS);
    EXPECT_THAT(errors.Lines("libzqhal"), ElementsAre(HasSubstr("warning [zqhal_get_device_configuration(")));
    EXPECT_THAT(errors.Text(), HasSubstr("Power shelf time value is out of bounds (0x20/0x1f)."));
  }
  EXPECT_EQ(configuration.power_shelf_time, 0u);
  EXPECT_FALSE(configuration.flag31);
  EXPECT_EQ(configuration.number, 0x1234);

  std::vector<uint8_t> firmware(256, 0);
  firmware = {9, 8, 0x34, 0x12, 7, 6, 1, 0x03, 0x78, 0x56, 0x34, 0x12};
  firmware.resize(256);
  Card().SetRecord(7, 0, firmware);
  libzqhal_device_firmware_configuration_t decoded;
  ASSERT_EQ(libzqhal_get_device_firmware_configuration(Handle(), &decoded), LIBZQHAL_SUCCESS);
  EXPECT_EQ(decoded.byte0, 9);
  EXPECT_EQ(decoded.number, 0x1234);
  EXPECT_EQ(decoded.boot_cause, 1u);
  EXPECT_EQ(decoded.byte7, 3);
  EXPECT_TRUE(decoded.flag7);
  EXPECT_EQ(decoded.word, 0x12345678u);
  firmware[6] = 2;
  Card().SetRecord(7, 0, firmware);
  {
    ZqStreamCapture errors(2);
    ASSERT_EQ(libzqhal_get_device_firmware_configuration(Handle(), &decoded), LIBZQHAL_SUCCESS);
    EXPECT_THAT(errors.Text(), HasSubstr("warning [zqhal_get_device_firmware_configuration("));
    EXPECT_THAT(errors.Text(), HasSubstr("Boot cause value is unknown (0x02)."));
  }
  EXPECT_EQ(decoded.byte5, 6);
  EXPECT_EQ(decoded.boot_cause, 0u);
  EXPECT_EQ(decoded.word, 0u);

  libzqhal_device_hardware_configuration_t hardware;
  ASSERT_EQ(libzqhal_get_device_hardware_configuration(Handle(), &hardware), LIBZQHAL_SUCCESS);
  EXPECT_EQ(BytesOf(hardware), Card().GetRecord(8, 0));
}

TEST_P(LibZqHalCommands, ChecksTheEchoOfAnAvailabilityRequest) {
  struct Case {
    uint8_t flags;
    uint32_t availability;
  };
  for (const Case& c : {Case{0x00, 1}, Case{0x01, 2}, Case{0x02, 3}, Case{0x03, 4}, Case{0x04, 1}}) {
    Card().SetAvailabilityFlags(c.flags);
    uint32_t availability = 0;
    ASSERT_EQ(libzqhal_get_device_configuration_availability(Handle(), 0x0102, 0x0304, &availability),
              LIBZQHAL_SUCCESS);
    EXPECT_EQ(availability, c.availability) << int(c.flags);
  }
  const auto request = Card().Requests().back();
  EXPECT_EQ(request.command, 6);
  EXPECT_EQ(request.index, 0x0102);
  EXPECT_EQ(request.value, 0x0304);
  Card().SetRecord(6, 0x0102, {0x03, 0x01, 0x04, 0x03, 0x01});
  uint32_t availability = 99;
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_configuration_availability(Handle(), 0x0102, 0x0304, &availability),
            LIBZQHAL_ERROR_SERIAL_PORT);
  EXPECT_THAT(errors.Text(), HasSubstr("Received index (259) and/or value (772) does not match the requested ."));
  EXPECT_EQ(availability, 99u);
}

TEST_P(LibZqHalCommands, SendsTheControlCommandsWithTheirValuesAndIndexes) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  ASSERT_EQ(libzqhal_set_device_configuration(Handle(), 0x0A0B, 0x0C0D, data.data(), 5), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_reset_device(Handle()), LIBZQHAL_SUCCESS);
  for (uint16_t target : {1, 2, 3, 4, 7}) ASSERT_EQ(libzqhal_suspend_device(Handle(), target, 1500), LIBZQHAL_SUCCESS);
  for (uint8_t source : {1, 2, 3}) ASSERT_EQ(libzqhal_set_som_boot_source(Handle(), source), LIBZQHAL_SUCCESS);
  const auto requests = Card().Requests();
  EXPECT_EQ(requests.at(0).payload, data);
  EXPECT_THAT(Commands(requests),
              ElementsAre(std::make_tuple(5, 0x0C0D, 0x0A0B), std::make_tuple(48, 0, 0),
                          std::make_tuple(50, 1500, 0x8001), std::make_tuple(50, 1500, 1), std::make_tuple(50, 1500, 2),
                          std::make_tuple(50, 1500, 3), std::make_tuple(50, 1500, 0), std::make_tuple(51, 0, 1),
                          std::make_tuple(51, 0, 2), std::make_tuple(51, 0, 0)));
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_set_device_configuration(Handle(), 1, 2, nullptr, 5), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given configuration data pointer is NULL."));
}

TEST_P(LibZqHalCommands, SendsTheSerialOnlyCommandsOnlyOverTheSerialLine) {
  ZqStreamCapture errors(2);
  const uint32_t autoPrint = libzqhal_reenable_uart_auto_print(Handle());
  const uint32_t startSom = libzqhal_start_som(Handle());
  if (Usb()) {
    EXPECT_EQ(autoPrint, LIBZQHAL_ERROR_NOT_SUPPORTED_OVER_USB);
    EXPECT_EQ(startSom, LIBZQHAL_ERROR_NOT_SUPPORTED_OVER_USB);
    EXPECT_THAT(errors.Text(), HasSubstr("(0x80000015) This feature is not supported over USB."));
    EXPECT_THAT(session_.Host().Calls(), IsEmpty());
    EXPECT_THAT(Card().Requests(), IsEmpty());
  } else {
    EXPECT_EQ(autoPrint, LIBZQHAL_SUCCESS);
    EXPECT_EQ(startSom, LIBZQHAL_SUCCESS);
    EXPECT_THAT(Commands(Card().Requests()), ElementsAre(std::make_tuple(128, 0, 0), std::make_tuple(130, 0, 0)));
  }
}

TEST_P(LibZqHalCommands, RefusesOutOfRangeValuesBeforeAnyTransfer) {
  for (uint32_t pattern : {0u, 117u, 119u, 123u}) {
    ASSERT_EQ(libzqhal_activate_device_buzzer_pattern(Handle(), pattern), LIBZQHAL_SUCCESS);
  }
  EXPECT_THAT(Commands(Card().Requests()), ElementsAre(std::make_tuple(64, 0, 0), std::make_tuple(64, 117, 0),
                                                       std::make_tuple(64, 119, 0), std::make_tuple(64, 123, 0)));
  ASSERT_EQ(libzqhal_set_device_screen_brightness(Handle(), 15), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Card().GetBrightness(), 15);
  Card().ClearRequests();
  if (Usb()) session_.Host().ClearCalls();
  const std::vector<uint8_t> image(32, 7);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_activate_device_buzzer_pattern(Handle(), 118), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(libzqhal_activate_device_buzzer_pattern(Handle(), 124), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("Buzzer pattern value (124) is invalid."));
  EXPECT_EQ(libzqhal_set_device_screen_brightness(Handle(), 16), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("Screen brightness value (16) is invalid."));
  EXPECT_EQ(libzqhal_write_new_controller_image(Handle(), image.data(), 32, 0x10203, 3),
            LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("Meta image slot value (3) is invalid."));
  EXPECT_THAT(Card().Requests(), IsEmpty());
  if (Usb()) {
    EXPECT_THAT(session_.Host().Calls(), IsEmpty());
  }
}

TEST_P(LibZqHalCommands, ReadsAndChecksTheScreenBrightnessAndProperties) {
  ASSERT_EQ(libzqhal_set_device_screen_brightness(Handle(), 9), LIBZQHAL_SUCCESS);
  libzqhal_screen_brightness_t level = 0;
  ASSERT_EQ(libzqhal_get_device_screen_brightness(Handle(), &level), LIBZQHAL_SUCCESS);
  EXPECT_EQ(level, 9);
  Card().SetRecord(224, 0, {16});
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_get_device_screen_brightness(Handle(), &level), LIBZQHAL_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(errors.Text(), HasSubstr("Screen brightness value (16) is invalid."));
  }
  libzqhal_screen_properties_t properties{};
  ASSERT_EQ(libzqhal_get_device_screen_properties(Handle(), &properties), LIBZQHAL_SUCCESS);
  EXPECT_EQ(properties.first_word, 0x00140000u);
  EXPECT_EQ(properties.byte11, 0x5A);
  EXPECT_EQ(properties.max_frame_size, 153600u);
  EXPECT_EQ(properties.screen_type, 1u);
  EXPECT_EQ(properties.pixel_format, 0u);
  EXPECT_EQ(properties.endianness, 1u);
  struct Case {
    size_t at;
    uint8_t value;
    const char* message;
  };
  for (const Case& c : {Case{8, 2, "Device screen type value (2) is invalid."},
                        Case{9, 2, "Device screen format value (2) is invalid."},
                        Case{10, 0, "Device screen endian value (0) is invalid."}}) {
    std::vector<uint8_t> reply = {1, 0, 0, 0, 0x10, 0, 0, 0, 0, 1, 2, 3};
    reply[c.at] = c.value;
    Card().SetRecord(225, 0, reply);
    libzqhal_screen_properties_t partial{};
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_get_device_screen_properties(Handle(), &partial), LIBZQHAL_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(errors.Text(), HasSubstr(c.message));
    // The fields before the bad one are filled.
    EXPECT_EQ(partial.max_frame_size, 16u);
    EXPECT_EQ(partial.byte11, 3);
  }
}

TEST_P(LibZqHalCommands, DeliversAScreenFrameAndAControllerImageByteForByte) {
  std::vector<uint8_t> frame(153600);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  ASSERT_EQ(libzqhal_write_complete_screen_frame(Handle(), frame.data(), 153600), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Card().LastScreenFrame(), frame);
  EXPECT_THAT(Commands(Card().Requests()), ElementsAre(std::make_tuple(226, 0x5800, 2)));

  std::vector<uint8_t> image(70001);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251);
  // Version 5.3.18, slot 2 (only the slot's low byte counts).
  ASSERT_EQ(libzqhal_write_new_controller_image(Handle(), image.data(), 70001, 0x00120305, 0x0102), LIBZQHAL_SUCCESS);
  const auto uploads = Card().ImageUploads();
  ASSERT_THAT(uploads, SizeIs(1));
  EXPECT_EQ(uploads[0].image, image);
  const auto& meta = uploads[0].meta;
  ASSERT_THAT(meta, SizeIs(15));
  EXPECT_THAT(std::vector<uint8_t>(meta.begin(), meta.begin() + 6), ElementsAre(5, 3, 0x12, 0, 0, 0));
  EXPECT_EQ(U32(meta, 6), 70001u);
  uint32_t imageCrc = 0;
  uint32_t metaCrc = 0;
  libzqhal_calculate_crc32(0, image.data(), 70001, &imageCrc);
  libzqhal_calculate_crc32(0, meta.data(), 15, &metaCrc);
  EXPECT_EQ(U32(meta, 10), imageCrc);
  EXPECT_EQ(meta[14], 2);
  EXPECT_EQ(uploads[0].value, metaCrc & 0xFFFF);
  EXPECT_EQ(uploads[0].index, metaCrc >> 16);
}

TEST_P(LibZqHalCommands, DecodesTheStatusPage) {
  libzqhal_status_t status;
  ASSERT_EQ(libzqhal_get_device_status(Handle(), &status), LIBZQHAL_SUCCESS);
  // The first 26 bytes are the page's.
  const auto decoded = BytesOf(status);
  const auto raw = Card().GetRecord(3, 0);
  EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.begin() + 26),
            std::vector<uint8_t>(raw.begin(), raw.begin() + 26));
  EXPECT_EQ(status.button1_event_count, 10);
  EXPECT_EQ(status.button5_event_count, 4);
  EXPECT_EQ(status.device_list_count, 6);
  EXPECT_TRUE(status.started);
  EXPECT_TRUE(status.complete);
  EXPECT_EQ(status.boot_image_slot, 1);
  EXPECT_TRUE(status.external_power);
  EXPECT_FALSE(status.poe_source);
  std::vector<uint8_t> page = Card().GetRecord(3, 0);
  Put16(page, 24, 0x0200);
  page[26] = 2;
  page[27] = 0x70;
  Card().SetRecord(3, 0, page);
  ASSERT_EQ(libzqhal_get_device_status(Handle(), &status), LIBZQHAL_SUCCESS);
  EXPECT_EQ(std::vector<bool>({status.started, status.configuration_read, status.firmware_data_read,
                               status.hardware_data_read, status.production_headers_read,
                               status.pre_power_on_devices_ok, status.post_power_on_devices_ok, status.setup_complete,
                               status.power_on_complete, status.update_flags_cleared, status.complete}),
            std::vector<bool>({false, false, false, false, false, false, false, false, false, true, false}));
  EXPECT_EQ(status.boot_image_slot, 2);
  EXPECT_TRUE(status.external_power);
  EXPECT_TRUE(status.poe_source);
  EXPECT_TRUE(status.vbus_source);
}

TEST_P(LibZqHalCommands, DecodesTheInternalAndBatteryPages) {
  std::vector<uint8_t> page(256);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
  // Flag word 0x00000284: bits 2 (never shown), 7 and 9.
  page[109] = 0x84;
  page[110] = 0x02;
  page[111] = 0;
  page[112] = 0;
  // Channels 0 to 2: raw 0 with a = b = 1; raw 0x4001 and 0x0001 with a = 1, b = 1.
  const uint16_t raws[3] = {0, 0x4001, 0x0001};
  for (int n = 0; n < 3; ++n) {
    Put16(page, 113 + 4 * n, raws[n]);
    page[115 + 4 * n] = 1;
    page[116 + 4 * n] = 1;
  }
  Card().SetRecord(3, 1, page);
  libzqhal_internal_status_t internal;
  ASSERT_EQ(libzqhal_get_device_internal_status(Handle(), &internal), LIBZQHAL_SUCCESS);
  EXPECT_EQ(internal.copy0_3, 0x03020100u);
  EXPECT_EQ(internal.copy4_5, 0x0504);
  EXPECT_EQ(internal.copy165_168, U32(page, 165));
  EXPECT_EQ(internal.copy18_33[0], 18);
  EXPECT_EQ(internal.copy174_181[7], 181);
  EXPECT_EQ(internal.copy98, 98);
  EXPECT_EQ(internal.copy99_100, U16(page, 99));
  EXPECT_EQ(internal.copy173, 173);
  EXPECT_EQ(internal.flag_word, 0x284u);
  // Bits 0, 1, none, 3, 4, 5, 6, 8, 9, 10, 7, ...: bit 9 is the ninth flag, bit 7 the eleventh.
  EXPECT_THAT(internal.flags, ElementsAre(false, false, false, false, false, false, false, false, true, false, true,
                                          false, false, false, false, false));
  EXPECT_FLOAT_EQ(internal.channels[0], 5.0f);
  EXPECT_FLOAT_EQ(internal.channels[1], 2.0f * 0.00030518f * -16383.0f);
  EXPECT_FLOAT_EQ(internal.channels[2], 2.0f * 0.00030518f);

  struct Case {
    int16_t raw;
    bool valid;
    float celsius;
  };
  for (const Case& c : {Case{0x7FFF, false, 0}, Case{250, true, 25.0f}, Case{-50, true, -5.0f}}) {
    std::vector<uint8_t> battery = Card().GetRecord(3, 2);
    Put16(battery, 3, static_cast<uint16_t>(c.raw));
    Card().SetRecord(3, 2, battery);
    libzqhal_battery_status_t status;
    ASSERT_EQ(libzqhal_get_device_battery_status(Handle(), &status), LIBZQHAL_SUCCESS);
    EXPECT_EQ(status.temperature_valid, c.valid) << c.raw;
    if (c.valid) {
      EXPECT_FLOAT_EQ(status.temperature_celsius, c.celsius);
    }
    EXPECT_EQ(status.charge_percent, 80);
    EXPECT_EQ(status.charge_current_ma, 500);
    EXPECT_EQ(status.time_to_empty_minutes, 300);
    EXPECT_EQ(status.shutdown_threshold_percent, 5);
    EXPECT_EQ(status.last_byte, 0x2A);
  }
}

TEST_P(LibZqHalCommands, ConvertsThePowerStatusWithConstantsReadOncePerSession) {
  libzqhal_power_status_t power{};
  ASSERT_EQ(libzqhal_get_device_power_status(Handle(), &power), LIBZQHAL_SUCCESS);
  EXPECT_EQ(power.power_variant, 1u);
  EXPECT_FLOAT_EQ(power.channels[0], 2.0f * (0.00030518f * 100 + 2.5f));
  EXPECT_FLOAT_EQ(power.channels[5], 2.0f * 0.00030518f * 600);
  EXPECT_FLOAT_EQ(power.channels[12], 2.0f * 0.00030518f * -16383.0f);
  ASSERT_TRUE(power.currents_valid);
  // k = 0.04 / (10 * 0.001) = 4.
  EXPECT_FLOAT_EQ(power.currents[0], -0.00002f);
  EXPECT_FLOAT_EQ(power.currents[1], 1.0f);
  EXPECT_FLOAT_EQ(power.currents[2], static_cast<float>(1000 * 0.0006103515625 * 4));
  EXPECT_FLOAT_EQ(power.currents[3], static_cast<float>(2000 * 0.000030517578125 * 4));
  EXPECT_THAT(Commands(Card().Requests()), ElementsAre(std::make_tuple(3, 0, 3), std::make_tuple(1, 0, 1),
                                                       std::make_tuple(2, 0, 0), std::make_tuple(3, 0, 4)));
  Card().ClearRequests();
  ASSERT_EQ(libzqhal_get_device_power_status(Handle(), &power), LIBZQHAL_SUCCESS);
  EXPECT_THAT(Commands(Card().Requests()), ElementsAre(std::make_tuple(3, 0, 3)));
  // The bit width of the first reading is 0 now.
  std::vector<uint8_t> page = Card().GetRecord(3, 3);
  page[38] = 0;
  Card().SetRecord(3, 3, page);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_power_status(Handle(), &power), LIBZQHAL_ERROR_TOO_MUCH_DATA);
  EXPECT_THAT(errors.Lines("libzqhal error"),
              ElementsAre(HasSubstr("Can't get 2's complement of 0 bits."), HasSubstr("Failed to get 2s complement."),
                          HasSubstr("(0x80000007) Failed to convert currents."),
                          HasSubstr("(0x80000007) Failed to get device power status.")));
}

TEST_P(LibZqHalCommands, ReadsTheRtosPagesUnchanged) {
  libzqhal_rtos_byte_pool_status_t pool;
  libzqhal_rtos_queue_status_t queues;
  libzqhal_rtos_thread_status_t threads;
  ASSERT_EQ(libzqhal_get_device_rtos_byte_pool_status(Handle(), &pool), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_get_device_rtos_queue_status(Handle(), &queues), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_get_device_rtos_thread_status(Handle(), &threads), LIBZQHAL_SUCCESS);
  const auto first = [](const std::vector<uint8_t>& page, size_t count) {
    return std::vector<uint8_t>(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(count));
  };
  EXPECT_EQ(BytesOf(pool), first(Card().GetRecord(3, 64), 28));
  EXPECT_EQ(BytesOf(queues), first(Card().GetRecord(3, 65), 192));
  EXPECT_EQ(BytesOf(threads), first(Card().GetRecord(3, 66), 360));
  EXPECT_EQ(Card().Requests().at(1).length, 512u);
}

TEST_P(LibZqHalCommands, ReadsAndDecodesBothLogs) {
  libzqhal_device_log_entry_t* entries = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(libzqhal_get_device_log(Handle(), &entries, &count), LIBZQHAL_SUCCESS);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(entries[0].time_stamp, 1000u);
  EXPECT_EQ(entries[0].source_line, 120);
  EXPECT_STREQ(entries[0].source_file_name, "main");
  EXPECT_TRUE(entries[0].info);
  EXPECT_STREQ(entries[1].source_file_name, "power");
  EXPECT_TRUE(entries[1].warning);
  EXPECT_EQ(entries[1].value, 0xBEEFu);
  EXPECT_STREQ(entries[2].source_file_name, "vendor_bulk_free_buffer");
  EXPECT_TRUE(entries[2].error);
  EXPECT_EQ(libzqhal_free_device_log(entries), LIBZQHAL_SUCCESS);
  entries = nullptr;
  ASSERT_EQ(libzqhal_get_bmc_device_log(Handle(), &entries, &count), LIBZQHAL_SUCCESS);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(entries[0].source_file_name, "battery");
  EXPECT_TRUE(entries[0].bmc);
  EXPECT_STREQ(entries[1].source_file_name, "setup");
  libzqhal_free_device_log(entries);

  struct Case {
    const char* name;
    std::vector<uint8_t> log;
    std::vector<std::string> files;
  };
  auto record = [](uint8_t file, uint8_t flags) { return ZqSimulatedControllerCard::LogRecord(1, 2, file, flags, 3); };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  std::vector<uint8_t> trailing = join({record(0, 1), record(1, 1)});
  trailing.resize(30, 0xEE);
  const Case cases[] = {
      {"a partial record at the end", trailing, {"main", "rtos"}},
      {"an unused record ends the log",
       join({record(2, 1), record(3, 1), record(4, 0), record(5, 1)}),
       {"status", "capabilities"}},
      {"file names",
       join({record(0xF1, 0x01), record(0xF1, 0x41), record(100, 1), record(71, 1), record(142, 1)}),
       {"unknown_file", "setup", "unknown_file", "cat24c512", "vendor_interrupt_reset"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Card().SetDeviceLog(c.log);
    entries = nullptr;
    ASSERT_EQ(libzqhal_get_device_log(Handle(), &entries, &count), LIBZQHAL_SUCCESS);
    ASSERT_NE(entries, nullptr);
    std::vector<std::string> files;
    for (uint16_t i = 0; i < count; ++i) files.push_back(entries[i].source_file_name);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(libzqhal_free_device_log(entries), LIBZQHAL_SUCCESS);
  }
}

TEST_P(LibZqHalCommands, ReadsALogInChunksOfTheTransport) {
  std::vector<uint8_t> log;
  for (int i = 0; i < 50; ++i) {
    const auto record = ZqSimulatedControllerCard::LogRecord(i, static_cast<uint16_t>(i), 1, 4, i);
    log.insert(log.end(), record.begin(), record.end());
  }
  Card().SetDeviceLog(log);
  libzqhal_device_log_entry_t* entries = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(libzqhal_get_device_log(Handle(), &entries, &count), LIBZQHAL_SUCCESS);
  EXPECT_EQ(count, 50);
  EXPECT_EQ(entries[49].source_line, 49);
  libzqhal_free_device_log(entries);
  std::vector<std::tuple<int, int, int, uint32_t>> reads;
  for (const auto& request : Card().Requests()) {
    reads.emplace_back(request.command, request.value, request.index, request.length);
  }
  if (Usb()) {
    EXPECT_THAT(reads, ElementsAre(std::make_tuple(16, 0, 0, 2u), std::make_tuple(17, 0, 600, 256u),
                                   std::make_tuple(17, 256, 600, 256u), std::make_tuple(17, 512, 600, 88u)));
  } else {
    EXPECT_THAT(reads, ElementsAre(std::make_tuple(16, 0, 0, 2u), std::make_tuple(17, 0, 600, 600u)));
  }
}

TEST_P(LibZqHalCommands, ChecksTheResultPointersOfTheLists) {
  libzqhal_device_log_entry_t* entries = nullptr;
  libzqhal_device_log_entry_t one;
  libzqhal_device_log_entry_t* filled = &one;
  uint16_t count = 0;
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_log(Handle(), nullptr, &count), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(libzqhal_get_device_log(Handle(), &filled, &count), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(libzqhal_get_bmc_device_log(Handle(), &entries, nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  libzqhal_device_list_entry_t* devices = nullptr;
  EXPECT_EQ(libzqhal_get_device_list(Handle(), &devices, nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(libzqhal_free_device_log(nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(libzqhal_free_device_list(nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Lines("libzqhal error"),
              ElementsAre(HasSubstr("(0x80000003) The given device log double pointer is NULL."),
                          HasSubstr("(0x80000003) The given device log double pointer is pointing to a non-NULL "
                                    "memory location."),
                          HasSubstr("(0x80000003) The given BMC device log entry count pointer is NULL."),
                          HasSubstr("(0x80000003) The given device list entry count pointer is NULL."),
                          HasSubstr("(0x80000003) The given device log pointer is NULL."),
                          HasSubstr("(0x80000003) The given device list pointer is NULL.")));
  EXPECT_THAT(Card().Requests(), IsEmpty());
}

TEST_P(LibZqHalCommands, DerivesTheBootState) {
  libzqhal_device_boot_state_data_t data;
  ASSERT_EQ(libzqhal_get_device_boot_state_data(Handle(), &data), LIBZQHAL_SUCCESS);
  EXPECT_EQ(BytesOf(data), Card().GetRecord(4, 1));
  libzqhal_device_boot_meta_data_t meta;
  ASSERT_EQ(libzqhal_get_device_boot_meta_data(Handle(), 2, &meta), LIBZQHAL_SUCCESS);
  EXPECT_EQ(BytesOf(meta), Card().GetRecord(4, 3));
  Card().ClearRequests();
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_get_device_boot_meta_data(Handle(), 3, &meta), LIBZQHAL_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) Failed to map the requested meta data slot."));
    EXPECT_THAT(Card().Requests(), IsEmpty());
  }
  struct Case {
    uint16_t bootBits;
    uint8_t byte10;
    libzqhal_device_boot_state_t state;
  };
  for (const Case& c : {Case{0x07FF, 0, LIBZQHAL_BOOT_STATE_2}, Case{0x01FF, 0, LIBZQHAL_BOOT_STATE_1},
                        Case{0x0000, 0x01, LIBZQHAL_BOOT_STATE_3}}) {
    std::vector<uint8_t> page = Card().GetRecord(3, 0);
    Put16(page, 24, c.bootBits);
    Card().SetRecord(3, 0, page);
    std::vector<uint8_t> bootData = Card().GetRecord(4, 1);
    bootData[10] = c.byte10;
    Card().SetRecord(4, 1, bootData);
    libzqhal_device_boot_state_t state{};
    ASSERT_EQ(libzqhal_get_device_boot_state(Handle(), &state), LIBZQHAL_SUCCESS);
    EXPECT_EQ(state, c.state) << c.bootBits;
  }
}

TEST_P(LibZqHalCommands, ReadsAndDecodesTheDeviceList) {
  libzqhal_device_list_entry_t* entries = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(libzqhal_get_device_list(Handle(), &entries, &count), LIBZQHAL_SUCCESS);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(entries[0].identity[0] | (entries[0].identity[1] << 8), 0x0011);
  EXPECT_EQ(entries[0].byte8, 0x11);
  EXPECT_EQ(entries[0].byte11, 0x33);
  EXPECT_STREQ(entries[0].bus_type_name, "i2c");
  EXPECT_STREQ(entries[0].device_type_name, "eeprom");
  EXPECT_STREQ(entries[0].device_role_name, "primary eeprom");
  EXPECT_STREQ(entries[3].device_type_name, "screen");
  EXPECT_STREQ(entries[3].device_role_name, "primary screen");
  EXPECT_STREQ(entries[5].bus_type_name, "virtual");
  EXPECT_THAT(entries[5].flags14, ElementsAre(false, false, false, false, true));
  EXPECT_THAT(entries[5].flags15, ElementsAre(false, true));
  libzqhal_free_device_list(entries);
  if (Usb()) {
    const auto writes = session_.Host().CallsOf("control write");
    ASSERT_THAT(writes, SizeIs(1));
    EXPECT_EQ(writes[0].request, 81);
    EXPECT_EQ(writes[0].value, 102);
    EXPECT_THAT(session_.Host().CallsOf("bulk read"), SizeIs(1));
  } else {
    EXPECT_EQ(Card().Requests().back().value, 102);
  }

  auto entry = ZqSimulatedControllerCard::DeviceEntry;
  std::vector<uint8_t> list = entry(1, 5, 27, 13, 0, 0);
  const auto second = entry(2, 0, 26, 12, 0x1F, 0x03);
  list.insert(list.end(), second.begin(), second.end());
  Card().SetDeviceList(list);
  entries = nullptr;
  {
    ZqStreamCapture errors(2);
    ASSERT_EQ(libzqhal_get_device_list(Handle(), &entries, &count), LIBZQHAL_SUCCESS);
    EXPECT_THAT(errors.Lines("libzqhal warning"), ElementsAre(HasSubstr("Bus type value (5) is invalid."),
                                                              HasSubstr("Device type value (27) is invalid."),
                                                              HasSubstr("Device role value (13) is invalid.")));
  }
  ASSERT_EQ(count, 2);
  EXPECT_EQ(entries[0].bus_type, 255u);
  EXPECT_STREQ(entries[0].bus_type_name, "unknown");
  EXPECT_EQ(entries[0].device_type, 255u);
  EXPECT_STREQ(entries[0].device_type_name, "undefined");
  EXPECT_EQ(entries[0].device_role, 255u);
  EXPECT_STREQ(entries[0].device_role_name, "undefined");
  EXPECT_STREQ(entries[1].device_type_name, "uart switch");
  EXPECT_STREQ(entries[1].device_role_name, "battery card gate");
  libzqhal_free_device_list(entries);

  list.push_back(0);
  Card().SetDeviceList(list);
  entries = nullptr;
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_list(Handle(), &entries, &count), LIBZQHAL_ERROR_DEVICE_LIST_SIZE);
  EXPECT_THAT(errors.Text(), HasSubstr("Device list size (35) is not a multiple of a device entry size (17)."));
  EXPECT_EQ(entries, nullptr);
  // An empty list is an array of nothing, freed like any other.
  Card().SetDeviceList({});
  ASSERT_EQ(libzqhal_get_device_list(Handle(), &entries, &count), LIBZQHAL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(libzqhal_free_device_list(entries), LIBZQHAL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Faces, LibZqHalCommands, testing::Values(ZqCardFace::Usb, ZqCardFace::Serial),
                         [](const auto& info) { return std::string(ZqCardFaceName(info.param)); });

// A reply shorter than its record fails, and the caller's record keeps what it held.
TEST(LibZqHalShortReplies, FailAndLeaveTheCallersRecordAsItWas) {
  ZqHalCardSession session(ZqCardFace::Usb);
  struct Case {
    const char* name;
    std::function<uint32_t(libzqhal_handle_t*, std::vector<uint8_t>&)> call;
    size_t skipReads;  // control reads of the operation that come before the short one
  };
  const Case cases[] = {
      {"version",
       [](auto handle, auto& record) {
         return libzqhal_get_device_version(handle, reinterpret_cast<libzqhal_device_version_t*>(record.data()));
       },
       0},
      {"status page",
       [](auto handle, auto& record) {
         return libzqhal_get_device_status(handle, reinterpret_cast<libzqhal_status_t*>(record.data()));
       },
       0},
      {"battery page",
       [](auto handle, auto& record) {
         return libzqhal_get_device_battery_status(handle, reinterpret_cast<libzqhal_battery_status_t*>(record.data()));
       },
       0},
      {"log size",
       [](auto handle, auto& record) {
         auto** entries = reinterpret_cast<libzqhal_device_log_entry_t**>(record.data());
         *entries = nullptr;
         uint16_t count = 0;
         return libzqhal_get_device_log(handle, entries, &count);
       },
       0},
      {"log data",
       [](auto handle, auto& record) {
         auto** entries = reinterpret_cast<libzqhal_device_log_entry_t**>(record.data());
         *entries = nullptr;
         uint16_t count = 0;
         return libzqhal_get_device_log(handle, entries, &count);
       },
       1},
      {"device list size",
       [](auto handle, auto& record) {
         auto** entries = reinterpret_cast<libzqhal_device_list_entry_t**>(record.data());
         *entries = nullptr;
         uint16_t count = 0;
         return libzqhal_get_device_list(handle, entries, &count);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> record(512, 0xAB);
    if (std::string(c.name).find("log") != std::string::npos || std::string(c.name).find("list") != std::string::npos) {
      std::fill(record.begin(), record.end(), 0);
    }
    const std::vector<uint8_t> before = record;
    session.Device().InjectFault(
        {ZqSimulatedControllerCardUsbDevice::FaultKind::ShortTransfer, 0x80, 1, static_cast<int32_t>(c.skipReads)});
    ZqStreamCapture errors(2);
    EXPECT_EQ(c.call(session.Handle(), record), LIBZQHAL_ERROR_UNEXPECTED_LENGTH);
    EXPECT_THAT(errors.Text(), HasSubstr("unexpected number of bytes (1/"));
    EXPECT_EQ(record, before);
  }
  // The device list's bulk read that brings nothing.
  session.Card().InjectFault(Fault::ZeroByteBulk);
  libzqhal_device_list_entry_t* entries = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(libzqhal_get_device_list(session.Handle(), &entries, &count), LIBZQHAL_ERROR_UNEXPECTED_LENGTH);
  EXPECT_EQ(entries, nullptr);
}

// Over the serial line a record that stops short never completes: the port times out.
TEST(LibZqHalShortReplies, TimeOutOverTheSerialLine) {
  ZqHalCardSession session(ZqCardFace::Serial);
  session.Card().SetRecord(3, 0, std::vector<uint8_t>(100, 1));
  libzqhal_status_t status;
  std::memset(&status, 0xAB, sizeof(status));
  const std::vector<uint8_t> before = BytesOf(status);
  EXPECT_EQ(libzqhal_get_device_status(session.Handle(), &status), LIBZQHAL_ERROR_SERIAL_TIMEOUT);
  EXPECT_EQ(BytesOf(status), before);
}

}  // namespace

}  // namespace lib_zq_hal_commands_test

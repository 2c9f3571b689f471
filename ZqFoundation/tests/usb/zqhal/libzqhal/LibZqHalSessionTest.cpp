#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lib_zq_hal_session_test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::SizeIs;

namespace {

struct EntryPoint {
  const char* name;
  std::function<uint32_t(libzqhal_handle_t*)> call;
};

// Every entry point that takes a handle, with arguments that would be valid.
std::vector<EntryPoint> EntryPoints() {
  static libzqhal_callback_functions_t table{};
  static uint8_t bytes[1024];
  static uint16_t count = 0;
  static uint32_t word = 0;
  static libzqhal_device_version_t version;
  static libzqhal_capabilities_t capabilities;
  static libzqhal_device_configuration_t configuration;
  static libzqhal_device_firmware_configuration_t firmware;
  static libzqhal_device_hardware_configuration_t hardware;
  static libzqhal_screen_brightness_t brightness;
  static libzqhal_screen_properties_t screen;
  static libzqhal_status_t status;
  static libzqhal_internal_status_t internal;
  static libzqhal_battery_status_t battery;
  static libzqhal_power_status_t power;
  static libzqhal_rtos_byte_pool_status_t pool;
  static libzqhal_rtos_queue_status_t queues;
  static libzqhal_rtos_thread_status_t threads;
  static libzqhal_device_boot_state_data_t bootData;
  static libzqhal_device_boot_meta_data_t bootMeta;
  static libzqhal_device_boot_state_t bootState;
  static libzqhal_test_result_t result;
  auto button = [](libzqhal_button_index_t, libzqhal_button_state_t, void*) {};
  auto log = [](const libzqhal_device_log_entry_t*, void*) {};
  auto powerEvent = [](libzqhal_power_event_t, int32_t, void*) {};
  return {
      {"close", [](auto h) { return libzqhal_close(h); }},
      {"register_callback_handlers", [](auto h) { return libzqhal_register_callback_handlers(h, &table, nullptr); }},
      {"register_button", [=](auto h) { return libzqhal_register_button_event_callback_handler(h, button, nullptr); }},
      {"register_log", [=](auto h) { return libzqhal_register_log_event_callback_handler(h, log, nullptr); }},
      {"register_power",
       [=](auto h) { return libzqhal_register_power_event_callback_handler(h, powerEvent, nullptr); }},
      {"enable_verbose_mode", [](auto h) { return libzqhal_enable_verbose_mode(h); }},
      {"claim", [](auto h) { return libzqhal_claim_usb_main_interface(h); }},
      {"release", [](auto h) { return libzqhal_release_usb_main_interface(h); }},
      {"set_settings_directory", [](auto h) { return libzqhal_set_settings_directory(h, "/tmp"); }},
      {"open_serial_port", [](auto h) { return libzqhal_open_serial_port(h, "/dev/null"); }},
      {"close_serial_port", [](auto h) { return libzqhal_close_serial_port(h); }},
      {"use_serial_port", [](auto h) { return libzqhal_use_serial_port(h); }},
      {"stop_using_serial_port", [](auto h) { return libzqhal_stop_using_serial_port(h); }},
      {"authenticate", [](auto h) { return libzqhal_authenticate_serial_port_connection(h); }},
      {"handle_events", [](auto h) { return libzqhal_handle_events(h); }},
      {"version_prelude", [](auto h) { return libzqhal_get_device_version_prelude(h, bytes); }},
      {"version", [](auto h) { return libzqhal_get_device_version(h, &version); }},
      {"capabilities", [](auto h) { return libzqhal_get_device_capabilities(h, &capabilities); }},
      {"configuration", [](auto h) { return libzqhal_get_device_configuration(h, &configuration); }},
      {"firmware_configuration", [](auto h) { return libzqhal_get_device_firmware_configuration(h, &firmware); }},
      {"hardware_configuration", [](auto h) { return libzqhal_get_device_hardware_configuration(h, &hardware); }},
      {"availability", [](auto h) { return libzqhal_get_device_configuration_availability(h, 1, 2, &word); }},
      {"set_configuration", [](auto h) { return libzqhal_set_device_configuration(h, 1, 2, bytes, 4); }},
      {"reset", [](auto h) { return libzqhal_reset_device(h); }},
      {"suspend", [](auto h) { return libzqhal_suspend_device(h, 1, 100); }},
      {"boot_source", [](auto h) { return libzqhal_set_som_boot_source(h, 1); }},
      {"auto_print", [](auto h) { return libzqhal_reenable_uart_auto_print(h); }},
      {"start_som", [](auto h) { return libzqhal_start_som(h); }},
      {"buzzer", [](auto h) { return libzqhal_activate_device_buzzer_pattern(h, 1); }},
      {"get_brightness", [](auto h) { return libzqhal_get_device_screen_brightness(h, &brightness); }},
      {"set_brightness", [](auto h) { return libzqhal_set_device_screen_brightness(h, 3); }},
      {"screen_properties", [](auto h) { return libzqhal_get_device_screen_properties(h, &screen); }},
      {"screen_frame", [](auto h) { return libzqhal_write_complete_screen_frame(h, bytes, 16); }},
      {"controller_image", [](auto h) { return libzqhal_write_new_controller_image(h, bytes, 16, 1, 1); }},
      {"status", [](auto h) { return libzqhal_get_device_status(h, &status); }},
      {"internal_status", [](auto h) { return libzqhal_get_device_internal_status(h, &internal); }},
      {"battery_status", [](auto h) { return libzqhal_get_device_battery_status(h, &battery); }},
      {"power_status", [](auto h) { return libzqhal_get_device_power_status(h, &power); }},
      {"rtos_pool", [](auto h) { return libzqhal_get_device_rtos_byte_pool_status(h, &pool); }},
      {"rtos_queues", [](auto h) { return libzqhal_get_device_rtos_queue_status(h, &queues); }},
      {"rtos_threads", [](auto h) { return libzqhal_get_device_rtos_thread_status(h, &threads); }},
      {"device_log",
       [](auto h) {
         libzqhal_device_log_entry_t* entries = nullptr;
         return libzqhal_get_device_log(h, &entries, &count);
       }},
      {"bmc_log",
       [](auto h) {
         libzqhal_device_log_entry_t* entries = nullptr;
         return libzqhal_get_bmc_device_log(h, &entries, &count);
       }},
      {"boot_state_data", [](auto h) { return libzqhal_get_device_boot_state_data(h, &bootData); }},
      {"boot_meta_data", [](auto h) { return libzqhal_get_device_boot_meta_data(h, 1, &bootMeta); }},
      {"boot_state", [](auto h) { return libzqhal_get_device_boot_state(h, &bootState); }},
      {"device_list",
       [](auto h) {
         libzqhal_device_list_entry_t* entries = nullptr;
         return libzqhal_get_device_list(h, &entries, &count);
       }},
      {"raw_bulk_write", [](auto h) { return libzqhal_test_raw_bulk_write(h, 16, &result); }},
      {"raw_bulk_read", [](auto h) { return libzqhal_test_raw_bulk_read(h, 16, &result); }},
      {"crc_bulk_write", [](auto h) { return libzqhal_test_crc_bulk_write(h, 16, &result); }},
      {"crc_bulk_read", [](auto h) { return libzqhal_test_crc_bulk_read(h, 16, &result); }},
      {"write_trigger", [](auto h) { return libzqhal_test_write_trigger(h); }},
      {"read_trigger", [](auto h) { return libzqhal_test_read_trigger(h); }},
  };
}

TEST(LibZqHalSession, EveryEntryPointRefusesANullAndAnInvalidHandle) {
  // A handle whose first word is not the magic; room enough for whatever an entry point reads.
  std::vector<uint32_t> notAHandle(16384, 0x12345678u);
  for (const auto& entry : EntryPoints()) {
    SCOPED_TRACE(entry.name);
    {
      ZqStreamCapture errors(2);
      EXPECT_EQ(entry.call(nullptr), LIBZQHAL_ERROR_INVALID_HANDLE);
      EXPECT_THAT(errors.Lines("libzqhal"),
                  ElementsAre(MatchesRegex("libzqhal error \\[libzqhal_[a-z_]+\\([0-9]+\\)\\]: Handle is a "
                                           "NULL-pointer\\.")));
    }
    ZqStreamCapture errors(2);
    EXPECT_EQ(entry.call(reinterpret_cast<libzqhal_handle_t*>(notAHandle.data())), LIBZQHAL_ERROR_INVALID_HANDLE);
    EXPECT_THAT(errors.Lines("libzqhal"), ElementsAre(HasSubstr("]: Handle is invalid.")));
  }
}

TEST(LibZqHalSession, ReportsItsVersionWithoutAHandle) {
  libzqhal_version_t version{};
  ASSERT_EQ(libzqhal_get_version(&version), LIBZQHAL_SUCCESS);
  uint8_t bytes[12];
  std::memcpy(bytes, &version, sizeof(bytes));
  EXPECT_THAT(bytes, ElementsAre(0x01, 0, 0x07, 0, 0x03, 0, 0, 0, 0x7D, 0x39, 0xBA, 0xD0));
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_version(nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), MatchesRegex("libzqhal error \\[libzqhal_get_version\\([0-9]+\\)\\]: The given version "
                                          "struct pointer is NULL\\.\n"));
}

TEST(LibZqHalSession, ANewSessionHasNoCallbacksAndAMissingSlotFailsTheOperation) {
  libzqhal_handle_t* handle = libzqhal_open();
  ASSERT_NE(handle, nullptr);
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_claim_usb_main_interface(handle), LIBZQHAL_ERROR_NO_CALLBACK);
    EXPECT_THAT(errors.Text(), HasSubstr("No callback handler registered for USB claim interface."));
  }
  // A table with NULL slots is accepted; the first operation that needs one fails.
  libzqhal_callback_functions_t table{};
  table.claim_interface = [](uint8_t, void*) { return 0u; };
  EXPECT_EQ(libzqhal_register_callback_handlers(handle, &table, nullptr), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_claim_usb_main_interface(handle), LIBZQHAL_SUCCESS);
  libzqhal_status_t status;
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_status(handle, &status), LIBZQHAL_ERROR_NO_CALLBACK);
  EXPECT_THAT(errors.Lines("libzqhal error"), ElementsAre(HasSubstr("[_zqhal_get_device_status_via_usb("),
                                                          HasSubstr("(0x80000005) Failed to get "
                                                                    "device status over USB."),
                                                          HasSubstr("[libzqhal_get_device_status(")));
  EXPECT_THAT(errors.Lines("libzqhal error")[0], HasSubstr("No callback handler registered for USB control read."));
  EXPECT_EQ(libzqhal_close(handle), LIBZQHAL_SUCCESS);
}

TEST(LibZqHalSession, RegisteringTwiceWarnsForEverySlotAndInstallsTheNewTable) {
  libzqhal_handle_t* handle = libzqhal_open();
  libzqhal_callback_functions_t table;
  std::memset(&table, 0, sizeof(table));
  // Every slot set to something callable of the right type.
  auto** slots = reinterpret_cast<void (**)()>(&table);
  for (size_t i = 0; i < sizeof(table) / sizeof(void (*)()); ++i) slots[i] = reinterpret_cast<void (*)()>(&abort);
  table.claim_interface = [](uint8_t, void*) { return 0x80000077u; };
  ASSERT_EQ(libzqhal_register_callback_handlers(handle, &table, nullptr), LIBZQHAL_SUCCESS);
  table.claim_interface = [](uint8_t, void* user) {
    ++*static_cast<int*>(user);
    return 0u;
  };
  int claims = 0;
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_register_callback_handlers(handle, &table, &claims), LIBZQHAL_WARNING_OVERWRITTEN);
    const auto warnings = errors.Lines("libzqhal warning");
    ASSERT_THAT(warnings, SizeIs(18));
    EXPECT_THAT(warnings[0], MatchesRegex("libzqhal warning \\[libzqhal_register_callback_handlers\\([0-9]+\\)\\]: "
                                          "\\(0x80000002\\) Overwriting an existing claim interface callback function "
                                          "pointer\\."));
    EXPECT_THAT(warnings[17], HasSubstr("Overwriting an existing verify SHA256 checksum callback function pointer."));
  }
  EXPECT_EQ(libzqhal_claim_usb_main_interface(handle), LIBZQHAL_SUCCESS);
  EXPECT_EQ(claims, 1);
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_register_callback_handlers(handle, nullptr, nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given callback function struct pointer is NULL."));
  }
  std::memset(&table, 0, sizeof(table));
  libzqhal_register_callback_handlers(handle, &table, nullptr);
  libzqhal_close(handle);
}

TEST(LibZqHalSession, EventCallbacksAreRegisteredOneByOneAndWarnWhenReplaced) {
  libzqhal_handle_t* handle = libzqhal_open();
  auto button = [](libzqhal_button_index_t, libzqhal_button_state_t, void*) {};
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_register_button_event_callback_handler(handle, nullptr, nullptr),
              LIBZQHAL_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given callback handler function pointer is NULL."));
  }
  EXPECT_EQ(libzqhal_register_button_event_callback_handler(handle, button, nullptr), LIBZQHAL_SUCCESS);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_register_button_event_callback_handler(handle, button, nullptr), LIBZQHAL_WARNING_OVERWRITTEN);
  EXPECT_THAT(errors.Lines("libzqhal warning"),
              ElementsAre(HasSubstr("(0x80000002) Overwriting an existing button event callback function pointer.")));
  libzqhal_close(handle);
}

TEST(LibZqHalSession, ReleasingWithoutAClaimWarnsAndStillAsksTheHost) {
  ZqHalCardSession session(ZqCardFace::Usb);
  ASSERT_EQ(libzqhal_release_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
  session.Host().ClearCalls();
  {
    ZqStreamCapture errors(2);
    // The host refuses: the interface was released already.
    EXPECT_NE(libzqhal_release_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
    EXPECT_THAT(errors.Lines("libzqhal warning"),
                ElementsAre(HasSubstr("Main USB interface not yet claimed. Forgot to claim first?")));
    EXPECT_THAT(errors.Lines("libzqhal error"),
                ElementsAre(HasSubstr("(0x80000000) USB release interface handler failed."),
                            HasSubstr("(0x80000000) Failed to release main USB interface.")));
  }
  EXPECT_THAT(session.Host().CallsOf("release interface"), SizeIs(1));
  // The claim count stayed 0: commands that need a claim are refused.
  libzqhal_device_list_entry_t* entries = nullptr;
  uint16_t count = 0;
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_list(session.Handle(), &entries, &count), LIBZQHAL_ERROR_NOT_CLAIMED);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x8000000b) Main USB interface not yet claimed."));
  ASSERT_EQ(libzqhal_claim_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
}

TEST(LibZqHalSession, ClaimsNest) {
  ZqHalCardSession session(ZqCardFace::Usb);
  libzqhal_callback_functions_t table = session.Host().Table();
  // The host's own claim succeeds once per interface; a counting host allows nesting.
  table.claim_interface = [](uint8_t, void*) { return 0u; };
  table.release_interface = [](uint8_t, void*) { return 0u; };
  libzqhal_register_callback_handlers(session.Handle(), &table, &session.Host());
  ASSERT_EQ(libzqhal_claim_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_release_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
  // One claim is left.
  libzqhal_device_list_entry_t* entries = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(libzqhal_get_device_list(session.Handle(), &entries, &count), LIBZQHAL_SUCCESS);
  libzqhal_free_device_list(entries);
}

TEST(LibZqHalSession, VerboseModeWritesProgressToStandardOutputOnly) {
  ZqHalCardSession session(ZqCardFace::Serial);
  ASSERT_EQ(libzqhal_enable_verbose_mode(session.Handle()), LIBZQHAL_SUCCESS);
  libzqhal_screen_brightness_t level = 0;
  ZqStreamCapture output(1);
  ZqStreamCapture errors(2);
  ASSERT_EQ(libzqhal_get_device_screen_brightness(session.Handle(), &level), LIBZQHAL_SUCCESS);
  EXPECT_THAT(output.Text(), HasSubstr("Sending UART request:\n  Packet size       : 14\n  Frame size        : 22\n"
                                       "  Request command   : 224\n  Request flags     : 1\n"));
  EXPECT_THAT(output.Text(), HasSubstr("Receiving UART frame: .........."));
  EXPECT_EQ(errors.Text(), "");
}

}  // namespace

}  // namespace lib_zq_hal_session_test

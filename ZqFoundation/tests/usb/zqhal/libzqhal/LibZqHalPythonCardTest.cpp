// The library against a second implementation of the card: the python3-serial fake card of
// tests/data/usb/zqhal, on one end of a pseudo-terminal pair that socat links to the library's
// end, and CRC-32 values against python's zlib.crc32.

#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include "support/ZqTestTools.h"
#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace lib_zq_hal_python_card_test {

using testing::HasSubstr;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// A child process with its standard output and error on pipes; terminated when it goes.
class Child {
 public:
  explicit Child(std::vector<std::string> arguments) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child dies with the test, should the test end without stopping it.
    if (::access("/usr/bin/setpriv", X_OK) == 0) {
      arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (error != 0) pid_ = -1;
  }
  ~Child() {
    Terminate();
    ::close(out_);
    ::close(err_);
  }

  bool Started() const { return pid_ > 0; }
  // Reads the output (or error) stream until a line holds `text`; false when the stream ends or
  // the guard passes first. What was read is kept in Transcript().
  bool WaitFor(const std::string& text, bool errorStream, std::chrono::seconds guard = std::chrono::seconds(20)) {
    const int fd = errorStream ? err_ : out_;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 1000) <= 0) continue;
      char c = 0;
      if (::read(fd, &c, 1) != 1) return false;
      transcript_ += c;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.find(text) != std::string::npos) return true;
      line.clear();
    }
    return false;
  }
  const std::string& Transcript() const { return transcript_; }
  void Terminate() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string transcript_;
};

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

template <typename Record>
std::string HexOf(const Record& record) {
  std::vector<uint8_t> bytes(sizeof(record));
  std::memcpy(bytes.data(), &record, sizeof(record));
  return Hex(bytes);
}

// Every read of the command set on one session, as text ("<status> <record> <fields>"): two
// sessions that show the same card give the same lines.
std::vector<std::string> ReadEverything(libzqhal_handle_t* handle) {
  std::vector<std::string> lines;
  auto add = [&](const std::string& name, uint32_t status, const std::string& text) {
    std::ostringstream line;
    line << std::hex << status << " " << name << " " << text;
    lines.push_back(line.str());
  };
  // Each call comes before its record is read: the order of a call's arguments is open.
  uint32_t status = 0;
  uint8_t prelude[6];
  status = libzqhal_get_device_version_prelude(handle, prelude);
  add("prelude", status, Hex({prelude, prelude + 6}));
  libzqhal_device_version_t version;
  status = libzqhal_get_device_version(handle, &version);
  add("version", status, HexOf(version));
  libzqhal_capabilities_t capabilities;
  status = libzqhal_get_device_capabilities(handle, &capabilities);
  add("capabilities", status, HexOf(capabilities));
  libzqhal_device_configuration_t configuration;
  status = libzqhal_get_device_configuration(handle, &configuration);
  add("configuration", status,
      Hex({configuration.block, configuration.block + 16}) + " " + std::to_string(configuration.word) + " " +
          std::to_string(configuration.flags20[2]) + std::to_string(configuration.flag20_4) + " " +
          std::to_string(configuration.number) + " " + std::to_string(configuration.power_shelf_time));
  libzqhal_device_firmware_configuration_t firmware;
  status = libzqhal_get_device_firmware_configuration(handle, &firmware);
  add("firmware configuration", status,
      std::to_string(firmware.number) + " " + std::to_string(firmware.boot_cause) + " " +
          std::to_string(firmware.word));
  libzqhal_device_hardware_configuration_t hardware;
  status = libzqhal_get_device_hardware_configuration(handle, &hardware);
  add("hardware configuration", status, HexOf(hardware));
  uint32_t availability = 0;
  status = libzqhal_get_device_configuration_availability(handle, 3, 4, &availability);
  add("availability", status, std::to_string(availability));
  libzqhal_screen_brightness_t brightness = 0;
  status = libzqhal_get_device_screen_brightness(handle, &brightness);
  add("brightness", status, std::to_string(brightness));
  libzqhal_screen_properties_t screen{};
  status = libzqhal_get_device_screen_properties(handle, &screen);
  add("screen", status,
      std::to_string(screen.max_frame_size) + " " + std::to_string(screen.screen_type) + " " +
          std::to_string(screen.endianness) + " " + std::to_string(screen.byte11));
  libzqhal_status_t page;
  status = libzqhal_get_device_status(handle, &page);
  add("status", status,
      std::to_string(page.error_count) + " " + std::to_string(page.button1_event_count) + " " +
          std::to_string(page.boot_state) + " " + std::to_string(page.complete) + " " +
          std::to_string(page.boot_image_slot) + " " + std::to_string(page.external_power));
  libzqhal_internal_status_t internal;
  status = libzqhal_get_device_internal_status(handle, &internal);
  std::string channels;
  for (float channel : internal.channels) channels += std::to_string(channel) + ",";
  add("internal", status, std::to_string(internal.copy0_3) + " " + std::to_string(internal.flag_word) + " " + channels);
  libzqhal_battery_status_t battery;
  status = libzqhal_get_device_battery_status(handle, &battery);
  add("battery", status,
      std::to_string(battery.charge_percent) + " " + std::to_string(battery.temperature_celsius) + " " +
          std::to_string(battery.time_to_empty_minutes));
  libzqhal_power_status_t power{};
  status = libzqhal_get_device_power_status(handle, &power);
  channels.clear();
  for (float channel : power.channels) channels += std::to_string(channel) + ",";
  for (float current : power.currents) channels += std::to_string(current) + ",";
  add("power", status, std::to_string(power.power_variant) + " " + std::to_string(power.currents_valid) + channels);
  libzqhal_rtos_byte_pool_status_t pool;
  status = libzqhal_get_device_rtos_byte_pool_status(handle, &pool);
  add("pool", status, HexOf(pool));
  libzqhal_rtos_queue_status_t queues;
  status = libzqhal_get_device_rtos_queue_status(handle, &queues);
  add("queues", status, HexOf(queues));
  libzqhal_rtos_thread_status_t threads;
  status = libzqhal_get_device_rtos_thread_status(handle, &threads);
  add("threads", status, HexOf(threads));
  for (int source = 1; source <= 2; ++source) {
    libzqhal_device_log_entry_t* entries = nullptr;
    uint16_t count = 0;
    status = source == 1 ? libzqhal_get_device_log(handle, &entries, &count)
                         : libzqhal_get_bmc_device_log(handle, &entries, &count);
    std::string text = std::to_string(count);
    for (uint16_t i = 0; i < count; ++i) {
      text += " " + std::to_string(entries[i].time_stamp) + ":" + entries[i].source_file_name + ":" +
              std::to_string(entries[i].flags) + ":" + std::to_string(entries[i].value);
    }
    if (entries != nullptr) libzqhal_free_device_log(entries);
    add(source == 1 ? "device log" : "bmc log", status, text);
  }
  libzqhal_device_boot_state_data_t bootData;
  status = libzqhal_get_device_boot_state_data(handle, &bootData);
  add("boot data", status, HexOf(bootData));
  libzqhal_device_boot_meta_data_t bootMeta;
  status = libzqhal_get_device_boot_meta_data(handle, 1, &bootMeta);
  add("boot meta", status, HexOf(bootMeta));
  libzqhal_device_boot_state_t bootState{};
  status = libzqhal_get_device_boot_state(handle, &bootState);
  add("boot state", status, std::to_string(bootState));
  libzqhal_device_list_entry_t* devices = nullptr;
  uint16_t count = 0;
  status = libzqhal_get_device_list(handle, &devices, &count);
  std::string text = std::to_string(count);
  for (uint16_t i = 0; i < count; ++i) {
    text += std::string(" ") + devices[i].device_type_name + "/" + devices[i].device_role_name + "/" +
            std::to_string(devices[i].identity[0]);
  }
  if (devices != nullptr) libzqhal_free_device_list(devices);
  add("device list", status, text);
  return lines;
}

// The JSON records file of the fake card for the records of `card`.
std::string RecordsJson(const ZqSimulatedControllerCard& card, const std::vector<uint8_t>& deviceLog,
                        const std::vector<uint8_t>& bmcLog, const std::vector<uint8_t>& deviceList) {
  const std::pair<int, int> keys[] = {{1, 0},  {1, 1},  {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 64},
                                      {3, 65}, {3, 66}, {4, 1}, {4, 2}, {4, 3}, {5, 0}, {7, 0}, {8, 0}, {225, 0}};
  std::string json = "{\"reads\": {";
  for (size_t i = 0; i < std::size(keys); ++i) {
    json += (i ? ", \"" : "\"") + std::to_string(keys[i].first) + "/" + std::to_string(keys[i].second) + "\": \"" +
            Hex(card.GetRecord(static_cast<uint8_t>(keys[i].first), static_cast<uint16_t>(keys[i].second))) + "\"";
  }
  json += "}, \"device_log\": \"" + Hex(deviceLog) + "\", \"bmc_log\": \"" + Hex(bmcLog) + "\", \"device_list\": \"" +
          Hex(deviceList) + "\", \"availability_flags\": 3}";
  return json;
}

TEST(LibZqHalPythonCard, ExchangesEveryCommandWithTheLibraryOverASocatLink) {
  ZQ_REQUIRE_PYTHON_MODULE("serial");
  ZQ_REQUIRE_TOOL("socat");
  ZqTestTempFolder folder;
  const std::string cardEnd = (folder / "card").string();
  const std::string hostEnd = (folder / "host").string();
  Child socat({"/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + cardEnd, "pty,raw,echo=0,link=" + hostEnd});
  ASSERT_TRUE(socat.Started());
  ASSERT_TRUE(socat.WaitFor("starting data transfer loop", true)) << socat.Transcript();

  // The same records on both cards.
  ZqSimulatedControllerCard reference;
  std::vector<uint8_t> deviceLog;
  for (int i = 0; i < 100; ++i) {  // 1200 bytes: two serial requests
    const auto record = ZqSimulatedControllerCard::LogRecord(i, 10, static_cast<uint8_t>(i), 4, i * 3);
    deviceLog.insert(deviceLog.end(), record.begin(), record.end());
  }
  const auto bmcLog = ZqSimulatedControllerCard::LogRecord(5, 6, 0xF1, 0x41, 7);
  std::vector<uint8_t> deviceList;
  for (uint8_t role = 0; role < 13; ++role) {
    const auto entry = ZqSimulatedControllerCard::DeviceEntry(role, 1, 10, role);
    deviceList.insert(deviceList.end(), entry.begin(), entry.end());
  }
  reference.SetDeviceLog(deviceLog);
  reference.SetBmcLog(bmcLog);
  reference.SetDeviceList(deviceList);
  reference.SetAvailabilityFlags(3);
  ZqTestTempFolder::WriteFile(folder / "records.json", RecordsJson(reference, deviceLog, bmcLog, deviceList));
  ZqTestTempFolder settings;
  const auto setting = ZqWriteAuthenticationSetting(settings.Path(), ZqDummyAuthenticationBlock());

  const std::string script = std::string(ZQ_TEST_DATA_DIR) + "/usb/zqhal/fake_controller_card.py";
  Child card({kPython, script, "--port", cardEnd, "--records", (folder / "records.json").string(), "--auth",
              setting.string(), "--log", (folder / "log.jsonl").string()});
  ASSERT_TRUE(card.WaitFor("ready", false)) << card.Transcript();

  libzqhal_handle_t* handle = libzqhal_open();
  ASSERT_EQ(libzqhal_set_settings_directory(handle, settings.Path().c_str()), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_open_serial_port(handle, hostEnd.c_str()), LIBZQHAL_SUCCESS);
  const auto stty = zqtest::RunRedirected("stty -a -F " + hostEnd, " 2>&1");
  EXPECT_THAT(stty.output, HasSubstr("speed 115200 baud"));
  EXPECT_THAT(stty.output, HasSubstr("min = 0; time = 30;"));
  EXPECT_THAT(stty.output, HasSubstr("-icanon"));
  ASSERT_EQ(libzqhal_use_serial_port(handle), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_authenticate_serial_port_connection(handle), LIBZQHAL_SUCCESS);

  // Every read decodes as it does from the simulated card over USB.
  const auto overPython = ReadEverything(handle);
  {
    ZqHalCardSession usb(ZqCardFace::Usb);
    for (const auto& [command, index] : std::vector<std::pair<int, int>>{{1, 0},
                                                                         {1, 1},
                                                                         {2, 0},
                                                                         {3, 0},
                                                                         {3, 1},
                                                                         {3, 2},
                                                                         {3, 3},
                                                                         {3, 4},
                                                                         {3, 64},
                                                                         {3, 65},
                                                                         {3, 66},
                                                                         {4, 1},
                                                                         {4, 2},
                                                                         {4, 3},
                                                                         {5, 0},
                                                                         {7, 0},
                                                                         {8, 0},
                                                                         {225, 0}}) {
      usb.Card().SetRecord(static_cast<uint8_t>(command), static_cast<uint16_t>(index),
                           reference.GetRecord(static_cast<uint8_t>(command), static_cast<uint16_t>(index)));
    }
    usb.Card().SetDeviceLog(deviceLog);
    usb.Card().SetBmcLog(bmcLog);
    usb.Card().SetDeviceList(deviceList);
    usb.Card().SetAvailabilityFlags(3);
    EXPECT_EQ(overPython, ReadEverything(usb.Handle()));
  }
  for (const auto& line : overPython) EXPECT_THAT(line, testing::StartsWith("0 "));

  // Every write reaches the fake card; the frame and the image byte for byte.
  std::vector<uint8_t> frame(153600);
  std::mt19937 random(7);
  for (auto& byte : frame) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> image(5000);
  for (auto& byte : image) byte = static_cast<uint8_t>(random());
  const uint8_t configuration[3] = {1, 2, 3};
  EXPECT_EQ(libzqhal_set_device_configuration(handle, 1, 2, configuration, 3), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_reset_device(handle), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_suspend_device(handle, 1, 10), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_set_som_boot_source(handle, 2), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_reenable_uart_auto_print(handle), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_start_som(handle), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_activate_device_buzzer_pattern(handle, 22), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_set_device_screen_brightness(handle, 7), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_write_complete_screen_frame(handle, frame.data(), 153600), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_write_new_controller_image(handle, image.data(), 5000, 0x00020103, 2), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_test_write_trigger(handle), LIBZQHAL_SUCCESS);
  libzqhal_screen_brightness_t level = 0;
  EXPECT_EQ(libzqhal_get_device_screen_brightness(handle, &level), LIBZQHAL_SUCCESS);
  EXPECT_EQ(level, 7);
  EXPECT_EQ(libzqhal_close_serial_port(handle), LIBZQHAL_SUCCESS);
  libzqhal_close(handle);
  card.Terminate();

  std::ifstream log(folder / "log.jsonl");
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_THAT(all, HasSubstr("\"command\": 129, \"read\": false, \"index\": 0, \"value\": 0, \"length\": 0, "
                             "\"payload\": \"" +
                             Hex(ZqDummyAuthenticationBlock()) + "\""));
  EXPECT_THAT(all, HasSubstr("\"command\": 226, \"read\": false, \"index\": 2, \"value\": 22528, \"length\": 0, "
                             "\"payload\": \"" +
                             Hex(frame) + "\""));
  EXPECT_THAT(all, HasSubstr("\"command\": 240, \"read\": false"));
  EXPECT_THAT(all, HasSubstr(Hex(image) + "\""));
  for (int command : {5, 48, 50, 51, 64, 128, 130, 254}) {
    EXPECT_THAT(all, HasSubstr("\"command\": " + std::to_string(command) + ", \"read\": false")) << command;
  }
}

TEST(LibZqHalPythonCard, EveryCrc32EqualsZlibs) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZqTestTempFolder folder;
  std::mt19937 random(11);
  std::string expected;
  std::string files;
  const size_t sizes[] = {0, 1, 3, 255, 1032, 65536, 153600};
  for (size_t size : sizes) {
    std::vector<uint8_t> data(size);
    data.reserve(1);  // a valid pointer for no bytes too
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    const auto path = folder / ("data" + std::to_string(size));
    ZqTestTempFolder::WriteFile(path, std::string(data.begin(), data.end()));
    files += " " + path.string();
    uint32_t crc = 0;
    ASSERT_EQ(libzqhal_calculate_crc32(0, data.data(), static_cast<uint32_t>(size), &crc), LIBZQHAL_SUCCESS);
    // In two pieces, the second continuing from the first.
    uint32_t first = 0;
    uint32_t both = 0;
    libzqhal_calculate_crc32(0, data.data(), static_cast<uint32_t>(size / 3), &first);
    libzqhal_calculate_crc32(first, data.data() + size / 3, static_cast<uint32_t>(size - size / 3), &both);
    EXPECT_EQ(both, crc) << size;
    char text[16];
    std::snprintf(text, sizeof(text), "%08x\n", crc);
    expected += text;
  }
  const auto python = zqtest::RunRedirected(std::string(kPython) +
                                                " -c 'import sys, zlib\nfor name in sys.argv[1:]: "
                                                "print(\"%08x\" % zlib.crc32(open(name, \"rb\").read()))'" +
                                                files,
                                            " 2>&1");
  ASSERT_EQ(python.exitCode, 0) << python.output;
  EXPECT_EQ(python.output, expected);
  // A zero length returns the previous value unchanged.
  uint32_t crc = 0;
  const uint8_t byte = 0;
  ASSERT_EQ(libzqhal_calculate_crc32(0x12345678u, &byte, 0, &crc), LIBZQHAL_SUCCESS);
  EXPECT_EQ(crc, 0x12345678u);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_calculate_crc32(0, nullptr, 1, &crc), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(libzqhal_calculate_crc32(0, &byte, 1, nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given data pointer is NULL."));
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given CRC return pointer is NULL."));
}

}  // namespace

}  // namespace lib_zq_hal_python_card_test

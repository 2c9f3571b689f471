// The controller firmware and graphics update on the simulated card, with update packages made
// by the system's zip writer (and by zip) and read through a host table on the system's zip
// reader, JSON reader and SHA-256.

#include "zqf/usb/zqhal/libzqhal/zqhal_sections.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqTestTools.h"
#include "usb/zqhal/libzqhal/ZqHalSectionFixtures.h"
#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"
#include "usb/zqhal/libzqhal/ZqTestHalUpdateHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lib_zq_hal_update_test {

using testing::HasSubstr;
using Card = ZqSimulatedControllerCard;

namespace {

std::string Sha256(const std::vector<uint8_t>& bytes) {
  return ZqCryptoUtils::CalculateSHA256(std::string(bytes.begin(), bytes.end()))->HexValue();
}

std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 7 + i * 31 + (i >> 8));
  return bytes;
}

struct Resource {
  int id = 1;
  int type = 2;
  std::string file;
  std::vector<uint8_t> bytes;
  std::optional<std::string> hash;  // the bytes' digest unless given
};

// An update package: "index.json", two images and graphics resources.
struct Package {
  std::string version = "2.2.0";
  std::optional<std::string> status = "release";
  std::string product = "fendral";
  std::string controller = "amc";
  std::string imageVersion = "2.2.7";
  std::vector<uint8_t> imageA = Bytes(20000, 1);
  std::vector<uint8_t> imageB = Bytes(30000, 2);
  std::optional<std::string> hashA;
  std::optional<std::string> hashB;
  std::optional<bool> updateGraphics;
  std::vector<Resource> resources;
  std::vector<int> keys;  // the resources' keys; 1, 2, 3, ... unless given

  std::string Index() const {
    std::string graphics;
    for (size_t i = 0; i < resources.size(); ++i) {
      const auto& resource = resources[i];
      graphics += (i ? ", \"" : "\"") + std::to_string(keys.empty() ? static_cast<int>(i) + 1 : keys[i]) +
                  "\": {\"resource_id\": " + std::to_string(resource.id) +
                  ", \"resource_type\": " + std::to_string(resource.type) + ", \"resource_file\": \"" + resource.file +
                  "\", \"hash\": \"" + resource.hash.value_or(Sha256(resource.bytes)) + "\"}";
    }
    std::string controllerObject =
        "{\"image_version\": \"" + imageVersion +
        "\", \"images\": {\"image_a\": {\"filename\": \"image_a.bin\", \"hash\": \"" + hashA.value_or(Sha256(imageA)) +
        "\"}, \"image_b\": {\"filename\": \"image_b.bin\", \"hash\": \"" + hashB.value_or(Sha256(imageB)) + "\"}}";
    if (updateGraphics)
      controllerObject += std::string(", \"update_graphics_resources\": ") + (*updateGraphics ? "true" : "false");
    controllerObject += ", \"graphics_resources\": {" + graphics + "}}";
    std::string index = "{\"version\": \"" + version + "\"";
    if (status) index += ", \"status\": \"" + *status + "\"";
    index += ", \"products\": {\"" + product + "\": {\"" + controller + "\": " + controllerObject + "}}}";
    return index;
  }

  // The members as files.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Members() const {
    const std::string index = Index();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> members = {
        {"index.json", std::vector<uint8_t>(index.begin(), index.end())},
        {"image_a.bin", imageA},
        {"image_b.bin", imageB}};
    for (const auto& resource : resources) members.emplace_back(resource.file, resource.bytes);
    return members;
  }

  std::shared_ptr<ZqIoUtils::ArchiveReader> Zip() const {
    auto writer = ZqIoUtils::CreateZipArchive();
    for (const auto& [name, bytes] : Members()) {
      writer->AddData(name, *ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size()));
    }
    return ZqIoUtils::OpenZipArchive(std::shared_ptr<const ZqDataBlock>(writer->Finalize()));
  }
};

std::vector<Resource> Resources(size_t count, size_t size) {
  std::vector<Resource> resources;
  for (size_t i = 0; i < count; ++i) {
    resources.push_back({static_cast<int>(i + 10), static_cast<int>(i % 3), "icon_" + std::to_string(i) + ".png",
                         Bytes(size, static_cast<uint8_t>(i + 5)), std::nullopt});
  }
  return resources;
}

// What an update may change on the card.
struct CardState {
  std::vector<uint8_t> primary;
  std::vector<uint8_t> secondary;
  std::vector<uint8_t> slot1;
  std::vector<uint8_t> slot2;
  bool operator==(const CardState&) const = default;
};

class LibZqHalUpdate : public testing::Test {
 protected:
  LibZqHalUpdate() : session_(ZqCardFace::Usb), host_(session_.Host()) {}
  void SetUp() override {
    ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), LIBZQHAL_CARD_PLUMET), LIBZQHAL_SUCCESS);
    const auto table = host_.Table();
    libzqhal_register_callback_handlers(Handle(), &table, &host_);
    zqhal_set_update_settle_time(Handle(), 0);
    TheCard().ClearRequests();
  }
  void TearDown() override {
    // Everything the library was given is given back, whatever the outcome.
    EXPECT_EQ(host_.OpenFiles(), 0u);
    EXPECT_EQ(host_.OpenDocuments(), 0u);
  }
  libzqhal_handle_t* Handle() { return session_.Handle(); }
  Card& TheCard() { return session_.Card(); }
  CardState State() {
    return {TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0),
            TheCard().GetEepromNodeMemory(Card::kSecondaryEepromNode, 0), TheCard().GetImageSlot(1).image,
            TheCard().GetImageSlot(2).image};
  }
  uint32_t Update(const Package& package, bool force = false) {
    const auto archive = package.Zip();
    return libzqhal_update_firmware(Handle(), archive.get(), force);
  }
  std::vector<uint8_t> Secondary(size_t at, size_t size) {
    return ZqSlice(TheCard().GetEepromNodeMemory(Card::kSecondaryEepromNode, 0), at, size);
  }
  std::vector<uint8_t> Primary(size_t at, size_t size) {
    return ZqSlice(TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0), at, size);
  }

  ZqHalCardSession session_;
  ZqTestHalUpdateHost host_;
};

TEST_F(LibZqHalUpdate, WritesTheImageToTheSlotTheCardDoesNotRunFrom) {
  const Package package;
  ASSERT_EQ(Update(package), LIBZQHAL_SUCCESS);
  EXPECT_EQ(TheCard().GetImageSlot(2).image, package.imageB);
  EXPECT_EQ(TheCard().GetImageSlot(2).version, 2u | (2u << 8) | (7u << 16));
  EXPECT_FALSE(TheCard().GetImageSlot(1).filled);
  // The package's version and the release property are recorded.
  EXPECT_EQ(Primary(0x1006, 4), std::vector<uint8_t>({2, 2, 0, 0}));
  EXPECT_EQ(Primary(0x100D, 1), std::vector<uint8_t>({1}));

  TheCard().SetRunningSlot(2);
  Package next;
  next.version = "2.3.0";
  ASSERT_EQ(Update(next), LIBZQHAL_SUCCESS);
  EXPECT_EQ(TheCard().GetImageSlot(1).image, next.imageA);

  TheCard().SetRunningSlot(0);
  const CardState before = State();
  ZqStreamCapture errors(2);
  EXPECT_EQ(Update(next), LIBZQHAL_ERROR_INVALID_DATA);
  EXPECT_THAT(errors.Text(), HasSubstr("Error. Unexpected active image slot 0"));
  EXPECT_EQ(State(), before);
}

TEST_F(LibZqHalUpdate, RefusesAPackageBelowTheMinimumAndSkipsTheInstalledOne) {
  const CardState before = State();
  Package old;
  old.version = "1.1.9";
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(Update(old), LIBZQHAL_ERROR_FIRMWARE_TOO_OLD);
    EXPECT_THAT(errors.Text(),
                HasSubstr("Error! Firmware (1.1.9) does not meet the minimum requirement of the device (1.2).\n\n"));
  }
  Package installed;
  installed.version = "2.1.5";
  {
    ZqStreamCapture output(1);
    EXPECT_EQ(Update(installed), LIBZQHAL_ERROR_FIRMWARE_IDENTICAL);
    EXPECT_EQ(output.Text(), "Firmware version is identical to existing firmware. No update necessary.\n");
  }
  EXPECT_EQ(State(), before);
  ASSERT_EQ(Update(installed, true), LIBZQHAL_SUCCESS);
  EXPECT_EQ(TheCard().GetImageSlot(2).image, installed.imageB);
  // The build takes no part in the minimum check.
  Package newer;
  newer.version = "1.2.0";
  EXPECT_EQ(Update(newer), LIBZQHAL_SUCCESS);
}

TEST_F(LibZqHalUpdate, ParsesVersionTextsAsTheirPartsSay) {
  struct Case {
    const char* text;
    uint32_t status;
    std::vector<uint8_t> stored;
  };
  for (const Case& c : {Case{"1.2.3.4", 0, {1, 2, 3, 0}}, Case{"01.02.0300", 0, {1, 2, 0x2C, 1}},
                        Case{"1..2.3", 0, {1, 2, 3, 0}}, Case{"1.2", LIBZQHAL_ERROR_NOT_FOUND, {}}}) {
    SCOPED_TRACE(c.text);
    Package package;
    package.version = c.text;
    ZqStreamCapture errors(2);
    EXPECT_EQ(Update(package, true), c.status);
    if (c.status == 0) {
      EXPECT_EQ(Primary(0x1006, 4), c.stored);
    } else {
      EXPECT_THAT(errors.Text(), HasSubstr("Build is missing from version string (1.2)."));
    }
  }
}

TEST_F(LibZqHalUpdate, BuildsTheGraphicsSectionFromTheResourcesOrWritesItEmpty) {
  TheCard().SetEepromNodeMemory(Card::kSecondaryEepromNode, 0, [&] {
    auto memory = TheCard().GetEepromNodeMemory(Card::kSecondaryEepromNode, 0);
    std::fill(memory.begin() + 0x0500, memory.begin() + 0xF800, 0x66);
    return memory;
  }());
  Package package;
  package.updateGraphics = true;
  package.resources = {{7, 1, "logo.png", Bytes(300, 3), std::nullopt},
                       {9, 4, "battery.png", Bytes(1000, 4), std::nullopt}};
  ASSERT_EQ(Update(package), LIBZQHAL_SUCCESS);
  std::vector<uint8_t> expected(480 + 1300, 0);
  expected[0] = 0x61;
  expected[1] = 0x6D;
  expected[2] = 0x63;
  expected[3] = 0xFF;
  expected[4] = 1;
  expected[6] = 2;
  const uint16_t first = 0x0420 + 480;
  const uint16_t second = first + 300;
  const std::vector<uint8_t> entries = {
      7, 1, 0, 0, static_cast<uint8_t>(first),  static_cast<uint8_t>(first >> 8),  0x2C, 0x01,
      9, 4, 0, 0, static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8), 0xE8, 0x03};
  std::copy(entries.begin(), entries.end(), expected.begin() + 16);
  std::copy(package.resources[0].bytes.begin(), package.resources[0].bytes.end(), expected.begin() + 480);
  std::copy(package.resources[1].bytes.begin(), package.resources[1].bytes.end(), expected.begin() + 780);
  EXPECT_EQ(Secondary(0x0420, expected.size()), expected);
  // The rest of the AMC space is erased.
  const size_t end = 0x0420 + expected.size();
  EXPECT_EQ(Secondary(end, 0xF800 - end), std::vector<uint8_t>(0xF800 - end, 0xFF));

  for (std::optional<bool> flag : {std::optional<bool>(), std::optional<bool>(false)}) {
    Package plain = package;
    plain.updateGraphics = flag;
    plain.version = flag ? "2.4.0" : "2.3.0";
    ASSERT_EQ(Update(plain), LIBZQHAL_SUCCESS);
    EXPECT_EQ(Secondary(0x0420, 16),
              std::vector<uint8_t>({0x61, 0x6D, 0x63, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The icons are gone until an update with graphics.
    EXPECT_EQ(Secondary(0x0430, 0xF800 - 0x0430), std::vector<uint8_t>(0xF800 - 0x0430, 0xFF));
  }
}

TEST_F(LibZqHalUpdate, EndsTheResourceListAtTheFirstMissingKey) {
  Package package;
  package.updateGraphics = true;
  package.resources = Resources(3, 10);
  package.keys = {1, 2, 4};
  ASSERT_EQ(Update(package), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Secondary(0x0420 + 6, 1), std::vector<uint8_t>({2}));
  EXPECT_THAT(host_.FilesAskedFor(), testing::Not(testing::Contains("icon_2.png")));
}

TEST_F(LibZqHalUpdate, KeepsTheGraphicsLimitsBeforeTheCardChanges) {
  Package many;
  many.updateGraphics = true;
  many.resources = Resources(58, 16);
  ASSERT_EQ(Update(many), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Secondary(0x0420 + 6, 1), std::vector<uint8_t>({58}));
  const CardState before = State();
  struct Case {
    const char* name;
    std::vector<Resource> resources;
    const char* message;
  };
  const Case cases[] = {
      {"59 resources", Resources(59, 16), "Graphics section resource count exceeds supported number (59/58)."},
      {"one byte too many", Resources(2, (65535 - 480) / 2 + 1),
       "Graphics section total size too large (65536/65535)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Package package;
    package.version = "2.5.0";
    package.updateGraphics = true;
    package.resources = c.resources;
    ZqStreamCapture errors(2);
    EXPECT_EQ(Update(package), LIBZQHAL_ERROR_TOO_MUCH_DATA);
    EXPECT_THAT(errors.Text(), HasSubstr(c.message));
    EXPECT_EQ(State(), before);
  }
}

TEST(LibZqHalGraphicsSection, HoldsUpTo65535Bytes) {
  std::vector<uint8_t> bytes(65535 - 480);
  zqhal_resource_t resource{1, 2, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, nullptr};
  uint8_t* section = nullptr;
  uint16_t size = 0;
  ASSERT_EQ(_zqhal_create_graphics_section_data(&resource, 1, 0x0420, &section, &size), LIBZQHAL_SUCCESS);
  EXPECT_EQ(size, 65535);
  free(section);
  resource.size += 1;
  ZqStreamCapture errors(2);
  EXPECT_EQ(_zqhal_create_graphics_section_data(&resource, 1, 0x0420, &section, &size), LIBZQHAL_ERROR_TOO_MUCH_DATA);
  ASSERT_EQ(_zqhal_create_graphics_section_data(nullptr, 0, 0x0420, &section, &size), LIBZQHAL_SUCCESS);
  EXPECT_EQ(size, 480);
  EXPECT_EQ(section[6], 0);
  free(section);
}

TEST_F(LibZqHalUpdate, ChecksEveryChecksumBeforeTheCardChanges) {
  const CardState before = State();
  Package wrongImage;
  wrongImage.hashB = Sha256(Bytes(10, 9));
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(Update(wrongImage), ZqTestHalUpdateHost::kFailure);
    EXPECT_THAT(errors.Text(), HasSubstr("(0x80000000) Failed to to verify image file checksum."));
  }
  Package wrongResource;
  wrongResource.updateGraphics = true;
  wrongResource.resources = Resources(3, 200);
  wrongResource.resources[1].hash = Sha256(wrongResource.resources[1].bytes);
  wrongResource.resources[1].bytes[100] ^= 1;  // changed after hashing
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(Update(wrongResource), ZqTestHalUpdateHost::kFailure);
    EXPECT_THAT(errors.Text(), HasSubstr("Failed to verify the checksum of graphics resource \"icon_1.png\"."));
  }
  EXPECT_EQ(State(), before);
  for (const auto& request : TheCard().Requests()) {
    EXPECT_NE(request.command, 38);
    EXPECT_NE(request.command, 240);
  }
}

TEST_F(LibZqHalUpdate, StampsOnlyAReleaseAsARelease) {
  struct Case {
    std::optional<std::string> status;
    bool release;
  };
  const Case cases[] = {{"release", true}, {"rel", false},        {"r", false},
                        {"", false},       {std::nullopt, false}, {"releases", false}};
  int build = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.value_or("(absent)"));
    ASSERT_EQ(libzqhal_toggle_production_release_stamp(Handle(), 1), LIBZQHAL_SUCCESS);
    Package package;
    package.version = "2.6." + std::to_string(++build);
    package.status = c.status;
    ZqStreamCapture errors(2);
    ASSERT_EQ(Update(package), LIBZQHAL_SUCCESS);
    EXPECT_EQ(Primary(0x100D, 1), std::vector<uint8_t>({static_cast<uint8_t>(c.release ? 1 : 0)}));
    EXPECT_EQ(Primary(10, 2), c.release ? std::vector<uint8_t>({0x60, 0x0D}) : std::vector<uint8_t>({0, 0}));
    EXPECT_EQ(errors.Text().find("Non-release firmware applied.") != std::string::npos, !c.release);
  }
}

TEST_F(LibZqHalUpdate, RebuildsAnInvalidSecondaryMasterAfterTheAmcAndGraphicsSections) {
  auto memory = TheCard().GetEepromNodeMemory(Card::kSecondaryEepromNode, 0);
  memory[0] = 0;
  TheCard().SetEepromNodeMemory(Card::kSecondaryEepromNode, 0, memory);
  ZqStreamCapture errors(2);
  ASSERT_EQ(Update(Package()), LIBZQHAL_SUCCESS);
  EXPECT_THAT(errors.Text(), HasSubstr("warning [zqhal_update_firmware_steps("));
  EXPECT_THAT(errors.Text(), HasSubstr("Invalid secondary EEPROM master section. Will write new one."));
  uint8_t master[14];
  zqhal_build_default_secondary_master_section(master);
  EXPECT_EQ(Secondary(0, 14), std::vector<uint8_t>(master, master + 14));
  // The writes to the secondary EEPROM: the AMC space, the AMC section, the graphics section,
  // and last the master section at 0.
  std::vector<uint32_t> addresses;
  for (const auto& request : TheCard().Requests()) {
    if (request.command == 38 && request.index == Card::kSecondaryEepromNode) {
      addresses.push_back(request.payload[3] | (request.payload[4] << 8));
    }
  }
  ASSERT_GE(addresses.size(), 3u);
  EXPECT_EQ(addresses[addresses.size() - 3], 0x0400u);
  EXPECT_EQ(addresses[addresses.size() - 2], 0x0420u);
  EXPECT_EQ(addresses.back(), 0u);
}

TEST_F(LibZqHalUpdate, RefusesAnAmcSpaceThatWouldWrapRound) {
  auto memory = TheCard().GetEepromNodeMemory(Card::kSecondaryEepromNode, 0);
  memory[12] = 0x00;  // end of the AMC space 0x0600: less than the AMC address plus 1024
  memory[13] = 0x06;
  TheCard().SetEepromNodeMemory(Card::kSecondaryEepromNode, 0, memory);
  const CardState before = State();
  ZqStreamCapture errors(2);
  EXPECT_EQ(Update(Package()), LIBZQHAL_ERROR_INVALID_DATA);
  EXPECT_THAT(errors.Text(), HasSubstr("AMC space (0x0400 to 0x0600) is invalid."));
  EXPECT_EQ(State(), before);
}

TEST_F(LibZqHalUpdate, FailsAtTheControllerKeyOfAnUnknownProduct) {
  auto version = TheCard().GetRecord(1, 1);
  version[113] = 0x04;  // product 0x0C04
  TheCard().SetRecord(1, 1, version);
  Package package;
  package.product = "unknown";
  ZqStreamCapture errors(2);
  EXPECT_EQ(Update(package), LIBZQHAL_ERROR_UNKNOWN_PRODUCT);
  EXPECT_THAT(errors.Text(), HasSubstr("Unknown product ID (0x0c04)."));
}

TEST_F(LibZqHalUpdate, NeedsItsSlotsAndAnArchive) {
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_update_firmware(Handle(), nullptr, false), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given firmware archive pointer is NULL."));
  auto table = host_.Table();
  table.free_json = nullptr;
  libzqhal_register_callback_handlers(Handle(), &table, &host_);
  const auto archive = Package().Zip();
  EXPECT_EQ(libzqhal_update_firmware(Handle(), archive.get(), false), LIBZQHAL_ERROR_NO_CALLBACK);
  EXPECT_THAT(errors.Text(), HasSubstr("No callback handler registered for [free_json]."));
  EXPECT_TRUE(host_.FilesAskedFor().empty());
}

// The update and another thread's commands on the same session never interleave on the card,
// nor do the commands that the event poll's callbacks send.
TEST_F(LibZqHalUpdate, RunsWhileEveryOtherOperationOfTheSessionWaits) {
  // The other thread sends a bounded number of commands, so that the card's log keeps them all
  // however long a busy machine holds any thread off: 10 before the update starts, then while it
  // runs (at most kWhileRunning, after which it waits for the update's end), then 10 after it.
  constexpr int kBefore = 10;
  constexpr int kWhileRunning = 800;
  constexpr int kAfter = 10;
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::condition_variable changed;
  int commands = 0;
  bool started = false;
  bool updated = false;
  libzqhal_register_button_event_callback_handler(
      Handle(), [](auto, auto, void*) {}, nullptr);
  libzqhal_register_log_event_callback_handler(
      Handle(), [](const libzqhal_device_log_entry_t*, void*) {}, nullptr);
  libzqhal_register_power_event_callback_handler(
      Handle(),
      [](libzqhal_power_event_t, int32_t, void* handle) {
        libzqhal_battery_status_t battery;
        libzqhal_get_device_battery_status(static_cast<libzqhal_handle_t*>(handle), &battery);
      },
      Handle());
  std::thread poll([&] {
    while (!done) libzqhal_handle_events(Handle());
  });
  std::thread other([&] {
    const auto command = [&] {
      libzqhal_screen_brightness_t level = 0;
      TheCard().RaisePower(7, 1);
      // Counted whatever the answer: on a busy machine a read may time out.
      libzqhal_get_device_screen_brightness(Handle(), &level);
      std::lock_guard<std::mutex> lock(mutex);
      ++commands;
      changed.notify_all();
    };
    for (int i = 0; i < kBefore; ++i) command();
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return started; });
    }
    for (int i = 0; i < kWhileRunning; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (updated) break;
      }
      command();
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return updated; });
    }
    for (int i = 0; i < kAfter; ++i) command();
  });
  Package package;
  package.updateGraphics = true;
  package.resources = Resources(4, 3000);
  const auto archive = package.Zip();
  // The update starts while the other thread is sending commands.
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return commands >= kBefore; });
    started = true;
    changed.notify_all();
  }
  const uint32_t status = libzqhal_update_firmware(Handle(), archive.get(), false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    updated = true;
    changed.notify_all();
  }
  other.join();
  done = true;
  poll.join();
  ASSERT_EQ(status, LIBZQHAL_SUCCESS);
  // The card's log: brightness and battery reads, then the update's requests in one block, then
  // reads again; none of them pushed out of it.
  const auto requests = TheCard().Requests();
  ASSERT_LT(requests.size(), Card::kRequestLogSize);
  std::vector<int> blocks;
  for (const auto& request : requests) {
    const int kind = request.command == 224 || (request.command == 3 && request.index == 2) ? 0 : 1;
    if (blocks.empty() || blocks.back() != kind) blocks.push_back(kind);
  }
  EXPECT_EQ(blocks, std::vector<int>({0, 1, 0}));
}

TEST_F(LibZqHalUpdate, AcceptsAPackageThatUnzipAndSha256sumAgreeWith) {
  ZQ_REQUIRE_TOOL("zip");
  ZQ_REQUIRE_TOOL("unzip");
  ZqTestTempFolder folder;
  Package package;
  package.updateGraphics = true;
  package.resources = Resources(2, 500);
  // The digests as sha256sum gives them.
  for (auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
           {"image_a.bin", package.imageA}, {"image_b.bin", package.imageB}}) {
    ZqTestTempFolder::WriteFile(folder / name, std::string(bytes.begin(), bytes.end()));
  }
  auto digest = [&](const std::string& name) {
    const auto result = zqtest::RunRedirected("cd " + folder.Path().string() + " && sha256sum " + name, " 2>&1");
    return result.output.substr(0, 64);
  };
  for (auto& resource : package.resources) {
    ZqTestTempFolder::WriteFile(folder / resource.file, std::string(resource.bytes.begin(), resource.bytes.end()));
    resource.hash = digest(resource.file);
  }
  package.hashA = digest("image_a.bin");
  package.hashB = digest("image_b.bin");
  // A resource changed after it was hashed.
  Package changed = package;
  changed.version = "2.7.0";
  changed.resources[0].bytes[7] ^= 0x80;
  for (const auto& [name, zipName] : {std::pair<const Package*, std::string>{&package, "good.zip"},
                                      std::pair<const Package*, std::string>{&changed, "changed.zip"}}) {
    ZqTestTempFolder members;
    std::string files;
    for (const auto& [member, bytes] : name->Members()) {
      ZqTestTempFolder::WriteFile(members / member, std::string(bytes.begin(), bytes.end()));
      files += " " + member;
    }
    const auto zip = zqtest::RunRedirected(
        "cd " + members.Path().string() + " && zip -q " + (folder / zipName).string() + files, " 2>&1");
    ASSERT_EQ(zip.exitCode, 0) << zip.output;
    const auto test = zqtest::RunRedirected("unzip -t " + (folder / zipName).string(), " 2>&1");
    ASSERT_EQ(test.exitCode, 0) << test.output;
  }
  const auto good = ZqIoUtils::OpenZipArchive((folder / "good.zip").string());
  ASSERT_EQ(libzqhal_update_firmware(Handle(), good.get(), false), LIBZQHAL_SUCCESS);
  EXPECT_EQ(TheCard().GetImageSlot(2).image, package.imageB);
  const CardState before = State();
  const auto bad = ZqIoUtils::OpenZipArchive((folder / "changed.zip").string());
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_update_firmware(Handle(), bad.get(), false), ZqTestHalUpdateHost::kFailure);
  EXPECT_THAT(errors.Text(), HasSubstr("graphics resource \"icon_0.png\""));
  EXPECT_EQ(State(), before);
}

}  // namespace

}  // namespace lib_zq_hal_update_test

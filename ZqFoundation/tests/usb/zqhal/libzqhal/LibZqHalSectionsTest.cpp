// EEPROM sections: factory defaults of every card against the fixtures of the section tables,
// the stored sections read back, and the secondary EEPROM operations.

#include "zqf/usb/zqhal/libzqhal/zqhal_sections.h"

#include "usb/zqhal/libzqhal/ZqHalSectionFixtures.h"
#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace lib_zq_hal_sections_test {

using testing::HasSubstr;
using testing::IsEmpty;
using Card = ZqSimulatedControllerCard;
using Fault = ZqSimulatedControllerCard::Fault;

namespace {

// Runs its tests once for each face of the card. No factory data is written beforehand, so a test
// that needs stored sections writes them itself, and one that does not starts from erased memory.
class LibZqHalSections : public testing::TestWithParam<ZqCardFace> {
 protected:
  LibZqHalSections() : session_(GetParam()), fixtures_(ZqHalSectionFixtures::Get()) {}
  void SetUp() override { ZQ_REQUIRE_PROVIDED(!fixtures_.sections.empty(), ZqHalSectionFixtures::kNotWritten); }
  libzqhal_handle_t* Handle() { return session_.Handle(); }
  Card& TheCard() { return session_.Card(); }
  std::vector<uint8_t> Primary(size_t at, size_t size) {
    return ZqSlice(TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0), at, size);
  }
  // Like Primary, this looks straight into the simulated memory, so what the library wrote is
  // judged without its own read functions.
  std::vector<uint8_t> Secondary(size_t at, size_t size) {
    return ZqSlice(TheCard().GetEepromNodeMemory(Card::kSecondaryEepromNode, 0), at, size);
  }

  ZqHalCardSession session_;
  const ZqHalSectionFixtures& fixtures_;
};

TEST_P(LibZqHalSections, WritesTheMainCardsFactorySectionsAsTheTablesGiveThem) {
  // Graphics from an earlier update are gone afterwards.
  TheCard().SetEepromNodeMemory(Card::kSecondaryEepromNode, 0, std::vector<uint8_t>(65536, 0x5C));
  // One call for the main card sets up both EEPROMs, the primary and the secondary.
  ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), LIBZQHAL_CARD_PLUMET), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Primary(0, 24), fixtures_["primary_master"]);
  EXPECT_EQ(Primary(0x0400, 1024), fixtures_["config_3074"]);
  EXPECT_EQ(Primary(0x1000, 1024), fixtures_["firmware"]);
  EXPECT_EQ(Primary(0x2000, 64), fixtures_["hardware"]);
  EXPECT_EQ(Primary(0x3000, 64), fixtures_["upgrade_log"]);
  EXPECT_EQ(Primary(0x4000, 64), fixtures_["error_log"]);
  EXPECT_EQ(Primary(0xFC00, 32), fixtures_["primary_production"]);
  // The version section lies apart from the others, in the memory with index 1 of the primary
  // node.
  EXPECT_EQ(ZqSlice(TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 1), 0, 128), fixtures_["version"]);
  EXPECT_EQ(Secondary(0, 14), fixtures_["secondary_master"]);
  EXPECT_EQ(Secondary(0x0400, 32), fixtures_["amc"]);
  // The graphics section follows directly on the 32 bytes of the AMC section: 0x0400 + 0x20 is
  // 0x0420.
  EXPECT_EQ(Secondary(0x0420, 16), fixtures_["empty_graphics"]);
  // The magic as it lies in the EEPROM.
  EXPECT_EQ(Primary(0, 5), std::vector<uint8_t>({0x61, 0x6D, 0x63, 0xFF, 0x01}));
  // The master sections' CRC-32, recomputed with their CRC field 0.
  for (auto [at, size] : {std::pair<size_t, size_t>{0, 24}}) {
    auto master = Primary(at, size);
    // The CRC fills bytes 6 to 9, lowest first. The cast keeps a top byte of 0x80 or more from
    // being shifted into the sign bit of an int.
    const uint32_t stored = master[6] | (master[7] << 8) | (master[8] << 16) | (static_cast<uint32_t>(master[9]) << 24);
    // The checksum covers its own field as zeros. With the stored value left in place, the result
    // would not match.
    std::fill(master.begin() + 6, master.begin() + 10, 0);
    uint32_t crc = 0;
    libzqhal_calculate_crc32(0, master.data(), static_cast<uint32_t>(size), &crc);
    EXPECT_EQ(crc, stored);
  }
}

TEST_P(LibZqHalSections, WritesTheFactorySectionsOfEveryOtherCard) {
  // Goes into the same primary EEPROM as the main card's set-up; the config section is the one
  // that differs between the two fixtures used.
  ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), LIBZQHAL_CARD_LARCHET), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Primary(0x0400, 1024), fixtures_["config_3075"]);
  // The second controller's production section names the main card, as the factory writes it.
  EXPECT_EQ(Primary(0xFC00, 32), fixtures_["primary_production"]);
  // Without this, the search below would find a write of the controller set up just before.
  TheCard().ClearRequests();
  ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), LIBZQHAL_CARD_BATTERY), LIBZQHAL_SUCCESS);
  const auto bmc = TheCard().GetI2cEepromMemory(2, 0, 0x51);
  EXPECT_EQ(ZqSlice(bmc, 0xFC00, 32), fixtures_["bmc_production"]);
  EXPECT_EQ(ZqSlice(bmc, 0, 10), fixtures_["bmc_master"]);
  // The production section goes first.
  const auto requests = TheCard().Requests();
  const auto first =
      std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.command == 35 || r.command == 32; });
  // Must hold before the iterator is used, since the end iterator may not be dereferenced.
  ASSERT_NE(first, requests.end());
  // Payload bytes 3 and 4 carry the EEPROM address low byte first, so 0x00 and 0xFC mean the
  // production section. With the master written later, a set-up that breaks off here leaves no
  // master behind, as StopsTheBatteryControllersSetUpAtItsFirstFailure checks.
  EXPECT_EQ(first->payload[3] | (first->payload[4] << 8), 0xFC00);
  for (uint32_t card : {LIBZQHAL_CARD_DISPLAY, LIBZQHAL_CARD_MICROPHONE_FRONT, LIBZQHAL_CARD_INTER_CONNECT}) {
    SCOPED_TRACE(card);
    ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), card), LIBZQHAL_SUCCESS);
    uint8_t bus = 0;
    uint8_t address = 0;
    // Asks the library where the card's EEPROM sits, so bus and address are not listed a second
    // time here.
    _zqhal_get_bus_index_and_device_addresses_for_card_id(card, &bus, &address);
    EXPECT_EQ(ZqSlice(TheCard().GetI2cEepromMemory(1, bus, address), 0, 32),
              fixtures_["production_" + std::to_string(card)]);
  }
  TheCard().ClearRequests();
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_write_default_data_for_card(Handle(), 2510055), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("Card ID value (2510055) is invalid."));
  // Two messages are expected for one failure: the reason, then the operation that failed because
  // of it, with the error code in front.
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) Failed to write default data for card (2510055)."));
  EXPECT_THAT(TheCard().Requests(), IsEmpty());
}

TEST_P(LibZqHalSections, ReadsTheStoredSectionsOfEachCard) {
  for (uint32_t card : {LIBZQHAL_CARD_PLUMET, LIBZQHAL_CARD_BATTERY, LIBZQHAL_CARD_DISPLAY,
                        LIBZQHAL_CARD_MICROPHONE_FRONT, LIBZQHAL_CARD_INTER_CONNECT}) {
    ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), card), LIBZQHAL_SUCCESS);
  }
  // The readers take a bare pointer and no length, so size has to be the full length of the
  // section; a smaller buffer would be overrun.
  struct Case {
    const char* fixture;
    size_t size;
    std::function<uint32_t(uint8_t*)> read;
  };
  // Where a reader takes two numbers before the buffer, 0, 0 lets it look up the section's address
  // in the master section. The readers without them have no address to choose.
  const Case cases[] = {
      {"primary_master", 24, [&](uint8_t* d) { return libzqhal_read_stored_primary_master_section(Handle(), d); }},
      {"config_3074", 1024, [&](uint8_t* d) { return libzqhal_read_stored_config_section(Handle(), 0, 0, d); }},
      {"firmware", 1024, [&](uint8_t* d) { return libzqhal_read_stored_firmware_section(Handle(), 0, 0, d); }},
      {"hardware", 64, [&](uint8_t* d) { return libzqhal_read_stored_hardware_section(Handle(), 0, 0, d); }},
      {"upgrade_log", 64, [&](uint8_t* d) { return libzqhal_read_stored_upgrade_log_section(Handle(), 0, 0, d); }},
      {"error_log", 64, [&](uint8_t* d) { return libzqhal_read_stored_error_log_section(Handle(), 0, 0, d); }},
      {"primary_production", 32,
       [&](uint8_t* d) { return libzqhal_read_stored_primary_production_section(Handle(), 0, 0, d); }},
      {"version", 128, [&](uint8_t* d) { return libzqhal_read_stored_version_section(Handle(), d); }},
      {"secondary_master", 14, [&](uint8_t* d) { return libzqhal_read_stored_secondary_master_section(Handle(), d); }},
      {"amc", 32, [&](uint8_t* d) { return libzqhal_read_stored_amc_section(Handle(), 0, 0, d); }},
      {"empty_graphics", 16, [&](uint8_t* d) { return libzqhal_read_stored_graphics_section(Handle(), 0, 0, d); }},
      {"bmc_master", 10, [&](uint8_t* d) { return libzqhal_read_stored_bmc_master_section(Handle(), d); }},
      {"bmc_production", 32,
       [&](uint8_t* d) { return libzqhal_read_stored_bmc_production_section(Handle(), 0, 0, d); }},
      {"production_2510068", 32,
       [&](uint8_t* d) { return libzqhal_read_stored_io_card_production_section(Handle(), d); }},
      {"production_2510063", 32,
       [&](uint8_t* d) { return libzqhal_read_stored_display_card_production_section(Handle(), d); }},
      {"production_2510066", 32,
       [&](uint8_t* d) { return libzqhal_read_stored_mic_front_production_section(Handle(), d); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    // A new zeroed buffer for each section, so bytes of the previous one cannot make a comparison
    // succeed.
    std::vector<uint8_t> section(c.size);
    ASSERT_EQ(c.read(section.data()), LIBZQHAL_SUCCESS);
    EXPECT_EQ(section, fixtures_[c.fixture]);
  }
  std::vector<uint8_t> section(1024);
  ZqStreamCapture errors(2);
  // A null buffer is reported as an invalid argument instead of being written to.
  EXPECT_EQ(libzqhal_read_stored_config_section(Handle(), 0, 0, nullptr), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000003) The given section data pointer is NULL."));
}

TEST_P(LibZqHalSections, TakesASectionsAddressFromItsMasterUnlessOneIsGiven) {
  ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), LIBZQHAL_CARD_PLUMET), LIBZQHAL_SUCCESS);
  // The master is not checked when it only gives an address.
  auto memory = TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0);
  memory[0] = 0;
  memory[12] = 0x00;
  memory[13] = 0x50;  // the config section's address: 0x5000
  // The genuine config section still lies at 0x0400, so this pattern in the result proves that the
  // master's new address was followed.
  const auto marked = std::vector<uint8_t>(1024, 0xA5);
  std::copy(marked.begin(), marked.end(), memory.begin() + 0x5000);
  TheCard().SetEepromNodeMemory(Card::kPrimaryEepromNode, 0, memory);
  std::vector<uint8_t> section(1024);
  ASSERT_EQ(libzqhal_read_stored_config_section(Handle(), 0, 0, section.data()), LIBZQHAL_SUCCESS);
  EXPECT_EQ(section, marked);
  TheCard().ClearRequests();
  // With 1 the given address counts, and the 0x5000 in the master is passed over. The factory
  // section at 0x0400 comes back.
  ASSERT_EQ(libzqhal_read_stored_config_section(Handle(), 1, 0x0400, section.data()), LIBZQHAL_SUCCESS);
  EXPECT_EQ(section, fixtures_["config_3074"]);
  // No read of the master section: only one EEPROM read, of the section.
  int reads = 0;
  // Each comparison adds 1 for a read command and 0 for any other request.
  for (const auto& request : TheCard().Requests()) reads += request.command == 39;
  EXPECT_EQ(reads, 1);
}

TEST_P(LibZqHalSections, RefusesASectionThatReachesBeyondTheEeprom) {
  ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), LIBZQHAL_CARD_BATTERY), LIBZQHAL_SUCCESS);
  auto bmc = TheCard().GetI2cEepromMemory(2, 0, 0x51);
  // Bytes 8 and 9 of the master hold the address low byte first. 0xFFF0 + 32 is 0x10010, so the
  // last 16 bytes would lie outside the EEPROM.
  bmc[8] = 0xF0;  // the production section at 0xFFF0
  bmc[9] = 0xFF;
  TheCard().SetI2cEepromMemory(2, 0, 0x51, bmc);
  // The log must hold nothing but the read below, because its length is what shows that the
  // section itself was not fetched.
  TheCard().ClearRequests();
  std::vector<uint8_t> section(32);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_read_stored_bmc_production_section(Handle(), 0, 0, section.data()), LIBZQHAL_ERROR_INVALID_DATA);
  EXPECT_THAT(errors.Text(), HasSubstr("The BMC EEPROM production section at 0xfff0 (32 bytes) reaches beyond the "
                                       "EEPROM (65536 bytes)."));
  // Only the master section was read.
  EXPECT_EQ(TheCard().Requests().size(), GetParam() == ZqCardFace::Usb ? 1u : 2u);
}

TEST_P(LibZqHalSections, StopsTheBatteryControllersSetUpAtItsFirstFailure) {
  // Set before the first write, so it strikes the production section, which the battery
  // controller's set-up writes first.
  TheCard().InjectFault(Fault::WriteLandsWrong);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_write_default_data_for_card(Handle(), LIBZQHAL_CARD_BATTERY), LIBZQHAL_ERROR_FRAME_VERIFICATION);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x8000000a) Failed to write BMC EEPROM production section."));
  EXPECT_THAT(errors.Text(), HasSubstr("(0x8000000a) Writing default BMC EEPROM factory setup failed."));
  // The master section was not attempted after the failure: its ten bytes are still erased.
  EXPECT_EQ(ZqSlice(TheCard().GetI2cEepromMemory(2, 0, 0x51), 0, 10), std::vector<uint8_t>(10, 0xFF));
}

TEST_P(LibZqHalSections, WorksTheSecondaryEepromOnTheBatteryController) {
  uint8_t master[14];
  zqhal_build_default_secondary_master_section(master);
  uint8_t amc[32];
  zqhal_build_default_amc_section(amc, 0x0400);
  const std::vector<uint8_t> graphics(500, 0x3C);
  // Filled with 0x00, so that erased bytes, which read 0xFF, stand out from those left alone.
  TheCard().SetEepromNodeMemory(Card::kSecondaryEepromNode, 0, std::vector<uint8_t>(65536, 0x00));
  // Erases 0x0400 up to 0xF7FF, since 0x0400 + 0xF400 is 0xF800. It has to come before the writes,
  // because the AMC and graphics sections lie within this range.
  ASSERT_EQ(zqhal_erase_secondary_amc_section_space(Handle(), 0x0400, 0xF400), LIBZQHAL_SUCCESS);
  ASSERT_EQ(zqhal_write_secondary_amc_section(Handle(), amc, 0x0400), LIBZQHAL_SUCCESS);
  ASSERT_EQ(zqhal_write_secondary_graphics_section(Handle(), 0x0420, graphics.data(), 500), LIBZQHAL_SUCCESS);
  ASSERT_EQ(zqhal_write_secondary_master_section(Handle(), master), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Secondary(0, 14), fixtures_["secondary_master"]);
  EXPECT_EQ(Secondary(0x0400, 32), fixtures_["amc"]);
  EXPECT_EQ(Secondary(0x0420, 500), graphics);
  // The graphics end at 0x0613. From 0x0614 up to 0xF7FF, 61932 bytes, the space must be erased
  // and unwritten.
  EXPECT_EQ(Secondary(0x0420 + 500, 0xF800 - 0x0420 - 500), std::vector<uint8_t>(0xF800 - 0x0420 - 500, 0xFF));
  // The last 2048 bytes lie behind the erased range and keep their 0x00.
  EXPECT_EQ(Secondary(0xF800, 0x0800), std::vector<uint8_t>(0x0800, 0x00));
  // The primary EEPROM was not touched.
  EXPECT_EQ(TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0), std::vector<uint8_t>(65536, 0xFF));
}

// Names each run after its face. gtest needs these names to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Faces, LibZqHalSections, testing::Values(ZqCardFace::Usb, ZqCardFace::Serial),
                         [](const auto& info) { return std::string(ZqCardFaceName(info.param)); });

// Checks the fixtures against checksums recorded with them, and the library's CRC-32 along the
// way. A damaged fixture then shows here, apart from failures in the tests that compare with it.
TEST(LibZqHalSectionFixtures, HaveTheChecksumsOfZlib) {
  const auto& fixtures = ZqHalSectionFixtures::Get();
  ZQ_REQUIRE_PROVIDED(!fixtures.sections.empty(), ZqHalSectionFixtures::kNotWritten);
  for (const auto& [name, bytes] : fixtures.sections) {
    uint32_t crc = 0;
    ASSERT_EQ(libzqhal_calculate_crc32(0, bytes.data(), static_cast<uint32_t>(bytes.size()), &crc), LIBZQHAL_SUCCESS);
    // A section without a recorded checksum makes at() throw, which gtest reports as a failure
    // instead of passing over the entry.
    EXPECT_EQ(crc, fixtures.zlibCrcs.at(name)) << name;
  }
}

}  // namespace

}  // namespace lib_zq_hal_sections_test

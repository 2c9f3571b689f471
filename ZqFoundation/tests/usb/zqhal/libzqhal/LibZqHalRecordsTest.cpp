// Board versions, production data, the firmware records and the release stamp, changed in place
// on the simulated card's EEPROMs and held against the fixtures of the section tables.

#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include "usb/zqhal/libzqhal/ZqHalSectionFixtures.h"
#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace lib_zq_hal_records_test {

using testing::HasSubstr;
using testing::IsEmpty;
using Card = ZqSimulatedControllerCard;

namespace {

// Works over the USB face alone. The tests change records in place, so SetUp first gives five
// cards their factory sections; expected bytes then come from the fixtures or from a snapshot
// taken before the change.
class LibZqHalRecords : public testing::Test {
 protected:
  LibZqHalRecords() : session_(ZqCardFace::Usb), fixtures_(ZqHalSectionFixtures::Get()) {}
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(!fixtures_.sections.empty(), ZqHalSectionFixtures::kNotWritten);
    for (uint32_t card : {LIBZQHAL_CARD_PLUMET, LIBZQHAL_CARD_BATTERY, LIBZQHAL_CARD_DISPLAY,
                          LIBZQHAL_CARD_MICROPHONE_FRONT, LIBZQHAL_CARD_INTER_CONNECT}) {
      // A fatal failure in SetUp makes gtest leave out the test body, so no test runs on
      // half-written EEPROMs.
      ASSERT_EQ(libzqhal_write_default_data_for_card(Handle(), card), LIBZQHAL_SUCCESS);
    }
    // Drops the requests of the set-up, so that a test which looks at the log meets only its own.
    TheCard().ClearRequests();
  }
  libzqhal_handle_t* Handle() { return session_.Handle(); }
  Card& TheCard() { return session_.Card(); }
  // Takes the bytes from the simulated card's memory and not through the library, so an error that
  // the library's writing and reading share cannot hide.
  std::vector<uint8_t> Primary(size_t at, size_t size) {
    return ZqSlice(TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0), at, size);
  }

  ZqHalCardSession session_;
  const ZqHalSectionFixtures& fixtures_;
};

TEST_F(LibZqHalRecords, ChangesABoardVersionInItsProductionSectionAlone) {
  // Snapshot of the whole inter-connect card EEPROM, against which the bytes outside the section
  // are held afterwards.
  const auto io = TheCard().GetI2cEepromMemory(1, 3, 0x51);
  ASSERT_EQ(libzqhal_write_board_version_for_card(Handle(), LIBZQHAL_CARD_INTER_CONNECT, 0x0102), LIBZQHAL_SUCCESS);
  const auto changed = TheCard().GetI2cEepromMemory(1, 3, 0x51);
  EXPECT_EQ(ZqSlice(changed, 0, 32), fixtures_["io_production_2_1"]);
  // The section fills the first 32 bytes; the 65504 bytes behind it must be as they were.
  EXPECT_EQ(ZqSlice(changed, 32, 65536 - 32), ZqSlice(io, 32, 65536 - 32));
  struct Case {
    uint32_t card;
    libzqhal_small_version_t version;
  };
  // Writing and reading back would still agree if both swapped the two bytes of a version. The raw
  // bytes checked after the loop settle the order.
  for (const Case& c : {Case{LIBZQHAL_CARD_PLUMET, 0x0304}, Case{LIBZQHAL_CARD_BATTERY, 0x0001},
                        Case{LIBZQHAL_CARD_DISPLAY, 0x0A0B}, Case{LIBZQHAL_CARD_INTER_CONNECT, 0x0102}}) {
    SCOPED_TRACE(c.card);
    ASSERT_EQ(libzqhal_write_board_version_for_card(Handle(), c.card, c.version), LIBZQHAL_SUCCESS);
    libzqhal_small_version_t version = 0;
    ASSERT_EQ(libzqhal_get_board_version_for_card(Handle(), c.card, &version), LIBZQHAL_SUCCESS);
    EXPECT_EQ(version, c.version);
  }
  // The version starts at offset 10 of the production section, so the ten bytes before it keep
  // their factory values.
  EXPECT_EQ(Primary(0xFC00, 10), ZqSlice(fixtures_["primary_production"], 0, 10));
  // 0x0304 lies low byte first: 4 at 0xFC0A and 3 at 0xFC0B.
  EXPECT_EQ(Primary(0xFC0A, 2), std::vector<uint8_t>({4, 3}));
  TheCard().ClearRequests();
  libzqhal_small_version_t version = 0;
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_board_version_for_card(Handle(), 2510055, &version), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(libzqhal_write_board_version_for_card(Handle(), 2510055, 1), LIBZQHAL_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(errors.Text(), HasSubstr("Card ID value (2510055) is invalid."));
  // An unknown card is refused before anything is sent, for reading and writing alike.
  EXPECT_THAT(TheCard().Requests(), IsEmpty());
}

TEST_F(LibZqHalRecords, WritesAndReadsProductionDataOfEveryCard) {
  for (uint32_t card : {LIBZQHAL_CARD_PLUMET, LIBZQHAL_CARD_BATTERY, LIBZQHAL_CARD_DISPLAY,
                        LIBZQHAL_CARD_MICROPHONE_FRONT, LIBZQHAL_CARD_INTER_CONNECT}) {
    SCOPED_TRACE(card);
    uint8_t* data = nullptr;
    // Starts at 99 so that the 0 expected below must have been stored by the call.
    uint16_t size = 99;
    ASSERT_EQ(libzqhal_read_production_data_for_card(Handle(), card, &data, &size), LIBZQHAL_SUCCESS);
    // Factory sections have no production data. That is a success with a null buffer and size 0,
    // not an error.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    std::vector<uint8_t> block(100);
    // The sum is cut to its low byte, which makes the pattern depend on the card. An ID of 2510068
    // starts at 244 and wraps to 0 at i = 12.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(card + i);
    ASSERT_EQ(libzqhal_write_production_data_for_card(Handle(), card, block.data(), 100), LIBZQHAL_SUCCESS);
    ASSERT_EQ(libzqhal_read_production_data_for_card(Handle(), card, &data, &size), LIBZQHAL_SUCCESS);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), block);
    // The buffer that the read hands out belongs to the caller and goes back through the library's
    // own function.
    EXPECT_EQ(libzqhal_free_production_data_buffer(data), LIBZQHAL_SUCCESS);
  }
  // Storing a block also changes the 32-byte section, which records the block's address and
  // length.
  EXPECT_EQ(Primary(0xFC00, 32), fixtures_["primary_production_data"]);
}

TEST_F(LibZqHalRecords, KeepsProductionDataWithinThePrimaryEeprom) {
  // 32 bytes more than fit: the block starts behind the section at 0xFC20, and 0x10000 - 0xFC20
  // leaves 992 bytes.
  std::vector<uint8_t> block(1024, 0x77);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_write_production_data_for_card(Handle(), LIBZQHAL_CARD_PLUMET, block.data(), 1024),
            LIBZQHAL_ERROR_TOO_MUCH_DATA);
  EXPECT_THAT(errors.Text(), HasSubstr("Available space (992 bytes) not enough to accommodate given production data "
                                       "(1024 bytes)."));
  // The size is checked before the first byte is written, so the refused block leaves the space
  // erased.
  EXPECT_EQ(Primary(0xFC20, 992), std::vector<uint8_t>(992, 0xFF));
  // Exactly 992 bytes are accepted and run up to the last byte of the EEPROM, 0xFFFF.
  EXPECT_EQ(libzqhal_write_production_data_for_card(Handle(), LIBZQHAL_CARD_PLUMET, block.data(), 992),
            LIBZQHAL_SUCCESS);
  EXPECT_EQ(Primary(0xFC20, 992), std::vector<uint8_t>(992, 0x77));
}

TEST_F(LibZqHalRecords, RefusesProductionDataThatASectionPlacesBeyondItsEeprom) {
  struct Case {
    uint32_t card;
    uint16_t address;
    uint16_t size;
  };
  // The ends lie past 0x10000 and would look valid if the sum were cut to 16 bits: 0xFF00 + 0x0200
  // is 0x10100 and would become 0x0100, 0xFFFF + 2 would become 1, and 0xFC20 + 0xFFFF would
  // become 0xFC1F.
  for (const Case& c : {Case{LIBZQHAL_CARD_INTER_CONNECT, 0xFF00, 0x0200}, Case{LIBZQHAL_CARD_BATTERY, 0xFFFF, 2},
                        Case{LIBZQHAL_CARD_PLUMET, 0xFC20, 0xFFFF}}) {
    SCOPED_TRACE(c.card);
    // The card's section says where its block lies and how long it is.
    auto change = [&](std::vector<uint8_t>& memory, size_t at) {
      // Address and size are stored low byte first, so 0xFF00 becomes 0x00 at offset 12 and 0xFF
      // at offset 13.
      memory[at + 12] = static_cast<uint8_t>(c.address);
      memory[at + 13] = static_cast<uint8_t>(c.address >> 8);
      memory[at + 14] = static_cast<uint8_t>(c.size);
      memory[at + 15] = static_cast<uint8_t>(c.size >> 8);
    };
    if (c.card == LIBZQHAL_CARD_PLUMET) {
      auto memory = TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0);
      change(memory, 0xFC00);
      // The change was made in a local copy and reaches the card only through this call.
      TheCard().SetEepromNodeMemory(Card::kPrimaryEepromNode, 0, memory);
    } else if (c.card == LIBZQHAL_CARD_BATTERY) {
      auto memory = TheCard().GetI2cEepromMemory(2, 0, 0x51);
      change(memory, 0xFC00);
      TheCard().SetI2cEepromMemory(2, 0, 0x51, memory);
    } else {
      auto memory = TheCard().GetI2cEepromMemory(1, 3, 0x51);
      // This card's section starts at 0, while the main card and the battery controller have
      // theirs at 0xFC00.
      change(memory, 0);
      TheCard().SetI2cEepromMemory(1, 3, 0x51, memory);
    }
    uint8_t* data = nullptr;
    uint16_t size = 0;
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_read_production_data_for_card(Handle(), c.card, &data, &size), LIBZQHAL_ERROR_INVALID_DATA);
    EXPECT_THAT(errors.Text(), HasSubstr("reaches beyond the EEPROM"));
    // On failure no buffer is handed out, so there is nothing to free.
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(LibZqHalRecords, ChangesTheFirmwareRecordsInPlace) {
  ASSERT_EQ(libzqhal_write_firmware_version(Handle(), 0x00120305), LIBZQHAL_SUCCESS);
  // The version lies at offset 6 of the firmware section as four bytes, lowest first.
  EXPECT_EQ(Primary(0x1006, 4), std::vector<uint8_t>({0x05, 0x03, 0x12, 0x00}));
  ASSERT_EQ(libzqhal_write_minimum_firmware_version(Handle(), 0x0201), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_write_firmware_properties(Handle(), 1), LIBZQHAL_SUCCESS);
  // The three writes add up in one section. Comparing it whole after the last one shows that none
  // undid another or touched other bytes.
  EXPECT_EQ(Primary(0x1000, 1024), fixtures_["firmware_records"]);
  // A firmware section whose magic is wrong is never written back.
  auto memory = TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0);
  // Spoils the first byte of the magic and leaves the rest of the section valid.
  memory[0x1000] = 0;
  TheCard().SetEepromNodeMemory(Card::kPrimaryEepromNode, 0, memory);
  TheCard().ClearRequests();
  ZqStreamCapture errors(2);
  for (const auto& call :
       std::vector<std::function<uint32_t()>>{[&] { return libzqhal_write_firmware_version(Handle(), 1); },
                                              [&] { return libzqhal_write_minimum_firmware_version(Handle(), 1); },
                                              [&] { return libzqhal_write_firmware_properties(Handle(), 0); }}) {
    EXPECT_EQ(call(), LIBZQHAL_ERROR_INVALID_DATA);
  }
  EXPECT_THAT(errors.Text(), HasSubstr("Primary EEPROM firmware section is invalid."));
  // The log need not be empty, because the section has to be read before it can be found invalid.
  // Only command 38 must not appear.
  for (const auto& request : TheCard().Requests()) EXPECT_NE(request.command, 38);
}

TEST_F(LibZqHalRecords, SetsAndClearsTheReleaseStampWithAFreshChecksum) {
  ASSERT_EQ(libzqhal_toggle_production_release_stamp(Handle(), 1), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Primary(0, 24), fixtures_["primary_master_released"]);
  // Any value but 0 is meant to set the stamp: 7 gives the same 24 bytes as 1, and setting it
  // twice changes nothing.
  ASSERT_EQ(libzqhal_toggle_production_release_stamp(Handle(), 7), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Primary(0, 24), fixtures_["primary_master_released"]);
  // Clearing brings back the factory bytes, including the checksum, which lies within the 24 bytes
  // compared.
  ASSERT_EQ(libzqhal_toggle_production_release_stamp(Handle(), 0), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Primary(0, 24), fixtures_["primary_master"]);
}

}  // namespace

}  // namespace lib_zq_hal_records_test

// EEPROM and I2C access through the simulated card: EEPROM nodes by node identifier, I2C devices,
// the verified M24512 writer and section writer, and the role and card lookups.

#include "zqf/usb/zqhal/libzqhal/zqhal_internal.h"

#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace lib_zq_hal_eeprom_test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using Card = ZqSimulatedControllerCard;
using Fault = ZqSimulatedControllerCard::Fault;

namespace {

// The pattern differs between neighbouring 128-byte and 256-byte stretches. 13 * i alone comes
// round every 256 bytes, and i >> 7 adds 2 over that distance: with seed 1, byte 0 is 1 and byte
// 256 is 3. Data that lands a page or two away therefore fails a comparison instead of matching by
// chance.
std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 13 * i + (i >> 7));
  return bytes;
}

// The requests of one command, as (address, length) of their descriptors.
std::vector<std::pair<uint32_t, uint32_t>> Descriptors(const std::vector<Card::Request>& requests, uint8_t command) {
  std::vector<std::pair<uint32_t, uint32_t>> found;
  for (const auto& request : requests) {
    // The size is tested before the payload is indexed, so a request too short to hold a
    // descriptor is passed over and not read past its end.
    if (request.command != command || request.payload.size() < 16) continue;
    const auto* d = request.payload.data();
    // Both numbers are little-endian, the address in bytes 3 to 6 and the length in bytes 8 to 11;
    // 0x80 0x01 0x00 0x00 gives 0x180. The top byte is widened to uint32_t first, because 0x80 or
    // more shifted by 24 does not fit a signed int.
    found.emplace_back(d[3] | (d[4] << 8) | (d[5] << 16) | (static_cast<uint32_t>(d[6]) << 24),
                       d[8] | (d[9] << 8) | (d[10] << 16) | (static_cast<uint32_t>(d[11]) << 24));
  }
  return found;
}

// GoogleTest builds a new fixture for each test and parameter, so every test body runs on a
// session of its own, opened on the card face that GetParam() names.
class LibZqHalEeprom : public testing::TestWithParam<ZqCardFace> {
 protected:
  LibZqHalEeprom() : session_(GetParam()) {}
  libzqhal_handle_t* Handle() { return session_.Handle(); }
  Card& TheCard() { return session_.Card(); }

  ZqHalCardSession session_;
};

// Written data is compared with the card's own memory as well as with what the library reads back.
// A mistake made alike in writing and reading would cancel out in the round trip but shows in the
// card's memory.
TEST_P(LibZqHalEeprom, ReadsAndWritesEepromNodesWithinTheirMemories) {
  libzqhal_eeprom_properties_t properties{};
  ASSERT_EQ(libzqhal_get_eeprom_properties(Handle(), Card::kPrimaryEepromNode, &properties), LIBZQHAL_SUCCESS);
  EXPECT_EQ(properties.main_memory_size, 65536u);
  EXPECT_EQ(properties.id_page_size, 128);
  EXPECT_TRUE(properties.has_id_page);
  EXPECT_EQ(properties.byte4, 0x10);
  EXPECT_EQ(properties.byte8, 0x20);

  // 3000 bytes from 0x7F start on the last byte of one 128-byte page and end at 0xC36, so the
  // transfer is aligned at neither end.
  const auto data = Bytes(3000, 1);
  ASSERT_EQ(libzqhal_write_data_to_eeprom(Handle(), Card::kPrimaryEepromNode, 0, 0x7F, data.data(), 3000),
            LIBZQHAL_SUCCESS);
  const auto memory = TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0x7F, memory.begin() + 0x7F + 3000), data);
  // The byte just before the transfer must still be in the erased state, which shows that the
  // write did not start early.
  EXPECT_EQ(memory[0x7E], 0xFF);
  std::vector<uint8_t> read(3000);
  ASSERT_EQ(libzqhal_read_data_from_eeprom(Handle(), Card::kPrimaryEepromNode, 0, 0x7F, read.data(), 3000),
            LIBZQHAL_SUCCESS);
  EXPECT_EQ(read, data);
  // The ID page; a transfer that ends at the capacity is allowed.
  const auto page = Bytes(28, 9);
  ASSERT_EQ(libzqhal_write_data_to_eeprom(Handle(), Card::kPrimaryEepromNode, 1, 100, page.data(), 28),
            LIBZQHAL_SUCCESS);
  const auto idPage = TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 1);
  EXPECT_EQ(std::vector<uint8_t>(idPage.begin() + 100, idPage.end()), page);
  // The last valid main memory address takes one byte: 65535 + 1 equals the capacity of 65536. The
  // refusal test below asks for two bytes at the same place.
  ASSERT_EQ(libzqhal_write_data_to_eeprom(Handle(), Card::kPrimaryEepromNode, 0, 65535, data.data(), 1),
            LIBZQHAL_SUCCESS);
  // Writing nothing is accepted.
  EXPECT_EQ(libzqhal_write_data_to_eeprom(Handle(), Card::kPrimaryEepromNode, 0, 0, data.data(), 0), LIBZQHAL_SUCCESS);
}

// Each case has to fail with its own status and message, leave the main memory of the primary node
// as it was and send no transfer. The sizes sit just past the limit where there is one: 65535 + 2
// is 65537 for 65536 bytes, and 100 + 29 is 129 for an ID page of 128.
TEST_P(LibZqHalEeprom, RefusesTransfersBeyondTheMemoryAndBadArguments) {
  const auto data = Bytes(64, 3);
  struct Case {
    const char* name;
    // The call is stored and not made while the table is built, so that it runs after the request
    // log is cleared and the error stream is captured.
    std::function<uint32_t()> call;
    uint32_t status;
    const char* message;
  };
  // The lambdas hold this buffer and the data by reference, so both are declared before the table
  // and outlive it.
  std::vector<uint8_t> buffer(64);
  // The case that reads nothing also passes the invalid memory 2. It expects the zero-byte message
  // and so fixes the order of the two checks.
  const Case cases[] = {
      {"one byte past the end",
       [&] { return libzqhal_write_data_to_eeprom(Handle(), Card::kPrimaryEepromNode, 0, 65535, data.data(), 2); },
       LIBZQHAL_ERROR_TOO_MUCH_DATA,
       "Address (0xffff) + data size (2) exceeds EEPROM's available address space (65536)"},
      {"past the ID page",
       [&] { return libzqhal_read_data_from_eeprom(Handle(), Card::kPrimaryEepromNode, 1, 100, buffer.data(), 29); },
       LIBZQHAL_ERROR_TOO_MUCH_DATA,
       "Address (0x64) + buffer size (29) exceeds the EEPROM ID-page's available address space (128)"},
      {"an ID page of no bytes",
       [&] { return libzqhal_write_data_to_eeprom(Handle(), Card::kSecondaryEepromNode, 1, 0, data.data(), 1); },
       LIBZQHAL_ERROR_TOO_MUCH_DATA, "ID-page's available address space (0)"},
      {"memory 2",
       [&] { return libzqhal_write_data_to_eeprom(Handle(), Card::kPrimaryEepromNode, 2, 0, data.data(), 1); },
       LIBZQHAL_ERROR_INVALID_ARGUMENT, "EEPROM memory value (2) is invalid."},
      {"reading nothing, before the memory check",
       [&] { return libzqhal_read_data_from_eeprom(Handle(), Card::kPrimaryEepromNode, 2, 0, buffer.data(), 0); },
       LIBZQHAL_ERROR_INVALID_ARGUMENT, "Reading zero bytes."},
      {"address size 5",
       [&] { return libzqhal_write_data_to_i2c_device(Handle(), 3, 0x51, 0, 5, data.data(), 1, 1, 0, 0); },
       LIBZQHAL_ERROR_INVALID_ARGUMENT, "Address size value (5) is invalid."},
      {"address size 5, reading",
       [&] { return libzqhal_read_data_from_i2c_device(Handle(), 3, 0x51, 0, 5, buffer.data(), 1, 1, 0, 0); },
       LIBZQHAL_ERROR_INVALID_ARGUMENT, "Address size value (5) is invalid."},
      {"M24512 two bytes at 0xFFFF",
       [&] { return _zqhal_write_data_to_i2c_eeprom(Handle(), 1, 3, 0x51, 0xFFFF, data.data(), 2); },
       LIBZQHAL_ERROR_TOO_MUCH_DATA, "Data is out-of-bounds for the M24512 EEPROM (2 bytes @ 0xffff)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TheCard().ClearRequests();
    // The snapshot is taken anew for each case, so a case that changed the memory is reported
    // under its own name and not again under the following ones.
    const auto before = TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0);
    ZqStreamCapture errors(2);
    EXPECT_EQ(c.call(), c.status);
    EXPECT_THAT(errors.Text(), HasSubstr(c.message));
    EXPECT_EQ(TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0), before);
    // At most the properties request reached the card.
    for (const auto& request : TheCard().Requests()) EXPECT_EQ(request.command, 37);
  }
}

// The memories are first filled with values other than 0xFF, since an erase that did nothing would
// go unnoticed on memory that is already blank.
TEST_P(LibZqHalEeprom, ErasesNodesAndTheBatteryControllersEeprom) {
  const auto data = Bytes(5000, 7);
  TheCard().SetEepromNodeMemory(Card::kPrimaryEepromNode, 0, std::vector<uint8_t>(65536, 0x11));
  TheCard().SetEepromNodeMemory(Card::kPrimaryEepromNode, 1, std::vector<uint8_t>(128, 0x22));
  TheCard().SetEepromNodeMemory(Card::kSecondaryEepromNode, 0, std::vector<uint8_t>(65536, 0x33));
  ASSERT_EQ(libzqhal_erase_eeprom(Handle(), Card::kPrimaryEepromNode), LIBZQHAL_SUCCESS);
  EXPECT_EQ(TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 0), std::vector<uint8_t>(65536, 0xFF));
  EXPECT_EQ(TheCard().GetEepromNodeMemory(Card::kPrimaryEepromNode, 1), std::vector<uint8_t>(128, 0xFF));
  // The count fits 16 writes of 4096 bytes for the 65536 bytes of main memory, plus one for the ID
  // page.
  EXPECT_THAT(Descriptors(TheCard().Requests(), 38), SizeIs(17));
  // The log is emptied between the two erases. The loop below looks for command 38 with value 1,
  // and requests left from the node that has an ID page would be taken for the second node's.
  TheCard().ClearRequests();
  ASSERT_EQ(libzqhal_erase_eeprom(Handle(), Card::kSecondaryEepromNode), LIBZQHAL_SUCCESS);
  EXPECT_EQ(TheCard().GetEepromNodeMemory(Card::kSecondaryEepromNode, 0), std::vector<uint8_t>(65536, 0xFF));
  // Without an ID page only the main memory is erased.
  for (const auto& request : TheCard().Requests()) EXPECT_NE(request.command == 38 && request.value == 1, true);

  // The erase call is given just the device address 0x51; the chip it must reach is the one the
  // card keeps under 2, 0, 0x51.
  TheCard().SetI2cEepromMemory(2, 0, 0x51, std::vector<uint8_t>(65536, 0x44));
  ASSERT_EQ(libzqhal_erase_bmc_eeprom(Handle(), 0x51), LIBZQHAL_SUCCESS);
  EXPECT_EQ(TheCard().GetI2cEepromMemory(2, 0, 0x51), std::vector<uint8_t>(65536, 0xFF));
}

// The writer has to split its data at multiples of 128, because the chip wraps a longer write
// inside its page, as the last test of this suite shows. Both faces must produce the same split,
// although they send it under different commands.
TEST_P(LibZqHalEeprom, WritesAnM24512PageByPageAndVerifiesIt) {
  // From 0x7F, 1 byte fills the first page, two full pages follow at 0x80 and 0x100, and 43 bytes
  // remain for 0x180: 1 + 128 + 128 + 43 = 300.
  const auto data = Bytes(300, 5);
  TheCard().ClearRequests();
  ASSERT_EQ(_zqhal_write_data_to_i2c_eeprom(Handle(), 1, 3, 0x51, 0x7F, data.data(), 300), LIBZQHAL_SUCCESS);
  const uint8_t command = GetParam() == ZqCardFace::Usb ? 35 : 32;
  EXPECT_THAT(Descriptors(TheCard().Requests(), command),
              ElementsAre(std::make_pair(0x7Fu, 1u), std::make_pair(0x80u, 128u), std::make_pair(0x100u, 128u),
                          std::make_pair(0x180u, 43u)));
  const auto memory = TheCard().GetI2cEepromMemory(1, 3, 0x51);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0x7F, memory.begin() + 0x7F + 300), data);
  // A write of 65,535 bytes, and one of a byte at the very end.
  const auto whole = Bytes(65535, 11);
  // Starting at address 1, 65535 bytes reach exactly the end of the chip: 1 + 65535 = 65536. Byte
  // 0 lies outside the write and is left out of the comparison.
  ASSERT_EQ(_zqhal_write_data_to_i2c_eeprom(Handle(), 1, 0, 0x50, 1, whole.data(), 65535), LIBZQHAL_SUCCESS);
  const auto mic = TheCard().GetI2cEepromMemory(1, 0, 0x50);
  EXPECT_EQ(std::vector<uint8_t>(mic.begin() + 1, mic.end()), whole);
  ASSERT_EQ(_zqhal_write_data_to_i2c_eeprom(Handle(), 1, 0, 0x50, 0xFFFF, data.data(), 1), LIBZQHAL_SUCCESS);
  // A write that lands wrong fails its verification; the data stays as it landed.
  TheCard().InjectFault(Fault::WriteLandsWrong);
  ZqStreamCapture errors(2);
  // The writer finds the fault by comparing the written data with its source, so the caller gets
  // the verification status here and not a transfer error.
  EXPECT_EQ(_zqhal_write_data_to_i2c_eeprom(Handle(), 1, 3, 0x52, 0x1000, data.data(), 300),
            LIBZQHAL_ERROR_FRAME_VERIFICATION);
  EXPECT_THAT(errors.Text(), HasSubstr("Error. Written i2c data differ from source i2c data."));
}

// The same section is written twice, first undisturbed and then with the fault. The first pass
// shows that the verification accepts good data, so the second failure comes from the fault.
TEST_P(LibZqHalEeprom, VerifiesASectionWrittenToANode) {
  const auto section = Bytes(1024, 2);
  ASSERT_EQ(_zqhal_write_section_data_to_eeprom(Handle(), Card::kPrimaryEepromNode, 0x1000, 0, section.data(), 1024),
            LIBZQHAL_SUCCESS);
  TheCard().InjectFault(Fault::WriteLandsWrong);
  ZqStreamCapture errors(2);
  // The second write goes to 0x2000 because 0x1000 already holds these very bytes, and a stray
  // write could then still compare equal.
  EXPECT_EQ(_zqhal_write_section_data_to_eeprom(Handle(), Card::kPrimaryEepromNode, 0x2000, 0, section.data(), 1024),
            LIBZQHAL_ERROR_FRAME_VERIFICATION);
  EXPECT_THAT(errors.Text(), HasSubstr("Error. Written section differ from source section data."));
}

// Data written to a device must come back unchanged whichever endpoint value carries the transfer.
// Both addresses used, 0x0200 and 0x0300, are multiples of 128 and the sizes stay below 128, so no
// write wraps inside the chip.
TEST_P(LibZqHalEeprom, ReachesI2cDevicesOnEveryEndpoint) {
  const auto data = Bytes(240, 4);
  for (uint32_t endpoint : {1u, 2u}) {
    SCOPED_TRACE(endpoint);
    TheCard().ClearRequests();
    ASSERT_EQ(libzqhal_write_data_to_i2c_device(Handle(), 3, 0x52, 0x0200, 2, data.data(), 100, endpoint, 0, 5),
              LIBZQHAL_SUCCESS);
    std::vector<uint8_t> read(100);
    ASSERT_EQ(libzqhal_read_data_from_i2c_device(Handle(), 3, 0x52, 0x0200, 2, read.data(), 100, endpoint, 0, 0),
              LIBZQHAL_SUCCESS);
    EXPECT_EQ(read, std::vector<uint8_t>(data.begin(), data.begin() + 100));
    // A two-request read pairs its requests by their tag.
    const auto requests = TheCard().Requests();
    // Writing the bound as i + 1 < size() keeps requests[i + 1] in range and also holds for an
    // empty log, where size() - 1 would wrap round to a huge number.
    for (size_t i = 0; i + 1 < requests.size(); ++i) {
      // The request right after a command 33 must carry the same value. A pass that sends no such
      // command has nothing to check here.
      if (requests[i].command == 33) {
        EXPECT_EQ(requests[i + 1].value, requests[i].value);
      }
    }
  }
  // The capture starts after the loop, because the text is compared as a whole further down and
  // output of the earlier transfers would be part of it.
  ZqStreamCapture output(1);
  std::vector<uint8_t> read(10);
  ASSERT_EQ(libzqhal_write_data_to_bmc_i2c_device(Handle(), 0x51, 0x0300, 2, data.data(), 10, 1, 0, 5),
            LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_read_data_from_bmc_i2c_device(Handle(), 0x51, 0x0300, 2, read.data(), 10, 1, 0, 0),
            LIBZQHAL_SUCCESS);
  EXPECT_EQ(read, std::vector<uint8_t>(data.begin(), data.begin() + 10));
  EXPECT_EQ(output.Text(), "* Writing 10 bytes to BMC i2c device @ 0x0300.\n* Reading data from i2c device (BMC)\n");
}

// On the USB face only: a refused request times out on the serial line.
class LibZqHalEepromFaults : public LibZqHalEeprom {};

// A silent chip must make both directions fail, and a read that stops early must be reported as
// such instead of returning a partly filled buffer as success.
TEST_P(LibZqHalEepromFaults, FailsTransfersOfAChipThatDoesNotAnswerOrAReadThatStops) {
  const auto data = Bytes(64, 1);
  std::vector<uint8_t> read(64);
  TheCard().SetChipSilent(1, 3, 0x51, true);
  ZqStreamCapture errors(2);
  EXPECT_NE(libzqhal_write_data_to_i2c_device(Handle(), 3, 0x51, 0, 2, data.data(), 64, 1, 0, 5), LIBZQHAL_SUCCESS);
  EXPECT_NE(libzqhal_read_data_from_i2c_device(Handle(), 3, 0x51, 0, 2, read.data(), 64, 1, 0, 0), LIBZQHAL_SUCCESS);
  // The chip answers again before the next step; otherwise the read could fail for its silence and
  // not for the injected stop.
  TheCard().SetChipSilent(1, 3, 0x51, false);
  TheCard().InjectReadFailureAfter(10);
  // Endpoint 2 takes the control transfer path, whose message gives the bytes received and the
  // bytes asked for, 10 of 64.
  EXPECT_EQ(libzqhal_read_data_from_i2c_device(Handle(), 3, 0x51, 0, 2, read.data(), 64, 2, 0, 0),
            LIBZQHAL_ERROR_UNEXPECTED_LENGTH);
  EXPECT_THAT(errors.Text(), HasSubstr("USB control read returned an unexpected number of bytes (10/64)."));
  // The stop is injected again for the EEPROM node read, which uses a different library call and
  // has to report a failure as well.
  TheCard().InjectReadFailureAfter(10);
  EXPECT_NE(libzqhal_read_data_from_eeprom(Handle(), Card::kPrimaryEepromNode, 0, 0, read.data(), 64),
            LIBZQHAL_SUCCESS);
}

// The largest size must pass and one byte more must be refused before anything is sent. Just the
// status of the accepted write is checked, since a write this long wraps inside the chip's page.
TEST_P(LibZqHalEeprom, KeepsTheDataLimitsOfEachTransport) {
  // One byte more than the larger limit, so that even the refused serial write of 1009 bytes
  // points at valid data.
  const auto data = Bytes(1009, 8);
  const bool usb = GetParam() == ZqCardFace::Usb;
  const uint32_t limit = usb ? 240 : 1008;
  // Over USB the limit is that of control transfers; the serial line takes up to 1008 bytes.
  ASSERT_EQ(libzqhal_write_data_to_i2c_device(Handle(), 3, 0x52, 0, 2, data.data(), limit, 2, 0, 5), LIBZQHAL_SUCCESS);
  TheCard().ClearRequests();
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_write_data_to_i2c_device(Handle(), 3, 0x52, 0, 2, data.data(), limit + 1, 2, 0, 5),
            LIBZQHAL_ERROR_UNEXPECTED_LENGTH);
  // The size in the message is the whole request, 16 bytes more than the data. Over USB 241 data
  // bytes are reported as 257, while the maximum beside it, 240, counts data alone.
  EXPECT_THAT(errors.Text(), HasSubstr("Error. Trying to write too much data (" + std::to_string(limit + 17) +
                                       " bytes; " + std::to_string(limit) + " byte is max)."));
  EXPECT_THAT(TheCard().Requests(), IsEmpty());
  if (usb) {
    EXPECT_EQ(libzqhal_write_data_to_i2c_device(Handle(), 3, 0x52, 0, 2, data.data(), 1, 3, 0, 5),
              LIBZQHAL_ERROR_INVALID_ARGUMENT);
    EXPECT_THAT(errors.Text(), HasSubstr("Endpoint value (3) is invalid."));
  }
}

// The generator puts the face name into the test name in place of an index. GoogleTest accepts
// letters, digits and underscores there and needs a different name for each value.
INSTANTIATE_TEST_SUITE_P(Faces, LibZqHalEeprom, testing::Values(ZqCardFace::Usb, ZqCardFace::Serial),
                         [](const auto& info) { return std::string(ZqCardFaceName(info.param)); });
// The fault suite is a class of its own because GoogleTest instantiates parameters per suite; its
// tests could not otherwise leave out the serial face.
INSTANTIATE_TEST_SUITE_P(Faces, LibZqHalEepromFaults, testing::Values(ZqCardFace::Usb),
                         [](const auto& info) { return std::string(ZqCardFaceName(info.param)); });

// The role lookup walks the card's device list, while the card lookup maps a card number to a bus
// and an address.
TEST(LibZqHalEepromLookups, FindTheFirstEepromOfARoleAndTheBusOfACard) {
  ZqHalCardSession session(ZqCardFace::Usb);
  std::vector<uint8_t> list;
  // All three entries end in 2, the role asked for, but the first has 3 where the others have 10.
  // The lookup must pass over 0x0101 and, of the two that fit, return the earlier one, 0x0102.
  for (const auto& entry :
       {Card::DeviceEntry(0x0101, 1, 3, 2), Card::DeviceEntry(0x0102, 1, 10, 2), Card::DeviceEntry(0x0103, 1, 10, 2)}) {
    list.insert(list.end(), entry.begin(), entry.end());
  }
  session.Card().SetDeviceList(list);
  uint16_t node = 0;
  ASSERT_EQ(_zqhal_get_node_id_for_eeprom_with_role(session.Handle(), 2, &node), LIBZQHAL_SUCCESS);
  EXPECT_EQ(node, 0x0102);
  EXPECT_EQ(_zqhal_get_node_id_for_eeprom_with_role(session.Handle(), 3, &node), LIBZQHAL_ERROR_NOT_FOUND);
  // An empty list gives the same status as a list without the role, so callers need not tell the
  // two apart.
  session.Card().SetDeviceList({});
  EXPECT_EQ(_zqhal_get_node_id_for_eeprom_with_role(session.Handle(), 2, &node), LIBZQHAL_ERROR_NOT_FOUND);

  struct Case {
    uint32_t card;
    uint32_t status;
    uint8_t bus;
    uint8_t address;
  };
  // A status of 0 marks the cards that have a bus and an address. The two named cards with an
  // error status are refused just like 2510055, a number that matches no card.
  for (const Case& c : {Case{LIBZQHAL_CARD_DISPLAY, 0, 3, 0x52}, Case{LIBZQHAL_CARD_BATTERY, 0, 255, 0x51},
                        Case{LIBZQHAL_CARD_MICROPHONE_FRONT, 0, 0, 0x50}, Case{LIBZQHAL_CARD_INTER_CONNECT, 0, 3, 0x51},
                        Case{LIBZQHAL_CARD_PLUMET, LIBZQHAL_ERROR_INVALID_DATA, 0, 0},
                        Case{LIBZQHAL_CARD_LARCHET, LIBZQHAL_ERROR_INVALID_DATA, 0, 0},
                        Case{2510055, LIBZQHAL_ERROR_INVALID_DATA, 0, 0}}) {
    uint8_t bus = 0;
    uint8_t address = 0;
    // A capture per card keeps the message of one card from satisfying the check of the next.
    ZqStreamCapture errors(2);
    EXPECT_EQ(_zqhal_get_bus_index_and_device_addresses_for_card_id(c.card, &bus, &address), c.status) << c.card;
    if (c.status == 0) {
      EXPECT_EQ(bus, c.bus);
      EXPECT_EQ(address, c.address);
    } else {
      EXPECT_THAT(errors.Text(), HasSubstr("Invalid card ID (" + std::to_string(c.card) + ")."));
    }
    // This card is known but has no usable entry, so it brings a warning in addition to the error
    // that every refused card gets.
    if (c.card == LIBZQHAL_CARD_PLUMET) {
      EXPECT_THAT(errors.Text(), HasSubstr("warning [_zqhal_get_bus_index_and_device_addresses_for_card_id("));
      EXPECT_THAT(errors.Text(), HasSubstr("Requesting bus index and device address for Plumet card."));
    }
  }
}

// The session comes with the main interface claimed, so the test releases it first and claims it
// again at the end.
TEST(LibZqHalEepromLookups, PropertiesNeedNoClaimButTransfersDo) {
  ZqHalCardSession session(ZqCardFace::Usb);
  ASSERT_EQ(libzqhal_release_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
  libzqhal_eeprom_properties_t properties;
  EXPECT_EQ(libzqhal_get_eeprom_properties(session.Handle(), Card::kPrimaryEepromNode, &properties), LIBZQHAL_SUCCESS);
  uint8_t byte = 0;
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_read_data_from_eeprom(session.Handle(), Card::kPrimaryEepromNode, 0, 0, &byte, 1),
            LIBZQHAL_ERROR_NOT_CLAIMED);
  EXPECT_EQ(libzqhal_write_data_to_eeprom(session.Handle(), Card::kPrimaryEepromNode, 0, 0, &byte, 1),
            LIBZQHAL_ERROR_NOT_CLAIMED);
  EXPECT_EQ(libzqhal_erase_eeprom(session.Handle(), Card::kPrimaryEepromNode), LIBZQHAL_ERROR_NOT_CLAIMED);
  // Over control transfers an I2C write needs no claim; over bulk it does.
  EXPECT_EQ(libzqhal_write_data_to_i2c_device(session.Handle(), 3, 0x52, 0, 2, &byte, 1, 2, 0, 5), LIBZQHAL_SUCCESS);
  // Same write as above except for the endpoint value: 2 is the control path and 1 the bulk path,
  // and just the latter depends on the claim.
  EXPECT_EQ(libzqhal_write_data_to_i2c_device(session.Handle(), 3, 0x52, 0, 2, &byte, 1, 1, 0, 5),
            LIBZQHAL_ERROR_NOT_CLAIMED);
  ASSERT_EQ(libzqhal_claim_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
}

// The card's chip, as any M24512: a write that crosses its page wraps to the page's start.
TEST(LibZqHalEepromLookups, TheSimulatedChipWrapsAWriteAtItsPage) {
  // The plain device write used here does not split its data at pages, unlike the M24512 writer,
  // so its callers have to stay inside one page themselves.
  ZqHalCardSession session(ZqCardFace::Usb);
  // Of 20 bytes sent to 0x78, 8 fit up to 0x7F and the other 12 land at 0x00 to 0x0B, over the
  // start of the same page.
  const auto data = Bytes(20, 1);
  ASSERT_EQ(libzqhal_write_data_to_i2c_device(session.Handle(), 3, 0x51, 0x78, 2, data.data(), 20, 1, 0, 5),
            LIBZQHAL_SUCCESS);
  const auto memory = session.Card().GetI2cEepromMemory(1, 3, 0x51);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0x78, memory.begin() + 0x80),
            std::vector<uint8_t>(data.begin(), data.begin() + 8));
  EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + 12),
            std::vector<uint8_t>(data.begin() + 8, data.end()));
  // The first byte of the next page stays erased, so the write wrapped and did not run on.
  EXPECT_EQ(memory[0x80], 0xFF);
}

}  // namespace

}  // namespace lib_zq_hal_eeprom_test

#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "array/usb/production/ZqMorvaneProductionAccessRig.h"
#include "support/ZqBlockBytes.h"

namespace zq_morvane_production_access_test {

// Register, EEPROM ID page, EEPROM erase and I2C access of the production device against the
// simulated controller: request bytes, chunking over both endpoints, the choice of endpoint,
// the transaction numbers, retries, and the failures with their texts and codes.

namespace {

using namespace zqproduction;
using Production = ZqMorvaneProductionDevice;
using Event = SimulatedArrayProductionState::Event;
using Kind = SimulatedArrayProductionState::Kind;
using Road = SimulatedArrayProductionState::Road;

ZqMorvaneThrown Mv(const std::string& text, int32_t code) { return {"MvException", text, code}; }

// The (address, length) of each recorded request with the code; wValue is the low half and
// wIndex the high half of the address.
std::vector<std::pair<uint32_t, uint16_t>> Chunks(const Rig& rig, uint8_t code) {
  std::vector<std::pair<uint32_t, uint16_t>> chunks;
  for (const auto& recorded : rig.array->Requests(code)) {
    chunks.emplace_back(recorded.request.value | (static_cast<uint32_t>(recorded.request.index) << 16),
                        recorded.request.length);
  }
  return chunks;
}

std::vector<std::pair<uint32_t, uint16_t>> RuntimeChunks(const Rig& rig, uint16_t id) {
  std::vector<std::pair<uint32_t, uint16_t>> chunks;
  for (const auto& message : rig.array->runtime.MessagesWithId(id)) chunks.emplace_back(message.offset, message.length);
  return chunks;
}

TEST(ZqMorvaneProductionAccess, ReadsAndWritesRegistersInChunksOfTheEndpoint) {
  struct Case {
    uint8_t apiMinor;
    bool claimed;
    std::vector<std::pair<uint32_t, uint16_t>> chunks;
    bool data;
  } cases[] = {
      {0, false, {{0x100000, 4096}, {0x101000, 904}}, false},
      {0, true, {{0x100000, 4096}, {0x101000, 904}}, false},
      {4, false, {{0x100000, 4096}, {0x101000, 904}}, false},
      {4, true, {{0x100000, 2032}, {0x1007F0, 2032}, {0x100FE0, 936}}, true},
      {9, true, {{0x100000, 4080}, {0x100FF0, 920}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "API 1." << static_cast<int>(c.apiMinor) << (c.claimed ? " claimed" : ""));
    const Rig rig = MakeRig(c.apiMinor);
    if (c.claimed) rig.ClaimDataInterface();
    const Bytes content = zqtest::PatternBytes(5000, 5);
    rig->WriteRegister(0x100000, Block(content));
    EXPECT_EQ(rig.array->production.Registers(0x100000, 5000), content);
    EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadRegister(0x100000, 5000)), content);
    if (c.data) {
      EXPECT_EQ(RuntimeChunks(rig, 12), c.chunks);
      EXPECT_EQ(RuntimeChunks(rig, 13), c.chunks);
      EXPECT_TRUE(rig.Requests().empty());
    } else {
      EXPECT_EQ(Chunks(rig, 0xB6), c.chunks);
      EXPECT_EQ(Chunks(rig, 0xB5), c.chunks);
      for (const auto& request : rig.Requests()) EXPECT_EQ(request.timeoutMs, 1000u);
      EXPECT_TRUE(rig.array->runtime.Messages().empty());
    }
  }
  EXPECT_FALSE(MakeRig(3)->SupportsRegisterAccessViaDataEndpoint());
  EXPECT_TRUE(MakeRig(4)->SupportsRegisterAccessViaDataEndpoint());
}

TEST(ZqMorvaneProductionAccess, WaitsForTheControllerAfterEachControlRegisterWrite) {
  const Rig rig = MakeRig(3);
  rig->WriteRegister(0x20, Block(Bytes(4100, 1)));
  EXPECT_EQ(rig.Codes(), (std::vector<uint8_t>{0xB6, 0xE4, 0xB6, 0xE4}));
}

TEST(ZqMorvaneProductionAccess, RefusesRegisterAccessOutsideTheRegisterSpace) {
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "data endpoint" : "control endpoint");
    const Rig rig = MakeRig(4);
    if (claimed) rig.ClaimDataInterface();
    EXPECT_EQ(rig->ReadRegister(0xFFFFF0, 16)->Size(), 16u);
    rig.Forget();
    EXPECT_EQ(ZqMorvaneThrownBy([&] { rig->ReadRegister(0xFFFFF0, 17); }),
              Mv("Reading out-of-bounds register address.", -43));
    EXPECT_EQ(ZqMorvaneThrownBy([&] { rig->ReadRegister(0xFFFFFFFF, 2); }),
              Mv("Reading out-of-bounds register address.", -43));
    EXPECT_EQ(ZqMorvaneThrownBy([&] { rig->ReadRegister(0x10, 0); }), Mv("Reading zero bytes", -43));
    EXPECT_EQ(ZqMorvaneThrownBy([&] { rig->WriteRegister(0xFFFFF0, Block(Bytes(17, 0))); }),
              Mv("Writing out-of-bounds register address.", -43));
    rig->WriteRegister(0x10, Block({}));
    EXPECT_TRUE(rig.Requests().empty());
    EXPECT_TRUE(rig.array->runtime.Messages().empty());
  }
}

TEST(ZqMorvaneProductionAccess, ReadsWritesLocksAndUnlocksTheIdPage) {
  const Rig rig = MakeRig(0);
  auto& state = rig.array->production;
  state.SetIdPage(zqtest::PatternBytes(128, 3));
  const Bytes page = state.IdPage();
  EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadFromEepromIdPage(120, 8)), Bytes(page.begin() + 120, page.end()));
  rig->WriteToEepromIdPage(4, Block({9, 8, 7}));
  rig->LockEepromIdPage();
  EXPECT_TRUE(state.IdPageLocked());
  rig->UnlockEepromIdPage();
  EXPECT_FALSE(state.IdPageLocked());
  EXPECT_EQ(rig.Requests(), (std::vector<VendorRequest>{{0xC0, 0xD3, 120, 0, 8, 1000},
                                                        {0x40, 0xD2, 4, 0, 3, 1000},
                                                        {0x40, 0xD4, 0, 0, 0, 1000},
                                                        {0x40, 0xD5, 0, 0, 0, 1000}}));
  EXPECT_EQ(rig.array->Requests(0xD2).at(0).data, (Bytes{9, 8, 7}));
  const Bytes written = state.IdPage();
  EXPECT_EQ(Bytes(written.begin() + 4, written.begin() + 7), (Bytes{9, 8, 7}));

  // A locked page takes no write: the controller moves no byte.
  rig->LockEepromIdPage();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { rig->WriteToEepromIdPage(0, Block({1})); }),
            Mv("EEPROM ID page write control request returned an unexpected number of bytes.", 0));
  EXPECT_EQ(state.IdPage()[0], page[0]);
}

TEST(ZqMorvaneProductionAccess, RetriesIdPageWritesOnlyAsOftenAsAsked) {
  struct Case {
    const char* name;
    uint8_t attempts;
    uint32_t failing;
    std::size_t writes;
    bool fails;
  } cases[] = {
      {"no attempt", 0, 0, 0, false},
      {"fails twice, succeeds on the third", 3, 2, 3, false},
      {"fails every time", 3, 5, 3, true},
      {"one attempt", 1, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rig rig = MakeRig(0);
    if (c.failing > 0) rig.array->production.ForceResult(0xD2, 1, c.failing);
    const auto thrown = ZqMorvaneThrownBy([&] { rig->WriteToEepromIdPage(10, Block({1, 2, 3, 4}), c.attempts); });
    EXPECT_EQ(thrown, c.fails ? Mv("EEPROM ID page write control request returned an unexpected number of bytes.", 1)
                              : ZqMorvaneThrown{});
    EXPECT_EQ(rig.array->Requests(0xD2).size(), c.writes);
  }
}

TEST(ZqMorvaneProductionAccess, ErasesIdPageBytesWithThreeAttempts) {
  const Rig rig = MakeRig(0);
  auto& state = rig.array->production;
  state.SetIdPage(Bytes(128, 0));
  rig.array->production.ForceResult(0xD2, 0, 2);
  rig->EraseEepromIdPageBytes(120, 8);
  const Bytes page = state.IdPage();
  EXPECT_EQ(Bytes(page.begin() + 118, page.end()), (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(rig.array->Requests(0xD2).size(), 3u);
  rig.Forget();
  rig->EraseEepromIdPageBytes(0, 0);
  EXPECT_EQ(rig.Requests(), (std::vector<VendorRequest>{{0x40, 0xD2, 0, 0, 0, 1000}})) << "an empty write";
}

TEST(ZqMorvaneProductionAccess, ErasesTheWholeEepromInSixteenWrites) {
  const Rig rig = MakeRig(3);
  rig.array->production.SetEeprom(0, zqtest::PatternBytes(0x10000, 1));
  rig.array->requests.busyEepromWrites = 2;  // two attempts fail along the way
  rig->EraseEepromChip();
  EXPECT_EQ(rig.array->production.Eeprom(0, 0x10000), Bytes(0x10000, 0xFF));
  std::vector<std::pair<uint32_t, uint16_t>> expected;
  expected.emplace_back(0, 4096);
  expected.emplace_back(0, 4096);
  for (uint32_t at = 0; at < 0x10000; at += 0x1000) expected.emplace_back(at, 4096);
  EXPECT_EQ(Chunks(rig, 0xD0), expected);
  for (const auto& write : rig.array->Requests(0xD0)) EXPECT_EQ(write.data, Bytes(4096, 0xFF));
}

TEST(ZqMorvaneProductionAccess, ErasesEepromBytesUpToTheEnd) {
  const Rig rig = MakeRig(0);
  rig.array->production.SetEeprom(0xEFF0, Bytes(0x1010, 0));
  rig->EraseEepromBytes(0xEFF8, 0x1008);
  EXPECT_EQ(Chunks(rig, 0xD0), (std::vector<std::pair<uint32_t, uint16_t>>{{0xEFF8, 4096}, {0xFFF8, 8}}));
  EXPECT_EQ(rig.array->production.Eeprom(0xEFF0, 8), Bytes(8, 0));
  EXPECT_EQ(rig.array->production.Eeprom(0xEFF8, 0x1008), Bytes(0x1008, 0xFF));
  rig->EraseEepromBytes(0xFFF0, 0x10);
  rig.Forget();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { rig->EraseEepromBytes(0xFFF0, 0x11); }),
            Mv("EEPROM byte erase out of bounds.", -43));
  rig->EraseEepromBytes(0x100, 0);
  EXPECT_TRUE(rig.Requests().empty());
}

TEST(ZqMorvaneProductionAccess, RefusesIdPageAccessOutsideThePage) {
  struct Case {
    const char* name;
    std::function<void(Production&)> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"read of 9 at 120", [](Production& p) { p.ReadFromEepromIdPage(120, 9); }, "EEPROM ID page read out of bounds."},
      {"read of 0", [](Production& p) { p.ReadFromEepromIdPage(0, 0); }, "Reading zero bytes."},
      {"write past 128",
       [](Production& p) {
         p.WriteToEepromIdPage(127, Block({1, 2}));
       },
       "EEPROM ID page write out of bounds."},
      {"write with attempts past 128", [](Production& p) { p.WriteToEepromIdPage(200, Block({1}), 3); },
       "EEPROM ID page write out of bounds."},
      {"erase past 128", [](Production& p) { p.EraseEepromIdPageBytes(121, 8); },
       "EEPROM ID page byte erase out of bounds."},
  };
  const Rig rig = MakeRig(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*rig.production); }), Mv(c.message, -43));
  }
  EXPECT_TRUE(rig.Requests().empty());
}

TEST(ZqMorvaneProductionAccess, ReportsAnUnexpectedByteCountWithTheRequestsText) {
  struct Case {
    uint8_t apiMinor;
    uint8_t code;
    int moved;
    std::function<void(Production&)> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, 0xB5, 3, [](Production& p) { p.ReadRegister(0, 4); }, "FPGA register read"},
      {4, 0xB6, 3, [](Production& p) { p.WriteRegister(0, Block(Bytes(4, 0))); }, "FPGA register write"},
      {0, 0xD3, 3, [](Production& p) { p.ReadFromEepromIdPage(0, 4); }, "EEPROM ID page read"},
      {0, 0xD2, 3, [](Production& p) { p.WriteToEepromIdPage(0, Block(Bytes(4, 0))); }, "EEPROM ID page write"},
      {0, 0xD4, 1, [](Production& p) { p.LockEepromIdPage(); }, "Lock EEPROM ID page"},
      {0, 0xD5, 1, [](Production& p) { p.UnlockEepromIdPage(); }, "Unlock EEPROM ID page"},
      {0, 0xD8, 3,
       [](Production& p) {
         p.WriteToI2cBus(Block({0x40, 1}), Block({2, 3}));
       },
       "i2c bus write"},
      {8, 0xD8, 3,
       [](Production& p) {
         p.WriteToI2cBus(Block({0x40, 1}), Block({2, 3}));
       },
       "i2c bus write"},
      {0, 0xDA, 1,
       [](Production& p) {
         p.ReadFromI2cBus(Block({0x40, 1, 0x41}), 2, 4);
       },
       "Setup i2c bus read"},
      {0, 0xD9, 3,
       [](Production& p) {
         p.ReadFromI2cBus(Block({0x40, 1, 0x41}), 2, 4);
       },
       "i2c bus read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Rig rig = MakeRig(c.apiMinor);
    rig.array->production.ForceResult(c.code, c.moved, 1);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*rig.production); }),
              Mv(c.message + " control request returned an unexpected number of bytes.", c.moved));
  }
}

TEST(ZqMorvaneProductionAccess, WritesTheI2cBusAsCommandThenData) {
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "data endpoint" : "control endpoint");
    const Rig rig = MakeRig(8);
    if (claimed) rig.ClaimDataInterface();
    rig->WriteToI2cBus(Block({0x40, 0x12, 0x34}), Block({0xAA, 0xBB}));
    const Bytes sent = {0x40, 0x12, 0x34, 0xAA, 0xBB};
    if (claimed) {
      const auto messages = rig.array->runtime.MessagesWithId(40);
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].offset, 3u);
      EXPECT_EQ(messages[0].Payload(), sent);
      EXPECT_EQ(rig.Codes(), std::vector<uint8_t>{}) << "no wait on the data endpoint";
    } else {
      EXPECT_EQ(rig.Requests(), (std::vector<VendorRequest>{{0x40, 0xD8, 3, 0, 5, 2000}, {0xC0, 0xE4, 0, 0, 4, 1000}}));
      EXPECT_EQ(rig.array->Requests(0xD8).at(0).data, sent);
    }
    EXPECT_EQ(rig.array->production.I2cDevice(0x40)[0x1234], 0xAA);
    EXPECT_EQ(rig.array->production.I2cDevice(0x40)[0x1235], 0xBB);
  }
}

TEST(ZqMorvaneProductionAccess, RefusesI2cWritesInTheirOrderOfChecks) {
  struct Case {
    const char* name;
    Bytes command;
    std::size_t dataSize;
    std::string message;  // empty: accepted
  };
  const std::string eeprom = "Direct access to EEPROM i2c device is prohibited. Use dedicated API.";
  const std::vector<Case> cases = {
      {"no command", {}, 1, "i2c command bytes out of bounds."},
      {"nine command bytes, EEPROM first", {0xA0, 1, 2, 3, 4, 5, 6, 7, 8}, 1, "i2c command bytes out of bounds."},
      {"the EEPROM", {0xA0, 0x00}, 1, eeprom},
      {"the ID page", {0xB0}, 1, eeprom},
      {"too much data to the EEPROM", {0xA0, 0x00}, 4095, "Writing too much data."},
      {"8 + 4088 bytes", {0x40, 1, 2, 3, 4, 5, 6, 7}, 4088, ""},
      {"8 + 4089 bytes", {0x40, 1, 2, 3, 4, 5, 6, 7}, 4089, "Writing too much data."},
  };
  const Rig rig = MakeRig(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.Forget();
    const auto thrown = ZqMorvaneThrownBy([&] { rig->WriteToI2cBus(Block(c.command), Block(Bytes(c.dataSize, 0))); });
    EXPECT_EQ(thrown, c.message.empty() ? ZqMorvaneThrown{} : Mv(c.message, -43));
    EXPECT_EQ(rig.array->Requests(0xD8).size(), c.message.empty() ? 1u : 0u);
  }
  // Over the data endpoint the runtime buffer is the tighter limit.
  const Rig data = MakeRig(8);
  data.ClaimDataInterface();
  EXPECT_EQ(ZqMorvaneThrownBy([&] {
              data->WriteToI2cBus(Block({0x40, 1}), Block(Bytes(2031, 0)));
            }),
            Mv("Writing too much runtime data in one go.", 2049));
  data->WriteToI2cBus(Block({0x40, 1}), Block(Bytes(2030, 0)));
}

TEST(ZqMorvaneProductionAccess, ReadsRegistersOfI2cDevicesByTransaction) {
  struct Case {
    const char* name;
    MvDeviceAddressSize size;
    Bytes command;
    uint8_t writeLength;
    Bytes reply;
  } cases[] = {
      {"two address bytes", MvDeviceAddressSize::TwoBytes, {0x90, 0x12, 0x34, 0x91}, 3, {1, 2, 3, 4}},
      {"one address byte", MvDeviceAddressSize::OneByte, {0x90, 0x34, 0x91}, 2, {5, 6, 7, 8}},
  };
  const Rig rig = MakeRig(3);
  rig.array->production.SetI2cBytes(0x90, 0x1234, {1, 2, 3, 4});
  rig.array->production.SetI2cBytes(0x90, 0x0034, {5, 6, 7, 8});
  uint16_t transaction = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.Forget();
    EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadFromI2cBus2(0x91, 0x1234, c.size, 4)), c.reply);
    EXPECT_EQ(rig.Requests(), (std::vector<VendorRequest>{{0x40, 0xDA, transaction, c.writeLength,
                                                           static_cast<uint16_t>(c.command.size()), 1000},
                                                          {0xC0, 0xE4, 0, 0, 4, 1000},
                                                          {0xC0, 0xD9, transaction, 0, 4, 2000}}));
    EXPECT_EQ(rig.array->Requests(0xDA).at(0).data, c.command);
    ++transaction;
  }
}

TEST(ZqMorvaneProductionAccess, NumbersI2cTransactionsFromZeroAcrossBothReads) {
  const Rig rig = MakeRig(0);
  rig->ReadFromI2cBus(Block({0x90, 0x00, 0x91}), 2, 1);
  rig->ReadFromI2cBus2(0x91, 0, MvDeviceAddressSize::OneByte, 1);
  rig->ReadFromI2cBus(Block({0x91}), 0, 1);
  std::vector<uint32_t> numbers;
  for (const Event& event : rig.array->production.Events(Kind::I2cRead)) numbers.push_back(event.address);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2}));
  // A new production device starts again from 0.
  const auto again = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(rig.device);
  rig.Forget();
  again->ReadFromI2cBus(Block({0x91}), 0, 1);
  EXPECT_EQ(rig.array->production.Events(Kind::I2cRead).at(0).address, 0u);
}

TEST(ZqMorvaneProductionAccess, WrapsTheTransactionNumberAfter65536Reads) {
  const Rig rig = MakeRig(8);
  rig.ClaimDataInterface();
  const auto command = Block({0x91});
  for (uint32_t i = 0; i < 65536; ++i) rig->ReadFromI2cBus(command, 0, 1);
  rig.Forget();
  rig->ReadFromI2cBus(command, 0, 1);
  EXPECT_EQ(rig.array->production.Events(Kind::I2cRead).at(0).address, 0u);
}

TEST(ZqMorvaneProductionAccess, ReadsTheI2cBusOverTheDataEndpointFromGeneration1_8) {
  struct Case {
    uint8_t apiMinor;
    bool data;
  } cases[] = {{7, false}, {8, true}, {12, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.apiMinor));
    const Rig rig = MakeRig(c.apiMinor);
    rig.ClaimDataInterface();
    rig.array->production.SetI2cBytes(0x90, 0x0102, {0xC1, 0xC2});
    EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadFromI2cBus(Block({0x90, 0x01, 0x02, 0x91}), 3, 2)), (Bytes{0xC1, 0xC2}));
    EXPECT_EQ(rig.array->production.Events(Kind::I2cRead).at(0).road, c.data ? Road::Data : Road::Control);
    if (!c.data) continue;
    const auto setUps = rig.array->runtime.MessagesWithId(38);
    ASSERT_EQ(setUps.size(), 1u);
    EXPECT_EQ(setUps[0].offset, 0x00000003u);
    EXPECT_EQ(setUps[0].Payload(), (Bytes{0x90, 0x01, 0x02, 0x91}));
    const auto reads = rig.array->runtime.MessagesWithId(41);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].offset, 0u);
    EXPECT_EQ(reads[0].length, 2);
    EXPECT_TRUE(rig.Requests().empty());
    // The second transaction carries its number in the high half of the set-up's address.
    rig->ReadFromI2cBus(Block({0x90, 0x01, 0x02, 0x91}), 3, 1);
    EXPECT_EQ(rig.array->runtime.MessagesWithId(38).at(1).offset, 0x00010003u);
  }
}

TEST(ZqMorvaneProductionAccess, RefusesI2cReadsItCannotMake) {
  struct Case {
    const char* name;
    uint8_t apiMinor;
    bool claimed;
    std::function<void(Production&)> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no command", 0, false, [](Production& p) { p.ReadFromI2cBus(Block({}), 0, 1); },
       "i2c command bytes out of bounds."},
      {"nine command bytes", 0, false, [](Production& p) { p.ReadFromI2cBus(Block(Bytes(9, 0x91)), 0, 1); },
       "i2c command bytes out of bounds."},
      {"zero bytes", 0, false, [](Production& p) { p.ReadFromI2cBus(Block({0x91}), 0, 0); }, "Reading zero bytes."},
      {"4097 bytes over endpoint 0", 8, false, [](Production& p) { p.ReadFromI2cBus(Block({0x91}), 0, 4097); },
       "Reading too much data."},
      {"2049 bytes over the data endpoint", 8, true, [](Production& p) { p.ReadFromI2cBus(Block({0x91}), 0, 2049); },
       "Reading too much data."},
      {"4097 bytes over the larger buffer", 9, true, [](Production& p) { p.ReadFromI2cBus(Block({0x91}), 0, 4097); },
       "Reading too much data."},
      {"a write-form address", 0, false,
       [](Production& p) { p.ReadFromI2cBus2(0x90, 0, MvDeviceAddressSize::OneByte, 1); },
       "i2c address is missing read-bit."},
      {"a register write with a read-form address", 0, false,
       [](Production& p) { p.WriteToI2cBus2(0x91, 0, MvDeviceAddressSize::OneByte, Block({1})); },
       "i2c address has read-bit set."},
      {"a register write to the EEPROM", 8, true,
       [](Production& p) { p.WriteToI2cBus2(0xA0, 0, MvDeviceAddressSize::TwoBytes, Block({1})); },
       "Direct access to EEPROM i2c device is prohibited. Use dedicated API."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rig rig = MakeRig(c.apiMinor);
    if (c.claimed) rig.ClaimDataInterface();
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(*rig.production); }), Mv(c.message, -43));
    EXPECT_TRUE(rig.Requests().empty());
    EXPECT_TRUE(rig.array->runtime.Messages().empty());
  }
  // The limits themselves are read.
  const Rig rig = MakeRig(8);
  rig->ReadFromI2cBus(Block({0x91}), 0, 4096);
  rig.ClaimDataInterface();
  rig->ReadFromI2cBus(Block({0x91}), 0, 2048);
}

TEST(ZqMorvaneProductionAccess, ReadsTheEepromDevicesOverTheI2cBus) {
  const Rig rig = MakeRig(0);
  rig.array->production.SetEeprom(0x0110, {0xE1, 0xE2, 0xE3});
  EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadFromI2cBus2(0xA1, 0x0110, MvDeviceAddressSize::TwoBytes, 3)),
            (Bytes{0xE1, 0xE2, 0xE3}));
  EXPECT_EQ(rig.array->Requests(0xDA).at(0).data, (Bytes{0xA0, 0x01, 0x10, 0xA1}));
}

TEST(ZqMorvaneProductionAccess, WritesRegistersOfI2cDevices) {
  const Rig rig = MakeRig(0);
  rig->WriteToI2cBus2(0x90, 0xBEEF, MvDeviceAddressSize::TwoBytes, Block({1, 2}));
  rig->WriteToI2cBus2(0x90, 0xBEEF, MvDeviceAddressSize::OneByte, Block({3}));
  const auto writes = rig.array->production.Events(Kind::I2cWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].bytes, (Bytes{0x90, 0xBE, 0xEF, 1, 2}));
  EXPECT_EQ(writes[0].address, 3u);
  EXPECT_EQ(writes[1].bytes, (Bytes{0x90, 0xEF, 3}));
  EXPECT_EQ(writes[1].address, 2u);
}

TEST(ZqMorvaneProductionAccess, RefusesEveryPublicAccessWhileAnUpgradeRuns) {
  const std::vector<NamedCall> calls = {
      {"ReadRegister", [](Production& p) { p.ReadRegister(0, 4); }},
      {"WriteRegister", [](Production& p) { p.WriteRegister(0, Block({1})); }},
      {"ReadFromEepromIdPage", [](Production& p) { p.ReadFromEepromIdPage(0, 4); }},
      {"WriteToEepromIdPage", [](Production& p) { p.WriteToEepromIdPage(0, Block({1}), 3); }},
      {"EraseEepromIdPageBytes", [](Production& p) { p.EraseEepromIdPageBytes(0, 4); }},
      {"LockEepromIdPage", [](Production& p) { p.LockEepromIdPage(); }},
      {"EraseEepromBytes", [](Production& p) { p.EraseEepromBytes(0, 4); }},
      {"EraseEepromChip", [](Production& p) { p.EraseEepromChip(); }},
      {"WriteToI2cBus", [](Production& p) { p.WriteToI2cBus(Block({0x40}), Block({1})); }},
      {"ReadFromI2cBus", [](Production& p) { p.ReadFromI2cBus(Block({0x91}), 0, 1); }},
      {"ReadFromI2cBus2", [](Production& p) { p.ReadFromI2cBus2(0x91, 0, MvDeviceAddressSize::OneByte, 1); }},
  };
  for (const uint8_t apiMinor : {0, 8}) ExpectRefusedWhileUpgrading(MakeRig(apiMinor), calls);
}

}  // namespace

}  // namespace zq_morvane_production_access_test

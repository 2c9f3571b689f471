/*
 * Appends entries to the production log and reads them back, against an EEPROM that the simulated
 * array holds in memory. The fixture writes the EEPROM map and raw entries straight into that
 * memory, the production device works on it through the array driver, and the tests look at the
 * memory again past the device. Entries lie in fixed slots: a 23-character time text, the message,
 * then zeros. The map has to describe the log before a device call, because address, entry size,
 * count and end of the area come from it.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqLogCapture.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq_morvane_production_log_test {

// The production log in the EEPROM of a simulated array, through the array driver.

namespace {

constexpr ZqPrintLevel kError = 1;
constexpr ZqPrintLevel kWarning = 2;
constexpr ZqPrintLevel kMessage = 3;

// Slot n starts at 4096 + n * 256, so the default area up to the host context holds (32768 - 4096)
// / 256 = 112 entries.
constexpr uint32_t kLogAddress = 4096;
constexpr uint16_t kEntrySize = 256;
// End of the log area in the default map. The bytes from here on belong to the host context; an
// entry may reach up to this address but not past it.
constexpr uint32_t kHostContextAddress = 0x8000;

// A production device whose EEPROM accesses can be changed on their way.
class InterceptedDevice : public ZqMorvaneProductionDeviceGen1_1_0 {
 public:
  using ZqMorvaneProductionDeviceGen1_1_0::ZqMorvaneProductionDeviceGen1_1_0;

  // Returns false to drop the write.
  std::function<bool(uint16_t address, const std::shared_ptr<ZqDataBlock>& data)> onWrite;
  // Gets the block after the real read. The device sees what this returns, while the EEPROM keeps
  // its bytes.
  std::function<std::shared_ptr<ZqDataBlock>(uint16_t address, std::shared_ptr<ZqDataBlock> read)> onRead;

 protected:
  void _WriteToEepromWithRetries(uint16_t address, std::shared_ptr<ZqDataBlock> data, uint8_t attempts) const override {
    // A dropped write returns just like a successful one, so the device can notice it only by
    // reading back.
    if (onWrite && !onWrite(address, data)) return;
    ZqMorvaneProductionDeviceGen1_1_0::_WriteToEepromWithRetries(address, std::move(data), attempts);
  }
  std::shared_ptr<ZqDataBlock> _ReadFromEeprom(uint16_t address, uint32_t length) const override {
    auto read = ZqMorvaneProductionDeviceGen1_1_0::_ReadFromEeprom(address, length);
    return onRead ? onRead(address, std::move(read)) : read;
  }
};

class ProductionLog : public testing::Test {
 public:
  // The members are already built when this body runs, so the array can be written here. Each test
  // starts with an empty log at the default place.
  ProductionLog() { PutEepromMap(kLogAddress, kEntrySize, 0); }

  // The end of the log area is at offset 4, the log address at 12, the entry size at 16 and the
  // count at 18; the StoredField calls rely on the same offsets. Entries already in the EEPROM
  // stay as they are.
  void PutEepromMap(uint32_t address, uint16_t entrySize, uint16_t count, uint32_t end = kHostContextAddress) {
    PutEeprom(0, ZqLittleEndianBytes(98)
                     .U16(0, 98)
                     .U16(2, 0x0100)
                     .U32(4, end)
                     .U32(12, address)
                     .U16(16, entrySize)
                     .U16(18, count));
  }
  // Copies without a bounds check: the bytes must fit into the simulated EEPROM from this address
  // on.
  void PutEeprom(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), array->requests.eeprom.begin() + at);
  }
  std::string EepromText(uint32_t at, uint32_t size) const {
    const auto& e = array->requests.eeprom;
    return std::string(e.begin() + at, e.begin() + at + size);
  }
  // Puts the bytes together in little-endian order: 00 10 00 00 gives 0x10 << 8 = 4096. The width
  // may be 4 at most, since a shift by 32 or more is undefined for this type.
  uint32_t StoredField(uint32_t at, int width) const {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(array->requests.eeprom[at + i]) << (8 * i);
    return value;
  }
  uint16_t StoredCount() const { return static_cast<uint16_t>(StoredField(18, 2)); }
  // A whole entry as stored: the text, then zeros to the entry size.
  static std::string Entry(const std::string& text, uint32_t size = kEntrySize) {
    // Cutting and then resizing gives exactly the entry size: "short" gets 251 zeros, and a text
    // of 279 characters loses its last 23.
    std::string entry = text.substr(0, size);
    entry.resize(size, '\0');
    return entry;
  }
  void PutEntries(const std::vector<std::string>& texts, uint32_t address = kLogAddress) {
    // The slots are kEntrySize apart whatever the map says, and the count is not touched, so a
    // test has to put a map with the right count as well.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string entry = Entry(texts[i]);
      PutEeprom(static_cast<uint32_t>(address + i * kEntrySize), std::vector<uint8_t>(entry.begin(), entry.end()));
    }
  }
  // The time stamp text of second s of a fixed minute.
  static std::string TimeText(int second, int milliseconds = 0) {
    // Seconds from 0 to 59 and milliseconds from 0 to 999 always give 23 characters. The tests
    // count on this width, as in 256 - 23 = 233 characters left for a message.
    char text[32];
    std::snprintf(text, sizeof(text), "2024/03/05 07:08:%02d.%03d", second, milliseconds);
    return text;
  }
  static ZqTimestamp At(int second, int milliseconds = 0) { return ZqTimestamp(TimeText(second, milliseconds)); }

  // The order of these three members matters: the driver is built from the array, and the device
  // from the driver.
  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  std::shared_ptr<ZqMorvaneDevice> driver = std::make_shared<ZqMorvaneDeviceGen1_1_0>(array);
  InterceptedDevice device{driver};
};

TEST_F(ProductionLog, AppendsTheTimeTextAndTheMessageZeroFilled) {
  ZqLogCapture log;
  // 999.9 ms into the second: the milliseconds are cut, never rounded up.
  device.AddProductionLogEntry(ZqTimestamp("2024/03/05 07:08:09.9999"), "Firmware 3.1 installed");
  EXPECT_EQ(EepromText(kLogAddress, kEntrySize), Entry("2024/03/05 07:08:09.999Firmware 3.1 installed"));
  EXPECT_EQ(StoredCount(), 1);
  EXPECT_EQ(log.CountAt(kMessage, "Adding device log entry: \"Firmware 3.1 installed\"."), 1u);

  device.AddProductionLogEntry(At(10), "second");
  EXPECT_EQ(EepromText(kLogAddress + kEntrySize, kEntrySize), Entry(TimeText(10) + "second"));
  EXPECT_EQ(StoredCount(), 2);
  // The time read back is the stored 999 ms and not the 999.9 ms passed in, because the reader has
  // only the entry's text to go by.
  const std::map<ZqTimestamp, std::string> expected{{ZqTimestamp("2024/03/05 07:08:09.999"), "Firmware 3.1 installed"},
                                                    {At(10), "second"}};
  EXPECT_EQ(device.GetProductionLog(), expected);
}

TEST_F(ProductionLog, CutsATextLongerThanTheEntryWithAWarning) {
  ZqLogCapture log;
  // With the time text this makes 23 + 300 = 323 characters, of which 256 fit, so 233 of the
  // message remain.
  const std::string message(300, 'm');
  device.AddProductionLogEntry(At(1), message);
  // No terminating zero: the entry is all text.
  EXPECT_EQ(EepromText(kLogAddress, kEntrySize), TimeText(1) + std::string(233, 'm'));
  EXPECT_EQ(log.CountAt(kWarning,
                        "virtual void ZqMorvaneProductionDeviceGen1_1_0::AddProductionLogEntry(ZqTimestamp, "
                        "std::string) const Writing log entry: Truncated data from 323 to 256 bytes"),
            1u);
  EXPECT_EQ(device.GetProductionLog().at(At(1)), std::string(233, 'm'));
  // Exactly the entry size is not cut.
  device.AddProductionLogEntry(At(2), std::string(233, 'x'));
  // The capture covers both appends, so a total of one means that the second text, 23 + 233 = 256
  // bytes, added no warning.
  EXPECT_EQ(log.CountAt(kWarning, "Truncated"), 1u);
}

TEST_F(ProductionLog, SetsUpTheLogWhenItsAddressOrEntrySizeIsZero) {
  struct Case {
    uint32_t address;
    uint16_t entrySize;
  } cases[] = {{0, 256}, {4096, 0}, {0, 0}, {0, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.address << " " << c.entrySize);
    // Old 0xFF bytes in the slot would show in the comparison below if the rest of the entry were
    // not filled with zeros.
    PutEeprom(kLogAddress, std::vector<uint8_t>(kEntrySize, 0xFF));
    // One zero field is enough for a new set-up, which replaces the other field too: an address of
    // 0 with an entry size of 64 ends up as 4096 and 256.
    PutEepromMap(c.address, c.entrySize, 0);
    device.AddProductionLogEntry(At(3), "first");
    EXPECT_EQ(StoredField(12, 4), 4096u);
    EXPECT_EQ(StoredField(16, 2), 256u);
    EXPECT_EQ(EepromText(kLogAddress, kEntrySize), Entry(TimeText(3) + "first"));
    EXPECT_EQ(StoredCount(), 1);
  }
}

TEST_F(ProductionLog, DropsTheOlderHalfOfAFullLog) {
  struct Case {
    const char* name;
    uint32_t capacity;  // entries the area holds
    uint16_t count;
    uint16_t kept;
  } cases[] = {{"defaults, 112 entries", 112, 112, 56}, {"odd count", 7, 7, 4}, {"three entries", 3, 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts;
    // The milliseconds keep the times distinct: entries 0 and 60 share second 0 but get .000 and
    // .060. Equal times would merge in the map that GetProductionLog returns, and the size check
    // at the end would fail.
    for (int i = 0; i < c.count; ++i) texts.push_back(TimeText(i % 60, i) + "entry " + std::to_string(i));
    PutEntries(texts);
    // The area ends right behind the last counted entry, so the next append finds it full. For 7
    // entries that is 4096 + 7 * 256 = 5888.
    const uint32_t end = kLogAddress + c.capacity * kEntrySize;
    PutEepromMap(kLogAddress, kEntrySize, c.count, end);
    // A new capture for each case, so the one expected warning belongs to this case alone.
    ZqLogCapture log;

    device.AddProductionLogEntry(At(59, 999), "new");

    EXPECT_EQ(log.CountAt(kWarning, "Device production log is full. Truncating."), 1u);
    EXPECT_EQ(StoredCount(), c.kept + 1);
    // An odd count keeps the larger half: of 7 entries 4 stay and 3 go, and the old entry 3 moves
    // to slot 0.
    const uint16_t dropped = static_cast<uint16_t>(c.count - c.kept);
    for (uint16_t i = 0; i < c.kept; ++i) {
      EXPECT_EQ(EepromText(kLogAddress + i * kEntrySize, kEntrySize), Entry(texts[dropped + i])) << i;
    }
    EXPECT_EQ(EepromText(kLogAddress + c.kept * kEntrySize, kEntrySize), Entry(TimeText(59, 999) + "new"));
    // Slots freed by the move must hold zeros, not stale copies: slots 5 and 6 when there were 7
    // entries. With 3 entries the new one takes the last slot, and there is nothing left to check.
    for (uint32_t i = c.kept + 1u; i < c.count; ++i) {
      EXPECT_EQ(EepromText(kLogAddress + i * kEntrySize, kEntrySize), std::string(kEntrySize, '\0')) << i;
    }
    EXPECT_EQ(device.GetProductionLog().size(), c.kept + 1u);
  }
}

TEST_F(ProductionLog, RefusesAStoredLogLargerThanItsArea) {
  // 113 entries of 256 bytes do not fit between 4096 and 32768.
  PutEepromMap(kLogAddress, kEntrySize, 113);
  // Forgets what was sent so far, so the request check below speaks for the two refused calls
  // alone.
  array->ClearRequests();
  EXPECT_EQ(MvErrorOf([&] { device.AddProductionLogEntry(At(1), "x"); }),
            "-3 Stored production log size is too large.");
  EXPECT_EQ(MvErrorOf([&] { device.GetProductionLog(); }), "-3 Stored production log size is too large.");
  EXPECT_TRUE(array->Requests(0xD0).empty());

  // Without entries nothing is read, whatever the layout says.
  PutEepromMap(0xFFFFFFF0, 0xFFFF, 0, 16);
  array->ClearRequests();
  EXPECT_TRUE(device.GetProductionLog().empty());
  EXPECT_EQ(array->Requests(0xD1).size(), 2u);  // the map's header, then the map
}

TEST_F(ProductionLog, NeverWritesAnEntryOverTheHostContext) {
  const std::vector<uint8_t> hostContext(64, 0xA5);
  struct Case {
    const char* name;
    uint32_t address;
    uint16_t entrySize;
    uint16_t count;
    uint32_t end;
  } cases[] = {
      // The log is set up with 256-byte entries, and the 200 entries it counts no longer fit.
      {"entries counted before the set-up", 4096, 0, 200, kHostContextAddress},
      // Halving one entry keeps it, and the area has no place for a second.
      {"area for one entry", kLogAddress, kEntrySize, 1, kLogAddress + 300},
      {"area for no entry", kLogAddress, kEntrySize, 0, kLogAddress + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutEepromMap(c.address, c.entrySize, c.count, c.end);
    // The pattern starts right at the end of the area. Where there is room for one entry, a second
    // would cover 4352 to 4607 and so hit the pattern at 4396.
    PutEeprom(c.end, hostContext);
    EXPECT_EQ(MvErrorOf([&] { device.AddProductionLogEntry(At(1), "x"); }),
              "-3 Stored production log size is too large.");
    EXPECT_EQ(EepromText(c.end, 64), std::string(hostContext.begin(), hostContext.end()));
  }
}

TEST_F(ProductionLog, ChecksTheEntryAndTheCountItWrote) {
  // The first case has to stay first: it needs a slot that does not hold this entry yet. The later
  // cases store the same text, and after them a dropped write would read back as a match.
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string expected;
  } cases[] = {
      {"entry not stored", [&] { device.onWrite = [](uint16_t address, auto&) { return address != kLogAddress; }; },
       "-38 Production log data mismatch."},
      {"short read-back",
       [&] {
         // The entry itself is stored in full. Only the block read back is one byte short, which
         // has to be reported as a wrong size and not as wrong data.
         device.onRead = [](uint16_t address, std::shared_ptr<ZqDataBlock> read) -> std::shared_ptr<ZqDataBlock> {
           if (address != kLogAddress) return read;
           return ZqHeapDataBlock::CreateByCopyingData(read->Data(), read->Size() - 1);
         };
       },
       "-38 Production log data size mismatch."},
      {"count not stored", [&] { device.onWrite = [](uint16_t address, auto&) { return address != 18; }; },
       "-13 Failed to update the EEPROM production log entry count."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutEepromMap(kLogAddress, kEntrySize, 0);
    // Takes away the hooks of the case before, so that one fault acts at a time.
    device.onWrite = nullptr;
    device.onRead = nullptr;
    c.fault();
    EXPECT_EQ(MvErrorOf([&] { device.AddProductionLogEntry(At(1), "x"); }), c.expected);
    // The entry counts only once its count is stored.
    EXPECT_EQ(StoredCount(), 0);
  }
}

TEST_F(ProductionLog, SkipsEntriesItCannotReadAndKeepsTheLaterOfOneTime) {
  // Slots 1, 2, 3 and 6 have no readable time. Slot 5 has a time without a message, which is valid
  // and gives an empty text. The last text is cut by Entry() from 279 to 256 characters.
  PutEntries({TimeText(1) + "first", "", "2024/13/05 07:08:01.000bad month", "short", TimeText(1) + "replaced",
              TimeText(2), std::string(kEntrySize, 'z'), TimeText(3) + std::string(kEntrySize, 'y')});
  PutEepromMap(kLogAddress, kEntrySize, 8);
  ZqLogCapture log;
  const std::map<ZqTimestamp, std::string> expected{
      {At(1), "replaced"}, {At(2), ""}, {At(3), std::string(kEntrySize - 23, 'y')}};
  EXPECT_EQ(device.GetProductionLog(), expected);
  const std::string prefix =
      "virtual std::map<ZqTimestamp, std::string> ZqMorvaneProductionDeviceGen1_1_0::GetProductionLog() const: Could "
      "not parse entry line: '";
  // The closing quote comes right after the text, so the zeros that fill the slot are left out of
  // the logged line.
  EXPECT_EQ(log.CountAt(kError, prefix + "'"), 1u);
  EXPECT_EQ(log.CountAt(kError, prefix + "2024/13/05 07:08:01.000bad month'"), 1u);
  EXPECT_EQ(log.CountAt(kError, prefix + "short'"), 1u);
  EXPECT_EQ(log.CountAt(kError, prefix + std::string(kEntrySize, 'z') + "'"), 1u);
  // The prefix alone matches each of the errors above, so a total of four shows that no other
  // entry was refused.
  EXPECT_EQ(log.CountAt(kError, prefix), 4u);

  // The records keep both entries of time 1, in stored order.
  const std::vector<std::pair<ZqTimestamp, std::string>> records{
      {At(1), "first"}, {At(1), "replaced"}, {At(2), ""}, {At(3), std::string(kEntrySize - 23, 'y')}};
  EXPECT_EQ(device.GetProductionLogRecords(), records);
}

TEST_F(ProductionLog, RefusesWhileAFirmwareUpgradeRuns) {
  driver->_SetUpgradeInProgress(true);
  // Cleared after the flag is set, so the empty list at the end proves that the refusals came
  // before anything was sent to the array.
  array->ClearRequests();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.AddProductionLogEntry(At(1), "x"); }), kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetProductionLog(); }), kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetProductionLogRecords(); }), kZqMorvaneUpgradeRefusal);
  EXPECT_TRUE(array->Requests().empty());
}

}  // namespace

}  // namespace zq_morvane_production_log_test

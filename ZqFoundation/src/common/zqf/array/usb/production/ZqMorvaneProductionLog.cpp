// The production log in the EEPROM: fixed-size entries of a 23-character UTC time stamp
// ("YYYY/MM/DD hh:mm:ss.fff") directly followed by the message, zero-filled to the entry size.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include "ZqMorvaneProductionFlashArea.h"

#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

using ZqMorvaneProductionFlash::Uint16Block;
using ZqMorvaneProductionFlash::Uint32Block;
using MvException = ZqMorvaneDevice::MvException;

namespace {

constexpr uint8_t kLogEepromAttempts = 3;
constexpr uint16_t kLogAddressField = 12;
constexpr uint16_t kLogEntrySizeField = 16;
constexpr uint16_t kLogEntryCountField = 18;
constexpr uint32_t kDefaultLogAddress = 0x1000;
constexpr uint16_t kDefaultLogEntrySize = 256;
constexpr std::size_t kTimeTextLength = 23;

constexpr const char* kAddSignature =
    "virtual void ZqMorvaneProductionDeviceGen1_1_0::AddProductionLogEntry(ZqTimestamp, std::string) const";
constexpr const char* kGetSignature =
    "virtual std::map<ZqTimestamp, std::string> ZqMorvaneProductionDeviceGen1_1_0::GetProductionLog() const";

// The log area of the map: entries from `address`, up to the host context at `end`.
struct LogLayout {
  uint32_t address;
  uint32_t entrySize;
  uint32_t count;
  uint32_t end;

  explicit LogLayout(const EepromDataMap& map)
      : address(map.productionLogDataAddress),
        entrySize(map.productionLogEntrySize),
        count(map.productionLogEntryCount),
        end(map.hostContextDataAddress) {}

  uint32_t UsedBytes() const { return count * entrySize; }
  // Unsigned 32-bit arithmetic, as the array firmware computes it.
  void CheckStoredSize() const {
    if (UsedBytes() > end - address) throw MvException("Stored production log size is too large.", -3);
  }
  bool HasRoomForOneMore() const { return end - (UsedBytes() + address) >= entrySize; }
};

std::shared_ptr<ZqDataBlock> ZeroBlock(uint32_t size) {
  auto block = ZqHeapDataBlock::Create(size);
  block->Zero();
  return block;
}

}  // namespace

void ZqMorvaneProductionDeviceGen1_1_0::AddProductionLogEntry(ZqTimestamp time, std::string text) const {
  _PublicApiGate();
  ZqPrintMessage("Adding device log entry: \"%s\".", text.c_str());

  LogLayout log(*_GetEepromDataMap());
  log.CheckStoredSize();
  if (log.address == 0 || log.entrySize == 0) {
    _WriteToEepromWithRetries(kLogAddressField, Uint32Block(kDefaultLogAddress), kLogEepromAttempts);
    _WriteToEepromWithRetries(kLogEntrySizeField, Uint16Block(kDefaultLogEntrySize), kLogEepromAttempts);
    log = LogLayout(*_GetEepromDataMap());
    // The count was kept: with the new entry size it must still fit before the host context.
    log.CheckStoredSize();
  }

  std::string entryText = time.GetFormattedString(3, false, false) + text;
  if (entryText.size() > log.entrySize) {
    ZqPrintWarning("%s Writing log entry: Truncated data from %d to %d bytes", kAddSignature,
                   static_cast<int>(entryText.size()), static_cast<int>(log.entrySize));
    entryText.resize(log.entrySize);
  }
  auto entry = ZeroBlock(log.entrySize);
  std::memcpy(entry->Data(), entryText.data(), entryText.size());

  if (!log.HasRoomForOneMore()) {
    ZqPrintWarning("Device production log is full. Truncating.");
    // Drop the older half: move the kept entries to the start and clear the places they left.
    const uint32_t dropped = log.count / 2;
    const uint32_t kept = log.count - dropped;
    if (kept > 0) {
      const auto keptEntries =
          _ReadFromEeprom(static_cast<uint16_t>(log.address + dropped * log.entrySize), kept * log.entrySize);
      _WriteToEepromWithRetries(static_cast<uint16_t>(log.address), keptEntries, kLogEepromAttempts);
    }
    _WriteToEepromWithRetries(kLogEntryCountField, Uint16Block(static_cast<uint16_t>(kept)), kLogEepromAttempts);
    if (dropped > 0) {
      _WriteToEepromWithRetries(static_cast<uint16_t>(log.address + kept * log.entrySize),
                                ZeroBlock(dropped * log.entrySize), kLogEepromAttempts);
    }
    log = LogLayout(*_GetEepromDataMap());
    // An area too small for two entries stays full; the entry would land on the host context.
    if (!log.HasRoomForOneMore()) throw MvException("Stored production log size is too large.", -3);
  }

  const auto at = static_cast<uint16_t>(log.address + log.UsedBytes());
  _WriteToEepromWithRetries(at, entry, kLogEepromAttempts);
  const auto readBack = _ReadFromEeprom(at, log.entrySize);
  if (!readBack || readBack->Size() != entry->Size()) {
    throw MvException("Production log data size mismatch.", -38);
  }
  if (std::memcmp(readBack->Data(), entry->Data(), entry->Size()) != 0) {
    throw MvException("Production log data mismatch.", -38);
  }

  const auto count = static_cast<uint16_t>(log.count + 1);
  _WriteToEepromWithRetries(kLogEntryCountField, Uint16Block(count), kLogEepromAttempts);
  if (_GetEepromDataMap()->productionLogEntryCount != count) {
    throw MvException("Failed to update the EEPROM production log entry count.", -13);
  }
}

std::map<ZqTimestamp, std::string> ZqMorvaneProductionDeviceGen1_1_0::GetProductionLog() const {
  std::map<ZqTimestamp, std::string> entries;
  // A later entry of the same time replaces an earlier one.
  for (auto& [time, text] : GetProductionLogRecords()) entries[time] = std::move(text);
  return entries;
}

std::vector<std::pair<ZqTimestamp, std::string>> ZqMorvaneProductionDeviceGen1_1_0::GetProductionLogRecords() const {
  _PublicApiGate();
  const LogLayout log(*_GetEepromDataMap());
  std::vector<std::pair<ZqTimestamp, std::string>> entries;
  if (log.count == 0) return entries;
  log.CheckStoredSize();

  const auto area = _ReadFromEeprom(static_cast<uint16_t>(log.address), log.UsedBytes());
  const auto* bytes = static_cast<const char*>(area->Data());
  for (uint32_t i = 0; i < log.count; ++i) {
    const char* begin = bytes + static_cast<std::size_t>(i) * log.entrySize;
    const std::string line(begin, std::find(begin, begin + log.entrySize, '\0'));
    try {
      if (line.size() < kTimeTextLength) throw std::invalid_argument("short line");
      entries.emplace_back(ZqTimestamp(line.substr(0, kTimeTextLength)), line.substr(kTimeTextLength));
    } catch (const std::exception&) {
      ZqPrintError("%s: Could not parse entry line: '%s'", kGetSignature, line.c_str());
    }
  }
  return entries;
}

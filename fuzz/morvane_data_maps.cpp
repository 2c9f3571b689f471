// Feeds arbitrary bytes to the readers of a USB array's stored data: the three data maps (each
// written again in its stored form reads back the same), the register map and its key-value
// form, and the stored-data operations over an array whose flash repeats the input from every
// address and whose EEPROM begins with it. Only ZqMorvaneDeviceException and the
// key-value list's duplicate-key error may come out; an accepted register map lies inside its
// block, and a host context that was written reads back equal.
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/array/usb/protocol/ZqMorvaneRegisterMap.h>
#include <zqf/array/usb/protocol/ZqMorvaneStorageAccess.h>
#include <zqf/array/usb/protocol/ZqMorvaneStoredData.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class FuzzStorage : public ZqMorvaneStorageAccess {
 public:
  FuzzStorage(const uint8_t* data, size_t size) : mInput(data, data + size), mEeprom(0x10000, 0) {
    std::memcpy(mEeprom.data(), data, std::min<size_t>(size, mEeprom.size()));
  }

  std::shared_ptr<ZqDataBlock> ReadFromFlash(uint32_t address, uint32_t length) override {
    if (static_cast<uint64_t>(address) + length > 0x800000)
      throw ZqMorvaneDeviceException("Flash read out of bounds.", -43);
    if (length == 0) throw ZqMorvaneDeviceException("Reading zero bytes.", -43);
    auto block = ZqHeapDataBlock::Create(length);
    auto* out = static_cast<uint8_t*>(block->Data());
    if (mInput.empty()) {
      std::memset(out, 0xFF, length);
      return block;
    }
    // The input repeated: one period from the address, then doubling copies of whole periods.
    const size_t period = mInput.size();
    const size_t from = address % period;
    size_t filled = std::min<size_t>(length, period - from);
    std::memcpy(out, mInput.data() + from, filled);
    const size_t wrapped = std::min<size_t>(length - filled, from);
    std::memcpy(out + filled, mInput.data(), wrapped);
    filled += wrapped;
    while (filled < length) {
      const size_t copy = std::min<size_t>(filled / period * period, length - filled);
      std::memcpy(out + filled, out, copy);
      filled += copy;
    }
    return block;
  }

  std::shared_ptr<ZqDataBlock> ReadFromEeprom(uint16_t offset, uint32_t length) override {
    if (static_cast<uint64_t>(offset) + length > mEeprom.size())
      throw ZqMorvaneDeviceException("EEPROM read out of bounds.", -43);
    if (length == 0) throw ZqMorvaneDeviceException("Reading zero bytes.", -43);
    return ZqHeapDataBlock::CreateByCopyingData(mEeprom.data() + offset, length);
  }

  void WriteToEepromWithRetries(uint16_t offset, std::shared_ptr<const ZqDataBlock> data, uint8_t) override {
    if (offset + data->Size() > mEeprom.size()) throw ZqMorvaneDeviceException("EEPROM write out of bounds.", -43);
    std::memcpy(mEeprom.data() + offset, data->Data(), data->Size());
  }

 private:
  std::vector<uint8_t> mInput;
  std::vector<uint8_t> mEeprom;
};

const ZqKeyValueList& Names() {
  static const ZqKeyValueList names = [] {
    ZqKeyValueList list;
    for (int id = 1; id <= 66; ++id) list.Add({"register_" + std::to_string(id), id});
    return list;
  }();
  return names;
}

template <typename Call>
void Guarded(Call call) {
  try {
    call();
  } catch (const ZqMorvaneDeviceException&) {
  } catch (const std::invalid_argument& e) {
    if (std::string(e.what()).find("Key already occupied") == std::string::npos) __builtin_trap();
  }
}

void CheckReaders(const uint8_t* data, size_t size) {
  const auto block = ZqHeapDataBlock::CreateByCopyingData(data, size);
  using namespace ZqMorvaneDataMaps;
  Guarded([&] { CheckVersion(MapKind::Static, *block); });
  // A parsed map written in its stored form reads back the same.
  Guarded([&] {
    const auto map = ParseStaticDataMap(*block);
    if (!(*ParseStaticDataMap(*EncodeStaticDataMap(*map)) == *map)) __builtin_trap();
  });
  Guarded([&] {
    const auto map = ParseDynamicDataMap(*block);
    const auto stored = EncodeDynamicDataMap(*map, DynamicLayoutForVersion(map->headerVersion));
    if (!(*ParseDynamicDataMap(*stored) == *map)) __builtin_trap();
  });
  Guarded([&] {
    const auto map = ParseEepromDataMap(*block);
    if (!(*ParseEepromDataMap(*EncodeEepromDataMap(*map)) == *map)) __builtin_trap();
  });
  Guarded([&] {
    const ZqMorvaneRegisterMap map(*block);
    const uint64_t tableEnd = map.GetAddressTableOffset() + ZqMorvaneRegisterMap::kEntryBytes * map.GetEntries().size();
    if (tableEnd > size) __builtin_trap();
    map.AsKeyValueList(Names(), ZqKeyValueList());
  });
}

void CheckStoredData(const uint8_t* data, size_t size) {
  FuzzStorage storage(data, size);
  ZqMorvaneStoredData stored(storage);
  Guarded([&] { stored.HasDeviceConfig(), stored.HasRegisterMap(), stored.HasHostContext(); });
  Guarded([&] { stored.GetRawDynamicDataMap(); });
  Guarded([&] { stored.GetDeviceConfig(); });
  Guarded([&] { stored.GetRegisterMapAsKeyValueList(Names(), ZqKeyValueList()); });
  Guarded([&] { stored.GetHostContext(); });
  const uint8_t context[] = {0x48, 0x43, 1, 0, 3, 7, 8, 9};
  const auto written = ZqHeapDataBlock::CreateByCopyingData(context, sizeof(context));
  bool accepted = false;
  Guarded([&] {
    stored.SetHostContext(written);
    accepted = true;
  });
  if (accepted) {
    const auto read = stored.GetHostContext();
    if (read->Size() != sizeof(context) || std::memcmp(read->Data(), context, sizeof(context)) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckReaders(data, size);
  CheckStoredData(data, size);
  return 0;
}

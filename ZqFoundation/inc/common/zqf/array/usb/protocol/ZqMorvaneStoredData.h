#pragma once

#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>

#include <zqf/value/ZqKeyValueList.h>

#include <memory>

class ZqDataBlock;
class ZqMorvaneStorageAccess;

// What a generation-1.1.0 USB array keeps in its flash and EEPROM, read through its data maps:
// the maps themselves, the device configuration, the register map and the host context, whose
// write is checked step by step. The driver runs its public-operation gate before calling the
// operations that the driver offers publicly; this class does no gating.
//
// Nothing is cached: every call reads the device again and returns new objects. No lock: the
// storage access is used from the calling thread, and host-context writes must come from one
// thread at a time. Errors are MvException with the codes of the array firmware (-2 unknown map
// version, -3 stored size too large, -43 host-context limits or out-of-range places, -13 and
// -38 failed host-context write checks); the storage access's own failures pass on.
class ZqMorvaneStoredData {
 public:
  // `storage` must outlive this object.
  explicit ZqMorvaneStoredData(ZqMorvaneStorageAccess& storage);

  // The maps after the version check ("Stored static data map version is new and unknown.",
  // code -2, and the same for the dynamic and EEPROM maps).
  std::shared_ptr<const StaticDataMap> GetStaticDataMap();
  std::shared_ptr<const DynamicDataMap> GetDynamicDataMap();
  std::shared_ptr<const EepromDataMap> GetEepromDataMap();
  // The maps without the version check.
  std::shared_ptr<const StaticDataMap> GetRawStaticDataMap();
  std::shared_ptr<const DynamicDataMap> GetRawDynamicDataMap();
  std::shared_ptr<const EepromDataMap> GetRawEepromDataMap();

  // Whether the map names a stored item (size neither 0 nor 0xFFFFFFFF); an MvException while
  // reading the map gives false, other exceptions pass on.
  bool HasDeviceConfig();
  bool HasRegisterMap();
  bool HasHostContext();

  // "Stored device config size is too large." (code -3) from 0xEE001 bytes on.
  std::shared_ptr<ZqDataBlock> GetDeviceConfig();
  // "Stored register map size is too large." (code -3) from 0x80001 bytes on.
  std::shared_ptr<ZqDataBlock> GetRegisterMap();
  // The register map in its key-value form (ZqMorvaneRegisterMap::AsKeyValueList) named by the
  // FPGA register-name tables (MvFpgaRegisterNames), or by the tables given.
  ZqKeyValueList GetRegisterMapAsKeyValueList();
  ZqKeyValueList GetRegisterMapAsKeyValueList(const ZqKeyValueList& names, const ZqKeyValueList& moreNames);

  // "Stored host context size is too large." (code -3) when the stored block does not end inside
  // the 64 KiB EEPROM. A map without host context (size 0) makes the EEPROM read refuse to read
  // zero bytes.
  std::shared_ptr<ZqDataBlock> GetHostContext();
  // Stores `data` (at most 0x8000 bytes, ending inside the EEPROM, else "Too much host context
  // data.", code -43, before anything is written): clears the stored size, writes and reads back
  // the data, then stores its size. A failure after the size was cleared leaves it at 0. A map
  // whose host context starts inside the EEPROM data map is refused before any write ("Host
  // context overlaps the EEPROM data map.", code -43).
  void SetHostContext(std::shared_ptr<const ZqDataBlock> data);

 private:
  std::shared_ptr<ZqDataBlock> ReadFlashSectors(uint32_t sector, uint32_t length);

  ZqMorvaneStorageAccess& mStorage;
};

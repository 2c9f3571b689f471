// The encoders of the register map and the node map kept in the array's flash.
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include "ZqMorvaneBlobWriter.h"

#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kRegisterMapHeaderBytes = 72;
constexpr uint16_t kRegisterMapFormatVersion = 0x0100;
constexpr uint16_t kNodeMapFormatVersion = 1;

struct RegisterEntry {
  uint16_t id;
  uint32_t address;
  uint16_t size;
};

// "Register "x" is missing "page" entry." and the like.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

RegisterEntry EntryOf(const std::string& name, uint16_t id, const ZqKeyValueList& reg, const ZqKeyValueList& pages) {
  if (!reg.HasKey("page")) throw ZqException("Register " + Quoted(name) + " is missing \"page\" entry.");
  const std::string& pageName = reg.Get("page").GetString();
  if (!pages.HasKey(pageName)) throw ZqException("Register map is missing page " + Quoted(pageName));
  const ZqKeyValueList& page = pages.Get(pageName).GetKeyValueList();
  if (!page.HasKey("addressStart")) {
    throw ZqException("Page " + Quoted(pageName) + " is missing \"addressStart\" entry.");
  }
  if (!reg.HasKey("byteoffsets")) throw ZqException("Register " + Quoted(name) + " is missing \"byteoffsets\" entry.");
  const ZqValueList& byteOffsets = reg.Get("byteoffsets").GetValueList();
  if (byteOffsets.Size() == 0) throw ZqException("Register " + Quoted(name) + " has no byte offsets.");
  // Unsigned sum: the address is cut to 32 bits whatever the signs.
  const uint64_t address =
      static_cast<uint64_t>(page.Get("addressStart").GetInt()) + static_cast<uint64_t>(byteOffsets[0].GetInt());
  return {id, static_cast<uint32_t>(address), static_cast<uint16_t>(byteOffsets.Size())};
}

void AddEntries(std::vector<RegisterEntry>& entries, const ZqKeyValueList& table, const char* kind,
                const ZqKeyValueList& registers, const ZqKeyValueList& pages) {
  for (const auto& pair : table) {
    if (!registers.HasKey(pair.Key())) {
      ZqPrintWarning("Register map is missing %s register \"%s\"", kind, pair.Key().c_str());
      continue;
    }
    entries.push_back(EntryOf(pair.Key(), static_cast<uint16_t>(pair.Value().GetInt()),
                              registers.Get(pair.Key()).GetKeyValueList(), pages));
  }
}

}  // namespace

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::EncodeRegisterMapFromKvl(ZqKeyValueList map) {
  const ZqKeyValueList& header = map.Get("header").GetKeyValueList();
  const ZqKeyValueList& pages = map.Get("pages").GetKeyValueList();
  const ZqKeyValueList& registers = map.Get("registers").GetKeyValueList();
  if (!header.HasKey("versionMajor") || !header.HasKey("versionMinor")) {
    throw ZqException("Register map is missing header version");
  }
  const auto versionMajor = static_cast<uint16_t>(header.Get("versionMajor").GetInt());
  const auto versionMinor = static_cast<uint16_t>(header.Get("versionMinor").GetInt());

  std::vector<RegisterEntry> entries;
  AddEntries(entries, MvFpgaRegisterNames::GetTable(), "required", registers, pages);
  AddEntries(entries, MvFpgaRegisterNames::GetSecondTable(), "optional", registers, pages);

  ZqMorvaneBlobWriter blob;
  blob.PutUint16(kRegisterMapHeaderBytes);
  blob.PutUint16(kRegisterMapFormatVersion);
  blob.PutUint16(versionMajor);
  blob.PutUint16(versionMinor);
  // At most the size of the two tables.
  blob.PutUint16(static_cast<uint16_t>(entries.size()));
  blob.PutUint32(entries.empty() ? 0 : kRegisterMapHeaderBytes);
  blob.PutZeros(kRegisterMapHeaderBytes - blob.Size());
  for (const RegisterEntry& entry : entries) {
    blob.PutUint16(entry.id);
    blob.PutUint32(entry.address);
    blob.PutUint16(entry.size);
  }
  return blob.ToBlock();
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDevice::EncodeNodeMapFromKvl(ZqKeyValueList map) {
  const ZqValueList& nodes = map.Get("ComponentList").GetValueList();
  const ZqKeyValueList& componentTypes = map.Get("ComponentTypes").GetKeyValueList();
  const ZqKeyValueList& interfaceTypes = map.Get("InterfaceTypes").GetKeyValueList();
  if (nodes.Size() > 0xFFFF) throw ZqException("Node map has more than 65535 nodes.");

  ZqMorvaneBlobWriter blob;
  blob.PutUint16(kNodeMapFormatVersion);
  blob.PutUint16(static_cast<uint16_t>(nodes.Size()));
  for (const ZqValue& value : nodes) {
    const ZqKeyValueList& node = value.GetKeyValueList();
    const std::string& partName = node.Get("PartName").GetString();
    const ZqKeyValueList& componentType = componentTypes.Get(partName).GetKeyValueList();
    const ZqKeyValueList& interfaceType = interfaceTypes.Get(node.Get("InterfaceType").GetString()).GetKeyValueList();
    // Before the numbers are read: the last name logged tells which node failed.
    ZqPrintMessage("  Node: %s", partName.c_str());
    blob.PutUint16(static_cast<uint16_t>(componentType.Get("ID").ConvertToInt()));
    blob.PutUint16(static_cast<uint16_t>(node.Get("InstanceId").ConvertToInt()));
    blob.PutUint8(static_cast<uint8_t>(interfaceType.Get("InterfaceID").ConvertToInt()));
    blob.PutUint8(static_cast<uint8_t>(node.GetDefault("BusAddress", ZqValue(255)).GetInt()));
    blob.PutUint8(static_cast<uint8_t>(node.GetDefault("DeviceAddress", ZqValue(0)).GetInt()));
    blob.PutUint8(0);
  }
  return blob.ToBlock();
}

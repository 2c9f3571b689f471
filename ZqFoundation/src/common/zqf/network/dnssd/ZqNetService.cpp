/*
 * Describes one DNS-SD service and builds its TXT record. Attributes pass through EncodeTxtRecord,
 * which turns each value into bytes, and then SetTxtRecordEntries, which joins the entries into
 * the wire form.
 */
#include <zqf/network/dnssd/ZqNetService.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>

ZqNetService::ZqNetService(std::string name, std::string type, std::string subtype, std::string domain,
                           std::string hostName, int port, const std::shared_ptr<const ZqDataBlock>& txtRecord)
    : name(std::move(name)),
      domain(std::move(domain)),
      type(std::move(type)),
      subtype(std::move(subtype)),
      hostName(std::move(hostName)),
      port(port) {
  if (txtRecord) this->txtRecord = ZqHeapDataBlock::Copy(txtRecord);
}

ZqNetService::ZqNetService(std::string name, std::string type, std::string subtype, std::string domain,
                           std::string hostName, int port, const ZqKeyValueList& attributes)
    : ZqNetService(std::move(name), std::move(type), std::move(subtype), std::move(domain), std::move(hostName), port,
                   nullptr) {
  // With no attributes, txtRecord stays unset instead of becoming an empty block.
  if (!attributes.IsEmpty()) SetTxtRecordEntries(EncodeTxtRecord(attributes));
}

void ZqNetService::SetTxtRecordEntries(const TxtEntries& entries) {
  std::string bytes;
  for (const auto& [key, value] : entries) {
    // The length covers key, "=" and value: "path" with "/a" gives 4 + 1 + 2 = 7, so the entry is
    // byte 7 followed by "path=/a". It must fit the single length byte, hence the limit of 255.
    const size_t length = key.size() + (value ? 1 + value->Size() : 0);
    if (length > 255) {
      throw std::invalid_argument(
          "void ZqNetService::SetTxtRecordEntries(std::list<std::pair<std::string, "
          "std::shared_ptr<ZqDataBlock>>>)Entry is too long");
    }
    bytes += static_cast<char>(length);
    bytes += key;
    if (value) {
      bytes += '=';
      bytes.append(static_cast<const char*>(value->Data()), value->Size());
    }
  }
  // Assigned after all entries are joined, so an entry that is too long leaves the former record
  // in place.
  txtRecord = ZqHeapDataBlock::CreateFromString(bytes);
}

ZqNetService::TxtEntries ZqNetService::EncodeTxtRecord(const ZqKeyValueList& attributes) const {
  using Type = ZqValue::ZqValueType;
  TxtEntries entries;
  for (const auto& [key, value] : attributes) {
    // Stays null for a Null value, which yields the bare key without "=".
    std::shared_ptr<ZqDataBlock> bytes;
    switch (value.GetValueType()) {
      case Type::Null:
        break;
      case Type::Boolean:
      case Type::Number:
      case Type::String:
        bytes = ZqHeapDataBlock::CreateFromString(value.ConvertToString());
        break;
      case Type::KeyValueList:
      case Type::ValueList:
        bytes = ZqHeapDataBlock::CreateFromString(value.ToJson(false));
        break;
      case Type::DataObject:
        // A data object without data gets a block of size zero, not a null pointer, so it is
        // written as "key=" and stays distinct from a Null value.
        bytes = value.GetData() ? ZqHeapDataBlock::Copy(value.GetData()) : ZqHeapDataBlock::Create(0);
        break;
      default:
        throw std::invalid_argument(
            "std::list<std::pair<std::string, std::shared_ptr<ZqDataBlock>>> ZqNetService::EncodeTxtRecord(const "
            "ZqKeyValueList &) const Unsupported value type for TXT record: " +
            value.GetValueTypeString());
    }
    entries.emplace_back(key, std::move(bytes));
  }
  return entries;
}

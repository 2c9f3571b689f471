#include <zqf/array/net/protocol/ArrayNetworkRegister.h>

#include <zqf/value/ZqKeyValueList.h>

#include <set>
#include <stdexcept>
#include <utility>

namespace {

int AccessTypeOf(const std::string& text) {
  if (text == "readonly") return 1;
  if (text == "readwrite") return 2;
  if (text == "readreset") return 3;
  return 0;
}

void EraseFirst(std::string& text, const std::string& part) {
  const auto at = text.find(part);
  if (at != std::string::npos) text.erase(at, part.size());
}

}  // namespace

unsigned char ArrayNetworkCombineBitFields(const std::map<std::string, ArrayNetworkBitField>& bitFields,
                                           const std::vector<std::string>& entries) {
  long long sum = 0;
  std::set<std::string> named;
  for (const auto& entry : entries) {
    std::string text = entry;
    EraseFirst(text, "_ENUM_");
    const auto separator = text.find('_');
    const std::string key = separator == std::string::npos ? text : text.substr(0, separator);
    const std::string valueName = separator == std::string::npos ? text : text.substr(separator + 1);
    const auto field = bitFields.find(key);
    if (field == bitFields.end() || field->second.values.count(valueName) == 0) {
      throw std::runtime_error("Could not find value for field '" + entry + "'");
    }
    // Adding a field twice would carry into its neighbours.
    if (!named.insert(key).second) {
      throw std::runtime_error("Field '" + key + "' is named more than once");
    }
    const long long offset = field->second.bitStartOffset;
    if (offset < 0) {
      throw std::runtime_error("Field '" + key + "' has a negative bit offset");
    }
    // Only the low 8 bits are returned, so values shifted past them add nothing.
    if (offset < 8) {
      sum += static_cast<long long>(field->second.values.at(valueName)) << offset;
    }
  }
  return static_cast<unsigned char>(sum & 0xFF);
}

ArrayNetworkRegister::ArrayNetworkRegister(std::string name, const std::string& accessType, long long page,
                                           long long byteOffset, long long size) {
  mDescription.name = std::move(name);
  mDescription.accessType = AccessTypeOf(accessType);
  mDescription.page = page;
  mDescription.byteOffset = byteOffset;
  mDescription.size = size;
}

void ArrayNetworkRegister::SetRegisterValue(const std::string& valueName, unsigned char value) {
  mValues[mDescription.name + valueName] = value;
}

void ArrayNetworkRegister::SetBitfieldsValue(const std::string& subFieldName, long long bitStartOffset,
                                             long long bitSize, const std::map<std::string, unsigned char>& values) {
  mBitFields[mDescription.name + subFieldName] = ArrayNetworkBitField{bitStartOffset, bitSize, values};
}

unsigned char ArrayNetworkRegister::BuildRegisterValue(const std::string& valueString) const {
  std::string key = valueString;
  EraseFirst(key, "_VALUE_");
  const auto found = mValues.find(key);
  if (found == mValues.end()) {
    throw std::runtime_error("Register value does not exist.");
  }
  return found->second;
}

unsigned char ArrayNetworkRegister::BuildRegisterValue(const std::vector<std::string>& entries) const {
  return ArrayNetworkCombineBitFields(mBitFields, entries);
}

ArrayNetworkRegisterDescription ArrayNetworkRegister::GetDescription() const { return mDescription; }

ZqKeyValueList ArrayNetworkRegister::AsList() const {
  ZqKeyValueList list;
  list.Add({"name", mDescription.name});
  list.Add({"type", mDescription.accessType});
  list.Add({"address", mDescription.byteOffset});
  list.Add({"size", mDescription.size});
  if (!mValues.empty()) {
    ZqKeyValueList values;
    for (const auto& [key, value] : mValues) values.Add({key, static_cast<int>(value)});
    list.Add({"values", std::move(values)});
  } else if (!mBitFields.empty()) {
    ZqKeyValueList bitFields;
    for (const auto& [key, field] : mBitFields) {
      ZqKeyValueList values;
      for (const auto& [name, value] : field.values) values.Add({name, static_cast<int>(value)});
      bitFields.Add({key, ZqKeyValueList{{"bitFieldStartOffset", field.bitStartOffset},
                                         {"bitFieldSize", field.bitSize},
                                         {"values", std::move(values)}}});
    }
    list.Add({"bitfields", std::move(bitFields)});
  }
  return list;
}

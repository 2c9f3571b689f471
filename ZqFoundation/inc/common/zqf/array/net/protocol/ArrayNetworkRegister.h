#pragma once

#include <map>
#include <string>
#include <vector>

class ZqKeyValueList;

// A copy of a register's address data.
struct ArrayNetworkRegisterDescription {
  std::string name;
  long long page = 0;
  long long byteOffset = -1;
  long long size = 0;
  int accessType = 0;  // 1 readonly, 2 readwrite, 3 readreset, 0 other
};

// One named bit field of a register or flash field: where it starts, how wide it is and its
// named values. Stored under the owner's name followed directly by the sub-field name.
struct ArrayNetworkBitField {
  long long bitStartOffset = 0;
  long long bitSize = 0;
  std::map<std::string, unsigned char> values;
};

// Combines bit-field entries ("<owner>_ENUM_<subfield>_<value>") into one byte: each value
// shifted left by its field's start offset, added, the low 8 bits returned. An entry no field
// has throws std::runtime_error "Could not find value for field '" + entry + "'"; naming one
// sub-field twice throws "Field '" + key + "' is named more than once".
unsigned char ArrayNetworkCombineBitFields(const std::map<std::string, ArrayNetworkBitField>& bitFields,
                                           const std::vector<std::string>& entries);

// One register of a network array: its page, byte offset, size and access type, with either
// named whole-register values or named bit fields. A plain value, built by the map parser.
class ArrayNetworkRegister {
 public:
  // accessType: "readonly", "readwrite" or "readreset"; any other text counts as 0.
  ArrayNetworkRegister(std::string name, const std::string& accessType, long long page, long long byteOffset,
                       long long size);

  // Stored under the register name followed directly by valueName.
  void SetRegisterValue(const std::string& valueName, unsigned char value);
  void SetBitfieldsValue(const std::string& subFieldName, long long bitStartOffset, long long bitSize,
                         const std::map<std::string, unsigned char>& values);

  // "<register>_VALUE_<value>": the named byte; throws std::runtime_error
  // "Register value does not exist." for a name the register does not have.
  unsigned char BuildRegisterValue(const std::string& valueString) const;
  // See ArrayNetworkCombineBitFields.
  unsigned char BuildRegisterValue(const std::vector<std::string>& entries) const;

  ArrayNetworkRegisterDescription GetDescription() const;
  // "name", "type" (access type), "address" (byte offset), "size", then "values" or else
  // "bitfields" (key to "bitFieldStartOffset", "bitFieldSize", "values").
  ZqKeyValueList AsList() const;

 private:
  ArrayNetworkRegisterDescription mDescription;
  std::map<std::string, unsigned char> mValues;
  std::map<std::string, ArrayNetworkBitField> mBitFields;
};

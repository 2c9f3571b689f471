#pragma once

#include <zqf/array/net/protocol/ArrayNetworkRegister.h>

#include <map>
#include <string>
#include <vector>

class ZqKeyValueList;

// A copy of a flash field's address data; see ArrayNetworkFlashField::Endian for byteOrder.
struct ArrayNetworkFlashFieldDescription {
  std::string name;
  long long sectorIndex = -1;
  long long blockIndex = 0;
  long long startAddress = 0;
  long long size = 0;
  int byteOrder = 1;
};

// One named field of a network array's flash: where it lies, its size in bytes, its byte order
// and its named bit fields.
class ArrayNetworkFlashField {
 public:
  enum Endian : int { Little = 0, Big = 1 };

  ArrayNetworkFlashField(std::string name, long long sectorIndex, long long blockIndex, long long startAddress,
                         long long size, Endian byteOrder);
  virtual ~ArrayNetworkFlashField() = default;

  void SetBitfieldsValue(const std::string& subFieldName, long long bitStartOffset, long long bitSize,
                         const std::map<std::string, unsigned char>& values);
  // See ArrayNetworkCombineBitFields.
  unsigned char BuildFlashValue(const std::vector<std::string>& entries) const;
  // Copies size bytes: as they are for Big, reversed for Little; nothing for a size below 1.
  void CopyFlashData(unsigned char* destination, const unsigned char* source) const;

  ArrayNetworkFlashFieldDescription GetDescription() const;
  // "name", "sectorIndex", "blockIndex", "startAddress", "size", "endian"; bit fields are not listed.
  virtual ZqKeyValueList AsList() const;

 private:
  ArrayNetworkFlashFieldDescription mDescription;
  std::map<std::string, ArrayNetworkBitField> mBitFields;
};

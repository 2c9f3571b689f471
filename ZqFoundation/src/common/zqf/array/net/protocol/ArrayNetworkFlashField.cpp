#include <zqf/array/net/protocol/ArrayNetworkFlashField.h>

#include <zqf/value/ZqKeyValueList.h>

#include <utility>

ArrayNetworkFlashField::ArrayNetworkFlashField(std::string name, long long sectorIndex, long long blockIndex,
                                               long long startAddress, long long size, Endian byteOrder) {
  mDescription.name = std::move(name);
  mDescription.sectorIndex = sectorIndex;
  mDescription.blockIndex = blockIndex;
  mDescription.startAddress = startAddress;
  mDescription.size = size;
  mDescription.byteOrder = byteOrder;
}

void ArrayNetworkFlashField::SetBitfieldsValue(const std::string& subFieldName, long long bitStartOffset,
                                               long long bitSize, const std::map<std::string, unsigned char>& values) {
  mBitFields[mDescription.name + subFieldName] = ArrayNetworkBitField{bitStartOffset, bitSize, values};
}

unsigned char ArrayNetworkFlashField::BuildFlashValue(const std::vector<std::string>& entries) const {
  return ArrayNetworkCombineBitFields(mBitFields, entries);
}

void ArrayNetworkFlashField::CopyFlashData(unsigned char* destination, const unsigned char* source) const {
  const long long size = mDescription.size;
  if (mDescription.byteOrder == Big) {
    for (long long i = 0; i < size; ++i) destination[i] = source[i];
  } else if (mDescription.byteOrder == Little) {
    for (long long i = 0; i < size; ++i) destination[i] = source[size - 1 - i];
  }
}

ArrayNetworkFlashFieldDescription ArrayNetworkFlashField::GetDescription() const { return mDescription; }

ZqKeyValueList ArrayNetworkFlashField::AsList() const {
  return ZqKeyValueList{{"name", mDescription.name},
                        {"sectorIndex", mDescription.sectorIndex},
                        {"blockIndex", mDescription.blockIndex},
                        {"startAddress", mDescription.startAddress},
                        {"size", mDescription.size},
                        {"endian", mDescription.byteOrder}};
}

#include <zqf/serialization/ZqBinaryWriter.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFixedSizeBufferOutputStream.h>
#include <zqf/io/ZqOutputStreamWriteByteCounter.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "ZqBinaryTags.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Collects the small fields of consecutive entries so that the stream sees few, larger writes.
class Writer {
 public:
  explicit Writer(ZqOutputStream& stream) : mStream(stream) {}

  void Byte(uint8_t byte) { mPending.push_back(static_cast<char>(byte)); }
  void Bytes(const void* data, size_t size) {
    if (size >= kDirectSize) {
      Flush();
      mStream.Write(data, static_cast<int64_t>(size));
    } else {
      mPending.append(static_cast<const char*>(data), size);
      if (mPending.size() >= kDirectSize) Flush();
    }
  }
  void Length(uint64_t length) {
    uint8_t bytes[8];
    Bytes(bytes, static_cast<size_t>(ZqVariLengthUint::Encode(static_cast<long long>(length), bytes)));
  }
  void Fixed64(uint64_t bits) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    Bytes(bytes, 8);
  }
  void Flush() {
    if (!mPending.empty()) {
      mStream.Write(mPending.data(), static_cast<int64_t>(mPending.size()));
      mPending.clear();
    }
  }

  template <typename Entries, typename WriteEntry>
  void Body(const Entries& entries, WriteEntry writeEntry) {
    Flush();
    const int64_t start = mStream.GetWritePosition();
    Fixed64(~uint64_t{0});  // placeholder: -1
    for (const auto& entry : entries) {
      writeEntry(entry);
    }
    Flush();
    const int64_t end = mStream.GetWritePosition();
    mStream.SetWritePosition(start);
    Fixed64(static_cast<uint64_t>(end - start - 8));
    Flush();
    mStream.SetWritePosition(end);
  }

  void KeyValueList(const ZqKeyValueList& list) {
    Body(list, [this](const ZqKeyValuePair& pair) {
      Length(pair.Key().size());
      Bytes(pair.Key().data(), pair.Key().size());
      Value(pair.Value());
    });
  }

  void ValueList(const ZqValueList& list) {
    Body(list, [this](const ZqValue& value) { Value(value); });
  }

  void Value(const ZqValue& value) {
    using Type = ZqValue::ZqValueType;
    switch (value.GetValueType()) {
      case Type::Null:
        Byte(kTagNull);
        return;
      case Type::Boolean:
        Byte(value.GetBoolean() ? kTagTrue : kTagFalse);
        return;
      case Type::Number: {
        const double number = value.GetDouble();
        uint64_t bits;
        std::memcpy(&bits, &number, sizeof bits);
        Byte(kTagNumber);
        Fixed64(bits);
        return;
      }
      case Type::TimeStamp:
        Byte(kTagTimestamp);
        Fixed64(static_cast<uint64_t>(value.GetTimeStamp().GetNanoSeconds()));
        return;
      case Type::String: {
        const std::string& text = value.GetString();
        Byte(kTagString);
        Length(text.size());
        Bytes(text.data(), text.size());
        return;
      }
      case Type::DataObject: {
        const auto block = value.GetData();
        const uint64_t size = block ? block->Size() : 0;
        Byte(kTagData);
        Length(size);
        if (size > 0) Bytes(block->Data(), static_cast<size_t>(size));
        return;
      }
      case Type::KeyValueList:
        Byte(kTagKeyValueList);
        KeyValueList(value.GetKeyValueList());
        return;
      case Type::ValueList:
        Byte(kTagValueList);
        ValueList(value.GetValueList());
        return;
    }
  }

 private:
  static constexpr size_t kDirectSize = 4096;
  ZqOutputStream& mStream;
  std::string mPending;
};

}  // namespace

void ZqBinaryWriter::WriteKeyValueList(const ZqKeyValueList& list, ZqOutputStream* stream) {
  Writer writer(*stream);
  writer.KeyValueList(list);
}

void ZqBinaryWriter::WriteKeyValueList(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream) {
  WriteKeyValueList(list, stream.get());
}

void ZqBinaryWriter::WriteValue(const ZqValue& value, std::shared_ptr<ZqOutputStream> stream) {
  if (value.GetValueType() != ZqValue::ZqValueType::KeyValueList) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "It is required to have a top level KeyValueList object to write into the stream. Please enclose "
                      "the value in a ZqKeyValueList to store it");
  }
  WriteKeyValueList(value.GetKeyValueList(), stream.get());
}

ZqHeapDataBlock ZqBinaryWriter::WriteKeyValueList(const ZqKeyValueList& list) {
  ZqOutputStreamWriteByteCounter counter;
  WriteKeyValueList(list, &counter);
  ZqHeapDataBlock block(static_cast<unsigned long>(counter.GetBytesWritten()), std::nullopt);
  ZqFixedSizeBufferOutputStream output(block);
  WriteKeyValueList(list, &output);
  return block;
}

#include <zqf/serialization/ZqBinaryParser.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "ZqBinaryTags.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// Stated lengths of streams that cannot tell how much remains are read in pieces of this size,
// so that memory grows only with the bytes that really arrive.
constexpr int64_t kPieceSize = 1 << 20;
constexpr int64_t kProgressIntervalNs = 100000001;

// The caller's bytes as a stream, read in place.
class ZqRawInputStream : public ZqInputStream {
 public:
  ZqRawInputStream(const void* data, size_t size) : mData(static_cast<const uint8_t*>(data)), mSize(size) {}

  std::string GetId() const override {
    return "virtual std::string ZqBinaryParser::ParseAsZqValue(const void *, size_t)::ZqRawInputStream::GetId() const";
  }
  void Close() override {}
  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t) override {}

  void Read(void* buffer, int64_t size) override {
    const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(mSize) - mPosition);
    const int64_t count = std::clamp<int64_t>(size, 0, available);
    if (count > 0) std::memcpy(buffer, mData + mPosition, static_cast<size_t>(count));
    mPosition += count;
    if (count < size) {
      throw ZqEndOfStreamException(*this, count);
    }
  }
  int64_t GetReadPosition() const override { return mPosition; }
  void SetReadPosition(int64_t position) override { mPosition = position; }
  void OffsetReadPosition(int64_t delta) override { mPosition += delta; }
  bool HasReachedEndOfStream() const override { return mPosition >= static_cast<int64_t>(mSize); }
  int64_t Length() const override { return static_cast<int64_t>(mSize); }

 private:
  const uint8_t* mData;
  size_t mSize;
  int64_t mPosition = 0;
};

class Parser {
 public:
  Parser(ZqInputStream& stream, std::function<void(double)> progress, double offset, double scale)
      : mStream(stream),
        mMemory(dynamic_cast<ZqBufferIoStream*>(&stream)),
        mLimit(stream.Length()),
        mProgress(std::move(progress)),
        mOffset(offset),
        mScale(scale) {}

  ZqKeyValueList KeyValueList() {
    return Body<ZqKeyValueList>("ParseKeyValueList", [this](ZqKeyValueList& list) {
      std::string key = Text(Length());
      list.Add(ZqKeyValuePair(std::move(key), Value()));
    });
  }

 private:
  ZqValueList ValueList() {
    return Body<ZqValueList>("ParseValueList", [this](ZqValueList& list) { list.push_back(Value()); });
  }

  // A body: its length, then entries up to exactly where the length says it ends.
  template <typename List, typename ReadEntry>
  List Body(const char* operation, ReadEntry readEntry) {
    const int64_t end = BodyEnd();
    const int64_t start = mStream.GetReadPosition();
    Descend();
    List list;
    while (mStream.GetReadPosition() < end) {
      readEntry(list);
    }
    --mDepth;
    if (mStream.GetReadPosition() != end) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        std::string("ZqKeyValueBinaryStore::") + operation +
                            " body length assertion failed, section start position: " + std::to_string(start));
    }
    return list;
  }

  ZqValue Value() {
    uint8_t tag = 0;
    mStream.Read(&tag, 1);
    ReportProgress();
    switch (tag) {
      case kTagTrue:
        return ZqValue(true);
      case kTagFalse:
        return ZqValue(false);
      case kTagNumber: {
        const uint64_t bits = Fixed64();
        double number;
        std::memcpy(&number, &bits, sizeof number);
        return ZqValue(number);
      }
      case kTagTimestamp:
        return ZqValue(ZqTimestamp(static_cast<long long>(Fixed64())));
      case kTagString:
        return ZqValue(Text(Length()));
      case kTagData:
        return ZqValue(Data(Length()));
      case kTagKeyValueList:
        return ZqValue(KeyValueList());
      case kTagValueList:
        return ZqValue(ValueList());
      case kTagNull:
        return ZqValue();
      default:
        throw ZqException(ZqErrorKind::InvalidInput,
                          "ZqKeyValueBinaryStore::ParseValue Invalid type: '" + std::to_string(tag) + "'");
    }
  }

  void Descend() {
    if (++mDepth > ZqBinaryParser::kMaxNestingDepth) {
      throw ZqException(ZqErrorKind::InvalidInput, "ZqKeyValueBinaryStore::ParseValue lists nest deeper than " +
                                                       std::to_string(ZqBinaryParser::kMaxNestingDepth) +
                                                       " levels at position " +
                                                       std::to_string(mStream.GetReadPosition()));
    }
  }

  uint64_t Fixed64() {
    uint8_t bytes[8];
    mStream.Read(bytes, 8);
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
  }

  // Reads a body length and returns where the body ends. A length that no input could hold is
  // refused before the body is read.
  int64_t BodyEnd() {
    const auto length = static_cast<int64_t>(Fixed64());
    const int64_t start = mStream.GetReadPosition();
    if (length > 0 && length > std::numeric_limits<int64_t>::max() - start) {
      throw ZqEndOfStreamException(mStream, 0);
    }
    CheckRemaining(length);
    return start + length;
  }

  int64_t Length() {
    const int64_t length = ZqVariLengthUint::Read(&mStream);
    CheckRemaining(length);
    return length;
  }

  // Refuses a stated length beyond the rest of an input that knows its length.
  void CheckRemaining(int64_t length) const {
    if (mLimit >= 0 && length > mLimit - mStream.GetReadPosition()) {
      throw ZqEndOfStreamException(mStream, 0);
    }
  }

  std::string Text(int64_t size) {
    std::string text;
    if (mLimit >= 0 || size <= kPieceSize) {
      text.resize(static_cast<size_t>(size));
      mStream.Read(text.data(), size);
      return text;
    }
    for (int64_t done = 0; done < size; done += kPieceSize) {
      const int64_t piece = std::min(kPieceSize, size - done);
      text.resize(static_cast<size_t>(done + piece));
      mStream.Read(text.data() + done, piece);
    }
    return text;
  }

  std::shared_ptr<const ZqDataBlock> Data(int64_t size) {
    if (mMemory != nullptr) {
      return mMemory->ReadAsDataBlock(size);
    }
    if (mLimit >= 0 || size <= kPieceSize) {
      auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(size));
      mStream.Read(block->Data(), size);
      return block;
    }
    const std::string bytes = Text(size);
    return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
  }

  void ReportProgress() {
    if (!mProgress) {
      return;
    }
    const long long now = ZqTimestamp::Now().GetNanoSeconds();
    if (now - mLastReportNs >= kProgressIntervalNs) {
      mProgress(mOffset +
                static_cast<double>(mStream.GetReadPosition()) * mScale / static_cast<double>(mStream.Length()));
      mLastReportNs = ZqTimestamp::Now().GetNanoSeconds();
    }
  }

  ZqInputStream& mStream;
  ZqBufferIoStream* mMemory;
  // The input's length when the parse began; -1 when the stream cannot tell.
  int64_t mLimit;
  std::function<void(double)> mProgress;
  double mOffset;
  double mScale;
  long long mLastReportNs = 0;
  int mDepth = 0;
};

}  // namespace

std::shared_ptr<ZqValue> ZqBinaryParser::ParseAsZqValue(std::shared_ptr<ZqInputStream> stream,
                                                        std::function<void(double)> progress, double progressOffset,
                                                        double progressScale) {
  Parser parser(*stream, std::move(progress), progressOffset, progressScale);
  return std::make_shared<ZqValue>(parser.KeyValueList());
}

ZqValue ZqBinaryParser::ParseAsZqValue(const void* data, size_t size) {
  ZqRawInputStream stream(data, size);
  Parser parser(stream, nullptr, 0, 1);
  return ZqValue(parser.KeyValueList());
}

ZqValue ZqBinaryParser::ParseAsZqValue(std::shared_ptr<const ZqDataBlock> block) {
  ZqBufferIoStream stream(std::move(block));
  Parser parser(stream, nullptr, 0, 1);
  return ZqValue(parser.KeyValueList());
}

/*
 * Converts key-value lists to JSON text and back, over a stream or a string. The string methods
 * wrap a memory buffer and go through the stream methods, so both take the same path. Writing puts
 * a thin forwarding stream between the JSON writer and the caller's stream, which leaves closing
 * to the caller.
 */
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqValue.h>

namespace {

// Hands writes to the caller's stream but keeps it open when the JSON writer closes it.
class UnclosedOutputStream final : public ZqOutputStream {
 public:
  explicit UnclosedOutputStream(std::shared_ptr<ZqOutputStream> stream) : mStream(std::move(stream)) {}

  // Does nothing, so the end of the JSON writer does not end the caller's stream; the caller
  // closes it and sees a failure of that close itself.
  void Close() override {}
  std::string GetId() const override { return mStream->GetId(); }
  void SetCachingDisabled(bool disabled) override { mStream->SetCachingDisabled(disabled); }
  bool IsSeekable() const override { return mStream->IsSeekable(); }
  void SetBufferSize(int64_t size) override { mStream->SetBufferSize(size); }
  void Write(const void* data, int64_t size) override { mStream->Write(data, size); }
  int64_t GetWritePosition() override { return mStream->GetWritePosition(); }
  void SetWritePosition(int64_t position) override { mStream->SetWritePosition(position); }
  void OffsetWritePosition(int64_t delta) override { mStream->OffsetWritePosition(delta); }
  void Sync() override { mStream->Sync(); }
  void SetFinalPath(const std::filesystem::path& finalPath, bool fsyncOnClose) override {
    mStream->SetFinalPath(finalPath, fsyncOnClose);
  }

 private:
  std::shared_ptr<ZqOutputStream> mStream;
};

}  // namespace

ZqKeyValueJsonStore::ZqKeyValueJsonStore(ZqJsonWriter::Formatting formatting, ZqJsonWriter::Rounding rounding)
    : mFormatting(formatting), mRounding(rounding) {}

// Uses neither mFormatting nor mRounding: they shape only what Store writes.
ZqKeyValueList ZqKeyValueJsonStore::Load(std::shared_ptr<ZqInputStream> stream) {
  const std::shared_ptr<ZqValue> value = ZqJsonParser::ParseAsZqValue(std::move(stream), -1);
  return value->GetKeyValueList();
}

ZqKeyValueList ZqKeyValueJsonStore::FromJson(const std::string& text) { return Load(ZqBufferIoStream::Open(text)); }

void ZqKeyValueJsonStore::Store(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream) {
  ZqJsonWriter writer(std::make_shared<UnclosedOutputStream>(std::move(stream)), mFormatting, mRounding);
  writer.WriteValue(ZqValue(list));
}

std::string ZqKeyValueJsonStore::ToJson(const ZqKeyValueList& list) {
  const std::shared_ptr<ZqBufferIoStream> buffer = ZqBufferIoStream::Open(ZqStream::ReadWrite);
  // The buffer can be read on the next line because Store leaves it open, and the writer is
  // already destroyed when Store returns.
  Store(list, buffer);
  return buffer->GetContentsAsString();
}

#include <zqf/api/formatters/DataMessageFormatter.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include "zqf/json/internal/ZqValueParserHandler.h"

#include <stdexcept>

namespace Api {

std::string DataMessageFormatter<ZqKeyValueList>::Format(const ZqKeyValueList& message) const {
  const auto buffer = ZqBufferIoStream::Open(ZqStream::WriteTruncate);
  ZqJsonWriter::WriteKeyValueList(message, buffer, ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers);
  return buffer->GetContentsAsString();
}

ZqKeyValueList DataMessageFormatter<ZqKeyValueList>::Parse(const std::string& text) const {
  try {
    // A message may carry an access token: a parse error is logged without yajl's excerpt of it.
    const std::shared_ptr<ZqValue> value = ZqValueParserHandler::Parse(ZqBufferIoStream::Open(text), 0, false);
    if (value && value->GetValueType() == ZqValue::ZqValueType::KeyValueList) return value->GetKeyValueList();
  } catch (const std::exception&) {
  }
  throw std::runtime_error("Unable to parse json message");
}

std::shared_ptr<const ZqDataBlock> DataMessageFormatter<std::string>::Format(const std::string& message) const {
  return ZqHeapDataBlock::CreateFromString(message);
}

std::string DataMessageFormatter<std::string>::Parse(const std::shared_ptr<const ZqDataBlock>& block) const {
  if (!block) return std::string();
  return std::string(static_cast<const char*>(block->Data()), block->Size());
}

}  // namespace Api

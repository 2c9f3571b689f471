/*
 * Converts API messages between key-value lists and JSON text, and between plain strings and data
 * blocks. Both JSON Parse overloads end in ParseObject, which accepts only a top-level object and
 * turns a std::exception from the parser, or a value of another type, into one fixed error text.
 * The string specialization copies bytes unchanged, with no JSON involved.
 */
#include <zqf/api/formatters/DataMessageFormatter.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>

#include "zqf/json/internal/ZqValueParserHandler.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace Api {

std::string DataMessageFormatter<ZqKeyValueList>::Format(const ZqKeyValueList& message) const {
  const auto buffer = ZqBufferIoStream::Open(ZqStream::WriteTruncate);
  ZqJsonWriter::WriteKeyValueList(message, buffer, ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers);
  return buffer->GetContentsAsString();
}

namespace {

ZqKeyValueList ParseObject(std::shared_ptr<ZqInputStream> stream) {
  try {
    // A message may carry an access token: a parse error is logged without yajl's excerpt of it.
    const std::shared_ptr<ZqValue> value = ZqValueParserHandler::Parse(std::move(stream), 0, false);
    // Moved out: the parse's value is ours alone.
    if (value && value->GetValueType() == ZqValue::ZqValueType::KeyValueList)
      return std::move(*value).GetKeyValueList();
  } catch (const std::exception&) {
  }
  throw std::runtime_error("Unable to parse json message");
}

}  // namespace

ZqKeyValueList DataMessageFormatter<ZqKeyValueList>::Parse(const std::string& text) const {
  return ParseObject(ZqBufferIoStream::Open(text));
}

// The text ends at the first zero byte or at the end of the block: six bytes holding {}, a zero
// and abc give length 2 and parse as {}. Without a zero byte the block is passed on whole.
ZqKeyValueList DataMessageFormatter<ZqKeyValueList>::Parse(const std::shared_ptr<const ZqDataBlock>& text) const {
  const auto* bytes = static_cast<const char*>(text->Data());
  const auto size = static_cast<std::size_t>(text->Size());
  // memchr must not be given a null pointer even for zero bytes, so an empty block skips the
  // search.
  const void* zero = size == 0 ? nullptr : std::memchr(bytes, 0, size);
  const std::size_t length = zero == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
  if (length == 0) return Parse(std::string());
  return ParseObject(
      ZqBufferIoStream::Open(length == size ? text : ZqDataSubBlock::GetConstSubBlockOf(text, 0, length)));
}

std::shared_ptr<const ZqDataBlock> DataMessageFormatter<std::string>::Format(const std::string& message) const {
  return ZqHeapDataBlock::CreateFromString(message);
}

std::string DataMessageFormatter<std::string>::Parse(const std::shared_ptr<const ZqDataBlock>& block) const {
  if (!block) return std::string();
  return std::string(static_cast<const char*>(block->Data()), block->Size());
}

}  // namespace Api

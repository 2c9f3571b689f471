/*
 * Converts key-value lists to the binary value format and back, with the whole list as a single
 * root ZqValue in the stream.
 */
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>

#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqOutputStream.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqValue.h>

// Affects later Load calls on this object, which pass the three values to the parser as they are;
// Store reports no progress.
void ZqKeyValueBinaryStore::SetLoadProgressFunction(std::function<void(double)> function, double start, double span) {
  mProgressFunction = std::move(function);
  mProgressStart = start;
  mProgressSpan = span;
}

ZqKeyValueList ZqKeyValueBinaryStore::Load(std::shared_ptr<ZqInputStream> stream) {
  const std::shared_ptr<ZqValue> value =
      ZqBinaryParser::ParseAsZqValue(std::move(stream), mProgressFunction, mProgressStart, mProgressSpan);
  return value->GetKeyValueList();
}

void ZqKeyValueBinaryStore::Store(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream) {
  ZqBinaryWriter::WriteValue(ZqValue(list), std::move(stream));
}

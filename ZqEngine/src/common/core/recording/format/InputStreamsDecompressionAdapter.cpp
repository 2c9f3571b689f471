#include <core/recording/format/InputStreamsDecompressionAdapter.h>

#include <core/array/DeprecatedStreamKeys.h>
#include <core/recording/format/StartTruncationOperation.h>
#include <core/recording/format/ZqlFileUtils.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>
#include <utility>

InputStreamsDecompressionAdapter::InputStreamsDecompressionAdapter(std::shared_ptr<MultiplexedInputStreams> wrapped)
    : mWrapped(std::move(wrapped)) {
  if (!mWrapped) {
    throw ZqException(ZqErrorKind::InvalidInput, "InputStreamsDecompressionAdapter: no reader");
  }
}

InputStreamsDecompressionAdapter::~InputStreamsDecompressionAdapter() = default;

void InputStreamsDecompressionAdapter::Open(const std::string& path) { mWrapped->Open(path); }

void InputStreamsDecompressionAdapter::Close() { mWrapped->Close(); }

void InputStreamsDecompressionAdapter::SetCachingDisabled(bool disabled) { mWrapped->SetCachingDisabled(disabled); }

uint64_t InputStreamsDecompressionAdapter::GetStreamGroupCount() { return mWrapped->GetStreamGroupCount(); }

uint64_t InputStreamsDecompressionAdapter::GetStreamCount(uint64_t groupIndex) {
  return mWrapped->GetStreamCount(groupIndex);
}

ZqKeyValueList InputStreamsDecompressionAdapter::GetSourceAttributes() { return mWrapped->GetSourceAttributes(); }

ZqKeyValueList InputStreamsDecompressionAdapter::GetGroupAttributes(uint64_t groupIndex) {
  return mWrapped->GetGroupAttributes(groupIndex);
}

ZqKeyValueList InputStreamsDecompressionAdapter::GetStreamAttributes(StreamIdentifier identifier) {
  ZqKeyValueList attributes = mWrapped->GetStreamAttributes(identifier);
  deprecated::ReplaceStreamDeprecatedKeys(attributes);
  return attributes;
}

std::shared_ptr<const MultiplexedStreamBlock> InputStreamsDecompressionAdapter::ReadNextBlock() {
  return mWrapped->ReadNextBlock();
}

std::shared_ptr<const MultiplexedStreamBlock> InputStreamsDecompressionAdapter::ReadNextBlockLeavingBytesInFile() {
  return mWrapped->ReadNextBlockLeavingBytesInFile();
}

std::shared_ptr<const MultiplexedStreamBlock> InputStreamsDecompressionAdapter::ReadNextBlockOfStream(
    StreamIdentifier identifier) {
  return mWrapped->ReadNextBlockOfStream(identifier);
}

BlockIdentifier InputStreamsDecompressionAdapter::GetIdentifierForNextBlock() {
  return mWrapped->GetIdentifierForNextBlock();
}

void InputStreamsDecompressionAdapter::SkipNextBlock() { mWrapped->SkipNextBlock(); }

void InputStreamsDecompressionAdapter::SetReadPosition(const ZqTimestamp& timestamp) {
  mWrapped->SetReadPosition(timestamp);
}

void InputStreamsDecompressionAdapter::SetReadPositionToBlock(const BlockIdentifier& identifier) {
  mWrapped->SetReadPositionToBlock(identifier);
}

ZqTimestamp InputStreamsDecompressionAdapter::GetStartTimestamp() { return mWrapped->GetStartTimestamp(); }

ZqTimestamp InputStreamsDecompressionAdapter::GetEndTimestamp() { return mWrapped->GetEndTimestamp(); }

ZqTimestamp InputStreamsDecompressionAdapter::GetCurrentTimestamp() { return mWrapped->GetCurrentTimestamp(); }

bool InputStreamsDecompressionAdapter::IsTruncateable() { return mWrapped->IsTruncateable(); }

std::shared_ptr<StartTruncationOperation> InputStreamsDecompressionAdapter::CreateStartTruncationOperation(
    ZqTimestamp newStart) {
  return mWrapped->CreateStartTruncationOperation(newStart);
}

void InputStreamsDecompressionAdapter::ApplyStartTimeRangeRestriction(ZqTimestamp newStart) {
  mWrapped->ApplyStartTimeRangeRestriction(newStart);
}

void InputStreamsDecompressionAdapter::SetUnderlyingDataDeleted() {
  MultiplexedInputStreams::SetUnderlyingDataDeleted();
  mWrapped->SetUnderlyingDataDeleted();
}

std::shared_ptr<MultiplexedInputStreams> ZqlFileUtils::AddInputDecoderAdapterIfNeeded(
    std::shared_ptr<MultiplexedInputStreams> reader) {
  const uint64_t groups = reader->GetStreamGroupCount();
  for (uint64_t g = 0; g < groups; ++g) {
    const uint64_t streams = reader->GetStreamCount(g);
    for (uint64_t s = 0; s < streams; ++s) {
      const ZqKeyValueList attributes = reader->GetStreamAttributes(StreamIdentifier{g, s});
      if (attributes.HasKey("Type") && attributes.Get("Type").GetValueType() == ZqValue::ZqValueType::String &&
          attributes.Get("Type").GetString() == "ArrayAudioCompressed") {
        return std::make_shared<InputStreamsDecompressionAdapter>(std::move(reader));
      }
    }
  }
  return reader;
}

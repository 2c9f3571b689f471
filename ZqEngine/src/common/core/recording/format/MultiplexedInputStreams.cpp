#include <core/recording/format/MultiplexedInputStreams.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>

#include <stdexcept>
#include <string>

void MultiplexedInputStreams::ThrowEndOfStream() {
  const ZqBufferIoStream empty(ZqStream::Mode::Read);
  throw ZqEndOfStreamException(empty, 0);
}

void MultiplexedInputStreams::ThrowNotSupported(const char* operation) {
  throw std::runtime_error(std::string(operation) + " is not supported by this reader");
}

void MultiplexedInputStreams::Open(const std::string&) {
  ThrowNotSupported("virtual void MultiplexedInputStreams::Open(const std::string &)");
}

void MultiplexedInputStreams::Close() {}

void MultiplexedInputStreams::SetCachingDisabled(bool) {}

void MultiplexedInputStreams::SetDecryptionKeyPasswordCallback(const PasswordOrDecryptionKey& passwordOrKey) {
  mPasswordOrKey = passwordOrKey;
}

std::shared_ptr<ZqCryptoValue> MultiplexedInputStreams::GetDecryptionKey() const { return nullptr; }

bool MultiplexedInputStreams::ValidateHashChain() { throw std::runtime_error("ValidateHashChain not supported"); }

void MultiplexedInputStreams::OpenStream(std::shared_ptr<ZqInputStream>) {
  throw std::runtime_error("Stream open not supported");
}

uint64_t MultiplexedInputStreams::GetStreamGroupCount() {
  ThrowNotSupported("virtual uint64_t MultiplexedInputStreams::GetStreamGroupCount()");
}

uint64_t MultiplexedInputStreams::GetStreamCount(uint64_t) {
  ThrowNotSupported("virtual uint64_t MultiplexedInputStreams::GetStreamCount(uint64_t)");
}

ZqKeyValueList MultiplexedInputStreams::GetSourceAttributes() {
  ThrowNotSupported("virtual ZqKeyValueList MultiplexedInputStreams::GetSourceAttributes()");
}

ZqKeyValueList MultiplexedInputStreams::GetGroupAttributes(uint64_t) {
  ThrowNotSupported("virtual ZqKeyValueList MultiplexedInputStreams::GetGroupAttributes(uint64_t)");
}

ZqKeyValueList MultiplexedInputStreams::GetStreamAttributes(StreamIdentifier) {
  ThrowNotSupported("virtual ZqKeyValueList MultiplexedInputStreams::GetStreamAttributes(StreamIdentifier)");
}

std::shared_ptr<const MultiplexedStreamBlock> MultiplexedInputStreams::ReadNextBlock() {
  ThrowNotSupported("virtual std::shared_ptr<const MultiplexedStreamBlock> MultiplexedInputStreams::ReadNextBlock()");
}

std::shared_ptr<const MultiplexedStreamBlock> MultiplexedInputStreams::ReadNextBlockOfStream(StreamIdentifier) {
  ThrowNotSupported(
      "virtual std::shared_ptr<const MultiplexedStreamBlock> "
      "MultiplexedInputStreams::ReadNextBlockOfStream(StreamIdentifier)");
}

BlockIdentifier MultiplexedInputStreams::GetIdentifierForNextBlock() {
  ThrowNotSupported("virtual BlockIdentifier MultiplexedInputStreams::GetIdentifierForNextBlock()");
}

void MultiplexedInputStreams::SkipNextBlock() {
  ThrowNotSupported("virtual void MultiplexedInputStreams::SkipNextBlock()");
}

void MultiplexedInputStreams::SetReadPosition(const ZqTimestamp&) {
  ThrowNotSupported("virtual void MultiplexedInputStreams::SetReadPosition(const ZqTimestamp &)");
}

void MultiplexedInputStreams::SetReadPositionToBlock(const BlockIdentifier&) {
  ThrowNotSupported("virtual void MultiplexedInputStreams::SetReadPositionToBlock(const BlockIdentifier &)");
}

ZqTimestamp MultiplexedInputStreams::GetStartTimestamp() {
  ThrowNotSupported("virtual ZqTimestamp MultiplexedInputStreams::GetStartTimestamp()");
}

ZqTimestamp MultiplexedInputStreams::GetEndTimestamp() {
  ThrowNotSupported("virtual ZqTimestamp MultiplexedInputStreams::GetEndTimestamp()");
}

ZqTimestamp MultiplexedInputStreams::GetCurrentTimestamp() {
  ThrowNotSupported("virtual ZqTimestamp MultiplexedInputStreams::GetCurrentTimestamp()");
}

void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double fraction) const {
  if (mProgress && mProgress(fraction)) {
    throw std::runtime_error(
        "void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double) Aborted opening");
  }
}

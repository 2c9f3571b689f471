/*
 * Gives array audio streams a working block signal, while format, sample rate, setup, teardown and
 * reading throw ArrayAudioAPINotSupportedException. A listener registers through
 * ConnectToAudioBlockReady, and PublishAudioBlock then passes it the timestamp and a shared
 * pointer to the block.
 */
#include <zqf/array/description/ZqArrayAudioStream.h>

#include <zqf/signal/ZqSignal.h>

struct ZqArrayAudioStream::Signal {
  ZqSignal<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)> blockReady;
};

namespace {

// Being [[noreturn]], it lets the non-void methods below end without a return statement.
[[noreturn]] void NotImplemented(const char* operation) {
  throw ZqArrayAudioStream::ArrayAudioAPINotSupportedException(std::string("'") + operation + "' not implemented");
}

}  // namespace

ZqArrayAudioStream::ZqArrayAudioStream() : mBlockReady(std::make_unique<Signal>()) {}

// Defaulted here because Signal is a complete type only after its definition above, and destroying
// the owned Signal needs that.
ZqArrayAudioStream::~ZqArrayAudioStream() = default;

BlockSourceFormat::FormatType ZqArrayAudioStream::GetAudioFormat() const { NotImplemented("GetAudioFormat"); }

double ZqArrayAudioStream::GetSampleRate() const { NotImplemented("GetSampleRate"); }

void ZqArrayAudioStream::SetupStream(AudioBlockParameters) { NotImplemented("SetupStream"); }

void ZqArrayAudioStream::TeardownStream() { NotImplemented("TeardownStream"); }

bool ZqArrayAudioStream::ReadNextAudioBlock() { NotImplemented("ReadNextAudioBlock"); }

ZqScopedConnection ZqArrayAudioStream::ConnectToAudioBlockReady(BlockReadyFunction fn) {
  return ZqScopedConnection::Create(mBlockReady->blockReady.connect(std::move(fn)));
}

void ZqArrayAudioStream::PublishAudioBlock(ZqTimestamp timestamp, const std::shared_ptr<ZqDataBlock>& block) {
  mBlockReady->blockReady(timestamp, block);
}

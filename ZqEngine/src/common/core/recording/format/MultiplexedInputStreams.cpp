/*
 * Supplies the state shared by readers of multiplexed recordings, and fallback behaviour for
 * operations that a concrete reader does not override. A state flag decides whether
 * TryToLockUnderlyingData hands out the data lock or throws, and two signals tell listeners about
 * changed data and the end of the object. Most reading, seeking and attribute calls end in
 * ThrowNotSupported, while Close and SetCachingDisabled do nothing, so callers may use those two
 * on a reader that has no need of them.
 */
#include <core/recording/format/MultiplexedInputStreams.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>

#include <mutex>

#include <atomic>
#include <stdexcept>
#include <string>

// Defined here and held by pointer, so the mutex and signals stay out of the class's own layout.
struct MultiplexedInputStreams::BasePart {
  // Recursive, so a thread that already holds the data lock can take it again or call
  // SetUnderlyingDataDeleted without blocking itself.
  std::recursive_mutex dataLock;
  // Atomic because the Mark functions write it, and TryToLockUnderlyingData reads it, without
  // holding dataLock.
  std::atomic<int> state{0};  // 0 valid, 1 deleted, 2 invalid
  ZqSignal<void()> destroyed;
  ZqSignal<void()> dataChanged;
};

MultiplexedInputStreams::MultiplexedInputStreams() : mBase(std::make_unique<BasePart>()) {}

// Handlers run after the derived part of the object is gone, so they must not call back into
// reader functions. Exceptions are logged here because one leaving a destructor would end the
// program.
MultiplexedInputStreams::~MultiplexedInputStreams() {
  try {
    mBase->destroyed();
  } catch (const std::exception& error) {
    ZqPrintError("%s: %s", "virtual MultiplexedInputStreams::~MultiplexedInputStreams()", error.what());
  }
}

// The caller must keep the returned scoped connection for as long as it wants the calls.
ZqScopedConnection MultiplexedInputStreams::ConnectToDestroyedSignal(std::function<void()> handler) {
  return ZqScopedConnection::Create(mBase->destroyed.connect(std::move(handler)));
}

ZqScopedConnection MultiplexedInputStreams::ConnectToDataChangedSignal(std::function<void()> handler) {
  return ZqScopedConnection::Create(mBase->dataChanged.connect(std::move(handler)));
}

void MultiplexedInputStreams::FireDataChanged() { mBase->dataChanged(); }

void MultiplexedInputStreams::SetFilesystemObservationEnabled(bool enabled) {
  // Switching observation off is accepted, so a caller can pass false without knowing what the
  // reader supports.
  if (enabled) {
    throw std::runtime_error(
        "virtual void MultiplexedInputStreams::SetFilesystemObservationEnabled(bool) this implementation does not "
        "support filesystem observation.");
  }
}

// Sets the flag without waiting for lock holders: work under an existing lock goes on, and later
// lock attempts throw.
void MultiplexedInputStreams::MarkUnderlyingDataDeleted() { mBase->state = 1; }

void MultiplexedInputStreams::MarkUnderlyingDataInvalid() { mBase->state = 2; }

// Unlike MarkUnderlyingDataDeleted, this waits until other threads have released the data lock, so
// the state does not change while one of them is using the data.
void MultiplexedInputStreams::SetUnderlyingDataDeleted() {
  const std::lock_guard<std::recursive_mutex> lock(mBase->dataLock);
  mBase->state = 1;
}

// Despite the name, this blocks while another thread holds the lock; it throws only for the states
// deleted and invalid. The mutex is released when the last copy of the returned pointer goes, and
// that must happen on the thread that took the lock.
MultiplexedInputStreams::DataLockPtr MultiplexedInputStreams::TryToLockUnderlyingData() {
  constexpr const char* kSignature = "virtual DataLockPtr MultiplexedInputStreams::TryToLockUnderlyingData()";
  if (mBase->state == 1) throw std::runtime_error(std::string(kSignature) + " The underlying data was deleted.");
  if (mBase->state == 2) throw std::runtime_error(std::string(kSignature) + " The underlying data is not valid.");
  auto lock = std::make_shared<std::unique_lock<std::recursive_mutex>>(mBase->dataLock);
  return lock;
}

void MultiplexedInputStreams::ThrowEndOfStream() {
  // The exception takes a stream and a number, so an empty read stream stands in where no real one
  // is at hand.
  const ZqBufferIoStream empty(ZqStream::Mode::Read);
  throw ZqEndOfStreamException(empty, 0);
}

// Must throw on every path: callers with a result type have no return statement after it. They
// pass their own signature so that the message names the refused operation.
void MultiplexedInputStreams::ThrowNotSupported(const char* operation) {
  throw std::runtime_error(std::string(operation) + " is not supported by this reader");
}

void MultiplexedInputStreams::Open(const std::string&) {
  ThrowNotSupported("virtual void MultiplexedInputStreams::Open(const std::string &)");
}

void MultiplexedInputStreams::Close() {}

void MultiplexedInputStreams::SetCachingDisabled(bool) {}

// Only stores the value; nothing is asked or decrypted at this point.
void MultiplexedInputStreams::SetDecryptionKeyPasswordCallback(const PasswordOrDecryptionKey& passwordOrKey) {
  mPasswordOrKey = passwordOrKey;
}

// Null stands for having no key, so callers must test the result.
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

// A true result from the callback means cancel. The exception then unwinds the running open
// operation, so code calling this must be able to stop at that point. Without a callback nothing
// is reported and nothing can be cancelled.
void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double fraction) const {
  if (mProgress && mProgress(fraction)) {
    throw std::runtime_error(
        "void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double) Aborted opening");
  }
}

std::shared_ptr<StartTruncationOperation> MultiplexedInputStreams::CreateStartTruncationOperation(ZqTimestamp) {
  ThrowNotSupported(
      "virtual std::shared_ptr<StartTruncationOperation> "
      "MultiplexedInputStreams::CreateStartTruncationOperation(ZqTimestamp)");
}

void MultiplexedInputStreams::ApplyStartTimeRangeRestriction(ZqTimestamp) {
  ThrowNotSupported("virtual void MultiplexedInputStreams::ApplyStartTimeRangeRestriction(ZqTimestamp)");
}

#pragma once

#include <core/recording/format/MultiplexedStreamsBase.h>
#include <core/recording/format/ZqRecordingDecryption.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class StartTruncationOperation;
class ZqCryptoValue;
class ZqInputStream;

// The reader of a recording: stream groups of streams, each with its attribute lists, and the
// blocks of all streams in one order (by timestamp, then group, then stream). A reader is used
// from one thread at a time.
//
// Block operations throw ZqEndOfStreamException (zqf/io/ZqIoException.h) when no block is left.
// The operations a reader does not provide keep the base behaviour written at each; the base
// answers of the recording operations throw std::runtime_error naming the operation and
// "is not supported by this reader", so that a reader made for one purpose (a remote adapter, a
// test fake) need not implement what its users never call.
class MultiplexedInputStreams : public virtual MultiplexedStreamsBase {
 public:
  using PasswordCallbackCancellation = ZqPasswordCallbackCancellation;
  using PasswordCallback = ZqPasswordCallback;
  using PasswordOrDecryptionKey = ZqPasswordOrDecryptionKey;
  // Called while a recording opens with the fraction done (0 to 1); answering true cancels.
  using ProgressCallback = std::function<bool(double)>;

  // Held while a caller relies on the recording's files staying as they are.
  using DataLockPtr = std::shared_ptr<void>;

  // Fires the destruction signal.
  ~MultiplexedInputStreams() override;

  void Open(const std::string& path) override;
  void Close() override;
  void SetCachingDisabled(bool disabled) override;

  // Kept for the next Open; readers of unencrypted recordings never use it.
  virtual void SetDecryptionKeyPasswordCallback(const PasswordOrDecryptionKey& passwordOrKey);
  // The key an encrypted recording was opened with; null in the base.
  virtual std::shared_ptr<ZqCryptoValue> GetDecryptionKey() const;
  // Whether the recording carries digests; false in the base.
  virtual bool HashingEnabled() { return false; }
  // Whether the stored digests match the content; the base throws std::runtime_error
  // "ValidateHashChain not supported".
  virtual bool ValidateHashChain();
  // Opens over a seekable stream instead of a path; the base throws std::runtime_error "Stream
  // open not supported".
  virtual void OpenStream(std::shared_ptr<ZqInputStream> stream);

  virtual uint64_t GetStreamGroupCount();
  virtual uint64_t GetStreamCount(uint64_t groupIndex);
  virtual ZqKeyValueList GetSourceAttributes();
  virtual ZqKeyValueList GetGroupAttributes(uint64_t groupIndex);
  // Holds "Type" for the streams of every stored recording.
  virtual ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier);

  // The next block in recording order.
  virtual std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock();
  // The same block, whose bytes may be left in the recording file (a ZqFileRegionDataBlock,
  // read when asked for) where the file holds them as they are; by default ReadNextBlock.
  virtual std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockLeavingBytesInFile() { return ReadNextBlock(); }
  // The next block of that stream at or after the read position; blocks of other streams before
  // it are passed over.
  virtual std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier);
  // The identity of the block ReadNextBlock would hand out, without reading it.
  virtual BlockIdentifier GetIdentifierForNextBlock();
  virtual void SkipNextBlock();
  // Moves to the first block whose timestamp is at or after the given one.
  virtual void SetReadPosition(const ZqTimestamp& timestamp);
  // Moves to the given block.
  virtual void SetReadPositionToBlock(const BlockIdentifier& identifier);
  virtual ZqTimestamp GetStartTimestamp();
  virtual ZqTimestamp GetEndTimestamp();
  // The timestamp of the next block.
  virtual ZqTimestamp GetCurrentTimestamp();

  // `handler` runs when the reader is destroyed, on the destroying thread.
  virtual ZqScopedConnection ConnectToDestroyedSignal(std::function<void()> handler);
  // `handler` runs when the recording's data changed under the reader; readers that do not
  // watch their files never fire it.
  virtual ZqScopedConnection ConnectToDataChangedSignal(std::function<void()> handler);
  // The base cannot watch files: true throws std::runtime_error "virtual void
  // MultiplexedInputStreams::SetFilesystemObservationEnabled(bool) this implementation does not
  // support filesystem observation."; false is ignored.
  virtual void SetFilesystemObservationEnabled(bool enabled);
  // Whether the start of the recording can be cut off; false in the base.
  virtual bool IsTruncateable() { return false; }
  // The cut of everything before newStart, prepared but not carried out (see
  // StartTruncationOperation). The base, whose recordings cannot be cut, throws
  // std::runtime_error "virtual std::shared_ptr<StartTruncationOperation>
  // MultiplexedInputStreams::CreateStartTruncationOperation(ZqTimestamp) is not supported by this
  // reader".
  virtual std::shared_ptr<StartTruncationOperation> CreateStartTruncationOperation(ZqTimestamp newStart);
  // From now on the reader begins at newStart: GetStartTimestamp answers at least newStart, no
  // block before it is handed out, and positions before it go to it. The base throws
  // std::runtime_error "virtual void MultiplexedInputStreams::ApplyStartTimeRangeRestriction(ZqTimestamp)
  // is not supported by this reader".
  virtual void ApplyStartTimeRangeRestriction(ZqTimestamp newStart);
  // Locks the base part's mutex until the returned pointer goes. Throws std::runtime_error
  // "virtual DataLockPtr MultiplexedInputStreams::TryToLockUnderlyingData() The underlying data
  // was deleted." (or "... is not valid.") once the reader is marked so.
  virtual DataLockPtr TryToLockUnderlyingData();
  // Marks the recording's data deleted under the data lock, for the owner of the files (the
  // archive deletes them while the reader is open): later TryToLockUnderlyingData calls fail.
  // An adapter marks the reader it wraps too.
  virtual void SetUnderlyingDataDeleted();

  // Kept for the next Open; an empty function reports nothing.
  void SetProgressCallback(ProgressCallback progress) { mProgress = std::move(progress); }
  // Hands the fraction to the progress callback, if any; when it answers true, throws
  // std::runtime_error "void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double)
  // Aborted opening".
  void ReportProgressAndCheckCancellation(double fraction) const;

 protected:
  MultiplexedInputStreams();

  const PasswordOrDecryptionKey& GetPasswordOrDecryptionKey() const { return mPasswordOrKey; }
  // Marks the recording's data gone or broken: later TryToLockUnderlyingData calls fail.
  void MarkUnderlyingDataDeleted();
  void MarkUnderlyingDataInvalid();
  // Runs the handlers of the data-changed signal.
  void FireDataChanged();

  // Throws ZqEndOfStreamException "End of stream reached", naming a fresh empty in-memory stream.
  [[noreturn]] static void ThrowEndOfStream();
  // Throws std::runtime_error "<operation> is not supported by this reader".
  [[noreturn]] static void ThrowNotSupported(const char* operation);

 private:
  struct BasePart;

  PasswordOrDecryptionKey mPasswordOrKey;
  ProgressCallback mProgress;
  std::unique_ptr<BasePart> mBase;
};

#pragma once

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <exception>
#include <memory>

class ArrayConfiguration;
class ZqArrayAudioStream;
class ZqDataBlock;

// The live audio of one connected array as a block input stream. Start sets the array's audio
// stream up and reads it on the thread "AudioReadThread" (internal pool, asking for the highest
// real-time priority; a refusal, or ZQ_REALTIME_SCHEDULING=0, leaves it at normal priority).
// Every block the stream delivers is published, without copying its samples, as an
// "ArrayAudio" block carrying the array's configuration and the decoder of the stream's format;
// direct subscribers run on the read thread.
//
// A read or publication that throws a std::exception is logged as
// "void ArrayAudioConnection::AudioReadThread(), <text>" after a pause of one second, then
// reading goes on; the block is lost. Any other exception ends reading: it is logged and
// IsRunning turns false (Stop is still to be called).
//
// Start, Stop and destruction belong to the owner's thread; the other operations may be called
// from any thread. Destroying a started connection stops it first.
class ArrayAudioConnection : public BlockInputStream {
 public:
  // Asks the stream for its format once. Throws std::invalid_argument when stream or
  // configuration is empty, and ArrayAudioBlockDecoder::CreateForFormat's std::runtime_error
  // ("... Unsupported source format <format>") when no decoder exists for the format.
  ArrayAudioConnection(StreamIdentifier identifier, std::shared_ptr<ZqArrayAudioStream> stream,
                       std::shared_ptr<ArrayConfiguration> configuration);
  // Stops the connection when it is started: no block is published after this begins.
  ~ArrayAudioConnection() override;

  // "Type" "ArrayAudio", then "ArrayAudioFormat": "Int16Interleaved" for the plain 16-bit PCM
  // format, "Compressed" for any other.
  ZqKeyValueList GetBlockInputStreamAttributes() const override;

  // Sets the stream up for blocks of the configuration's samples per channel and channel count,
  // connects to its block-ready signal and starts the read thread; the first block published
  // afterwards reports updated elements. Throws std::runtime_error "Start cannot be called twice"
  // when started; the failures of the configuration, the stream and the thread pool propagate,
  // after a stream already set up has been torn down again, leaving the connection stopped.
  void Start();
  // Disconnects from the stream, tears it down and returns when the read thread has ended.
  // Throws std::runtime_error "Stop cannot be called twice" when not started; a failure of the
  // teardown propagates after the thread has ended.
  void Stop();
  // True from Start until Stop, or until reading ended on an exception it could not handle.
  bool IsRunning() const;

  // The timestamp of the last block received from the array, stored just before it is
  // published; 0 before the first.
  ZqTimestamp GetLastAudioTimestamp() const;
  void SetLastAudioTimestamp(const ZqTimestamp& timestamp);

  // Makes the next published block report that the configuration's microphone sets changed.
  void SetElementsUpdated();
  // The flag, cleared in the same step.
  bool ClearElementsUpdatedAndReturnLastValue();

 private:
  struct State;

  void AudioReadThread();
  void DataReceived(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> data);
  // Waits a second or until Stop; false when stopped.
  bool PauseAfterFailure();
  // Stop's work without the check; the teardown's failure is returned, not thrown.
  std::exception_ptr StopReading();

  std::unique_ptr<State> mState;
};

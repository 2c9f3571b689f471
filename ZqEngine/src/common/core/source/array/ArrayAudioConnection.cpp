/*
 * Receives audio blocks from a microphone array stream and publishes them to the consumers of a
 * block input stream. Start sets the stream up, connects the callbacks and launches a thread that
 * keeps asking for the next block; DataReceived then wraps each delivered block with its
 * timestamp, the decoder and the array configuration. A configuration change raises a flag that
 * the next block takes along. Stop and the destructor share StopReading, which ends the loop,
 * tears the stream down and joins the thread.
 */
#include <core/source/array/ArrayAudioConnection.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamEvent.h>

#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr const char* kReadLoopSignature = "void ArrayAudioConnection::AudioReadThread()";
constexpr const char* kConstructorSignature =
    "ArrayAudioConnection::ArrayAudioConnection(StreamIdentifier, std::shared_ptr<ZqArrayAudioStream>, "
    "std::shared_ptr<ArrayConfiguration>)";

}  // namespace

// The thread's function refers to the owning connection, so the owner must stay at its address and
// outlive the thread. Constructing the state does not start reading; Start does.
struct ArrayAudioConnection::State {
  State(std::shared_ptr<ZqArrayAudioStream> audioStream, std::shared_ptr<ArrayConfiguration> arrayConfiguration,
        ArrayAudioConnection& owner)
      : stream(std::move(audioStream)),
        configuration(std::move(arrayConfiguration)),
        readThread([&owner] { owner.AudioReadThread(); }, "AudioReadThread", ZqThreadPoolType::Internal) {}

  std::mutex elementsUpdatedMutex;
  bool elementsUpdated = false;

  mutable std::mutex timestampMutex;
  ZqTimestamp lastAudioTimestamp;

  const std::shared_ptr<ZqArrayAudioStream> stream;
  const std::shared_ptr<ArrayConfiguration> configuration;
  // Touched by Start and Stop only.
  std::vector<ZqScopedConnection> connections;
  ZqThread readThread;
  // Between Start and Stop.
  std::atomic<bool> running{false};
  // Set by the read thread when reading ended on an exception it could not handle.
  std::atomic<bool> readingFailed{false};
  // Lets Stop end the pause after a failed read at once.
  std::mutex pauseMutex;
  std::condition_variable pauseEnded;

  // Set once in the constructor and shared by the published blocks.
  std::shared_ptr<ArrayAudioBlockDecoder> decoder;
  ZqKeyValueList attributes;
};

ArrayAudioConnection::ArrayAudioConnection(StreamIdentifier identifier, std::shared_ptr<ZqArrayAudioStream> stream,
                                           std::shared_ptr<ArrayConfiguration> configuration)
    : BlockInputStream(identifier) {
  if (!stream) {
    throw std::invalid_argument(std::string(kConstructorSignature) + ": no audio stream");
  }
  if (!configuration) {
    throw std::invalid_argument(std::string(kConstructorSignature) + ": no array configuration");
  }
  // The arguments are moved away here, so the lines below reach the stream and the configuration
  // through mState.
  mState = std::make_unique<State>(std::move(stream), std::move(configuration), *this);
  mState->decoder = ArrayAudioBlockDecoder::CreateForFormat(mState->stream->GetAudioFormat(), mState->configuration);
  const bool plainPcm = mState->stream->GetAudioFormat() == BlockSourceFormat::ArrayAudio::PcmSignedInt16;
  mState->attributes.Add(ZqKeyValuePair("Type", ZqValue(ArrayDataBlock::kStreamType)));
  mState->attributes.Add(ZqKeyValuePair("ArrayAudioFormat", ZqValue(plainPcm ? "Int16Interleaved" : "Compressed")));
}

ArrayAudioConnection::~ArrayAudioConnection() {
  // The read thread publishes through this object: it must end before the members and the
  // base go.
  if (mState && mState->running.load()) {
    // An exception leaving a destructor would end the program, so a failed teardown is logged
    // here, whereas Stop throws it to the caller.
    if (std::exception_ptr failure = StopReading()) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        ZqPrintError("%s, %s", "ArrayAudioConnection::~ArrayAudioConnection()", e.what());
      } catch (...) {
        ZqPrintError("%s, %s", "ArrayAudioConnection::~ArrayAudioConnection()", "unknown exception");
      }
    }
  }
}

ZqKeyValueList ArrayAudioConnection::GetBlockInputStreamAttributes() const { return mState->attributes; }

void ArrayAudioConnection::Start() {
  State& state = *mState;
  if (state.running.load()) {
    throw std::runtime_error("Start cannot be called twice");
  }
  ZqArrayAudioStream::AudioBlockParameters parameters;
  parameters.samplesPerChannel = static_cast<int64_t>(state.configuration->GetSamplesPerChannel());
  parameters.channelCount = static_cast<int64_t>(state.configuration->GetNumberOfChannels());
  // Stands outside the try block: when the setup itself fails, there is nothing connected and no
  // teardown is attempted.
  state.stream->SetupStream(parameters);
  try {
    state.connections.push_back(
        state.stream->ConnectToAudioBlockReady([this](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> data) {
          DataReceived(timestamp, std::move(data));
        }));
    // Blocks after a change of the microphone sets carry the news to the beamformers.
    state.connections.push_back(
        state.configuration->ConnectToUpdateSignal([this](ArrayConfiguration*) { SetElementsUpdated(); }));
    // Makes the first block report an update, so that consumers take up the configuration from the
    // start.
    SetElementsUpdated();
    state.readingFailed.store(false);
    // Must come before the thread starts, because the loop tests this flag first and would
    // otherwise end at once.
    state.running.exchange(true);
    state.readThread.Start();
  } catch (...) {
    // A stream left set up would keep its receiver running with nobody to tear it down.
    state.running.exchange(false);
    state.connections.clear();
    // A teardown failure is only logged, so that the caller gets the exception that made the start
    // fail.
    try {
      state.stream->TeardownStream();
    } catch (const std::exception& e) {
      ZqPrintError("%s, %s", "void ArrayAudioConnection::Start()", e.what());
    }
    throw;
  }
}

// Even when this throws a teardown failure, the thread has been joined and the connection counts
// as stopped. It is also due after reading has failed by itself, because running stays true in
// that case.
void ArrayAudioConnection::Stop() {
  if (!mState->running.load()) {
    throw std::runtime_error("Stop cannot be called twice");
  }
  if (std::exception_ptr failure = StopReading()) {
    std::rethrow_exception(failure);
  }
}

// Hands a teardown exception back instead of throwing it, so that the join below is reached on
// either path.
std::exception_ptr ArrayAudioConnection::StopReading() {
  State& state = *mState;
  // Comes first so that a read interrupted by the teardown finds the flag cleared and ends the
  // loop rather than retrying.
  state.running.exchange(false);
  {
    // Taken so that a pause that has just tested running cannot miss the notification.
    std::lock_guard<std::mutex> lock(state.pauseMutex);
  }
  state.pauseEnded.notify_all();
  // The callbacks are cut before the teardown, so the stream is taken down with no receiver
  // attached.
  state.connections.clear();
  std::exception_ptr failure;
  try {
    state.stream->TeardownStream();
  } catch (...) {
    failure = std::current_exception();
  }
  // Joined also after a failed teardown: the stream's wait for a block is bounded.
  state.readThread.Join();
  return failure;
}

// Turns false as soon as the read thread gives up, although Stop has not been called yet.
bool ArrayAudioConnection::IsRunning() const { return mState->running.load() && !mState->readingFailed.load(); }

ZqTimestamp ArrayAudioConnection::GetLastAudioTimestamp() const {
  std::lock_guard<std::mutex> lock(mState->timestampMutex);
  return mState->lastAudioTimestamp;
}

void ArrayAudioConnection::SetLastAudioTimestamp(const ZqTimestamp& timestamp) {
  std::lock_guard<std::mutex> lock(mState->timestampMutex);
  mState->lastAudioTimestamp = timestamp;
}

void ArrayAudioConnection::SetElementsUpdated() {
  std::lock_guard<std::mutex> lock(mState->elementsUpdatedMutex);
  mState->elementsUpdated = true;
}

// Reads and clears under one lock, so a change arriving in between cannot be lost. Several changes
// before the next block merge into a single report.
bool ArrayAudioConnection::ClearElementsUpdatedAndReturnLastValue() {
  std::lock_guard<std::mutex> lock(mState->elementsUpdatedMutex);
  return std::exchange(mState->elementsUpdated, false);
}

// Returns true when the full second passed and reading should go on, false when Stop ended the
// pause. The condition is tested before waiting too, so a stop that came earlier returns
// immediately.
bool ArrayAudioConnection::PauseAfterFailure() {
  State& state = *mState;
  std::unique_lock<std::mutex> lock(state.pauseMutex);
  return !state.pauseEnded.wait_for(lock, std::chrono::seconds(1), [&state] { return !state.running.load(); });
}

// Two levels of handling: a standard exception from a read is retried inside the loop, while a
// failure to set the priority or an exception of another type ends reading for good.
void ArrayAudioConnection::AudioReadThread() {
  State& state = *mState;
  try {
    ZqThisThread::SetHighPriority();
    while (state.running.load()) {
      try {
        state.stream->ReadNextAudioBlock();
      } catch (const std::exception& e) {
        // A read that Stop's teardown interrupted ends the loop unlogged; anything else is
        // retried no faster than once a second.
        if (!state.running.load() || !PauseAfterFailure()) {
          return;
        }
        // Logged after the pause, so a failure that Stop follows within the second leaves no
        // message.
        ZqPrintError("%s, %s", kReadLoopSignature, e.what());
      }
    }
  } catch (const std::exception& e) {
    // Neither the pool nor the owner can do more with these: reading ends, and says so.
    state.readingFailed.store(true);
    ZqPrintError("%s, %s, reading stopped", kReadLoopSignature, e.what());
  } catch (...) {
    state.readingFailed.store(true);
    ZqPrintError("%s, %s", kReadLoopSignature, "unknown exception, reading stopped");
  }
}

void ArrayAudioConnection::DataReceived(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> data) {
  State& state = *mState;
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{GetStreamIdentifier(), timestamp}, std::move(data)});
  const bool elementsUpdated = ClearElementsUpdatedAndReturnLastValue();
  std::shared_ptr<StreamDataBlock> block = StreamDataBlock::Create(
      ArrayDataBlock::kStreamType, std::move(streamBlock), StreamEvent{StreamEvent::Continuing}, state.decoder, nullptr,
      nullptr, state.configuration, elementsUpdated, timestamp, nullptr);
  // Stored before publishing, so a consumer that asks for the last timestamp while handling the
  // block finds this block's time or a newer one.
  SetLastAudioTimestamp(timestamp);
  PublishBlock(std::move(block));
}

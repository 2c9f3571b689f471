/*
 * Drives ArrayAudioConnection end to end against a fake stream. A test queues interleaved sample
 * blocks, the connection's read thread pulls them out, and subscribed recorders keep the resulting
 * array blocks for the test thread to compare. Start sets the stream up and begins reading, while
 * Stop tears it down and ends the thread. Since delivery runs on another thread, tests wait for a
 * block count, a log line or a read count before they assert. Other cases cover the
 * updated-elements flag, refused arguments and calls, failing reads, and the read thread's name
 * and scheduling policy.
 */
#include <core/source/array/ArrayAudioConnection.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "FakeLiveArrayAudioStream.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Prefix of the lines the read loop logs, followed by a comma and the exception text. Tests match
// it literally, so changing the signature of AudioReadThread means changing this string too;
// otherwise the waits time out and the checks for zero lines pass without testing anything.
constexpr const char* kReadLoop = "void ArrayAudioConnection::AudioReadThread()";

// Builds the configuration most tests share. At the defaults a block holds 64 samples per channel,
// so a 4-channel block made to match carries 256 samples.
std::shared_ptr<ArrayConfiguration> MakeConfiguration(int channels, double sampleRateHz = 44100.0,
                                                      int blockLength = 64) {
  ArrayDescription description;
  description.SetElementCount(channels);
  // An ArrayDescription left at its defaults makes Start throw before the stream is set up, as the
  // failed-start test shows, so the description has to be filled in and marked good here.
  description.SetGood(true);
  return std::make_shared<ArrayConfiguration>(description, sampleRateHz, blockLength);
}

// Keeps every block it receives, with the thread that delivered it.
class BlockRecorder {
 public:
  // The returned callback captures this, so the recorder must stay at its address and outlive the
  // deliveries. It adds one entry to each of the four vectors under a single lock, so index i
  // describes the same block in all of them. Thread name and policy are taken inside the callback
  // because they belong to whichever thread is delivering.
  BlockInputStream::Slot Slot() {
    return [this](std::shared_ptr<StreamDataBlock> block) {
      std::lock_guard<std::mutex> lock(mMutex);
      mBlocks.push_back(std::move(block));
      mThreads.push_back(ZqThisThread::GetName());
      // Linux thread names take at most 15 characters plus the terminating zero, so 16 bytes hold
      // the longest one.
      char kernelName[16] = {};
      pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
      mKernelThreads.emplace_back(kernelName);
      // If the query fails, -1 stays in place and matches neither SCHED_OTHER nor SCHED_FIFO, so
      // the policy checks fail instead of passing on a made-up value.
      int policy = -1;
      sched_param param{};
      pthread_getschedparam(pthread_self(), &policy, &param);
      mPolicies.push_back(policy);
      mAdded.notify_all();
    };
  }

  // Returns true as soon as at least count blocks are in, or false after 20 seconds, so a lost
  // block fails the test instead of hanging it. More blocks than count also satisfy it; tests that
  // need an exact number compare the size afterwards.
  bool WaitForCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mAdded.wait_for(lock, std::chrono::seconds(20), [&] { return mBlocks.size() >= count; });
  }
  // Returns a copy taken under the lock, so the caller can walk it while deliveries continue. The
  // shared pointers in the copy keep the blocks alive.
  std::vector<std::shared_ptr<StreamDataBlock>> Blocks() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks;
  }
  std::vector<std::string> Threads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads;
  }
  std::vector<std::string> KernelThreads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mKernelThreads;
  }
  std::vector<int> Policies() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPolicies;
  }

 private:
  // Guards the four vectors, which the delivering thread writes and the test thread reads.
  std::mutex mMutex;
  std::condition_variable mAdded;
  std::vector<std::shared_ptr<StreamDataBlock>> mBlocks;
  std::vector<std::string> mThreads;
  std::vector<std::string> mKernelThreads;
  std::vector<int> mPolicies;
};

// Reduces the blocks to their updated-elements flags in delivery order, so a whole sequence can be
// compared at once: {true, false, false} means the first of three blocks carried the mark.
std::vector<bool> ElementsUpdatedFlags(const std::vector<std::shared_ptr<StreamDataBlock>>& blocks) {
  std::vector<bool> flags;
  for (const auto& block : blocks) {
    flags.push_back(StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block)->GetArrayConfigurationElementsUpdated());
  }
  return flags;
}

// Runs two connections side by side, with different channel counts and identifiers, to show that
// neither picks up the other's blocks. Each has a direct and a lossy subscriber, and both are
// expected to see the same six blocks in the same order.
TEST(ArrayAudioConnectionTest, TwoArraysReachTheirConsumersAsArrayAudioBlocksInOrder) {
  struct Array {
    int channels;
    StreamIdentifier identifier;
  };
  const std::vector<Array> arrays = {{32, StreamIdentifier{0, 0}}, {16, StreamIdentifier{1, 0}}};
  constexpr int kBlocks = 6;
  constexpr int kFrames = 64;
  constexpr long long blockNs = 1451247;  // 64 samples at 44.1 kHz

  std::vector<std::shared_ptr<FakeLiveArrayAudioStream>> streams;
  std::vector<std::shared_ptr<ArrayConfiguration>> configurations;
  std::vector<std::unique_ptr<ArrayAudioConnection>> connections;
  // Recorders are held by pointer because their slots capture their address, which must not change
  // when the vector grows.
  std::vector<std::unique_ptr<BlockRecorder>> direct;
  std::vector<std::unique_ptr<BlockRecorder>> lossy;
  // Keeps the queued blocks alive so that delivered blocks can be compared with them by address as
  // well as by content.
  std::vector<std::vector<std::shared_ptr<ZqDataBlock>>> queued(arrays.size());
  for (const Array& array : arrays) {
    streams.push_back(std::make_shared<FakeLiveArrayAudioStream>());
    configurations.push_back(MakeConfiguration(array.channels));
    connections.push_back(
        std::make_unique<ArrayAudioConnection>(array.identifier, streams.back(), configurations.back()));
    direct.push_back(std::make_unique<BlockRecorder>());
    lossy.push_back(std::make_unique<BlockRecorder>());
    connections.back()->Subscribe("direct", direct.back()->Slot(), BlockInputStream::Direct);
    connections.back()->Subscribe("lossy", lossy.back()->Slot(), BlockInputStream::Lossy);
    connections.back()->Start();
  }
  for (int b = 0; b < kBlocks; ++b) {
    for (std::size_t a = 0; a < arrays.size(); ++a) {
      // The first sample encodes block and array: block 3 starts at 300 for array 0 and at 301 for
      // array 1. A swapped or repeated block therefore shows up in the byte comparison.
      queued[a].push_back(MakeInterleavedBlock(kFrames, arrays[a].channels, static_cast<int16_t>(100 * b + a)));
      streams[a]->Queue(ZqTimestamp(1'000'000'000LL + b * blockNs), queued[a].back());
    }
  }

  for (std::size_t a = 0; a < arrays.size(); ++a) {
    SCOPED_TRACE("array " + std::to_string(a));
    // Both waits come before the recorders are read, since the blocks arrive on other threads. An
    // ASSERT is used because the indexing below needs all six blocks.
    ASSERT_TRUE(direct[a]->WaitForCount(kBlocks));
    ASSERT_TRUE(lossy[a]->WaitForCount(kBlocks));
    EXPECT_EQ(streams[a]->Parameters().samplesPerChannel, kFrames);
    EXPECT_EQ(streams[a]->Parameters().channelCount, arrays[a].channels);
    for (BlockRecorder* recorder : {direct[a].get(), lossy[a].get()}) {
      const auto blocks = recorder->Blocks();
      ASSERT_EQ(blocks.size(), static_cast<std::size_t>(kBlocks));
      for (int b = 0; b < kBlocks; ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        ASSERT_TRUE(blocks[b]->Is<ArrayDataBlock>());
        auto arrayBlock = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(blocks[b]);
        EXPECT_EQ(arrayBlock->GetArrayConfiguration(), configurations[a]);
        EXPECT_EQ(arrayBlock->GetStreamIdentifier(), arrays[a].identifier);
        EXPECT_EQ(arrayBlock->GetSampleTimestamp().GetNanoSeconds(), 1'000'000'000LL + b * blockNs);
        EXPECT_EQ(arrayBlock->GetNetworkTimeStamp(), arrayBlock->GetSampleTimestamp());
        EXPECT_EQ(arrayBlock->GetStreamEvent().code, StreamEvent::Continuing);
        EXPECT_EQ(arrayBlock->GetBlockFormat(), BlockSourceFormat::ArrayAudio::PcmSignedInt16);
        // Wrapped, not copied.
        EXPECT_EQ(arrayBlock->GetDataBlock().get(), queued[a][b].get());
        auto samples = arrayBlock->GetSampleData();
        ASSERT_EQ(samples->Size(), queued[a][b]->Size());
        EXPECT_EQ(std::memcmp(samples->Data(), queued[a][b]->Data(), samples->Size()), 0);
      }
    }
    // The last block is number 5, so the expected value is 1,000,000,000 + 5 × 1,451,247 =
    // 1,007,256,235 ns.
    EXPECT_EQ(connections[a]->GetLastAudioTimestamp().GetNanoSeconds(), 1'000'000'000LL + (kBlocks - 1) * blockNs);
  }
  for (auto& connection : connections) {
    connection->Stop();
  }
}

TEST(ArrayAudioConnectionTest, OnlyTheFirstBlockAfterStartOrAnUpdateReportsUpdatedElements) {
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
  BlockRecorder recorder;
  connection.Subscribe("recorder", recorder.Slot(), BlockInputStream::Direct);
  connection.Start();
  for (int b = 0; b < 3; ++b) {
    stream->Queue(ZqTimestamp(b), MakeInterleavedBlock(64, 4, 0));
  }
  // The first three blocks must be delivered before the flag is set. Otherwise the mark could land
  // on one of them and the expected sequence would shift.
  ASSERT_TRUE(recorder.WaitForCount(3));
  // Set twice between two blocks: only the next block reports it.
  connection.SetElementsUpdated();
  connection.SetElementsUpdated();
  for (int b = 3; b < 5; ++b) {
    stream->Queue(ZqTimestamp(b), MakeInterleavedBlock(64, 4, 0));
  }
  ASSERT_TRUE(recorder.WaitForCount(5));
  // Block 0 is marked by the start and block 3 by the two calls, which merge into one mark. Block
  // 4 is clear again because block 3 used it up.
  EXPECT_EQ(ElementsUpdatedFlags(recorder.Blocks()), (std::vector<bool>{true, false, false, true, false}));
  connection.Stop();
}

TEST(ArrayAudioConnectionTest, AChangeOfTheConfigurationsMicrophonesMarksTheNextBlock) {
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  auto configuration = MakeConfiguration(4);
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, configuration);
  BlockRecorder recorder;
  connection.Subscribe("recorder", recorder.Slot(), BlockInputStream::Direct);
  connection.Start();
  stream->Queue(ZqTimestamp(0), MakeInterleavedBlock(64, 4, 0));
  // Waiting here keeps the two causes apart. If the microphones changed before block 0 was read,
  // the start and the change could share one mark, giving true, false, false.
  ASSERT_TRUE(recorder.WaitForCount(1));
  // Nothing calls SetElementsUpdated in this test; the connection has to learn of the change from
  // the configuration it shares with the caller.
  configuration->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName("Mic02")});
  for (int b = 1; b < 3; ++b) {
    stream->Queue(ZqTimestamp(b), MakeInterleavedBlock(64, 4, 0));
  }
  ASSERT_TRUE(recorder.WaitForCount(3));
  EXPECT_EQ(ElementsUpdatedFlags(recorder.Blocks()), (std::vector<bool>{true, true, false}));
  connection.Stop();
}

// Works on the flag directly, without starting the connection, so no read thread competes for it.
// A connection that has not been started holds no pending update, and the call that returns true
// also resets the flag.
TEST(ArrayAudioConnectionTest, ElementsUpdatedFlagIsTakenAndClearedInOneStep) {
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, std::make_shared<FakeLiveArrayAudioStream>(),
                                  MakeConfiguration(4));
  EXPECT_FALSE(connection.ClearElementsUpdatedAndReturnLastValue());
  connection.SetElementsUpdated();
  EXPECT_TRUE(connection.ClearElementsUpdatedAndReturnLastValue());
  EXPECT_FALSE(connection.ClearElementsUpdatedAndReturnLastValue());
}

// The attributes come from the stream's format and can be read without starting the connection.
// PCM and FLAC both report the type ArrayAudio and differ in the ArrayAudioFormat text.
TEST(ArrayAudioConnectionTest, AttributesNameTheTypeAndTheAudioFormat) {
  struct Case {
    BlockSourceFormat::FormatType format;
    std::string expected;
  };
  const Case cases[] = {
      {BlockSourceFormat::ArrayAudio::PcmSignedInt16, "Int16Interleaved"},
      {BlockSourceFormat::ArrayAudio::FLAC, "Compressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.Text());
    ArrayAudioConnection connection(StreamIdentifier{2, 0}, std::make_shared<FakeLiveArrayAudioStream>(c.format),
                                    MakeConfiguration(8));
    const ZqKeyValueList attributes = connection.GetBlockInputStreamAttributes();
    EXPECT_EQ(attributes.Get("Type").GetString(), "ArrayAudio");
    EXPECT_EQ(attributes.Get("ArrayAudioFormat").GetString(), c.expected);
    EXPECT_EQ(connection.GetType(), "ArrayAudio");
    EXPECT_EQ(connection.GetStreamIdentifier(), (StreamIdentifier{2, 0}));
  }
}

// All three refusals come from the constructor, so a connection that exists has a stream, a
// configuration and a supported format. The format case compares the whole message, including the
// decoder factory's signature, while the null cases check just for the exception type, leaving the
// wording free.
TEST(ArrayAudioConnectionTest, RefusesStreamsOfUnknownFormatsAndMissingParts) {
  EXPECT_EQ(ZqThrownText([] {
              ArrayAudioConnection(StreamIdentifier{0, 0},
                                   std::make_shared<FakeLiveArrayAudioStream>(BlockSourceFormat::FormatType("Opus")),
                                   MakeConfiguration(8));
            }),
            "runtime_error: static std::shared_ptr<ArrayAudioBlockDecoder> ArrayAudioBlockDecoder::CreateForFormat("
            "const BlockSourceFormat::FormatType &, std::shared_ptr<const ArrayConfiguration>) Unsupported source "
            "format Opus");
  EXPECT_NE(ZqThrownText([] {
              ArrayAudioConnection(StreamIdentifier{0, 0}, nullptr, MakeConfiguration(8));
            }).find("invalid_argument: "),
            std::string::npos);
  EXPECT_NE(ZqThrownText([] {
              ArrayAudioConnection(StreamIdentifier{0, 0}, std::make_shared<FakeLiveArrayAudioStream>(), nullptr);
            }).find("invalid_argument: "),
            std::string::npos);
}

// Stop before the first Start gives the same message as a second Stop. The setup and teardown
// counts stay at 1, which shows that a refused call does not reach the stream.
TEST(ArrayAudioConnectionTest, StartAndStopRefuseMisuse) {
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
  EXPECT_FALSE(connection.IsRunning());
  EXPECT_EQ(ZqThrownText([&] { connection.Stop(); }), "runtime_error: Stop cannot be called twice");
  connection.Start();
  EXPECT_TRUE(connection.IsRunning());
  EXPECT_EQ(ZqThrownText([&] { connection.Start(); }), "runtime_error: Start cannot be called twice");
  EXPECT_EQ(stream->Setups(), 1);
  connection.Stop();
  EXPECT_FALSE(connection.IsRunning());
  EXPECT_EQ(stream->Teardowns(), 1);
  EXPECT_EQ(ZqThrownText([&] { connection.Stop(); }), "runtime_error: Stop cannot be called twice");
  EXPECT_EQ(stream->Teardowns(), 1);
}

TEST(ArrayAudioConnectionTest, SetsTheStreamUpForTheConfigurationsBlockShape) {
  struct Case {
    double sampleRateHz;
    int blockLength;
    int channels;
    int64_t expectedSamplesPerChannel;
  };
  const Case cases[] = {
      {44100.0, 256, 32, 256},
      {48000.0, 512, 16, 512},
      {22050.0, 256, 16, 128},
      {16537.5, 256, 8, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sampleRateHz));
    auto stream = std::make_shared<FakeLiveArrayAudioStream>();
    ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream,
                                    MakeConfiguration(c.channels, c.sampleRateHz, c.blockLength));
    connection.Start();
    EXPECT_EQ(stream->Parameters().samplesPerChannel, c.expectedSamplesPerChannel);
    EXPECT_EQ(stream->Parameters().channelCount, c.channels);
    connection.Stop();
  }
}

// Covers two ways for Start to fail. In the first the stream's own setup throws; its message
// reaches the caller unchanged, and a following Stop is refused as if Start had not been called.
TEST(ArrayAudioConnectionTest, AFailedStartLeavesTheConnectionStoppedAndTheStreamTornDown) {
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  stream->FailSetupWith("no device");
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
  EXPECT_EQ(ZqThrownText([&] { connection.Start(); }), "runtime_error: no device");
  EXPECT_FALSE(connection.IsRunning());
  EXPECT_EQ(ZqThrownText([&] { connection.Stop(); }), "runtime_error: Stop cannot be called twice");

  // In the second the configuration carries an empty description. The constructor accepts it, but
  // Start checks it before touching the stream, hence zero setups.
  auto unconfigured = std::make_shared<FakeLiveArrayAudioStream>();
  ArrayAudioConnection withoutDescription(StreamIdentifier{0, 0}, unconfigured,
                                          std::make_shared<ArrayConfiguration>(ArrayDescription(), 44100.0, 64));
  EXPECT_EQ(ZqThrownText([&] { withoutDescription.Start(); }),
            "runtime_error: ArrayConfiguration has not loaded ArrayDescription");
  EXPECT_EQ(unconfigured->Setups(), 0);
  EXPECT_FALSE(withoutDescription.IsRunning());
}

TEST(ArrayAudioConnectionTest, AFailingReadIsLoggedAndReadingGoesOnUntilStop) {
  ZqLogCapture log;
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  // The fake counts a read before it calls this failure, so the number of reads is at least the
  // number of logged errors. The upper bound checked after Stop relies on that.
  stream->FailReadsWith([] { throw std::runtime_error("device gone"); });
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
  connection.Start();
  ASSERT_TRUE(log.WaitFor(std::string(kReadLoop) + ", device gone"));
  // The loop has gone on to read again.
  ASSERT_TRUE(ZqWaitUntil([&] { return stream->Reads() >= 2; }));
  EXPECT_TRUE(connection.IsRunning());
  connection.Stop();
  const std::size_t loggedAtStop = log.Count(kReadLoop);
  const int readsAtStop = stream->Reads();
  EXPECT_GE(loggedAtStop, 1u);
  EXPECT_LE(static_cast<int>(loggedAtStop), readsAtStop);
  // The thread has ended: nothing is read or logged any more.
  EXPECT_EQ(stream->Reads(), readsAtStop);
  EXPECT_EQ(log.Count(kReadLoop), loggedAtStop);
}

// Tearing the stream down is how Stop wakes a waiting read, and some streams answer with an
// exception. That exception is part of a normal stop, so the loop must not report it.
TEST(ArrayAudioConnectionTest, AReadThatStopInterruptsIsNotLogged) {
  ZqLogCapture log;
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  stream->ThrowWhenTornDown();
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
  connection.Start();
  // Ensures the loop has entered the stream before Stop is called; without it the teardown could
  // come before the first read and nothing would be interrupted.
  ASSERT_TRUE(ZqWaitUntil([&] { return stream->Reads() >= 1; }));
  connection.Stop();
  EXPECT_EQ(log.Count(kReadLoop), 0u);
}

// A direct subscriber runs on the read thread, so its exception surfaces in the read loop, which
// logs it and carries on with the next block.
TEST(ArrayAudioConnectionTest, AThrowingDirectSubscriberLosesOnlyItsBlock) {
  ZqLogCapture log;
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
  BlockRecorder recorder;
  int calls = 0;
  connection.Subscribe(
      "picky",
      [&calls](std::shared_ptr<StreamDataBlock>) {
        if (++calls == 1) {
          throw std::runtime_error("consumer choked");
        }
      },
      BlockInputStream::Direct);
  // The order of subscription matters: picky comes first, so its exception on block 10 keeps that
  // block from recorder. Recorder ends up with a single block, the one stamped 20.
  connection.Subscribe("recorder", recorder.Slot(), BlockInputStream::Direct);
  EXPECT_EQ(connection.GetLastAudioTimestamp().GetNanoSeconds(), 0);
  connection.Start();
  stream->Queue(ZqTimestamp(10), MakeInterleavedBlock(64, 4, 0));
  // The log line marks the point where the first block has been dealt with, so the timestamp can
  // be read before the second block is queued.
  ASSERT_TRUE(log.WaitFor(std::string(kReadLoop) + ", consumer choked"));
  // The failed block had reached the timestamp before its publication failed.
  EXPECT_EQ(connection.GetLastAudioTimestamp().GetNanoSeconds(), 10);
  stream->Queue(ZqTimestamp(20), MakeInterleavedBlock(64, 4, 0));
  ASSERT_TRUE(recorder.WaitForCount(1));
  connection.Stop();
  const auto blocks = recorder.Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->GetSampleTimestamp().GetNanoSeconds(), 20);
  EXPECT_EQ(connection.GetLastAudioTimestamp().GetNanoSeconds(), 20);
}

// Throws an int, which a handler for std::exception does not catch. Left to escape the thread it
// would end the process; the loop is expected to log it and finish after that one read.
TEST(ArrayAudioConnectionTest, AnExceptionOfAnyOtherKindEndsReadingWithoutACrash) {
  ZqLogCapture log;
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  stream->FailReadsWith([] { throw 42; });
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
  connection.Start();
  ASSERT_TRUE(log.WaitFor(std::string(kReadLoop) + ", unknown exception, reading stopped"));
  // IsRunning turns false by itself once the loop ends, yet unlike on a connection that was not
  // started, the later Stop is accepted. It is still needed to finish with the stream and the
  // thread.
  ASSERT_TRUE(ZqWaitUntil([&] { return !connection.IsRunning(); }));
  EXPECT_EQ(stream->Reads(), 1);
  // The owner still stops it as usual.
  connection.Stop();
  EXPECT_EQ(stream->Teardowns(), 1);
  EXPECT_EQ(log.Count("Destroying ZqThread object while still in use."), 0u);
}

TEST(ArrayAudioConnectionTest, DestroyingAStartedConnectionStopsItFirst) {
  ZqLogCapture log;
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  // Declared outside the inner scope so that it outlives the connection and can show afterwards
  // that no further block arrived.
  BlockRecorder recorder;
  {
    ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
    connection.Subscribe("recorder", recorder.Slot(), BlockInputStream::Direct);
    connection.Start();
    stream->Queue(ZqTimestamp(1), MakeInterleavedBlock(64, 4, 0));
    ASSERT_TRUE(recorder.WaitForCount(1));
    // The read thread is now waiting inside the stream for the next block.
    ASSERT_TRUE(ZqWaitUntil([&] { return stream->Reads() >= 2; }));
  }
  EXPECT_EQ(stream->Teardowns(), 1);
  EXPECT_EQ(log.Count("Destroying ZqThread object while still in use."), 0u);
  // The stream no longer calls into the destroyed connection.
  stream->SetupStream(ZqArrayAudioStream::AudioBlockParameters{64, 4});
  // The stream was set up again because the teardown makes reads return false without taking a
  // block. This read runs on the test thread and returns true, so the block was published, but the
  // recorder's count stays at 1.
  stream->Queue(ZqTimestamp(2), MakeInterleavedBlock(64, 4, 0));
  EXPECT_TRUE(stream->ReadNextAudioBlock());
  EXPECT_EQ(recorder.Blocks().size(), 1u);
}

// The full name is longer than the kernel permits, so two names are checked: the one ZqThisThread
// keeps and the one the system shows. "AudioReadThread" is exactly 15 characters, so the cut falls
// just before the space.
TEST(ArrayAudioConnectionTest, ReadThreadKeepsItsFullNameAndTheKernelItsFirstFifteenCharacters) {
  auto stream = std::make_shared<FakeLiveArrayAudioStream>();
  ArrayAudioConnection connection(StreamIdentifier{0, 0}, stream, MakeConfiguration(4));
  BlockRecorder recorder;
  connection.Subscribe("recorder", recorder.Slot(), BlockInputStream::Direct);
  connection.Start();
  stream->Queue(ZqTimestamp(1), MakeInterleavedBlock(64, 4, 0));
  ASSERT_TRUE(recorder.WaitForCount(1));
  connection.Stop();
  EXPECT_EQ(recorder.Threads()[0], "AudioReadThread (Internal)");
  EXPECT_EQ(recorder.KernelThreads()[0], "AudioReadThread");
}

// Whether real-time scheduling is granted depends on the machine and the environment, so the test
// accepts each permitted outcome. Two connections are used because a single one could not show
// that a refusal is logged once per process and not once per thread.
TEST(ArrayAudioConnectionTest, ReadThreadAsksForRealTimePriorityOnlyWhenAllowed) {
  ZqLogCapture log;
  std::vector<std::shared_ptr<FakeLiveArrayAudioStream>> streams;
  std::vector<std::unique_ptr<ArrayAudioConnection>> connections;
  std::vector<std::unique_ptr<BlockRecorder>> recorders;
  for (unsigned long group = 0; group < 2; ++group) {
    streams.push_back(std::make_shared<FakeLiveArrayAudioStream>());
    connections.push_back(
        std::make_unique<ArrayAudioConnection>(StreamIdentifier{group, 0}, streams.back(), MakeConfiguration(4)));
    recorders.push_back(std::make_unique<BlockRecorder>());
    connections.back()->Subscribe("recorder", recorders.back()->Slot(), BlockInputStream::Direct);
    connections.back()->Start();
    streams.back()->Queue(ZqTimestamp(1), MakeInterleavedBlock(64, 4, 0));
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    // The policy is recorded during delivery, so one block must arrive before the thread is
    // stopped.
    ASSERT_TRUE(recorders[i]->WaitForCount(1));
    connections[i]->Stop();
  }
  if (!ZqThisThread::IsRealtimeSchedulingAllowed()) {
    // ZQ_REALTIME_SCHEDULING=0: nothing is asked, nothing is refused.
    for (const auto& recorder : recorders) {
      EXPECT_EQ(recorder->Policies()[0], SCHED_OTHER);
    }
    EXPECT_EQ(log.Count("pthread_setschedparam failed"), 0u);
  } else {
    // Granted, or refused with one log line for the whole process at most.
    for (const auto& recorder : recorders) {
      EXPECT_TRUE(recorder->Policies()[0] == SCHED_FIFO || recorder->Policies()[0] == SCHED_OTHER);
    }
    EXPECT_LE(log.Count("pthread_setschedparam failed"), 1u);
  }
}

}  // namespace

/*
 * Exercises the array audio and sensor streams, first the base classes, whose operations throw,
 * then fakes that publish queued blocks to connected slots. A test queues a timestamp and block,
 * connects slots, and calls the read method, which runs the slots before it returns. The tests fix
 * slot order, the thread slots run on, how long connections last, and what a throwing slot does to
 * the reader.
 */
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/description/ZqArraySensorStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqFakeMicrophoneArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zq_array_stream_test {

namespace {

TEST(ZqArrayStreamTest, BaseAudioStreamOperationsAreNotImplemented) {
  ZqArrayAudioStream stream;
  using Error = ZqArrayAudioStream::ArrayAudioAPINotSupportedException;
  // The functions capture stream by reference, so they may run only while it is alive. Each
  // expected text names the operation called, which catches an override that reports the wrong
  // one.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { stream.GetAudioFormat(); }, "'GetAudioFormat' not implemented"},
      {[&] { stream.GetSampleRate(); }, "'GetSampleRate' not implemented"},
      {[&] {
         stream.SetupStream({512, 64});
       },
       "'SetupStream' not implemented"},
      {[&] { stream.TeardownStream(); }, "'TeardownStream' not implemented"},
      {[&] { stream.ReadNextAudioBlock(); }, "'ReadNextAudioBlock' not implemented"},
  };
  for (const auto& [call, expected] : cases) {
    EXPECT_EQ(ZqErrorText<Error>(call, kZqNothingThrown), expected);
  }
}

TEST(ZqArrayStreamTest, BaseSensorStreamOperationsAreNotImplemented) {
  ZqArraySensorStream stream;
  using Error = ZqArraySensorStream::ArraySensorAPINotSupportedException;
  // The sensor stream has an exception type of its own, separate from that of the audio stream,
  // though the message pattern is the same.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { stream.GetSensorDescription(); }, "'GetSensorDescription' not implemented"},
      {[&] { stream.SetupStream(); }, "'SetupStream' not implemented"},
      {[&] { stream.TeardownStream(); }, "'TeardownStream' not implemented"},
      {[&] { stream.ReadNextSensorBlock(); }, "'ReadNextSensorBlock' not implemented"},
  };
  for (const auto& [call, expected] : cases) {
    EXPECT_EQ(ZqErrorText<Error>(call, kZqNothingThrown), expected);
  }
}

TEST(ZqArrayStreamTest, ReadingWithNoSlotConnectedSucceeds) {
  ZqFakeArrayAudioStream stream;
  // One block is queued, so the first read returns true although nobody listens, and the second
  // returns false because the queue is empty.
  stream.Queue(ZqTimestamp(1), std::make_shared<ZqHeapDataBlock>());
  EXPECT_TRUE(stream.ReadNextAudioBlock());
  EXPECT_FALSE(stream.ReadNextAudioBlock());
}

TEST(ZqArrayStreamTest, AudioSlotsRunInConnectionOrderOnTheReadingThread) {
  ZqFakeArrayAudioStream stream;
  const auto block = std::make_shared<ZqHeapDataBlock>();
  stream.Queue(ZqTimestamp(42), block);
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  auto record = [&](const std::string& name) {
    // name is captured by copy because the parameter of record is gone once record returns, while
    // the slot runs later. The other captures refer to locals of the test that outlive both
    // connections.
    return [&, name](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> received) {
      EXPECT_EQ(timestamp, ZqTimestamp(42));
      EXPECT_EQ(received, block);
      calls.push_back(name);
      threads.push_back(std::this_thread::get_id());
    };
  };
  const ZqScopedConnection a = stream.ConnectToAudioBlockReady(record("A"));
  const ZqScopedConnection b = stream.ConnectToAudioBlockReady(record("B"));

  std::thread::id reader;
  std::thread thread([&] {
    reader = std::this_thread::get_id();
    stream.ReadNextAudioBlock();
  });
  // After the join the test thread may read calls, threads and reader without a lock, since the
  // reading thread was the only one writing them.
  thread.join();

  EXPECT_EQ(calls, (std::vector<std::string>{"A", "B"}));
  // Two entries, one per slot, and both equal to the thread that called the read, so publishing
  // does not hop to another thread.
  EXPECT_EQ(threads, (std::vector<std::thread::id>{reader, reader}));
}

TEST(ZqArrayStreamTest, SensorSlotsRunOnTheReadingThread) {
  ZqFakeArraySensorStream stream;
  stream.Queue(ZqTimestamp(7), std::make_shared<ZqHeapDataBlock>());
  std::vector<std::thread::id> threads;
  const ZqScopedConnection connection = stream.ConnectToSensorBlockReady(
      [&](ZqTimestamp, std::shared_ptr<ZqDataBlock>) { threads.push_back(std::this_thread::get_id()); });

  std::thread::id reader;
  std::thread thread([&] {
    reader = std::this_thread::get_id();
    stream.ReadNextSensorBlock();
    stream.ReadNextSensorBlock();  // nothing queued: nothing published
  });
  thread.join();

  // The single entry comes from the first read; a second one would mean that the read on an empty
  // queue had published something.
  EXPECT_EQ(threads, (std::vector<std::thread::id>{reader}));
}

TEST(ZqArrayStreamTest, DroppingAConnectionStopsThatSlotOnly) {
  ZqFakeArrayAudioStream stream;
  int first = 0;
  int second = 0;
  // Held through a pointer so that this one connection can be ended in the middle of the test,
  // while b lasts until its end.
  auto a = std::make_unique<ZqScopedConnection>(
      stream.ConnectToAudioBlockReady([&](ZqTimestamp, std::shared_ptr<ZqDataBlock>) { ++first; }));
  const ZqScopedConnection b =
      stream.ConnectToAudioBlockReady([&](ZqTimestamp, std::shared_ptr<ZqDataBlock>) { ++second; });
  // The slots here ignore the block, so a null one is enough; it still counts as a queued block
  // and is published.
  stream.Queue(ZqTimestamp(1), nullptr);
  stream.Queue(ZqTimestamp(2), nullptr);

  stream.ReadNextAudioBlock();
  // The first read brings both counters to 1. With a gone, the second read reaches only b, leaving
  // first at 1 and second at 2.
  a.reset();
  stream.ReadNextAudioBlock();

  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST(ZqArrayStreamTest, ConnectionOutlivingTheStreamIsHarmless) {
  // Declared outside the inner scope so that it outlives the stream. It must then report itself as
  // not connected, and its own destruction at the end of the test must cope with the stream being
  // gone.
  ZqScopedConnection connection;
  {
    ZqFakeArraySensorStream stream;
    connection = stream.ConnectToSensorBlockReady([](ZqTimestamp, std::shared_ptr<ZqDataBlock>) {});
    EXPECT_TRUE(connection.Connected());
  }
  EXPECT_FALSE(connection.Connected());
}

TEST(ZqArrayStreamTest, SlotErrorReachesTheReaderAndSkipsLaterSlots) {
  ZqFakeArrayAudioStream stream;
  int later = 0;
  const ZqScopedConnection a = stream.ConnectToAudioBlockReady(
      [](ZqTimestamp, std::shared_ptr<ZqDataBlock>) { throw std::runtime_error("slot failed"); });
  const ZqScopedConnection b =
      stream.ConnectToAudioBlockReady([&](ZqTimestamp, std::shared_ptr<ZqDataBlock>) { ++later; });
  stream.Queue(ZqTimestamp(1), nullptr);

  // The exception of the first slot passes through the read call to its caller with its text
  // unchanged. Slot b comes later in connection order and is not reached, so later stays 0.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { stream.ReadNextAudioBlock(); }, kZqNothingThrown), "slot failed");
  EXPECT_EQ(later, 0);
}

}  // namespace

}  // namespace zq_array_stream_test
